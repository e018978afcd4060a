// The node's settings: the group "Nmos" with its sinks and lists, the general configuration
// filled from parameters and network adapters, the changes that edit it, the group's
// operations and the serial customer-command rows, and the debounced re-registration.
#include "nmos/NmosSubsystemController.h"

#include "core/CommonInterface.h"
#include "csf/CCsfClient.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpFpgaHal.h"
#include "nmos/NmosTagKeys.h"
#include "xp/CResolverConfig.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr const char* CLIENT_NAME = "csf.webservice";
constexpr uint32_t CLIENT_TIMEOUT_MS = 240000;
constexpr const char* SERIAL_CMD_LIST = "SerialCustomerCmd";
constexpr const char* SERIAL_CMD_LIST_INST = ".1";
constexpr const char* ADAPTER_SINK_PATTERN = ".%";
// The mDNS receive filter: receive-CPU entry 6 with its channel and codes.
constexpr uint32_t MDNS_FILTER_ENTRY = 6;
constexpr uint32_t MDNS_FILTER_CHANNEL = 6;

// The controller's fixed variable sinks, in registration order; changes reach HandleEvent.
struct FixedSink_t {
    const char* name;
    const char* pattern;
    // Removed with the rows of its group by the destructor, not with this list.
    bool perRow;
};
// clang-format off
constexpr FixedSink_t FIXED_SINKS[] = {
    {"nmosStartup", ".0", false}, {"nmosNic", ".0", false}, {"nmosPort", ".0", false},
    {"nmosRegistrationMode", ".0", false}, {"nmosManualAddress", ".0", false}, {"nmosManualPort", ".0", false},
    {"nmosUnicastDns", ".0", false}, {"nmosUnicastDomain", ".0", false}, {"nmosMulticastDns", ".0", false},
    {"nmosName", ".0", false}, {"networksettingsHostnameNew", ".0", false}, {"networksettingsApplyNew", ".0", false},
    {"profilelistName", ".%", false}, {"usbipserverServerIpAddress", ".%", false}, {"usbipserverEnable", ".%", false},
    {"serialConnectIpAddress", ".%", false}, {"serialConnectState", ".%", false},
    {"ptpState", ".1", false}, {"st2110outputaudioPacketInterval", ".1", false},
    {"st2110outputaudioMeasuredSampleRate", ".1", false}, {"ptpDomain", ".1", false},
    {"hdmiinputVideoColorimetry", ".1", false},
    {"hdrStatus", ".0", false}, {"inputselectionAudioSampleRate", ".0", false},
    {"inputselectionAudioChannelNumberLayout", ".0", false}, {"nmosGroupName", ".0", false},
    {"nmosTagUpdateEnable", ".0", false}, {"networksettingsPrimaryNameserver", ".0", false},
    {"networksettingsSecondaryNameserver", ".0", false},
    {"hdmiinputHotPlugStatus", ".1", true}, {"hdmiinputConnectionStatus", ".1", true},
    {"hdmioutputHotPlugStatus", ".1", true}, {"hdmioutputConnectionStatus", ".1", true},
    {"edidLastAppliedEdid", ".1", false},
};
// clang-format on

// A parameter's text read as a number: the leading decimal number, "true"/"false" as 1/0.
int64_t Number(const std::string& text)
{
    return NmosSubsystemController::SettingNumber(text);
}

} // namespace

