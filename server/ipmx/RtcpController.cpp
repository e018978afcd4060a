/*
 * Keeps the RTCP information blocks of both AV groups in step with the parameter server. On a
 * transmitter, HandleEvent passes each parameter through its row of SOURCE_RULES into one group's
 * settings or both. It sets the video or audio change flag and posts CommitConfig, which rewrites
 * only the flagged reports on the shared schedule. On a receiver, UpdateVars arms a poll:
 * UpdateStatus reads and parses the four received reports, publishes the valid ones and notifies
 * both delegates. The settings and their flags are shared under m_Mutex; the received values are
 * not locked.
 */
#include "ipmx/RtcpController.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cctype>

namespace {

// The requester name that every engine read is made under.
constexpr const char* REQUESTER = "csf.server";
constexpr const char* PUBLISH_INSTANCE = ".1";
constexpr const char* PTP_REF_CLOCK = "ptpRefClock";
// UpdateStatus does its work only while inputselectionActiveSrc holds this value.
constexpr uint32_t ACTIVE_SOURCE_IPMX = 3;

using Settings_t = RtcpController::StreamSettings_t;

enum Flag_e { FLAG_VIDEO, FLAG_AUDIO };

// Stores a value into a field; true when the field changed.
template <typename Field>
bool Assign(Field& field, uint32_t value)
{
    // The value is cast to the field's type before the compare, and the field is written even when
    // the two are equal.
    const Field next = static_cast<Field>(value);
    const bool changed = field != next;
    field = next;
    return changed;
}

// Strict rows take a value only as a non-zero decimal number or "true" (as 1); 0, "false" and
// any other text leave the setting as it was.
bool TakeStrict(const std::string& text, uint32_t& value)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        value = 1;
        return true;
    }
    // At most 10 digits keeps stoull within 64 bits, so it cannot throw; signs, spaces and hex
    // fail the digit test. For example, "007" gives 7, while "4294967296" passes here and is
    // refused below as above UINT32_MAX.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const uint64_t number = std::stoull(text);
    if (number == 0 || number > UINT32_MAX) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// One source parameter: where it is read, how a change is taken and which report it marks.
struct Rule_t {
    const char* label;
    const char* inst; // nullptr: one value per AV group, ".1" for group 0 and ".2" for group 1
    bool strict;
    bool alwaysFlag; // marks the reports even when the value did not change
    Flag_e flag;
    bool (*store)(Settings_t& settings, uint32_t value);
};

bool StoreChannelLayout(Settings_t& s, uint32_t value)
{
    // The count is derived from the layout and stands as the left operand of the ||, so it is
    // assigned even when the layout already changed; the row reports a change of either.
    const bool changed = Assign(s.channelLayout, value);
    const uint32_t count = CommonInterface::GetTranslateAudioChannelNumberLayout(s.channelLayout);
    return Assign(s.channelCount, count) || changed;
}

// clang-format off
// In the order the sinks are registered; the per-group rows are registered for ".1", then ".2".
const Rule_t SOURCE_RULES[] = {
    {"inputselectionAudioSampleRate", ".0", true, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.sampleRate, v); }},
    {"inputselectionAudioChannelNumber", ".0", false, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.channelNumber, v); }},
    {"inputselectionAudioChannelLayout", ".0", false, false, FLAG_AUDIO, StoreChannelLayout},
    {"inputselectionAudioSourceType", ".0", false, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.audioSourceType, v); }},
    {"hdmiinputVideoColorimetry", ".1", true, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.colorimetry, v); }},
    {"hdrStatus", ".0", true, true, FLAG_VIDEO, [](Settings_t& s, uint32_t v) { return Assign(s.hdrStatus, v); }},
    {"st2110outputaudioPacketInterval", ".1", true, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.packetInterval, v); }},
    {"st2110outputaudioMeasuredSampleRate", ".1", false, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.measuredSampleRate, v); }},
    {"videoencodeOutputFormat", nullptr, true, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.displayType, v); }},
    {"videoencodeOutputTimingStandard", nullptr, true, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.timingStandard, v); }},
    {"videoencodeOutputChromaFormat", nullptr, true, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.chromaFormat, v); }},
    {"videoencodeOutputColorDepth", nullptr, true, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.colorDepth, v); }},
    {"videoencodeOutputMeasuredClock", nullptr, false, false, FLAG_VIDEO,
     [](Settings_t& s, uint32_t v) { return Assign(s.measuredVideoClock, v); }},
    {"audioencodeOutputCodecType", ".1", false, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.audioCodecType, v); }},
    {"audioencodeOutputProfile", ".1", false, false, FLAG_AUDIO,
     [](Settings_t& s, uint32_t v) { return Assign(s.audioProfile, v); }},
};
// clang-format on

