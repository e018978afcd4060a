/*
 * Runs a body in a loop on a std::thread whose function is Main. Main names the thread, asks for
 * any non-default scheduling, and then calls the body while it returns true. Between calls it
 * sleeps while paused. Run, Pause and Cancel change the stop and pause flags under m_Lock and wake
 * Main through m_Cond; Main clears m_Running under the same lock when its loop ends, which is what
 * WaitEnded waits for. Refused priority and affinity requests are logged only once per process,
 * through the two atomic flags.
 */
#include "xp/CThread.h"

#include "xp/CClock.h"

#include <log4cpp/Category.hh>
#include <pthread.h>
#include <sched.h>

#include <chrono>

namespace XP {
namespace {

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("sw.xp.thread");
}

int ToPosixPolicy(int policy)
{
    switch (policy) {
    case CThread::POLICY_FIFO: return SCHED_FIFO;
    case CThread::POLICY_RR: return SCHED_RR;
    default: return SCHED_OTHER;
    }
}

int FromPosixPolicy(int policy)
{
    switch (policy) {
    case SCHED_FIFO: return CThread::POLICY_FIFO;
    case SCHED_RR: return CThread::POLICY_RR;
    default: return CThread::POLICY_OTHER;
    }
}

std::atomic<bool> g_WarnedPriority{false};
std::atomic<bool> g_WarnedAffinity{false};

} // namespace

CThread::CThread(Body body, std::string name, int priority, int policy)
    : m_Body(std::move(body)), m_Name(std::move(name)), m_Priority(priority), m_Policy(policy)
{
}

CThread::CThread(const CFunctor<bool()>& body, std::string name, int priority, int policy)
    : CThread(Body([body] { return body(); }), std::move(name), priority, policy)
{
}

CThread::~CThread()
{
    Cancel();
}

bool CThread::Run()
{
    bool resumed = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The exchange clears the pause flag in every case, which is how a Pause before the first
        // Run is dropped; only a thread that is still running counts as resumed.
        resumed = m_Paused.exchange(false) && m_Running.load();
    }
    if (resumed) {
        m_Cond.notify_all();
        return true;
    }
    if (m_Thread.joinable()) {
        if (m_Running.load()) {
            return true;
        }
        // The body ended on its own: collect the old thread and start again.
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            // Joining from the thread itself is not possible, so a body that calls Run on its own
            // ended thread gets false.
            return false;
        }
        m_Thread.join();
    }
    if (!m_Body) {
        return false;
    }
    // Cleared so that an earlier Cancel does not end the new thread at once.
    m_Stop = false;
    // Set before the thread starts so that IsRunning and WaitEnded see it as running from the
    // moment Run returns.
    m_Running = true;
    try {
        m_Thread = std::thread(&CThread::Main, this);
    } catch (const std::exception& e) {
        m_Running = false;
        Log().error("%s()%d: cannot start thread %s: %s", __func__, __LINE__, m_Name.c_str(), e.what());
        return false;
    }
    return true;
}

void CThread::Pause()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Paused = true;
}

void CThread::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
        // Clearing the pause lets a paused worker wake up and see the stop request.
        m_Paused = false;
    }
    m_Cond.notify_all();
    if (!m_Thread.joinable()) {
        return;
    }
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself; it is detached and ends by itself after the body returns.
        m_Thread.detach();
        return;
    }
    m_Thread.join();
}

void CThread::Main()
{
    // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
    pthread_setname_np(pthread_self(), m_Name.substr(0, 15).c_str());
    // The kernel is asked only when something other than the default was requested.
    if (m_Policy != POLICY_OTHER || m_Priority != 0) {
        sched_param param{};
        const int posixPolicy = ToPosixPolicy(m_Policy);
        param.sched_priority = GetValidPriority(m_Policy, m_Priority);
        if (pthread_setschedparam(pthread_self(), posixPolicy, &param) != 0 && !g_WarnedPriority.exchange(true)) {
            Log().warn("%s()%d: scheduling policy %d priority %d refused for %s; running with defaults", __func__,
                       __LINE__, m_Policy, m_Priority, m_Name.c_str());
        }
    }
    while (!m_Stop.load()) {
        if (m_Paused.load()) {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Cond.wait(lock, [this] { return !m_Paused.load() || m_Stop.load(); });
            // Loops back so that a stop request during the pause is seen before the body is called
            // again.
            continue;
        }
        bool again = false;
        try {
            again = m_Body();
        } catch (const std::exception& e) {
            Log().error("%s()%d: thread %s body threw: %s", __func__, __LINE__, m_Name.c_str(), e.what());
        }
        // A body that threw leaves again false, so it ends the loop just as returning false does.
        if (!again) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Cleared under the lock so that WaitEnded cannot check the flag and then miss this
        // notification.
        m_Running = false;
    }
    m_Cond.notify_all();
}

bool CThread::WaitEnded(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Cond.wait_for(lock, timeout, [this] { return !m_Running.load(); });
}

bool CThread::SetAffinity(int cpu)
{
    // Needs the native handle, so it works only once the thread has been started.
    if (!m_Thread.joinable()) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(m_Thread.native_handle(), sizeof(set), &set) != 0) {
        if (!g_WarnedAffinity.exchange(true)) {
            Log().warn("%s()%d: affinity to processor %d refused for %s", __func__, __LINE__, cpu, m_Name.c_str());
        }
        return false;
    }
    return true;
}

bool CThread::SetCurrentAffinity(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
        if (!g_WarnedAffinity.exchange(true)) {
            Log().warn("%s()%d: affinity to processor %d refused", __func__, __LINE__, cpu);
        }
        return false;
    }
    return true;
}

void CThread::Sleep(uint32_t ms)
{
    if (CClock::IsManual()) {
        CClock::SleepVirtual(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CThread::SleepUs(uint32_t us)
{
    if (CClock::IsManual()) {
        CClock::SleepVirtualUs(us);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

int CThread::GetPriority()
{
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
        return 0;
    }
    return param.sched_priority;
}

int CThread::GetPolicy()
{
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
        return POLICY_OTHER;
    }
    return FromPosixPolicy(policy);
}

int CThread::GetHighestPriority(int policy)
{
    const int max = sched_get_priority_max(ToPosixPolicy(policy));
    // A negative result is an error from sched_get_priority_max and is reported as 0.
    return max < 0 ? 0 : max;
}

int CThread::GetValidPriority(int policy, int priority)
{
    const int posixPolicy = ToPosixPolicy(policy);
    const int min = sched_get_priority_min(posixPolicy);
    const int max = sched_get_priority_max(posixPolicy);
    // A negative bound means the policy is unknown, so 0 is returned.
    if (min < 0 || max < 0) {
        return 0;
    }
    // For example, SCHED_FIFO on Linux accepts 1 to 99, so priority 0 becomes 1; SCHED_OTHER
    // accepts only 0.
    if (priority < min) {
        return min;
    }
    if (priority > max) {
        return max;
    }
    return priority;
}

} // namespace XP