// Creates the "Nmos" group, registers every fixed sink in table order, adds the create and destroy
// handlers of the serial-command list, and creates the two peer lists. It then loads the saved
// last connections, so the first activation status after a start can mark the saved stream row
// released.
void NmosSubsystemController::CreateDataGroup()
{
    // The same handler object serves the group, both row handlers and both lists, so one object
    // receives all their operations.
    auto* handler = static_cast<CSF::ICsfHandler*>(this);
    (void)m_DataEngine->CreateGroup("Nmos", GROUP_INST, handler, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Registration follows FIXED_SINKS order; any sink added there must also be left to
    // UnregisterFixedSinks or to the per-row removal, as its perRow flag says.
    for (const FixedSink_t& sink : FIXED_SINKS) {
        (void)m_DataEngine->RegisterVarSink(sink.name, this, sink.pattern);
    }
    (void)m_DataEngine->RegRowCreateHandler(SERIAL_CMD_LIST, SERIAL_CMD_LIST_INST, handler);
    (void)m_DataEngine->RegRowDestroyHandler(SERIAL_CMD_LIST, SERIAL_CMD_LIST_INST, handler);
    (void)m_DataEngine->CreateList("NmosDevice", GROUP_INST, handler, nullptr);
    (void)m_DataEngine->CreateList("NmosDeviceStream", GROUP_INST, handler, nullptr);
    // These members are what MirrorLastConnect releases on the next status; an empty text gives an
    // empty oid, so nothing is released.
    m_LastConnectId = GetText("nmosLastConnectId", GROUP_INST);
    m_LastConnectAudioId = GetText("nmosLastConnectAudioId", GROUP_INST);
    m_LastConnectAncId = GetText("nmosLastConnectAncId", GROUP_INST);
}

// Undoes the two adapter registrations made in InitNics with the same pattern, then every table
// entry except the four marked perRow.
void NmosSubsystemController::UnregisterFixedSinks()
{
    (void)m_DataEngine->UnregisterVarSink("networkadapterAlias", this, ADAPTER_SINK_PATTERN);
    (void)m_DataEngine->UnregisterVarSink("networkadapterIpAddress", this, ADAPTER_SINK_PATTERN);
    for (const FixedSink_t& sink : FIXED_SINKS) {
        // A perRow sink unregistered here as well would be removed twice.
        if (!sink.perRow) {
            (void)m_DataEngine->UnregisterVarSink(sink.name, this, sink.pattern);
        }
    }
}

// Builds the general configuration from the unit's parameters and adapters, then pushes it to the
// configurator. InitNics must run before SetGeneralConfig so the pushed record already carries the
// adapters and the chosen interface first.
void NmosSubsystemController::InitConfig(unsigned long instance)
{
    const CSF::COid inst(std::vector<uint32_t>{static_cast<uint32_t>(instance)});
    // Runs in the constructor: no other thread reaches the settings yet, but the adapter
    // walk's HandleNicUpdate takes the lock, so the record is filled in place without it.
    Nmos::GeneralConfig_t& config = m_GeneralConfig;
    config.peerDomain = "auto";
    // The PTP domain is read from instance ".1", not the NMOS instance; the cast keeps the low 8
    // bits, so 300 would become 44.
    config.ptpDomain = static_cast<uint8_t>(GetUInt("ptpDomain", ".1"));
    // The cast keeps the low 16 bits: 70000 would become 4464.
    config.port = static_cast<uint16_t>(GetUInt("nmosPort", inst));
    // Only the value 1 turns a DNS mode on; 0, 2 or any other number leaves it off.
    config.multicastDns = GetUInt("nmosMulticastDns", inst) == 1;
    config.unicastDns = GetUInt("nmosUnicastDns", inst) == 1;
    // An empty or "auto" domain is resolved from the resolver's search list.
    config.unicastDomain = ResolveUnicastDomain(GetText("nmosUnicastDomain", inst));
    // May write default names back to the parameters before the record takes the name.
    InitNodeNames(inst, config);
    // Translate's answer is stored as 1 or 0.
    config.registrationMode = Translate(static_cast<RegistrationMode_e>(GetUInt("nmosRegistrationMode", inst))) ? 1 : 0;
    config.registryAddress = GetText("nmosManualAddress", inst);
    config.registryPort = static_cast<uint16_t>(GetUInt("nmosManualPort", inst));
    // The peer lists need the library's discovery; with the peer domain left at "auto" it finds
    // peers by multicast DNS-SD (or the registry) only.
    config.peerDiscovery = true;
    // May reorder the adapters through HandleNicUpdate, which takes m_GeneralConfigLock itself.
    InitNics(inst, config);
    config.clocks = {{"clk0", 1}, {"clk1", 0}};
    // The EDID paths are set before the first push of the configuration.
    m_NmosConfigurator.InitializeBaseEdidPaths(EDID_UPLOAD_DIR);
    // The log level is set after the configuration, from its own parameter.
    SetGeneralConfig();
    m_NmosConfigurator.SetNmosLogLevel(static_cast<Nmos::NmosLogLevel>(GetUInt("nmosLogLevel", inst)));
}

// An empty nmosName is replaced by model and serial number. For example, model "TRANSCEIVER" and
// serial "1234" give "TR-1234", which is written back to the parameter. An empty group name
// becomes "IP IN" for a receiver unit and "IP OUT" otherwise. Only the node name reaches the
// record, as both name and label.
void NmosSubsystemController::InitNodeNames(const CSF::COid& inst, Nmos::GeneralConfig_t& config)
{
    std::string name = GetText("nmosName", inst);
    if (name.empty()) {
        std::string model = GetText("unitModel", GROUP_INST);
        // Only the exact text "TRANSCEIVER" is shortened; any other model is used as it is.
        if (model == "TRANSCEIVER") {
            model = "TR";
        }
        // With an empty serial number the name ends in the dash, as in "TR-".
        name = model + "-" + GetText("unitSerialNumber", GROUP_INST);
        (void)m_DataEngine->UpdateVar("nmosName", inst, name);
    }
    // The group name is only defaulted here; it is not part of the general configuration.
    if (GetText("nmosGroupName", inst).empty()) {
        (void)m_DataEngine->UpdateVar("nmosGroupName", inst,
                                      GetUInt("unitMode", GROUP_INST) == UNIT_MODE_RECEIVER ? "IP IN" : "IP OUT");
    }
    config.name = name;
    config.label = name;
}

// Adds one record per NetworkAdapter row in the order the engine returns them. Each adapter's
// position is also its mDNS slot in the FPGA. The mDNS filter is then enabled, and the interface
// chosen by nmosNic is moved to the front.
void NmosSubsystemController::InitNics(const CSF::COid& inst, Nmos::GeneralConfig_t& config)
{
    // GetGroups answers a parameter keyed by group name; the adapter rows are taken from its
    // "NetworkAdapter" entry.
    const CSF::CParam groups =
        m_DataEngine->GetGroups(REQUESTER, CSF::CParam("NetworkAdapter"), GROUP_INST, false).Val();
    const CSF::CParam& rows = groups["NetworkAdapter"];
    // The engine calls a sink once per registration that matches: the tag sources register
    // these two names on every instance, so a registration per row would hand each change
    // over twice. An adapter not in the list is refused by the handlers anyway.
    (void)m_DataEngine->RegisterVarSink("networkadapterAlias", this, ADAPTER_SINK_PATTERN);
    (void)m_DataEngine->RegisterVarSink("networkadapterIpAddress", this, ADAPTER_SINK_PATTERN);
    // Position 0 is the first row returned; it is both the record's index and the mDNS slot number
    // passed below.
    for (size_t position = 0; position < rows.Length(); ++position) {
        // Each key of the rows parameter is a row's oid text.
        const CSF::COid row(rows.GetKey(position));
        Nmos::GeneralConfig_t::EthNic_t nic;
        nic.alias = GetText("networkadapterAlias", row);
        nic.name = GetText("networkadapterName", row);
        nic.ip = XP::CIpAddress(GetText("networkadapterIpAddress", row));
        nic.mac = XP::CMacAddress(GetText("networkadapterMacAddress", row));
        config.nics.push_back(nic);
        (void)m_IpFpgaHal.SetMdnsLocalIp(static_cast<uint32_t>(position), nic.ip);
        (void)m_IpFpgaHal.SetMdnsLocalMac(static_cast<uint32_t>(position), nic.mac);
    }
    // The filter is enabled even when no adapter was found, because it comes before the empty
    // check.
    EnableMdnsNetworkFilter();
    // Without an adapter the node keeps the record's "undefined" interface and nothing moves.
    if (config.nics.empty()) {
        return;
    }
    // A copy is taken because HandleNicUpdate may rotate the list it points into.
    const std::string first = config.nics.front().name;
    config.interfaceName = first;
    // nmosNic holds a connector number, translated here to an adapter name for comparison with the
    // names read above.
    const std::string chosen =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(GetUInt("nmosNic", inst)));
    // If the chosen name matches no adapter, HandleNicUpdate writes the first adapter's number
    // back to nmosNic.
    if (chosen != first) {
        HandleNicUpdate(first, chosen);
    }
}

