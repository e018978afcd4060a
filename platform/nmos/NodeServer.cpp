/*
 * Serves the Node API, the connection paths, the stream-compatibility paths and the private
 * control path over libmicrohttpd, using epoll and a small thread pool. Each connection passes the
 * per-address limit on accept, and gets a deadline handle when it starts; both are undone when it
 * closes. Each request keeps a Request_t across the library's repeated OnRequest calls: the first
 * call checks framing and the declared length, the middle calls gather the body up to a per-path
 * limit, and the last call hands the whole request to Answer. Answer routes by path to the
 * handler, or to Node for the Node API tree, and reports every answered or refused request back to
 * the handler.
 */
#include "nmos/NodeServer.h"

#include "nmos/StreamCompatibilityApi.h"
#include "nmos/internal/NodeServerAddressLimit.h"
#include "nmos/internal/NodeServerDeadlines.h"
#include "xp/Log.h"

#include <arpa/inet.h>
#include <log4cpp/Category.hh>
#include <microhttpd.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace Nmos {

namespace {

// Size of the library's thread pool: two requests can be answered at once, so any handler call may
// run while another one is running.
const unsigned THREADS = 2;
// Each connection may take CONNECTION_MEMORY: this bounds what they take together (64 MiB).
const unsigned MOST_CONNECTIONS = 1024;
// One client address cannot take every connection: the rest stay for everyone else.
const unsigned MAX_CONNECTIONS_PER_ADDRESS = 16;
// Connections the kernel holds for the server before it takes them. The server takes each at once
// (and refuses one over its address's limit at once), so the queue only has to take a burst of
// clients coming back together; a longer one would, with every connection taken, keep clients
// waiting that the server cannot serve, and hand them over long after they gave up.
const unsigned LISTEN_QUEUE = 1024;
// The library closes a connection that moves no data for this long; REQUEST_DEADLINE instead
// bounds a request that keeps trickling in.
const unsigned IDLE_TIMEOUT_S = 10;
// Headers and body of one request, however slowly they come.
const auto REQUEST_DEADLINE = std::chrono::seconds(5);
// The library's memory pool for one connection, which must hold that request's headers and read
// buffer.
const size_t CONNECTION_MEMORY = 64 * 1024;

// Answer compares this path exactly, so the same path with a trailing slash falls through to Node
// and gets 404.
const char* const PRIVATE_CTL_PATH = "/x-nmos-ext/privateCtl";
// Node trims trailing slashes before comparing, so the root written with a final slash matches
// too.
const char* const API_ROOT = "/x-nmos/node/v1.3";
// Matched through HasRoot, so a longer segment such as "/x-nmos/connections" is not a connection
// path.
const char* const CONNECTION_ROOT = "/x-nmos/connection";
// These lists fill the Allow header of OPTIONS and 405 replies.
const char* const NODE_METHODS = "GET, HEAD, OPTIONS";
const char* const PRIVATE_CTL_METHODS = "POST, OPTIONS";
const char* const TARGET_METHODS = "PUT, OPTIONS";
const char* const TARGET_LEAF = "/target";

struct KindPath_t {
    const char* name;
    NodeModel::Kind_e kind;
};
// Looked up by name, so order does not matter; dropping a name's last letter gives the singular
// used in 404 texts.
const KindPath_t KIND_PATHS[] = {{"devices", NodeModel::KIND_DEVICES},
                                 {"sources", NodeModel::KIND_SOURCES},
                                 {"flows", NodeModel::KIND_FLOWS},
                                 {"senders", NodeModel::KIND_SENDERS},
                                 {"receivers", NodeModel::KIND_RECEIVERS}};

// One request's state between the library's calls: its body, read up to the limit.
struct Request_t {
    bool started = false;    // the headers were looked at
    bool lineHasNul = false; // the request line goes on past a NUL byte
    std::string body;
    std::string contentType;
    // Replaced on the first call when the path is a connection or stream-compatibility path; every
    // other path, Node API included, keeps this one.
    size_t limit = NodeServer::PRIVATE_CTL_MAX_BODY;
    // Once set, the last call answers 413 instead of passing the body on; framing refusals set it
    // too.
    bool tooLarge = false;
};

// The library hands the request line on as C strings, so a NUL byte in it would quietly cut the
// path short. Here, before the path is parsed, the path still ends where the version begins.
void* OnRequestLine(void* /*context*/, const char* uri, MHD_Connection* /*connection*/)
{
    // The library passes this return value to OnRequest as *state, so a request's state exists
    // before its headers are seen.
    auto* request = new Request_t;
    const char* end = uri + std::strlen(uri);
    // With a clean line, strlen stops at the NUL that ends the path and "HTTP/" follows it. With
    // "/a\0b HTTP/1.1", strlen stops after "/a", end+1 is "b HTTP…", and the flag is set.
    request->lineHasNul = std::strncmp(end + 1, "HTTP/", 5) != 0;
    return request;
}

std::string Lower(std::string text)
{
    // Casting to unsigned char keeps tolower away from negative values that a signed char would
    // pass.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // Only spaces and tabs are stripped; first is npos when the text is empty or all blanks, which
    // gives "".
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Every value of a header the request repeats.
std::vector<std::string> HeaderValues(MHD_Connection* connection, const char* name)
{
    struct Collect_t {
        std::string name;
        std::vector<std::string> values;
    } collect{Lower(name), {}};
    (void)MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* context, MHD_ValueKind, const char* key, const char* value) {
            auto* c = static_cast<Collect_t*>(context);
            if (key != nullptr && Lower(key) == c->name) {
                // A header with no value counts as an empty value, so it still takes part in the
                // conflict check.
                c->values.push_back(Trimmed(value != nullptr ? value : ""));
            }
            // Returning MHD_YES lets the walk go on through every header, so every repeat is
            // collected.
            return MHD_YES;
        },
        &collect);
    return collect.values;
}

