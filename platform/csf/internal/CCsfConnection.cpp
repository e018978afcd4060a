/*
 * Serves one client socket that exchanges newline-terminated JSON. A reader thread polls the
 * socket, splits lines, passes each request to the listener and queues the reply; a writer thread
 * drains the queue to the socket. As a variable sink the connection also queues change events for
 * the patterns it watches. m_QueueLock and m_QueueCond guard the queue, its counters and
 * m_Closing, and the same condition both wakes the writer and holds back the reader while too many
 * bytes wait.
 */
#include "csf/internal/CCsfConnection.h"

#include "csf/CServerDataEngine.h"
#include "csf/internal/CCsfListener.h"
#include "csf/internal/Pattern.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace CSF::internal {

namespace {

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("csf.connection");
}

// Every failure reply has the shape {"ok": false, "error": message}.
CParam ErrorReply(const std::string& message)
{
    CParam reply(CParam::TYPE_OBJECT);
    reply["ok"] = CParam::FromBool(false);
    reply["error"] = CParam(message);
    return reply;
}

std::string TooLarge()
{
    return "request too large (limit " + std::to_string(CCsfListener::MAX_REQUEST) + " bytes)";
}

} // namespace

CCsfConnection::CCsfConnection(int fd, CCsfListener& listener, CServerDataEngine& engine, uint32_t idleTimeoutMs)
    : IManagedEventSink("csf.connection"), m_Fd(fd), m_Listener(listener), m_Engine(engine),
      m_IdleTimeoutMs(idleTimeoutMs)
{
    // The idle clock starts at construction, so a client that never sends a request is dropped
    // once the time-out passes.
    m_LastActivityMs = NowMs();
}

CCsfConnection::~CCsfConnection()
{
    Close();
}

int64_t CCsfConnection::NowMs() const
{
    // A steady clock, so setting the system time neither shortens nor lengthens idle time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CCsfConnection::Start()
{
    // ReadOnce and WriteOnce return false once their side of the connection is finished.
    m_Reader = std::make_unique<XP::CThread>([this] { return ReadOnce(); }, "CSF-ConnRead");
    m_Writer = std::make_unique<XP::CThread>([this] { return WriteOnce(); }, "CSF-ConnWrite");
    m_Writer->Run();
    m_Reader->Run();
}

void CCsfConnection::Close()
{
    // Watch events must stop before the queue they go into is gone.
    m_Engine.ForgetSink(this);
    {
        // Setting m_Closing under the queue lock means no Send or SendEvent queues anything after
        // this point.
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Closing = true;
    }
    // Shutting the socket down makes a blocked send fail and makes poll and recv report the end of
    // the stream.
    if (m_Fd >= 0) {
        ::shutdown(m_Fd, SHUT_RDWR);
    }
    // Wakes the writer waiting for lines and a reader waiting in WaitForRoom, so both can see
    // m_Closing.
    m_QueueCond.notify_all();
    if (m_Reader) {
        m_Reader->Cancel();
    }
    if (m_Writer) {
        m_Writer->Cancel();
    }
    // A watch the reader was still handling may have registered again after the first call;
    // with the reader joined, nothing registers any more.
    m_Engine.ForgetSink(this);
    m_ReaderDone = true;
    m_WriterDone = true;
    // The descriptor is closed only after both threads are cancelled; setting it to -1 makes a
    // second Close, such as the destructor's, skip this step.
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

void CCsfConnection::Drop(const char* why)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Only the first caller shuts the socket down and logs; Drop leaves the final teardown to
        // Close.
        if (m_Closing) {
            return;
        }
        m_Closing = true;
        ::shutdown(m_Fd, SHUT_RDWR);
    }
    Log().warn("%s()%d: %s, connection closed", __func__, __LINE__, why);
    m_QueueCond.notify_all();
}

int64_t CCsfConnection::IdleMs() const
{
    // -1 means the connection is never idle while a request runs, while it watches patterns or
    // while it closes, so a watching client is never timed out.
    if (m_Busy.load() || m_Watching.load() || m_Closing.load()) {
        return -1;
    }
    // Example: last activity at 10000 ms and now 40500 ms gives 30500 ms, which exceeds a 30000 ms
    // time-out, so ReadOnce drops the client.
    return NowMs() - m_LastActivityMs.load();
}

