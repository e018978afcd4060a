// UsbIpClient: the pairing channel, its partners, their heartbeats and their ends.
#include "usb/UsbIpClient.h"

#include "tcp/TcpServer.h"
#include "usb/UsbIpControlChannel.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <exception>

namespace {

// What the TCP server throws when the slice passed without a connection: no error.
const char* const ACCEPT_TIMEOUT_TEXT = "Timeout waiting for client";
// Granularity of the back-off after a failed accept: cancellation is checked once per step, so a
// stop waits about one step rather than the whole ACCEPT_FAILURE_SLEEP_MS.
constexpr uint32_t SLEEP_STEP_MS = 50;

} // namespace

// One pass of the accept thread: waits up to ACCEPT_SLICE_S for a connection and hands it to
// AcceptPartner. Every path returns true; a timeout or a failure only ends this pass.
bool UsbIpClient::ProcessTcpServerAcceptThread()
{
    std::string address;
    uint16_t port = 0;
    int socket = -1;
    try {
        socket = m_TcpServer->acceptClient(ACCEPT_SLICE_S, address, port);
    } catch (const std::exception& e) {
        // The exception text is compared exactly; a timeout returns at once with no log and no
        // back-off, while any other failure is logged at a limited rate and then backs off.
        if (std::string(e.what()) != ACCEPT_TIMEOUT_TEXT) {
            SW_LOG_ERROR_LIMITED(m_Log, m_AcceptFailures, "accept client failed: %s", e.what());
            // E.g. with a 50 ms step and a cancel requested at 120 ms, the checks at 0, 50 and 100
            // pass, and the check at 150 ends the wait after three sleeps.
            for (uint32_t slept = 0; slept < ACCEPT_FAILURE_SLEEP_MS && !m_AcceptThread->IsCancelRequested();
                 slept += SLEEP_STEP_MS) {
                XP::CThread::Sleep(SLEEP_STEP_MS);
            }
        }
        return true;
    }
    AcceptPartner(address, port, socket);
    return true;
}

// Only the newest partner is kept. A second connection from an address already recorded is
// refused, and it also tears down every recorded partner and its devices. Otherwise, any current
// partners are told to disconnect and are dropped before the new one is recorded.
void UsbIpClient::AcceptPartner(const std::string& address, uint16_t port, int socket)
{
    // Matched by address only, whatever the port.
    if (IsClientIpExsit(address)) {
        SW_LOG_DEBUG(m_Log, "remove exist client [%s]", address.c_str());
        (void)m_TcpServer->close(socket);
        UninitDevices();
        UpdateConnectStatus();
        return;
    }
    // Done before recording, so the disconnect word and the drop never reach the new partner.
    DisconnectUsbipClients();
    bool recorded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
        // Checked under the lock that the switch-off takes too: either this partner is dropped
        // by it, or it is never recorded.
        if (IsEnabled()) {
            Client_t client;
            client.address = address;
            client.port = port;
            client.socket = socket;
            // Keyed by address, so a later entry for the same address would overwrite this one.
            m_Clients[address] = client;
            recorded = true;
            SW_LOG_DEBUG(m_Log, "add client %s:%d(%d)", address.c_str(), port, socket);
        }
    }
    // Not recorded means switched off; closing here is needed because no map entry exists to drop
    // this socket by later.
    if (!recorded) {
        SW_LOG_INFO(m_Log, "usbip import off, close client %s:%d(%d)", address.c_str(), port, socket);
        (void)m_TcpServer->close(socket);
        return;
    }
    UpdateConnectStatus();
}

bool UsbIpClient::IsClientIpExsit(const std::string& address)
{
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    return m_Clients.count(address) > 0;
}

// Takes the whole map out under the lock, then sends and drops outside it, so no TCP call runs
// with m_PartnerLock held. On the export side, this block posts DisableUsbipServer, which saves
// the enable setting as off.
void UsbIpClient::DisconnectUsbipClients()
{
    ClientMap_t partners = TakePartners();
    for (auto& entry : partners) {
        const std::string word(UsbIpControlChannel::DISCONNECT);
        (void)m_TcpServer->sendToClient(entry.first, word.data(), word.size());
        DropPartner(entry.second);
    }
}

// Does nothing while enabled. Once off, it drops every partner and publishes the status, even when
// there were none.
void UsbIpClient::DropPartnersWhileOff()
{
    if (IsEnabled()) {
        return;
    }
    ClientMap_t partners = TakePartners();
    for (auto& entry : partners) {
        DropPartner(entry.second);
    }
    UpdateConnectStatus();
}

// Swaps the map out under the lock, leaving m_Clients empty for callers to work on the copy
// unlocked; a partner recorded after the swap stays in m_Clients.
UsbIpClient::ClientMap_t UsbIpClient::TakePartners()
{
    ClientMap_t partners;
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    partners.swap(m_Clients);
    return partners;
}

// Only queues the block with a bounded wait and posts ScheduleTcpRxMsgEvent; a queue still full
// after MSG_ENQUEUE_WAIT_MS loses the block. One posted run may drain several blocks, leaving
// later runs an empty queue.
void UsbIpClient::IncomingMsg(const std::string& address, uint16_t port, const std::string& msg)
{
    if (!m_RxQueue.Send(TcpRxMsg_t{address, port, msg}, MSG_ENQUEUE_WAIT_MS)) {
        SW_LOG_ERROR(m_Log, "enqueue tcp rx msg from %s:%d failed", address.c_str(), port);
        return;
    }
    Post(&UsbIpClient::ScheduleTcpRxMsgEvent, 0);
}

