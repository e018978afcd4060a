#include "network/PtpController.h"

#include "common/NetworkAdapterRow.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "network/PtpControllerBridge.h"
#include "network/PtpControllerHostBridge.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const REQUESTER = CSF::CServerDataEngine::OWNER_REQUESTER;

// Settings at ".1" and the adapter addresses at every instance, in the order they are watched.
struct Sink_t {
    const char* name;
    const char* pattern;
};
constexpr Sink_t SINKS[] = {
    {"networkadapterIpAddress", ".%"},
    {"networkadapterMacAddress", ".%"},
    {"ptpPortConnector", ".1"},
    {"ptpDomain", ".1"},
    {"ptpLogAnnounceInterval", ".1"},
    {"ptpSyncMode", ".1"},
    {"ptpLogLevel", ".1"},
};

// The port each connector starts on; other connectors start nothing.
struct Port_t {
    NetworkConnector_e connector;
    const char* name;
    uint32_t index;
};
constexpr Port_t PORTS[] = {
    {NETWORK_CONNECTOR_ETH0, "eth0", 0},
    {NETWORK_CONNECTOR_ETH1, "eth1", 1},
    {NETWORK_CONNECTOR_ETH2, "eth2", 2},
};

// The ten columns of a master row, in the order they are compared.
constexpr const char* MASTER_COLUMNS[] = {
    "ptpmasterDomainNumber", "ptpmasterSrcIpAddress",  "ptpmasterSrcMacAddress", "ptpmasterPriority1",
    "ptpmasterPriority2",    "ptpmasterClockIdentity", "ptpmasterClockClass",    "ptpmasterClockAccuracy",
    "ptpmasterTimeSource",   "ptpmasterIsSyncMaster",
};

constexpr uint32_t PRECISE_LOCK_LIMIT_NS = 100000;
constexpr uint32_t RECEIVER_WINDOW_NS = 499;
constexpr uint32_t TRANSMITTER_WINDOW_NS = 9999;
constexpr uint32_t PRECISE_LOCK_SAMPLES = 17;
constexpr uint32_t PRECISE_LOCK_COUNT_MAX = 100;

bool IsSyncOn(uint32_t mode)
{
    return mode == 1 || mode == 2;
}

int32_t Number(const std::string& text)
{
    return CSF::CParam(text).ToInt32(0);
}

} // namespace

