#pragma once
// One client connection: a reader that splits requests at newlines and answers each, and a
// writer that sends replies and watch events from a bounded queue, so a slow client never
// blocks the thread that changed a watched variable.
#include "csf/IManagedEventSink.h"

#include <atomic>
#include <condition_variable>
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

    CCsfConnection(int fd, CCsfListener& listener, CServerDataEngine& engine);
    ~CCsfConnection() override;

    void Start();
    // Ends the connection: shuts the socket down and joins both threads.
    void Close();
    bool IsFinished() const { return m_ReaderDone.load() && m_WriterDone.load(); }

    // Queues one line; false (and the connection closed) when the queue is full.
    bool Send(const std::string& line);

    // Watch: variables matching the patterns are streamed as change events.
    bool Watch(const std::vector<std::string>& patterns);
    void Unwatch();

    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam& value) override;

private:
    bool ReadOnce();
    bool WriteOnce();
    void HandleLine(const std::string& line);

    int m_Fd;
    CCsfListener& m_Listener;
    CServerDataEngine& m_Engine;
    std::string m_Buffer;
    bool m_Discarding = false;
    std::unique_ptr<XP::CThread> m_Reader;
    std::unique_ptr<XP::CThread> m_Writer;
    std::atomic<bool> m_ReaderDone{false};
    std::atomic<bool> m_WriterDone{false};
    std::atomic<bool> m_Closing{false};
    std::mutex m_QueueLock;
    std::condition_variable m_QueueCond;
    std::deque<std::string> m_Queue;
    std::mutex m_WatchLock;
    std::vector<std::pair<std::string, std::string>> m_Watches; // name pattern, instance pattern
};

} // namespace CSF::internal
