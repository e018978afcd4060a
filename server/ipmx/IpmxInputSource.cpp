/*
 * Keeps one receive configuration per IPMX channel of an AV group, mirrored from the data engine's
 * input rows. The constructor creates the rows, registers var sinks and loads every row into
 * m_Streams. Each entry there holds the desired config, the last applied one and a changed flag.
 * Engine events arrive through HandleEvent and HandleVars, which, under m_Mutex, store values
 * through ROW_WRITES and mark channels changed and the object dirty. On receivers, UpdateRx
 * applies the changes at commit, or at once for output state and input selection.
 */
#include "ipmx/IpmxInputSource.h"

#include "common/NetworkAdapterRow.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CNetworkInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxInputSourceLog.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <typeinfo>
#include <vector>

namespace {

// Requester name passed on every engine read this class makes.
constexpr const char* REQUESTER = "csf.server";

// The row parameters the receiver watches on its group pattern.
constexpr const char* ROW_SINKS[] = {
    "ipmxinputState",
    "ipmxinputConnector",
    "ipmxinputStreamMode",
    "ipmxinputIpAddress",
    "ipmxinputPort",
    "ipmxinputVlanId",
    "ipmxinputIgmpSourceFilterMode",
    "ipmxinputIgmpFilterMode",
    "ipmxinputSourceIpAddress",
    "ipmxinputSendIgmpReport",
};

// Row instances are g.p.t.1: digit 2 is the type, digit 1 the path.
unsigned int ChannelOfRow(const CSF::COid& row)
{
    // The resulting channel id keys m_Streams, so every handler that receives a row instance finds
    // its stream through this function.
    return IpmxCommon::GetChannelId(static_cast<unsigned char>(row.GetDigitL(2)),
                                    static_cast<unsigned char>(row.GetDigitL(1)));
}

using Config_t = IpmxInputSource::IpConfig_t;

// Maps one row parameter to the IpConfig_t field it fills. HandleVars and UpdateVars both go
// through this table, so a new parameter needs an entry here and, to be received as an event, one
// in ROW_SINKS.
struct RowWrite_t {
    const char* label;
    // Captureless lambdas convert to this plain function pointer.
    void (*store)(Config_t& config, const CSF::CParam& value);
    // The interface follows the connector and the VLAN id.
    bool reloadInterface;
};

// clang-format off
const RowWrite_t ROW_WRITES[] = {
    {"ipmxinputState", [](Config_t& c, const CSF::CParam& v) { c.state = v.ToUInt32(); }, false},
    {"ipmxinputConnector",
     [](Config_t& c, const CSF::CParam& v) { c.connector = static_cast<NetworkConnector_e>(v.ToUInt32()); }, true},
    {"ipmxinputStreamMode", [](Config_t& c, const CSF::CParam& v) { c.streamMode = v.ToUInt32(); }, false},
    {"ipmxinputIpAddress", [](Config_t& c, const CSF::CParam& v) { c.ipAddress = IpmxCommon::GetAddressOrZero(v.ToString("")); }, false},
    {"ipmxinputPort", [](Config_t& c, const CSF::CParam& v) { c.port = static_cast<uint16_t>(v.ToUInt32()); }, false},
    {"ipmxinputVlanId", [](Config_t& c, const CSF::CParam& v) { c.vlanId = v.ToUInt32(); }, true},
    {"ipmxinputIgmpFilterMode", [](Config_t& c, const CSF::CParam& v) { c.igmpFilterMode = v.ToUInt32(); }, false},
    {"ipmxinputIgmpSourceFilterMode",
     [](Config_t& c, const CSF::CParam& v) { c.igmpSourceFilterMode = v.ToUInt32(); }, false},
    {"ipmxinputSourceIpAddress",
     [](Config_t& c, const CSF::CParam& v) { c.sourceIpAddress = IpmxCommon::GetAddressOrZero(v.ToString("")); }, false},
    {"ipmxinputSendIgmpReport", [](Config_t& c, const CSF::CParam&) { c.sendIgmpReport = 1; }, false},
};
// clang-format on

const RowWrite_t* FindRowWrite(const std::string& label)
{
    // Linear match on the label; returns nullptr for names with no entry, such as the input
    // selections.
    for (const RowWrite_t& write : ROW_WRITES) {
        if (label == write.label) {
            return &write;
        }
    }
    return nullptr;
}

} // namespace

