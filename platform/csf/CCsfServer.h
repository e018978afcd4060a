#pragma once
// The parameter server: the data engine (usable from construction on), the version records,
// the upload facility and the client socket.
//
// Start-up: construct (definitions and saved values are loaded, the "Upload" list exists),
// let the components create their groups and sinks, StartServer, StartListening (clients are
// served from then on). Shut-down: StopListening before the components go away.
#include "csf/CServerDataEngine.h"
#include "csf/CVersions.h"
#include "csf/ICsfHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CSF {

class CServerOpts;

namespace internal {
class CCsfListener;
class CUploadService;
} // namespace internal

class CCsfServer {
public:
    // Result of an upload, shown to the client in uploadFileStatus.
    enum FileStatus_e {
        FILE_STATUS_NONE = 0,
        FILE_STATUS_ACCEPTED = 1,
        FILE_STATUS_PROCESSING = 2,
        FILE_STATUS_PATH_EMPTY = 3,      // path empty or file missing
        FILE_STATUS_INVALID_FORMAT = 4,
        FILE_STATUS_CANNOT_OPEN = 5,     // cannot open, or invalid contents
        FILE_STATUS_ALREADY_EXISTS = 8,
    };

    static constexpr const char* UPLOAD_LIST = "Upload";
    static constexpr const char* UPLOAD_DIR = "/mnt/upload/";

    explicit CCsfServer(const CServerOpts& options);
    ~CCsfServer();
    CCsfServer(const CCsfServer&) = delete;
    CCsfServer& operator=(const CCsfServer&) = delete;

    // The same object for the server's whole life; its address may be taken before the
    // server is constructed.
    CServerDataEngine& GetDataEngine() { return m_Engine; }
    const CServerDataEngine& GetDataEngine() const { return m_Engine; }

    CRet RegCsfEventHandler(ICsfHandler* handler) { return m_Engine.RegCsfEventHandler(handler); }
    CRet RegCsfEventHandler(ICsfHandler& handler) { return m_Engine.RegCsfEventHandler(&handler); }
    CRet UnregCsfEventHandler(ICsfHandler* handler) { return m_Engine.UnregCsfEventHandler(handler); }

    // Every group, handler and sink exists: the server is open for transactions.
    CRet StartServer();
    // Opens the client socket (mode 0660) and serves clients from now on.
    CRet StartListening();
    // Connections that complete no request for this long are closed, watchers excepted
    // (default 30 s; 0 never). Takes effect for clients that connect afterwards.
    void SetClientIdleTimeout(uint32_t ms);
    // Closes the socket, ends every connection and waits for their requests to finish.
    void StopListening();
    bool IsListening() const;

    CVersions& GetVersions() { return m_Versions; }
    // Device path of the client socket.
    const std::string& GetSocketPath() const { return m_SocketPath; }

    // The server of this process, for in-process clients (null when none).
    static CCsfServer* GetInstance();

private:
    std::string m_SocketPath;
    CServerDataEngine m_Engine;
    CVersions m_Versions;
    std::unique_ptr<internal::CUploadService> m_Upload;
    std::unique_ptr<internal::CCsfListener> m_Listener;
    bool m_Started = false;
    uint32_t m_IdleTimeoutMs;
};

} // namespace CSF
