#pragma once
// What the PTP controller asks of the host bridge: start and stop the protocol on a port, the
// settings, the own address, the lock state, the sample offset and the master callback. The
// process hands it PtpControllerHostBridge (over PtpControl); tests hand a recorder.
//
// Threads: the controller's schedule thread calls everything but SetBrantelLogLevel, which a
// parameter-server thread calls, and SubscribeMasterCbFunc, which construction and destruction
// call. After SubscribeMasterCbFunc(nullptr, ...) has returned, the earlier callback is no
// longer running and is never called again.
#include "network/IBrantelInterface.h"

#include <cstdint>
#include <string>

namespace XP {
class CIpAddress;
class CMacAddress;
} // namespace XP

class PtpControllerBridge {
public:
    virtual ~PtpControllerBridge() = default;

    virtual void StartSynchronization(const std::string& interfaceName, uint32_t port) = 0;
    virtual void StopSynchronization() = 0;
    virtual void SetGrandMasterDomain(unsigned char domain) = 0;
    virtual void SetPtpLogAnnounceInterval(signed char interval) = 0;
    // Levels above 7 are ignored.
    virtual void SetBrantelLogLevel(unsigned level) = 0;
    virtual void SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac) = 0;
    // Whether the port is SLAVE.
    virtual bool GetPtpPresence() = 0;
    // Both 0 when the stack has no sample.
    virtual void GetSampleOffset(int32_t& seconds, int32_t& nanoseconds) = 0;
    virtual void SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context) = 0;
};
