/*
 * Builds the bridge-chip rig and records GPIO lines through FIFOs. Each FakeGpioLineRecorder makes
 * a pin's sysfs files under the device root and turns its value file into a FIFO. A thread
 * collects every '0' or '1' written there until Stop sends STOP_MARK and joins it. The rig
 * attaches the chip to the fake bus, opens the bus and starts a recorder on the reset line.
 * TakeResetLine and TakeLine each stop a recorder and start a fresh one. Static helpers build
 * Intel HEX text, a reference CRC and seeded images for the flash tests.
 */
#include "support/devices/FakeLontiumFlashRig.h"

#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "xp/DeviceRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The reader ignores any byte other than '0' and '1', so this mark ends the stream without being
// taken for a value.
constexpr char STOP_MARK = 'x';

} // namespace

FakeGpioLineRecorder::FakeGpioLineRecorder(uint32_t gpioNum)
{
    const std::string dir = XP::DeviceRoot::Resolve(GpioController::GetGpioDir(gpioNum));
    std::filesystem::create_directories(dir);
    // The export file is only created, or truncated if present; nothing written to it is read
    // here.
    std::ofstream(XP::DeviceRoot::Resolve(GpioController::GPIO_EXPORT_FILE_PATH));
    std::ofstream(dir + "/direction") << "out\n";
    std::ofstream(dir + "/edge") << "none\n";
    m_Path = dir + "/value";
    ::unlink(m_Path.c_str());
    // Any earlier file at the path was unlinked first, so that mkfifo can make the FIFO. A failure
    // throws before the thread starts.
    if (::mkfifo(m_Path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the GPIO value FIFO " + m_Path);
    }
    // The thread starts last, after m_Path is set, because Run opens that path.
    m_Thread = std::thread([this] { Run(); });
}

FakeGpioLineRecorder::~FakeGpioLineRecorder()
{
    Stop();
}

void FakeGpioLineRecorder::Run()
{
    // Held open for reading and writing, the FIFO always has a reader: a writer neither waits
    // in open nor meets a reader that is closing between two sessions (which would lose its
    // value to SIGPIPE). Stop ends the stream with STOP_MARK, after every value written before.
    const int fd = ::open(m_Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[64];
        bool end = false;
        while (!end) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            // The lock guards m_Values against Stop's read of it.
            std::lock_guard<std::mutex> lock(m_Lock);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '0' || buffer[i] == '1') {
                    m_Values += buffer[i];
                } else if (buffer[i] == STOP_MARK) {
                    end = true;
                }
            }
        }
        ::close(fd);
    }
    // Set even when open failed, so Stop's retry loop ends and goes on to the join.
    m_Done = true;
}