const Rule_t* FindRule(const std::string& label)
{
    // A linear search of the table; labels outside it, ptpRefClock among them, give nullptr.
    for (const Rule_t& rule : SOURCE_RULES) {
        if (label == rule.label) {
            return &rule;
        }
    }
    return nullptr;
}

// The sinks in registration order: the rows of the table, the per-group rows as one block for
// ".1" and then for ".2" where the first of them stands, and the PTP reference last.
std::vector<std::pair<std::string, std::string>> SinkList()
{
    // Traced over the table: the 8 fixed-instance rows before videoencodeOutputFormat come first.
    // That row adds the 5 per-group rows for ".1", then the same 5 for ".2". The 4 later per-group
    // rows add nothing, since perGroupDone is set by then. The 2 audioencode rows follow, then
    // ptpRefClock on ".1", making 21 sinks.
    std::vector<std::pair<std::string, std::string>> sinks;
    bool perGroupDone = false;
    for (const Rule_t& rule : SOURCE_RULES) {
        if (rule.inst != nullptr) {
            sinks.emplace_back(rule.label, rule.inst);
            continue;
        }
        for (const char* inst : {".1", ".2"}) {
            for (const Rule_t& row : SOURCE_RULES) {
                if (!perGroupDone && row.inst == nullptr) {
                    sinks.emplace_back(row.label, inst);
                }
            }
        }
        perGroupDone = true;
    }
    sinks.emplace_back(PTP_REF_CLOCK, ".1");
    return sinks;
}

} // namespace

RtcpController::RtcpController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal)
    : CSF::IManagedEventSink("RtcpController"),
      m_Log(log4cpp::Category::getInstance("sw.rtcpController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_Mutex("RtcpController")
{
    for (MediaAudioBlock_t& block : m_LastAudioBlock) {
        block.sampleRate = 48000;
    }
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    // Only a transmitter follows the source parameters; other unit modes register no sinks, so the
    // engine has none of this controller's sinks to call.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_IpmxFpgaHal.SetRtcpTxOverRide(false);
        RegisterSinks(true);
    }
    // UpdateVars flags every report, so on a transmitter this first commit writes all four; on a
    // receiver UpdateVars starts the poll and the commit returns without writing.
    UpdateVars();
    PostCommit();
    for (unsigned char group = 0; group < 2; ++group) {
        WritePacketLength(group, IpmxCommon::IPMX_TYPE_VIDEO);
        WritePacketLength(group, IpmxCommon::IPMX_TYPE_AUDIO);
    }
}

RtcpController::~RtcpController()
{
    // The poll is cancelled and the sinks are unregistered before the queued commits are
    // cancelled, so neither a poll nor a parameter change can add work once the commits are
    // cleared.
    m_PollEvent.Cancel();
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        RegisterSinks(false);
    }
    {
        XP::CMutexLocker lock(m_Mutex);
        for (XP::CSchedule::CEvent& commit : m_Commits) {
            commit.Cancel();
        }
        m_Commits.clear();
    }
    m_RtcpStatus.Clear();
    m_RtcpRcv.Clear();
}

void RtcpController::RegisterSinks(bool reg)
{
    for (const auto& [label, inst] : SinkList()) {
        if (reg) {
            (void)m_Engine.RegisterVarSink(label, this, inst);
        } else {
            (void)m_Engine.UnregisterVarSink(label, this, inst);
        }
    }
}

// ---- Transmitter ----

