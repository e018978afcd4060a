#pragma once
// The import side of the USB extension, on every unit that is not the receiver: it listens for
// the partner's pairing channel on 65128 (one partner at a time, heartbeats both ways), attaches
// each device the partner announces through vhci_hcd, publishes every attached device as a row
// of "UsbDevice" ".1" once it shows up on the local vhci bus (bus 3), and hands the list of ready
// devices to its subscribers (the gadget processor). usbipclientEnable switches the side: while
// it is off, partners are dropped and connections closed as they come, so no host imports its
// devices onto this unit unasked.
//
// Threads: "SW-UsbIpCAccept" (partners, in 1 s slices), "SW-UsbIpCNotify" (local reports, bounded
// waits), the device monitor's thread and the TCP server's receive threads (queueing and posting
// only), the parameter server's thread (HandleEvent) and the USB schedule (received blocks,
// attaches, heartbeat, disconnections, clean-up, list delivery). Locks: m_PartnerLock (partners
// with their devices and the orphaned attaches; re-entrant), m_ListLock (the ready list; only
// alone or inside m_PartnerLock), m_SettingsLock, m_EventLock (the pending events, inside the
// partner lock or alone). Under them nothing is called out but the USB/IP tools and the
// schedule: a partner that goes is taken out of the map under the lock and closed, detached and
// removed from "UsbDevice" after it, and the rows and the connection status are written with no
// lock of this side held, since those writes call the parameters' sinks, which may call back.
// Subscribers are called on the schedule thread with no lock of this side held. The owner stops
// the schedule's thread before StopClient, so no posted action runs into a stopped side;
// StopClient joins within a slice and leaves every import detached and its socket closed.
#include "usb/UsbDeviceMonitor.h"
#include "usb/UsbDeviceTypes.h"

#include "common/NetworkTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CLogLimiter.h"
#include "xp/CMessageQueue.h"
#include "xp/CSchedule.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
class TcpServer;

class UsbIpClient : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    using DeviceListSubscriber = XP::CFunctor<void(const std::vector<UsbDeviceId_t>&)>;

    static constexpr const char* GROUP = "UsbIpClient";
    static constexpr const char* INSTANCE = ".1";
    // The listen backlog of the pairing server.
    static constexpr int MAX_CLIENT_NUM = 8;
    // Longest wait for room in a queue.
    static constexpr uint32_t MSG_ENQUEUE_WAIT_MS = 400;
    static constexpr size_t NOTIFY_QUEUE_SIZE = 16;
    static constexpr size_t RX_QUEUE_SIZE = 64;
    static constexpr size_t DISCONNECT_QUEUE_SIZE = 16;
    static constexpr uint32_t RX_DEQUEUE_WAIT_MS = 5;
    static constexpr uint32_t HEARTBEAT_MS = 1000;
    // Heartbeat ticks without a message after which a partner is dropped.
    static constexpr uint32_t HEARTBEAT_MISS_LIMIT = 8;
    // An attached device that has not shown up locally by then is released.
    static constexpr uint32_t UNREADY_TIMEOUT_MS = 4000;
    // List delivery while some attached device is not ready yet, and after a removal.
    static constexpr uint32_t UNREADY_LIST_DELAY_MS = 3000;
    static constexpr uint32_t REMOVAL_LIST_DELAY_MS = 2000;
    // Accept (in whole seconds, as the TCP server counts) and report waits, so that a stop is
    // seen this often.
    static constexpr uint32_t ACCEPT_SLICE_S = 1;
    static constexpr uint32_t NOTIFY_WAIT_MS = 200;
    static constexpr uint32_t ACCEPT_FAILURE_SLEEP_MS = 1000;
    // The local bus of imported devices.
    static constexpr const char* VHCI_BUS_PREFIX = "3-";

    // usbipclientConnectStatus.
    enum ConnectStatus_e { CONNECT_STATUS_CONNECTED = 1, CONNECT_STATUS_NOT_CONNECTED = 2 };

    struct Device_t {
        // The device's name on the local vhci bus; empty until it is ready.
        std::string localBusId;
        std::string remoteBusId;
        // The partner's address.
        std::string host;
        UsbDeviceId_t id;
        // The USB/IP connection carrying the device (ours from the attach), -1 once closed.
        int socket = -1;
        // Shown up on the local vhci bus and published.
        bool ready = false;
    };

    struct Client_t {
        uint32_t missCount = 0;
        std::string address;
        uint16_t port = 0;
        // The pairing connection in the TCP server, -1 once closed.
        int socket = -1;
        // By remote bus id.
        std::map<std::string, Device_t> devices;
    };

    struct TcpRxMsg_t {
        std::string address;
        uint16_t port = 0;
        std::string message;
    };

    struct TcpDisconnectMsg_t {
        std::string address;
        uint16_t port = 0;
    };

    UsbIpClient(CSF::CCsfServer& server, XP::CSchedule& schedule);
    ~UsbIpClient() override;
    UsbIpClient(const UsbIpClient&) = delete;
    UsbIpClient& operator=(const UsbIpClient&) = delete;

    void StartClient();
    void StopClient();
    // Subscribers receive the ready devices (partners in address order, their devices in remote
    // bus-id order) on the USB schedule thread.
    void SubscribeDeviceList(const DeviceListSubscriber& subscriber);
    void UnsubscribeDeviceList(const DeviceListSubscriber& subscriber);

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& extra) override;

    // The TCP server's handlers (receive threads): they only queue and post.
    void IncomingMsg(const std::string& address, uint16_t port, const std::string& msg);
    void Disconnected(const std::string& address, uint16_t port, const std::string& msg);
    // The device monitor's subscriber: queues the report (error when no room within 400 ms).
    void GetDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg);

