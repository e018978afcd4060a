/*
 * Keeps the desired IP configuration of an output's streams, one per type and path, mirrored from
 * the rows of its list, plus one receiver monitor per channel. Construction creates the rows,
 * fills in default destinations and loads them. In transmitter mode it also listens to adapter
 * addresses and outputState and programs the streams at once. Client writes go from ExecuteOp to
 * HandleVars, which stores the value and sets the channel's changed flag and m_Pending; the commit
 * event then calls UpdateTx, while a refused transaction reloads the stored rows. State is shared
 * under m_Mutex, except during the monitors' teardown.
 */
#include "ipmx/IpmxOutput.h"

#include "common/UnitTypes.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr uint32_t REFUSED_EVENT = 6;
constexpr uint32_t COMMIT_EVENT = 7;

// The row parameters read at start, in the order the table read asks for them.
constexpr const char* ROW_PARAMETERS[] = {
    "ipmxoutputState",
    "ipmxoutputConnector",
    "ipmxoutputStreamMode",
    "ipmxoutputDestinationIpAddressMode",
    "ipmxoutputDestinationIpAddress",
    "ipmxoutputDestinationPort",
    "ipmxoutputVlanId",
};

// Row instances are <instance>.<path>.<type>.1.
IpmxCommon::PathChannel_e PathOfRow(const CSF::COid& row)
{
    return static_cast<IpmxCommon::PathChannel_e>(row.GetDigitL(1));
}

IpmxCommon::IpmxType_e TypeOfRow(const CSF::COid& row)
{
    return static_cast<IpmxCommon::IpmxType_e>(row.GetDigitL(2));
}

unsigned int ChannelOfRow(const CSF::COid& row)
{
    return IpmxCommon::GetChannelId(static_cast<unsigned char>(row.GetDigitL(2)),
                                    static_cast<unsigned char>(row.GetDigitL(1)));
}

using Config_t = IpmxOutput::IpConfig_t;

// What a client write of a row parameter is followed by: nothing, a new derived destination,
// or a new interface (and then a new derived destination).
enum Follow_e { FOLLOW_NONE, FOLLOW_DERIVE, FOLLOW_RELOAD };

// One client-writable parameter: store copies the value into the desired config, and follow says
// what HandleVars derives afterwards.
struct RowWrite_t {
    const char* label;
    void (*store)(Config_t& config, const CSF::CParam& value);
    Follow_e follow;
};

// clang-format off
const RowWrite_t ROW_WRITES[] = {
    {"ipmxoutputState", [](Config_t& c, const CSF::CParam& v) { c.state = v.ToUInt32(); }, FOLLOW_NONE},
    {"ipmxoutputConnector",
     [](Config_t& c, const CSF::CParam& v) { c.connector = static_cast<NetworkConnector_e>(v.ToUInt32()); },
     FOLLOW_RELOAD},
    {"ipmxoutputVlanId", [](Config_t& c, const CSF::CParam& v) { c.vlanId = v.ToUInt32(); }, FOLLOW_RELOAD},
    {"ipmxoutputStreamMode", [](Config_t& c, const CSF::CParam& v) { c.streamMode = v.ToUInt32(); }, FOLLOW_DERIVE},
    {"ipmxoutputDestinationIpAddressMode",
     [](Config_t& c, const CSF::CParam& v) { c.dstIpAddressMode = v.ToUInt32(); }, FOLLOW_DERIVE},
    // Whatever receiver the old address had, its MAC is not the new one's.
    {"ipmxoutputDestinationIpAddress",
     [](Config_t& c, const CSF::CParam& v) {
         c.dstIp = IpmxCommon::GetAddressOrZero(v.ToString(""));
         c.dstMac = XP::CMacAddress();
     },
     FOLLOW_NONE},
    {"ipmxoutputDestinationPort",
     [](Config_t& c, const CSF::CParam& v) { c.dstPort = static_cast<uint16_t>(v.ToUInt32()); }, FOLLOW_NONE},
};
// clang-format on

const RowWrite_t* FindRowWrite(const std::string& label)
{
    // Exact-label linear search; a label with no entry gives null and the write is ignored.
    for (const RowWrite_t& write : ROW_WRITES) {
        if (label == write.label) {
            return &write;
        }
    }
    return nullptr;
}

} // namespace

