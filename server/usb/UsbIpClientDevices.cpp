// UsbIpClient: imports, local device reports, the rows of "UsbDevice" and the device list.
#include "usb/UsbIpClient.h"

#include "csf/CServerDataEngine.h"
#include "usb/UsbDeviceIdentity.h"
#include "usb/UsbDeviceRow.h"
#include "usb/UsbIpClientPorts.h"
#include "usb/UsbIpUtils.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <unistd.h>

namespace {

// Prefix test at position 0: "3-1" matches, while "1-3" and "13-1" do not.
bool OnVhciBus(const std::string& busId)
{
    return busId.rfind(UsbIpClient::VHCI_BUS_PREFIX, 0) == 0;
}

} // namespace

void UsbIpClient::AttachRemoteDevice(const std::string& host, const std::string& remoteBusId)
{
    SW_LOG_DEBUG(m_Log, "try to attach %s/%s", host.c_str(), remoteBusId.c_str());
    // A negative socket means the attach failed; nothing is recorded and no clean-up is scheduled.
    const int socket = UsbIpUtils::AttachDevice(host, remoteBusId, Connector());
    if (socket < 0) {
        return;
    }
    Device_t device;
    device.remoteBusId = remoteBusId;
    device.host = host;
    device.socket = socket;
    bool replacedReady = false;
    std::string replacedLocalBusId;
    {
        std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
        auto partner = m_Clients.find(host);
        if (partner == m_Clients.end()) {
            // Still ours: released by the clean-up, or when the device shows up locally.
            SW_LOG_DEBUG(m_Log, "keep dev %s/%s(%d) of an erased client", host.c_str(), remoteBusId.c_str(), socket);
            m_Orphans.push_back(device);
        } else {
            replacedReady = ReplaceDevice(partner->second, device, replacedLocalBusId);
        }
    }
    // The replaced row is removed and the list is redelivered only after the partner lock is
    // released.
    if (replacedReady) {
        RemoveDeviceFromDatabase(replacedLocalBusId);
        NotifyUsbGadget(REMOVAL_LIST_DELAY_MS);
    }
    // Each attach restarts the single clean-up slot. With attaches at 0 ms and 3000 ms, the
    // clean-up runs at 7000 ms, so the first device gets 7 s to show up.
    PostInto(EVENT_CLEAR_UNREADY, &UsbIpClient::ScheduleClearUnreadyDeviceEvent, UNREADY_TIMEOUT_MS);
}

// Under the partner lock: true when a ready import of the same remote bus id gave way; its row
// is the caller's to remove once the lock is released.
bool UsbIpClient::ReplaceDevice(Client_t& client, const Device_t& device, std::string& readyLocalBusId)
{
    bool wasReady = false;
    auto old = client.devices.find(device.remoteBusId);
    if (old != client.devices.end()) {
        Device_t& previous = old->second;
        wasReady = previous.ready;
        SW_LOG_DEBUG(m_Log, "remove old %s dev %s/%s(%d)", wasReady ? "ready" : "unready", previous.host.c_str(),
                     previous.remoteBusId.c_str(), previous.socket);
        // The previous import's port and socket are released before its map slot is overwritten.
        CloseUsbipDevice(previous);
        if (wasReady) {
            readyLocalBusId = previous.localBusId;
        }
        client.devices.erase(old);
    }
    // Stored unready with an empty local bus id, which is how CloseUsbipDevice later finds its
    // port through the port record.
    client.devices[device.remoteBusId] = device;
    SW_LOG_DEBUG(m_Log, "add unready dev %s/%s(%d)", device.host.c_str(), device.remoteBusId.c_str(), device.socket);
    return wasReady;
}

// Unready devices have no row yet, so timing them out closes them without touching "UsbDevice";
// ready ones are kept.
void UsbIpClient::ScheduleClearUnreadyDeviceEvent()
{
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    for (auto& entry : m_Clients) {
        auto& devices = entry.second.devices;
        for (auto device = devices.begin(); device != devices.end();) {
            if (device->second.ready) {
                ++device;
                continue;
            }
            SW_LOG_DEBUG(m_Log, "remove unready dev %s/%s after timeout", device->second.host.c_str(),
                         device->second.remoteBusId.c_str());
            CloseUsbipDevice(device->second);
            // erase returns the next iterator, which keeps the walk valid.
            device = devices.erase(device);
        }
    }
    // Re-enters the partner lock, which is allowed because it is recursive.
    ReleaseOrphans();
}

void UsbIpClient::ReleaseOrphans()
{
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    for (Device_t& orphan : m_Orphans) {
        SW_LOG_DEBUG(m_Log, "remove unready dev %s/%s after timeout", orphan.host.c_str(), orphan.remoteBusId.c_str());
        CloseUsbipDevice(orphan);
    }
    m_Orphans.clear();
}

