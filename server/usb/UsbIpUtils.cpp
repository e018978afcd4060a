/*
 * Wraps the USB/IP toolkit's C calls for both sides: daemon set-up, listening, accepting and
 * receiving import requests; binding and unbinding to usbip-host; and client attach, detach and
 * remote lookup. Each wrapper turns the C return code into a bool or a socket and logs errno or
 * the outcome. Bind, unbind and attach are timed on millisecond ticks and warn past one second.
 */
#include "usb/UsbIpUtils.h"

#include "core/CommonInterface.h"
#include "usb/usbip/usbip-utils/UsbipClient.h"
#include "usb/usbip/usbip-utils/UsbipDaemon.h"
#include "usb/usbip/usbip-utils/UsbipHost.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <cerrno>
#include <cstring>
#include <log4cpp/Category.hh>

namespace {

// Calls slower than this are only warned about; success is still judged by the return code.
const uint64_t SLOW_CALL_MS = 1000;
// An unbind that took longer than this counts as failed, even when the toolkit reported success.
const uint64_t UNBIND_LIMIT_MS = 5000;
const size_t BUS_ID_BUFFER = 64;
const size_t REMOTE_FIELD = 32;

} // namespace

// One category shared by all the static methods, fetched during static initialisation.
log4cpp::Category& UsbIpUtils::m_Log = log4cpp::Category::getInstance("sw.usbiputils");

bool UsbIpUtils::DaemonInit()
{
    if (usbipd_init() < 0) {
        SW_LOG_ERROR(m_Log, "usbipd init failed, err: %s(%d)", std::strerror(errno), errno);
        return false;
    }
    SW_LOG_DEBUG(m_Log, "usbipd init success");
    return true;
}

void UsbIpUtils::DaemonUninit()
{
    usbipd_uninit();
    SW_LOG_DEBUG(m_Log, "usbipd uninit success");
}

int UsbIpUtils::DaemonListen()
{
    const int socket = usbipd_listen();
    if (socket < 0) {
        SW_LOG_ERROR(m_Log, "usbipd listen failed, err: %s(%d)", std::strerror(errno), errno);
        return socket;
    }
    SW_LOG_DEBUG(m_Log, "usbipd listen success");
    return socket;
}

int UsbIpUtils::DaemonAccept(int listenSocket)
{
    const int socket = usbipd_accept(listenSocket);
    if (socket < 0) {
        SW_LOG_ERROR(m_Log, "usbipd accept failed ret %d, err: %s(%d)", socket, std::strerror(errno), errno);
    }
    return socket;
}

bool UsbIpUtils::DaemonReceiveAttaching(int socket, std::string& busId)
{
    // Zero-filled so that the failure log prints a terminated string even when nothing was
    // received.
    char requested[BUS_ID_BUFFER] = {};
    if (usbipd_recv_attaching(socket, requested, sizeof(requested)) < 0) {
        SW_LOG_ERROR(m_Log, "usbipd accept attaching failed, dev %s fd %d, err: %s(%d), ", requested, socket,
                     std::strerror(errno), errno);
        return false;
    }
    // Copied only on success; on failure the caller's string is left as it was.
    busId = requested;
    SW_LOG_DEBUG(m_Log, "usbipd accept attaching success, dev %s fd %d", requested, socket);
    return true;
}

bool UsbIpUtils::BindDevice(const std::string& busId)
{
    const uint64_t start = XP::Time::GetTicks1K();
    const int result = usbip_bind_device(busId.c_str());
    // Measured whatever the result, so a slow failing call logs both the warning and the error.
    const uint64_t elapsed = XP::Time::GetTicks1K() - start;
    if (elapsed > SLOW_CALL_MS) {
        SW_LOG_WARN(m_Log, "usbipd bind dev %s timeout %lu", busId.c_str(), static_cast<unsigned long>(elapsed));
    }
    if (result < 0) {
        SW_LOG_ERROR(m_Log, "usbipd bind dev %s failed", busId.c_str());
        return false;
    }
    SW_LOG_DEBUG(m_Log, "usbipd bind dev %s success", busId.c_str());
    return true;
}

bool UsbIpUtils::UnbindDevice(const std::string& busId)
{
    const uint64_t start = XP::Time::GetTicks1K();
    const int result = usbip_unbind_device(busId.c_str());
    const uint64_t elapsed = XP::Time::GetTicks1K() - start;
    if (elapsed > SLOW_CALL_MS) {
        SW_LOG_WARN(m_Log, "usbipd unbind dev %s timeout %lu", busId.c_str(), static_cast<unsigned long>(elapsed));
    }
    // Example: a call that returns 0 after 6000 ms logs the slow warning and then this error, and
    // the method returns false.
    if (result < 0 || elapsed > UNBIND_LIMIT_MS) {
        SW_LOG_ERROR(m_Log, "usbipd unbind dev %s ret %d timeout %lu failed", busId.c_str(), result,
                     static_cast<unsigned long>(elapsed));
        return false;
    }
    SW_LOG_DEBUG(m_Log, "usbipd unbind dev %s success", busId.c_str());
    return true;
}

void UsbIpUtils::ClientInit()
{
    (void)usbip_init();
    SW_LOG_DEBUG(m_Log, "usbip init success");
}

void UsbIpUtils::ClientUninit()
{
    (void)usbip_uninit();
    SW_LOG_DEBUG(m_Log, "usbipd uninit success");
}

int UsbIpUtils::AttachDevice(const std::string& host, const std::string& busId, NetworkConnector_e nic)
{
    // The network connector is translated to an interface name, which the toolkit uses for the
    // attach.
    const std::string interface = CommonInterface::GetTranslateNetworkName(nic);
    const uint64_t start = XP::Time::GetTicks1K();
    const int socket = usbip_attach_device(host.c_str(), busId.c_str(), interface.c_str());
    const uint64_t elapsed = XP::Time::GetTicks1K() - start;
    if (elapsed > SLOW_CALL_MS) {
        SW_LOG_WARN(m_Log, "usbip attach dev %s timeout %lu", busId.c_str(), static_cast<unsigned long>(elapsed));
    }
    if (socket < 0) {
        SW_LOG_ERROR(m_Log, "usbip attach dev %s(%d) failed", busId.c_str(), socket);
        // Any negative toolkit result is normalised to -1 for the caller.
        return -1;
    }
    SW_LOG_DEBUG(m_Log, "usbip attach dev %s(%d) success", busId.c_str(), socket);
    return socket;
}

bool UsbIpUtils::DetachDevice(const std::string& localBusId)
{
    SW_LOG_DEBUG(m_Log, "usbip detach dev %s", localBusId.c_str());
    if (usbip_detach_device(localBusId.c_str()) < 0) {
        SW_LOG_ERROR(m_Log, "usbip detach dev %s failed", localBusId.c_str());
        return false;
    }
    SW_LOG_DEBUG(m_Log, "usbip detach dev %s success", localBusId.c_str());
    return true;
}

bool UsbIpUtils::GetRemoteInfo(const std::string& localBusId, std::string& host, std::string& remoteBusId, int& socket)
{
    // Both buffers are REMOTE_FIELD (32) bytes and zero-filled; a successful call copies them into
    // the caller's strings.
    char hostBuffer[REMOTE_FIELD] = {};
    char busIdBuffer[REMOTE_FIELD] = {};
    if (usbip_get_remote_info(localBusId.c_str(), hostBuffer, sizeof(hostBuffer), busIdBuffer, sizeof(busIdBuffer),
                              &socket) < 0) {
        return false;
    }
    host = hostBuffer;
    remoteBusId = busIdBuffer;
    return true;
}
