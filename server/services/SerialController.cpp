/*
 * Builds the serial bridge and handles its parameters. The constructor opens the port, registers
 * the group and lists, and starts the TCP server (plus a client in receiver mode). It then applies
 * saved values and starts the read worker. Written and saved values both go through HandleVars,
 * which sends a label either to a driver setter or to a handler for connection settings, command
 * settings or custom commands. Custom commands sit in a map keyed by row instance, filled from the
 * saved list and kept in step by the row handlers; SendUartMsg fans a command out to TCP peers and
 * the port.
 */
#include "services/SerialController.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CServerDataEngine.h"
#include "tcp/TcpClient.h"
#include "tcp/TcpServer.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdlib>
#include <functional>

namespace {

// User name under which ApplySavedValues and LoadCustomCommands read the saved groups back.
constexpr char DB_USER[] = "csf.server";
constexpr int TCP_BACKLOG = 64;
// How long StopTcpServer waits for the server worker to acknowledge the stop before it closes the
// server anyway.
constexpr uint32_t STOP_SERVER_WAIT_MS = 3000;
// Largest TCP port; SetSerialClientPort refuses anything above it, and zero.
constexpr uint32_t MAX_TCP_PORT = 65535;

// Pairs of hex digits to bytes; each pair converts like strtoul, stopping at the first
// character that is not a digit. Empty when the text is empty or of odd length.
std::string HexToBytes(const std::string& text)
{
    std::string bytes;
    // Example: "0d0A" gives the two bytes 0x0D 0x0A, while "ABC" gives an empty result, which
    // SendUartMsg treats as nothing to send.
    if (text.empty() || text.size() % 2 != 0) {
        return bytes;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    return bytes;
}

// Decimal text to an unsigned value. Text without leading digits, an empty string included, yields
// 0, which SetSerialClientPort then refuses.
uint32_t ToUInt(const std::string& value)
{
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

} // namespace

SerialController::SerialController(CSF::CCsfServer& server, IMemAdapter& memAdapter)
    : IManagedEventSink("SerialController"),
      m_Log(log4cpp::Category::getInstance("sollwind.serialContoller")),
      m_Engine(server.GetDataEngine()),
      m_Rs232Hal(memAdapter),
      m_ReadThread(std::make_unique<XP::CThread>([this] { return ReadWorkerPass(); }, "SerialRs232ReadWorker",
                                                 XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_StopServerSem(0),
      m_Inst(".1"),
      m_ConfigLock("SerialConfig"),
      m_PeerLock("SerialPeers"),
      m_CommandLock("SerialCommands"),
      m_RowLock("SerialRows"),
      m_ReadFailureLog(60)
{
    // Raw input mode is set only on an opened port. A failed open leaves the driver closed, and
    // ReadBurst then logs no read failures for it.
    if (m_Rs232Hal.Open(DEVICE_PATH)) {
        m_Rs232Hal.SetRawInputMode();
    }
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this);
    (void)m_Engine.CreateList(CUSTOM_CMD_LIST, m_Inst, this, this);
    (void)m_Engine.CreateList(DATA_LIST, m_Inst, this);
    (void)m_Engine.RegRecordRowHandler(CUSTOM_CMD_LIST, m_Inst, this);
    // By this point m_ServerThread exists, and m_ClientThread too for a receiver, but neither is
    // run on this path; the destructor still cancels them.
    if (!StartTcp()) {
        return;
    }
    m_ServerThread->Run();
    if (m_ClientThread) {
        m_ClientThread->Run();
    }
    // Saved values are applied after the TCP workers start but before the read worker, so the
    // stored port settings are in place before the first read.
    Initialize();
    m_ReadThread->Run();
}

// m_Stopping is set before anything else so that a client pass in progress does not reconnect. The
// server is stopped through its worker's handshake before the threads are cancelled.
SerialController::~SerialController()
{
    m_Stopping = true;
    m_ReadThread->Cancel();
    StopTcpServer();
    StopTcpClient();
    if (m_ServerThread) {
        m_ServerThread->Cancel();
    }
    if (m_ClientThread) {
        m_ClientThread->Cancel();
    }
}

// Only a receiver gets a client and its worker; the client's observers feed peer data to the port
// and flag a reconnect. The server's observers are subscribed only after start succeeds.
// m_ServerStarted then lets sends and StopTcpServer's handshake proceed.
bool SerialController::StartTcp()
{
    if (CommonInterface::GetUnitMode(m_Engine, m_Log) == UNIT_MODE_RECEIVER) {
        m_ClientThread =
            std::make_unique<XP::CThread>([this] { return ClientWorkerPass(); }, "SerialClientConnectServerWorker");
        m_TcpClient = std::make_unique<TcpClient>();
        m_TcpClient->subscribe({"", [this](const char* msg, size_t size) { ClientIncomingMsg(msg, size); },
                                [this](const pipe_ret_t& reason) { ClientDisconnection(reason); }});
    }
    m_ServerThread =
        std::make_unique<XP::CThread>([this] { return ServerWorkerPass(); }, "SerialServerConnectClientWorker");
    m_TcpServer = std::make_unique<TcpServer>();
    const pipe_ret_t started = m_TcpServer->start(TCP_PORT, TCP_BACKLOG, true);
    if (!started.isSuccessful()) {
        SW_LOG_ERROR(m_Log, "start tcp server failed: %s", started.message().c_str());
        return false;
    }
    m_ServerStarted = true;
    m_TcpServer->subscribe(
        {"", [this](const std::string& ip, uint16_t port, const std::string& msg) { ServerIncomingMsg(ip, port, msg); },
         [this](const std::string& ip, uint16_t port, const std::string& reason) {
             ServerDisconnection(ip, port, reason);
         }});
    return true;
}

void SerialController::Initialize()
{
    // The group name is GROUP followed by the instance string. Each saved variable of each row is
    // replayed through HandleVars as if it had just been written.
    ApplySavedValues(std::string(GROUP) + m_Inst.OidStr());
    LoadCustomCommands();
    PublishStatus("serialConnectClientStatus", LOCK_UNLOCKED);
    PublishStatus("serialConnectServerStatus", LOCK_UNLOCKED);
}

void SerialController::ApplySavedValues(const std::string& group)
{
    const CSF::CParam groups = m_Engine.GetGroups(DB_USER, {group}, CSF::COid(".0")).Val();
    const CSF::CParam& rows = groups[group];
    for (size_t i = 0; i < rows.Length(); ++i) {
        const CSF::COid inst(rows.GetKey(i));
        const CSF::CParam& vars = rows[i];
        for (size_t j = 0; j < vars.Length(); ++j) {
            HandleVars(vars.GetKey(j), inst, vars[j].ToString());
        }
    }
}

// Each saved row of the custom command list becomes a map entry keyed by its row instance string.
void SerialController::LoadCustomCommands()
{
    const CSF::CParam groups = m_Engine.GetGroups(DB_USER, {CUSTOM_CMD_LIST}, CSF::COid(".0")).Val();
    const CSF::CParam& rows = groups[CUSTOM_CMD_LIST];
    for (size_t i = 0; i < rows.Length(); ++i) {
        StoreCustomCmd(CSF::COid(rows.GetKey(i)), rows[i]);
    }
}

// Absent fields default to hex mode 0 and an empty command, and a row already in the map is
// overwritten.
void SerialController::StoreCustomCmd(const CSF::COid& rowInst, const CSF::CParam& rowData)
{
    CustomCmd_t cmd;
    cmd.hexMode = rowData["serialcustomercmdHexMode"].ToUInt32(0);
    cmd.rawCmd = rowData["serialcustomercmdRawCmd"].ToString("");
    XP::CMutexLocker lock(m_CommandLock);
    m_CustomCmds[rowInst.OidStr()] = cmd;
}

// Events are only logged; settings change through ExecuteOp.
void SerialController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&,
                                   const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label = %s, inst = %s, value = %s", "HandleEvent", name.c_str(), inst.c_str(),
                 newVal.c_str());
}

// Every op is accepted whatever its label: the value is applied at once through HandleVars and a
// default CRet is returned.
CSF::CRet SerialController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    HandleVars(op.Label(), op.Inst(), op.Value().ToString());
    return CSF::CRet();
}

