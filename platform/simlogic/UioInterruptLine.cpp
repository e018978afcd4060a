#include "simlogic/UioInterruptLine.h"

#include "xp/DeviceRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace SimLogic {

namespace {

constexpr int PASS_TIMEOUT_MS = 1000;

} // namespace

UioInterruptLine::UioInterruptLine(const std::string& devicePath)
{
    m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0) {
        return;
    }
    // A full line must fail the write rather than wait for a reader that may never come.
    const int flags = ::fcntl(m_Master, F_GETFL);
    if (flags < 0 || ::fcntl(m_Master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return;
    }
    char name[128];
    if (::ptsname_r(m_Master, name, sizeof(name)) != 0) {
        return;
    }
    m_Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Slave < 0) {
        return;
    }
    // Raw: no echo of the arming word and no translation of the count's bytes.
    termios tio{};
    if (::tcgetattr(m_Slave, &tio) != 0) {
        return;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_Slave, TCSANOW, &tio) != 0) {
        return;
    }
    const std::filesystem::path link = XP::DeviceRoot::Resolve(devicePath);
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(name, link, error);
    if (error) {
        return;
    }
    m_LinkPath = link.string();
    m_Linked = true;
}

UioInterruptLine::~UioInterruptLine()
{
    if (m_Linked) {
        std::error_code error;
        std::filesystem::remove(m_LinkPath, error);
    }
    if (m_Slave >= 0) {
        ::close(m_Slave);
    }
    if (m_Master >= 0) {
        ::close(m_Master);
    }
}

bool UioInterruptLine::Raise(uint32_t count, bool awaitPassage)
{
    std::vector<uint8_t> bytes(sizeof(count));
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(count >> (8 * i)); // the host's (little-endian) order
    }
    return RaiseBytes(bytes, awaitPassage);
}

bool UioInterruptLine::RaiseBytes(const std::vector<uint8_t>& bytes, bool awaitPassage)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Linked) {
        return false;
    }
    if (!m_Pending.empty() && !FlushPending()) {
        // The reader has not yet taken what was raised before: this count joins it.
        ++m_Coalesced;
        return errno == EAGAIN;
    }
    m_Pending = bytes;
    if (!FlushPending()) {
        const bool full = errno == EAGAIN;
        if (m_Pending.size() == bytes.size()) {
            // Nothing of it went: on a full line it joins the counts nobody has read yet.
            m_Pending.clear();
            m_Coalesced += full ? 1 : 0;
            return full;
        }
        return true; // the rest follows with the next count
    }
    if (!awaitPassage) {
        return true;
    }
    // The line discipline passes the bytes on asynchronously; a driver polling right after
    // Raise returns must find them.
    pollfd entry{m_Slave, POLLIN, 0};
    return ::poll(&entry, 1, PASS_TIMEOUT_MS) == 1;
}

bool UioInterruptLine::FlushPending()
{
    while (!m_Pending.empty()) {
        const ssize_t n = ::write(m_Master, m_Pending.data(), m_Pending.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EAGAIN;
            }
            return false;
        }
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + n);
    }
    return true;
}

size_t UioInterruptLine::Coalesced() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Coalesced;
}

std::vector<uint8_t> UioInterruptLine::TakeWritten(size_t count, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<uint8_t> bytes;
    while (m_Master >= 0 && bytes.size() < count) {
        pollfd entry{m_Master, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) {
            break;
        }
        uint8_t buffer[64];
        const ssize_t n = ::read(m_Master, buffer, std::min(sizeof(buffer), count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

size_t UioInterruptLine::DiscardWritten()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t total = 0;
    while (m_Master >= 0) {
        pollfd entry{m_Master, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) {
            break;
        }
        uint8_t buffer[256];
        const ssize_t n = ::read(m_Master, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

} // namespace SimLogic
