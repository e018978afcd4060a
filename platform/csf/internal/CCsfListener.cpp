/*
 * Serves the client socket: Start binds a Unix-domain socket and runs an accept thread, whose
 * AcceptOnce loop reaps finished connections, makes room by evicting the longest-idle one when
 * slots run low, and hands each accepted client to its own CCsfConnection. Each connection passes
 * parsed requests to Handle, which picks a handler from the OPS table by "op" and turns the
 * CServerDataEngine, CVersions or CUploadService result into a reply object carrying the request's
 * "id". m_Connections, guarded by m_ConnLock, is shared between the accept thread and Stop, which
 * wakes the poll through the pipe, joins the accept thread and then closes every connection.
 */
#include "csf/internal/CCsfListener.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "csf/CValidator.h"
#include "csf/CVersions.h"
#include "csf/internal/CCsfConnection.h"
#include "csf/internal/CUploadService.h"
#include "xp/CFs.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace CSF::internal {

namespace {

// A connection idle for less than this is never closed to make room: it may be a client that
// has just connected and is about to send.
constexpr int64_t MIN_EVICT_IDLE_MS = 500;
constexpr uint32_t MAX_UPLOAD_WAIT_MS = 600000;
// The requester of a request that names none.
constexpr const char* CLIENT_REQUESTER = "csf.client";

// Looked up on each call rather than cached.
log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("csf.listener");
}

// Every failure reply has this shape: "ok" false plus a human-readable "error".
CParam Error(const std::string& message)
{
    CParam reply(CParam::TYPE_OBJECT);
    reply["ok"] = CParam::FromBool(false);
    reply["error"] = CParam(message);
    return reply;
}

CParam Ok()
{
    CParam reply(CParam::TYPE_OBJECT);
    reply["ok"] = CParam::FromBool(true);
    return reply;
}

// Accepts either one string or an array; non-string array elements are skipped silently, and any
// other type gives an empty list, which callers treat as the field being absent.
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

CParam TextList(const std::vector<std::string>& texts)
{
    CParam list(CParam::TYPE_ARRAY);
    for (const auto& t : texts) {
        list.AddParam(CParam(t));
    }
    return list;
}

// Counts only bytes below 0x20; the cast to unsigned char keeps bytes from 0x80 up (UTF-8) from
// reading as negative and so as control characters.
bool HasControl(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20; });
}

bool AnyHasControl(const std::vector<std::string>& texts)
{
    return std::any_of(texts.begin(), texts.end(), HasControl);
}

// Control characters cut a value wherever it later becomes a path or an argument; only a
// parameter whose validator says it takes them may hold them.
bool ValueMayHoldControl(const CServerDataEngine& engine, const std::string& name)
{
    // A name with no definition or no validator gives an empty key, so its values may not hold
    // control characters.
    const std::string key = engine.GetDefinition(name)["validator"].ToString();
    const auto& map = GetValidatorMap();
    auto it = map.find(key);
    if (key.empty() || it == map.end() || !it->second) {
        return false;
    }
    // A fresh validator is created on every call just to ask this one question; a factory entry
    // that is null or returns null also means no.
    std::unique_ptr<CValidator> validator(it->second->Create());
    return validator && validator->AllowsControlCharacters();
}

} // namespace

// body refers into the request passed to Handle and is valid only during that call; connection is
// null when Handle is called without a socket, as tests do.
struct CCsfListener::Request_t {
    const CParam& body;
    std::string requester;
    CCsfConnection* connection;
};

// Matched by exact name in a linear scan in Handle; a new op needs a row here and a handler of the
// Handler_t shape.
const CCsfListener::Op_t CCsfListener::OPS[] = {
    {"get", &CCsfListener::OnGet},
    {"set", &CCsfListener::OnSet},
    {"rows", &CCsfListener::OnRows},
    {"list", &CCsfListener::OnList},
    {"versions", &CCsfListener::OnVersions},
    {"watch", &CCsfListener::OnWatch},
    {"unwatch", &CCsfListener::OnUnwatch},
    {"upload", &CCsfListener::OnUpload},
};

