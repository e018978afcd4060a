/*
 * Sets up and tears down the export side. The constructor builds the three worker threads, the
 * monitors and the GPIO control, registers with the data engine, reads the settings and powers
 * VBUS. StartServer loads the USB/IP modules, starts the daemon and the TCP client, then runs the
 * threads and monitors, and StopServer undoes this in reverse. Parameter changes reach
 * HandleEvent, which schedules a delayed close and reopen. Post schedules an action once, while
 * PostInto keeps at most one pending action per slot.
 */
#include "usb/UsbIpServer.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "gpio/GpioController.h"
#include "tcp/TcpClient.h"
#include "usb/UsbDeviceIdentity.h"
#include "usb/UsbIpUtils.h"
#include "usb/UsbValueConversion.h"
#include "xp/CProgramRunner.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <unistd.h>

namespace {

// Requester name used for the settings reads.
constexpr const char* REQUESTER = "csf.server";
constexpr const char* DEVICE_LIST = "UsbDevice";
constexpr uint32_t SLEEP_STEP_MS = 50;

// A parameter label and the instance pattern it is registered with.
struct Sink_t {
    const char* label;
    const char* inst;
};

// In registration order; the destructor unregisters the same list.
const Sink_t SINKS[] = {
    {"usbipserverEnable", UsbIpServer::INSTANCE},
    {"usbipserverServerIpAddress", UsbIpServer::INSTANCE},
    {"usbipserverNic", UsbIpServer::INSTANCE},
    {"usbdeviceConnect", "%"},
};

// Success means a zero result from the runner.
bool RunModprobe(const std::vector<std::string>& argv)
{
    return XP::CProgramRunner::Run(argv) == 0;
}

} // namespace

UsbIpServer::UsbIpServer(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : m_Log(log4cpp::Category::getInstance("sw.usbipserver")),
      m_Server(server),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Queue(NOTIFY_QUEUE_SIZE),
      m_TcpClient(std::make_unique<TcpClient>()),
      m_DeviceMonitor(std::make_unique<UsbDeviceMonitor>()),
      m_EarlyMonitor(std::make_unique<UsbEarlyMonitor>()),
      m_Gpio(std::make_unique<GpioController>())
{
    // The threads inherit the constructing thread's priority and policy.
    const int priority = XP::CThread::GetPriority();
    const int policy = XP::CThread::GetPolicy();
    m_NotifyThread = std::make_unique<XP::CThread>([this] { return ProcessDeviceNotifyThread(); }, "SW-UsbIpDNotify",
                                                   priority, policy);
    m_MainThread = std::make_unique<XP::CThread>([this] { return ProcessTcpClientMainThread(); }, "SW-UsbIpDMain",
                                                 priority, policy);
    m_DaemonThread = std::make_unique<XP::CThread>([this] { return ProcessUsbipDaemonThread(); }, "SW-UsbIpDaemon",
                                                   priority, policy);
    (void)m_EarlyMonitor->InitUdevMonitor();

    (void)m_Engine.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, CSF::COid(INSTANCE), this);
    (void)m_Engine.CreateList(DEVICE_LIST, CSF::COid(INSTANCE), this);
    RegisterSinks(true);
    // Also clears m_SettingsChanged, so the first connection attempt is not logged as following a
    // change.
    ReadSettings();

    SW_LOG_DEBUG(m_Log, "turn usb vbus power on");
    (void)m_Gpio->SetValue(USB_VBUS_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, true);
    m_VbusResetting = false;

    // Subscriptions come last, once settings and power are in place; the monitors themselves only
    // start in StartServer.
    m_EarlyMonitor->SubscribeNotifyMsg(UsbEarlyMonitor::Subscriber(this, &UsbIpServer::GetEarlyNotifyMsg));
    m_DeviceMonitor->SubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(this, &UsbIpServer::GetDeviceNotifyMsg));
}

