// UsbIpServer: hot-plug reports, the device list and its rows, the budget and the VBUS resets.
#include "usb/UsbIpServer.h"

#include "csf/CServerDataEngine.h"
#include "gpio/GpioController.h"
#include "tcp/TcpClient.h"
#include "usb/AlsaMixerPreset.h"
#include "usb/HidApi.h"
#include "usb/UsbDeviceIdentity.h"
#include "usb/UsbDeviceRow.h"
#include "usb/UsbIpUtils.h"
#include "xp/CClock.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <hidapi/hidapi.h>
#include <log4cpp/Category.hh>

#include <exception>
#include <unistd.h>

// Reports are dropped while VBUS is cycled: PowerOffAndForget has emptied the list, and
// TurnVbusPowerOn clears the flag. The enqueue waits up to MSG_ENQUEUE_WAIT_MS (400 ms); if the
// queue is still full, the report is lost and only logged.
void UsbIpServer::GetDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg)
{
    if (m_VbusResetting) {
        SW_LOG_DEBUG(m_Log, "drop dev %s %s msg during vbus resetting", msg.info.busId.c_str(),
                     msg.attached ? "attach" : "detach");
        return;
    }
    if (!m_Queue.Send(msg, MSG_ENQUEUE_WAIT_MS)) {
        SW_LOG_ERROR(m_Log, "enqueue device notify msg failed");
    }
}

// Records a kernel-added device and arms a USB_ENUMERATION_TIMEOUT_MS (5000 ms) event that
// power-cycles VBUS unless the device's report removes the entry first. A repeated kernel event
// for the same name cancels the pending time-out and starts the wait again from now.
void UsbIpServer::GetEarlyNotifyMsg(const UsbEarlyNotifyMsg_t& msg)
{
    std::lock_guard<std::mutex> lock(m_EarlyLock);
    auto found = m_EarlyDevices.find(msg.name);
    if (found == m_EarlyDevices.end()) {
        SW_LOG_DEBUG(m_Log, "add early dev %s", msg.name.c_str());
        found = m_EarlyDevices.emplace(msg.name, EarlyDevice_t{msg.name, msg.time, {}}).first;
    } else {
        SW_LOG_DEBUG(m_Log, "update early dev %s", msg.name.c_str());
        found->second.time = msg.time;
        found->second.timeout.Cancel();
    }
    found->second.timeout = m_Schedule.AddEvent([this] { ScheduleResetVbusPowerEvent(); }, USB_ENUMERATION_TIMEOUT_MS);
}

// The single consumer of m_Queue. Every report first ends the early-device wait for its bus id,
// even a report about an unsupported device; arrival or departure handling follows.
bool UsbIpServer::ProcessDeviceNotifyThread()
{
    UsbDeviceNotifyMsg_t msg;
    // Bounded, so that a stop joins this thread however quiet the port is.
    if (!m_Queue.Receive(msg, NOTIFY_WAIT_MS)) {
        return true;
    }
    RemoveEarlyDevice(msg.info.busId);
    // Unsupported devices are skipped only on arrival. Their departure still reaches
    // HandleDeparture, which ignores any bus id that is not listed.
    if (msg.attached && msg.info.type == USB_DEVICE_TYPE_NOT_SUPPORTED) {
        SW_LOG_DEBUG(m_Log, "ignore unknown dev %s", msg.info.busId.c_str());
        return true;
    }
    if (msg.attached) {
        HandleArrival(msg);
    } else {
        HandleDeparture(msg);
    }
    return true;
}

void UsbIpServer::RemoveEarlyDevice(const std::string& busId)
{
    std::lock_guard<std::mutex> lock(m_EarlyLock);
    auto found = m_EarlyDevices.find(busId);
    if (found != m_EarlyDevices.end()) {
        SW_LOG_DEBUG(m_Log, "remove early dev %s", busId.c_str());
        found->second.timeout.Cancel();
        m_EarlyDevices.erase(found);
    }
}

void UsbIpServer::HandleDeparture(const UsbDeviceNotifyMsg_t& msg)
{
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        listed = m_Devices.count(msg.info.busId) > 0;
    }
    // The budget is walked again even when nothing was removed, so that room freed earlier can go
    // to waiting devices.
    if (!listed) {
        SW_LOG_DEBUG(m_Log, "ignore removing dev %s", msg.info.busId.c_str());
    } else {
        SW_LOG_DEBUG(m_Log, "remove local dev %s", msg.info.busId.c_str());
        RemoveDeviceFromList(msg.info.busId);
        RemoveDeviceFromDatabase(msg.info.busId);
        m_StatusSubscribers.Fire();
    }
    CheckAndSetupDevList();
}

