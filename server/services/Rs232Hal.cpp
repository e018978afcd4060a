/*
 * There are two paths to the same UART. The terminal descriptor m_Fd, opened by Open, serves the
 * read, write and flush calls. The register window in m_MemAdapter serves the register byte reads
 * and writes, the interrupt bit and the line-format setters. Each format setter turns its enum
 * value into a register code through a small table function, then rewrites only its own bits
 * through UpdateField, which holds the window's lock across the read and the write. SetSpeed
 * writes several registers in order under a single lock. The register calls work whether or not
 * the terminal is open.
 */
#include "services/Rs232Hal.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// UART block, 32-bit registers at byte offsets of the logic's register window.
constexpr uint32_t REG_RX_DATA = 0x501000;      // received byte in bits 0-7
constexpr uint32_t REG_TX_DATA = 0x501004;      // one write per byte to send
constexpr uint32_t REG_STATUS = 0x501008;       // bit 0: received data waiting
constexpr uint32_t REG_CONTROL = 0x50100C;      // bit 4: receive interrupt enable
constexpr uint32_t REG_BAUD_RATE = 0x50101C;    // bits per second
constexpr uint32_t REG_REF_CLOCK = 0x501020;    // the block's reference clock in Hz
constexpr uint32_t REG_BAUD_STROBE = 0x501024;  // 1 then 0 applies the rate
constexpr uint32_t REG_LINE_CONTROL = 0x501028; // bits 0-3 data, 4-5 stop, 8-11 parity
constexpr uint32_t REG_FLOW_CONTROL = 0x50102C; // bits 0-3 flow control

// Written again with every rate in SetSpeed.
constexpr uint32_t REF_CLOCK_HZ = 6250000;
constexpr uint32_t STATUS_RX_VALID = 0x1;
constexpr uint32_t CONTROL_RX_INTERRUPT = 0x10;
constexpr uint32_t DATA_BITS_MASK = 0x00F;
constexpr uint32_t STOP_BITS_MASK = 0x030;
constexpr uint32_t STOP_BITS_SHIFT = 4;
constexpr uint32_t PARITY_MASK = 0xF00;
constexpr uint32_t PARITY_SHIFT = 8;
constexpr uint32_t FLOW_CONTROL_MASK = 0x00F;

// Speed codes start at 1: code 8 gives RATES[7], 115200; code 0 and codes above 11 also give
// 115200.
uint32_t BitRate(uint32_t speed)
{
    static constexpr uint32_t RATES[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    return speed >= 1 && speed <= std::size(RATES) ? RATES[speed - 1] : 115200;
}

// 8, 7 and 6 bits map to codes 3, 2 and 1; any other value gives 0.
uint32_t DataBitsCode(uint32_t dataBits)
{
    switch (dataBits) {
    case Rs232Hal::SERIAL_DATA_BITS_8: return 3;
    case Rs232Hal::SERIAL_DATA_BITS_7: return 2;
    case Rs232Hal::SERIAL_DATA_BITS_6: return 1;
    default: return 0;
    }
}

// Only two stop bits set the field; one stop bit and unknown values give 0.
uint32_t StopBitsCode(uint32_t stopBits)
{
    return stopBits == Rs232Hal::SERIAL_STOP_BITS_2 ? 1 : 0;
}

// SERIAL_PARITY_EVEN (3) becomes code 2, which SetParity shifts to 0x200.
uint32_t ParityCode(uint32_t parity)
{
    // 0 and 1 both mean no parity; 2..5 map to codes 1..4.
    return parity >= Rs232Hal::SERIAL_PARITY_ODD && parity <= Rs232Hal::SERIAL_PARITY_SPACE ? parity - 1 : 0;
}

// Hardware and software flow control set different bits of the four-bit field; none and unknown
// values clear it.
uint32_t FlowControlCode(uint32_t flowControl)
{
    switch (flowControl) {
    case Rs232Hal::SERIAL_FLOW_CONTROL_HARDWARE: return 0xC;
    case Rs232Hal::SERIAL_FLOW_CONTROL_SOFTWARE: return 3;
    default: return 0;
    }
}

} // namespace

Rs232Hal::Rs232Hal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.rs232Hal")), m_MemAdapter(memAdapter)
{
}

// A failed close is ignored here.
Rs232Hal::~Rs232Hal()
{
    (void)Close();
}

bool Rs232Hal::Open(const std::string& devicePath)
{
    SW_LOG_DEBUG(m_Log, "Connecting to device: %s", devicePath.c_str());
    const std::string path = XP::DeviceRoot::Resolve(devicePath);
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps it out of child processes.
    m_Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On a simulated root, a missing device is logged at info level and not as an error.
    if (m_Fd < 0 && errno == ENOENT && !XP::DeviceRoot::IsRealRoot()) {
        // A simulated unit has the port only while scripts/sim-serial provides it.
        SW_LOG_INFO(m_Log, "Error opening port: %s (a simulated unit has it while scripts/sim-serial runs)",
                    devicePath.c_str());
        return false;
    }
    if (m_Fd < 0) {
        SW_LOG_ERROR(m_Log, "Error opening port: %s", devicePath.c_str());
        return false;
    }
    SW_LOG_DEBUG(m_Log, "Connected to device: %s", devicePath.c_str());
    (void)::tcflush(m_Fd, TCIFLUSH);
    return true;
}