// Port setters are tried first, then the other handlers, and a label found in neither is ignored.
// Example: label serialSpeed with value "115200" calls SetSpeed(115200) on the driver. Both tables
// are function-local statics, built once on the first call.
void SerialController::HandleVars(const std::string& label, const CSF::COid& inst, const std::string& value)
{
    SW_LOG_DEBUG(m_Log, "%s label = %s, inst = %s, value = %s", "HandleVars", label.c_str(), inst.c_str(),
                 value.c_str());
    using Setter_t = void (Rs232Hal::*)(uint32_t);
    static const std::map<std::string, Setter_t> PORT_SETTERS = {
        {"serialSpeed", &Rs232Hal::SetSpeed},       {"serialDataBits", &Rs232Hal::SetDataBits},
        {"serialStopBits", &Rs232Hal::SetStopBits}, {"serialFlowControl", &Rs232Hal::SetFlowControl},
        {"serialParity", &Rs232Hal::SetParity},
    };
    // serialReadDataTimeout is stored straight into an atomic that the read worker reads for each
    // burst, so no lock is involved.
    static const std::map<std::string, std::function<void(SerialController&, const CSF::COid&, const std::string&)>>
        HANDLERS = {
            {"serialConnectState", [](auto& s, auto&, auto& v) { s.SetConnectSetting("serialConnectState", v); }},
            {"serialConnectIpAddress",
             [](auto& s, auto&, auto& v) { s.SetConnectSetting("serialConnectIpAddress", v); }},
            {"serialConnectNic", [](auto& s, auto&, auto& v) { s.SetConnectSetting("serialConnectNic", v); }},
            {"serialControlCmd", [](auto& s, auto&, auto& v) { s.RunControlCmd(v); }},
            {"serialRawCmd", [](auto& s, auto&, auto& v) { s.SendUartMsg(v, s.CmdHexMode()); }},
            {"serialCmdHexMode", [](auto& s, auto&, auto& v) { s.SetCmdHexMode(ToUInt(v)); }},
            {"serialcustomercmdRawCmd",
             [](auto& s, auto& i, auto& v) { s.UpdateCustomCmd("serialcustomercmdRawCmd", i, v); }},
            {"serialcustomercmdHexMode",
             [](auto& s, auto& i, auto& v) { s.UpdateCustomCmd("serialcustomercmdHexMode", i, v); }},
            {"serialReadDataTimeout", [](auto& s, auto&, auto& v) { s.m_ReadDataTimeoutMs = ToUInt(v); }},
            {"serialClientPort", [](auto& s, auto&, auto& v) { s.SetSerialClientPort(ToUInt(v)); }},
        };
    if (auto setter = PORT_SETTERS.find(label); setter != PORT_SETTERS.end()) {
        (m_Rs232Hal.*(setter->second))(ToUInt(value));
    } else if (auto handler = HANDLERS.find(label); handler != HANDLERS.end()) {
        handler->second(*this, inst, value);
    }
}