// StopServer comes first, so no thread or monitor runs during unregistering. Pending events are
// cancelled only after the sinks and handler are unregistered, so HandleEvent cannot post new ones
// afterwards.
UsbIpServer::~UsbIpServer()
{
    // A server never started, or one its owner forgot to stop, still joins what runs.
    StopServer();
    RegisterSinks(false);
    (void)m_Engine.UnregCsfEventHandler(this);
    m_EarlyMonitor->UnsubscribeNotifyMsg(UsbEarlyMonitor::Subscriber(this, &UsbIpServer::GetEarlyNotifyMsg));
    m_DeviceMonitor->UnsubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(this, &UsbIpServer::GetDeviceNotifyMsg));
    m_StatusSubscribers.Clear();
    CancelPendingEvents();
    ClearEarlyDevices();
}

void UsbIpServer::RegisterSinks(bool reg)
{
    for (const Sink_t& sink : SINKS) {
        if (reg) {
            (void)m_Engine.RegisterVarSink(sink.label, this, sink.inst);
        } else {
            (void)m_Engine.UnregisterVarSink(sink.label, this, sink.inst);
        }
    }
}

// Reads the three values outside the lock and stores them together under it, so other threads
// never see a mix of old and new. Enable counts as on only when exactly 1, and an unconvertible
// value falls back to 0 or an empty address.
void UsbIpServer::ReadSettings()
{
    const CSF::COid inst(INSTANCE);
    const uint32_t enable = m_Engine.GetVar(REQUESTER, "usbipserverEnable", inst, true).Val().ToUInt32(0);
    const uint32_t nic = m_Engine.GetVar(REQUESTER, "usbipserverNic", inst, true).Val().ToUInt32(0);
    const std::string address = m_Engine.GetVar(REQUESTER, "usbipserverServerIpAddress", inst, true).Val().ToString("");
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_Enabled = enable == 1;
    m_Nic = static_cast<NetworkConnector_e>(nic);
    m_ServerIpAddress = address;
    m_SettingsChanged = false;
}

// m_Started is set before the threads run, so any StopServer from here on undoes the whole start;
// modules and daemon are set up before the threads that use them.
void UsbIpServer::StartServer()
{
    SW_LOG_DEBUG(m_Log, "start usbip server");
    InitUsbipModules();
    InitUsbipDaemon();
    InitTcpClient();
    m_Started = true;
    (void)m_NotifyThread->Run();
    (void)m_MainThread->Run();
    (void)m_DaemonThread->Run();
    m_EarlyMonitor->StartMonitor();
    m_DeviceMonitor->StartMonitor();
}

// Acts once per start. Threads and monitors are cancelled first, then sockets, devices, daemon and
// modules are undone in the reverse order of StartServer.
void UsbIpServer::StopServer()
{
    if (!m_Started) {
        return;
    }
    m_Started = false;
    SW_LOG_DEBUG(m_Log, "stop usbip server");
    m_NotifyThread->Cancel();
    m_MainThread->Cancel();
    m_DaemonThread->Cancel();
    m_EarlyMonitor->StopMonitor();
    m_DeviceMonitor->StopMonitor();
    CloseAllSockets();
    UninitDevices();
    UninitUsbipDaemon();
    UninitUsbipModules();
}

void UsbIpServer::SubscribeUsbStatus(const StatusSubscriber& subscriber)
{
    m_StatusSubscribers.Subscribe(subscriber);
}

void UsbIpServer::UnsubscribeUsbStatus(const StatusSubscriber& subscriber)
{
    (void)m_StatusSubscribers.Unsubscribe(subscriber);
}

// Failures are only logged, and the start carries on. usbip-host depends on usbip-core, so core is
// loaded first.
void UsbIpServer::InitUsbipModules()
{
    if (!RunModprobe({"modprobe", "usbip-core"})) {
        SW_LOG_ERROR(m_Log, "modprobe usbip-core failed");
    }
    if (!RunModprobe({"modprobe", "usbip-host"})) {
        SW_LOG_ERROR(m_Log, "modprobe usbip-host failed");
    }
}

// Removed in reverse order of loading, host before core.
void UsbIpServer::UninitUsbipModules()
{
    if (!RunModprobe({"modprobe", "-r", "usbip-host"})) {
        SW_LOG_ERROR(m_Log, "modprobe -r usbip-host failed");
    }
    if (!RunModprobe({"modprobe", "-r", "usbip-core"})) {
        SW_LOG_ERROR(m_Log, "modprobe -r usbip-core failed");
    }
}