IpmxInputSource::IpmxInputSource(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                 IpFpgaHal& ipFpgaHal, St20227FpgaHal& st20227FpgaHal, MulticastMembership& membership)
    : CSF::IManagedEventSink("IpmxInputSource"),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_ParentInst(CSF::COid(inst.GetDigitL(0))),
      m_GroupInst(CSF::COid(inst.GetDigitL(1))),
      m_Mutex("ConfigMutex"),
      m_IpFpgaHal(ipFpgaHal),
      m_St20227FpgaHal(st20227FpgaHal),
      m_Membership(membership),
      m_Log(log4cpp::Category::getInstance("sw.IpmxInputSource" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    // Zero-based group, so instance digit 1 equal to 1 gives 0; only group 0 sets and watches the
    // IGMP version.
    m_AvGroup = static_cast<uint8_t>(m_Inst.GetDigitL(1) - 1);
    SW_LOG_DEBUG(m_Log, "construct IpmxInput inst %s index %lu", m_Inst.c_str(), static_cast<unsigned long>(m_AvGroup));
    // Read before BuildDataGroup because RegisterSinks and UpdateVars pick receiver-only sinks and
    // values from it.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    (void)CreateSocket();
    // Held for the rest of construction, so an event on another thread after the sinks are
    // registered waits until rows, variables and St20227 config are loaded.
    XP::CMutexLocker lock(m_Mutex);
    BuildDataGroup();
    UpdateVars();
    UpdateSt20227Config();
    if (m_AvGroup == 0) {
        SetIgmpVersion(static_cast<IgmpVersion_e>(m_IgmpVersion));
    }
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // Initial apply for receivers; after this, HandleCsfEvent applies changes at commit, and
        // HandleEvent applies some at once.
        UpdateRx(true);
    }
}

IpmxInputSource::~IpmxInputSource()
{
    {
        XP::CMutexLocker lock(m_Mutex);
        // Set and released before unregistering, so a HandleEvent waiting on m_Mutex can take it,
        // see the flag and return.
        m_Closing = true;
    }
    RegisterSinks(false);
    m_Engine.ForgetHandler(this);
    XP::CMutexLocker lock(m_Mutex);
    // The status event, socket and subscriptions are torn down only after the sinks and the
    // handler registration are removed.
    m_StatusEvent.Cancel();
    DestroySocket();
    UnsubscribeAll();
}

void IpmxInputSource::SubscribeStreamChanged(const XP::CFunctor<void()>& functor)
{
    m_StreamChanged.Subscribe(functor);
}

void IpmxInputSource::UnsubscribeStreamChanged(const XP::CFunctor<void()>& functor)
{
    (void)m_StreamChanged.Unsubscribe(functor);
}

// Creates the IGMP list for the group and registers this object for its record, create and destroy
// events. It inserts the rows before registering the sinks, so the sinks start on rows that
// already exist.
void IpmxInputSource::BuildDataGroup()
{
    (void)m_Engine.CreateList(IGMP_LIST, m_GroupInst, this);
    (void)m_Engine.RegRecordRowHandler(IGMP_LIST, m_GroupInst, this);
    (void)m_Engine.RegRowCreateHandler(IGMP_LIST, m_GroupInst, this);
    (void)m_Engine.RegRowDestroyHandler(IGMP_LIST, m_GroupInst, this);
    // One set of rows per IPMX type, from video through data inclusive; each type's instance is
    // type.1.
    for (unsigned type = IpmxCommon::IPMX_TYPE_VIDEO; type <= IpmxCommon::IPMX_TYPE_DATA; ++type) {
        InsertRow(static_cast<IpmxCommon::IpmxType_e>(type), CSF::COid(type, 1u));
    }
    RegisterSinks(true);
}

// Registers or unregisters the same set, keeping the constructor's and destructor's calls
// symmetric; the conditions depend on m_AvGroup and m_UnitMode, both fixed in the constructor.
void IpmxInputSource::RegisterSinks(bool reg)
{
    auto sink = [&](const std::string& name, const std::string& pattern) {
        (void)(reg ? m_Engine.RegisterVarSink(name, this, pattern) : m_Engine.UnregisterVarSink(name, this, pattern));
    };
    // Pattern covering every row under this group.
    const std::string group = m_GroupInst.OidStr() + ".%";
    for (const char* name : ROW_SINKS) {
        sink(name, group);
    }
    sink("inputselectionIpGroup", ".0");
    sink("inputselectionAudioIpGroup", ".0");
    sink("networkinterfaceChangeIndicator", ".%");
    sink("ipmxinputigmpIpAddress", group);
    if (m_AvGroup == 0) {
        sink("igmpVersion", ".1");
    }
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        sink("outputState", ".0");
    }
}

