#pragma once
// The front both USB/IP sides call: the in-process daemon of the export side, bind and unbind
// of devices to usbip-host, and attach, detach and remote information of the import side, each
// timed on the toolkit's millisecond ticks and logged to "sw.usbiputils". Static and stateless
// apart from its log category; the daemon methods belong to one thread, the client methods may
// be called from several between ClientInit and ClientUninit. Sockets returned belong to the
// caller.
#include "common/NetworkTypes.h"

#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

class UsbIpUtils {
public:
    static bool DaemonInit();
    static void DaemonUninit();
    // The listening socket, or negative.
    static int DaemonListen();
    // The connection socket, or negative.
    static int DaemonAccept(int listenSocket);
    // True when an import was served; busId then holds the requested bus id, else it is untouched.
    static bool DaemonReceiveAttaching(int socket, std::string& busId);
    static bool BindDevice(const std::string& busId);
    // False also when the unbind took longer than 5000 ms.
    static bool UnbindDevice(const std::string& busId);
    static void ClientInit();
    static void ClientUninit();
    // The socket carrying the device, or -1.
    static int AttachDevice(const std::string& host, const std::string& busId, NetworkConnector_e nic);
    static bool DetachDevice(const std::string& localBusId);
    // False with host and remoteBusId untouched when the local bus id has no record.
    static bool GetRemoteInfo(const std::string& localBusId, std::string& host, std::string& remoteBusId, int& socket);

private:
    static log4cpp::Category& m_Log;
};
