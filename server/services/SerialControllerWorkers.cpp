// The serial bridge's moving parts: the three workers, the TCP observers and the sends.
#include "services/SerialController.h"

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "tcp/TcpClient.h"
#include "tcp/TcpServer.h"
#include "xp/CThread.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

// Each accept waits at most this long, which bounds how soon the server worker notices a stop
// request.
constexpr uint32_t ACCEPT_TIMEOUT_S = 1;
// A connect runs under m_ConfigLock, so setting writes and StopTcpClient can wait up to this long.
constexpr uint32_t CONNECT_TIMEOUT_S = 5;
// Pause after each client pass, taken outside the lock, so a dropped or disabled connection is
// revisited about once a second.
constexpr uint32_t CLIENT_PASS_PAUSE_MS = 1000;
// A read waits this long for the first byte, so that Cancel ends the read worker in time.
constexpr uint32_t FIRST_BYTE_WAIT_MS = 500;
// After a read that failed at once (port closed, hung up), the worker waits this long.
constexpr uint32_t READ_FAILURE_BACKOFF_MS = 1000;
// Granularity at which ReadWorkerSleep checks for cancellation.
constexpr uint32_t SLEEP_STEP_MS = 50;

} // namespace

// Every path returns true, so the worker ends only when cancelled. A burst is sent to TCP peers
// before it is stored as a data row.
bool SerialController::ReadWorkerPass()
{
    // A burst is capped at MAX_BURST bytes; longer data continues in the next pass.
    uint8_t buffer[MAX_BURST];
    const size_t size = ReadBurst(buffer);
    if (size == 0) {
        return true;
    }
    SW_LOG_DEBUG(m_Log, "Rs232 receive %ld data %.*s", static_cast<long>(size), static_cast<int>(size),
                 reinterpret_cast<const char*>(buffer));
    SendIpMessage(XP::CByteSlice(buffer, size));
    AddDataRow(buffer, size);
    return true;
}

// A burst is the first read plus whatever arrives during m_ReadDataTimeoutMs. Example: 10 bytes
// arrive, the worker sleeps 100 ms, then a non-blocking read takes up to 1014 more. Bytes spaced
// within that window therefore travel as one message.
size_t SerialController::ReadBurst(uint8_t* buffer)
{
    const auto start = std::chrono::steady_clock::now();
    const size_t first = m_Rs232Hal.Read(buffer, MAX_BURST, FIRST_BYTE_WAIT_MS);
    // A zero result that took less than half the wait, 250 ms, counts as an immediate failure.
    if (first == 0) {
        // Nothing within the wait is normal; nothing at once means the port failed, and
        // the worker backs off rather than spin on it.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(FIRST_BYTE_WAIT_MS / 2)) {
            // A port that never opened was reported when it failed to; only a failing open port is.
            if (m_Rs232Hal.IsOpen()) {
                // Repeated failures are rate limited through m_ReadFailureLog.
                SW_LOG_WARN_LIMITED(m_Log, m_ReadFailureLog, "Rs232 read from %s failed", DEVICE_PATH);
            }
            ReadWorkerSleep(READ_FAILURE_BACKOFF_MS);
        }
        return 0;
    }
    // A cancel during this sleep cuts the window short, and the bytes read so far are still
    // returned.
    ReadWorkerSleep(m_ReadDataTimeoutMs);
    return first + m_Rs232Hal.NonBlockingRead(buffer + first, MAX_BURST - first);
}

// Example: 120 ms sleeps 50, 50, then 20 ms, checking for a cancel request before each step.
void SerialController::ReadWorkerSleep(uint32_t ms)
{
    for (uint32_t slept = 0; slept < ms && !m_ReadThread->IsCancelRequested(); slept += SLEEP_STEP_MS) {
        XP::CThread::Sleep(std::min(SLEEP_STEP_MS, ms - slept));
    }
}

void SerialController::AddDataRow(const uint8_t* data, size_t size)
{
    // Each row is named by m_Inst followed by the tick count taken at the time of the burst.
    const CSF::COid row = m_Inst + CSF::COid::Str2Oid(std::to_string(XP::Time::GetTicks1G()), true);
    CSF::CParam rowData(CSF::CParam::TYPE_OBJECT);
    rowData["serialdataMessage"] = CSF::CParam(std::string(reinterpret_cast<const char*>(data), size));
    (void)m_Engine.AttachThread();
    {
        XP::CMutexLocker lock(m_RowLock);
        // Once MAX_DATA_ROWS rows exist, the oldest is removed before the new one is inserted.
        // m_DataRows mirrors the list in insertion order, so the table holds at most 200 rows.
        if (m_DataRows.size() >= MAX_DATA_ROWS) {
            (void)m_Engine.RemoveRow(DATA_LIST, m_Inst, m_DataRows.front());
            m_DataRows.pop_front();
        }
        (void)m_Engine.InsertRow(DATA_LIST, m_Inst, row, rowData);
        m_DataRows.push_back(row);
    }
    (void)m_Engine.DetachThread();
}

