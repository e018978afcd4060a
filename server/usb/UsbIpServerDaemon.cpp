// UsbIpServer: the in-process USB/IP daemon that serves the partner's imports.
#include "usb/UsbIpServer.h"

#include "usb/UsbIpUtils.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Handles at most one import per call and always returns true, except when set-up failed, where it
// returns what SleepUnlessCancelled returns. A negative listening socket means the daemon is down,
// so it is torn down and set up again. The socket is checked again afterwards because
// InitUsbipDaemon can leave it negative, and the thread then waits DAEMON_RETRY_MS (2000 ms)
// before the next try.
bool UsbIpServer::ProcessUsbipDaemonThread()
{
    if (m_ListenSocket < 0) {
        UsbIpUtils::DaemonUninit();
        InitUsbipDaemon();
        if (m_ListenSocket < 0) {
            return SleepUnlessCancelled(*m_DaemonThread, DAEMON_RETRY_MS);
        }
    }
    pollfd wait{m_ListenSocket, POLLIN, 0};
    // Bounded by DAEMON_ACCEPT_WAIT_MS (2000 ms), so a quiet port still hands control back to the
    // thread loop.
    const int ready = ::poll(&wait, 1, static_cast<int>(DAEMON_ACCEPT_WAIT_MS));
    if (ready == 0) {
        return true;
    }
    if (ready < 0) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "select error ret %d, err: %s(%d)", ready, std::strerror(error), error);
        // A poll failure, including one interrupted by a signal, is only logged; the next call
        // polls again.
        return true;
    }
    // A failed accept has already been logged by DaemonAccept and is simply retried on the next
    // call.
    const int socket = UsbIpUtils::DaemonAccept(m_ListenSocket);
    if (socket < 0) {
        return true;
    }
    if (!IsFromPartner(socket)) {
        // Only the partner may import: anyone else is closed before a byte of theirs is read.
        ::close(socket);
        return true;
    }
    std::string busId;
    // An import is kept only when the request was received and m_Connected is set; in every other
    // case the socket is closed and the device is rebound.
    if (UsbIpUtils::DaemonReceiveAttaching(socket, busId) && m_Connected) {
        KeepImport(busId, socket);
    } else {
        RefuseImport(busId, socket);
    }
    return true;
}

// True only for an IPv4 peer whose dotted address text equals m_ServerIpAddress. The comparison
// runs under m_SettingsLock because the setting can change from another thread. Any failed lookup
// counts as not the partner.
bool UsbIpServer::IsFromPartner(int socket)
{
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    return m_ServerIpAddress == text;
}

// Each device carries at most one USB/IP socket. A newer import closes and replaces the older one,
// all under the device lock, so a departure cannot erase the entry in between.
void UsbIpServer::KeepImport(const std::string& busId, int socket)
{
    std::lock_guard<std::mutex> lock(m_DeviceLock);
    auto found = m_Devices.find(busId);
    if (found == m_Devices.end()) {
        // The device left while its import was served: nothing would ever close this socket.
        SW_LOG_DEBUG(m_Log, "close usbip sockfd %d", socket);
        ::close(socket);
        return;
    }
    Device_t& device = found->second;
    if (device.socket >= 0) {
        SW_LOG_DEBUG(m_Log, "close the dev %s old socket fd %d", busId.c_str(), device.socket);
        CloseDeviceUsbipSocket(device);
    }
    device.socket = socket;
}

// The socket is closed before the lock is taken. If the requested bus id is listed, the device is
// unbound and bound again so that it is exported for a later import.
void UsbIpServer::RefuseImport(const std::string& busId, int socket)
{
    SW_LOG_DEBUG(m_Log, "close usbip sockfd %d", socket);
    ::close(socket);
    std::lock_guard<std::mutex> lock(m_DeviceLock);
    auto found = m_Devices.find(busId);
    if (found != m_Devices.end()) {
        RebindDevice(found->second);
    }
}

// Under the device lock: hands the device back and binds it afresh for the next import.
void UsbIpServer::RebindDevice(Device_t& device)
{
    (void)UsbIpUtils::UnbindDevice(device.busId);
    if (HasAudio(device.id)) {
        SetupUacControl();
    }
    // The failure count restarts at 0 when the bind succeeds and at 1 when it fails.
    device.bound = UsbIpUtils::BindDevice(device.busId);
    device.bindFailures = device.bound ? 0 : 1;
}