// The record is copied under the lock so the configurator call runs without holding it; changes
// made meanwhile wait for the next push.
void NmosSubsystemController::SetGeneralConfig()
{
    Nmos::GeneralConfig_t copy;
    {
        std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
        copy = m_GeneralConfig;
    }
    m_NmosConfigurator.SetGeneralConfig(copy);
}

// An explicit domain is returned unchanged. Empty or "auto" takes the first search domain from the
// resolver configuration, for example "lan". If there is none, the result is "auto".
std::string NmosSubsystemController::ResolveUnicastDomain(const std::string& value)
{
    if (!value.empty() && value != "auto") {
        return value;
    }
    XP::CResolverConfig resolver;
    (void)resolver.Load();
    const std::string domain = resolver.FirstSearchDomain();
    return domain.empty() ? "auto" : domain;
}

// A refused transaction discards the effects held for it. A commit runs them, then re-registers at
// most once. The exchange clears the changed flag even when the startup flag or a pending hostname
// change blocks the re-registration, so those changes do not trigger a later one.
void NmosSubsystemController::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        DropHeldEffects();
        return;
    }
    if (event != CSF_EVENT_COMMIT) {
        return;
    }
    CommitHeldEffects();
    // m_SettingsChanged is set by HandleEvent for each change ApplySetting accepted during the
    // transaction.
    if (m_SettingsChanged.exchange(false) && CheckStartUpFlag() && !m_HostnameChanged.load()) {
        ReRegister();
    }
}

