#pragma once
// Internal to the audio chains (AudioEncodeChain, AudioDecodeChain); other code does not use
// it. One worker thread behind a bounded queue: items are handled in the order they were put,
// each by the process handler; once a second on the toolkit clock, while the worker is open, the
// tick handler runs; Drain handles what is queued, runs the flush handler and closes. Every
// handler runs on the worker thread, never with the queue's lock held. Put, Open and Drain may
// come from any thread other than the worker's; the destructor stops and joins the thread.
#include "xp/CClock.h"
#include "xp/CThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Cmf::internal {

template <typename Item>
class AudioChainWorker {
public:
    struct Handlers_t {
        std::function<void(Item&)> process;
        std::function<void()> flush;
        std::function<void()> tick;
    };

    enum Put_e { PUT_QUEUED, PUT_CLOSED, PUT_FULL };

    // Two seconds of 1024-sample blocks at 32 kHz: a producer faster than real time (a test, a
    // file) waits for room, a stuck chain costs the capture at most PUT_WAIT_MS per block.
    static constexpr size_t CAPACITY = 64;
    static constexpr uint32_t PUT_WAIT_MS = 200;
    static constexpr uint64_t TICK_MS = 1000;
    // On the manual clock nothing wakes the worker when virtual time moves, so it looks again
    // this often (real milliseconds).
    static constexpr uint32_t MANUAL_POLL_MS = 2;

    AudioChainWorker(const std::string& name, Handlers_t handlers)
        : m_Handlers(std::move(handlers)), m_Thread([this] { return Body(); }, name)
    {
    }

    ~AudioChainWorker()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Quit = true;
        }
        m_Work.notify_all();
        m_Done.notify_all();
        m_Room.notify_all();
        m_Thread.Cancel();
    }

    AudioChainWorker(const AudioChainWorker&) = delete;
    AudioChainWorker& operator=(const AudioChainWorker&) = delete;

    // Takes items from now on; the first tick comes a second later. The first call starts the
    // thread: false (and still closed) when it could not be started.
    bool Open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Started) {
            m_Started = m_Thread.Run();
            if (!m_Started) {
                return false;
            }
        }
        m_Open = true;
        m_NextTickMs = XP::CClock::NowMs() + TICK_MS;
        m_Work.notify_all();
        return true;
    }

    // Queues the item, waiting up to PUT_WAIT_MS for room. PUT_CLOSED before Open and after
    // Drain; PUT_FULL when no room came.
    Put_e Put(Item item)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        const bool room = m_Room.wait_for(lock, std::chrono::milliseconds(PUT_WAIT_MS),
                                          [this] { return !m_Open || m_Quit || m_Items.size() < CAPACITY; });
        if (!m_Open || m_Quit) {
            return PUT_CLOSED;
        }
        if (!room) {
            return PUT_FULL;
        }
        m_Items.push_back(std::move(item));
        m_Work.notify_all();
        return PUT_QUEUED;
    }

    // Handles every queued item, then the flush, and closes; returns once that is done, so no
    // handler runs after it until the next Open. Closed already: returns at once. Called from a
    // handler (the worker itself) it only closes and drops what is queued.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_Open) {
            return;
        }
        m_Open = false;
        m_Room.notify_all();
        if (std::this_thread::get_id() == m_WorkerId) {
            m_Items.clear();
            return;
        }
        m_DrainRequested = true;
        m_Work.notify_all();
        m_Done.wait(lock, [this] { return !m_DrainRequested || m_Quit; });
    }

    bool IsOpen() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Open;
    }

private:
    bool Body()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_WorkerId = std::this_thread::get_id();
        if (m_Quit) {
            return false;
        }
        if (!m_Items.empty()) {
            Item item = std::move(m_Items.front());
            m_Items.pop_front();
            // A producer that filled the queue is woken once half of it is free, not after
            // every item: one switch per half queue instead of one per block.
            if (m_Items.size() == CAPACITY / 2) {
                m_Room.notify_all();
            }
            lock.unlock();
            m_Handlers.process(item);
            return true;
        }
        if (m_DrainRequested) {
            lock.unlock();
            m_Handlers.flush();
            lock.lock();
            m_DrainRequested = false;
            m_Done.notify_all();
            return true;
        }
        if (!m_Open) {
            m_Work.wait(lock);
            return true;
        }
        const uint64_t now = XP::CClock::NowMs();
        if (now >= m_NextTickMs) {
            // A worker held up for longer than a period ticks once, not once per missed second.
            m_NextTickMs = std::max(m_NextTickMs + TICK_MS, now + 1);
            lock.unlock();
            m_Handlers.tick();
            return true;
        }
        const uint64_t waitMs = XP::CClock::IsManual() ? MANUAL_POLL_MS : m_NextTickMs - now;
        m_Work.wait_for(lock, std::chrono::milliseconds(waitMs));
        return true;
    }

    const Handlers_t m_Handlers;
    mutable std::mutex m_Lock;
    std::condition_variable m_Work; // items, drain, open, quit
    std::condition_variable m_Room; // queue space, closing
    std::condition_variable m_Done; // drain finished
    std::deque<Item> m_Items;
    bool m_Open = false;
    bool m_Started = false;
    bool m_DrainRequested = false;
    bool m_Quit = false;
    uint64_t m_NextTickMs = 0;
    std::thread::id m_WorkerId;
    XP::CThread m_Thread; // last: stopped by the destructor before the rest goes
};

} // namespace Cmf::internal