void RtcpController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "label %s, inst %s, oldVal %s, newVal %s", label.c_str(), inst.c_str(), oldVal.c_str(),
                 newVal.c_str());
    // The first digit of the instance picks the group: ".1" is 0, ".2" is 1, and ".0" gives -1.
    // Only fixed-instance rows accept -1, since StoreValue ignores the group for them.
    const int group = static_cast<int>(inst.GetDigitL(0)) - 1;
    const Rule_t* rule = FindRule(label);
    if (rule != nullptr && rule->inst == nullptr && group != 0 && group != 1) {
        SW_LOG_DEBUG(m_Log, "inst %s unsupport", inst.c_str());
        return;
    }
    if (StoreValue(label, group, newVal)) {
        PostCommit();
    }
}

bool RtcpController::StoreValue(const std::string& label, int group, const std::string& text)
{
    // The PTP reference text goes into both groups and marks all four reports, whether or not it
    // changed.
    if (label == PTP_REF_CLOCK) {
        XP::CMutexLocker lock(m_Mutex);
        for (StreamSettings_t& settings : m_Settings) {
            settings.ptpRefText = text;
            settings.videoChanged = true;
            settings.audioChanged = true;
        }
        return true;
    }
    const Rule_t* rule = FindRule(label);
    if (rule == nullptr) {
        return false;
    }
    uint32_t number = 0;
    // A strict value of 0, false or text that is not a number is dropped with nothing marked. A
    // lenient one takes whatever CParam converts, so a lenient row can store 0.
    if (rule->strict) {
        if (!TakeStrict(text, number)) {
            return false;
        }
    } else {
        number = CSF::CParam(text).ToUInt32(0);
    }
    XP::CMutexLocker lock(m_Mutex);
    // Fixed-instance rows store into both groups; per-group rows store only into the group of the
    // instance.
    for (int g = 0; g < 2; ++g) {
        if (rule->inst == nullptr && g != group) {
            continue;
        }
        const bool changed = rule->store(m_Settings[g], number);
        bool& flag = rule->flag == FLAG_VIDEO ? m_Settings[g].videoChanged : m_Settings[g].audioChanged;
        // The flag stays set across calls until CommitConfig clears it. hdrStatus has alwaysFlag,
        // so each of its events rewrites both video reports. True is returned even when nothing
        // changed, and the posted commit then writes nothing.
        flag = flag || changed || rule->alwaysFlag;
    }
    return true;
}

void RtcpController::PostCommit()
{
    // A one-shot event with no delay on the shared schedule, created before the lock is taken.
    XP::CSchedule::CEvent commit = m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
    XP::CMutexLocker lock(m_Mutex);
    // Events that have run or been cancelled are dropped first, so the list keeps only commits
    // still queued.
    m_Commits.erase(std::remove_if(m_Commits.begin(), m_Commits.end(),
                                   [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); }),
                    m_Commits.end());
    m_Commits.push_back(commit);
}

void RtcpController::CommitConfig()
{
    // Only a transmitter writes reports; on other unit modes posted commits run and return here.
    if (m_UnitMode != UNIT_MODE_TRANSMITTER) {
        return;
    }
    StreamSettings_t snapshot[2];
    bool video[2] = {false, false};
    bool audio[2] = {false, false};
    {
        // The flags are cleared together with the snapshot; a value stored while the reports are
        // written sets its flag again, and the commit that value posted writes it.
        XP::CMutexLocker lock(m_Mutex);
        for (int g = 0; g < 2; ++g) {
            snapshot[g] = m_Settings[g];
            video[g] = m_Settings[g].videoChanged;
            audio[g] = m_Settings[g].audioChanged;
            m_Settings[g].videoChanged = false;
            m_Settings[g].audioChanged = false;
        }
    }
    for (unsigned char g = 0; g < 2; ++g) {
        if (video[g]) {
            WriteReport(g, IpmxCommon::IPMX_TYPE_VIDEO, snapshot[g]);
        }
        if (audio[g]) {
            WriteReport(g, IpmxCommon::IPMX_TYPE_AUDIO, snapshot[g]);
        }
    }
}

uint32_t RtcpController::ReadNumber(const std::string& label, const char* inst) const
{
    // Reads the value as REQUESTER on the given instance, with 0 passed as ToUInt32's default.
    return m_Engine.GetVar(REQUESTER, label, CSF::COid(inst)).Val().ToUInt32(0);
}

