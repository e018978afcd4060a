#pragma once
// The client switches of the logic's traffic forwarder, which bridges the traffic of one
// network port (the base connector) to another (the bridged connector) so that units can be
// chained: group "NetworkDaisyChain" at ".1". Each client write goes straight to the
// forwarder driver inside ExecuteOp; nothing waits for the commit.
//
// Threads: construction runs on the main thread; ExecuteOp runs on whichever parameter-server
// thread delivers the operation. Every forwarder setter is a read-modify-write of the same
// register, so one mutex covers each whole dispatch and every other entry point; the stored
// settings live under it.
//
// Failures: the value is stored and the operation marked executed even when the driver
// refuses it (the driver logs why); equal base and bridged connectors from a client are
// stored but not written. Destruction leaves the forwarder as it is.
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/IpFpgaHal.h" // Enable_e, NetworkConnector_e, TrafficForwardMode_e
#include "xp/CMutex.h"

#include <map>
#include <string>

namespace CSF {
class CCsfServer;
class COp;
class CServerDataEngine;
} // namespace CSF

namespace log4cpp {
class Category;
}

class NetworkDaisyChain : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    // Creates the group and pushes the stored settings to the forwarder once.
    NetworkDaisyChain(CSF::CCsfServer& server, IpFpgaHal& ipFpgaHal);
    ~NetworkDaisyChain() override;
    NetworkDaisyChain(const NetworkDaisyChain&) = delete;
    NetworkDaisyChain& operator=(const NetworkDaisyChain&) = delete;

    // Does nothing: the component watches no variable.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Always succeeds; an operation whose label has no handler is logged and left unexecuted.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Reads the four stored settings and writes connectors, mode and enable, in this order,
    // leaving every check to the driver.
    void UpdateVars();

    // Push one stored setting to the driver.
    void SetDaisyChainEnable();
    void SetConnectors();
    void SetTrafficForwardMode();

private:
    using Handler_t = void (NetworkDaisyChain::*)(const CSF::COp& op);

    void HandleDaisyChainEnable(const CSF::COp& op);
    void HandleConnectorChange(const CSF::COp& op);
    void HandleTrafficForwardModeChange(const CSF::COp& op);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    IpFpgaHal& m_IpFpgaHal;
    Enable_e m_Enable;
    NetworkConnector_e m_BaseConnector;
    NetworkConnector_e m_BridgedConnector;
    TrafficForwardMode_e m_TrafficForwardMode;
    std::map<std::string, Handler_t> m_OpTable;
    XP::CMutex m_Mutex;
};
