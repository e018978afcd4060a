#pragma once
// A named, re-entrant mutex: the thread holding it may take it again.
#include <mutex>
#include <string>

namespace XP {

class CMutex {
public:
    explicit CMutex(std::string name = "");
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() { m_Mutex.lock(); }
    void Unlock() { m_Mutex.unlock(); }
    bool TryLock() { return m_Mutex.try_lock(); }
    const std::string& GetName() const { return m_Name; }

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::string m_Name;
    std::recursive_mutex m_Mutex;
};

// Scoped lock of a CMutex.
class CMutexLocker {
public:
    explicit CMutexLocker(CMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CMutexLocker() { m_Mutex.Unlock(); }
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

private:
    CMutex& m_Mutex;
};

} // namespace XP
