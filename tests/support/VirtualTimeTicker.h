#pragma once
// Moves the manual clock on from a thread of its own (a millisecond about every 100 µs) for as
// long as it lives, so that threads sleeping on virtual time (a capture or ring reader between
// passes) go on while the test thread waits in a real-time wait of theirs (a Stop that waits
// for the thread's pass) or joins them. Tests that assert exact virtual times do without it.
#include "xp/CClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace TestSupport {

class VirtualTimeTicker {
public:
    VirtualTimeTicker()
        : m_Thread([this] {
              while (!m_Stop.load()) {
                  XP::CClock::Advance(1);
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          })
    {
    }
    ~VirtualTimeTicker()
    {
        m_Stop = true;
        m_Thread.join();
    }
    VirtualTimeTicker(const VirtualTimeTicker&) = delete;
    VirtualTimeTicker& operator=(const VirtualTimeTicker&) = delete;

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace TestSupport
