/*
 * Keeps the daisy-chain forwarding settings (enable, base connector, bridged connector and traffic
 * forward mode) of group "NetworkDaisyChain" at ".1" and hands them to the HAL object. At
 * construction, UpdateVars reads the stored values and applies all of them. After that, ExecuteOp
 * looks up each written label in m_OpTable and calls a handler that stores the value and applies
 * only that part at once. m_Mutex serialises ExecuteOp, UpdateVars and the three Set methods,
 * which re-apply the cached values without reading the parameters.
 */
#include "network/NetworkDaisyChain.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP = "NetworkDaisyChain";
const CSF::COid GROUP_INST(".1");

constexpr const char* ENABLE = "networkdaisychainEnable";
constexpr const char* BASE_CONNECTOR = "networkdaisychainSetBaseConnector";
constexpr const char* BRIDGED_CONNECTOR = "networkdaisychainSetBridgedConnector";
constexpr const char* TRAFFIC_FORWARD_MODE = "networkdaisychainTrafficForwardMode";

// Each handler casts this number straight to its own enum.
uint32_t ValueOf(const CSF::COp& op)
{
    return op.Value().ToUInt32(0);
}

} // namespace

NetworkDaisyChain::NetworkDaisyChain(CSF::CCsfServer& server, IpFpgaHal& ipFpgaHal)
    : CSF::IManagedEventSink("NetworkDaisyChain"), m_Log(log4cpp::Category::getInstance("sw.NetworkDaisyChain")),
      m_Engine(server.GetDataEngine()), m_IpFpgaHal(ipFpgaHal), m_Enable(ENABLE_NONE),
      m_BaseConnector(NETWORK_CONNECTOR_NONE), m_BridgedConnector(NETWORK_CONNECTOR_NONE),
      m_TrafficForwardMode(TRAFFIC_FORWARD_MODE_NONE),
      m_OpTable{
          {ENABLE, &NetworkDaisyChain::HandleDaisyChainEnable},
          {BASE_CONNECTOR, &NetworkDaisyChain::HandleConnectorChange},
          {BRIDGED_CONNECTOR, &NetworkDaisyChain::HandleConnectorChange},
          {TRAFFIC_FORWARD_MODE, &NetworkDaisyChain::HandleTrafficForwardModeChange},
      },
      m_Mutex("NetworkDaisyChain")
{
    (void)m_Engine.CreateGroup(GROUP, GROUP_INST, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // UpdateVars runs after the group exists so it reads the stored values, not an absent group.
    UpdateVars();
}

NetworkDaisyChain::~NetworkDaisyChain() = default;

// Changes arrive through ExecuteOp, so this has nothing to do.
void NetworkDaisyChain::HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                                    const CSF::CParam&)
{
}

void NetworkDaisyChain::UpdateVars()
{
    XP::CMutexLocker lock(m_Mutex);
    const auto stored = [this](const char* name) {
        return m_Engine.GetVar(REQUESTER, name, GROUP_INST).Val().ToUInt32(0);
    };
    m_Enable = static_cast<Enable_e>(stored(ENABLE));
    m_BaseConnector = static_cast<NetworkConnector_e>(stored(BASE_CONNECTOR));
    m_BridgedConnector = static_cast<NetworkConnector_e>(stored(BRIDGED_CONNECTOR));
    m_TrafficForwardMode = static_cast<TrafficForwardMode_e>(stored(TRAFFIC_FORWARD_MODE));
    // Enable is applied last, so the connectors and mode are already set when it takes effect.
    m_IpFpgaHal.SetForwardControlNics(m_BaseConnector, m_BridgedConnector);
    m_IpFpgaHal.SetForwardControlMode(m_TrafficForwardMode);
    m_IpFpgaHal.SetForwardControlEnable(m_Enable);
}

CSF::CRet NetworkDaisyChain::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    XP::CMutexLocker lock(m_Mutex);
    const auto row = m_OpTable.find(op.Label());
    // An unknown label is logged and answered without marking the op as executed.
    if (row == m_OpTable.end()) {
        m_Log.error("%s() No handler registered for op. %s", __func__, op.Label().c_str());
        return CSF::CRet();
    }
    if (m_Log.isDebugEnabled()) {
        m_Log.debug("%s() %s = %s", __func__, op.Label().c_str(), op.Value().ToString().c_str());
    }
    (this->*row->second)(op.Op());
    // A value the driver refused still counts as taken: it is stored and answered later.
    op.MarkExecuted(true);
    return CSF::CRet();
}

void NetworkDaisyChain::HandleDaisyChainEnable(const CSF::COp& op)
{
    m_Enable = static_cast<Enable_e>(ValueOf(op));
    m_IpFpgaHal.SetForwardControlEnable(m_Enable);
}

void NetworkDaisyChain::HandleTrafficForwardModeChange(const CSF::COp& op)
{
    m_TrafficForwardMode = static_cast<TrafficForwardMode_e>(ValueOf(op));
    m_IpFpgaHal.SetForwardControlMode(m_TrafficForwardMode);
}

void NetworkDaisyChain::HandleConnectorChange(const CSF::COp& op)
{
    const std::string& label = op.Label();
    if (label == BASE_CONNECTOR) {
        // The value is stored before the comparison below, so the cache always holds the latest
        // written value of each connector.
        m_BaseConnector = static_cast<NetworkConnector_e>(ValueOf(op));
    } else if (label == BRIDGED_CONNECTOR) {
        m_BridgedConnector = static_cast<NetworkConnector_e>(ValueOf(op));
    } else {
        m_Log.error("%s() Invalid label for connector change: %s", __func__, label.c_str());
        return;
    }
    // Example: the base is 1 and the bridged connector is set to 1. The pair is cached but not
    // applied, so the HAL keeps its old pair. A later base change to 2 then applies (2, 1).
    if (m_BaseConnector == m_BridgedConnector) {
        // Kept all the same, so the next change of the other connector is compared with it.
        m_Log.error("%s() Base and bridged connectors cannot be the same: %s", __func__, label.c_str());
        return;
    }
    m_IpFpgaHal.SetForwardControlNics(m_BaseConnector, m_BridgedConnector);
}

// This re-applies the cached value, which may differ from what the HAL now holds after a
// same-connector refusal.
void NetworkDaisyChain::SetDaisyChainEnable()
{
    XP::CMutexLocker lock(m_Mutex);
    m_IpFpgaHal.SetForwardControlEnable(m_Enable);
}

void NetworkDaisyChain::SetConnectors()
{
    XP::CMutexLocker lock(m_Mutex);
    m_IpFpgaHal.SetForwardControlNics(m_BaseConnector, m_BridgedConnector);
}

void NetworkDaisyChain::SetTrafficForwardMode()
{
    XP::CMutexLocker lock(m_Mutex);
    m_IpFpgaHal.SetForwardControlMode(m_TrafficForwardMode);
}
