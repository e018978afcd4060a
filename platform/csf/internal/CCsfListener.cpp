#include "csf/internal/CCsfListener.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "csf/CVersions.h"
#include "csf/internal/CCsfConnection.h"
#include "csf/internal/CUploadService.h"
#include "xp/CFs.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace CSF::internal {

namespace {

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("csf.listener");
}

CParam Error(const std::string& message)
{
    CParam reply(CParam::TYPE_OBJECT);
    reply["ok"] = CParam::FromBool(false);
    reply["error"] = CParam(message);
    return reply;
}

std::vector<std::string> Texts(const CParam& p)
{
    std::vector<std::string> out;
    if (p.IsString()) {
        out.push_back(p.ToString());
    } else if (p.IsArray()) {
        for (size_t i = 0; i < p.Length(); ++i) {
            if (p[i].IsString()) {
                out.push_back(p[i].ToString());
            }
        }
    }
    return out;
}

} // namespace

CCsfListener::CCsfListener(CServerDataEngine& engine, CVersions& versions, CUploadService& upload,
                           const std::string& socketPath)
    : m_Engine(engine), m_Versions(versions), m_Upload(upload), m_Path(socketPath)
{
}

CCsfListener::~CCsfListener()
{
    Stop();
}

bool CCsfListener::Start()
{
    if (m_Fd >= 0) {
        return true;
    }
    const std::string path = XP::DeviceRoot::Resolve(m_Path);
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        Log().error("%s()%d: socket path too long: %s", __func__, __LINE__, path.c_str());
        return false;
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        XP::CFs::MkDir(path.substr(0, slash), 0755);
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run is removed, unless a server still answers on it.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log().error("%s()%d: %s exists and is not a socket", __func__, __LINE__, path.c_str());
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            Log().error("%s()%d: another server listens on %s", __func__, __LINE__, path.c_str());
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log().error("%s()%d: socket: %s", __func__, __LINE__, std::strerror(errno));
        return false;
    }
    // Nobody can connect before listen(), so the mode is set in between.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0660) != 0 ||
        ::listen(fd, 64) != 0) {
        Log().error("%s()%d: cannot listen on %s: %s", __func__, __LINE__, path.c_str(), std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    if (::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_Fd = fd;
    m_Stop = false;
    m_AcceptThread = std::make_unique<XP::CThread>([this] { return AcceptOnce(); }, "CSF-Listener");
    m_AcceptThread->Run();
    Log().info("%s()%d: listening on %s", __func__, __LINE__, path.c_str());
    return true;
}

void CCsfListener::Stop()
{
    if (m_Fd < 0) {
        return;
    }
    m_Stop = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_WakePipe[1], &wake, 1);
    if (m_AcceptThread) {
        m_AcceptThread->Cancel();
        m_AcceptThread.reset();
    }
    ::close(m_Fd);
    m_Fd = -1;
    ::close(m_WakePipe[0]);
    ::close(m_WakePipe[1]);
    m_WakePipe[0] = m_WakePipe[1] = -1;
    ::unlink(XP::DeviceRoot::Resolve(m_Path).c_str());
    Reap(true);
}

size_t CCsfListener::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_ConnLock);
    return m_Connections.size();
}

void CCsfListener::Reap(bool all)
{
    std::list<std::unique_ptr<CCsfConnection>> done;
    {
        std::lock_guard<std::mutex> lock(m_ConnLock);
        for (auto it = m_Connections.begin(); it != m_Connections.end();) {
            if (all || (*it)->IsFinished()) {
                done.push_back(std::move(*it));
                it = m_Connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done) {
        c->Close();
    }
}

bool CCsfListener::AcceptOnce()
{
    Reap(false);
    if (m_Stop) {
        return false;
    }
    pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_WakePipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 500);
    if (m_Stop) {
        return false;
    }
    if (ready <= 0 || !(fds[0].revents & POLLIN)) {
        return true;
    }
    const int client = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return true;
    }
    if (ConnectionCount() >= MAX_CONNECTIONS) {
        const std::string refusal = Error("too many clients").Serialize() + "\n";
        [[maybe_unused]] const ssize_t n = ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(client);
        Log().warn("%s()%d: client refused, %zu connections open", __func__, __LINE__, MAX_CONNECTIONS);
        return true;
    }
    auto connection = std::make_unique<CCsfConnection>(client, *this, m_Engine);
    CCsfConnection* raw = connection.get();
    {
        std::lock_guard<std::mutex> lock(m_ConnLock);
        m_Connections.push_back(std::move(connection));
    }
    raw->Start();
    return true;
}

