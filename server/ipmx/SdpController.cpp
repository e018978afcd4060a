/*
 * Keeps an IPMX session description in step with data-engine variables. The constructor registers
 * for events, creates the SdpOutput group with its variable sinks, and builds the first path
 * configuration and session from the sender rows. HandleEvent folds each change into the
 * configuration under the mutex and raises a pending flag. A commit event clears that flag and
 * rebuilds the description once, however many changes came before. A generate request writes the
 * file and publishes its status, and the getters return copies taken under the same mutex.
 */
#include "ipmx/SdpController.h"

#include "common/NetworkAdapterRow.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdlib>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP = "SdpOutput";
constexpr const char* SENDER_LIST = "IpmxOutput";
constexpr uint32_t SENDER_GROUP_DIGIT = 1; // digit 0 of the AV group 0 sender's rows
constexpr uint32_t TYPE_VIDEO = 1;
constexpr uint32_t TYPE_AUDIO = 2;
const CSF::COid GROUP_INSTANCE(".0");

struct Sink_t {
    const char* label;
    const char* inst;
};

// In registration order; the destructor unregisters the same list.
const Sink_t SINKS[] = {
    {"sdpoutputSdpGenerate", ".0"},          {"networksettingsHostnameNew", ".%"},
    {"networksettingsApplyNew", ".%"},       {"networkadapterIpAddress", ".%"},
    {"ipmxoutputConnector", ".%"},           {"ipmxoutputState", ".%"},
    {"ipmxoutputDestinationPort", ".%"},     {"ipmxoutputDestinationIpAddress", ".%"},
    {"videoencodeOutputFormat", ".1"},       {"videoencodeOutputTimingStandard", ".1"},
    {"videoencodeOutputChromaFormat", ".1"}, {"videoencodeOutputColorDepth", ".1"},
    {"hdmiinputVideoColorimetry", ".1"},     {"hdrStatus", ".0"},
};

struct RowValue_t {
    const char* label;
    SdpController::SdpIpmxSetType_e kind;
};

// Row variables that each set one field of a path; the kind tells HandleIpmxOutput which field to
// set.
const RowValue_t ROW_VALUES[] = {
    {"ipmxoutputConnector", SdpController::SDP_IPMX_SET_CONNECTOR},
    {"ipmxoutputDestinationIpAddress", SdpController::SDP_IPMX_SET_DST_IP},
    {"ipmxoutputDestinationPort", SdpController::SDP_IPMX_SET_DST_PORT},
    {"ipmxoutputState", SdpController::SDP_IPMX_SET_STATE},
};

// Inputs read again at every rebuild: a change only marks the description.
const char* const FORMAT_INPUTS[] = {
    "videoencodeOutputFormat",     "videoencodeOutputTimingStandard", "videoencodeOutputChromaFormat",
    "videoencodeOutputColorDepth", "hdmiinputVideoColorimetry",       "hdrStatus",
};

} // namespace