PtpController::PtpController(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : PtpController(server, schedule, std::make_unique<PtpControllerHostBridge>(FpgaMemAdapter::Instance()))
{
}

PtpController::PtpController(CSF::CCsfServer& server, XP::CSchedule& schedule,
                             std::unique_ptr<PtpControllerBridge> bridge)
    : m_Log(log4cpp::Category::getInstance("sw.ptpController")),
      m_Engine(server.GetDataEngine()),
      m_SharedSchedule(schedule),
      m_Schedule("SW-PtpSchedule"),
      m_ScheduleThread(std::make_unique<CSF::CDbThread>(
          m_Engine, [this] { return m_Schedule.ProcessSchedule(); }, XP::CThread::GetPriority(), "SW-PtpCtrl")),
      m_Inst(".1"),
      m_Bridge(std::move(bridge)),
      m_PortConnector(NETWORK_CONNECTOR_ETH0),
      m_Domain(127),
      m_AnnounceInterval(0),
      m_SyncMode(1),
      m_SettingsChanged(false),
      m_UnitMode(UNIT_MODE_INVALID),
      m_Running(false),
      m_PreciseLock(false),
      m_PreciseLockCount(0)
{
    Start();
}

void PtpController::Start()
{
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    (void)m_Engine.CreateGroup("Ptp", m_Inst, this);
    (void)m_Engine.CreateList("PtpMaster", m_Inst, this, nullptr);
    for (const Sink_t& sink : SINKS) {
        (void)m_Engine.RegisterVarSink(sink.name, this, sink.pattern);
    }
    m_Bridge->SubscribeMasterCbFunc(&PtpController::BrantelMasterCb, this);
    UpdateVars();
    (void)m_ScheduleThread->Run();
    (void)m_Schedule.AddEvent([this] { UpdatePtp(true); }, 0);
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

PtpController::~PtpController()
{
    m_Schedule.Stop();
    m_ScheduleThread->Cancel();
    m_StatusEvent.Cancel();
    for (const Sink_t& sink : SINKS) {
        (void)m_Engine.UnregisterVarSink(sink.name, this, sink.pattern);
    }
    // The stack's thread delivers master events until the protocol is stopped and the callback
    // taken back; only then may the rows and texts it writes go.
    m_Bridge->StopSynchronization();
    m_Bridge->SubscribeMasterCbFunc(nullptr, nullptr);
    m_MasterRows.clear();
    m_SenderRows.clear();
    m_Bridge.reset();
    m_ScheduleThread.reset();
}

void PtpController::UpdateVars()
{
    SW_LOG_DEBUG(m_Log, "%s", "UpdateVars");
    const uint32_t connector = m_Engine.GetVar(REQUESTER, "ptpPortConnector", m_Inst).Val().ToUInt32(0);
    const uint32_t domain = m_Engine.GetVar(REQUESTER, "ptpDomain", m_Inst).Val().ToUInt32(0);
    const int32_t interval = m_Engine.GetVar(REQUESTER, "ptpLogAnnounceInterval", m_Inst).Val().ToInt32(0);
    const uint32_t syncMode = m_Engine.GetVar(REQUESTER, "ptpSyncMode", m_Inst).Val().ToUInt32(0);
    const uint32_t logLevel = m_Engine.GetVar(REQUESTER, "ptpLogLevel", m_Inst).Val().ToUInt32(0);
    m_Bridge->SetBrantelLogLevel(logLevel);
    XP::CIpAddress address;
    XP::CMacAddress mac;
    ReadAdapter(static_cast<NetworkConnector_e>(connector), address, mac);
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_PortConnector = static_cast<NetworkConnector_e>(connector);
    m_Domain = static_cast<uint8_t>(domain & 0xFF);
    m_AnnounceInterval = static_cast<int8_t>(interval & 0xFF);
    m_SyncMode = syncMode;
    m_PortAddress = address;
    m_PortMac = mac;
}

void PtpController::ReadAdapter(NetworkConnector_e connector, XP::CIpAddress& address, XP::CMacAddress& mac) const
{
    const CSF::COid adapter = FindNetworkAdapterRow(m_Engine, connector);
    address = XP::CIpAddress(m_Engine.GetVar(REQUESTER, "networkadapterIpAddress", adapter).Val().ToString(""));
    mac = XP::CMacAddress(m_Engine.GetVar(REQUESTER, "networkadapterMacAddress", adapter).Val().ToString(""));
}

void PtpController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    const int32_t number = Number(newVal);
    bool reset = false;
    if (name == "ptpLogLevel") {
        m_Bridge->SetBrantelLogLevel(static_cast<unsigned>(number));
    } else if (name == "ptpPortConnector") {
        reset = StoreConnector(static_cast<uint32_t>(number));
    } else if (name == "networkadapterIpAddress" || name == "networkadapterMacAddress") {
        reset = StoreAddress(name, inst, newVal);
    } else {
        reset = StoreSetting(name, number);
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        post = m_SettingsChanged;
    }
    if (post) {
        (void)m_Schedule.AddEvent([this, reset] { UpdatePtp(reset); }, 0);
    }
}

bool PtpController::StoreConnector(uint32_t connector)
{
    if (connector == NETWORK_CONNECTOR_NONE) {
        return false;
    }
    XP::CIpAddress address;
    XP::CMacAddress mac;
    ReadAdapter(static_cast<NetworkConnector_e>(connector), address, mac);
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_SettingsChanged |= connector != m_PortConnector;
    m_PortConnector = static_cast<NetworkConnector_e>(connector);
    m_PortAddress = address;
    m_PortMac = mac;
    return true;
}

bool PtpController::StoreAddress(const std::string& name, const CSF::COid& inst, const std::string& newVal)
{
    NetworkConnector_e connector = NETWORK_CONNECTOR_NONE;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        connector = m_PortConnector;
    }
    if (!(inst == FindNetworkAdapterRow(m_Engine, connector))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (name == "networkadapterIpAddress") {
        const XP::CIpAddress address(newVal);
        m_SettingsChanged |= address != m_PortAddress;
        m_PortAddress = address;
        return false;
    }
    // The stack makes its clock identity from the port's MAC when it starts: a new MAC needs a
    // new start, or the unit keeps announcing the identity of the old one.
    const XP::CMacAddress mac(newVal);
    const bool changed = mac != m_PortMac;
    m_SettingsChanged |= changed;
    m_PortMac = mac;
    return changed;
}

bool PtpController::StoreSetting(const std::string& name, int32_t number)
{
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (name == "ptpDomain") {
        const auto domain = static_cast<uint8_t>(number & 0xFF);
        m_SettingsChanged |= domain != m_Domain;
        m_Domain = domain;
        return true;
    }
    if (name == "ptpSyncMode") {
        if (number == 0) {
            return false;
        }
        m_SettingsChanged |= static_cast<uint32_t>(number) != m_SyncMode;
        m_SyncMode = static_cast<uint32_t>(number);
        return true;
    }
    if (name == "ptpLogAnnounceInterval") {
        const auto interval = static_cast<int8_t>(number & 0xFF);
        m_SettingsChanged |= interval != m_AnnounceInterval;
        m_AnnounceInterval = interval;
        return true;
    }
    return false;
}

PtpController::Settings_t PtpController::TakeSettings()
{
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    const Settings_t settings{m_PortConnector,    m_PortAddress, m_PortMac,        m_Domain,
                              m_AnnounceInterval, m_SyncMode,    m_SettingsChanged};
    // Cleared as the values are taken, so that a change stored meanwhile posts its own update.
    m_SettingsChanged = false;
    return settings;
}

void PtpController::UpdatePtp(bool reset)
{
    SW_LOG_DEBUG(m_Log, "%s reset=%d", "UpdatePtp", reset ? 1 : 0);
    const Settings_t settings = TakeSettings();
    // A port that could not start (no address yet) starts as soon as it can.
    const bool restart = reset || (!m_Running && IsSyncOn(settings.syncMode));
    if (restart) {
        if (ResetPtp(settings)) {
            ApplySettings(settings, false);
        }
        return;
    }
    if (IsSyncOn(settings.syncMode) && settings.changed) {
        ApplySettings(settings, true);
    }
}

bool PtpController::ResetPtp(const Settings_t& settings)
{
    m_Bridge->StopSynchronization();
    m_Running = false;
    // A transmitter's flag lives in 0x910A4: left set here, the logic would go on believing the
    // unit locked, as the cleared flag never switches it off again.
    if (m_PreciseLock && m_UnitMode == UNIT_MODE_TRANSMITTER) {
        WritePtpLocked(false);
    }
    SetVideoOutputSyncToPtp(false);
    m_PreciseLockCount = 0;
    if (!IsSyncOn(settings.syncMode)) {
        return false;
    }
    // Without an own address the groups would be joined on whatever interface the kernel
    // picks and frames would leave from 0.0.0.0: the port waits for its address instead.
    if (!settings.address.IsUnicast()) {
        SW_LOG_INFO(m_Log, "%s() PTP waits for an address on connector %u", "UpdatePtp",
                    static_cast<unsigned>(settings.connector));
        return true;
    }
    // The stack takes its clock identity from the port's MAC at start, so the own address and
    // MAC go first; started on the placeholder MAC, every unit would share one identity.
    m_Bridge->SetIpAddress(settings.address, settings.mac);
    for (const Port_t& port : PORTS) {
        if (port.connector == settings.connector) {
            m_Bridge->StartSynchronization(port.name, port.index);
            m_Running = true;
        }
    }
    return true;
}

void PtpController::ApplySettings(const Settings_t& settings, bool withAddress)
{
    m_Bridge->SetGrandMasterDomain(settings.domain);
    m_Bridge->SetPtpLogAnnounceInterval(settings.interval);
    if (withAddress && settings.address.IsUnicast()) {
        m_Bridge->SetIpAddress(settings.address, settings.mac);
    }
}

void PtpController::UpdateStatus()
{
    const bool locked = m_Bridge->GetPtpPresence();
    (void)m_Engine.UpdateVar("ptpState", m_Inst, locked ? "1" : "2");
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
    std::string refClock;
    if (locked) {
        m_Bridge->GetSampleOffset(seconds, nanoseconds);
        std::lock_guard<std::mutex> lock(m_ClockLock);
        refClock = m_RefClock;
    }
    (void)m_Engine.UpdateVar("ptpRefClock", m_Inst, refClock);
    const Lock_e state = locked ? LOCK_LOCKED : LOCK_UNLOCKED;
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        SetVideoSyncToPtp(state, seconds, nanoseconds);
    } else if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        SetPtpLockedStatus(state, seconds, nanoseconds);
    }
    (void)m_Engine.UpdateVar("ptpSampleOffsetS", m_Inst, std::to_string(seconds));
    (void)m_Engine.UpdateVar("ptpSampleOffsetNS", m_Inst, std::to_string(nanoseconds));
}