CParam CCsfListener::Handle(const CParam& request, CCsfConnection* connection)
{
    const std::string op = request["op"].ToString();
    const std::string requester = request["requester"].ToString("csf.client");
    CParam reply(CParam::TYPE_OBJECT);
    if (op == "get") {
        const auto names = Texts(request["names"]);
        if (names.empty()) {
            reply = Error("get needs \"names\"");
        } else {
            CParam patterns(CParam::TYPE_ARRAY);
            for (const auto& n : names) {
                patterns.AddParam(CParam(n));
            }
            CRet ret = m_Engine.GetVarTable(requester, patterns);
            reply["ok"] = CParam::FromBool(ret.IsSuccess());
            reply["values"] = ret.Val().IsNull() ? CParam(CParam::TYPE_OBJECT) : ret.Val();
        }
    } else if (op == "set") {
        const CParam& ops = request["ops"];
        std::vector<COp> list;
        bool valid = ops.IsArray() && ops.Length() > 0;
        for (size_t i = 0; valid && i < ops.Length(); ++i) {
            const CParam& o = ops[i];
            const COid inst(o["inst"].ToString());
            if (!o.IsObject() || !o["name"].IsString() || o["name"].ToString().empty() || !inst.IsValid() ||
                inst.IsEmpty() || o["value"].IsNull() || o["value"].IsArray() || o["value"].IsObject()) {
                valid = false;
                break;
            }
            list.emplace_back(o["name"].ToString(), inst, CParam(o["value"].ToString()));
        }
        if (!valid) {
            reply = Error("set needs \"ops\": [{\"name\", \"inst\", \"value\"}, ...]");
        } else {
            CRet ret = m_Engine.ExecuteTransaction(requester, list);
            reply["ok"] = CParam::FromBool(ret.IsSuccess());
            if (!ret.IsSuccess()) {
                reply["error"] = CParam(ret.Message());
            }
        }
    } else if (op == "rows") {
        const auto groups = Texts(request["groups"]);
        if (groups.empty()) {
            reply = Error("rows needs \"groups\"");
        } else {
            CParam names(CParam::TYPE_ARRAY);
            for (const auto& g : groups) {
                names.AddParam(CParam(g));
            }
            CRet ret = m_Engine.GetGroups(requester, names, COid(request["inst"].ToString()));
            reply["ok"] = CParam::FromBool(ret.IsSuccess());
            reply["rows"] = ret.Val();
        }
    } else if (op == "list") {
        reply["ok"] = CParam::FromBool(true);
        reply["groups"] = m_Engine.DescribeGroups();
    } else if (op == "versions") {
        reply["ok"] = CParam::FromBool(true);
        reply["versions"] = m_Versions.ToParam();
    } else if (op == "watch") {
        const auto patterns = Texts(request["patterns"]);
        if (!connection) {
            reply = Error("watch needs a connection");
        } else if (patterns.empty() || !connection->Watch(patterns)) {
            reply = Error("watch needs \"patterns\"");
        } else {
            reply["ok"] = CParam::FromBool(true);
        }
    } else if (op == "unwatch") {
        if (connection) {
            connection->Unwatch();
        }
        reply["ok"] = CParam::FromBool(true);
    } else if (op == "upload") {
        const uint32_t timeout = request["timeout_ms"].ToUInt32(30000);
        reply = m_Upload.Upload(request["target"].ToString(), request["path"].ToString(), request["name"].ToString(),
                                timeout > 600000 ? 600000 : timeout);
    } else if (op.empty()) {
        reply = Error("request without \"op\"");
    } else {
        reply = Error("unknown op \"" + op + "\"");
    }
    if (request.KeyExists("id")) {
        reply["id"] = request["id"];
    }
    return reply;
}

} // namespace CSF::internal