SdpController::SdpController(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : CSF::IManagedEventSink(),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Log(log4cpp::Category::getInstance("sw.sdpcontroller")),
      m_Mutex("SdpController")
{
    SW_LOG_DEBUG(m_Log, "SdpController begin");
    (void)m_Engine.RegCsfEventHandler(this);
    CreateDataGroup();
    InitSdp();
}

SdpController::~SdpController()
{
    // Unregisters the same sink list and instances that were used at registration.
    RegisterSinks(false);
    (void)m_Engine.UnregCsfEventHandler(this);
}

void SdpController::CreateDataGroup()
{
    (void)m_Engine.CreateGroup(GROUP, GROUP_INSTANCE, this, CSF::CParam(0), CSF::CParam(0), CSF::CParam(0));
    RegisterSinks(true);
}

void SdpController::RegisterSinks(bool reg)
{
    for (const Sink_t& sink : SINKS) {
        if (reg) {
            (void)m_Engine.RegisterVarSink(sink.label, this, sink.inst);
        } else {
            (void)m_Engine.UnregisterVarSink(sink.label, this, sink.inst);
        }
    }
}

std::string SdpController::ReadText(const std::string& name, const CSF::COid& inst) const
{
    // Conversion falls back to an empty string, and ReadNumber below falls back to 0.
    return m_Engine.GetVar(REQUESTER, name, inst, true).Val().ToString("");
}

uint32_t SdpController::ReadNumber(const std::string& name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(REQUESTER, name, inst, true).Val().ToUInt32(0);
}

void SdpController::InitSdp()
{
    XP::CMutexLocker lock(m_Mutex);
    // Stream info is read before session info because the session origin is the source address of
    // video path 0.
    m_FileName = FileNameOf(ReadText("networksettingsHostnameNew", GROUP_INSTANCE));
    InitStreamInfo();
    // Every audio slot starts at two channels.
    m_AudioChannelCounts.assign(AUDIO_CHANNEL_SLOTS, Cmf::Sdp::AUDIO_CHANNEL_COUNT_2);
    InitSessionInfo();
    Rebuild();
    if (m_Log.isDebugEnabled()) {
        SW_LOG_DEBUG(m_Log, "sdp content: %s", m_Sdp.GetMessage().c_str());
    }
}

void SdpController::InitStreamInfo()
{
    const CSF::CRet groups = m_Engine.GetGroups(REQUESTER, {SENDER_LIST}, GROUP_INSTANCE, false);
    // Only the first list returned, the IpmxOutput rows, is scanned, and rows of other AV groups
    // are skipped.
    const CSF::CParam& rows = groups.Val()[0];
    for (size_t i = 0; i < rows.Length(); ++i) {
        const CSF::COid row(rows.GetKey(i));
        if (row.GetDigitL(0) != SENDER_GROUP_DIGIT) {
            continue;
        }
        PathConfig_t* target = TargetOf(row);
        if (target != nullptr) {
            GetPathConfig(*target, row);
        }
    }
}

void SdpController::InitSessionInfo()
{
    m_SessionInfo.name = ReadText("networksettingsHostnameNew", GROUP_INSTANCE);
    // The session id is the decimal text of std::rand, and the version starts at 1.
    m_SessionInfo.sessionId = std::to_string(std::rand());
    m_SessionInfo.sessionVersion = "1";
    m_SessionInfo.addressType = 0;
    m_SessionInfo.originAddress = m_Config.video.path[0].srcIp.ToString();
    m_SessionInfo.userName = "username";
    m_SessionInfo.startTime = "0";
    m_SessionInfo.stopTime = "0";
    m_SessionInfo.bandwidth = -1;
}

void SdpController::GetPathConfig(PathConfig_t& path, const CSF::COid& row) const
{
    path.dstIp = XP::CIpAddress(ReadText("ipmxoutputDestinationIpAddress", row));
    path.dstPort = static_cast<uint16_t>(ReadNumber("ipmxoutputDestinationPort", row));
    // Paths read at start are enabled; a later state event can turn one off.
    path.state = true;
    path.connector =
        static_cast<NetworkConnector_e>(m_Engine.GetVar(REQUESTER, "ipmxoutputConnector", row, true).Val().ToInt32(0));
    // The source MAC and IP come from the adapter row found for the path's connector.
    SetSourceIp(path, GetNetworkConnectNicOid(path.connector));
}

CSF::COid SdpController::GetNetworkConnectNicOid(NetworkConnector_e connector) const
{
    return FindNetworkAdapterRow(m_Engine, connector);
}

void SdpController::SetSourceIp(PathConfig_t& path, const CSF::COid& adapter) const
{
    path.srcMac = XP::CMacAddress(ReadText("networkadapterMacAddress", adapter));
    path.srcIp = XP::CIpAddress(ReadText("networkadapterIpAddress", adapter));
    path.srcIpCopy = path.srcIp;
}

// Returns the audio entry for a stream number, appending an empty one on first use so a row that
// appears later still has a place.
SdpController::StreamConfig_t& SdpController::AudioEntry(uint32_t stream)
{
    for (StreamConfig_t& entry : m_Config.audio) {
        if (entry.stream == stream) {
            return entry;
        }
    }
    m_Config.audio.push_back(StreamConfig_t{});
    m_Config.audio.back().stream = stream;
    return m_Config.audio.back();
}

SdpController::PathConfig_t* SdpController::TargetOf(const CSF::COid& row)
{
    // Row digits choose the target. Digit 1 equal to 1 picks path 0 and any other value picks path
    // 1. Digit 2 picks video or audio, and digit 3 picks the audio stream. Unknown media types
    // give null.
    const size_t half = row.GetDigitL(1) == 1 ? 0 : 1;
    switch (row.GetDigitL(2)) {
    case TYPE_VIDEO: return &m_Config.video.path[half];
    case TYPE_AUDIO: return &AudioEntry(row.GetDigitL(3)).path[half];
    default: return nullptr;
    }
}

void SdpController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.c_str(),
                 oldVal.c_str(), newVal.c_str());
    if (label == "sdpoutputSdpGenerate") {
        const bool written = GenerateFile();
        // Publishes 1 when the file was written and 2 when it was not.
        Publish("sdpoutputSdpGenerateStatus", written ? "1" : "2");
    } else {
        bool changed = false;
        {
            XP::CMutexLocker lock(m_Mutex);
            // Only the configuration update is under the mutex; the flag is atomic, so it is set
            // outside.
            changed = ApplyEvent(label, inst, newVal);
        }
        if (changed) {
            m_Pending.store(true, std::memory_order_release);
        }
    }
    // Any event, a generate request included, triggers the commit while changes are pending.
    if (m_Pending.load(std::memory_order_acquire)) {
        HandleCsfEvent(CSF_EVENT_COMMIT);
    }
}