void UsbIpClient::GetDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg)
{
    // Waits up to 400 ms for room; a report that still does not fit is lost, with only a log line.
    if (!m_NotifyQueue.Send(msg, MSG_ENQUEUE_WAIT_MS)) {
        SW_LOG_ERROR(m_Log, "enqueue device notify msg failed");
    }
}

bool UsbIpClient::ProcessDeviceNotifyThread()
{
    UsbDeviceNotifyMsg_t msg;
    // Bounded, so that a stop joins this thread however quiet the bus is.
    if (m_NotifyQueue.Receive(msg, NOTIFY_WAIT_MS)) {
        ProcessDeviceNotifyMsg(msg);
    }
    return true;
}

void UsbIpClient::ProcessDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg)
{
    // Devices not on the vhci bus, such as "1-1.2", are this unit's own and are ignored.
    if (!OnVhciBus(msg.info.busId)) {
        SW_LOG_DEBUG(m_Log, "ignore local dev %s", msg.info.busId.c_str());
        return;
    }
    if (msg.attached) {
        HandleArrival(msg);
    } else {
        HandleDeparture(msg);
    }
}

void UsbIpClient::HandleArrival(const UsbDeviceNotifyMsg_t& msg)
{
    const std::string& localBusId = msg.info.busId;
    Device_t found;
    // The port record supplies host, remote bus id and socket, which are the keys used to match
    // the arrival to an import.
    if (!UsbIpUtils::GetRemoteInfo(localBusId, found.host, found.remoteBusId, found.socket)) {
        SW_LOG_WARN(m_Log, "get remote info failed for %s, will re-attach it later", localBusId.c_str());
        return;
    }
    found.localBusId = localBusId;
    // A unique_lock is used so it can be released before IgnoreArrival and the database write,
    // which run without the lock.
    std::unique_lock<std::recursive_mutex> lock(m_PartnerLock);
    auto partner = m_Clients.find(found.host);
    if (partner == m_Clients.end()) {
        lock.unlock();
        SW_LOG_INFO(m_Log, "ignore adding dev %s, the tcp client has been erased", localBusId.c_str());
        IgnoreArrival(found);
        return;
    }
    auto device = partner->second.devices.find(found.remoteBusId);
    // Another socket: the port of an import that has since given way to a newer one.
    if (device == partner->second.devices.end() || device->second.socket != found.socket) {
        lock.unlock();
        SW_LOG_INFO(m_Log, "ignore adding dev %s, never happen", localBusId.c_str());
        IgnoreArrival(found);
        return;
    }
    // The device is marked ready under the lock, while its row is written after the lock is
    // released.
    device->second.id = msg.info.id;
    device->second.localBusId = localBusId;
    device->second.ready = true;
    lock.unlock();
    AddDeviceToDatabase(msg);
    // A partner dropped meanwhile took the device out before its row was there to remove.
    if (!IsStillReady(found)) {
        SW_LOG_DEBUG(m_Log, "dev %s went while it was published", localBusId.c_str());
        RemoveDeviceFromDatabase(localBusId);
        return;
    }
    SW_LOG_DEBUG(m_Log, "add remote dev %s(%d) %04x:%04x <- %s/%s", localBusId.c_str(), found.socket,
                 msg.info.id.vendorId, msg.info.id.productId, found.host.c_str(), found.remoteBusId.c_str());
    // Delivered at once unless some device is still unready, in which case the delay becomes 3000
    // ms.
    NotifyUsbGadget(0);
}

bool UsbIpClient::IsStillReady(const Device_t& device)
{
    // All four keys must match, so a newer import with the same remote bus id but another socket
    // counts as gone.
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    auto partner = m_Clients.find(device.host);
    if (partner == m_Clients.end()) {
        return false;
    }
    auto found = partner->second.devices.find(device.remoteBusId);
    return found != partner->second.devices.end() && found->second.ready && found->second.socket == device.socket &&
           found->second.localBusId == device.localBusId;
}

// The socket number in the port record may by now name another descriptor: only a socket this
// side still holds for that very attach is closed.
void UsbIpClient::IgnoreArrival(const Device_t& arrived)
{
    (void)UsbIpUtils::DetachDevice(arrived.localBusId);
    // Only an orphan matching host, remote bus id and socket is closed and dropped. An arrival for
    // a replaced import of a live partner matches none and is only detached.
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    for (auto orphan = m_Orphans.begin(); orphan != m_Orphans.end(); ++orphan) {
        if (orphan->host == arrived.host && orphan->remoteBusId == arrived.remoteBusId &&
            orphan->socket == arrived.socket) {
            SW_LOG_DEBUG(m_Log, "close held sockfd %d of %s/%s", orphan->socket, orphan->host.c_str(),
                         orphan->remoteBusId.c_str());
            ::close(orphan->socket);
            m_Orphans.erase(orphan);
            return;
        }
    }
}