// Inserts a row for each of the two path channels, with an instance of group, then path, then type
// instance. The label is rewritten every time, but the address only when the stored one reads as
// zero. So a configured address survives, while a fresh row gets the default for its group, type
// and path.
void IpmxInputSource::InsertRow(IpmxCommon::IpmxType_e type, const CSF::COid& typeInst)
{
    for (unsigned path = IpmxCommon::PATH_CHANNEL_1; path <= IpmxCommon::PATH_CHANNEL_2; ++path) {
        const CSF::COid row = m_GroupInst + CSF::COid(path) + typeInst;
        (void)m_Engine.InsertRow(LIST, m_ParentInst, row);
        (void)m_Engine.UpdateVar("ipmxinputLabel", row, IpmxCommon::GetIpmxTypeLabel(type));
        const XP::CIpAddress address =
            IpmxCommon::GetAddressOrZero(m_Engine.GetVar(REQUESTER, "ipmxinputIpAddress", row).Val().ToString(""));
        if (address.IsZero()) {
            const XP::CIpAddress fallback =
                IpmxCommon::GetDefaultIpAddress(m_AvGroup, type, static_cast<IpmxCommon::PathChannel_e>(path));
            (void)m_Engine.UpdateVar("ipmxinputIpAddress", row, fallback.ToString());
        }
    }
}

void IpmxInputSource::UpdateVars()
{
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s inst %s", "UpdateVars", m_GroupInst.c_str());
    const char* names[] = {
        "ipmxinputState", "ipmxinputConnector",      "ipmxinputStreamMode",           "ipmxinputIpAddress",
        "ipmxinputPort",  "ipmxinputIgmpFilterMode", "ipmxinputIgmpSourceFilterMode", "ipmxinputSourceIpAddress",
        "ipmxinputVlanId"};
    std::vector<std::string> patterns;
    for (const char* name : names) {
        patterns.push_back(std::string(name) + m_GroupInst.OidStr() + ".%");
    }
    // All nine columns come from one GetVarTable call, each keyed by row instance.
    const CSF::CParam table = m_Engine.GetVarTable(REQUESTER, patterns).Val();
    const CSF::CParam& states = table["ipmxinputState"];
    // Rows are found through the state column, so a row with no ipmxinputState value gets no
    // entry.
    for (size_t i = 0; i < states.Length(); ++i) {
        const std::string key = states.GetKey(i);
        // emplace keeps an existing entry for the channel, so a reload overwrites desired field by
        // field instead of replacing the entry.
        auto it = m_Streams.emplace(ChannelOfRow(CSF::COid(key)), StreamConfig_t()).first;
        IpConfig_t& desired = it->second.desired;
        for (const RowWrite_t& write : ROW_WRITES) {
            // Each column is indexed by the same row key; the send-report entry ignores its value
            // and sets the flag regardless.
            write.store(desired, table[write.label][key]);
        }
        // Every membership is announced again at the first commit.
        desired.sendIgmpReport = 1;
        desired.rowInst = key;
        (void)GetNetworkInterfaceInfo(desired.connector, desired.vlanId, desired.ifaceName, desired.ifaceIp,
                                      desired.ifaceMac);
        ProcessIgmpFilterList(desired);
        // Resetting applied and setting changed makes the whole channel count as not yet applied.
        it->second.applied = IpConfig_t();
        it->second.changed = true;
    }
    LoadIgmpFilterList();
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // A value nobody has published yet keeps the initial one.
        auto read = [&](const char* name, const char* inst, uint32_t initial) {
            return m_Engine.GetVar(REQUESTER, name, CSF::COid(inst)).Val().ToUInt32(initial);
        };
        m_OutputState = read("outputState", ".0", m_OutputState);
        m_IpGroup = read("inputselectionIpGroup", ".0", m_IpGroup);
        m_AudioIpGroup = read("inputselectionAudioIpGroup", ".0", m_AudioIpGroup);
        m_IgmpVersion = read("igmpVersion", ".1", m_IgmpVersion);
    }
}

// Handles no operations; every op gets a default CRet.
CSF::CRet IpmxInputSource::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)op;
    (void)txn;
    (void)engine;
    return CSF::CRet();
}