void PtpController::SetVideoSyncToPtp(Lock_e state, int seconds, int nanoseconds)
{
    ApplyPreciseLock(state, seconds, nanoseconds, RECEIVER_WINDOW_NS, "SetVideoSyncToPtp",
                     &PtpController::WriteVideoSync);
}

void PtpController::SetPtpLockedStatus(Lock_e state, int seconds, int nanoseconds)
{
    ApplyPreciseLock(state, seconds, nanoseconds, TRANSMITTER_WINDOW_NS, "SetPtpLockedStatus",
                     &PtpController::WritePtpLocked);
}

void PtpController::ApplyPreciseLock(Lock_e state, int seconds, int nanoseconds, uint32_t window, const char* operation,
                                     Output_t output)
{
    const uint64_t offset = static_cast<uint64_t>(std::llabs(static_cast<long long>(nanoseconds)));
    const bool lost = state != LOCK_LOCKED || seconds != 0 || offset > PRECISE_LOCK_LIMIT_NS;
    if (lost) {
        m_PreciseLockCount = 0;
    } else if (offset <= window) {
        if (m_PreciseLockCount < PRECISE_LOCK_COUNT_MAX) {
            ++m_PreciseLockCount;
        }
    }
    if (lost || m_PreciseLockCount == 0) {
        if (m_PreciseLock) {
            m_PreciseLock = false;
            SW_LOG_DEBUG(m_Log, "%s PtpPreciseLock = false", operation);
            (this->*output)(false);
        }
        return;
    }
    if (m_PreciseLockCount >= PRECISE_LOCK_SAMPLES && !m_PreciseLock) {
        m_PreciseLock = true;
        SW_LOG_DEBUG(m_Log, "%s PtpPreciseLock = true", operation);
        (this->*output)(true);
    }
}

