/*
 * Runs one call on its own thread, records that thread's kernel id and sets a done flag when the
 * call returns. RanThrough polls the flag and the thread's /proc state to tell a finished call
 * from a blocked one.
 */
#include "support/Competitor.h"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

Competitor::Competitor(std::function<void()> call)
{
    m_Thread = std::thread([this, call = std::move(call)] {
        // The kernel thread id names the directory under /proc/self/task that Sleeping reads.
        m_Tid = static_cast<pid_t>(::syscall(SYS_gettid));
        call();
        m_Done = true;
    });
}

Competitor::~Competitor()
{
    Join();
}

void Competitor::Join()
{
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool Competitor::Sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

bool Competitor::RanThrough(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_Done) {
            return true;
        }
        const pid_t tid = m_Tid;
        // m_Done is checked again after the state, since the call may have ended between the two
        // checks.
        if (tid != 0 && Sleeping(tid) && !m_Done) {
            return false;
        }
        std::this_thread::yield();
    }
    return m_Done;
}

} // namespace TestSupport
