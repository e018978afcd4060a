#pragma once
// The process's stop signal. The constructor blocks SIGTERM and SIGINT in the calling thread,
// and every thread created afterwards inherits that mask, so the signals are only ever taken
// by Block. A second signal during shutdown stays pending and does no harm.
#include <atomic>
#include <string>

namespace XP {

class CDaemon {
public:
    // foreground false detaches from the terminal (a unit's init starts it that way).
    CDaemon(bool foreground, std::string name);
    CDaemon(const CDaemon&) = delete;
    CDaemon& operator=(const CDaemon&) = delete;

    // Holds the stop signals back in the calling thread (and every thread it creates later),
    // so that a stop requested before the daemon object exists is not lost but waits for
    // Block. The constructor does the same.
    static void BlockStopSignals();

    // Returns when SIGTERM or SIGINT arrives (or RequestStop is called); the signal number,
    // or 0 for a stop request.
    int Block();
    // Makes Block return from another thread.
    void RequestStop() { m_StopRequested = true; }
    const std::string& GetName() const { return m_Name; }

private:
    std::string m_Name;
    std::atomic<bool> m_StopRequested{false};
};

} // namespace XP
