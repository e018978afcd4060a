// UsbIpServer: the pairing channel to the partner, its ticks, announcements and closing.
#include "usb/UsbIpServer.h"

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "tcp/TcpClient.h"
#include "usb/UsbIpControlChannel.h"
#include "usb/UsbIpUtils.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// One tick of the main thread. While disabled, it only sleeps DISABLED_POLL_MS. While connected,
// each tick counts a miss, which any received block resets, and it posts either an announcement
// or, past HEARTBEAT_MISS_LIMIT, a close. While not connected, it posts one connection attempt
// unless one is already pending.
bool UsbIpServer::ProcessTcpClientMainThread()
{
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        enabled = m_Enabled;
    }
    if (!enabled) {
        return SleepUnlessCancelled(*m_MainThread, DISABLED_POLL_MS);
    }
    if (m_Connected) {
        // fetch_add returns the count from before this tick; e.g. with a limit of 3, ticks seeing
        // 0 to 3 announce, and the fifth silent tick, seeing 4, closes.
        const uint32_t misses = m_MissCount.fetch_add(1);
        if (misses <= HEARTBEAT_MISS_LIMIT) {
            Post(&UsbIpServer::SendExportOrHbeatMsg, 0);
        } else {
            SW_LOG_DEBUG(m_Log, "disconnect because heartbeat timeout");
            // Ticks that pass before the close runs only replace it in EVENT_CLOSE.
            PostInto(EVENT_CLOSE, &UsbIpServer::CloseConnections, 0);
        }
    } else if (!m_ConnectPending.exchange(true)) {
        // An attempt may hold the schedule for its whole time-out; one at a time.
        Post(&UsbIpServer::OpenConnections, 0);
    }
    return SleepUnlessCancelled(*m_MainThread, MAIN_LOOP_TICK_MS);
}

// Takes a settings snapshot and clears m_SettingsChanged, then connects only when enabled and not
// connected. On success, the miss count restarts and the first announcement goes out at once
// rather than on the next tick. A failure is logged only the first time or right after a settings
// change.
void UsbIpServer::OpenConnections()
{
    bool enabled = false;
    bool changed = false;
    std::string address;
    NetworkConnector_e nic = NETWORK_CONNECTOR_NONE;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        enabled = m_Enabled;
        address = m_ServerIpAddress;
        nic = m_Nic;
        changed = m_SettingsChanged;
        m_SettingsChanged = false;
    }
    if (enabled && !m_Connected) {
        // The time-out is passed in whole seconds, with truncation; e.g. 2500 ms gives 2.
        const pipe_ret_t ret = m_TcpClient->connectTo(address, UsbIpControlChannel::PORT, CONNECT_TIMEOUT_MS / 1000,
                                                      CommonInterface::GetTranslateNetworkName(nic));
        // errno is saved right after the call, before logging can change it.
        const int error = errno;
        if (ret.isSuccessful()) {
            SW_LOG_DEBUG(m_Log, "connect to %s success", address.c_str());
            m_MissCount = 0;
            m_Connected = true;
            UpdateNetworkStatus();
            SendExportOrHbeatMsg();
        } else if (!m_ConnectFailureLogged.exchange(true) || changed) {
            SW_LOG_DEBUG(m_Log, "connect to %s failed: %s(%d)", address.c_str(), ret.message().c_str(), error);
        }
    }
    // Cleared on every path, including disabled or already connected, so the next tick can post
    // again.
    m_ConnectPending = false;
}

// Only acts while connected, so repeated posts close once.
void UsbIpServer::CloseConnections()
{
    SW_LOG_DEBUG(m_Log, "close connections %d", m_Connected ? 1 : 0);
    if (m_Connected) {
        m_Connected = false;
        CloseAllSockets();
        UpdateNetworkStatus();
    }
}

// Closes the channel, then, under m_DeviceLock, closes each device's USB/IP connection and unbinds
// and rebinds it. The first failed unbind stops the loop and asks for a VBUS reset, leaving the
// devices after it untouched.
void UsbIpServer::CloseAllSockets()
{
    (void)m_TcpClient->close();
    SW_LOG_DEBUG(m_Log, "close all sockets");
    bool reset = false;
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        for (auto& entry : m_Devices) {
            Device_t& device = entry.second;
            CloseDeviceUsbipSocket(device);
            // Never-bound devices are released too: their release fails and the port is
            // power-cycled, which hands every device a clean usbip-host state.
            if (!UsbIpUtils::UnbindDevice(device.busId)) {
                SW_LOG_DEBUG(m_Log, "Unbind Usb Device fail reset");
                reset = true;
                break;
            }
            if (HasAudio(device.id)) {
                SetupUacControl();
            }
            device.bound = UsbIpUtils::BindDevice(device.busId);
            // On failure the count restarts at 1 rather than adding up; e.g. a device at 5
            // failures that fails here drops to 1.
            device.bindFailures = device.bound ? 0 : 1;
        }
    }
    if (reset) {
        // Posted rather than run here, so the reset never runs under m_DeviceLock.
        Post(&UsbIpServer::ScheduleResetVbusPowerEvent, 0);
    }
}

