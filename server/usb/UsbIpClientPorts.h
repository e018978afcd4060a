#pragma once
// Releases a vhci port that an attach took, found through the record the attach left for it
// (partner address, remote bus id, socket), for imports that never showed up on the local bus
// and so have no local bus id to detach by. Runs under the USB/IP tools' vhci mutex, so it is
// callable from any thread between UsbIpUtils::ClientInit and ClientUninit; a failure leaves the
// port and its record as they were.
#include <string>

class UsbIpClientPorts {
public:
    // True when a port recorded for this attach was released and its record removed; false when
    // none is recorded or the driver refused.
    static bool ReleasePort(const std::string& host, const std::string& remoteBusId, int socket);
};