// What the library lets through and the framing of a body does not allow: the status to refuse
// the request with, 0 when it may go on.
unsigned FramingRefusal(MHD_Connection* connection, const Request_t& request, const char** why)
{
    if (request.lineHasNul) {
        *why = "malformed request line";
        return 400;
    }
    const std::vector<std::string> lengths = HeaderValues(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // This finds two neighbouring values that differ. Because equality is transitive, any
    // difference shows up between some neighbours: "5","5" passes and "5","6" is refused. Values
    // are trimmed first, so " 5" equals "5".
    if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end()) {
        *why = "conflicting Content-Length headers";
        return 400;
    }
    for (const std::string& coding : HeaderValues(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        // Each header value is compared whole, so "gzip, chunked" in one header is refused with
        // 501, as is any coding other than chunked.
        if (Lower(coding) != "chunked") {
            *why = "transfer coding not implemented";
            return 501;
        }
    }
    return 0;
}

bool HasRoot(const std::string& path, const std::string& root)
{
    // The root must start the path and end it or be followed by '/'. "/x-nmos/connection/v1.1"
    // matches; "/x-nmos/connectionx" does not.
    return path.rfind(root, 0) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

bool IsConnectionPath(const std::string& path)
{
    return HasRoot(path, CONNECTION_ROOT);
}

bool IsStreamCompatibility(const std::string& path)
{
    return HasRoot(path, StreamCompatibilityApi::API_PATH);
}

std::string ErrorBody(unsigned code, const std::string& error)
{
    return nlohmann::json{{"code", code}, {"error", error}, {"debug", nullptr}}.dump();
}

NodeServer::Reply_t Error(unsigned code, const std::string& error, const char* allow = nullptr)
{
    // allow must point at a string that outlives the reply; every caller passes one of the
    // constant method lists.
    return NodeServer::Reply_t{code, ErrorBody(code, error), allow};
}

std::string Listing(std::initializer_list<const char*> entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const char* entry : entries) {
        list.push_back(entry);
    }
    return list.dump();
}

// The peer's address as text; an IPv4 peer reached over the dual-stack socket shows as IPv4.
std::string ClientOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
        // No address from the library gives an empty client text.
        return "";
    }
    // Zero-filled, so an address family other than these two leaves the text empty.
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // The last four bytes of an IPv4-mapped IPv6 address hold the IPv4 address, so the
            // client is shown in IPv4 form.
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
        } else {
            inet_ntop(AF_INET6, &v6, text, sizeof(text));
        }
    }
    return text;
}

MHD_Result Send(MHD_Connection* connection, const NodeServer::Reply_t& reply)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        // Returning MHD_NO from the handler makes the library close the connection.
        return MHD_NO;
    }
    // A reply without a body carries no Content-Type; one with a body defaults to JSON.
    if (!reply.body.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                reply.contentType != nullptr ? reply.contentType : "application/json");
    }
    // These cross-origin headers go on every reply, errors included.
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    MHD_add_response_header(response, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS, POST, PATCH, PUT, DELETE");
    MHD_add_response_header(response, "Access-Control-Allow-Headers", "Content-Type, Authorization");
    MHD_add_response_header(response, "Access-Control-Max-Age", "3600");
    if (reply.allow != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, reply.allow);
    }
    const MHD_Result result = MHD_queue_response(connection, reply.status, response);
    // Only our reference is dropped here; the queued response stays with the library until it is
    // sent.
    MHD_destroy_response(response);
    return result;
}