void UsbIpServer::CloseDeviceUsbipSocket(Device_t& device)
{
    if (device.socket >= 0) {
        SW_LOG_DEBUG(m_Log, "close usbip sockfd %d", device.socket);
        ::close(device.socket);
        device.socket = -1;
    }
}

// A socket whose info cannot be read counts as shut down, as does any state other than
// established, e.g. CLOSE_WAIT after the peer closed.
bool UsbIpServer::IsDeviceSocketShutdown(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return true;
    }
    return info.tcpi_state != TCP_ESTABLISHED;
}

void UsbIpServer::UpdateNetworkStatus()
{
    WriteVar("usbipserverConnectStatus",
             std::to_string(m_Connected ? CONNECT_STATUS_CONNECTED : CONNECT_STATUS_NOT_CONNECTED));
}

// Runs on each connected tick and right after connecting. It announces devices that are offered,
// bound and free of a USB/IP connection. An empty list sends the heartbeat, so the partner hears
// something every tick. The send result is ignored.
void UsbIpServer::SendExportOrHbeatMsg()
{
    std::vector<std::string> announced;
    bool moduleReset = false;
    {
        std::lock_guard<std::mutex> lock(m_DeviceLock);
        for (auto& entry : m_Devices) {
            Device_t& device = entry.second;
            PrepareAnnouncedDevice(device, moduleReset);
            if (device.offered && device.bound && device.socket < 0) {
                announced.push_back(device.busId);
            }
        }
    }
    if (moduleReset) {
        // Replaces any module reset already pending in its slot and runs after
        // MODULE_RESET_DELAY_MS.
        PostInto(EVENT_MODULE_RESET, &UsbIpServer::ScheduleResetUsbipModulesEvent, MODULE_RESET_DELAY_MS);
    }
    const std::string message = UsbIpControlChannel::Announcement(announced);
    (void)m_TcpClient->sendMsg(message.data(), message.size());
}

// Under the device lock: binds or releases the device as its offer says, and drops a USB/IP
// connection the partner's side has ended, so the device is announced again.
void UsbIpServer::PrepareAnnouncedDevice(Device_t& device, bool& moduleReset)
{
    if (!device.offered) {
        if (device.bound) {
            CloseDeviceUsbipSocket(device);
            (void)UsbIpUtils::UnbindDevice(device.busId);
            device.bound = false;
        }
        return;
    }
    if (!device.bound) {
        if (HasAudio(device.id)) {
            SetupUacControl();
        }
        device.bound = UsbIpUtils::BindDevice(device.busId);
        if (device.bound) {
            device.bindFailures = 0;
        } else if (device.bindFailures++ > USBIP_FAILURE_LIMIT) {
            moduleReset = true;
        }
    }
    // Only a socket handed over by the daemon is checked; -1 means the device is free to announce.
    if (device.socket >= 0 && IsDeviceSocketShutdown(device.socket)) {
        SW_LOG_DEBUG(m_Log, "dev %s(%d) socket shutdown by remote peer, will re-export it later", device.busId.c_str(),
                     device.socket);
        CloseDeviceUsbipSocket(device);
    }
}

void UsbIpServer::IncomingMsg(const char* msg, size_t size)
{
    // Any block, heartbeat or not, resets the miss count.
    m_MissCount = 0;
    ProcessIncommingMsg(msg, size);
}

void UsbIpServer::ProcessIncommingMsg(const char* msg, size_t size)
{
    // Over-long blocks are ignored entirely, the same limit Parse applies.
    if (msg == nullptr || size > UsbIpControlChannel::MAX_BLOCK_BYTES) {
        return;
    }
    if (UsbIpControlChannel::Parse(std::string_view(msg, size)).disconnect) {
        SW_LOG_DEBUG(m_Log, "Disconnect message");
        // The switch-off runs on the schedule, not on the TCP receive thread.
        PostInto(EVENT_SWITCH_OFF, &UsbIpServer::DisableUsbipServer, 0);
    }
}

// Posted into EVENT_CLOSE, so it merges with a heartbeat or settings close pending there.
void UsbIpServer::Disconnection(const pipe_ret_t& /*reason*/)
{
    SW_LOG_DEBUG(m_Log, "server disconnect event");
    PostInto(EVENT_CLOSE, &UsbIpServer::CloseConnections, 0);
}

// ReadSettings reads "2" as off, since only 1 counts as on.
void UsbIpServer::DisableUsbipServer()
{
    // Saved like a client's write, so the unit stays switched off until a client turns it on.
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar("usbipserverEnable", CSF::COid(INSTANCE), "2", true);
    (void)m_Engine.DetachThread();
}
