#pragma once
// A counting semaphore with blocking, timed and non-blocking waits.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace XP {

class CSemaphore {
public:
    explicit CSemaphore(uint32_t count = 0);
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void Wait();
    // False when the count stayed zero for the given real-time milliseconds.
    bool Wait(uint32_t ms);
    bool TryWait();
    void Signal();
    uint32_t GetCount() const;

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Cond;
    uint32_t m_Count;
};

} // namespace XP
