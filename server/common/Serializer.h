#pragma once
// The stop handshake between a paced producer chain and the code that stops it. The stopper
// calls Wait, which clears the continue flag and blocks; the chain's next callback sees the
// flag cleared and, once no other callback of the chain is pending, calls Notify. Any thread;
// the flag is atomic and the semaphore locks itself. Wait returns only once the Notify that
// woke it has left the semaphore, so the stopper may destroy the chain (and this object) as
// soon as Wait returns.
#include "xp/CSemaphore.h"

#include <atomic>

class Serializer {
public:
    Serializer() = default;
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Clears the continue flag, then blocks until Notify.
    void Wait();
    // Drops any Notify left over, then lets the chain continue again.
    void Reset();
    void Notify();
    bool Continue() const { return m_Continue.load(); }

private:
    XP::CSemaphore m_Semaphore{0};
    std::atomic<bool> m_Continue{true};
    // Notify calls still inside the semaphore, which wakes the waiter before it returns.
    std::atomic<int> m_Notifying{0};
};