// Dispatches by parameter name under m_Mutex. Only outputState and the two input selections fall
// through to an immediate UpdateRx(true) on receivers. igmpVersion is applied at once by
// SetIgmpVersion, and every other branch returns, leaving its change for the commit.
void IpmxInputSource::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                  const std::string& newVal, const CSF::CParam& value)
{
    (void)oldVal;
    XP::CMutexLocker lock(m_Mutex);
    // Set by the destructor before it unregisters, so events that arrive during teardown are
    // dropped.
    if (m_Closing) {
        return;
    }
    const bool receiver = m_UnitMode == UNIT_MODE_RECEIVER;
    if (name == "outputState") {
        m_OutputState = value.ToUInt32();
        // An output state change marks every channel, whatever its type.
        MarkChannels(IpmxCommon::IPMX_TYPE_NONE, true);
    } else if (name == "inputselectionIpGroup") {
        m_IpGroup = value.ToUInt32();
        // The video selection marks only channels whose id maps to the video type; the audio
        // selection below does the same for audio.
        MarkChannels(IpmxCommon::IPMX_TYPE_VIDEO, false);
    } else if (name == "inputselectionAudioIpGroup") {
        m_AudioIpGroup = value.ToUInt32();
        MarkChannels(IpmxCommon::IPMX_TYPE_AUDIO, false);
    } else if (name == "networkinterfaceChangeIndicator") {
        HandleNetworkInterfaceChange(inst, newVal);
        // Only the dirty flag is set here; HandleNetworkInterfaceChange marks the affected
        // channels itself.
        m_Dirty = true;
        return;
    } else if (name == "ipmxinputigmpIpAddress") {
        HandleIgmpAddress(inst, value);
        return;
    } else if (name == "ipmxinputSourceIpAddress") {
        // Stored first so the filter list is rebuilt from the new source address.
        HandleVars(name, inst, value);
        auto it = m_Streams.find(ChannelOfRow(inst));
        if (it != m_Streams.end()) {
            ProcessIgmpFilterList(it->second.desired);
        }
        return;
    } else if (name == "igmpVersion") {
        m_IgmpVersion = value.ToUInt32();
        SetIgmpVersion(static_cast<IgmpVersion_e>(m_IgmpVersion));
        return;
    } else {
        HandleVars(name, inst, value);
        return;
    }
    if (receiver) {
        UpdateRx(true);
    }
}

// When all is true, type is ignored. m_Dirty is set even when no channel matched, so the next
// commit still runs UpdateRx on receivers.
void IpmxInputSource::MarkChannels(IpmxCommon::IpmxType_e type, bool all)
{
    for (auto& [id, entry] : m_Streams) {
        if (all || IpmxCommon::GetIpmxTypeByChannelId(id) == type) {
            entry.changed = true;
        }
    }
    m_Dirty = true;
}

void IpmxInputSource::HandleVars(const std::string& label, const CSF::COid& inst, const CSF::CParam& value)
{
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s label %s inst %s value %s", "HandleVars", label.c_str(),
                     inst.c_str(), value.ToString("").c_str());
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(ChannelOfRow(inst));
    const RowWrite_t* write = FindRowWrite(label);
    // For an unknown channel or parameter, nothing is stored and no flag is set.
    if (it == m_Streams.end() || write == nullptr) {
        return;
    }
    IpConfig_t& desired = it->second.desired;
    write->store(desired, value);
    // The connector or VLAN id changed, so the interface name, address and MAC are looked up
    // again.
    if (write->reloadInterface) {
        (void)GetNetworkInterfaceInfo(desired.connector, desired.vlanId, desired.ifaceName, desired.ifaceIp,
                                      desired.ifaceMac);
    }
    it->second.changed = true;
    m_Dirty = true;
}

// A refused transaction undoes filter edits without taking m_Mutex here. A commit clears both undo
// logs. On a receiver, it then applies pending changes with UpdateRx(false), but only when
// something was marked dirty and teardown has not begun.
void IpmxInputSource::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        UndoRefusedFilterEdits();
        return;
    }
    XP::CMutexLocker lock(m_Mutex);
    if (event == CSF_EVENT_COMMIT) {
        m_FilterUndo.clear();
        m_RowUndo.clear();
    }
    if (!m_Closing && m_UnitMode == UNIT_MODE_RECEIVER && event == CSF_EVENT_COMMIT && m_Dirty) {
        UpdateRx(false);
    }
}

CSF::COid IpmxInputSource::GetNetworkConnectNicOid(NetworkConnector_e connector) const
{
    return FindNetworkAdapterRow(m_Engine, connector);
}