void UsbIpServer::HandleArrival(const UsbDeviceNotifyMsg_t& msg)
{
    const std::string& busId = msg.info.busId;
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        listed = m_Devices.count(busId) > 0;
    }
    if (listed) {
        SW_LOG_DEBUG(m_Log, "ignore adding dev %s", busId.c_str());
    } else {
        std::string manufacturer;
        std::string product;
        if (m_DeviceMonitor->GetStringDescriptors(msg.info.id, manufacturer, product) < 0) {
            // Up to STRING_READ_RESET_LIMIT power cycles in a row are posted for this bus id,
            // without listing the device. With counts 0, 1 and 2 a cycle is posted. At count 3 the
            // call returns false, the count is erased, and the device is published with empty
            // strings.
            if (ResetForUnreadStrings(m_StringResets, busId)) {
                Post(&UsbIpServer::ScheduleResetVbusPowerEvent, 0);
                return;
            }
            SW_LOG_WARN(m_Log, "dev %s strings unreadable after %u resets, published without them", busId.c_str(),
                        STRING_READ_RESET_LIMIT);
            // Cleared so that whatever the failed read left in them is not published.
            manufacturer.clear();
            product.clear();
        } else {
            StringsRead(m_StringResets, busId);
        }
        SW_LOG_DEBUG(m_Log, "add local dev %s", busId.c_str());
        // The database row is written before the list entry, and subscribers are told only after
        // both exist.
        AddDeviceToDatabase(msg, manufacturer, product);
        AddDeviceToList(msg);
        m_StatusSubscribers.Fire();
    }
    CheckAndSetupDevList();
}

void UsbIpServer::AddDeviceToList(const UsbDeviceNotifyMsg_t& msg)
{
    Device_t device;
    device.busNumber = msg.info.busNumber;
    device.deviceAddress = msg.info.deviceAddress;
    device.busId = msg.info.busId;
    device.id = msg.info.id;
    // Computed outside the device lock, since the score enumerates HID interfaces and probes the
    // audio class.
    device.score = CalculateDevResourceScore(msg.info.id);
    const bool audio = HasAudio(msg.info.id);
    if (audio) {
        SetupUacControl();
    }
    uint8_t total = 0;
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        total = m_ScoreTotal;
    }
    // The total is read under the lock, but binding runs without it. Example: total 3 and score 2
    // gives 5 ≤ 5, so the device fits and is bound. A score of 3 gives 6, so the device is listed
    // unoffered and unbound, starting with bindFailures 1.
    const bool fits = total + device.score <= USBIP_RESOURCE_SCORE;
    if (fits) {
        device.bound = UsbIpUtils::BindDevice(device.busId);
        device.offered = true;
    }
    device.bindFailures = device.bound ? 0 : 1;
    std::lock_guard<std::mutex> lock(m_DeviceLock);
    // The score is added only when the entry is new and the device was offered, so a duplicate bus
    // id never counts twice.
    if (m_Devices.emplace(device.busId, device).second && fits) {
        m_ScoreTotal = static_cast<uint8_t>(m_ScoreTotal + device.score);
    }
}

void UsbIpServer::RemoveDeviceFromList(const std::string& busId)
{
    std::lock_guard<std::mutex> lock(m_DeviceLock);
    auto found = m_Devices.find(busId);
    if (found == m_Devices.end()) {
        return;
    }
    // Only offered devices added their score, so only they give it back; GiveBackScore never goes
    // below 0.
    if (found->second.offered) {
        m_ScoreTotal = GiveBackScore(m_ScoreTotal, found->second.score);
    }
    CloseDeviceUsbipSocket(found->second);
    m_Devices.erase(found);
}

void UsbIpServer::AddDeviceToDatabase(const UsbDeviceNotifyMsg_t& msg, const std::string& manufacturer,
                                      const std::string& product)
{
    // Each engine call is bracketed by AttachThread and DetachThread, and the results are ignored.
    // The row key comes from GetOidFromBusid, so RemoveDeviceFromDatabase finds the same row by
    // bus id.
    const CSF::CParam row = UsbDeviceRowData(MakeUsbDeviceRow(msg.info, manufacturer, product));
    (void)m_Engine.AttachThread();
    (void)m_Engine.InsertRow(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE), GetOidFromBusid(msg.info.busId),
                             row);
    (void)m_Engine.DetachThread();
}

void UsbIpServer::RemoveDeviceFromDatabase(const std::string& busId)
{
    (void)m_Engine.AttachThread();
    (void)m_Engine.RemoveRow(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE), GetOidFromBusid(busId));
    (void)m_Engine.DetachThread();
}

// Every socket is closed, every bound device is unbound, and the total is reset, all inside one
// lock; only then is the table emptied. Afterwards the list starts empty, and devices are listed
// again only through arrival reports.
void UsbIpServer::UninitDevices()
{
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        for (auto& entry : m_Devices) {
            CloseDeviceUsbipSocket(entry.second);
            if (entry.second.bound) {
                (void)UsbIpUtils::UnbindDevice(entry.second.busId);
                entry.second.bound = false;
            }
        }
        m_Devices.clear();
        m_ScoreTotal = 0;
    }
    (void)m_Engine.AttachThread();
    (void)m_Engine.RemoveAllRows(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE));
    (void)m_Engine.DetachThread();
}

