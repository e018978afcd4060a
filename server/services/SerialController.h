#pragma once
// The serial bridge: the RS-232 port forwarded over TCP, and the port's settings and commands
// as parameters (group "Serial", lists "SerialCustomerCmd" and "SerialData" at ".1"). Bytes
// from the port go to every TCP peer and into a table of recent bursts (at most 200 rows);
// bytes from a peer go to the port unchanged. Every unit serves peers on TCP port 65129; a
// receiver (unit mode 1) also keeps a client connected to a configured address there.
//
// Threads: the parameter thread (ExecuteOp, the row handlers; Initialize on the constructing
// thread), "SerialRs232ReadWorker" (port to peers), "SerialServerConnectClientWorker"
// (accepts peers), "SerialClientConnectServerWorker" (mode 1: connects the client) and the
// TCP library's receive threads (peer to port, disconnections). m_ConfigLock guards the
// client settings and every connect or close of the client (the client worker holds it for
// a whole pass, a connect included); sends through the client are serialised against those
// by the client itself. m_PeerLock guards the peer map, m_CommandLock the custom commands
// and the command settings, m_RowLock the serial-data rows. Nothing is called out while one
// of them is held, except the TCP client under m_ConfigLock. The workers attach to the data
// engine around each status write or row change.
//
// A server that cannot start leaves the bridge inert: no worker runs and no saved setting is
// applied. A port that cannot be opened is logged by the driver; the bridge runs without it.
// The destructor stops the read worker, the server, the client and then their workers.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "services/Rs232Hal.h"
#include "tcp/pipe_ret_t.h"
#include "xp/CLogLimiter.h"
#include "xp/CMutex.h"
#include "xp/CSemaphore.h"
#include "xp/CSlice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace XP {
class CThread;
}
namespace log4cpp {
class Category;
}
class TcpClient;
class TcpServer;

class SerialController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr char DEVICE_PATH[] = "/dev/ttyUL2";
    static constexpr char SSH_SCRIPT[] = "/etc/init.d/ssh";
    static constexpr char GROUP[] = "Serial";
    static constexpr char CUSTOM_CMD_LIST[] = "SerialCustomerCmd";
    static constexpr char DATA_LIST[] = "SerialData";
    static constexpr uint16_t TCP_PORT = 65129;
    static constexpr size_t MAX_BURST = 1024;
    static constexpr size_t MAX_DATA_ROWS = 200;

    SerialController(CSF::CCsfServer& server, IMemAdapter& memAdapter);
    ~SerialController() override;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet RecordRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet RecordRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // One written (or saved) value.
    void HandleVars(const std::string& label, const CSF::COid& inst, const std::string& value);

    // TCP observers, on the TCP library's receive threads.
    void ServerIncomingMsg(const std::string& ip, uint16_t port, const std::string& msg);
    void ServerDisconnection(const std::string& ip, uint16_t port, const std::string& reason);
    void ClientIncomingMsg(const char* msg, size_t size);
    void ClientDisconnection(const pipe_ret_t& reason);

    // False when there is no server or client, or the send failed.
    bool ServerSendMessage(const XP::CByteSlice& data);
    bool ClientSendMessage(const XP::CByteSlice& data);
    void SendIpMessage(const XP::CByteSlice& data);
    // Hex mode 1: pairs of hex digits, an odd or empty text sends nothing; otherwise the
    // text's bytes. To every peer, the client's peer and the port.
    void SendUartMsg(const std::string& command, uint32_t hexMode);
    // Rewrites the SSH service script's port and restarts it; a port outside 1..65535 is refused.
    void SetSerialClientPort(uint32_t port);

private:
    struct CustomCmd_t {
        uint32_t hexMode = 0;
        std::string rawCmd;
    };

    bool StartTcp();
    void Initialize();
    void ApplySavedValues(const std::string& group);
    void LoadCustomCommands();
    void StopTcpServer();
    void StopTcpClient();
    void SetConnectSetting(const std::string& label, const std::string& value);
    uint32_t CmdHexMode();
    void SetCmdHexMode(uint32_t hexMode);
    void RunControlCmd(const std::string& rowInst);
    void UpdateCustomCmd(const std::string& label, const CSF::COid& inst, const std::string& value);
    void StoreCustomCmd(const CSF::COid& rowInst, const CSF::CParam& rowData);
    void WriteToPort(const uint8_t* data, size_t size);
    void PublishStatus(const char* name, uint32_t lock);

    // Worker bodies.
    bool ReadWorkerPass();
    bool ServerWorkerPass();
    bool ClientWorkerPass();
    size_t ReadBurst(uint8_t* buffer);
    void AddDataRow(const uint8_t* data, size_t size);
    void CloseClientLocked();
    void ConnectClientLocked();
    // Sleeps up to ms, in short steps, returning early when the read worker is cancelled.
    void ReadWorkerSleep(uint32_t ms);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    Rs232Hal m_Rs232Hal;
    std::unique_ptr<XP::CThread> m_ReadThread;
    std::unique_ptr<XP::CThread> m_ServerThread;
    std::unique_ptr<XP::CThread> m_ClientThread;
    std::atomic<bool> m_StopServerRequest{false};
    // Set first by the destructor: the client worker must not connect again once stopped.
    std::atomic<bool> m_Stopping{false};
    XP::CSemaphore m_StopServerSem;
    std::unique_ptr<TcpServer> m_TcpServer;
    std::unique_ptr<TcpClient> m_TcpClient;
    bool m_ServerStarted = false;
    std::atomic<bool> m_ReconnectNeeded{false};
    std::atomic<bool> m_ClientConnected{false};
    const CSF::COid m_Inst;
    XP::CMutex m_ConfigLock;
    XP::CMutex m_PeerLock;
    XP::CMutex m_CommandLock;
    XP::CMutex m_RowLock;
    uint32_t m_ConnectState = 2;
    uint32_t m_ConnectNic = 0;
    std::string m_ConnectIpAddress;
    const uint16_t m_ClientServerPort = TCP_PORT;
    uint32_t m_CmdHexMode = 2;
    std::atomic<uint32_t> m_ReadDataTimeoutMs{100};
    bool m_ConfigChanged = false;
    std::map<std::string, uint16_t> m_Peers;
    std::map<std::string, CustomCmd_t> m_CustomCmds;
    std::deque<CSF::COid> m_DataRows;
    XP::CLogLimiter m_ReadFailureLog;
};
