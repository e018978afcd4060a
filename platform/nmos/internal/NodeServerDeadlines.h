#pragma once
// Internal to platform/nmos. A whole deadline for each HTTP request, headers and body together,
// which libmicrohttpd's idle time-out does not give (it restarts with every byte, so a client
// that trickles a header line every few seconds holds its connection for ever). The server
// reports each connection it accepts and closes, when a request's answer is being made and when
// it is done; the thread "NMOS-DEADLINE" shuts down the socket of any connection whose request
// has run past the deadline, which the server then closes as a broken connection. The time runs
// from the accept, then from the end of each answer (so an idle kept-alive connection goes too).
//
// Every call may come from any server thread; one lock guards the connections, and the socket
// is shut down under it, so that it is never one the server has already closed (the server
// reports the close before it closes the socket). Stop joins the thread.
#include "xp/CLogLimiter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace XP {
class CThread;
} // namespace XP

namespace Nmos::internal {

class NodeServerDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    explicit NodeServerDeadlines(Clock::duration deadline);
    ~NodeServerDeadlines();
    NodeServerDeadlines(const NodeServerDeadlines&) = delete;
    NodeServerDeadlines& operator=(const NodeServerDeadlines&) = delete;

    // False when the thread cannot run (requests then have no deadline; logged).
    bool Start();
    void Stop();

    // An accepted connection's socket; the handle goes back with the calls below.
    void* Opened(int fd);
    void Closed(void* handle);
    // The request is complete and being answered: it is not cut off now.
    void Answering(void* handle);
    // The answer is done: the next request's time runs from now.
    void Answered(void* handle);

private:
    struct Connection_t;

    bool Sweep();

    const Clock::duration m_Deadline;
    log4cpp::Category& m_Log;
    XP::CLogLimiter m_CutOffLog{60};
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::set<Connection_t*> m_Connections;
    std::unique_ptr<XP::CThread> m_Thread;
};

} // namespace Nmos::internal
