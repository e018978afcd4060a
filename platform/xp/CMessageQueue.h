#pragma once
// A bounded queue between threads: blocking, timed and non-blocking send and receive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace XP {

template <typename T>
class CMessageQueue {
public:
    explicit CMessageQueue(size_t capacity = 64) : m_Capacity(capacity ? capacity : 1) {}
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Blocks while the queue is full.
    void Send(T item)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_NotFull.wait(lock, [this] { return m_Items.size() < m_Capacity; });
        m_Items.push_back(std::move(item));
        lock.unlock();
        m_NotEmpty.notify_one();
    }

    // False when the queue stayed full for the given milliseconds (0: do not wait).
    bool Send(T item, uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_NotFull.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Items.size() < m_Capacity; })) {
            return false;
        }
        m_Items.push_back(std::move(item));
        lock.unlock();
        m_NotEmpty.notify_one();
        return true;
    }

    bool TrySend(T item) { return Send(std::move(item), 0); }

    // Blocks while the queue is empty.
    void Receive(T& item)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_NotEmpty.wait(lock, [this] { return !m_Items.empty(); });
        item = std::move(m_Items.front());
        m_Items.pop_front();
        lock.unlock();
        m_NotFull.notify_one();
    }

    // False when nothing arrived within the given milliseconds (0: do not wait).
    bool Receive(T& item, uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_NotEmpty.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_Items.empty(); })) {
            return false;
        }
        item = std::move(m_Items.front());
        m_Items.pop_front();
        lock.unlock();
        m_NotFull.notify_one();
        return true;
    }

    bool TryReceive(T& item) { return Receive(item, 0); }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Items.size();
    }
    size_t Capacity() const { return m_Capacity; }

    void Clear()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Items.clear();
        }
        m_NotFull.notify_all();
    }

private:
    const size_t m_Capacity;
    mutable std::mutex m_Lock;
    std::condition_variable m_NotEmpty;
    std::condition_variable m_NotFull;
    std::deque<T> m_Items;
};

} // namespace XP