// The hex mode used for serialRawCmd writes shares m_CommandLock with the custom command map.
uint32_t SerialController::CmdHexMode()
{
    XP::CMutexLocker lock(m_CommandLock);
    return m_CmdHexMode;
}

void SerialController::SetCmdHexMode(uint32_t hexMode)
{
    XP::CMutexLocker lock(m_CommandLock);
    m_CmdHexMode = hexMode;
}

// Any label other than the first two is taken as the NIC. The client worker holds this lock for a
// whole pass, so a write can wait for a connect in progress. The next pass reconnects a connected
// client with the new values.
void SerialController::SetConnectSetting(const std::string& label, const std::string& value)
{
    XP::CMutexLocker lock(m_ConfigLock);
    if (label == "serialConnectState") {
        m_ConnectState = ToUInt(value);
    } else if (label == "serialConnectIpAddress") {
        m_ConnectIpAddress = value;
    } else {
        m_ConnectNic = ToUInt(value);
    }
    m_ConfigChanged = true;
}

// The command is copied out of the map and the lock released before sending, because SendUartMsg
// calls into the TCP objects and the port.
void SerialController::RunControlCmd(const std::string& rowInst)
{
    // The unwritten default names no row; it comes back at every start.
    if (rowInst.empty()) {
        return;
    }
    CustomCmd_t cmd;
    {
        XP::CMutexLocker lock(m_CommandLock);
        auto it = m_CustomCmds.find(rowInst);
        if (it == m_CustomCmds.end()) {
            SW_LOG_ERROR(m_Log, "Not found in the cmd map.");
            return;
        }
        cmd = it->second;
    }
    SendUartMsg(cmd.rawCmd, cmd.hexMode);
}

// Only rows already stored by LoadCustomCommands or RecordRowCreate are changed; a write to an
// unknown row is dropped.
void SerialController::UpdateCustomCmd(const std::string& label, const CSF::COid& inst, const std::string& value)
{
    XP::CMutexLocker lock(m_CommandLock);
    auto it = m_CustomCmds.find(inst.OidStr());
    if (it == m_CustomCmds.end()) {
        return;
    }
    if (label == "serialcustomercmdRawCmd") {
        it->second.rawCmd = value;
    } else {
        it->second.hexMode = ToUInt(value);
    }
}

// The payload goes first to the server's peers, then to the client's peer, then to the port. Send
// results are not checked, so a missing peer does not stop the port write.
void SerialController::SendUartMsg(const std::string& command, uint32_t hexMode)
{
    const std::string bytes = hexMode == ENABLE_ON ? HexToBytes(command) : command;
    if (bytes.empty()) {
        return;
    }
    const XP::CByteSlice data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    (void)ServerSendMessage(data);
    (void)ClientSendMessage(data);
    WriteToPort(data.Data(), data.Size());
}

