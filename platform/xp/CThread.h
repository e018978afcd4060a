#pragma once
// A worker thread whose body is called again for as long as it returns true. Run, Pause and
// Cancel may be called from any thread; the pause flag changes only under the thread's lock,
// so a Run never slips between the worker's check of the flag and its wait.
#include "xp/CFunctor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace XP {

class CThread {
public:
    enum Policy_e { POLICY_OTHER = 0, POLICY_FIFO = 1, POLICY_RR = 2 };

    using Body = std::function<bool()>;

    // Priority and policy are asked of the kernel at Run; when refused (no privilege) the
    // thread runs with the default policy and one warning is logged.
    CThread(Body body, std::string name, int priority = 0, int policy = POLICY_OTHER);
    CThread(const CFunctor<bool()>& body, std::string name, int priority = 0, int policy = POLICY_OTHER);
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread, or resumes a paused one; false when it could not be started.
    bool Run();
    // Holds the body between two calls until Run is called again. A pause before the first
    // Run only delays nothing: that Run starts the thread.
    void Pause();
    // Stops calling the body and joins. Called from the thread itself it only stops.
    void Cancel();
    bool IsRunning() const { return m_Running.load(); }
    // Sleeps until the loop has ended (the body returned false or the thread was cancelled);
    // true at once when it is not running, false when the timeout passed first (a paused or
    // still looping body). Not for the thread itself.
    bool WaitEnded(std::chrono::milliseconds timeout);
    bool IsCancelRequested() const { return m_Stop.load(); }
    const std::string& GetName() const { return m_Name; }
    // Pins this thread to one processor; false (and a warning) when refused.
    bool SetAffinity(int cpu);

    // Sleeps on the toolkit clock (see CClock for how sleeps behave on the manual clock).
    static void Sleep(uint32_t ms);
    // The same in microseconds (pollers of a few hundred microseconds).
    static void SleepUs(uint32_t us);
    static int GetPriority();
    static int GetPolicy();
    static int GetHighestPriority(int policy);
    // Clamps a priority into the range the policy accepts.
    static int GetValidPriority(int policy, int priority);
    // Affinity of the calling thread.
    static bool SetCurrentAffinity(int cpu);

private:
    void Main();

    Body m_Body;
    std::string m_Name;
    int m_Priority;
    int m_Policy;
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Paused{false};
    std::mutex m_Lock;
    std::condition_variable m_Cond;
};

} // namespace XP