// Half the descriptors the process may open, so that the rest of the unit keeps the other half;
// epoll has no ceiling of its own on the descriptors' numbers.
unsigned ConnectionLimit()
{
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) {
        return MOST_CONNECTIONS;
    }
    // For example, a soft limit of 1024 gives 512, 20 gives 10 raised to 16, and 100000 gives
    // 10000 lowered to 1024. A failed getrlimit or an unlimited one gives 1024.
    return static_cast<unsigned>(
        std::clamp<rlim_t>(descriptors.rlim_cur / 2, MAX_CONNECTIONS_PER_ADDRESS, MOST_CONNECTIONS));
}

void* SocketContext(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // This is the deadline handle that OnConnection stored when the connection started, or null
    // when none was made.
    return info != nullptr ? info->socket_context : nullptr;
}

MHD_Result OnRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* uploadData, size_t* uploadSize, void** state)
{
    auto* server = static_cast<NodeServer*>(context);
    auto* request = static_cast<Request_t*>(*state);
    // OnRequestLine normally makes the state; this is a fallback for a call that arrives without
    // one.
    if (request == nullptr) {
        request = new Request_t;
        *state = request;
    }
    // The first call comes with headers only; returning MHD_YES from it asks the library for the
    // body.
    if (!request->started) {
        request->started = true;
        const char* why = "";
        const unsigned refusal = FramingRefusal(connection, *request, &why);
        if (refusal != 0) {
            request->tooLarge = true;
            server->Refused(method, url, ClientOf(connection), refusal);
            return Send(connection, Error(refusal, why));
        }
        if (IsConnectionPath(url)) {
            request->limit = NodeServer::CONNECTION_MAX_BODY;
        } else if (IsStreamCompatibility(url)) {
            request->limit = StreamCompatibilityApi::MAX_BODY;
        }
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        request->contentType = type != nullptr ? type : "";
        // A declared body over the limit is refused before it is sent.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // strtoull stops at the first non-digit, so a value that is no number reads as 0 and
        // passes here; FramingRefusal has already refused conflicting repeats.
        if (length != nullptr && std::strtoull(length, nullptr, 10) > request->limit) {
            request->tooLarge = true;
            server->Refused(method, url, ClientOf(connection), 413);
            return Send(connection, Error(413, "request body too large"));
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // A chunk that would push the body past the limit is dropped and marked. Setting
        // *uploadSize to 0 tells the library that the whole chunk was taken in either case.
        if (request->body.size() + *uploadSize > request->limit) {
            request->tooLarge = true;
        } else {
            request->body.append(uploadData, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    // A call with no data after the body has started is the last one, so the body is now complete.
    server->Deadlines().Answering(SocketContext(connection));
    if (request->tooLarge) {
        server->Refused(method, url, ClientOf(connection), 413);
        return Send(connection, Error(413, "request body too large"));
    }
    return Send(connection, server->Answer(method, url, request->body, ClientOf(connection), request->contentType));
}

void OnCompleted(void* context, MHD_Connection* connection, void** state, MHD_RequestTerminationCode)
{
    // The library calls this when a request ends, however it ends, so the state made by
    // OnRequestLine or OnRequest is always freed here.
    delete static_cast<Request_t*>(*state);
    *state = nullptr;
    // This runs for every finished request, including those refused before Answering was reached.
    static_cast<NodeServer*>(context)->Deadlines().Answered(SocketContext(connection));
}

MHD_Result OnAccept(void* context, const sockaddr* address, socklen_t /*length*/)
{
    // Returning MHD_NO refuses the socket before the library makes a connection from it.
    return static_cast<NodeServer*>(context)->AddressLimit().Admit(address) ? MHD_YES : MHD_NO;
}

void OnConnection(void* context, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* server = static_cast<NodeServer*>(context);
    const MHD_ConnectionInfo* fdInfo = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* addressInfo = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // The fd is -1 and the address null when the library gives no information; the helpers receive
    // those values unchanged.
    const int fd = fdInfo != nullptr ? fdInfo->connect_fd : -1;
    const sockaddr* address = addressInfo != nullptr ? addressInfo->client_addr : nullptr;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        server->AddressLimit().Opened(fd, address);
        *socketContext = fd >= 0 ? server->Deadlines().Opened(fd) : nullptr;
        return;
    }
    server->AddressLimit().Closed(fd, address);
    if (*socketContext != nullptr) {
        server->Deadlines().Closed(*socketContext);
        *socketContext = nullptr;
    }
}

} // namespace

// The deadlines and the address limit live as long as the server, and the callbacks reach both
// through the context pointer.
NodeServer::NodeServer(IHandler& handler)
    : m_Handler(handler),
      m_Log(log4cpp::Category::getInstance("sw.nmos.server")),
      m_Deadlines(std::make_unique<internal::NodeServerDeadlines>(REQUEST_DEADLINE)),
      m_AddressLimit(std::make_unique<internal::NodeServerAddressLimit>(MAX_CONNECTIONS_PER_ADDRESS))
{
}

NodeServer::~NodeServer()
{
    // Stopping here halts the daemon's threads before the members they use are destroyed.
    Stop();
}

bool NodeServer::Start(uint16_t port)
{
    // Stopping first means that a second Start replaces a running daemon.
    Stop();
    (void)m_Deadlines->Start();
    const unsigned connections = ConnectionLimit();
    // The address limit is ours, not the library's: the library's count keeps closed connections
    // for a while (NodeServerAddressLimit).
    auto start = [&](unsigned flags) {
        // this is the context for every callback. When port is 0, the bound port is read back
        // below.
        return MHD_start_daemon(flags, port, &OnAccept, this, &OnRequest, this, MHD_OPTION_THREAD_POOL_SIZE, THREADS,
                                MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_LISTEN_BACKLOG_SIZE, LISTEN_QUEUE,
                                MHD_OPTION_CONNECTION_TIMEOUT, IDLE_TIMEOUT_S, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                CONNECTION_MEMORY, MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, this,
                                MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this, MHD_OPTION_NOTIFY_COMPLETED,
                                &OnCompleted, this, MHD_OPTION_END);
    };
    // The dual-stack socket takes both IPv4 and IPv6 clients on one port.
    m_Daemon = start(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_DUAL_STACK);
    if (m_Daemon == nullptr) {
        // A host without IPv6 still serves every IPv4 address.
        m_Daemon = start(MHD_USE_EPOLL_INTERNAL_THREAD);
    }
    if (m_Daemon == nullptr) {
        SW_LOG_ERROR(m_Log, "cannot serve the Node API on port %u", static_cast<unsigned>(port));
        // No daemon will use the deadlines, so they are stopped again.
        m_Deadlines->Stop();
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_Daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_Port = info != nullptr ? info->port : port;
    SW_LOG_INFO(m_Log, "Node API on port %u: at most %u connections, %u from one address",
                static_cast<unsigned>(m_Port.load()), connections, MAX_CONNECTIONS_PER_ADDRESS);
    return true;
}

void NodeServer::Stop()
{
    m_Deadlines->Stop();
    if (m_Daemon != nullptr) {
        MHD_stop_daemon(m_Daemon);
        m_Daemon = nullptr;
    }
    // A port of 0 means the server is not serving.
    m_Port = 0;
}

NodeServer::Reply_t NodeServer::Answer(const std::string& method, const std::string& path, const std::string& body,
                                       const std::string& client, const std::string& contentType)
{
    Reply_t reply;
    // Stream compatibility is checked first, then the exact private path, then connection paths;
    // anything else goes to Node.
    if (IsStreamCompatibility(path)) {
        reply = m_Handler.StreamCompatibility(method, path, body, contentType);
    } else if (path == PRIVATE_CTL_PATH) {
        if (method == "POST") {
            m_Handler.PrivateControl(body, client);
            // POST always gets an empty 200, whatever PrivateControl does with the body.
            reply = Reply_t{200, "", nullptr};
        } else if (method == "OPTIONS") {
            reply = Reply_t{200, "", PRIVATE_CTL_METHODS};
        } else {
            reply = Error(405, "method not allowed", PRIVATE_CTL_METHODS);
        }
    } else if (IsConnectionPath(path)) {
        reply = m_Handler.Connection(method, path, body);
    } else {
        reply = Node(method, path);
    }
    // Every answered request is reported together with its status; refusals reach the handler
    // through Refused.
    m_Handler.Answered(method, path, client, reply.status);
    return reply;
}

void NodeServer::Refused(const std::string& method, const std::string& path, const std::string& client, unsigned status)
{
    m_Handler.Answered(method, path, client, status);
}

NodeServer::Reply_t NodeServer::Node(const std::string& method, const std::string& rawPath)
{
    std::string path = rawPath;
    // Trailing slashes are trimmed but "/" itself is kept: ".../devices//" becomes ".../devices".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::string root = API_ROOT;
    const std::string receivers = root + "/receivers/";
    // The strict length check needs a non-empty id: ".../receivers/abc/target" gives "abc", while
    // ".../receivers//target" is not matched. An id that contains '/' is left for Target to
    // refuse.
    if (path.rfind(receivers, 0) == 0 && path.size() > receivers.size() + std::strlen(TARGET_LEAF) &&
        path.compare(path.size() - std::strlen(TARGET_LEAF), std::string::npos, TARGET_LEAF) == 0) {
        return Target(method, path.substr(receivers.size(), path.size() - receivers.size() - std::strlen(TARGET_LEAF)));
    }
    // The first pass only decides whether the path exists. An empty body marks a path whose
    // document must come from the handler.
    Reply_t reply{404, ErrorBody(404, "not found"), nullptr};
    if (path == "/") {
        reply = Reply_t{200, Listing({"x-nmos/"}), nullptr};
    } else if (path == "/x-nmos") {
        reply = Reply_t{200, Listing({"node/", "connection/", "streamcompatibility/"}), nullptr};
    } else if (path == "/x-nmos/node") {
        reply = Reply_t{200, Listing({"v1.3/"}), nullptr};
    } else if (path == root) {
        reply = Reply_t{200, Listing({"self/", "sources/", "flows/", "devices/", "senders/", "receivers/"}), nullptr};
    } else if (path == root + "/self") {
        reply = Reply_t{200, "", nullptr};
    } else if (path.rfind(root + "/", 0) == 0) {
        const std::string rest = path.substr(root.size() + 1);
        const size_t slash = rest.find('/');
        const std::string kindName = rest.substr(0, slash);
        for (const auto& kind : KIND_PATHS) {
            if (kindName == kind.name) {
                const std::string id = slash == std::string::npos ? "" : rest.substr(slash + 1);
                // ".../devices" and ".../devices/x" are accepted; ".../devices/x/y" and unknown
                // kinds keep the 404.
                reply = id.find('/') == std::string::npos ? Reply_t{200, "", nullptr} : reply;
                break;
            }
        }
    }
    // An unknown path is 404 whatever the method, before any 405.
    if (reply.status == 404) {
        return reply;
    }
    if (method == "OPTIONS") {
        return Reply_t{200, "", NODE_METHODS};
    }
    if (method != "GET" && method != "HEAD") {
        return Error(405, "method not allowed", NODE_METHODS);
    }
    // Only the fixed listings have bodies by this point.
    if (!reply.body.empty()) {
        return reply;
    }
    // Only now, with the method known to be a read, is the model asked.
    if (path == root + "/self") {
        return Reply_t{200, m_Handler.Self(), nullptr};
    }
    // The path here is either root/self, already handled, or root/kind with an optional id, so
    // this substr is in range.
    const std::string rest = path.substr(root.size() + 1);
    const size_t slash = rest.find('/');
    for (const auto& kind : KIND_PATHS) {
        if (rest.substr(0, slash) != kind.name) {
            continue;
        }
        if (slash == std::string::npos) {
            return Reply_t{200, m_Handler.List(kind.kind), nullptr};
        }
        std::string document = m_Handler.One(kind.kind, rest.substr(slash + 1));
        if (document.empty()) {
            // The singular comes from dropping the last letter: "devices" gives "no device of that
            // id".
            return Error(404, "no " + std::string(kind.name).substr(0, std::strlen(kind.name) - 1) + " of that id");
        }
        return Reply_t{200, std::move(document), nullptr};
    }
    return Error(404, "not found");
}

// The deprecated way to connect a receiver: known, and not implemented (IS-05 connects).
NodeServer::Reply_t NodeServer::Target(const std::string& method, const std::string& id)
{
    // The receiver is checked before the method, so an OPTIONS on an unknown receiver gets 404
    // too.
    if (id.find('/') != std::string::npos || m_Handler.One(NodeModel::KIND_RECEIVERS, id).empty()) {
        return Error(404, "no receiver of that id");
    }
    if (method == "OPTIONS") {
        return Reply_t{200, "", TARGET_METHODS};
    }
    if (method == "PUT") {
        return Error(501, "not implemented: receivers are connected through the Connection API");
    }
    return Error(405, "method not allowed", TARGET_METHODS);
}

} // namespace Nmos