void PtpController::SetVideoOutputSyncToPtp(bool on)
{
    m_PreciseLock = on;
    WriteVideoSync(on);
}

void PtpController::WriteVideoSync(bool on)
{
    FpgaMemAdapter::Instance().WriteBitField(REG_VIDEO_SYNC, VIDEO_SYNC_BIT, on);
}

void PtpController::WritePtpLocked(bool on)
{
    FpgaMemAdapter::Instance().Write(REG_PTP_LOCKED, on ? 1u : 0u);
}

std::string PtpController::GetTranslateClockIdentity(unsigned long identity) const
{
    const auto value = static_cast<uint64_t>(identity);
    std::string text;
    for (int shift = 56; shift >= 0; shift -= 8) {
        char pair[3];
        (void)std::snprintf(pair, sizeof(pair), "%02" PRIX64, (value >> shift) & 0xFF);
        text += text.empty() ? "" : "-";
        text += pair;
    }
    return text;
}

std::string PtpController::GetRefClock(unsigned char domain, unsigned long identity) const
{
    return "ptp=IEEE1588-2008:" + GetTranslateClockIdentity(identity) + ":" + std::to_string(domain);
}

void PtpController::BrantelMasterCb(void* context, IBrantelInterface::BrantePtpMasterInfo_t& info,
                                    IBrantelInterface::BrantelPtpMasterEventType_e event)
{
    if (context == nullptr) {
        return;
    }
    static_cast<PtpController*>(context)->OnMaster(info, event);
}

CSF::CParam PtpController::MasterValues(const IBrantelInterface::BrantePtpMasterInfo_t& info)
{
    const std::string texts[] = {
        std::to_string(info.domainNumber),
        XP::CIpAddress(info.ptpmasterSrcIpAddress).ToString(),
        XP::CMacAddress(info.ptpmasterSrcMacAddress).ToString(true),
        std::to_string(info.priority1),
        std::to_string(info.priority2),
        std::to_string(info.clockIdentity),
        std::to_string(info.clockClass),
        std::to_string(info.clockAccuracy),
        std::to_string(info.timeSource),
        std::to_string(info.isSyncMaster),
    };
    CSF::CParam values = CSF::CParam::MakeObject();
    for (size_t i = 0; i < std::size(MASTER_COLUMNS); ++i) {
        values[MASTER_COLUMNS[i]] = CSF::CParam(texts[i]);
    }
    return values;
}

std::string PtpController::SenderKey(const IBrantelInterface::BrantePtpMasterInfo_t& info)
{
    // The stack keeps one master per sender and reports its domain as first heard, so the
    // source address and domain name a sender the same way in each of its events. Without an
    // address the senders cannot be told apart: each grandmaster then counts as its own.
    const std::string domain = "/" + std::to_string(info.domainNumber);
    if (info.ptpmasterSrcIpAddress == 0) {
        return "gm " + std::to_string(info.clockIdentity) + domain;
    }
    return XP::CIpAddress(info.ptpmasterSrcIpAddress).ToString() + domain;
}