// Returns false, ending the worker, when there is no server or once a stop has been requested.
bool SerialController::ServerWorkerPass()
{
    if (!m_TcpServer) {
        return false;
    }
    std::string ip;
    uint16_t port = 0;
    try {
        (void)m_TcpServer->acceptClient(ACCEPT_TIMEOUT_S, ip, port);
        PublishStatus("serialConnectServerStatus", LOCK_LOCKED);
        SW_LOG_DEBUG(m_Log, "Accepting new client with IP: [%s]:[%d]", ip.c_str(), port);
        XP::CMutexLocker lock(m_PeerLock);
        m_Peers.emplace(ip, port);
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).find("Timeout") == std::string::npos) {
            SW_LOG_ERROR(m_Log, "Accepting client failed: %s", error.what());
        }
    }
    // The request is checked after every accept attempt, so the handshake completes within about
    // one accept timeout.
    if (m_StopServerRequest) {
        // The server is closed right after this signal: no further accept may touch it.
        m_StopServerRequest = false;
        m_StopServerSem.Signal();
        return false;
    }
    return true;
}

// The status returns to unlocked only when the last known peer leaves, and it is published after
// m_PeerLock is released.
void SerialController::ServerDisconnection(const std::string& ip, uint16_t port, const std::string&)
{
    bool none = false;
    {
        XP::CMutexLocker lock(m_PeerLock);
        if (m_Peers.erase(ip) > 0) {
            SW_LOG_DEBUG(m_Log, "Client ip: [%s]:[%d] disconnected!", ip.c_str(), port);
        }
        none = m_Peers.empty();
    }
    if (none) {
        PublishStatus("serialConnectServerStatus", LOCK_UNLOCKED);
    }
}

// Three steps run in order under m_ConfigLock. A settings change on a connected client asks for a
// reconnect, a reconnect request closes the client, and an enabled, unconnected client connects.
// Example: if the IP changes while connected, one pass closes the old connection and connects to
// the new address.
bool SerialController::ClientWorkerPass()
{
    if (!m_TcpClient || m_Stopping) {
        return false;
    }
    {
        XP::CMutexLocker lock(m_ConfigLock);
        if (m_ConfigChanged) {
            if (m_ClientConnected) {
                m_ReconnectNeeded = true;
            }
            m_ConfigChanged = false;
        }
        if (m_ReconnectNeeded) {
            CloseClientLocked();
        }
        // m_Stopping is checked again under the lock because the destructor may have set it while
        // this pass was waiting.
        if (m_ConnectState == ENABLE_ON && !m_ClientConnected && !m_Stopping) {
            ConnectClientLocked();
        }
    }
    XP::CThread::Sleep(CLIENT_PASS_PAUSE_MS);
    return true;
}

void SerialController::CloseClientLocked()
{
    SW_LOG_DEBUG(m_Log, "%s Close old client connection", __func__);
    const pipe_ret_t closed = m_TcpClient->close();
    if (closed.isSuccessful()) {
        SW_LOG_DEBUG(m_Log, "closed client successfully");
    } else {
        SW_LOG_ERROR(m_Log, "closing client failed :%s", closed.message().c_str());
    }
    m_ClientConnected = false;
    m_ReconnectNeeded = false;
    PublishStatus("serialConnectClientStatus", LOCK_UNLOCKED);
}

// The stored NIC number is translated to a network name for the connect. A failed connect leaves
// the status unlocked and is retried on the next pass.
void SerialController::ConnectClientLocked()
{
    const std::string nic = CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(m_ConnectNic));
    const pipe_ret_t connected = m_TcpClient->connectTo(m_ConnectIpAddress, m_ClientServerPort, CONNECT_TIMEOUT_S, nic);
    m_ClientConnected = connected.isSuccessful();
    if (m_ClientConnected) {
        SW_LOG_DEBUG(m_Log, "Client connected successfully");
        PublishStatus("serialConnectClientStatus", LOCK_LOCKED);
    }
}

// Only flags the loss; the client worker closes and reconnects on its next pass.
void SerialController::ClientDisconnection(const pipe_ret_t&)
{
    m_ReconnectNeeded = true;
}

// Peer data goes to the port unchanged and is not relayed to other peers.
void SerialController::ServerIncomingMsg(const std::string&, uint16_t, const std::string& msg)
{
    SW_LOG_DEBUG(m_Log, "Server get msg %.*s", static_cast<int>(msg.size()), msg.data());
    WriteToPort(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
}

void SerialController::ClientIncomingMsg(const char* msg, size_t size)
{
    SW_LOG_DEBUG(m_Log, "Client get msg %.*s", static_cast<int>(size), msg);
    WriteToPort(reinterpret_cast<const uint8_t*>(msg), size);
}

bool SerialController::ServerSendMessage(const XP::CByteSlice& data)
{
    if (!m_TcpServer || !m_ServerStarted) {
        return false;
    }
    const pipe_ret_t sent = m_TcpServer->sendToAllClients(reinterpret_cast<const char*>(data.Data()), data.Size());
    // Server send failures are logged as errors, while client send failures below are logged only
    // at debug level.
    if (!sent.isSuccessful()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ServerSendMessage", "Failed to sendToAllClient :%s",
                  sent.message().c_str());
    }
    return sent.isSuccessful();
}

bool SerialController::ClientSendMessage(const XP::CByteSlice& data)
{
    if (!m_TcpClient) {
        return false;
    }
    const pipe_ret_t sent = m_TcpClient->sendMsg(reinterpret_cast<const char*>(data.Data()), data.Size());
    if (!sent.isSuccessful()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "ClientSendMessage", "Failed to sendMsg :%s", sent.message().c_str());
    }
    return sent.isSuccessful();
}

void SerialController::SendIpMessage(const XP::CByteSlice& data)
{
    (void)ServerSendMessage(data);
    (void)ClientSendMessage(data);
}
