// The parameter-change handlers that belong to the dispatch alone: the host-name change, stopping
// and starting the node on nmosStartup, the PTP status, the IS-11 refreshes, the effective EDID
// and the group hint. All run on the event thread, attached to the data engine.
#include "nmos/NmosSubsystemController.h"

#include "csf/CServerDataEngine.h"
#include "nmos/internal/NmosRecordBuild.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <vector>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr const char* PTP_INST = ".1";
constexpr const char* DEVICE_LIST = "NmosDevice";
constexpr const char* STREAM_LIST = "NmosDeviceStream";
constexpr int64_t STARTUP_START = 1;
constexpr int64_t STARTUP_STOP = 2;
constexpr int64_t PTP_LOCKED = 1;

template <typename Map>
void RenameDevice(Map& records, const std::string& name)
{
    for (auto& [key, record] : records) {
        record.deviceName = name;
    }
}

// The group hint of a record kept under key ("g.…"): "G g:Video".
template <typename Record>
void SetGroupHint(Record& record, const std::string& key, const std::string& group, uint32_t type)
{
    const std::string text =
        group + " " + std::to_string(CSF::COid(key).GetDigitL(0)) + ":" + NmosRecordBuild::MediaWord(type);
    record.tags[NmosSubsystemController::GROUP_HINT_TAG] = {text};
}

} // namespace

bool NmosSubsystemController::IsReceiverUnit() const
{
    return GetUInt("unitMode", GROUP_INST) == UNIT_MODE_RECEIVER;
}

bool NmosSubsystemController::NodePushWanted()
{
    return CheckStartUpFlag() && m_NmosStarted.load();
}

void NmosSubsystemController::HandleHostnameNew(const std::string&, const std::string&, const std::string& value)
{
    {
        XP::CMutexLocker lock(m_ResourceMutex);
        m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_REMOVE, m_Device, false);
        {
            std::lock_guard<std::mutex> config(m_GeneralConfigLock);
            m_GeneralConfig.name = value;
        }
        m_Device.deviceName = value;
        m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_ADD, m_Device, false);
    }
    RenameDevice(m_VideoSenders, value);
    RenameDevice(m_AudioSenders, value);
    RenameDevice(m_AncSenders, value);
    RenameDevice(m_VideoReceivers, value);
    RenameDevice(m_AudioReceivers, value);
    RenameDevice(m_AncReceivers, value);
    // The new name is registered as a whole once the network settings are applied.
    m_HostnameChanged = true;
}

void NmosSubsystemController::HandleApplyNew(const std::string&, const std::string&, const std::string&)
{
    if (m_HostnameChanged.exchange(false)) {
        ReRegister();
    }
}

void NmosSubsystemController::HandleNmosStartup(const std::string&, const std::string&, const std::string& value)
{
    const int64_t startup = SettingNumber(value);
    if (startup == STARTUP_STOP) {
        m_NmosConfigurator.StopNmos();
        RemoveDevice();
        ForgetPeerRows();
    } else if (startup == STARTUP_START) {
        AddDevice();
        (void)m_NmosConfigurator.StartNmos();
    }
}

void NmosSubsystemController::ForgetPeerRows()
{
    XP::CMutexLocker lock(m_PeerMutex);
    // Row ".0" is the unit itself: only a re-registration writes it again, so a stopped and
    // restarted node would otherwise show no device of its own.
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(DEVICE_LIST), GROUP_INST, false).Val();
    if (groups.KeyExists(DEVICE_LIST)) {
        const CSF::CParam& rows = groups[DEVICE_LIST];
        std::vector<std::string> peers;
        for (size_t i = 0; i < rows.Length(); ++i) {
            const std::string row = rows.GetKey(i);
            if (CSF::COid(row).OidStr() != GROUP_INST) {
                peers.push_back(row);
            }
        }
        for (const std::string& row : peers) {
            (void)m_DataEngine->RemoveRow(DEVICE_LIST, GROUP_INST, row, false);
        }
    }
    (void)m_DataEngine->RemoveAllRows(STREAM_LIST, GROUP_INST);
    m_P2pDevices.clear();
    m_PeerSenders.clear();
    m_StreamRows.clear();
}

