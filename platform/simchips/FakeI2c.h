#pragma once
// The shared fake I2C bus: installs itself in the I2C kernel seam for its lifetime and answers
// the i2c-dev ioctls (I2C_SLAVE, I2C_SLAVE_FORCE, I2C_SMBUS, I2C_RDWR) from fake devices
// attached per bus and 7-bit address. Every ioctl is recorded with its arguments, its result
// and the calling thread, so tests can check size codes, blocks and ordering.
//
// SMBus transactions reach a device the way they go over the wire: a write of the command
// byte and the data, or a write of the command byte followed by a read. Size 6 (old I2C
// block) is converted like i2c-dev does: reads always ask for 32 bytes.
//
//   SimChips::FakeI2c bus;
//   auto chip = std::make_shared<SimChips::FakeI2cBankedChip>();
//   bus.Attach(1, 0x43, chip);
//   I2cCommunicator i2c("/dev/i2c-1");
#include "i2c/I2cKernel.h"

#include <linux/i2c.h>

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace SimChips {

// A device on a fake bus, seen at the transaction level.
class FakeI2cDevice {
public:
    virtual ~FakeI2cDevice() = default;
    // A write transaction carrying these bytes (after the address byte). False: not
    // acknowledged.
    virtual bool Write(const uint8_t* data, size_t length) = 0;
    // A read transaction of length bytes. False: not acknowledged.
    virtual bool Read(uint8_t* data, size_t length) = 0;
};

class FakeI2c : public I2cKernel {
public:
    struct Message_t {
        uint16_t addr;
        uint16_t flags;
        std::vector<uint8_t> data; // written bytes, or the bytes returned by a read
    };

    struct IoctlRecord_t {
        int bus;               // 0 or 1
        unsigned long request; // I2C_SLAVE, I2C_SLAVE_FORCE, I2C_SMBUS, I2C_RDWR ...
        uint32_t address;      // the address set (I2C_SLAVE*), or the slave in use (I2C_SMBUS)
        // I2C_SMBUS
        uint8_t readWrite = 0;
        uint8_t command = 0;
        uint32_t size = 0;
        i2c_smbus_data dataIn{};  // the data record as the caller passed it
        i2c_smbus_data dataOut{}; // and as it went back
        // I2C_RDWR
        std::vector<Message_t> messages;
        int result = 0;
        std::thread::id thread;
    };

    // Installs itself; both buses present, no device attached.
    FakeI2c();
    // Restores the implementation that was installed before. Declare the fake before the
    // I2cCommunicator objects of a test, so that they close their buses while it is installed.
    ~FakeI2c() override;
    FakeI2c(const FakeI2c&) = delete;
    FakeI2c& operator=(const FakeI2c&) = delete;

    void Attach(int bus, uint16_t address, std::shared_ptr<FakeI2cDevice> device);
    void Detach(int bus, uint16_t address);
    // A missing bus fails to open (ENOENT).
    void SetBusPresent(int bus, bool present);
    // An address claimed by a kernel driver: I2C_SLAVE fails with EBUSY, I2C_SLAVE_FORCE works.
    void ClaimAddress(int bus, uint16_t address);
    // Every ioctl with this request fails with this errno (0 clears).
    void FailRequest(unsigned long request, int error);
    // Sleeps this long inside every ioctl, so that unserialised callers interleave.
    void SetIoctlDelay(std::chrono::microseconds delay);
    // Runs at the start of every ioctl on the calling thread, before the fake takes any lock of
    // its own (the handle layer's bus lock is held then). Lets a test stop a transfer sequence
    // between two transfers; an empty function removes it.
    using IoctlHook = std::function<void(int bus, unsigned long request)>;
    void OnIoctl(IoctlHook hook);

    std::vector<IoctlRecord_t> Records() const;
    std::vector<IoctlRecord_t> Records(unsigned long request) const;
    void ClearRecords();
    // Keeps at least the last limit records and at most twice as many (0: every record, the
    // default), for a bus that runs as long as a simulated unit does.
    void SetRecordLimit(size_t limit);
    int OpenCount(int bus) const;
    int CloseCount(int bus) const;
    // Descriptors opened and not yet closed.
    int OpenDescriptors() const;

    // I2cKernel
    int Open(const char* path, int flags) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Close(int fd) override;

private:
    struct OpenFile_t {
        int bus;
        uint32_t address;
        bool addressSet;
    };

    int Smbus(const OpenFile_t& file, IoctlRecord_t& record, i2c_smbus_data* data);
    int Rdwr(int bus, IoctlRecord_t& record, void* argument);
    FakeI2cDevice* Find(int bus, uint32_t address) const;

    mutable std::mutex m_Lock;
    I2cKernel* m_Previous;
    std::map<std::pair<int, uint16_t>, std::shared_ptr<FakeI2cDevice>> m_Devices;
    bool m_Present[2] = {true, true};
    std::set<std::pair<int, uint16_t>> m_Claimed;
    std::map<unsigned long, int> m_Failures;
    std::chrono::microseconds m_Delay{0};
    IoctlHook m_Hook;
    std::map<int, OpenFile_t> m_Files;
    std::vector<IoctlRecord_t> m_Records;
    size_t m_RecordLimit = 0;
    int m_Opens[2] = {0, 0};
    int m_Closes[2] = {0, 0};
};

} // namespace SimChips
