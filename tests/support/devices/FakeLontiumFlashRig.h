#pragma once
// The bridge-chip rig: a Lontium bridge chip with its flash model on the shared fake I2C bus,
// the bus opened by an I2cCommunicator (so the flash programmers find its handle), and a GPIO
// controller on the test's device root whose reset line of the chip (and any other line the
// test names) records every value driven on it. The chip drivers' tests put the chip's own
// model (FakeLt86121ex ...) on ChipPtr(), or hand in a model that brings chip and flash. Needs
// the device root of the test (TestMain's, or a TempRoot).
//
//   TestSupport::FakeLontiumFlashRig rig(TestSupport::FakeLontiumFlash::LT86121EX, 0, 0x4D, 23);
//   rig.Flash().SetVersion(1, 4);
//   Lt86121exFirmwareUpdater(rig.Gpio(), convertor).UpdateFirmware();
//   EXPECT_EQ("01", rig.ResetLine());
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/devices/FakeLontiumFlash.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GpioController;
class I2cCommunicator;

namespace TestSupport {

// The sysfs "value" file of one exported output pin, made a FIFO whose reader keeps every
// value written, in order.
class FakeGpioLineRecorder {
public:
    explicit FakeGpioLineRecorder(uint32_t gpioNum);
    ~FakeGpioLineRecorder();
    FakeGpioLineRecorder(const FakeGpioLineRecorder&) = delete;
    FakeGpioLineRecorder& operator=(const FakeGpioLineRecorder&) = delete;

    // Stops recording (once every write has been read) and returns the values, such as "01".
    std::string Stop();

private:
    void Run();

    std::string m_Path;
    std::mutex m_Lock;
    std::string m_Values;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};

class FakeLontiumFlashRig {
public:
    FakeLontiumFlashRig(const FakeLontiumFlash::Config_t& config, int bus, uint16_t device, uint32_t resetMioPin);
    // A chip model that brings its own chip and flash (kept by the caller, outliving the rig).
    FakeLontiumFlashRig(std::shared_ptr<FakeI2cBankedChip> chip, FakeLontiumFlash& flash, int bus, uint16_t device,
                        uint32_t resetMioPin);
    ~FakeLontiumFlashRig();
    FakeLontiumFlashRig(const FakeLontiumFlashRig&) = delete;
    FakeLontiumFlashRig& operator=(const FakeLontiumFlashRig&) = delete;

    FakeI2c& Bus() { return m_Bus; }
    FakeI2cBankedChip& Chip() { return *m_Chip; }
    const std::shared_ptr<FakeI2cBankedChip>& ChipPtr() const { return m_Chip; }
    FakeLontiumFlash& Flash() { return *m_Flash; }
    GpioController& Gpio() { return *m_Gpio; }
    // The communicator that opened the chip's bus; a chip driver under test shares it.
    I2cCommunicator& I2c() { return *m_I2c; }
    // Closes the bus and opens it again, for a test that changed the bus (SetBusPresent).
    void ReopenBus();
    // The values driven on the chip's reset line so far ("01" is one reset pulse); ends the
    // recording.
    std::string ResetLine() { return m_Reset->Stop(); }
    // The same, and recording goes on.
    std::string TakeResetLine();
    // Records another MIO line of the chip (a supply switch ...), and takes its values so far.
    void RecordLine(uint32_t mioPin);
    std::string TakeLine(uint32_t mioPin);

    // An image as Intel HEX: 16-byte data records from address 0, then the end record.
    static std::string IntelHex(const std::vector<uint8_t>& image);
    // Independent of the code under test: CRC-8, polynomial 0x31, over the image padded with
    // 0xFF to 65535 bytes.
    static uint8_t ReferenceFirmwareCrc(const std::vector<uint8_t>& image);
    // Deterministic pseudo-random bytes.
    static std::vector<uint8_t> RandomImage(size_t size, uint32_t seed);

private:
    FakeI2c m_Bus;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::unique_ptr<FakeLontiumFlash> m_OwnFlash;
    FakeLontiumFlash* m_Flash;
    int m_BusIndex;
    uint32_t m_ResetPin;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<GpioController> m_Gpio;
    std::unique_ptr<FakeGpioLineRecorder> m_Reset;
    std::map<uint32_t, std::unique_ptr<FakeGpioLineRecorder>> m_Lines;
};

} // namespace TestSupport