// The score is the number of entries hidapi enumerates for the vendor and product id, plus 1 for
// video and 1 for audio, capped at 255. Example: two HID entries and an audio function give 3.
uint8_t UsbIpServer::CalculateDevResourceScore(const UsbDeviceId_t& id)
{
    unsigned score = 0;
    if (HasHidFunctions(id)) {
        hid_device_info* list = HidApi::Get().Enumerate(id.vendorId, id.productId);
        for (const hid_device_info* info = list; info != nullptr; info = info->next) {
            ++score;
        }
        HidApi::Get().FreeEnumeration(list);
    }
    if (HasUvcFunctions(id)) {
        ++score;
    }
    if (HasAudio(id)) {
        ++score;
    }
    return static_cast<uint8_t>(score > UINT8_MAX ? UINT8_MAX : score);
}

// Runs after every arrival or departure. It marks waiting devices offered while they fit but binds
// none of them; if the total is already at USBIP_RESOURCE_SCORE, only the warning is logged.
void UsbIpServer::CheckAndSetupDevList()
{
    std::lock_guard<std::mutex> lock(m_DeviceLock);
    const BudgetCheck_t check = OfferWithinBudget(m_Devices, m_ScoreTotal);
    if (check.maximumReached) {
        SW_LOG_WARN(m_Log, "Usbip Maximum score reached");
        return;
    }
    for (const unsigned sum : check.refusedSums) {
        SW_LOG_WARN(m_Log, "Usbip Resource score limit of [%u] points required", sum);
    }
    SW_LOG_DEBUG(m_Log, "Usbip resource score :[%u]", check.total);
}

void UsbIpServer::SetupUacControl()
{
    (void)AlsaMixerPreset::RaiseAllCards(m_Log);
}

bool UsbIpServer::HasAudio(const UsbDeviceId_t& id)
{
    // The audio class library throws on devices it cannot parse; such a device is no audio
    // device to us rather than the end of the process.
    try {
        return HasUacFunctions(id);
    } catch (const std::exception& e) {
        SW_LOG_ERROR(m_Log, "audio probe of %04x:%04x failed: %s", id.vendorId, id.productId, e.what());
    } catch (...) {
        SW_LOG_ERROR(m_Log, "audio probe of %04x:%04x failed", id.vendorId, id.productId);
    }
    return false;
}

// Each pending enumeration time-out is cancelled before the map is cleared, so none of them can
// start a power cycle afterwards.
void UsbIpServer::ClearEarlyDevices()
{
    std::lock_guard<std::mutex> lock(m_EarlyLock);
    const uint64_t now = XP::CClock::NowMs();
    for (auto& entry : m_EarlyDevices) {
        entry.second.timeout.Cancel();
        SW_LOG_DEBUG(m_Log, "remove early dev %s, waiting time %lu ms", entry.first.c_str(),
                     static_cast<unsigned long>(now - entry.second.time));
    }
    m_EarlyDevices.clear();
}

// Forgets every device now and posts EVENT_VBUS_ON after USB_VBUS_TURN_OFF_MS (1000 ms). That
// event restores power and ends the dropping of hot-plug reports.
void UsbIpServer::ScheduleResetVbusPowerEvent()
{
    SW_LOG_DEBUG(m_Log, "reset vbus power");
    PowerOffAndForget();
    PostInto(EVENT_VBUS_ON, &UsbIpServer::TurnVbusPowerOn, USB_VBUS_TURN_OFF_MS);
}

// The same power cycle, with the daemon and the modules reloaded while power is off. The daemon
// thread is cancelled before its daemon is torn down and is run again only after both are set up.
void UsbIpServer::ScheduleResetUsbipModulesEvent()
{
    SW_LOG_DEBUG(m_Log, "reset usbip modules");
    PowerOffAndForget();
    m_DaemonThread->Cancel();
    UninitUsbipDaemon();
    UninitUsbipModules();
    InitUsbipModules();
    InitUsbipDaemon();
    (void)m_DaemonThread->Run();
    PostInto(EVENT_VBUS_ON, &UsbIpServer::TurnVbusPowerOn, USB_VBUS_TURN_OFF_MS);
}

void UsbIpServer::PowerOffAndForget()
{
    // Raised before power falls, so detach reports caused by the power loss are dropped by
    // GetDeviceNotifyMsg.
    m_VbusResetting = true;
    TurnVbusPowerOff();
    ClearEarlyDevices();
    UninitDevices();
}

void UsbIpServer::TurnVbusPowerOff()
{
    SW_LOG_DEBUG(m_Log, "turn usb vbus power off");
    (void)m_Gpio->SetValue(USB_VBUS_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, false);
}

void UsbIpServer::TurnVbusPowerOn()
{
    SW_LOG_DEBUG(m_Log, "turn usb vbus power on");
    (void)m_Gpio->SetValue(USB_VBUS_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, true);
    m_VbusResetting = false;
}