bool CCsfConnection::Send(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_Closing) {
            return false;
        }
        // Replies are not limited here; the reader's WaitForRoom keeps their total bounded by
        // holding back the next request.
        m_Queue.emplace_back(line + "\n", false);
        m_QueuedBytes += m_Queue.back().first.size();
    }
    m_QueueCond.notify_all();
    return true;
}

bool CCsfConnection::SendEvent(const std::string& line)
{
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_Closing) {
            return false;
        }
        // Replies waiting, large or many, do not count against the events: only a client that
        // does not read its events is dropped.
        full = m_QueuedEvents >= MAX_QUEUE || m_QueuedEventBytes + line.size() + 1 > MAX_QUEUE_BYTES;
        if (!full) {
            m_Queue.emplace_back(line + "\n", true);
            m_QueuedBytes += m_Queue.back().first.size();
            m_QueuedEventBytes += m_Queue.back().first.size();
            ++m_QueuedEvents;
        }
    }
    if (full) {
        // A client that does not read its events is dropped rather than let the queue grow.
        Drop("client too slow");
        return false;
    }
    m_QueueCond.notify_all();
    return true;
}

CRet CCsfConnection::Watch(const std::vector<std::string>& patterns, size_t limit)
{
    std::vector<std::pair<std::string, std::string>> added;
    {
        std::lock_guard<std::mutex> lock(m_WatchLock);
        // known starts with the current watches, so a pattern repeated in the request or already
        // watched is registered only once.
        std::set<std::pair<std::string, std::string>> known(m_Watches.begin(), m_Watches.end());
        for (const auto& p : patterns) {
            std::pair<std::string, std::string> watch;
            SplitPattern(p, watch.first, watch.second);
            // A pattern that yields no name fails the whole request before anything is stored.
            if (watch.first.empty()) {
                return CRet::Fail("watch needs \"patterns\"");
            }
            if (known.insert(watch).second) {
                added.push_back(std::move(watch));
            }
        }
        // The limit counts old and new watches together: with 3 watched, a limit of 4 and 2 new
        // ones, 5 exceeds 4 and nothing is added or registered.
        if (known.size() > limit) {
            return CRet::Fail("too many patterns watched (limit " + std::to_string(limit) + ")");
        }
        m_Watches.insert(m_Watches.end(), added.begin(), added.end());
        // The engine is called only after m_WatchLock is released.
        m_Watching = true;
    }
    for (const auto& [name, inst] : added) {
        m_Engine.RegisterVarSink(name, this, inst);
    }
    return CRet();
}

void CCsfConnection::Unwatch()
{
    std::vector<std::pair<std::string, std::string>> watches;
    {
        std::lock_guard<std::mutex> lock(m_WatchLock);
        // The swap empties m_Watches under the lock; the unregister calls then run without it.
        watches.swap(m_Watches);
        m_Watching = false;
    }
    for (const auto& [name, inst] : watches) {
        m_Engine.UnregisterVarSink(name, this, inst);
    }
}

void CCsfConnection::HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const CParam&)
{
    // Events have the shape {"event": "change", "name", "inst", "old", "new"}.
    CParam event(CParam::TYPE_OBJECT);
    event["event"] = CParam("change");
    event["name"] = CParam(name);
    event["inst"] = CParam(inst.OidStr());
    // A watcher learns that a write-only value changed, never what it holds, and no password.
    event["old"] = CParam(m_Engine.ClientView(name, oldVal));
    event["new"] = CParam(m_Engine.ClientView(name, newVal));
    // SendEvent may drop the connection when its events back up; the result is not needed here.
    SendEvent(event.Serialize());
}

void CCsfConnection::EndReader()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // The writer stops only when the queue is empty and m_Closing is set, so replies already
        // queued are still sent.
        m_Closing = true;
    }
    m_ReaderDone = true;
    m_QueueCond.notify_all();
}