void PtpController::OnMaster(const IBrantelInterface::BrantePtpMasterInfo_t& info,
                             IBrantelInterface::BrantelPtpMasterEventType_e event)
{
    const CSF::COid row(static_cast<uint32_t>(info.clockIdentity & 0xFFFFFFFFu),
                        static_cast<uint32_t>(info.clockIdentity >> 32));
    const CSF::CParam values = MasterValues(info);
    (void)m_Engine.AttachThread();
    uint8_t domain = 0;
    {
        std::lock_guard<std::mutex> lock(m_SettingsLock);
        domain = m_Domain;
    }
    // Only the master the port follows names the grandmaster: another one of the domain
    // appearing, changing or falling silent (the former master after a change-over, a
    // passive one) would otherwise put its identity into the reference clock the unit
    // announces while it is locked to a different one.
    if (info.domainNumber == domain && info.isSyncMaster != 0) {
        {
            std::lock_guard<std::mutex> lock(m_ClockLock);
            m_RefClock = GetRefClock(domain, info.clockIdentity);
        }
        (void)m_Engine.UpdateVar("ptpCurrentClockIdentity", m_Inst, GetTranslateClockIdentity(info.clockIdentity));
    }
    PublishMasterRow(SenderKey(info), row, values, event);
    (void)m_Engine.DetachThread();
}

void PtpController::PublishMasterRow(const std::string& sender, const CSF::COid& row, const CSF::CParam& values,
                                     IBrantelInterface::BrantelPtpMasterEventType_e event)
{
    const std::string key = row.OidStr();
    switch (event) {
    case IBrantelInterface::BRANTEL_MASTER_NEW:
    case IBrantelInterface::BRANTEL_MASTER_CHANGED: {
        // A sender that now announces another grandmaster (a boundary clock whose own master
        // changed) leaves the old one's row, which goes with its last sender: its events
        // name only the new grandmaster from here on, so nothing else would remove it.
        const auto it = m_SenderRows.find(sender);
        if (it != m_SenderRows.end() && it->second != key) {
            LeaveRow(sender, it->second);
        }
        m_SenderRows[sender] = key;
        MasterRow_t& entry = m_MasterRows[key];
        entry.row = row;
        entry.senders[sender] = values;
        entry.latest = sender;
        ShowRow(entry);
        break;
    }
    case IBrantelInterface::BRANTEL_MASTER_GONE: {
        const auto it = m_SenderRows.find(sender);
        if (it != m_SenderRows.end()) {
            const std::string left = it->second;
            m_SenderRows.erase(it);
            LeaveRow(sender, left);
        } else if (m_MasterRows.count(key) == 0) {
            (void)m_Engine.RemoveRow("PtpMaster", m_Inst, row, false);
        }
        break;
    }
    default: break;
    }
}

void PtpController::LeaveRow(const std::string& sender, const std::string& key)
{
    const auto it = m_MasterRows.find(key);
    if (it == m_MasterRows.end()) {
        return;
    }
    MasterRow_t& entry = it->second;
    (void)entry.senders.erase(sender);
    // Another sender of the same grandmaster keeps the row, showing what it reported.
    if (entry.senders.empty()) {
        (void)m_Engine.RemoveRow("PtpMaster", m_Inst, entry.row, false);
        m_MasterRows.erase(it);
        return;
    }
    if (entry.latest == sender) {
        entry.latest = entry.senders.begin()->first;
    }
    ShowRow(entry);
}

void PtpController::ShowRow(MasterRow_t& entry)
{
    // The row shows the sender the port follows, when it is one of them, so that another
    // sender's report does not take the row's sync-master mark away while it still holds.
    const auto selected = [](const CSF::CParam& values) { return values["ptpmasterIsSyncMaster"].ToUInt32(0) != 0; };
    const CSF::CParam* shown = &entry.senders.at(entry.latest);
    if (!selected(*shown)) {
        for (const auto& reported : entry.senders) {
            if (selected(reported.second)) {
                shown = &reported.second;
                break;
            }
        }
    }
    if (entry.shown.IsNull()) {
        (void)m_Engine.InsertRow("PtpMaster", m_Inst, entry.row, *shown);
    } else {
        UpdateRowValues(entry.row, *shown, entry.shown);
    }
    entry.shown = *shown;
}

void PtpController::UpdateRowValues(const CSF::COid& row, const CSF::CParam& values, const CSF::CParam& old)
{
    for (const char* column : MASTER_COLUMNS) {
        const std::string text = values[column].ToString("");
        if (old.IsNull() || old[column].ToString("") != text) {
            (void)m_Engine.UpdateVar(column, row, text);
        }
    }
}