private:
    enum PendingEvent_e { EVENT_GADGET_NOTIFY, EVENT_CLEAR_UNREADY, EVENT_COUNT };
    using ClientMap_t = std::map<std::string, Client_t>;

    // UsbIpClient.cpp: settings, start and stop, posting, the connection status.
    void ReadSettings();
    void RegisterSinks(bool reg);
    bool IsEnabled();
    NetworkConnector_e Connector();
    void InitUsbipModules();
    void UninitUsbipModules();
    void InitTcpServer();
    void Post(void (UsbIpClient::*action)(), uint32_t ms);
    void PostInto(PendingEvent_e event, void (UsbIpClient::*action)(), uint32_t ms);
    void CancelPendingEvents();
    // Call without the partner lock.
    void UpdateConnectStatus();
    bool HasPartners();

    // UsbIpClientPartners.cpp: the pairing channel and its partners.
    bool ProcessTcpServerAcceptThread();
    void AcceptPartner(const std::string& address, uint16_t port, int socket);
    bool IsClientIpExsit(const std::string& address);
    void DisconnectUsbipClients();
    void DropPartnersWhileOff();
    void ScheduleTcpRxMsgEvent();
    void ProcessTcpServerRxMsg(const std::string& address, const std::string& message);
    void ScheduleHeartBeatEvent();
    void ScheduleDisconnectEvent();
    ClientMap_t TakePartners();
    // Without the partner lock, on a partner already taken out of the map.
    void DropPartner(Client_t& client);
    void CloseTcpClient(Client_t& client);
    void UninitDevices();

    // UsbIpClientDevices.cpp: imports, local reports, rows and the list.
    void AttachRemoteDevice(const std::string& host, const std::string& remoteBusId);
    bool ReplaceDevice(Client_t& client, const Device_t& device, std::string& readyLocalBusId);
    bool IsStillReady(const Device_t& device);
    void ScheduleClearUnreadyDeviceEvent();
    void ReleaseOrphans();
    bool ProcessDeviceNotifyThread();
    void ProcessDeviceNotifyMsg(const UsbDeviceNotifyMsg_t& msg);
    void HandleArrival(const UsbDeviceNotifyMsg_t& msg);
    void HandleDeparture(const UsbDeviceNotifyMsg_t& msg);
    void IgnoreArrival(const Device_t& arrived);
    void AddDeviceToDatabase(const UsbDeviceNotifyMsg_t& msg);
    void RemoveDeviceFromDatabase(const std::string& localBusId);
    void RemoveDevicesInClient(Client_t& client);
    void CloseUsbipDevice(Device_t& device);
    void RefreshDeviceList(bool& someUnready);
    void NotifyUsbGadget(uint32_t delayMs);
    void PutDeviceListFunctor();

    log4cpp::Category& m_Log;
    CSF::CCsfServer& m_Server;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;

    std::mutex m_SettingsLock;
    bool m_Enabled = false;
    NetworkConnector_e m_Nic = NETWORK_CONNECTOR_NONE;
    bool m_SettingsChanged = false;

    std::recursive_mutex m_PartnerLock;
    ClientMap_t m_Clients;
    // Attaches whose partner was gone by the time they returned: their sockets are still ours.
    std::vector<Device_t> m_Orphans;

    std::mutex m_ListLock;
    std::vector<UsbDeviceId_t> m_DeviceList;
    XP::CDelegate<void(const std::vector<UsbDeviceId_t>&)> m_ListSubscribers;

    std::mutex m_EventLock;
    XP::CSchedule::CEvent m_Events[EVENT_COUNT];
    XP::CSchedule::CEvent m_HeartBeat;

    XP::CLogLimiter m_AcceptFailures{60};

    XP::CMessageQueue<UsbDeviceNotifyMsg_t> m_NotifyQueue;
    XP::CMessageQueue<TcpRxMsg_t> m_RxQueue;
    XP::CMessageQueue<TcpDisconnectMsg_t> m_DisconnectQueue;
    std::unique_ptr<TcpServer> m_TcpServer;
    std::unique_ptr<UsbDeviceMonitor> m_DeviceMonitor;
    std::unique_ptr<XP::CThread> m_NotifyThread;
    std::unique_ptr<XP::CThread> m_AcceptThread;
    bool m_TcpObserverSubscribed = false;
    bool m_Started = false;
};