void RtcpController::UpdateVars()
{
    // Read outside the lock: the engine may call sinks of ours meanwhile.
    struct Read_t {
        const Rule_t* rule;
        int group; // -1 both
        uint32_t value;
    };
    std::vector<Read_t> reads;
    for (const Rule_t& rule : SOURCE_RULES) {
        // A fixed-instance row is read once and stored into both groups (group -1); a per-group
        // row is read once for each group, from ".1" and ".2".
        if (rule.inst != nullptr) {
            reads.push_back({&rule, -1, ReadNumber(rule.label, rule.inst)});
        } else {
            reads.push_back({&rule, 0, ReadNumber(rule.label, ".1")});
            reads.push_back({&rule, 1, ReadNumber(rule.label, ".2")});
        }
    }
    const std::string ptp = m_Engine.GetVar(REQUESTER, PTP_REF_CLOCK, CSF::COid(".1")).Val().ToString("");
    const std::string local = "localmac=" + CommonInterface::GetMacAddress(m_Engine, NETWORK_CONNECTOR_ETH0);
    {
        // These stores leave the change flags alone; every flag is set just below.
        XP::CMutexLocker lock(m_Mutex);
        for (const Read_t& read : reads) {
            for (int g = 0; g < 2; ++g) {
                if (read.group == -1 || read.group == g) {
                    (void)read.rule->store(m_Settings[g], read.value);
                }
            }
        }
        for (StreamSettings_t& settings : m_Settings) {
            settings.ptpRefText = ptp;
            settings.localRefText = local;
            settings.bitDepth = AUDIO_BIT_DEPTH_24;
            settings.videoChanged = true;
            settings.audioChanged = true;
        }
    }
    // This is the only place the receiver poll is armed.
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_PollEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, POLL_PERIOD_MS, true);
    }
}

RtcpController::StreamSettings_t RtcpController::GetSettings(unsigned char avGroup) const
{
    XP::CMutexLocker lock(m_Mutex);
    // Any group above 1 reads as group 1, so 5 gives m_Settings[1].
    return m_Settings[avGroup > 1 ? 1 : avGroup];
}

RtcpController::RcvStreamInfo_t RtcpController::GetRcvInfo(unsigned char avGroup) const
{
    // No lock is taken: the received values are not kept under m_Mutex.
    return m_RcvInfo[avGroup > 1 ? 1 : avGroup];
}

// ---- Receiver ----

void RtcpController::UpdateStatus()
{
    const uint32_t activeSource = ReadNumber("inputselectionActiveSrc", ".0");
    const uint32_t ipGroup = ReadNumber("inputselectionIpGroup", ".0");
    const uint32_t audioIpGroup = ReadNumber("inputselectionAudioIpGroup", ".0");
    // With any other active source nothing is parsed, published or notified, and the previously
    // decoded values remain.
    if (activeSource != ACTIVE_SOURCE_IPMX) {
        return;
    }
    // An IP group of 1 selects AV group 0; every other value, 0 and 2 included, selects AV group
    // 1.
    const unsigned char videoGroup = ipGroup == 1 ? 0 : 1;
    const unsigned char audioGroup = audioIpGroup == 1 ? 0 : 1;
    m_RcvInfo[videoGroup].rtcpVideoClock = m_IpmxFpgaHal.GetRtcpVideoClock();
    const bool videoValid =
        m_IpmxFpgaHal.IsRtcpRcvValid(IpmxCommon::GetFpgaRtcpChannel(videoGroup, IpmxCommon::IPMX_TYPE_VIDEO));
    const bool audioValid =
        m_IpmxFpgaHal.IsRtcpRcvValid(IpmxCommon::GetFpgaRtcpChannel(audioGroup, IpmxCommon::IPMX_TYPE_AUDIO));
    // All four reports are read and parsed on every poll, including those of groups that are not
    // selected.
    for (unsigned char g = 0; g < 2; ++g) {
        for (IpmxCommon::IpmxType_e type : {IpmxCommon::IPMX_TYPE_VIDEO, IpmxCommon::IPMX_TYPE_AUDIO}) {
            XP::CSlice<unsigned int> words;
            ReadPacket(g, type, words);
            ParsePacket(g, type, words);
        }
    }
    // Only valid reports are published, but both delegates are told on every poll with the IPMX
    // source, valid or not.
    if (videoValid) {
        PublishVideo(m_RcvInfo[videoGroup]);
    }
    if (audioValid) {
        PublishAudio(audioGroup, audioIpGroup);
    }
    const RcvStreamInfo_t& video = m_RcvInfo[videoGroup];
    m_RtcpStatus(video.displayType, video.timingStandard, video.rtcpVideoClock);
    m_RtcpRcv(audioValid, audioGroup, videoValid, videoGroup);
}