// Effects run in the order they were held, so a create and a destroy in one transaction replay in
// sequence.
void NmosSubsystemController::HoldUntilCommit(std::function<void()> effect)
{
    std::lock_guard<std::mutex> lock(m_HeldLock);
    m_HeldEffects.push_back(std::move(effect));
}

// The effects are swapped out under the lock and run after it is released. This lets them take
// m_ResourceMutex or other locks, and lets them hold new effects without deadlock. The pending
// serial-row states are dropped at the same time, since the effects now apply them to
// m_SerialCmdIndex.
void NmosSubsystemController::CommitHeldEffects()
{
    std::vector<std::function<void()>> effects;
    {
        std::lock_guard<std::mutex> lock(m_HeldLock);
        effects.swap(m_HeldEffects);
        m_HeldSerialCmds.clear();
    }
    for (const auto& effect : effects) {
        effect();
    }
}

// Both the effects and the pending serial-row states of the refused transaction are discarded.
void NmosSubsystemController::DropHeldEffects()
{
    std::lock_guard<std::mutex> lock(m_HeldLock);
    m_HeldEffects.clear();
    m_HeldSerialCmds.clear();
}

// Every recognised operation is deferred to the commit, with its value copied into the effect.
// Unknown labels are ignored, and all paths return a default CRet.
CSF::CRet NmosSubsystemController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string& label = op.Label();
    const std::string value = op.Value().ToString("");
    if (label == "nmosRemoteProfileFtpPath") {
        HoldUntilCommit([this, value] { QueueRemoteProfile(value); });
    } else if (label == "nmosdevicestreamConnect") {
        NmosEvent_t event;
        // The value is read through Number: "1" or "true" connects, anything else disconnects.
        event.type = Number(value) == 1 ? EVENT_CONNECT : EVENT_DISCONNECT;
        // The peer is the instance the operation addressed, as oid text.
        event.peer = op.Inst().OidStr();
        HoldUntilCommit([this, event] { InsertNmosEvent(event); });
    } else if (label == "nmosTemporaryProfile") {
        // Each new name is created and remembered. "NULL" deletes only the last remembered name;
        // "NULL" with none remembered does nothing.
        HoldUntilCommit([this, value] {
            if (value != "NULL") {
                CreateProfile(value);
                m_TemporaryProfile = value;
            } else if (!m_TemporaryProfile.empty()) {
                DeleteProfile(m_TemporaryProfile);
                m_TemporaryProfile.clear();
            }
        });
    } else if (label == "nmosLogLevel") {
        // A value that does not convert gives level 0.
        const auto level = static_cast<Nmos::NmosLogLevel>(op.Value().ToUInt32(0));
        HoldUntilCommit([this, level] { m_NmosConfigurator.SetNmosLogLevel(level); });
    }
    return CSF::CRet();
}