IpmxOutput::IpmxOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal)
    : CSF::IManagedEventSink("IpmxOutput"),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_IpFpgaHal(ipFpgaHal),
      m_Mutex("IpmxOutput"),
      m_Log(log4cpp::Category::getInstance("sw.IpmxOutput" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    // The instance's first digit is 1-based; for example, instance .2 gives AV group 1, which the
    // default destinations use.
    m_AvGroup = static_cast<uint8_t>(m_Inst.GetDigitL(0) - 1);
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    // Every type and path gets a monitor with its two periods, subscribed to
    // UpdateIpmxPathDstMacAddress with the channel id as its tag.
    for (unsigned type = IpmxCommon::IPMX_TYPE_VIDEO; type <= IpmxCommon::IPMX_TYPE_DATA; ++type) {
        for (unsigned path = IpmxCommon::PATH_CHANNEL_1; path <= IpmxCommon::PATH_CHANNEL_2; ++path) {
            const unsigned int id =
                IpmxCommon::GetChannelId(static_cast<unsigned char>(type), static_cast<unsigned char>(path));
            ReceiveMonitor_t& entry = m_Monitors[id];
            entry.config.slowPeriodMs = MONITOR_SLOW_MS;
            entry.config.fastPeriodMs = MONITOR_FAST_MS;
            entry.monitor = std::make_unique<ReceiverMonitor>();
            entry.monitor->Subscribe(ReceiverMonitor::Subscriber_t(this, &IpmxOutput::UpdateIpmxPathDstMacAddress), id);
        }
    }
    // Row creation and the first load run under the mutex, so a write or event handler cannot see
    // a half-filled m_Streams.
    XP::CMutexLocker lock(m_Mutex);
    BuildDataGroup();
    UpdateVars();
    // Only a transmitter listens for adapter addresses and outputState and programs the streams
    // right away.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        (void)m_Engine.RegisterVarSink("networkadapterIpAddress", this, ".%");
        (void)m_Engine.RegisterVarSink("outputState", this, ".0");
        UpdateTx(true);
    }
}

IpmxOutput::~IpmxOutput()
{
    {
        XP::CMutexLocker lock(m_Mutex);
        // m_Closing is set and the status event cancelled under the lock, before the sinks are
        // unregistered and the handler forgotten.
        m_Closing = true;
        m_StatusEvent.Cancel();
    }
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        (void)m_Engine.UnregisterVarSink("networkadapterIpAddress", this, ".%");
        (void)m_Engine.UnregisterVarSink("outputState", this, ".0");
    }
    m_Engine.ForgetHandler(this);
    // Not under the mutex: a monitor's thread may be waiting for it inside the callback, and
    // destroying the monitor joins that thread.
    for (auto& [id, entry] : m_Monitors) {
        entry.monitor->Stop();
        entry.monitor.reset();
    }
}

void IpmxOutput::BuildDataGroup()
{
    (void)m_Engine.CreateList(LIST, m_Inst, this);
    for (unsigned type = IpmxCommon::IPMX_TYPE_VIDEO; type <= IpmxCommon::IPMX_TYPE_DATA; ++type) {
        // InsertRow adds one row per path for each type.
        InsertRow(static_cast<IpmxCommon::IpmxType_e>(type), CSF::COid("." + std::to_string(type) + ".1"));
    }
}

void IpmxOutput::InsertRow(IpmxCommon::IpmxType_e type, const CSF::COid& typeSuffix)
{
    for (unsigned path = IpmxCommon::PATH_CHANNEL_1; path <= IpmxCommon::PATH_CHANNEL_2; ++path) {
        const CSF::COid row = m_Inst + CSF::COid(path) + typeSuffix;
        (void)m_Engine.InsertRow(LIST, m_Inst, row);
        (void)m_Engine.UpdateVar("ipmxoutputLabel", row, IpmxCommon::GetIpmxTypeLabel(type));
        (void)m_Engine.UpdateVar("ipmxoutputResourceContentionStatus", row, "1");
        const std::string destination =
            m_Engine.GetVar(REQUESTER, "ipmxoutputDestinationIpAddress", row).Val().ToString("");
        if (destination.empty() || destination == "0.0.0.0") {
            const XP::CIpAddress fallback =
                IpmxCommon::GetDefaultIpAddress(m_AvGroup, type, static_cast<IpmxCommon::PathChannel_e>(path));
            (void)m_Engine.UpdateVar("ipmxoutputDestinationIpAddress", row, fallback.ToString());
        }
    }
}