bool CCsfConnection::ReadOnce()
{
    if (m_Closing) {
        EndReader();
        return false;
    }
    if (m_IdleTimeoutMs > 0 && IdleMs() > static_cast<int64_t>(m_IdleTimeoutMs)) {
        Drop("no request within the idle time-out");
        EndReader();
        return false;
    }
    pollfd pfd{m_Fd, POLLIN, 0};
    // The 200 ms poll means m_Closing and the idle time-out are checked at least that often.
    const int ready = ::poll(&pfd, 1, 200);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return true;
    }
    char chunk[4096];
    // When poll itself fails, n is -1 and errno still holds poll's error; anything but EINTR or
    // EAGAIN ends the reader.
    const ssize_t n = ready > 0 ? ::recv(m_Fd, chunk, sizeof(chunk), 0) : -1;
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        // End of the client: an unfinished request is dropped, never half applied.
        EndReader();
        return false;
    }
    HandleChunk(chunk, static_cast<size_t>(n));
    return true;
}

void CCsfConnection::HandleChunk(const char* chunk, size_t n)
{
    // start marks the beginning of the current line within this chunk.
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (chunk[i] != '\n') {
            continue;
        }
        // The newline that ends an oversized line only ends discarding; the line after it is
        // handled normally.
        if (m_Discarding) {
            m_Discarding = false;
        } else {
            m_Buffer.append(chunk + start, i - start);
            std::string line;
            line.swap(m_Buffer);
            // A trailing '\r' is removed so CRLF clients work; empty lines are ignored, and a line
            // is dropped when WaitForRoom reports closing.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty() && WaitForRoom()) {
                HandleLine(line);
            }
        }
        start = i + 1;
    }
    if (!m_Discarding) {
        m_Buffer.append(chunk + start, n - start);
        // Only a partial line is checked here, so an oversized line gets one error reply and its
        // rest, up to the newline, is thrown away.
        if (m_Buffer.size() > CCsfListener::MAX_REQUEST) {
            m_Buffer.clear();
            m_Discarding = true;
            Send(ErrorReply(TooLarge()).Serialize());
        }
    }
}

bool CCsfConnection::WaitForRoom()
{
    std::unique_lock<std::mutex> lock(m_QueueLock);
    // The reader blocks while queued bytes exceed MAX_QUEUE_BYTES; each pop in WriteOnce notifies
    // the condition and wakes it.
    m_QueueCond.wait(lock, [this] { return m_QueuedBytes <= MAX_QUEUE_BYTES || m_Closing.load(); });
    return !m_Closing;
}

void CCsfConnection::HandleLine(const std::string& line)
{
    CParam request;
    CParam reply;
    // m_Busy keeps IdleMs at -1 while the request is handled, so a slow request never counts as
    // idle time.
    m_Busy = true;
    // A line completed in one chunk can exceed the limit without HandleChunk seeing it, so the
    // size is checked again here.
    if (line.size() > CCsfListener::MAX_REQUEST) {
        reply = ErrorReply(TooLarge());
    } else if (!request.Deserialize(line) || !request.IsObject()) {
        reply = ErrorReply("malformed request: not a JSON object");
    } else {
        reply = m_Listener.Handle(request, this);
    }
    Send(reply.Serialize());
    // Idle time is counted from the moment the reply was queued.
    m_LastActivityMs = NowMs();
    m_Busy = false;
}

bool CCsfConnection::WriteOnce()
{
    std::string line;
    {
        std::unique_lock<std::mutex> lock(m_QueueLock);
        m_QueueCond.wait(lock, [this] { return !m_Queue.empty() || m_Closing.load(); });
        if (m_Queue.empty()) {
            m_WriterDone = true;
            return false;
        }
        line = std::move(m_Queue.front().first);
        // The second member marks an event, whose separate counters are lowered along with the
        // total.
        if (m_Queue.front().second) {
            m_QueuedEventBytes -= line.size();
            --m_QueuedEvents;
        }
        m_Queue.pop_front();
        m_QueuedBytes -= line.size();
    }
    // The reader may be holding back requests until the queue shrinks.
    m_QueueCond.notify_all();
    size_t done = 0;
    while (done < line.size()) {
        // The loop resends after partial writes; MSG_NOSIGNAL makes a write to a closed peer
        // return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(m_Fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_QueueLock);
                // Queued lines and counters are cleared and closing is set, so later Sends fail
                // and a reader waiting in WaitForRoom stops.
                m_Closing = true;
                m_Queue.clear();
                m_QueuedBytes = 0;
                m_QueuedEventBytes = 0;
                m_QueuedEvents = 0;
            }
            ::shutdown(m_Fd, SHUT_RDWR);
            m_QueueCond.notify_all();
            m_WriterDone = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace CSF::internal
