/*
 * Wires the import side to the parameter server and drives its life cycle. The constructor builds
 * the notify and accept threads but does not run them, reads the settings, registers the two sinks
 * and subscribes to the device monitor. StartClient loads the USB/IP modules, starts the pairing
 * server, threads, monitor and heartbeat, and StopClient undoes this in roughly the reverse order.
 * Post and PostInto move work onto the USB schedule. UpdateConnectStatus publishes whether any
 * partner is present, and the settings are shared with HandleEvent under m_SettingsLock.
 */
#include "usb/UsbIpClient.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "tcp/TcpServer.h"
#include "usb/UsbDeviceRow.h"
#include "usb/UsbIpControlChannel.h"
#include "usb/UsbIpUtils.h"
#include "usb/UsbValueConversion.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Identity passed to GetVar when the settings are read at construction.
constexpr const char* REQUESTER = "csf.server";

// In registration order; the destructor unregisters the same list.
const char* const SINKS[] = {"usbipclientEnable", "usbipclientNic"};

// Only an exit status of 0 counts as success, and callers use the result only to decide whether to
// log.
bool RunModprobe(const std::vector<std::string>& argv)
{
    return XP::CProgramRunner::Run(argv) == 0;
}

} // namespace

UsbIpClient::UsbIpClient(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : m_Log(log4cpp::Category::getInstance("sw.usbipclient")),
      m_Server(server),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_NotifyQueue(NOTIFY_QUEUE_SIZE),
      m_RxQueue(RX_QUEUE_SIZE),
      m_DisconnectQueue(DISCONNECT_QUEUE_SIZE),
      m_TcpServer(std::make_unique<TcpServer>()),
      m_DeviceMonitor(std::make_unique<UsbDeviceMonitor>())
{
    // Both worker threads take the constructing thread's priority and policy, and neither runs
    // until StartClient.
    const int priority = XP::CThread::GetPriority();
    const int policy = XP::CThread::GetPolicy();
    m_NotifyThread = std::make_unique<XP::CThread>([this] { return ProcessDeviceNotifyThread(); }, "SW-UsbIpCNotify",
                                                   priority, policy);
    m_AcceptThread = std::make_unique<XP::CThread>([this] { return ProcessTcpServerAcceptThread(); }, "SW-UsbIpCAccept",
                                                   priority, policy);

    (void)m_Engine.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, CSF::COid(INSTANCE), this);
    (void)m_Engine.CreateList(USB_DEVICE_LIST, CSF::COid(USB_DEVICE_LIST_INSTANCE), this);
    // The current values are read before the sinks are registered, so later changes arrive through
    // HandleEvent on top of a known state.
    ReadSettings();
    RegisterSinks(true);
    m_DeviceMonitor->SubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(this, &UsbIpClient::GetDeviceNotifyMsg));
}

// StopClient runs first so every thread is joined before the sinks, handler and subscriptions they
// rely on are torn down.
UsbIpClient::~UsbIpClient()
{
    // A side never started, or one its owner forgot to stop, still joins what runs.
    StopClient();
    RegisterSinks(false);
    (void)m_Engine.UnregCsfEventHandler(this);
    m_DeviceMonitor->UnsubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(this, &UsbIpClient::GetDeviceNotifyMsg));
    m_ListSubscribers.Clear();
    CancelPendingEvents();
}

void UsbIpClient::RegisterSinks(bool reg)
{
    for (const char* label : SINKS) {
        if (reg) {
            (void)m_Engine.RegisterVarSink(label, this, INSTANCE);
        } else {
            (void)m_Engine.UnregisterVarSink(label, this, INSTANCE);
        }
    }
}

void UsbIpClient::ReadSettings()
{
    const CSF::COid inst(INSTANCE);
    // Only the value 1 enables the side; any other number leaves it off.
    const uint32_t enable = m_Engine.GetVar(REQUESTER, "usbipclientEnable", inst, true).Val().ToUInt32(0);
    const uint32_t nic = m_Engine.GetVar(REQUESTER, "usbipclientNic", inst, true).Val().ToUInt32(0);
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_Enabled = enable == 1;
    m_Nic = static_cast<NetworkConnector_e>(nic);
    // Cleared because the stored values now match the parameters, while HandleEvent sets it on
    // each accepted change.
    m_SettingsChanged = false;
}

bool UsbIpClient::IsEnabled()
{
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    return m_Enabled;
}

NetworkConnector_e UsbIpClient::Connector()
{
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    return m_Nic;
}

void UsbIpClient::StartClient()
{
    // A second start is a no-op, as is a stop on a side that is not started.
    if (m_Started) {
        return;
    }
    m_Started = true;
    SW_LOG_DEBUG(m_Log, "start usbip client");
    // Modules and utilities are set up before the server listens and the threads run, so the first
    // partner's attach finds vhci-hcd loaded.
    InitUsbipModules();
    UsbIpUtils::ClientInit();
    InitTcpServer();
    (void)m_NotifyThread->Run();
    (void)m_AcceptThread->Run();
    m_DeviceMonitor->StartMonitor();
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // The handle is stored under m_EventLock so CancelPendingEvents, which takes the same
        // lock, sees it.
        m_HeartBeat = m_Schedule.AddEvent([this] { ScheduleHeartBeatEvent(); }, HEARTBEAT_MS, true);
    }
    UpdateConnectStatus();
}

