#pragma once
// A worker thread whose body is called again for as long as it returns true.
#include "xp/CFunctor.h"

#include <atomic>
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

    bool Run();
    // Holds the body between two calls until Run is called again.
    void Pause();
    // Stops calling the body and joins. Called from the thread itself it only stops.
    void Cancel();
    bool IsRunning() const { return m_Running.load(); }
    bool IsCancelRequested() const { return m_Stop.load(); }
    const std::string& GetName() const { return m_Name; }
    // Pins this thread to one processor; false (and a warning) when refused.
    bool SetAffinity(int cpu);

    // Sleeps on the toolkit clock (advances virtual time when the manual clock is on).
    static void Sleep(uint32_t ms);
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