// A create or destroy held in the current transaction decides the answer (true or false).
// Otherwise the committed index does. For example, a row destroyed earlier in the same transaction
// counts as unknown, so it may be created again before commit.
bool NmosSubsystemController::SerialCmdKnown(const std::string& inst) const
{
    std::lock_guard<std::mutex> lock(m_HeldLock);
    const auto held = m_HeldSerialCmds.find(inst);
    return held != m_HeldSerialCmds.end() ? held->second : m_SerialCmdIndex.count(inst) > 0;
}

// m_ResourceMutex keeps the check and the pending mark together against other creates and
// destroys, and against AddSerialCmd and RemoveSerialCmd. A duplicate is only logged: the call
// returns a default CRet without marking the row executed.
CSF::CRet NmosSubsystemController::ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    XP::CMutexLocker lock(m_ResourceMutex);
    const std::string inst = row.RowInst().OidStr();
    if (SerialCmdKnown(inst)) {
        SW_LOG_ERROR(m_Log, "The inst already exist, please make sure create a non-exist instance.");
        return CSF::CRet();
    }
    {
        std::lock_guard<std::mutex> held(m_HeldLock);
        m_HeldSerialCmds[inst] = true;
    }
    // The row data is copied so the effect still has it at commit.
    const CSF::CParam rowData = row.RowData();
    HoldUntilCommit([this, inst, rowData] { AddSerialCmd(inst, rowData); });
    row.MarkExecuted();
    return CSF::CRet();
}

// Mirrors ExecuteRowCreate: an unknown row is only logged. A known one is marked pending-removed
// and its removal is held until commit.
CSF::CRet NmosSubsystemController::ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    XP::CMutexLocker lock(m_ResourceMutex);
    const std::string inst = op.Inst().OidStr();
    if (!SerialCmdKnown(inst)) {
        SW_LOG_ERROR(m_Log, "Tried to remove a non-exist instance, please make sure it exists before remove it.");
        return CSF::CRet();
    }
    {
        std::lock_guard<std::mutex> held(m_HeldLock);
        m_HeldSerialCmds[inst] = false;
    }
    HoldUntilCommit([this, inst] { RemoveSerialCmd(inst); });
    op.MarkExecuted(true);
    return CSF::CRet();
}