void NmosSubsystemController::HandlePtpState(const std::string&, const std::string&, const std::string& value)
{
    Nmos::NmosBroadcaster::PtpStatus_t status;
    status.locked = SettingNumber(value) == PTP_LOCKED;
    status.clockIdentity = GetText("ptpCurrentClockIdentity", PTP_INST);
    m_NmosConfigurator.SetPtpStatus(status);
}

// A transmitter publishes its HDMI inputs, a receiver its HDMI outputs: a port of the other kind
// (a receiver's input table, a transmitter's loop-through output) is no IS-11 resource.
void NmosSubsystemController::HandleHdmiInputRefresh(const std::string&, const std::string& inst, const std::string&)
{
    if (IsReceiverUnit()) {
        return;
    }
    NmosInputConfig();
    if (!NodePushWanted()) {
        return;
    }
    if (const auto input = m_Inputs.find(inst); input != m_Inputs.end()) {
        m_NmosConfigurator.UpdateIs11Input(Nmos::UPDATE_UPDATE, input->second);
    }
}

void NmosSubsystemController::HandleHdmiOutputRefresh(const std::string&, const std::string& inst, const std::string&)
{
    if (!IsReceiverUnit()) {
        return;
    }
    NmosOutputConfig();
    if (!NodePushWanted()) {
        return;
    }
    if (const auto output = m_Outputs.find(inst); output != m_Outputs.end()) {
        m_NmosConfigurator.UpdateIs11Output(Nmos::UPDATE_UPDATE, output->second);
    }
}

void NmosSubsystemController::HandleEffectiveEdid(const std::string&, const std::string&, const std::string& value)
{
    const std::string path = GetEdidFilePath(value);
    for (const auto& [key, input] : m_Inputs) {
        if (!path.empty()) {
            m_NmosConfigurator.SetInputEffectiveEdidFile(input.id, path);
        }
        if (NodePushWanted()) {
            m_NmosConfigurator.UpdateIs11Input(Nmos::UPDATE_UPDATE, input);
        }
    }
}

void NmosSubsystemController::HandleGroupName(const std::string&, const std::string&, const std::string& value)
{
    constexpr uint32_t IPMX_TYPE_VIDEO = IpmxCommon::IPMX_TYPE_VIDEO;
    constexpr uint32_t IPMX_TYPE_AUDIO = IpmxCommon::IPMX_TYPE_AUDIO;
    constexpr uint32_t IPMX_TYPE_ANC = IpmxCommon::IPMX_TYPE_DATA;
    // Pushed whatever the node's state: the library keeps the records of a stopped node.
    for (auto& [key, record] : m_VideoSenders) {
        SetGroupHint(record, key, value, IPMX_TYPE_VIDEO);
        m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_UPDATE, record, true, false);
    }
    for (auto& [key, record] : m_VideoReceivers) {
        SetGroupHint(record, key, value, IPMX_TYPE_VIDEO);
        m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_UPDATE, record, true, false);
    }
    for (auto& [key, record] : m_AudioSenders) {
        SetGroupHint(record, key, value, IPMX_TYPE_AUDIO);
        m_NmosConfigurator.UpdateAudioSender(Nmos::UPDATE_UPDATE, record, true, false);
    }
    for (auto& [key, record] : m_AudioReceivers) {
        SetGroupHint(record, key, value, IPMX_TYPE_AUDIO);
        m_NmosConfigurator.UpdateAudioReceiver(Nmos::UPDATE_UPDATE, record, true, false);
    }
    for (auto& [key, record] : m_AncSenders) {
        SetGroupHint(record, key, value, IPMX_TYPE_ANC);
        m_NmosConfigurator.UpdateAncSender(Nmos::UPDATE_UPDATE, record, true);
    }
    for (auto& [key, record] : m_AncReceivers) {
        SetGroupHint(record, key, value, IPMX_TYPE_ANC);
        m_NmosConfigurator.UpdateAncReceiver(Nmos::UPDATE_UPDATE, record, true);
    }
}