// Values go out as decimal text on instance ".1"; the engine's result is ignored.
void RtcpController::Publish(const char* label, uint32_t value)
{
    (void)m_Engine.UpdateVar(label, CSF::COid(PUBLISH_INSTANCE), std::to_string(value));
}

void RtcpController::PublishVideo(const RcvStreamInfo_t& info)
{
    Publish("videodecodeNativeFormat", info.displayType);
    Publish("videodecodeNativeTimingStandard", info.timingStandard);
    Publish("videodecodeNativeChromaFormat", info.chromaFormat);
    Publish("videodecodeNativeColorDepth", info.colorDepth);
    Publish("videodecodeNativeColorimetry", info.colorimetry);
}

void RtcpController::PublishAudio(unsigned char audioGroup, uint32_t audioIpGroup)
{
    RcvStreamInfo_t& info = m_RcvInfo[audioGroup];
    Publish("st2110inputaudioSampleRate", info.sampleRate);
    Publish("st2110inputaudioBitDepth", info.bitDepth);
    Publish("st2110inputaudioPacketInterval", info.packetInterval);
    Publish("st2110inputaudioChannelLayout", info.channelLayout);
    Publish("st2110inputaudioChannelNumber", info.channelNumber);
    const bool multichannel = info.channelNumber > AUDIO_CHANNEL_NUMBER_2;
    uint32_t mode = 0;
    // The logic's audio mode is used when the audio IP group is 1 or AV group 1 carries no
    // compressed audio. For a multichannel stream, raw bitstream then becomes HBR and PCM becomes
    // multichannel PCM; other modes pass unchanged. Otherwise the mode is PCM, or multichannel PCM
    // when there are more channels than AUDIO_CHANNEL_NUMBER_2.
    if (audioIpGroup == 1 || m_RcvInfo[1].audioCodecType != AUDIO_CODEC_COMPRESSED) {
        mode = m_IpmxFpgaHal.GetAudioMode(audioGroup);
        if (multichannel && mode == AUDIO_SOURCE_TYPE_RAW_BITSTREAM) {
            mode = AUDIO_SOURCE_TYPE_HBR;
        } else if (multichannel && mode == AUDIO_SOURCE_TYPE_PCM) {
            mode = AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM;
        }
    } else {
        mode = multichannel ? AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM : AUDIO_SOURCE_TYPE_PCM;
    }
    // Stored back so that GetRcvInfo gives the mode that was published.
    info.audioMode = static_cast<AudioSourceType_e>(mode);
    Publish("st2110inputaudioMode", info.audioMode);
    Publish("audiodecodeNativeSourceType", info.audioMode);
    Publish("audiodecodeNativeCodecType", info.audioCodecType);
    Publish("audiodecodeNativeProfile", info.audioProfile);
}

// ---- Subscribers ----

void RtcpController::SubscribeRtcpStatus(const RtcpStatusFunctor_t& functor)
{
    // Subscribers are called from UpdateStatus on the shared schedule's thread.
    m_RtcpStatus.Subscribe(functor);
}

void RtcpController::UnSubscribeRtcpStatus(const RtcpStatusFunctor_t& functor)
{
    (void)m_RtcpStatus.Unsubscribe(functor);
}

void RtcpController::SubscribeRtcpRcv(const RtcpRcvFunctor_t& functor)
{
    // Called from UpdateStatus with the validity and AV group of the audio report, then those of
    // the video report.
    m_RtcpRcv.Subscribe(functor);
}

void RtcpController::UnSubscribeRtcpRcv(const RtcpRcvFunctor_t& functor)
{
    (void)m_RtcpRcv.Unsubscribe(functor);
}