// Appends the row's name, raw command, hex mode and instance to four parallel device tag lists.
// The instance's position in them is recorded and the count tag is rewritten. For example, with
// two commands present the new one gets position 2 and the count becomes "3". The device update is
// posted after the lock is released.
void NmosSubsystemController::AddSerialCmd(const std::string& inst, const CSF::CParam& rowData)
{
    {
        XP::CMutexLocker lock(m_ResourceMutex);
        const auto& names = m_TagsKeyMap.at(TAG_TYPE_DEVICE);
        Nmos::Tags_t& tags = m_Device.tags;
        tags[names.at(TAG_RS232_CUSTOMER_CMD_NAME)].push_back(rowData["serialcustomercmdName"].ToString(""));
        tags[names.at(TAG_RS232_CUSTOMER_RAW_CMD)].push_back(rowData["serialcustomercmdRawCmd"].ToString(""));
        tags[names.at(TAG_RS232_CUSTOMER_HEX_MODE)].push_back(rowData["serialcustomercmdHexMode"].ToString(""));
        auto& insts = tags[names.at(TAG_RS232_CUSTOMER_INST)];
        insts.push_back(inst);
        m_SerialCmdIndex[inst] = insts.size() - 1;
        // The count comes from the index size, not from any list's length.
        tags[names.at(TAG_RS232_CUSTOMER_CMD_COUNT)] = {std::to_string(m_SerialCmdIndex.size())};
    }
    InsertUpdateResourceEvent(Nmos::UPDATE_UPDATE, NMOS_RESOURCE_DEVICE, true);
}

// Erases the same position from each of the four parallel lists, then shifts every later position
// down by one. For example, with positions a=0, b=1 and c=2, removing b leaves c at 1. An instance
// not in the index returns before any update event.
void NmosSubsystemController::RemoveSerialCmd(const std::string& inst)
{
    {
        XP::CMutexLocker lock(m_ResourceMutex);
        const auto found = m_SerialCmdIndex.find(inst);
        if (found == m_SerialCmdIndex.end()) {
            return;
        }
        const unsigned long position = found->second;
        const auto& names = m_TagsKeyMap.at(TAG_TYPE_DEVICE);
        for (TagsKey_e key : {TAG_RS232_CUSTOMER_CMD_NAME, TAG_RS232_CUSTOMER_RAW_CMD, TAG_RS232_CUSTOMER_HEX_MODE,
                              TAG_RS232_CUSTOMER_INST}) {
            auto& list = m_Device.tags[names.at(key)];
            // A list shorter than the recorded position is left unchanged instead of being erased
            // past its end.
            if (position < list.size()) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
            }
        }
        m_SerialCmdIndex.erase(found);
        for (auto& [other, otherPosition] : m_SerialCmdIndex) {
            if (otherPosition > position) {
                --otherPosition;
            }
        }
        m_Device.tags[names.at(TAG_RS232_CUSTOMER_CMD_COUNT)] = {std::to_string(m_SerialCmdIndex.size())};
    }
    InsertUpdateResourceEvent(Nmos::UPDATE_UPDATE, NMOS_RESOURCE_DEVICE, true);
}

// Every sink change is forwarded to InsertHandleVarsEvent, including those ApplySetting ignores.
// Only accepted configuration changes set the flag, and HandleCsfEvent acts on that flag at
// commit.
void NmosSubsystemController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                          const std::string& newVal, const CSF::CParam&)
{
    if (ApplySetting(name, inst, oldVal, newVal)) {
        m_SettingsChanged = true;
    }
    InsertHandleVarsEvent(name, inst.OidStr(), newVal);
}

