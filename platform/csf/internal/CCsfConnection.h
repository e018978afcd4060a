#pragma once
// One client connection: a reader that splits requests at newlines and answers each, and a
// writer that sends replies and watch events from a queue bounded in bytes, so a slow client
// never blocks the thread that changed a watched variable.
//
// Back-pressure: while more than MAX_QUEUE_BYTES of replies wait for a client, its further
// requests are not read. Only watch events can overflow the queue; a watcher whose events do
// is disconnected. A connection that has not completed a request within the idle time-out is
// closed, unless it watches. Close() also ends a request that waits (for the transaction
// gate or an upload), so stopping never waits for such a request.
#include "csf/CRet.h"
#include "csf/IManagedEventSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace XP {
class CThread;
}

namespace CSF {
class CServerDataEngine;
}

namespace CSF::internal {

class CCsfListener;

class CCsfConnection : public IManagedEventSink {
public:
    static constexpr size_t MAX_QUEUE = 4096;
    static constexpr size_t MAX_QUEUE_BYTES = 1024 * 1024;

    // idleTimeoutMs: 0 for none.
    CCsfConnection(int fd, CCsfListener& listener, CServerDataEngine& engine, uint32_t idleTimeoutMs);
    ~CCsfConnection() override;

    void Start();
    // Ends the connection: shuts the socket down and joins both threads.
    void Close();
    // Shuts the socket down without joining: the threads end on their own.
    void Drop(const char* why);
    bool IsFinished() const { return m_ReaderDone.load() && m_WriterDone.load(); }
    bool IsClosing() const { return m_Closing.load(); }
    // Milliseconds since the last completed request (or the connection), when the connection
    // may be closed to make room: not inside a request, not watching. -1 otherwise.
    int64_t IdleMs() const;

    // Queues one reply line (always taken; the reader holds back further requests).
    bool Send(const std::string& line);
    // Queues one event line; false (and the connection dropped) when the events waiting reach
    // MAX_QUEUE lines or MAX_QUEUE_BYTES.
    bool SendEvent(const std::string& line);

    // Watch: variables matching the patterns are streamed as change events. Refused (and no
    // pattern added) when a pattern has no name, or when the connection would then watch more
    // than limit distinct patterns: each one costs every later change a match.
    CRet Watch(const std::vector<std::string>& patterns, size_t limit);
    void Unwatch();
    // Set while the connection closes: a request waiting on its behalf gives up.
    const std::atomic<bool>* Abandoned() const { return &m_Closing; }

    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam& value) override;

private:
    bool ReadOnce();
    bool WriteOnce();
    void HandleLine(const std::string& line);
    void HandleChunk(const char* chunk, size_t n);
    // Waits until the replies waiting for the client are below the bound.
    bool WaitForRoom();
    void EndReader();
    int64_t NowMs() const;

    int m_Fd;
    CCsfListener& m_Listener;
    CServerDataEngine& m_Engine;
    const uint32_t m_IdleTimeoutMs;
    std::string m_Buffer;
    bool m_Discarding = false;
    std::unique_ptr<XP::CThread> m_Reader;
    std::unique_ptr<XP::CThread> m_Writer;
    std::atomic<bool> m_ReaderDone{false};
    std::atomic<bool> m_WriterDone{false};
    std::atomic<bool> m_Closing{false};
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_Watching{false};
    std::atomic<int64_t> m_LastActivityMs{0};
    std::mutex m_QueueLock;
    std::condition_variable m_QueueCond;
    // Lines waiting for the client, each marked when it is a watch event.
    std::deque<std::pair<std::string, bool>> m_Queue;
    size_t m_QueuedBytes = 0;
    size_t m_QueuedEventBytes = 0;
    size_t m_QueuedEvents = 0;
    std::mutex m_WatchLock;
    std::vector<std::pair<std::string, std::string>> m_Watches; // name pattern, instance pattern
};

} // namespace CSF::internal