void UsbIpClient::StopClient()
{
    if (!m_Started) {
        return;
    }
    m_Started = false;
    SW_LOG_DEBUG(m_Log, "stop usbip client");
    // New partners and reports are stopped first, then pending work is cancelled and the imports
    // are detached, and the modules are unloaded only once nothing uses them.
    m_NotifyThread->Cancel();
    m_AcceptThread->Cancel();
    m_DeviceMonitor->StopMonitor();
    CancelPendingEvents();
    UninitDevices();
    // Joins the receive threads, so nothing queues or posts from here on.
    (void)m_TcpServer->close();
    UninitUsbipModules();
    UsbIpUtils::ClientUninit();
    UpdateConnectStatus();
}

void UsbIpClient::SubscribeDeviceList(const DeviceListSubscriber& subscriber)
{
    m_ListSubscribers.Subscribe(subscriber);
}

void UsbIpClient::UnsubscribeDeviceList(const DeviceListSubscriber& subscriber)
{
    (void)m_ListSubscribers.Unsubscribe(subscriber);
}

void UsbIpClient::InitUsbipModules()
{
    // A failed load is only logged and the start goes on.
    if (!RunModprobe({"modprobe", "usbip-core"})) {
        SW_LOG_ERROR(m_Log, "modprobe usbip-core failed");
    }
    if (!RunModprobe({"modprobe", "vhci-hcd"})) {
        SW_LOG_ERROR(m_Log, "modprobe vhci-hcd failed");
    }
}

void UsbIpClient::UninitUsbipModules()
{
    // Unloads in the reverse of the load order.
    if (!RunModprobe({"modprobe", "-r", "vhci-hcd"})) {
        SW_LOG_ERROR(m_Log, "modprobe -r vhci-hcd failed");
    }
    if (!RunModprobe({"modprobe", "-r", "usbip-core"})) {
        SW_LOG_ERROR(m_Log, "modprobe -r usbip-core failed");
    }
}

void UsbIpClient::InitTcpServer()
{
    // On failure the observer is not added; the threads still run.
    const pipe_ret_t ret = m_TcpServer->start(UsbIpControlChannel::PORT, MAX_CLIENT_NUM, true);
    if (!ret.isSuccessful()) {
        SW_LOG_ERROR(m_Log, "start tcp server failed: %s", ret.message().c_str());
        return;
    }
    // Guards repeated start and stop cycles from subscribing a second observer.
    if (m_TcpObserverSubscribed) {
        return;
    }
    // The server offers no unsubscription: one observer serves every start.
    m_TcpObserverSubscribed = true;
    server_observer_t observer;
    observer.msgHandler = [this](const std::string& address, uint16_t port, const std::string& msg) {
        IncomingMsg(address, port, msg);
    };
    observer.disconnectHandler = [this](const std::string& address, uint16_t port, const std::string& reason) {
        Disconnected(address, port, reason);
    };
    m_TcpServer->subscribe(observer);
}

void UsbIpClient::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                              const std::string& newVal, const CSF::CParam& /*extra*/)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    // Decided under the settings lock, but the drop is posted after the lock is released.
    bool switchedOff = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        // Labels other than the two sinks return without marking the settings changed.
        if (name == "usbipclientEnable") {
            m_Enabled = ConvertUsbSwitchValue(newVal);
            switchedOff = !m_Enabled;
        } else if (name == "usbipclientNic") {
            m_Nic = static_cast<NetworkConnector_e>(ConvertUsbConnectorValue(newVal));
        } else {
            return;
        }
        m_SettingsChanged = true;
    }
    if (switchedOff) {
        // The drop runs on the schedule thread rather than on the parameter server's thread.
        Post(&UsbIpClient::DropPartnersWhileOff, 0);
    }
}

// The handle is discarded, so CancelPendingEvents cannot cancel these actions.
void UsbIpClient::Post(void (UsbIpClient::*action)(), uint32_t ms)
{
    (void)m_Schedule.AddEvent([this, action] { (this->*action)(); }, ms);
}

// Each PendingEvent_e has one slot and a new post cancels the pending one. For example, a 3000 ms
// post replaced after 1000 ms by one with 0 ms runs at 1000 ms, only once.
void UsbIpClient::PostInto(PendingEvent_e event, void (UsbIpClient::*action)(), uint32_t ms)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Events[event].Cancel();
    m_Events[event] = m_Schedule.AddEvent([this, action] { (this->*action)(); }, ms);
}

void UsbIpClient::CancelPendingEvents()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    for (XP::CSchedule::CEvent& event : m_Events) {
        event.Cancel();
    }
    m_HeartBeat.Cancel();
}

// Written with no lock held, since the write calls the status' sinks and they may call back. A
// writer that finds the partners changed under its write writes again: every change of the
// partners is followed by a call here, so the last write always carries the current state.
void UsbIpClient::UpdateConnectStatus()
{
    bool partnered = HasPartners();
    for (;;) {
        const ConnectStatus_e value = partnered ? CONNECT_STATUS_CONNECTED : CONNECT_STATUS_NOT_CONNECTED;
        (void)m_Engine.AttachThread();
        (void)m_Engine.UpdateVar("usbipclientConnectStatus", CSF::COid(INSTANCE), std::to_string(value));
        (void)m_Engine.DetachThread();
        // For example, the loop writes 2 (not connected), a partner arrives during that write, now
        // becomes true, and the loop writes 1.
        const bool now = HasPartners();
        if (now == partnered) {
            return;
        }
        partnered = now;
    }
}

// The recursive lock lets this run under the partner lock, but UpdateConnectStatus itself must not
// be called with that lock held.
bool UsbIpClient::HasPartners()
{
    std::lock_guard<std::recursive_mutex> lock(m_PartnerLock);
    return !m_Clients.empty();
}