// Returns true only when the general configuration changed in a way that needs a re-registration.
// Changes handled elsewhere return false.
bool NmosSubsystemController::ApplySetting(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                           const std::string& newVal)
{
    if (name == "nmosNic") {
        auto nicName = [](const std::string& text) {
            // An empty old value counts as connector 1.
            const int64_t number = text.empty() ? 1 : Number(text);
            return CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(number));
        };
        // Counts as a change even when HandleNicUpdate kept the old interface.
        HandleNicUpdate(nicName(oldVal), nicName(newVal));
        return true;
    }
    if (name == "networkadapterIpAddress") {
        // HandleAdapterAddress re-registers by itself, so returning false avoids a second
        // re-registration at commit.
        HandleAdapterAddress(inst, newVal);
        return false;
    }
    if (name == "profilelistName") {
        // The pending flag is read and cleared under m_FtpMutex, so one name change consumes at
        // most one apply.
        bool apply = false;
        {
            XP::CMutexLocker lock(m_FtpMutex);
            apply = m_ProfileApplyPending;
            m_ProfileApplyPending = false;
        }
        if (apply) {
            NmosEvent_t event;
            event.type = EVENT_APPLY_REMOTE_PROFILE;
            InsertNmosEvent(event);
        }
        return false;
    }
    // The adapter is matched by its old alias; only the first match is renamed, and its address is
    // refreshed from the row at the same time.
    if (name == "networkadapterAlias") {
        const std::string address = GetText("networkadapterIpAddress", inst);
        std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
        for (auto& nic : m_GeneralConfig.nics) {
            if (nic.alias == oldVal) {
                nic.alias = newVal;
                nic.ip = XP::CIpAddress(address);
                return true;
            }
        }
        return false;
    }
    // Read outside the lock: the resolver's file.
    const std::string domain = name == "nmosUnicastDomain" ? ResolveUnicastDomain(newVal) : "";
    std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
    Nmos::GeneralConfig_t& config = m_GeneralConfig;
    // The number is parsed once; the text settings below ignore it.
    const int64_t number = Number(newVal);
    if (name == "nmosPort") {
        // Clients are refused such a port by the validator; a write that bypasses it must not
        // wrap to another port either.
        if (!NmosValidator::PortAccepted(newVal)) {
            return false;
        }
        config.port = static_cast<uint16_t>(number);
    } else if (name == "nmosUnicastDomain") {
        config.unicastDomain = domain;
    } else if (name == "nmosUnicastDns") {
        config.unicastDns = number == 1;
    } else if (name == "nmosMulticastDns") {
        config.multicastDns = number == 1;
    } else if (name == "nmosRegistrationMode") {
        config.registrationMode = Translate(static_cast<RegistrationMode_e>(number)) ? 1 : 0;
    } else if (name == "nmosManualAddress") {
        config.registryAddress = newVal;
    } else if (name == "nmosManualPort") {
        // The registry port is not passed to the validator, so the cast keeps its low 16 bits.
        config.registryPort = static_cast<uint16_t>(number);
    } else if (name == "nmosName") {
        config.name = newVal;
        config.label = newVal;
    } else if (name == "ptpDomain") {
        config.ptpDomain = static_cast<uint8_t>(number);
    } else {
        // Names outside this list, such as the HDMI and hostname sinks, change nothing here.
        return false;
    }
    return true;
}

void NmosSubsystemController::HandleAdapterAddress(const CSF::COid& inst, const std::string& address)
{
    if (address == "0.0.0.0") {
        return;
    }
    const std::string adapter = GetText("networkadapterName", inst);
    {
        std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
        auto nic = std::find_if(m_GeneralConfig.nics.begin(), m_GeneralConfig.nics.end(),
                                [&](const Nmos::GeneralConfig_t::EthNic_t& n) { return n.name == adapter; });
        if (nic == m_GeneralConfig.nics.end()) {
            return;
        }
        nic->ip = XP::CIpAddress(address);
    }
    (void)m_IpFpgaHal.SetMdnsLocalIp(GetUInt("networkadapterIndex", inst), XP::CIpAddress(address));
    SW_LOG_DEBUG(m_Log, "nic:[%s] ip:[%s]", adapter.c_str(), address.c_str());
    ReRegister();
}

