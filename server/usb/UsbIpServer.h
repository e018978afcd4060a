#pragma once
// The export side of the USB extension, on the unit whose host port carries the devices: it
// lists the port's devices and publishes them as rows of "UsbDevice" ".1", offers those that fit
// the resource budget, binds them to usbip-host, serves the partner's imports from its own
// USB/IP daemon, and keeps the pairing channel to the partner (announcements, heartbeats,
// "disconnect"). A port that misbehaves is power-cycled through VBUS; repeated bind failures
// also reload the USB/IP modules.
//
// Threads: "SW-UsbIpDMain" (channel ticks), "SW-UsbIpDaemon" (imports), "SW-UsbIpDNotify"
// (hot-plug reports), the monitors' threads (queueing and the early map only), the TCP client's
// receive thread, the parameter server's thread (HandleEvent) and the USB schedule (connects,
// announcements, closes, resets). Locks: m_SettingsLock (settings), m_DeviceLock (device map,
// score total), m_EarlyLock (early map), m_EventLock (the five pending events); never two at
// once, and nothing is called out under them but the USB/IP tools and the mixer. Every wait of
// the own threads is bounded, so StopServer joins within a tick. The owner stops the schedule's
// thread before StopServer, so no posted action runs into a stopped server.
#include "usb/UsbDeviceMonitor.h"
#include "usb/UsbEarlyMonitor.h"
#include "usb/UsbIpServerTypes.h"

#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "common/NetworkTypes.h"
#include "tcp/pipe_ret_t.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CMessageQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace XP {
class CSchedule;
class CThread;
} // namespace XP
namespace log4cpp {
class Category;
}
class GpioController;
class TcpClient;

class UsbIpServer : public UsbIpServerTypes, public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    using StatusSubscriber = XP::CFunctor<void()>;

    static constexpr const char* GROUP = "UsbIpServer";
    static constexpr const char* INSTANCE = ".1";
    // A queue wait of the notification thread, so that a stop is seen this often.
    static constexpr uint32_t NOTIFY_WAIT_MS = 200;

    UsbIpServer(CSF::CCsfServer& server, XP::CSchedule& schedule);
    ~UsbIpServer() override;
    UsbIpServer(const UsbIpServer&) = delete;
    UsbIpServer& operator=(const UsbIpServer&) = delete;

    void StartServer();
    void StopServer();
    void SubscribeUsbStatus(const StatusSubscriber& subscriber);
    void UnsubscribeUsbStatus(const StatusSubscriber& subscriber);

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& extra) override;

    // The pairing channel's receive and disconnection handlers (TCP receive thread).
    void IncomingMsg(const char* msg, size_t size);
    void Disconnection(const pipe_ret_t& reason);
    // Monitor subscribers: they only queue or note.
    void GetDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg);
    void GetEarlyNotifyMsg(const UsbEarlyNotifyMsg_t& msg);

private:
    enum PendingEvent_e { EVENT_OPEN, EVENT_CLOSE, EVENT_VBUS_ON, EVENT_MODULE_RESET, EVENT_SWITCH_OFF, EVENT_COUNT };

    // UsbIpServer.cpp: settings, start and stop, posting.
    void ReadSettings();
    void RegisterSinks(bool reg);
    void InitUsbipModules();
    void UninitUsbipModules();
    void InitUsbipDaemon();
    void UninitUsbipDaemon();
    void InitTcpClient();
    void Post(void (UsbIpServer::*action)(), uint32_t ms);
    void PostInto(PendingEvent_e event, void (UsbIpServer::*action)(), uint32_t ms);
    void CancelPendingEvents();
    void WriteVar(const char* name, const std::string& value);
    bool SleepUnlessCancelled(XP::CThread& thread, uint32_t ms);

    // UsbIpServerChannel.cpp: the pairing channel.
    bool ProcessTcpClientMainThread();
    void OpenConnections();
    void CloseConnections();
    void CloseAllSockets();
    void CloseDeviceUsbipSocket(Device_t& device);
    static bool IsDeviceSocketShutdown(int socket);
    void UpdateNetworkStatus();
    void SendExportOrHbeatMsg();
    void ProcessIncommingMsg(const char* msg, size_t size);
    void DisableUsbipServer();
    void RebindDevice(Device_t& device);
    void PrepareAnnouncedDevice(Device_t& device, bool& moduleReset);

    // UsbIpServerDaemon.cpp: the USB/IP daemon.
    bool ProcessUsbipDaemonThread();
    bool IsFromPartner(int socket);
    void KeepImport(const std::string& busId, int socket);
    void RefuseImport(const std::string& busId, int socket);

    // UsbIpServerDevices.cpp: reports, the list, the rows, VBUS.
    bool ProcessDeviceNotifyThread();
    void HandleArrival(const UsbDeviceNotifyMsg_t& msg);
    void HandleDeparture(const UsbDeviceNotifyMsg_t& msg);
    void RemoveEarlyDevice(const std::string& busId);
    void AddDeviceToList(const UsbDeviceNotifyMsg_t& msg);
    void RemoveDeviceFromList(const std::string& busId);
    void AddDeviceToDatabase(const UsbDeviceNotifyMsg_t& msg, const std::string& manufacturer,
                             const std::string& product);
    void RemoveDeviceFromDatabase(const std::string& busId);
    void UninitDevices();
    uint8_t CalculateDevResourceScore(const UsbDeviceId_t& id);
    void CheckAndSetupDevList();
    void SetupUacControl();
    bool HasAudio(const UsbDeviceId_t& id);
    void ClearEarlyDevices();
    void ScheduleResetVbusPowerEvent();
    void ScheduleResetUsbipModulesEvent();
    void PowerOffAndForget();
    void TurnVbusPowerOff();
    void TurnVbusPowerOn();

    log4cpp::Category& m_Log;
    CSF::CCsfServer& m_Server;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;

    std::mutex m_SettingsLock;
    bool m_Enabled = false;
    std::string m_ServerIpAddress;
    NetworkConnector_e m_Nic = NETWORK_CONNECTOR_NONE;
    bool m_SettingsChanged = false;

    std::atomic<bool> m_Connected{false};
    std::atomic<uint32_t> m_MissCount{0};
    std::atomic<bool> m_VbusResetting{false};
    // A connection attempt is on the schedule or running; the next tick posts none.
    std::atomic<bool> m_ConnectPending{false};
    std::atomic<bool> m_ConnectFailureLogged{false};
    std::atomic<int> m_ListenSocket{-1};

    std::mutex m_DeviceLock;
    DeviceMap_t m_Devices;
    uint8_t m_ScoreTotal = 0;
    // Only the notification thread touches it.
    StringResetMap_t m_StringResets;

    std::mutex m_EarlyLock;
    EarlyDeviceMap_t m_EarlyDevices;

    std::mutex m_EventLock;
    XP::CSchedule::CEvent m_Events[EVENT_COUNT];

    XP::CMessageQueue<UsbDeviceNotifyMsg_t> m_Queue;
    std::unique_ptr<TcpClient> m_TcpClient;
    std::unique_ptr<UsbDeviceMonitor> m_DeviceMonitor;
    std::unique_ptr<UsbEarlyMonitor> m_EarlyMonitor;
    std::unique_ptr<GpioController> m_Gpio;
    std::unique_ptr<XP::CThread> m_NotifyThread;
    std::unique_ptr<XP::CThread> m_MainThread;
    std::unique_ptr<XP::CThread> m_DaemonThread;
    XP::CDelegate<void()> m_StatusSubscribers;
    bool m_Started = false;
};