CCsfListener::CCsfListener(CServerDataEngine& engine, CVersions& versions, CUploadService& upload,
                           const std::string& socketPath)
    : m_Engine(engine), m_Versions(versions), m_Upload(upload), m_Path(socketPath)
{
}

CCsfListener::~CCsfListener()
{
    Stop();
}

// Binds and listens; a socket file left by an earlier run is removed, unless a server still
// answers on it.
bool CCsfListener::Bind(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL too; Start has already refused paths that would not fit in
    // sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log().error("%s()%d: %s exists and is not a socket", __func__, __LINE__, path.c_str());
            return false;
        }
        // A socket file that accepts a connection belongs to a running server and is left alone;
        // one that refuses is stale and is unlinked so bind can succeed.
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
        ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 64) != 0) {
        Log().error("%s()%d: cannot listen on %s: %s", __func__, __LINE__, path.c_str(), std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_SocketDev = st.st_dev;
    m_SocketIno = st.st_ino;
    m_Fd = fd;
    return true;
}

bool CCsfListener::Start()
{
    // Already listening: a second Start is a no-op that reports success.
    if (m_Fd >= 0) {
        return true;
    }
    const std::string path = XP::DeviceRoot::Resolve(m_Path);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        Log().error("%s()%d: socket path too long: %s", __func__, __LINE__, path.c_str());
        return false;
    }
    const auto slash = path.rfind('/');
    // A path directly under "/" (slash at 0) needs no parent directory created; a failed MkDir is
    // caught by bind failing.
    if (slash != std::string::npos && slash > 0) {
        XP::CFs::MkDir(path.substr(0, slash), 0755);
    }
    if (!Bind(path)) {
        return false;
    }
    // The pipe only wakes the poll in AcceptOnce when Stop is called; if it cannot be made,
    // everything Bind set up is undone.
    if (::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(m_Fd);
        m_Fd = -1;
        ::unlink(path.c_str());
        return false;
    }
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
    // The flag is set before the wake byte, so the poll that returns sees m_Stop and the accept
    // thread ends without accepting again.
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
    // Another server may have taken the path over since: its socket is not ours to remove.
    const std::string path = XP::DeviceRoot::Resolve(m_Path);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == m_SocketDev && st.st_ino == m_SocketIno) {
        ::unlink(path.c_str());
    }
    // Closes every connection, joining their threads, after the socket is gone so no new client
    // can arrive meanwhile.
    Reap(true);
}

size_t CCsfListener::ConnectionCount()
{
    // Connections already closing are not counted, so a slot is free again as soon as its
    // connection starts closing, before the reaper removes it.
    std::lock_guard<std::mutex> lock(m_ConnLock);
    return static_cast<size_t>(std::count_if(m_Connections.begin(), m_Connections.end(),
                                             [](const auto& c) { return !c->IsClosing(); }));
}

void CCsfListener::Reap(bool all)
{
    // Connections are moved out under the lock and closed after it is released, because Close
    // joins their threads and that wait must not hold m_ConnLock.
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

bool CCsfListener::MakeRoom()
{
    // Eviction starts only when the reserve is reached: with 60 open, 60 + 4 is not below 64, so
    // the idlest connection is looked for; with 59 open nothing is closed.
    if (ConnectionCount() + RESERVED_SLOTS < MAX_CONNECTIONS) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_ConnLock);
    CCsfConnection* idlest = nullptr;
    // Starting at MIN_EVICT_IDLE_MS means only connections idle at least 500 ms qualify; IdleMs
    // gives -1 for busy or watching ones, so they never do.
    int64_t longest = MIN_EVICT_IDLE_MS;
    for (const auto& c : m_Connections) {
        const int64_t idle = c->IdleMs();
        if (idle >= longest) {
            longest = idle;
            idlest = c.get();
        }
    }
    if (idlest) {
        idlest->Drop("idle client closed to make room");
    }
    const size_t open = static_cast<size_t>(std::count_if(m_Connections.begin(), m_Connections.end(),
                                                          [](const auto& c) { return !c->IsClosing(); }));
    // The new client is refused only when all 64 slots are taken by connections not closing; below
    // that it is accepted even if nothing could be evicted.
    return open < MAX_CONNECTIONS;
}