// Write and flush results are ignored. Callers include the TCP receive threads as well as the
// parameter thread.
void SerialController::WriteToPort(const uint8_t* data, size_t size)
{
    (void)m_Rs232Hal.Write(data, size);
    (void)m_Rs232Hal.Flush();
}

void SerialController::SetSerialClientPort(uint32_t port)
{
    // The value lands in the service script: one outside the port range would break the SSH
    // service at every start.
    if (port == 0 || port > MAX_TCP_PORT) {
        SW_LOG_ERROR(m_Log, "serialClientPort %u is not a TCP port, the SSH service keeps its port", port);
        return;
    }
    const std::string expression = "s/SERIAL_CLIENT_PORT=[0-9][0-9]*/SERIAL_CLIENT_PORT=" + std::to_string(port) + "/g";
    const std::string script = XP::DeviceRoot::Resolve(SSH_SCRIPT);
    SW_LOG_DEBUG(m_Log, "Executing command: sed -i %s %s", expression.c_str(), script.c_str());
    const int sedResult = XP::CProgramRunner::Run({"sed", "-i", expression, script});
    if (sedResult != 0) {
        SW_LOG_ERROR(m_Log, "Failed to update SERIAL_CLIENT_PORT using sed, result: %d", sedResult);
        return;
    }
    // The service is restarted only after sed succeeded, so a failed edit leaves it running on its
    // old port.
    const int restartResult = XP::CProgramRunner::Run({SSH_SCRIPT, "restart"});
    if (restartResult != 0) {
        SW_LOG_ERROR(m_Log, "Failed to restart SSH service, result: %d", restartResult);
        return;
    }
    SW_LOG_DEBUG(m_Log, "SSH service restarted successfully after port change to %u", port);
}

// A row is recorded only when its status is 4, or 5 with both command fields present; any other
// status returns without storing or marking it. A recorded row goes into the command map and into
// the engine's list.
CSF::CRet SerialController::RecordRowCreate(CSF::CRowS& row, CSF::CTxnS&, CSF::CServerDataEngine& engine)
{
    const int32_t status = row.Value().ToInt32(0);
    const CSF::CParam& data = row.RowData();
    const bool complete = data.KeyExists("serialcustomercmdRawCmd") && data.KeyExists("serialcustomercmdHexMode");
    if (status != 4 && !(status == 5 && complete)) {
        return CSF::CRet();
    }
    StoreCustomCmd(row.RowInst(), data);
    (void)engine.InsertRow(CUSTOM_CMD_LIST, m_Inst, row.RowInst(), data);
    row.MarkRecorded();
    return CSF::CRet();
}

// The engine row and the map entry are removed whether or not either exists; erasing an absent key
// leaves the map unchanged.
CSF::CRet SerialController::RecordRowDestroy(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine& engine)
{
    (void)engine.RemoveRow(CUSTOM_CMD_LIST, m_Inst, op.Inst());
    {
        XP::CMutexLocker lock(m_CommandLock);
        m_CustomCmds.erase(op.Inst().OidStr());
    }
    op.MarkRecorded();
    return CSF::CRet();
}

// The stop is a handshake. The server worker sees m_StopServerRequest after its current accept,
// which times out within a second, then signals the semaphore and stops, so close does not race an
// accept. If the server never started, no wait is made. After three seconds without a signal, the
// server is closed anyway.
void SerialController::StopTcpServer()
{
    if (!m_TcpServer) {
        return;
    }
    if (m_ServerStarted) {
        m_StopServerRequest = true;
        (void)m_StopServerSem.Wait(STOP_SERVER_WAIT_MS);
    }
    const pipe_ret_t closed = m_TcpServer->close();
    if (closed.isSuccessful()) {
        SW_LOG_DEBUG(m_Log, "Server stop succeeded");
    } else {
        SW_LOG_ERROR(m_Log, "Server stop failed :%s", closed.message().c_str());
    }
}

// Holding m_ConfigLock keeps the client worker from connecting while the client is being closed.
void SerialController::StopTcpClient()
{
    if (!m_TcpClient) {
        return;
    }
    XP::CMutexLocker lock(m_ConfigLock);
    const pipe_ret_t closed = m_TcpClient->close();
    if (closed.isSuccessful()) {
        SW_LOG_DEBUG(m_Log, "closed client successfully");
    } else if (m_ClientConnected) {
        SW_LOG_ERROR(m_Log, "closing client failed :%s", closed.message().c_str());
    } else {
        // A client that never reached its peer has nothing to close.
        SW_LOG_DEBUG(m_Log, "closing client failed :%s", closed.message().c_str());
    }
    m_ClientConnected = false;
}

// Attach and detach bracket the update because this runs on worker threads as well as on the
// constructing thread.
void SerialController::PublishStatus(const char* name, uint32_t lock)
{
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(lock));
    (void)m_Engine.DetachThread();
}