void Rs232Hal::SetRawInputMode()
{
    termios options{};
    // Does nothing when the port is closed or its current settings cannot be read.
    if (m_Fd < 0 || ::tcgetattr(m_Fd, &options) != 0) {
        return;
    }
    // With IXON, IXOFF and IXANY cleared, the software flow-control bytes pass through as data.
    options.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Non-canonical input returns bytes as they arrive instead of one line at a time.
    options.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    (void)::tcsetattr(m_Fd, TCSANOW, &options);
}

bool Rs232Hal::Close()
{
    if (m_Fd < 0) {
        return true;
    }
    if (::close(m_Fd) != 0) {
        return false;
    }
    // Reset only after a successful close, so a failed close can be tried again.
    m_Fd = -1;
    return true;
}

size_t Rs232Hal::Read(uint8_t* data, size_t size)
{
    if (m_Fd < 0 || size == 0) {
        return 0;
    }
    const ssize_t count = ::read(m_Fd, data, size);
    // An error and end of file both become 0, which callers cannot tell apart from an empty read.
    return count > 0 ? static_cast<size_t>(count) : 0;
}

size_t Rs232Hal::Read(uint8_t* data, size_t size, uint32_t timeoutMs)
{
    if (m_Fd < 0) {
        return 0;
    }
    pollfd p{};
    p.fd = m_Fd;
    p.events = POLLIN;
    // A timeout, a failed poll or readiness without input, hangup or error gives 0; hangup and
    // error go on to Read.
    if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) {
        return 0;
    }
    return Read(data, size);
}

size_t Rs232Hal::NonBlockingRead(uint8_t* data, size_t size)
{
    if (size == 0 || m_Fd < 0) {
        return 0;
    }
    // Only what the terminal already holds is asked for, so the blocking read returns at once.
    // The descriptor's flags stay as they are: they are shared with the threads writing to the
    // port, and a write meeting a non-blocking port would end early and drop the rest.
    int waiting = 0;
    // FIONREAD gives the number of queued bytes; a failed query or a count of zero ends here.
    if (::ioctl(m_Fd, FIONREAD, &waiting) != 0 || waiting <= 0) {
        return 0;
    }
    // Asks for at most what is queued: with 10 waiting and a 64-byte buffer, it reads 10.
    const ssize_t count = ::read(m_Fd, data, std::min(size, static_cast<size_t>(waiting)));
    return count > 0 ? static_cast<size_t>(count) : 0;
}

size_t Rs232Hal::Write(const uint8_t* data, size_t size)
{
    if (m_Fd < 0 || size == 0) {
        return 0;
    }
    // A short write returns fewer than size, and callers see that count.
    const ssize_t count = ::write(m_Fd, data, size);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

bool Rs232Hal::Flush()
{
    return m_Fd >= 0 && ::tcdrain(m_Fd) == 0;
}

bool Rs232Hal::ReadByte(uint8_t& byte)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    bool read = false;
    // Status and data are read under one lock, so no other window user can take the byte between
    // the check and the read.
    if (m_MemAdapter.Read(REG_STATUS) & STATUS_RX_VALID) {
        byte = static_cast<uint8_t>(m_MemAdapter.Read(REG_RX_DATA) & 0xFF);
        read = true;
    }
    // When nothing was read, byte is left unchanged even if this returns true, because a byte can
    // arrive after the first status check.
    return read || (m_MemAdapter.Read(REG_STATUS) & STATUS_RX_VALID) != 0;
}

void Rs232Hal::WriteBytes(const uint8_t* data, size_t size)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // One register write per byte, with the lock held for the whole buffer, so another window user
    // cannot write between these bytes.
    for (size_t i = 0; i < size; ++i) {
        m_MemAdapter.Write(REG_TX_DATA, data[i]);
    }
}

void Rs232Hal::SetInterrupt(uint32_t enable)
{
    // Any value other than ENABLE_ON clears the bit.
    UpdateField(REG_CONTROL, CONTROL_RX_INTERRUPT, enable == ENABLE_ON ? CONTROL_RX_INTERRUPT : 0);
}

void Rs232Hal::SetSpeed(uint32_t speed)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The rate, then the clock, then the strobe pulse, all under one lock, so no other window
    // access falls inside the 1 ms high phase.
    m_MemAdapter.Write(REG_BAUD_RATE, BitRate(speed));
    m_MemAdapter.Write(REG_REF_CLOCK, REF_CLOCK_HZ);
    m_MemAdapter.Write(REG_BAUD_STROBE, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_MemAdapter.Write(REG_BAUD_STROBE, 0);
}

void Rs232Hal::SetDataBits(uint32_t dataBits)
{
    UpdateField(REG_LINE_CONTROL, DATA_BITS_MASK, DataBitsCode(dataBits));
}

void Rs232Hal::SetStopBits(uint32_t stopBits)
{
    UpdateField(REG_LINE_CONTROL, STOP_BITS_MASK, StopBitsCode(stopBits) << STOP_BITS_SHIFT);
}

void Rs232Hal::SetParity(uint32_t parity)
{
    UpdateField(REG_LINE_CONTROL, PARITY_MASK, ParityCode(parity) << PARITY_SHIFT);
}

void Rs232Hal::SetFlowControl(uint32_t flowControl)
{
    UpdateField(REG_FLOW_CONTROL, FLOW_CONTROL_MASK, FlowControlCode(flowControl));
}

void Rs232Hal::UpdateField(uint32_t offset, uint32_t mask, uint32_t value)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t current = m_MemAdapter.Read(offset);
    // Bits of value outside mask are dropped, so a code cannot spill into neighbouring fields:
    // writing 0x200 under PARITY_MASK keeps bits 0-7 and 12-31 as they were.
    m_MemAdapter.Write(offset, (current & ~mask) | (value & mask));
}
