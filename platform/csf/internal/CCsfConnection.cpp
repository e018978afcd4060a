#include "csf/internal/CCsfConnection.h"

#include "csf/CServerDataEngine.h"
#include "csf/internal/CCsfListener.h"
#include "csf/internal/Pattern.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace CSF::internal {

CCsfConnection::CCsfConnection(int fd, CCsfListener& listener, CServerDataEngine& engine)
    : IManagedEventSink("csf.connection"), m_Fd(fd), m_Listener(listener), m_Engine(engine)
{
}

CCsfConnection::~CCsfConnection()
{
    Close();
}

void CCsfConnection::Start()
{
    m_Reader = std::make_unique<XP::CThread>([this] { return ReadOnce(); }, "CSF-ConnRead");
    m_Writer = std::make_unique<XP::CThread>([this] { return WriteOnce(); }, "CSF-ConnWrite");
    m_Writer->Run();
    m_Reader->Run();
}

void CCsfConnection::Close()
{
    // Watch events must stop before the queue they go into is gone.
    m_Engine.ForgetSink(this);
    m_Closing = true;
    if (m_Fd >= 0) {
        ::shutdown(m_Fd, SHUT_RDWR);
    }
    m_QueueCond.notify_all();
    if (m_Reader) {
        m_Reader->Cancel();
    }
    if (m_Writer) {
        m_Writer->Cancel();
    }
    m_ReaderDone = true;
    m_WriterDone = true;
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

bool CCsfConnection::Send(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_Closing) {
            return false;
        }
        if (m_Queue.size() >= MAX_QUEUE) {
            // A client that does not read its events is dropped rather than let the queue grow.
            log4cpp::Category::getInstance("csf.connection")
                .warn("%s()%d: client too slow, connection closed", __func__, __LINE__);
            m_Closing = true;
            ::shutdown(m_Fd, SHUT_RDWR);
            m_QueueCond.notify_all();
            return false;
        }
        m_Queue.push_back(line + "\n");
    }
    m_QueueCond.notify_all();
    return true;
}

bool CCsfConnection::Watch(const std::vector<std::string>& patterns)
{
    std::lock_guard<std::mutex> lock(m_WatchLock);
    for (const auto& p : patterns) {
        std::string namePart, instPart;
        SplitPattern(p, namePart, instPart);
        if (namePart.empty()) {
            return false;
        }
    }
    for (const auto& p : patterns) {
        std::string namePart, instPart;
        SplitPattern(p, namePart, instPart);
        m_Engine.RegisterVarSink(namePart, this, instPart);
        m_Watches.emplace_back(namePart, instPart);
    }
    return true;
}

void CCsfConnection::Unwatch()
{
    std::vector<std::pair<std::string, std::string>> watches;
    {
        std::lock_guard<std::mutex> lock(m_WatchLock);
        watches.swap(m_Watches);
    }
    for (const auto& [name, inst] : watches) {
        m_Engine.UnregisterVarSink(name, this, inst);
    }
}

void CCsfConnection::HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const CParam&)
{
    CParam event(CParam::TYPE_OBJECT);
    event["event"] = CParam("change");
    event["name"] = CParam(name);
    event["inst"] = CParam(inst.OidStr());
    event["old"] = CParam(oldVal);
    event["new"] = CParam(newVal);
    Send(event.Serialize());
}

bool CCsfConnection::ReadOnce()
{
    if (m_Closing) {
        m_ReaderDone = true;
        m_QueueCond.notify_all();
        return false;
    }
    pollfd pfd{m_Fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 200);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return true;
    }
    char chunk[4096];
    const ssize_t n = ready > 0 ? ::recv(m_Fd, chunk, sizeof(chunk), 0) : -1;
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        // End of the client: an unfinished request is dropped, never half applied.
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            m_Closing = true;
        }
        m_ReaderDone = true;
        m_QueueCond.notify_all();
        return false;
    }
    size_t start = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] != '\n') {
            continue;
        }
        if (m_Discarding) {
            m_Discarding = false;
        } else {
            m_Buffer.append(chunk + start, static_cast<size_t>(i) - start);
            std::string line;
            line.swap(m_Buffer);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                HandleLine(line);
            }
        }
        start = static_cast<size_t>(i) + 1;
    }
    if (!m_Discarding) {
        m_Buffer.append(chunk + start, static_cast<size_t>(n) - start);
        if (m_Buffer.size() > CCsfListener::MAX_REQUEST) {
            m_Buffer.clear();
            m_Discarding = true;
            CParam reply(CParam::TYPE_OBJECT);
            reply["ok"] = CParam::FromBool(false);
            reply["error"] = CParam("request too large (limit " + std::to_string(CCsfListener::MAX_REQUEST) + " bytes)");
            Send(reply.Serialize());
        }
    }
    return true;
}

void CCsfConnection::HandleLine(const std::string& line)
{
    CParam request;
    CParam reply;
    if (line.size() > CCsfListener::MAX_REQUEST) {
        reply = CParam(CParam::TYPE_OBJECT);
        reply["ok"] = CParam::FromBool(false);
        reply["error"] = CParam("request too large (limit " + std::to_string(CCsfListener::MAX_REQUEST) + " bytes)");
    } else if (!request.Deserialize(line) || !request.IsObject()) {
        reply = CParam(CParam::TYPE_OBJECT);
        reply["ok"] = CParam::FromBool(false);
        reply["error"] = CParam("malformed request: not a JSON object");
    } else {
        reply = m_Listener.Handle(request, this);
    }
    Send(reply.Serialize());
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
        line = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(m_Fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_QueueLock);
                m_Closing = true;
                m_Queue.clear();
            }
            ::shutdown(m_Fd, SHUT_RDWR);
            m_WriterDone = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace CSF::internal
