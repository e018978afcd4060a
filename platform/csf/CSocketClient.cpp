/*
 * Keeps one Unix stream connection to the server and turns it into newline-terminated lines.
 * SendLine writes whole lines, and ReadLine collects bytes in m_Buffer until a newline arrives or
 * the time-out ends. Request pairs the two, sending one serialized CParam and returning the first
 * reply object. Connect must succeed before sending; buffered lines can still be read after the
 * connection closes.
 */
#include "csf/CSocketClient.h"

#include "xp/DeviceRoot.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace CSF {

CSocketClient::~CSocketClient()
{
    Close();
}

bool CSocketClient::Connect(const std::string& socketPath)
{
    Close();
    const std::string path = XP::DeviceRoot::Resolve(socketPath);
    sockaddr_un addr{};
    // The path must leave room for the terminating NUL, which the memcpy below copies along with
    // the text.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // close may change errno, so the connect error is restored for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    m_Fd = fd;
    // Clearing here drops any partial line left from an earlier connection, because Close keeps
    // the buffer.
    m_Buffer.clear();
    return true;
}

void CSocketClient::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

bool CSocketClient::SendLine(const std::string& line)
{
    if (m_Fd < 0) {
        return false;
    }
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; the
        // loop resends whatever a partial send left.
        const ssize_t n = ::send(m_Fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CSocketClient::ReadLine(std::string& line, uint32_t timeoutMs)
{
    // The deadline is fixed once, so repeated polls share a single budget; with a time-out of 0,
    // only lines already buffered are returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Buffered lines are served before the descriptor is checked, so lines received before a
        // close are still delivered.
        const auto nl = m_Buffer.find('\n');
        if (nl != std::string::npos) {
            line = m_Buffer.substr(0, nl);
            m_Buffer.erase(0, nl + 1);
            return true;
        }
        if (m_Fd < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd{m_Fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_Fd, chunk, sizeof(chunk), 0);
        // A return of 0 means the server closed its end, so the client closes too; Request uses
        // that closed state to pick its message.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            Close();
            return false;
        }
        m_Buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool CSocketClient::Request(const CParam& request, CParam& reply, uint32_t timeoutMs, std::string* error)
{
    if (!SendLine(request.Serialize())) {
        if (error) {
            *error = "cannot send to the server";
        }
        return false;
    }
    std::string line;
    // Each ReadLine call gets the full time-out again, so a steady stream of events can keep this
    // wait going past timeoutMs.
    while (ReadLine(line, timeoutMs)) {
        CParam msg;
        if (!msg.Deserialize(line) || !msg.IsObject()) {
            continue;
        }
        if (msg.KeyExists("event")) {
            continue;
        }
        reply = msg;
        return true;
    }
    if (error) {
        *error = m_Fd < 0 ? "the server closed the connection" : "no answer from the server in time";
    }
    return false;
}

} // namespace CSF