bool SdpController::ApplyEvent(const std::string& label, const CSF::COid& inst, const std::string& newVal)
{
    if (label == "networksettingsHostnameNew") {
        m_FileName = FileNameOf(ReadText("networksettingsHostnameNew", GROUP_INSTANCE));
        return false;
    }
    if (label == "networksettingsApplyNew" || label == "networkadapterIpAddress") {
        const bool refresh = label == "networksettingsApplyNew" ? newVal == "0" : newVal != "0.0.0.0";
        if (refresh) {
            HandleAdapter(inst);
        }
        return refresh;
    }
    for (const RowValue_t& row : ROW_VALUES) {
        if (label == row.label) {
            // Rows of other AV groups are ignored and do not mark a change.
            if (inst.GetDigitL(0) != SENDER_GROUP_DIGIT) {
                return false;
            }
            HandleIpmxOutput(inst, newVal, row.kind);
            return true;
        }
    }
    for (const char* input : FORMAT_INPUTS) {
        if (label == input) {
            // Format inputs change no stored field; returning true only marks the description for
            // rebuild.
            return true;
        }
    }
    return false;
}

void SdpController::HandleAdapter(const CSF::COid& adapter)
{
    SW_LOG_DEBUG(m_Log, "%s inst %s ", "HandleAdapter", adapter.c_str());
    auto refresh = [&](PathConfig_t& path) {
        // Only paths whose connector resolves to this adapter take its new addresses.
        if (GetNetworkConnectNicOid(path.connector) == adapter) {
            SetSourceIp(path, adapter);
        }
    };
    refresh(m_Config.video.path[0]);
    refresh(m_Config.video.path[1]);
    for (StreamConfig_t& entry : m_Config.audio) {
        refresh(entry.path[0]);
        refresh(entry.path[1]);
    }
}

void SdpController::HandleIpmxOutput(const CSF::COid& row, const std::string& value, SdpIpmxSetType_e kind)
{
    SW_LOG_DEBUG(m_Log, "%s  inst %s newVal %s valuetype %d", "HandleIpmxOutput", row.c_str(), value.c_str(),
                 static_cast<int>(kind));
    // The row's own stream: entry N of the audio rows .1.P.2.N, made when a row appears later.
    PathConfig_t* path = TargetOf(row);
    // Rows with an unknown media type change nothing, though the caller still marks a rebuild.
    if (path == nullptr) {
        return;
    }
    switch (kind) {
    case SDP_IPMX_SET_DST_IP: path->dstIp = XP::CIpAddress(value); break;
    case SDP_IPMX_SET_DST_PORT: path->dstPort = TextToNumber(value); break;
    case SDP_IPMX_SET_STATE: path->state = TextToNumber(value) != 0; break;
    case SDP_IPMX_SET_CONNECTOR:
        path->connector = static_cast<NetworkConnector_e>(TextToNumber(value));
        SetSourceIp(*path, GetNetworkConnectNicOid(path->connector));
        break;
    }
}

void SdpController::HandleCsfEvent(CsfEvent_e event)
{
    // The exchange clears the flag, so concurrent commits rebuild at most once for each batch of
    // changes.
    if (event != CSF_EVENT_COMMIT || !m_Pending.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    XP::CMutexLocker lock(m_Mutex);
    Rebuild();
}

void SdpController::Publish(const std::string& name, const std::string& value)
{
    (void)m_Engine.UpdateVar(name, GROUP_INSTANCE, value, false, CSF::CParam(5), true);
}

// Returns a copy taken under the mutex, so a caller never sees a partly applied change.
SdpController::Config_t SdpController::GetConfig() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Config;
}

Cmf::Sdp SdpController::GetSdp() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Sdp;
}

std::string SdpController::GetFileName() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_FileName;
}
