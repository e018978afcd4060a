#pragma once
// The node's HTTP side on libmicrohttpd: the IS-04 Node API (GET, HEAD and OPTIONS of
// "/x-nmos/node/v1.3/..." and the folders above it), the IS-05 Connection API and the IS-11
// Stream Compatibility API (each handed to the handler whole, bodies of at most 64 KiB) and the
// private-control endpoint ("POST /x-nmos-ext/privateCtl", at most 1 KiB). Two epoll threads serve
// connections on every address of one port: as many as half the process's descriptor limit, at
// most 1024, and 16 open at once from one client address (NodeServerAddressLimit; one over is
// taken and closed at once), each with 64 KiB and 10 s of idle time, with a listen queue of 1024; a
// request has 5 s for its headers and body (NodeServerDeadlines). A NUL in
// the request line or two differing Content-Length headers are refused with 400, a transfer coding
// other than chunked with 501.
//
// Requests run on the server's threads and call the handler with no lock of the server held;
// a request that is malformed, too large or of a method the path does not take is answered
// here and never reaches the handler. Start and Stop come from one owner thread, never from a
// handler call (Stop joins the threads that make them). A failed Start leaves it stopped.
#include "nmos/NodeModel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

namespace internal {
class NodeServerAddressLimit;
class NodeServerDeadlines;
} // namespace internal

class NodeServer {
public:
    static constexpr size_t PRIVATE_CTL_MAX_BODY = 1024;
    // IS-05 bodies carry a transport file of up to 4 KiB, several in a bulk request.
    static constexpr size_t CONNECTION_MAX_BODY = 64 * 1024;

    struct Reply_t {
        unsigned status = 200;
        std::string body;
        const char* allow = nullptr;       // the Allow header of a 405 or an OPTIONS answer
        const char* contentType = nullptr; // application/json when not set
    };

    class IHandler {
    public:
        virtual ~IHandler() = default;
        virtual std::string Self() = 0;
        virtual std::string List(NodeModel::Kind_e kind) = 0;
        // Empty when the kind holds no resource of that id.
        virtual std::string One(NodeModel::Kind_e kind, const std::string& id) = 0;
        virtual void PrivateControl(const std::string& message, const std::string& client) = 0;
        // A request under "/x-nmos/connection", answered whole by the handler.
        virtual Reply_t Connection(const std::string& method, const std::string& path, const std::string& body) = 0;
        // A request under "/x-nmos/streamcompatibility" (StreamCompatibilityApi).
        virtual Reply_t StreamCompatibility(const std::string& method, const std::string& path, const std::string& body,
                                            const std::string& contentType) = 0;
        // Each answered request, for the library's log.
        virtual void Answered(const std::string& method, const std::string& path, const std::string& client,
                              unsigned status) = 0;
    };

    explicit NodeServer(IHandler& handler);
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // port 0 takes a free one. False when the port cannot be bound (logged).
    bool Start(uint16_t port);
    void Stop();
    // The bound port; 0 while stopped.
    uint16_t GetPort() const { return m_Port; }

    // The answer to a request with its body already read; public for the server's callbacks.
    Reply_t Answer(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& client, const std::string& contentType = "");
    // A request answered before it reached Answer (a body over the limit, malformed framing).
    void Refused(const std::string& method, const std::string& path, const std::string& client, unsigned status);
    // The requests' deadlines, for the server's callbacks.
    internal::NodeServerDeadlines& Deadlines() { return *m_Deadlines; }
    // The connections each client address holds, for the server's callbacks.
    internal::NodeServerAddressLimit& AddressLimit() { return *m_AddressLimit; }

private:
    Reply_t Node(const std::string& method, const std::string& path);
    Reply_t Target(const std::string& method, const std::string& receiverId);

    IHandler& m_Handler;
    log4cpp::Category& m_Log;
    std::unique_ptr<internal::NodeServerDeadlines> m_Deadlines;
    std::unique_ptr<internal::NodeServerAddressLimit> m_AddressLimit;
    MHD_Daemon* m_Daemon = nullptr;
    std::atomic<uint16_t> m_Port{0};
};

} // namespace Nmos