std::string FakeGpioLineRecorder::Stop()
{
    // A stopped recorder has no joinable thread, so a second Stop, such as the destructor's after
    // ResetLine, returns the same values again.
    if (m_Thread.joinable()) {
        m_Stop = true;
        // Opening without blocking works once the reader holds the FIFO.
        while (!m_Done) {
            const int fd = ::open(m_Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const char mark = STOP_MARK;
                const bool sent = ::write(fd, &mark, 1) == 1;
                ::close(fd);
                // A failed open or write is retried every millisecond until the mark is sent or
                // Run has ended.
                if (sent) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_Thread.join();
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Values;
}

FakeLontiumFlashRig::FakeLontiumFlashRig(const FakeLontiumFlash::Config_t& config, int bus, uint16_t device,
                                         uint32_t resetMioPin)
    : m_Chip(std::make_shared<FakeI2cBankedChip>()),
      m_OwnFlash(std::make_unique<FakeLontiumFlash>(m_Chip, config)),
      m_Flash(m_OwnFlash.get()),
      m_BusIndex(bus),
      m_ResetPin(resetMioPin)
{
    m_Bus.Attach(bus, device, m_Chip);
    ReopenBus();
    m_Gpio = std::make_unique<GpioController>();
    // The recorder takes a GPIO number, the MIO pin plus ZYNQMP_GPIO_BASE; for example, pin 23
    // gives base + 23.
    m_Reset = std::make_unique<FakeGpioLineRecorder>(GpioController::ZYNQMP_GPIO_BASE + resetMioPin);
}

FakeLontiumFlashRig::FakeLontiumFlashRig(std::shared_ptr<FakeI2cBankedChip> chip, FakeLontiumFlash& flash, int bus,
                                         uint16_t device, uint32_t resetMioPin)
    : m_Chip(std::move(chip)), m_Flash(&flash), m_BusIndex(bus), m_ResetPin(resetMioPin)
{
    m_Bus.Attach(bus, device, m_Chip);
    ReopenBus();
    m_Gpio = std::make_unique<GpioController>();
    m_Reset = std::make_unique<FakeGpioLineRecorder>(GpioController::ZYNQMP_GPIO_BASE + resetMioPin);
}

FakeLontiumFlashRig::~FakeLontiumFlashRig()
{
    // The recorders are stopped and joined first, then the communicator is closed. Only after that
    // are m_Gpio, the chip and the bus destroyed in reverse declaration order.
    m_Lines.clear();
    m_Reset.reset();
    m_I2c.reset();
}

void FakeLontiumFlashRig::ReopenBus()
{
    // The old communicator is dropped first, so the bus is closed before it is opened again.
    m_I2c.reset();
    // Any bus index other than 0 opens /dev/i2c-1.
    m_I2c = std::make_unique<I2cCommunicator>(m_BusIndex == 0 ? "/dev/i2c-0" : "/dev/i2c-1");
}

std::string FakeLontiumFlashRig::TakeResetLine()
{
    const std::string values = m_Reset->Stop();
    // The new recorder remakes the FIFO and starts with no values.
    m_Reset = std::make_unique<FakeGpioLineRecorder>(GpioController::ZYNQMP_GPIO_BASE + m_ResetPin);
    return values;
}

void FakeLontiumFlashRig::RecordLine(uint32_t mioPin)
{
    // Naming a line again replaces its recorder: the old one is stopped by its destructor and its
    // values are dropped.
    m_Lines[mioPin] = std::make_unique<FakeGpioLineRecorder>(GpioController::ZYNQMP_GPIO_BASE + mioPin);
}

std::string FakeLontiumFlashRig::TakeLine(uint32_t mioPin)
{
    auto line = m_Lines.find(mioPin);
    if (line == m_Lines.end()) {
        // A line never passed to RecordLine gives an empty string.
        return "";
    }
    const std::string values = line->second->Stop();
    RecordLine(mioPin);
    return values;
}

} // namespace TestSupport

namespace TestSupport {

std::string FakeLontiumFlashRig::IntelHex(const std::vector<uint8_t>& image)
{
    std::string text;
    char digits[3];
    // Each record holds a count, the address high byte then low byte, type 0 and the data. Only
    // the low 16 bits of the address are written. For example, 20 bytes give a 16-byte record at
    // 0000 and a 4-byte record at 0010.
    for (size_t address = 0; address < image.size(); address += 16) {
        const size_t count = std::min<size_t>(16, image.size() - address);
        std::vector<uint8_t> record = {static_cast<uint8_t>(count), static_cast<uint8_t>(address >> 8),
                                       static_cast<uint8_t>(address), 0x00};
        record.insert(record.end(), image.begin() + address, image.begin() + address + count);
        uint8_t sum = 0;
        text += ':';
        for (uint8_t b : record) {
            sum = static_cast<uint8_t>(sum + b);
            std::snprintf(digits, sizeof(digits), "%02X", b);
            text += digits;
        }
        // The checksum makes the record's bytes sum to 0 mod 256; a sum of 0 gives 0x100, which
        // narrows to 00.
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<uint8_t>(0x100 - sum));
        text += digits;
        text += "\r\n";
    }
    return text + ":00000001FF\r\n";
}

uint8_t FakeLontiumFlashRig::ReferenceFirmwareCrc(const std::vector<uint8_t>& image)
{
    uint8_t crc = 0;
    // Always exactly 65535 bytes: positions past the image count as 0xFF, and a longer image is
    // cut off at 65535.
    for (size_t i = 0; i < 65535; ++i) {
        crc ^= i < image.size() ? image[i] : 0xFF;
        for (int bit = 0; bit < 8; ++bit) {
            // MSB first: when the top bit is set, the left shift is followed by an XOR with 0x31.
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x31 : crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> FakeLontiumFlashRig::RandomImage(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image) {
        // Each byte is the low 8 bits of one mt19937 output, so equal size and seed give an equal
        // image.
        b = static_cast<uint8_t>(random());
    }
    return image;
}

} // namespace TestSupport