// Debounces re-registration. With the carrier up, each call cancels the pending event and posts a
// new one after RE_REGISTER_DELAY_MS, so a burst of triggers yields one re-registration. With it
// down, the call schedules itself again after RE_REGISTER_RETRY_MS. CheckNicStatus runs before the
// lock is taken.
void NmosSubsystemController::ReRegister()
{
    const bool up = CheckNicStatus();
    std::lock_guard<std::mutex> lock(m_ReRegisterLock);
    if (up) {
        // A carrier poll still pending would only postpone the re-registration posted now.
        m_ReRegisterRetryEvent.Cancel();
        m_ReRegisterEvent.Cancel();
        m_ReRegisterEvent =
            m_Schedule.AddEvent(XP::CFunctor<void()>(this, &NmosSubsystemController::InsertNmosReRegisterEvent),
                                RE_REGISTER_DELAY_MS, false);
        m_NmosStarted = false;
        return;
    }
    // One carrier poll is enough: a later trigger replaces the pending one, so the destructor
    // has a single retry to cancel.
    m_ReRegisterRetryEvent.Cancel();
    m_ReRegisterRetryEvent = m_Schedule.AddEvent(XP::CFunctor<void()>(this, &NmosSubsystemController::ReRegister),
                                                 RE_REGISTER_RETRY_MS, false);
}

// A chosen name found in the list is rotated to the front, with the others keeping their order:
// [eth0, eth1, eth2] with eth2 chosen becomes [eth2, eth0, eth1]. An unknown name leaves the list
// unchanged and writes the previous interface's number back to nmosNic. An empty list writes
// nothing.
void NmosSubsystemController::HandleNicUpdate(const std::string& previousName, const std::string& newName)
{
    SW_LOG_DEBUG(m_Log, "HandleNicUpdate %s to %s", previousName.c_str(), newName.c_str());
    {
        std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
        auto& nics = m_GeneralConfig.nics;
        auto found = std::find_if(nics.begin(), nics.end(),
                                  [&](const Nmos::GeneralConfig_t::EthNic_t& nic) { return nic.name == newName; });
        if (found != nics.end()) {
            std::rotate(nics.begin(), found, found + 1);
            return;
        }
        SW_LOG_DEBUG(m_Log, "new nmosNic is not correct %s ,keep old value", newName.c_str());
        if (nics.empty()) {
            return;
        }
    }
    // The write-back comes round through HandleEvent, so it is made with the lock released.
    const uint32_t previous = static_cast<uint32_t>(CommonInterface::GetTranslateIfaceName(previousName));
    (void)m_DataEngine->UpdateVar("nmosNic", GROUP_INST, std::to_string(previous), false,
                                  CSF::CParam(CSF::CParam::TYPE_INTEGER), true);
}

// The same filter entry and channel are set on all three connectors; the results are discarded.
void NmosSubsystemController::EnableMdnsNetworkFilter()
{
    for (NetworkConnector_e connector : {NETWORK_CONNECTOR_ETH0, NETWORK_CONNECTOR_ETH1, NETWORK_CONNECTOR_ETH2}) {
        (void)m_IpFpgaHal.SetRxDestinationIpAndPort(connector, ENABLE_ON, MDNS_FILTER_ENTRY, MDNS_FILTER_CHANNEL, 1, 0,
                                                    XP::CIpAddress(std::string(MDNS_ADDRESS)), MDNS_PORT, 1);
    }
}

// A client is built per call with CLIENT_NAME and the 240-second timeout; the operation's result
// is discarded.
void NmosSubsystemController::CreateProfile(const std::string& name)
{
    (void)CSF::CCsfClient(CLIENT_NAME, CLIENT_TIMEOUT_MS).SendOp(REQUESTER, "profileCreateProfile", GROUP_INST, name);
}

// Same path as CreateProfile, with the delete operation.
void NmosSubsystemController::DeleteProfile(const std::string& name)
{
    (void)CSF::CCsfClient(CLIENT_NAME, CLIENT_TIMEOUT_MS).SendOp(REQUESTER, "profileDeleteProfile", GROUP_INST, name);
}
