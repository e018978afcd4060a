#pragma once
// The client socket: a Unix-domain stream socket, one reader and one writer thread per
// connection, newline-delimited JSON requests and replies (PROTOCOL.md).
//
// Slots: at most MAX_CONNECTIONS at once. Once fewer than RESERVED_SLOTS are free, a new
// client makes room by closing the connection that has been idle longest (not inside a
// request, not watching), so clients that connect and send nothing cannot lock others out.
// Stop() unlinks the socket file only while it is still the one this listener bound.
#include "csf/CParam.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace XP {
class CThread;
}

namespace CSF {
class CServerDataEngine;
class CVersions;
} // namespace CSF

namespace CSF::internal {

class CUploadService;
class CCsfConnection;

class CCsfListener {
public:
    static constexpr size_t MAX_REQUEST = 64 * 1024;
    static constexpr size_t MAX_CONNECTIONS = 64;
    static constexpr size_t RESERVED_SLOTS = 4;
    // Distinct patterns one get may carry.
    static constexpr size_t MAX_PATTERNS = 256;
    static constexpr uint32_t DEFAULT_IDLE_TIMEOUT_MS = 30000;

    CCsfListener(CServerDataEngine& engine, CVersions& versions, CUploadService& upload, const std::string& socketPath);
    ~CCsfListener();

    // Connections that complete no request for this long are closed (0: never). Applies to
    // connections accepted afterwards.
    void SetIdleTimeout(uint32_t ms) { m_IdleTimeoutMs = ms; }
    bool Start();
    void Stop();
    bool IsRunning() const { return m_Fd >= 0; }
    // Connections open and not closing.
    size_t ConnectionCount();

    // One request as the socket serves it (also used by tests): the reply object.
    CParam Handle(const CParam& request, CCsfConnection* connection);

private:
    struct Request_t;
    using Handler_t = CParam (CCsfListener::*)(const Request_t&);
    struct Op_t {
        const char* name;
        Handler_t handler;
    };
    static const Op_t OPS[];

    CParam OnGet(const Request_t& r);
    CParam OnSet(const Request_t& r);
    CParam OnRows(const Request_t& r);
    CParam OnList(const Request_t& r);
    CParam OnVersions(const Request_t& r);
    CParam OnWatch(const Request_t& r);
    CParam OnUnwatch(const Request_t& r);
    CParam OnUpload(const Request_t& r);

    bool AcceptOnce();
    void Reap(bool all);
    // Closes the longest-idle connection when few slots are left; false when all are full.
    bool MakeRoom();
    bool Bind(const std::string& path);

    CServerDataEngine& m_Engine;
    CVersions& m_Versions;
    CUploadService& m_Upload;
    std::string m_Path;
    std::atomic<uint32_t> m_IdleTimeoutMs{DEFAULT_IDLE_TIMEOUT_MS};
    int m_Fd = -1;
    dev_t m_SocketDev = 0;
    ino_t m_SocketIno = 0;
    int m_WakePipe[2] = {-1, -1};
    std::atomic<bool> m_Stop{false};
    std::unique_ptr<XP::CThread> m_AcceptThread;
    std::mutex m_ConnLock;
    std::list<std::unique_ptr<CCsfConnection>> m_Connections;
};

} // namespace CSF::internal