bool CCsfListener::AcceptOnce()
{
    // Runs on every pass, at least every 500 ms because of the poll time-out, so finished
    // connections are freed without any new client arriving.
    Reap(false);
    if (m_Stop) {
        return false;
    }
    pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_WakePipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 500);
    if (m_Stop) {
        return false;
    }
    // A time-out, an interrupted poll or a wake byte alone ends the pass without accepting.
    if (ready <= 0 || !(fds[0].revents & POLLIN)) {
        return true;
    }
    const int client = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return true;
    }
    if (!MakeRoom()) {
        const std::string refusal = Error("too many clients").Serialize() + "\n";
        // Best effort: MSG_DONTWAIT keeps a client that does not read from blocking the accept
        // thread, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        [[maybe_unused]] const ssize_t n = ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(client);
        Log().warn("%s()%d: client refused, %zu connections open", __func__, __LINE__, MAX_CONNECTIONS);
        return true;
    }
    // The idle time-out is read now, so SetIdleTimeout affects only connections accepted after it.
    auto connection = std::make_unique<CCsfConnection>(client, *this, m_Engine, m_IdleTimeoutMs.load());
    CCsfConnection* raw = connection.get();
    {
        std::lock_guard<std::mutex> lock(m_ConnLock);
        // Listed before Start so that Reap, MakeRoom and Stop see it from the moment its threads
        // run; raw stays valid because the list owns the object.
        m_Connections.push_back(std::move(connection));
    }
    raw->Start();
    return true;
}

CParam CCsfListener::Handle(const CParam& request, CCsfConnection* connection)
{
    const std::string op = request["op"].ToString();
    // Clients naming themselves as the owner are renamed, so they never see write-only values or
    // unredacted locations as the owner would.
    std::string requester = request["requester"].ToString(CLIENT_REQUESTER);
    // Write-only values are read under the owners' name, which no client may take.
    if (requester == CServerDataEngine::OWNER_REQUESTER) {
        requester = CLIENT_REQUESTER;
    }
    const Request_t r{request, requester, connection};
    const auto it = std::find_if(std::begin(OPS), std::end(OPS), [&](const Op_t& row) { return op == row.name; });
    CParam reply = it != std::end(OPS) ? (this->*(it->handler))(r)
                   : op.empty()        ? Error("request without \"op\"")
                                       : Error("unknown op \"" + op + "\"");
    // The id is copied unchanged whatever its type, on errors as well, so a client can match
    // replies to requests.
    if (request.KeyExists("id")) {
        reply["id"] = request["id"];
    }
    return reply;
}

CParam CCsfListener::OnGet(const Request_t& r)
{
    std::vector<std::string> names = Texts(r.body["names"]);
    // The limit counts distinct names: 300 names repeating 200 different ones pass, 257 different
    // ones are refused.
    std::set<std::string> distinct(names.begin(), names.end());
    if (names.empty()) {
        return Error("get needs \"names\"");
    }
    if (distinct.size() > MAX_PATTERNS) {
        return Error("too many names (limit " + std::to_string(MAX_PATTERNS) + ")");
    }
    if (AnyHasControl(names)) {
        return Error("Control characters are not allowed in names");
    }
    CRet ret = m_Engine.GetVarTable(r.requester, TextList(names));
    CParam reply = Ok();
    // Overwrites the true from Ok with the engine's result; values is an empty object rather than
    // null when the engine gives none.
    reply["ok"] = CParam::FromBool(ret.IsSuccess());
    reply["values"] = ret.Val().IsNull() ? CParam(CParam::TYPE_OBJECT) : ret.Val();
    return reply;
}