void IpmxOutput::UpdateVars()
{
    m_Log.debug("%s inst %s", "UpdateVars", m_Inst.c_str());
    // true resets every channel's applied config to its default as well.
    LoadDesired(true);
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_OutputState = m_Engine.GetVar(REQUESTER, "outputState", CSF::COid(".0")).Val().ToUInt32();
    }
}

// Rebuilds each channel's desired config from the stored rows, one per key of the state column,
// and marks each one changed. forgetApplied also resets the applied config; the
// refused-transaction path passes false and keeps it.
void IpmxOutput::LoadDesired(bool forgetApplied)
{
    std::vector<std::string> patterns;
    for (const char* name : ROW_PARAMETERS) {
        patterns.push_back(std::string(name) + m_Inst.OidStr() + ".%");
    }
    // Each pattern is the parameter name, this instance and ".%", so only this output's rows are
    // read.
    const CSF::CParam table = m_Engine.GetVarTable(REQUESTER, patterns).Val();
    const CSF::CParam& states = table["ipmxoutputState"];
    for (size_t i = 0; i < states.Length(); ++i) {
        const std::string key = states.GetKey(i);
        IpConfig_t desired;
        desired.state = states[i].ToUInt32();
        desired.connector = static_cast<NetworkConnector_e>(table["ipmxoutputConnector"][key].ToUInt32());
        desired.streamMode = table["ipmxoutputStreamMode"][key].ToUInt32();
        desired.dstIpAddressMode = table["ipmxoutputDestinationIpAddressMode"][key].ToUInt32();
        desired.dstIp = IpmxCommon::GetAddressOrZero(table["ipmxoutputDestinationIpAddress"][key].ToString(""));
        desired.dstPort = static_cast<uint16_t>(table["ipmxoutputDestinationPort"][key].ToUInt32());
        desired.vlanId = table["ipmxoutputVlanId"][key].ToUInt32();
        // Interface data comes from the connector and VLAN just read, before the destination is
        // derived from the interface address.
        ReloadInterface(desired);
        desired.srcPort = SOURCE_PORT;
        desired.row = CSF::COid(key);
        StreamConfig_t& entry = m_Streams[ChannelOfRow(desired.row)];
        entry.desired = desired;
        if (forgetApplied) {
            entry.applied = IpConfig_t();
        }
        entry.changed = true;
        // May replace dstIp, so it runs after dstIp was read from the row.
        UpdateDstIpAddress(entry.desired);
    }
}

// ifaceInstance is the connector's NIC instance, plus ".<vlan>" when the VLAN id is nonzero; for
// example, VLAN 100 appends ".100". HandleEvent compares it with the instance of an adapter
// address change. The source address follows the interface address.
void IpmxOutput::ReloadInterface(IpConfig_t& config) const
{
    (void)GetNetworkInterfaceInfo(config.connector, config.vlanId, config.ifaceName, config.ifaceIp, config.ifaceMask,
                                  config.ifaceGateway, config.srcMac);
    config.ifaceInstance = GetNetworkConnectNicOid(config.connector).OidStr();
    if (config.vlanId != 0) {
        config.ifaceInstance += "." + std::to_string(config.vlanId);
    }
    config.srcIp = config.ifaceIp;
}

void IpmxOutput::UpdateDstIpAddress(const IpConfig_t& config)
{
    const auto type = TypeOfRow(config.row);
    const auto path = PathOfRow(config.row);
    auto it =
        m_Streams.find(IpmxCommon::GetChannelId(static_cast<unsigned char>(type), static_cast<unsigned char>(path)));
    // Only stream mode 1 with destination mode 1 derives the address. The entry is found from the
    // config's row and written in place, so callers pass that entry's own desired config.
    if (it == m_Streams.end() || config.streamMode != 1 || config.dstIpAddressMode != 1) {
        return;
    }
    const std::string address = GetMulticastDefaultAddress(type, path, config.ifaceIp);
    m_Log.debug("%s(): ipmxType %s, pathChannel %s update multicast ipaddress to %s.", "UpdateDstIpAddress",
                IpmxCommon::GetIpmxTypeLabel(type).c_str(), IpmxCommon::GetPathChannelLabel(path).c_str(),
                address.c_str());
    // The derived address goes into the desired config and is also written back to the row.
    it->second.desired.dstIp = IpmxCommon::GetAddressOrZero(address);
    (void)m_Engine.UpdateVar("ipmxoutputDestinationIpAddress", it->second.desired.row, address);
}