// Fills the interface of a connector and VLAN from engine rows; returns true on every path.
bool IpmxInputSource::GetNetworkInterfaceInfo(NetworkConnector_e connector, uint32_t vlanId, std::string& name,
                                              XP::CIpAddress& address, XP::CMacAddress& mac) const
{
    const CSF::COid adapter = GetNetworkConnectNicOid(connector);
    // With no adapter row for the connector, name, address and MAC are cleared.
    if (adapter.IsEmpty()) {
        name.clear();
        address = XP::CIpAddress(0u);
        mac = XP::CMacAddress();
        return true;
    }
    auto text = [&](const std::string& field, const CSF::COid& at) {
        return m_Engine.GetVar(REQUESTER, field, at).Val().ToString("");
    };
    // VLAN 0 selects the adapter's own interface; any other id selects the row adapter.vlanId,
    // whose name and address are used instead.
    if (vlanId == 0) {
        name = text("networkadapterName", adapter);
        address = IpmxCommon::GetAddressOrZero(text("networkadapterIpAddress", adapter));
    } else {
        const CSF::COid vlan = adapter + CSF::COid(vlanId);
        name = text("networkadaptervlanName", vlan);
        address = IpmxCommon::GetAddressOrZero(text("networkadaptervlanIpAddress", vlan));
    }
    // The MAC is always the adapter's, also for a VLAN.
    mac = XP::CMacAddress(text("networkadapterMacAddress", adapter));
    return true;
}

// Resolves a networkinterface row: type 1 refers to an adapter row, type 2 to a VLAN row, and the
// field names take the matching prefix. Link state and MAC come from the live interface by name,
// not from the engine. For any other type, the outputs keep the values the caller passed in.
void IpmxInputSource::GetNetworkInterface(const std::string& interfaceInst, std::string& name, XP::CIpAddress& address,
                                          XP::CIpAddress& mask, XP::CIpAddress& gateway, int& link,
                                          XP::CMacAddress& mac) const
{
    auto text = [&](const std::string& field, const CSF::COid& at) {
        return m_Engine.GetVar(REQUESTER, field, at).Val().ToString("");
    };
    const CSF::COid inst(interfaceInst);
    const uint32_t type = m_Engine.GetVar(REQUESTER, "networkinterfaceType", inst).Val().ToUInt32();
    const CSF::COid ref(text("networkinterfaceRefInst", inst));
    if (type != 1 && type != 2) {
        return;
    }
    const std::string prefix = type == 1 ? "networkadapter" : "networkadaptervlan";
    name = text(prefix + "Name", ref);
    address = IpmxCommon::GetAddressOrZero(text(prefix + "IpAddress", ref));
    mask = IpmxCommon::GetAddressOrZero(text(prefix + "SubnetMask", ref));
    gateway = IpmxCommon::GetAddressOrZero(text(prefix + "Gateway", ref));
    link = CSF::CNetworkInterface::GetInterfaceLinkStatus(name);
    mac = XP::CMacAddress(CSF::CNetworkInterface::GetInterfaceMacAddress(name));
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG,
                     "%s::%s, ifname %s, source ip %s, ip mask %s, gw %s, link status %d, mac address %s.",
                     typeid(*this).name(), "GetNetworkInterface", name.c_str(), address.ToString().c_str(),
                     mask.ToString().c_str(), gateway.ToString().c_str(), link, mac.ToString().c_str());
}

// Looks up the changed interface before taking m_Mutex, then gives its new address to every
// channel whose desired interface has the same name; an unresolved interface leaves name empty and
// matches nothing.
void IpmxInputSource::HandleNetworkInterfaceChange(const CSF::COid& inst, const std::string& value)
{
    (void)value;
    std::string name;
    XP::CIpAddress address(0u);
    XP::CIpAddress mask(0u);
    XP::CIpAddress gateway(0u);
    int link = 0;
    XP::CMacAddress mac;
    GetNetworkInterface(inst.OidStr(), name, address, mask, gateway, link, mac);
    XP::CMutexLocker lock(m_Mutex);
    for (auto& [id, entry] : m_Streams) {
        // Only the address is refreshed; the interface name and MAC stay as they were.
        if (!name.empty() && entry.desired.ifaceName == name) {
            entry.desired.ifaceIp = address;
            entry.changed = true;
        }
    }
}

// Returns a copy taken under m_Mutex, or a default-constructed config for an unknown channel.
IpmxInputSource::StreamConfig_t IpmxInputSource::GetStreamConfig(unsigned int channelId) const
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(channelId);
    return it != m_Streams.end() ? it->second : StreamConfig_t();
}
