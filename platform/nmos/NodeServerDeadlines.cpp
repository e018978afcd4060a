/*
 * Gives each connection a deadline for a whole request and cuts off the connections that run past
 * it. Opened allocates a record stamped with the time of acceptance and returns it as an opaque
 * handle. Answering stops that connection's clock while a request is being handled, Answered
 * restarts it for the next request, and Closed frees the record. A sweep thread started by Start
 * wakes every period under the lock and shuts down the sockets of connections idle past the
 * deadline. Stop wakes the thread early and cancels it, and the set and every record's flags are
 * only touched under m_Lock.
 */
#include "nmos/internal/NodeServerDeadlines.h"

#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <sys/socket.h>

namespace Nmos::internal {

namespace {
// How often the connections are looked over: a request is cut off at most this late.
constexpr auto SWEEP_PERIOD = std::chrono::milliseconds(200);
} // namespace

struct NodeServerDeadlines::Connection_t {
    int fd = -1;
    Clock::time_point since;
    // True while a request is being handled; the sweep skips the connection then, however long the
    // handler takes.
    bool answering = false;
    // Set once the socket has been shut down, so that a connection is shut and counted once even
    // though it stays in the set until Closed.
    bool cutOff = false;
};

NodeServerDeadlines::NodeServerDeadlines(Clock::duration deadline)
    : m_Deadline(deadline), m_Log(log4cpp::Category::getInstance("sw.nmos.deadlines"))
{
}

NodeServerDeadlines::~NodeServerDeadlines()
{
    // Stop comes first, so that the sweep is told to end before the records it reads are deleted.
    Stop();
    std::lock_guard<std::mutex> lock(m_Lock);
    // Records still in the set are those Closed was never called for; the destructor frees them.
    for (Connection_t* connection : m_Connections) {
        delete connection;
    }
    m_Connections.clear();
}

bool NodeServerDeadlines::Start()
{
    // A second Start replaces the running thread rather than adding a second sweep.
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Cleared under the lock after Stop set it, so that the new thread's first wait does not
        // end at once.
        m_Stopping = false;
    }
    m_Thread = std::make_unique<XP::CThread>([this] { return Sweep(); }, "NMOS-DEADLINE");
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "deadline thread not started: slow requests are cut off by the idle time-out only");
        m_Thread.reset();
        // The object is left without a thread: connections are still tracked but never cut off.
        return false;
    }
    return true;
}

void NodeServerDeadlines::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Thread) {
        m_Thread->Cancel();
        m_Thread.reset();
    }
}

void* NodeServerDeadlines::Opened(int fd)
{
    // The clock starts at acceptance, so the first request's headers and body share one deadline.
    auto* connection = new Connection_t{fd, Clock::now(), false, false};
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Connections.insert(connection);
    return connection;
}

void NodeServerDeadlines::Closed(void* handle)
{
    auto* connection = static_cast<Connection_t*>(handle);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A handle no longer in the set is ignored, so a second Closed for the same handle neither
        // frees nor touches the record.
        if (m_Connections.erase(connection) == 0) {
            return;
        }
    }
    // Freed outside the lock: once erased from the set, no other method can reach the record.
    delete connection;
}

void NodeServerDeadlines::Answering(void* handle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Connections.find(static_cast<Connection_t*>(handle));
    if (it != m_Connections.end()) {
        (*it)->answering = true;
    }
}

void NodeServerDeadlines::Answered(void* handle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Connections.find(static_cast<Connection_t*>(handle));
    // Resetting the time gives the next request on a kept-alive connection a full deadline: with 5
    // s, a request answered at t=7 s has until t=12 s.
    if (it != m_Connections.end()) {
        (*it)->answering = false;
        (*it)->since = Clock::now();
    }
}

bool NodeServerDeadlines::Sweep()
{
    unsigned cutOff = 0;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The predicate lets a notify from Stop end the wait at once and makes a spurious wake
        // re-check m_Stopping; otherwise the wait lasts one period.
        m_Wake.wait_for(lock, SWEEP_PERIOD, [this] { return m_Stopping; });
        if (m_Stopping) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        for (Connection_t* connection : m_Connections) {
            // With a 5 s deadline, a connection accepted at t=0 that never gets an answer under
            // way is shut at the first sweep after t=5 s, by about t=5.2 s.
            if (!connection->answering && !connection->cutOff && now - connection->since > m_Deadline) {
                // The server sees a broken connection at its next read and closes it.
                (void)::shutdown(connection->fd, SHUT_RDWR);
                connection->cutOff = true;
                ++cutOff;
            }
        }
    }
    // The log call comes after the lock is released, with one line per sweep carrying the count.
    if (cutOff != 0) {
        SW_LOG_WARN_LIMITED(
            m_Log, m_CutOffLog, "%u connection(s) cut off: no whole request within %lld ms", cutOff,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline).count()));
    }
    return true;
}

} // namespace Nmos::internal