void UsbIpClient::HandleDeparture(const UsbDeviceNotifyMsg_t& msg)
{
    const std::string& localBusId = msg.info.busId;
    bool removed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
        for (auto& entry : m_Clients) {
            auto& devices = entry.second.devices;
            // At most one device is removed, since erase invalidates the iterator, the break
            // leaves at once, and the outer loop's later inner loops stop on removed.
            for (auto device = devices.begin(); device != devices.end() && !removed; ++device) {
                if (device->second.localBusId != localBusId) {
                    continue;
                }
                CloseUsbipDevice(device->second);
                devices.erase(device);
                SW_LOG_DEBUG(m_Log, "remove dev %s", localBusId.c_str());
                removed = true;
                break;
            }
        }
    }
    // A device no longer in the map was already closed elsewhere, so no row is removed for it
    // here.
    if (!removed) {
        SW_LOG_DEBUG(m_Log, "ignore removing %s", localBusId.c_str());
        return;
    }
    RemoveDeviceFromDatabase(localBusId);
    NotifyUsbGadget(REMOVAL_LIST_DELAY_MS);
}

void UsbIpClient::AddDeviceToDatabase(const UsbDeviceNotifyMsg_t& msg)
{
    std::string manufacturer;
    std::string product;
    (void)m_DeviceMonitor->GetStringDescriptors(msg.info.id, manufacturer, product);
    const CSF::CParam row = UsbDeviceRowData(MakeUsbDeviceRow(msg.info, manufacturer, product));
    (void)m_Engine.AttachThread();
    (void)m_Engine.InsertRow(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE), GetOidFromBusid(msg.info.busId),
                             row);
    (void)m_Engine.DetachThread();
}

void UsbIpClient::RemoveDeviceFromDatabase(const std::string& localBusId)
{
    (void)m_Engine.AttachThread();
    (void)m_Engine.RemoveRow(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE), GetOidFromBusid(localBusId));
    (void)m_Engine.DetachThread();
}

// On a partner already taken out of the map, with no lock held.
void UsbIpClient::RemoveDevicesInClient(Client_t& client)
{
    // Rows exist only for ready devices, and a single delayed delivery covers them all.
    bool anyReady = false;
    for (auto& entry : client.devices) {
        Device_t& device = entry.second;
        SW_LOG_DEBUG(m_Log, "close %s/%s(%d)", device.host.c_str(), device.remoteBusId.c_str(), device.socket);
        CloseUsbipDevice(device);
        if (device.ready) {
            RemoveDeviceFromDatabase(device.localBusId);
            anyReady = true;
        }
        SW_LOG_DEBUG(m_Log, "remove dev %s/%s", device.host.c_str(), device.remoteBusId.c_str());
    }
    client.devices.clear();
    if (anyReady) {
        NotifyUsbGadget(REMOVAL_LIST_DELAY_MS);
    }
}

// A device not yet on the local bus has no local bus id to detach by: its port is found
// through the record its attach left.
void UsbIpClient::CloseUsbipDevice(Device_t& device)
{
    if (device.localBusId.empty()) {
        if (!UsbIpClientPorts::ReleasePort(device.host, device.remoteBusId, device.socket)) {
            SW_LOG_DEBUG(m_Log, "no vhci port recorded for %s/%s(%d)", device.host.c_str(), device.remoteBusId.c_str(),
                         device.socket);
        }
    } else {
        (void)UsbIpUtils::DetachDevice(device.localBusId);
    }
    // The socket is set to -1 after closing, so a second close of the same record does nothing to
    // it.
    if (device.socket >= 0) {
        ::close(device.socket);
        device.socket = -1;
    }
}

void UsbIpClient::RefreshDeviceList(bool& someUnready)
{
    // The list lock is taken inside the partner lock, which is the nesting order the side allows.
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    std::vector<UsbDeviceId_t> list;
    for (const auto& partner : m_Clients) {
        for (const auto& entry : partner.second.devices) {
            if (entry.second.ready) {
                list.push_back(entry.second.id);
            } else {
                // The flag is only ever set here, so callers must start it at false.
                someUnready = true;
            }
        }
    }
    std::lock_guard<std::mutex> listLock(m_ListLock);
    m_DeviceList = list;
}

void UsbIpClient::NotifyUsbGadget(uint32_t delayMs)
{
    bool someUnready = false;
    RefreshDeviceList(someUnready);
    // For example, NotifyUsbGadget(0) with one device still unready posts the delivery at 3000 ms.
    PostInto(EVENT_GADGET_NOTIFY, &UsbIpClient::PutDeviceListFunctor, someUnready ? UNREADY_LIST_DELAY_MS : delayMs);
}

void UsbIpClient::PutDeviceListFunctor()
{
    std::vector<UsbDeviceId_t> list;
    {
        std::lock_guard<std::mutex> lock(m_ListLock);
        // Copied under the list lock so subscribers receive a snapshot.
        list = m_DeviceList;
    }
    // Called without the list lock, so a subscriber may ask this side for anything.
    SW_LOG_DEBUG(m_Log, "put %lu devs to subscriber", static_cast<unsigned long>(list.size()));
    m_ListSubscribers.Fire(list);
}
