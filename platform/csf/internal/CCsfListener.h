#pragma once
// The client socket: a Unix-domain stream socket, one reader and one writer thread per
// connection, newline-delimited JSON requests and replies (PROTOCOL.md).
#include "csf/CParam.h"

#include <atomic>
#include <cstddef>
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

    CCsfListener(CServerDataEngine& engine, CVersions& versions, CUploadService& upload, const std::string& socketPath);
    ~CCsfListener();

    bool Start();
    void Stop();
    bool IsRunning() const { return m_Fd >= 0; }
    size_t ConnectionCount();

    // One request as the socket serves it (also used by tests): the reply object.
    CParam Handle(const CParam& request, CCsfConnection* connection);

private:
    bool AcceptOnce();
    void Reap(bool all);

    CServerDataEngine& m_Engine;
    CVersions& m_Versions;
    CUploadService& m_Upload;
    std::string m_Path;
    int m_Fd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::atomic<bool> m_Stop{false};
    std::unique_ptr<XP::CThread> m_AcceptThread;
    std::mutex m_ConnLock;
    std::list<std::unique_ptr<CCsfConnection>> m_Connections;
};

} // namespace CSF::internal
