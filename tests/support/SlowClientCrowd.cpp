/*
 * Runs a background thread that holds addresses × perAddress nonblocking TCP connections to
 * loopback, each stuck in an unfinished HTTP request. On every tick Step drives each Slot_t: it
 * connects when the slot is due, sends the request line once the socket takes it, then sends one
 * more header line every HEADER_PERIOD, while StillOpen watches for a close. Any failure goes
 * through Close, which schedules a reconnect after RECONNECT_PAUSE. Stop sets the atomic flag the
 * loop reads and joins the thread; m_Connects counts connect starts.
 */
#include "support/SlowClientCrowd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

// How often the thread looks at its sockets, and how long a cut-off client waits to come back:
// often enough to press the server, seldom enough for a loaded two-core machine.
constexpr auto TICK = std::chrono::milliseconds(50);
constexpr auto RECONNECT_PAUSE = std::chrono::milliseconds(100);
constexpr auto HEADER_PERIOD = std::chrono::seconds(1);

// The request line and Host header end in CRLF, but no blank line ever follows, so the request
// never completes.
const std::string REQUEST_LINE = "GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n";
const std::string HEADER_LINE = "X-Slow: 1\r\n";

// One connection: its source address, its socket (-1 while closed), whether the request line went
// out, and a deadline whose meaning depends on which of those states it is in.
struct Slot_t {
    in_addr from{};
    int fd = -1;
    bool lineSent = false;
    Clock::time_point next; // when to connect again, or to send the next header line
};

void Close(Slot_t& slot, Clock::time_point now)
{
    if (slot.fd >= 0) {
        ::close(slot.fd);
    }
    slot.fd = -1;
    slot.lineSent = false;
    // Resetting lineSent means a reconnected slot starts again with the request line.
    slot.next = now + RECONNECT_PAUSE;
}

bool Connect(Slot_t& slot, const sockaddr_in& server)
{
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = slot.from;
    // The local port stays 0, so the kernel picks one; only the source address is fixed. A socket
    // or bind failure returns false, and Step then closes the slot.
    if (slot.fd < 0 || ::bind(slot.fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return false;
    }
    // EINPROGRESS counts as success for a nonblocking connect; the outcome shows up in later sends
    // and receives.
    return ::connect(slot.fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0 || errno == EINPROGRESS;
}

// False when the server has closed or reset the connection.
bool StillOpen(const Slot_t& slot)
{
    char buffer[512];
    const ssize_t n = ::recv(slot.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    // EAGAIN means no data yet and ENOTCONN a connect still under way; n == 0 (an orderly close)
    // and every other error count as closed. Anything received is discarded.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN));
}

// False when the bytes could not go out for another reason than a connect still under way.
bool SendOrWait(const Slot_t& slot, const std::string& bytes, bool& sent)
{
    // MSG_NOSIGNAL keeps a reset connection from raising SIGPIPE in the test process.
    const ssize_t n = ::send(slot.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sent = n == static_cast<ssize_t>(bytes.size());
    return sent || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN));
}

void Step(Slot_t& slot, const sockaddr_in& server, Clock::time_point now, std::atomic<unsigned>& connects)
{
    if (slot.fd < 0) {
        if (now < slot.next) {
            return;
        }
        if (!Connect(slot, server)) {
            Close(slot, now);
            return;
        }
        // Counted when the connect starts, before it is known whether the server accepts.
        ++connects;
    }
    bool sent = false;
    // Until the request line is out nothing else happens; a connect still in progress yields
    // ENOTCONN or EAGAIN and is tried again on the next tick.
    if (!slot.lineSent) {
        if (!SendOrWait(slot, REQUEST_LINE, sent)) {
            Close(slot, now);
        } else if (sent) {
            slot.lineSent = true;
            slot.next = now + HEADER_PERIOD;
        }
        return;
    }
    // StillOpen runs on every tick, but a header line goes out only once next has passed: a line
    // sent at t brings the next one at t + 1 s, about every 20th tick of 50 ms.
    if (!StillOpen(slot) || (now >= slot.next && !SendOrWait(slot, HEADER_LINE, sent))) {
        Close(slot, now);
    } else if (sent) {
        slot.next = now + HEADER_PERIOD;
    }
}

} // namespace

// m_Stop and m_Connects are declared before m_Thread, so they are initialized before the thread
// starts running Run.
SlowClientCrowd::SlowClientCrowd(uint16_t port, unsigned addresses, unsigned perAddress)
    : m_Thread([this, port, addresses, perAddress] { Run(port, addresses, perAddress); })
{
}

SlowClientCrowd::~SlowClientCrowd()
{
    Stop();
}

void SlowClientCrowd::Stop()
{
    // The loop sees the flag within one TICK plus one round of steps, and then closes every slot
    // before the join returns.
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void SlowClientCrowd::Run(uint16_t port, unsigned addresses, unsigned perAddress)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // For example 8 addresses × 24 gives 192 slots.
    std::vector<Slot_t> slots(addresses * perAddress);
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].from.s_addr = htonl((127u << 24) | (200u << 8) | static_cast<uint32_t>(1 + i / perAddress));
    }
    while (!m_Stop) {
        const Clock::time_point now = Clock::now();
        for (Slot_t& slot : slots) {
            Step(slot, server, now, m_Connects);
        }
        std::this_thread::sleep_for(TICK);
    }
    for (Slot_t& slot : slots) {
        Close(slot, Clock::now());
    }
}

} // namespace TestSupport