// The listen socket is taken only when the daemon initialised; otherwise it stays -1.
void UsbIpServer::InitUsbipDaemon()
{
    if (UsbIpUtils::DaemonInit()) {
        m_ListenSocket = UsbIpUtils::DaemonListen();
    }
}

void UsbIpServer::UninitUsbipDaemon()
{
    UsbIpUtils::DaemonUninit();
    // exchange makes the close happen once even if this runs twice, and -1 means nothing to close.
    const int socket = m_ListenSocket.exchange(-1);
    if (socket >= 0) {
        ::close(socket);
    }
}

void UsbIpServer::InitTcpClient()
{
    client_observer_t observer;
    observer.msgHandler = [this](const char* msg, size_t size) { IncomingMsg(msg, size); };
    observer.disconnectHandler = [this](const pipe_ret_t& reason) { Disconnection(reason); };
    m_TcpClient->subscribe(observer);
}

// A device's connect switch only updates its offer, and the next announcement binds or releases
// the device. Any of the three settings marks m_SettingsChanged and posts a close and an open;
// other labels are ignored. Since PostInto replaces what is pending in each slot, a burst of
// changes ends in one close and one open, timed from the last change.
void UsbIpServer::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                              const std::string& newVal, const CSF::CParam& /*extra*/)
{
    SW_LOG_DEBUG(m_Log, "label %s, inst %s, oldVal %s, newVal %s", name.c_str(), inst.OidStr().c_str(), oldVal.c_str(),
                 newVal.c_str());
    if (name == "usbdeviceConnect") {
        // A bus id not in the map is ignored.
        const std::string busId = GetBusidFromOid(inst);
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        auto found = m_Devices.find(busId);
        if (found != m_Devices.end()) {
            found->second.offered = ConvertUsbSwitchValue(newVal);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        if (name == "usbipserverEnable") {
            m_Enabled = ConvertUsbSwitchValue(newVal);
        } else if (name == "usbipserverServerIpAddress") {
            m_ServerIpAddress = newVal;
        } else if (name == "usbipserverNic") {
            m_Nic = static_cast<NetworkConnector_e>(ConvertUsbConnectorValue(newVal));
        } else {
            return;
        }
        m_SettingsChanged = true;
    }
    SW_LOG_DEBUG(m_Log, "network config changed");
    PostInto(EVENT_CLOSE, &UsbIpServer::CloseConnections, SETTINGS_CLOSE_DELAY_MS);
    PostInto(EVENT_OPEN, &UsbIpServer::OpenConnections, SETTINGS_OPEN_DELAY_MS);
}

// The event handle is not kept, so it cannot be cancelled or replaced.
void UsbIpServer::Post(void (UsbIpServer::*action)(), uint32_t ms)
{
    (void)m_Schedule.AddEvent([this, action] { (this->*action)(); }, ms);
}

// Cancels what is pending in the slot before adding the new one, under m_EventLock, so each slot
// holds at most one event.
void UsbIpServer::PostInto(PendingEvent_e event, void (UsbIpServer::*action)(), uint32_t ms)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Events[event].Cancel();
    m_Events[event] = m_Schedule.AddEvent([this, action] { (this->*action)(); }, ms);
}

void UsbIpServer::CancelPendingEvents()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    for (XP::CSchedule::CEvent& event : m_Events) {
        event.Cancel();
    }
}

// Attach and detach bracket the update on whichever thread calls it; results are ignored.
void UsbIpServer::WriteVar(const char* name, const std::string& value)
{
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar(name, CSF::COid(INSTANCE), value);
    (void)m_Engine.DetachThread();
}

// Sleeps in SLEEP_STEP_MS steps with the last one shortened; e.g. 120 ms sleeps 50, 50 and 20. It
// always returns true, so a thread pass ending with it reports true.
bool UsbIpServer::SleepUnlessCancelled(XP::CThread& thread, uint32_t ms)
{
    for (uint32_t slept = 0; slept < ms && !thread.IsCancelRequested(); slept += SLEEP_STEP_MS) {
        XP::CThread::Sleep(std::min(SLEEP_STEP_MS, ms - slept));
    }
    return true;
}