// Applies a client write under the mutex and always succeeds; programming waits for the commit
// event.
CSF::CRet IpmxOutput::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    XP::CMutexLocker lock(m_Mutex);
    HandleVars(op.Label(), op.Inst(), op.Value());
    return CSF::CRet();
}

void IpmxOutput::HandleVars(const std::string& label, const CSF::COid& inst, const CSF::CParam& value)
{
    const std::string text = value.ToString("");
    m_Log.debug("%s label %s inst %s value %s", "HandleVars", label.c_str(), inst.c_str(), text.c_str());
    auto it = m_Streams.find(ChannelOfRow(inst));
    if (it == m_Streams.end()) {
        return;
    }
    // A label not in ROW_WRITES is ignored and sets no flag.
    const RowWrite_t* write = FindRowWrite(label);
    if (write == nullptr) {
        return;
    }
    IpConfig_t& desired = it->second.desired;
    write->store(desired, value);
    // A connector or VLAN write reloads the interface and then derives. Stream mode and
    // destination mode writes only derive. State, destination address and port are stored as
    // given.
    if (write->follow == FOLLOW_RELOAD) {
        ReloadInterface(desired);
    }
    if (write->follow != FOLLOW_NONE) {
        UpdateDstIpAddress(desired);
    }
    it->second.changed = true;
    // m_Pending tells the commit event that some channel needs programming.
    m_Pending = true;
}

void IpmxOutput::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                             const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", name.c_str(), inst.c_str(), oldVal.c_str(),
                newVal.c_str());
    XP::CMutexLocker lock(m_Mutex);
    if (name == "networkadapterIpAddress") {
        bool matched = false;
        // Every stream on the adapter whose address changed takes the new interface and source
        // address and re-derives its destination. UpdateTx runs at once without waiting for a
        // commit, and only if a stream matched.
        for (auto& [id, entry] : m_Streams) {
            if (CSF::COid(entry.desired.ifaceInstance) == inst) {
                entry.desired.ifaceIp = IpmxCommon::GetAddressOrZero(newVal);
                entry.desired.srcIp = entry.desired.ifaceIp;
                entry.changed = true;
                UpdateDstIpAddress(entry.desired);
                matched = true;
            }
        }
        if (matched) {
            m_Pending = true;
            UpdateTx(false);
        }
    } else if (name == "outputState") {
        // A change of outputState marks every channel changed and reprograms all of them.
        m_OutputState = CSF::CParam(newVal).ToUInt32();
        for (auto& [id, entry] : m_Streams) {
            entry.changed = true;
        }
        m_Pending = true;
        UpdateTx(true);
    }
}

void IpmxOutput::HandleCsfEvent(CsfEvent_e event)
{
    XP::CMutexLocker lock(m_Mutex);
    // A refused transaction reloads the desired configs from the stored rows but keeps the applied
    // ones.
    if (static_cast<uint32_t>(event) == REFUSED_EVENT) {
        // The rows keep their stored values: take them back, so the next commit programs
        // those and not what the refused transaction wrote.
        LoadDesired(false);
        return;
    }
    // Commits apply only in transmitter mode and only after something was marked pending.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER && static_cast<uint32_t>(event) == COMMIT_EVENT && m_Pending) {
        UpdateTx(false);
    }
}

IpmxOutput::StreamConfig_t IpmxOutput::GetStreamConfig(unsigned int channelId) const
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(channelId);
    // A copy is returned under the lock; an unknown channel gives a default-constructed config.
    return it != m_Streams.end() ? it->second : StreamConfig_t();
}

bool IpmxOutput::IsMonitorRunning(unsigned int channelId) const
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Monitors.find(channelId);
    // False for an unknown channel or for a channel whose monitor was already reset.
    return it != m_Monitors.end() && it->second.monitor && it->second.monitor->IsRunning();
}

std::string IpmxOutput::TypeLabel(unsigned int channelId) const
{
    // Derived from the channel id alone, so no lock is taken.
    return IpmxCommon::GetIpmxTypeLabel(IpmxCommon::GetIpmxTypeByChannelId(channelId));
}

std::string IpmxOutput::PathLabel(unsigned int channelId) const
{
    return IpmxCommon::GetPathChannelLabel(IpmxCommon::GetPathChnByChannelId(channelId));
}