CParam CCsfListener::OnSet(const Request_t& r)
{
    const CParam& ops = r.body["ops"];
    std::vector<COp> list;
    bool valid = ops.IsArray() && ops.Length() > 0;
    for (size_t i = 0; valid && i < ops.Length(); ++i) {
        const CParam& o = ops[i];
        const COid inst(o["inst"].ToString());
        // Each op needs an object with a non-empty string name, a valid non-empty instance and a
        // scalar value, which is passed on as its text; the first op that fails ends the loop and
        // refuses the whole request.
        valid = o.IsObject() && o["name"].IsString() && !o["name"].ToString().empty() && inst.IsValid() &&
                !inst.IsEmpty() && !o["value"].IsNull() && !o["value"].IsArray() && !o["value"].IsObject();
        if (valid) {
            list.emplace_back(o["name"].ToString(), inst, CParam(o["value"].ToString()));
        }
    }
    if (!valid) {
        return Error("set needs \"ops\": [{\"name\", \"inst\", \"value\"}, ...]");
    }
    for (const auto& op : list) {
        // Checked only after every op is well formed, so one bad op rejects the transaction before
        // anything is written.
        if (HasControl(op.Label()) ||
            (HasControl(op.Value().ToString()) && !ValueMayHoldControl(m_Engine, op.Label()))) {
            return Error("Control characters are not allowed in " + op.Label() + op.Inst().OidStr());
        }
    }
    // The connection's closing flag lets a transaction still waiting in the engine give up when
    // the client goes away; without a connection it waits up to the 240000 ms passed on.
    const std::atomic<bool>* abandon = r.connection ? r.connection->Abandoned() : nullptr;
    CRet ret = m_Engine.ExecuteTransaction(r.requester, list, 240000, abandon);
    CParam reply = Ok();
    reply["ok"] = CParam::FromBool(ret.IsSuccess());
    if (!ret.IsSuccess()) {
        reply["error"] = CParam(ret.Message());
    }
    return reply;
}

CParam CCsfListener::OnRows(const Request_t& r)
{
    const auto groups = Texts(r.body["groups"]);
    if (groups.empty()) {
        return Error("rows needs \"groups\"");
    }
    // A missing "inst" gives a COid built from empty text, which the engine receives as it is.
    CRet ret = m_Engine.GetGroups(r.requester, TextList(groups), COid(r.body["inst"].ToString()));
    CParam reply = Ok();
    reply["ok"] = CParam::FromBool(ret.IsSuccess());
    reply["rows"] = ret.Val();
    return reply;
}

CParam CCsfListener::OnList(const Request_t&)
{
    CParam reply = Ok();
    reply["groups"] = m_Engine.DescribeGroups();
    return reply;
}

CParam CCsfListener::OnVersions(const Request_t&)
{
    CParam reply = Ok();
    reply["versions"] = m_Versions.ToParam();
    return reply;
}

CParam CCsfListener::OnWatch(const Request_t& r)
{
    const auto patterns = Texts(r.body["patterns"]);
    if (!r.connection) {
        return Error("watch needs a connection");
    }
    if (AnyHasControl(patterns)) {
        return Error("Control characters are not allowed in names");
    }
    if (patterns.empty()) {
        return Error("watch needs \"patterns\"");
    }
    // MAX_PATTERNS bounds how many distinct patterns the connection may hold in total, counting
    // those from earlier watch requests.
    const CRet ret = r.connection->Watch(patterns, MAX_PATTERNS);
    return ret.IsSuccess() ? Ok() : Error(ret.Message());
}

CParam CCsfListener::OnUnwatch(const Request_t& r)
{
    if (r.connection) {
        r.connection->Unwatch();
    }
    return Ok();
}

CParam CCsfListener::OnUpload(const Request_t& r)
{
    if (AnyHasControl({r.body["target"].ToString(), r.body["path"].ToString(), r.body["name"].ToString()})) {
        return Error("Control characters are not allowed in an upload");
    }
    // Defaults to 30000 ms and is capped at MAX_UPLOAD_WAIT_MS: a request for 900000 waits at most
    // 600000.
    const uint32_t timeout = std::min(r.body["timeout_ms"].ToUInt32(30000), MAX_UPLOAD_WAIT_MS);
    const std::atomic<bool>* abandon = r.connection ? r.connection->Abandoned() : nullptr;
    // The upload service's reply is returned as is, so its shape is up to that service.
    return m_Upload.Upload(r.body["target"].ToString(), r.body["path"].ToString(), r.body["name"].ToString(), timeout,
                           abandon);
}

} // namespace CSF::internal