// Drains the queue, waiting up to RX_DEQUEUE_WAIT_MS for each next block. A block counts only when
// both address and port match the recorded partner, so blocks from a replaced connection are
// dropped; a match clears the miss count, so any traffic keeps the partner alive.
void UsbIpClient::ScheduleTcpRxMsgEvent()
{
    TcpRxMsg_t msg;
    while (m_RxQueue.Receive(msg, RX_DEQUEUE_WAIT_MS)) {
        bool known = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
            auto found = m_Clients.find(msg.address);
            known = found != m_Clients.end() && found->second.port == msg.port;
            if (known) {
                found->second.missCount = 0;
            }
        }
        if (!known) {
            SW_LOG_DEBUG(m_Log, "drop msg from unknown client %s:%d", msg.address.c_str(), msg.port);
            continue;
        }
        // Attaching runs outside the lock.
        ProcessTcpServerRxMsg(msg.address, msg.message);
    }
}

// Attaches every export token's bus id in the order the block lists them; a heartbeat or an
// oversize block attaches nothing, and a repeated announcement calls AttachRemoteDevice again for
// the same ids.
void UsbIpClient::ProcessTcpServerRxMsg(const std::string& address, const std::string& message)
{
    for (const std::string& busId : UsbIpControlChannel::Parse(message).exportBusIds) {
        AttachRemoteDevice(address, busId);
    }
}

// Counts a miss for each partner and drops those past HEARTBEAT_MISS_LIMIT, while
// ScheduleTcpRxMsgEvent resets the count on traffic. E.g. with a limit of 3, a silent partner is
// kept through the third call and dropped on the fourth, when missCount reaches 4.
void UsbIpClient::ScheduleHeartBeatEvent()
{
    const std::string beat(UsbIpControlChannel::HEARTBEAT);
    std::vector<std::string> addresses;
    std::vector<Client_t> silent;
    {
        std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
        // erase returns the next iterator, so each pass advances either by erase or by ++, never
        // both.
        for (auto partner = m_Clients.begin(); partner != m_Clients.end();) {
            Client_t& client = partner->second;
            addresses.push_back(client.address);
            if (++client.missCount <= HEARTBEAT_MISS_LIMIT) {
                ++partner;
                continue;
            }
            SW_LOG_DEBUG(m_Log, "disconnect %s:%d(%d) because heartbeat timeout", client.address.c_str(), client.port,
                         client.socket);
            // Moved out before the erase, so DropPartner still has the address and socket once the
            // entry is gone.
            silent.push_back(std::move(client));
            partner = m_Clients.erase(partner);
        }
    }
    // A silent partner hears this last beat too before its connection is closed.
    for (const std::string& address : addresses) {
        (void)m_TcpServer->sendToClient(address, beat.data(), beat.size());
    }
    // Dropped only after the sends and outside the lock.
    for (Client_t& client : silent) {
        DropPartner(client);
    }
    if (!silent.empty()) {
        UpdateConnectStatus();
    }
}

// Queued and posted like IncomingMsg, so the map only changes on the posted run; the message text
// is not used.
void UsbIpClient::Disconnected(const std::string& address, uint16_t port, const std::string& /*msg*/)
{
    SW_LOG_DEBUG(m_Log, "disconnected %s:%d by the client", address.c_str(), port);
    if (!m_DisconnectQueue.Send(TcpDisconnectMsg_t{address, port}, MSG_ENQUEUE_WAIT_MS)) {
        SW_LOG_ERROR(m_Log, "enqueue tcp disconnect msg from %s:%d failed", address.c_str(), port);
        return;
    }
    Post(&UsbIpClient::ScheduleDisconnectEvent, 0);
}

// Drains without waiting. An entry is removed only when its port matches, so a late close report
// from an older connection of the same address leaves the newer partner alone. The status is
// published once, and only if something was dropped.
void UsbIpClient::ScheduleDisconnectEvent()
{
    TcpDisconnectMsg_t msg;
    bool dropped = false;
    while (m_DisconnectQueue.TryReceive(msg)) {
        Client_t client;
        bool found = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
            auto partner = m_Clients.find(msg.address);
            if (partner != m_Clients.end() && partner->second.port == msg.port) {
                client = std::move(partner->second);
                m_Clients.erase(partner);
                found = true;
            }
        }
        if (found) {
            DropPartner(client);
            dropped = true;
        }
    }
    if (dropped) {
        UpdateConnectStatus();
    }
}

// Expects the partner to be out of m_Clients already, as every caller here ensures; the connection
// closes before its devices are removed.
void UsbIpClient::DropPartner(Client_t& client)
{
    CloseTcpClient(client);
    RemoveDevicesInClient(client);
    SW_LOG_DEBUG(m_Log, "remove client %s:%d(%d)", client.address.c_str(), client.port, client.socket);
}

// Closed by address rather than by descriptor: the server may have dropped a dead connection
// already and handed its number to a newer one. Every connection of a partner's address goes,
// since a second one from it is never kept.
void UsbIpClient::CloseTcpClient(Client_t& client)
{
    // Repeats until the server reports no close for this address, so it ends once none is left.
    while (m_TcpServer->close(client.address, false).isSuccessful()) {
    }
}

// Drops every partner without sending the disconnect word, then calls ReleaseOrphans.
void UsbIpClient::UninitDevices()
{
    ClientMap_t partners = TakePartners();
    for (auto& entry : partners) {
        DropPartner(entry.second);
    }
    ReleaseOrphans();
}
