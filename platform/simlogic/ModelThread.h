#pragma once
// The thread a logic model plays or polls on: started at most once, asked to stop and joined
// when the model goes. The model starts it from its factory (or a test) and stops it first
// thing in its destructor, before anything the body uses is released; the body polls
// Stopping() on its own thread. A thread the system refuses leaves the model without one.
#include <atomic>
#include <functional>
#include <thread>

namespace SimLogic {

class ModelThread {
public:
    ModelThread() = default;
    ~ModelThread();
    ModelThread(const ModelThread&) = delete;
    ModelThread& operator=(const ModelThread&) = delete;

    // Runs body on a thread of its own; true when it runs (or already ran), false when the
    // system refuses the thread.
    bool Start(std::function<void()> body);
    // Asks the body to end and waits for it; nothing to wait for when it never started.
    void Stop();
    bool Stopping() const { return m_Stop.load(); }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace SimLogic
