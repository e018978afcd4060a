/*
 * Binds the transmitter's video encoders to the "VideoEncode" parameter rows: the JPEG XS encoder
 * on row ".1" and the H.264/H.265 encoder on row ".2", each built only when its feature is found
 * and only in transmitter unit mode. Client writes and followed input parameters reach an encoder
 * through WithEncoder, which also flags that encoder changed. A commit event then schedules
 * ApplyUpdates, which commits each changed encoder and restarts the status pass. The status pass
 * copies every encoder's status under the mutex, publishes it outside the mutex, and reschedules
 * itself every STATUS_PERIOD_MS. The JPEG XS output bitrate also goes to UpdateVars subscribers
 * once it moves by BITRATE_NOTIFY_STEP from the last value sent, a value shared by all instances.
 */
#include "codec/EncoderController.h"

#include "audio/AudioEncoderService.h"
#include "codec/AvcHevcEncoder.h"
#include "codec/IpmxEncoder.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdlib>

namespace {

// The requester name given with every read of a stored value from the data engine.
constexpr const char* REQUESTER = "csf.server";
constexpr const char* MANUAL_RESOLUTION = "videoencodeManualResolution";
constexpr const char* MANUAL_FRAME_RATE = "videoencodeManualFrameRate";

// The manual format is made of two parameters; a write of one reads the other's stored value.
enum ManualPart_e { MANUAL_NONE, MANUAL_RESOLUTION_PART, MANUAL_FRAME_RATE_PART };

// The parameter's unsigned number is cast to the setting's enum as it stands, without checking it
// against the enum's values.
template <typename T>
T As(const CSF::CParam& value)
{
    return static_cast<T>(value.ToUInt32(0));
}

// One encoder setting of a "VideoEncode" row, in the order the row is read at start.
struct Setting_t {
    const char* label;
    // The frame-rate part's entry is where LoadSettings applies the combined manual format, so it
    // must stay after the resolution entry in the table.
    ManualPart_e manual;
    void (*apply)(VideoEncoder& encoder, const CSF::CParam& value); // null for the manual parts
};

// clang-format off
const Setting_t SETTINGS[] = {
    {"videoencodeState", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetState(v.ToUInt32(0) == ENABLE_ON); }},
    {"videoencodeCodec", MANUAL_NONE, [](VideoEncoder& e, const CSF::CParam& v) { e.SetCodec(As<VideoCodec_e>(v)); }},
    {"videoencodeColorMode", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetColorMode(As<VideoColorMode_e>(v)); }},
    {"videoencodeChromaFormat", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetChromaFormat(As<VideoChromaFormat_e>(v)); }},
    {"videoencodeColorDepth", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetColorDepth(As<VideoColorDepth_e>(v)); }},
    {"videoencodeBitrateMode", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetBitrateMode(As<VideoBitrateMode_e>(v)); }},
    {"videoencodeProfileMode", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetProfileMode(As<VideoProfileMode_e>(v)); }},
    {"videoencodeTicoBpp", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetBitsPerPixel(As<VideoBpp_e>(v)); }},
    {"videoencodeFormatMode", MANUAL_NONE,
     [](VideoEncoder& e, const CSF::CParam& v) { e.SetFormatMode(As<ModeAutoManual_e>(v)); }},
    {MANUAL_RESOLUTION, MANUAL_RESOLUTION_PART, nullptr},
    {MANUAL_FRAME_RATE, MANUAL_FRAME_RATE_PART, nullptr},
    {"videoencodeBitrate", MANUAL_NONE, [](VideoEncoder& e, const CSF::CParam& v) { e.SetBitrate(v.ToInt32(0)); }},
};
// clang-format on

const Setting_t* FindSetting(const std::string& label)
{
    // Linear search by exact label; a label that is not in the table gives null, which ExecuteOp
    // accepts with no effect.
    for (const Setting_t& setting : SETTINGS) {
        if (label == setting.label) {
            return &setting;
        }
    }
    return nullptr;
}

// The input parameters followed into every encoder, in the order they are registered and
// read, with the status each publishes on the encoders' rows ("" for none).
struct FollowedInput_t {
    const char* label;
    // The row used for registration and reads; HandleEvent matches on the label alone.
    const char* inst;
    // Empty for colorimetry, so FollowInput publishes nothing for it.
    const char* status;
    void (*apply)(VideoEncoder& encoder, uint32_t value);
};

// clang-format off
const FollowedInput_t FOLLOWED_INPUTS[] = {
    {"inputselectionActiveVideoFormat", ".0", "videoencodeInputFormat",
     [](VideoEncoder& e, uint32_t v) { e.SetInputFormat(static_cast<DisplayType_e>(v)); }},
    {"inputselectionActiveVideoTimingStandard", ".0", "videoencodeInputTimingStandard",
     [](VideoEncoder& e, uint32_t v) { e.SetInputTimingStd(static_cast<VideoTimingStandard_e>(v)); }},
    {"inputselectionActiveVideoChromaFormat", ".0", "videoencodeInputChromaFormat",
     [](VideoEncoder& e, uint32_t v) { e.SetInputChromaFormat(static_cast<VideoChromaFormat_e>(v)); }},
    {"inputselectionActiveVideoColorDepth", ".0", "videoencodeInputColorDepth",
     [](VideoEncoder& e, uint32_t v) { e.SetInputColorDepth(static_cast<VideoColorDepth_e>(v)); }},
    {"hdmiinputVideoColorimetry", ".1", "",
     [](VideoEncoder& e, uint32_t v) { e.SetInputColorimetery(static_cast<Colorimetry_e>(v)); }},
};
// clang-format on

enum FollowedIndex_e { INPUT_FORMAT, INPUT_TIMING, INPUT_CHROMA, INPUT_DEPTH, INPUT_COLORIMETRY };

// Decimal text, used for every numeric value published on the rows.
std::string Number(uint32_t value)
{
    return std::to_string(value);
}

// The status as published, in order.
struct StatusField_t {
    const char* name;
    // Profile, level and sublevel are already text and are published unchanged.
    std::string (*text)(const VideoEncoder::Status_t& status);
};

// clang-format off
const StatusField_t STATUS_FIELDS[] = {
    {"videoencodeStatus", [](const VideoEncoder::Status_t& s) { return std::to_string(s.status); }},
    {"videoencodeInBitrateStatus", [](const VideoEncoder::Status_t& s) { return Number(s.inputBitrate); }},
    {"videoencodeOutBitrateStatus", [](const VideoEncoder::Status_t& s) { return Number(s.outputBitrate); }},
    {"videoencodeOutputFormat", [](const VideoEncoder::Status_t& s) { return Number(s.outputFormat); }},
    {"videoencodeOutputTimingStandard", [](const VideoEncoder::Status_t& s) { return Number(s.outputTimingStd); }},
    {"videoencodeOutputChromaFormat", [](const VideoEncoder::Status_t& s) { return Number(s.outputChromaFormat); }},
    {"videoencodeOutputColorDepth", [](const VideoEncoder::Status_t& s) { return Number(s.outputColorDepth); }},
    {"videoencodeOutputProfile", [](const VideoEncoder::Status_t& s) { return s.profile; }},
    {"videoencodeOutputLevel", [](const VideoEncoder::Status_t& s) { return s.level; }},
    {"videoencodeOutputSublevel", [](const VideoEncoder::Status_t& s) { return s.sublevel; }},
    {"videoencodeOutputMeasuredClock", [](const VideoEncoder::Status_t& s) { return Number(s.measuredClock); }},
};
// clang-format on

} // namespace

// One value shared by every instance; it starts at 0, so the first bitrate at least
// BITRATE_NOTIFY_STEP away from 0 is notified.
std::atomic<uint32_t> EncoderController::s_LastNotifiedBitrate{0};

EncoderController::EncoderController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                                     IpmxFpgaHal& ipmxFpgaHal)
    : CSF::IManagedEventSink("EncoderController"),
      m_Log(log4cpp::Category::getInstance("sw.EncoderController")),
      m_Server(server),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_Inst(inst),
      m_Row1(".1"),
      m_Row2(".2"),
      m_UnitMode(UNIT_MODE_INVALID),
      m_Mutex("EncoderController")
{
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    // In any other mode only the unit mode is kept: no handler, no sinks, no rows and no encoders,
    // so every later pass finds an empty map.
    if (m_UnitMode != UNIT_MODE_TRANSMITTER) {
        return;
    }
    (void)m_Server.RegCsfEventHandler(this);
    // The sinks are registered before the encoders exist; an input event arriving meanwhile finds
    // an empty map, which reports success, and the commit it triggers finds nothing changed.
    for (const FollowedInput_t& input : FOLLOWED_INPUTS) {
        (void)m_Engine.RegisterVarSink(input.label, this, input.inst);
    }
    SetupEncoders();
}

EncoderController::~EncoderController()
{
    // The sinks are unregistered only in the mode that registered them.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        for (const FollowedInput_t& input : FOLLOWED_INPUTS) {
            (void)m_Engine.UnregisterVarSink(input.label, this, input.inst);
        }
    }
    m_Engine.ForgetHandler(this);
    m_Engine.ForgetSink(this);
    // Released outside the lock: the service waits for the parameter server's calls into it.
    m_AudioEncoder.reset();
    // Every kept apply pass and the status pass are cancelled before the subscribers, flags and
    // encoders are released.
    XP::CMutexLocker lock(m_Mutex);
    for (XP::CSchedule::CEvent& event : m_ApplyEvents) {
        event.Cancel();
    }
    m_StatusEvent.Cancel();
    m_UpdateVars.Clear();
    m_Changed.clear();
    m_Encoders.clear();
}

void EncoderController::SetupEncoders()
{
    // Each encoder is flagged changed as soon as it is stored, so the first apply pass commits it
    // even if no setting differs; PostApply at the end schedules that pass.
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        (void)m_Engine.CreateGroup(GROUP, m_Row1, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
        {
            XP::CMutexLocker lock(m_Mutex);
            m_Encoders[AV_GROUP_JPEGXS] = std::make_shared<IpmxEncoder>(m_IpmxFpgaHal);
            m_Changed[AV_GROUP_JPEGXS] = true;
        }
        // SetupEncoder runs after the encoder is in the map, because WithEncoder skips absent
        // groups.
        SetupEncoder(AV_GROUP_JPEGXS);
    }
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_AVC_HEVC)) {
        (void)m_Engine.CreateGroup(GROUP, m_Row2, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
        auto encoder = std::make_shared<AvcHevcEncoder>(m_Server, m_Schedule, m_Row2);
        {
            XP::CMutexLocker lock(m_Mutex);
            m_Encoders[AV_GROUP_AVC_HEVC] = encoder;
            m_Changed[AV_GROUP_AVC_HEVC] = true;
        }
        SetupEncoder(AV_GROUP_AVC_HEVC);
    }
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_COMPRESSED_AUDIO)) {
        // The audio service always gets row ".1", whichever video encoders exist.
        m_AudioEncoder = std::make_shared<AudioEncoderService>(m_Server, m_Schedule, CSF::COid(m_Row1));
    }
    PostApply();
}

void EncoderController::SetupEncoder(AVGroup_e group)
{
    SW_LOG_DEBUG(m_Log, "%s(%u)", "SetupEncoder", static_cast<unsigned>(group));
    // Stored settings first, then the four selection inputs, each published on the row and applied
    // only when nonzero.
    LoadSettings(group);
    for (FollowedIndex_e index : {INPUT_FORMAT, INPUT_TIMING, INPUT_CHROMA, INPUT_DEPTH}) {
        (void)FollowInput(group, index, ReadNumber(FOLLOWED_INPUTS[index].label, FOLLOWED_INPUTS[index].inst));
    }
    const FollowedInput_t& colorimetryInput = FOLLOWED_INPUTS[INPUT_COLORIMETRY];
    const uint32_t colorimetry = ReadNumber(colorimetryInput.label, colorimetryInput.inst);
    // A colorimetry of 0 leaves the encoder's colorimetry as it is and is not published.
    if (colorimetry != 0) {
        (void)FollowInput(group, INPUT_COLORIMETRY, colorimetry);
    }
}

void EncoderController::LoadSettings(AVGroup_e group)
{
    const CSF::COid& row = RowOf(group);
    std::vector<std::pair<const Setting_t*, CSF::CParam>> values;
    for (const Setting_t& setting : SETTINGS) {
        // Every value is read from the engine before the lock is taken; they are applied under it
        // in table order.
        values.emplace_back(&setting, m_Engine.GetVar(REQUESTER, setting.label, row).Val());
    }
    // The manual format is built once from both stored parts and applied at the frame-rate entry;
    // the resolution entry has no apply function and is passed over.
    const DisplayType_e manual =
        IpmxCommon::GetTranslateVideoFormat(static_cast<VideoResolution_e>(ReadNumber(MANUAL_RESOLUTION, row)),
                                            static_cast<VideoFrameRate_e>(ReadNumber(MANUAL_FRAME_RATE, row)));
    XP::CMutexLocker lock(m_Mutex);
    for (const auto& entry : values) {
        const Setting_t* setting = entry.first;
        const CSF::CParam& value = entry.second;
        if (setting->manual == MANUAL_FRAME_RATE_PART) {
            WithEncoder(group, [manual](VideoEncoder& e) { e.SetManualFormat(manual); });
        } else if (setting->apply) {
            WithEncoder(group, [&](VideoEncoder& e) { setting->apply(e, value); });
        }
    }
}

CSF::CRet EncoderController::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    // The row's first digit minus one is taken as the group: ".1" gives 0 and ".2" gives 1. A
    // group with no encoder makes every write below a no-op.
    const AVGroup_e group = static_cast<AVGroup_e>(op.Inst().GetDigitL(0) - 1);
    SW_LOG_DEBUG(m_Log, "%s encoder index %d", op.Label().c_str(), static_cast<int>(group));
    // Unknown labels are accepted with no effect, and every path returns the default result, so no
    // write is refused here.
    const Setting_t* setting = FindSetting(op.Label());
    if (setting == nullptr) {
        return CSF::CRet();
    }
    // A write of one manual part is combined with the other part's stored value: writing the
    // resolution on row ".2" reads videoencodeManualFrameRate from row ".2".
    if (setting->manual != MANUAL_NONE) {
        const DisplayType_e format =
            StoredManualFormat(RowOf(group), setting->manual == MANUAL_RESOLUTION_PART, op.Value().ToUInt32(0));
        XP::CMutexLocker lock(m_Mutex);
        WithEncoder(group, [format](VideoEncoder& e) { e.SetManualFormat(format); });
        return CSF::CRet();
    }
    // The encoder is changed and flagged here; the hardware sees the change only when a commit
    // schedules ApplyUpdates.
    XP::CMutexLocker lock(m_Mutex);
    WithEncoder(group, [&](VideoEncoder& e) { setting->apply(e, op.Value()); });
    return CSF::CRet();
}

DisplayType_e EncoderController::StoredManualFormat(const CSF::COid& row, bool resolutionWritten, uint32_t value) const
{
    // The written value replaces the part that resolutionWritten names; the other part comes from
    // the table.
    const uint32_t resolution = resolutionWritten ? value : ReadNumber(MANUAL_RESOLUTION, row);
    const uint32_t frameRate = resolutionWritten ? ReadNumber(MANUAL_FRAME_RATE, row) : value;
    return IpmxCommon::GetTranslateVideoFormat(static_cast<VideoResolution_e>(resolution),
                                               static_cast<VideoFrameRate_e>(frameRate));
}

void EncoderController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                    const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "label %s, inst %s, oldVal %s, newVal %s", name.c_str(), inst.c_str(), oldVal.c_str(),
                 newVal.c_str());
    // Only the new value's text is used.
    const uint32_t number = CSF::CParam(newVal).ToUInt32(0);
    for (size_t index = 0; index < std::size(FOLLOWED_INPUTS); ++index) {
        if (name != FOLLOWED_INPUTS[index].label) {
            continue;
        }
        const bool followed =
            index == INPUT_COLORIMETRY ? UpdateEncodersInputColorimetry(number) : UpdateEncodersInput(index, number);
        // An input change is committed at once, without a client transaction.
        if (followed) {
            HandleCsfEvent(CSF_EVENT_COMMIT);
        }
        return;
    }
}

bool EncoderController::UpdateEncodersInput(size_t index, uint32_t value)
{
    bool all = true;
    for (const auto& [group, encoder] : m_Encoders) {
        // FollowInput stands before && so it runs for every encoder even after one has failed.
        // With a value of 0 and at least one encoder the result is false; an empty map gives true.
        all = FollowInput(group, index, value) && all;
    }
    return all;
}

bool EncoderController::UpdateEncodersInputColorimetry(uint32_t colorimetry)
{
    // An empty map reports true, so HandleEvent still runs the commit, which finds nothing
    // changed; a value of 0 reports false and touches no encoder.
    if (m_Encoders.empty()) {
        return true;
    }
    if (colorimetry == 0) {
        return false;
    }
    XP::CMutexLocker lock(m_Mutex);
    for (const auto& [group, encoder] : m_Encoders) {
        WithEncoder(
            group, [colorimetry](VideoEncoder& e) { e.SetInputColorimetery(static_cast<Colorimetry_e>(colorimetry)); });
    }
    return true;
}

bool EncoderController::FollowInput(AVGroup_e group, size_t index, uint32_t value)
{
    const FollowedInput_t& input = FOLLOWED_INPUTS[index];
    // The status is published on the group's row even when the value is 0 or the group has no
    // encoder; only a nonzero value reaches the encoder and counts as followed.
    if (*input.status != '\0') {
        (void)m_Engine.UpdateVar(input.status, RowOf(group), Number(value));
    }
    if (value == 0) {
        return false;
    }
    WithEncoder(group, [&](VideoEncoder& e) { input.apply(e, value); });
    return true;
}

void EncoderController::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The table kept the stored values: the encoders must not keep the refused ones for
        // the next commit.
        for (const auto& [group, encoder] : m_Encoders) {
            // LoadSettings flags every encoder changed again, so the next commit sends the stored
            // settings.
            LoadSettings(group);
        }
        return;
    }
    XP::CMutexLocker lock(m_Mutex);
    bool pending = false;
    for (const auto& [group, encoder] : m_Encoders) {
        pending = pending || IsChanged(group);
    }
    // Only a commit in transmitter mode with at least one changed encoder schedules an apply pass;
    // the status pass is cancelled first, and ApplyUpdates restarts it.
    if (!pending || m_UnitMode != UNIT_MODE_TRANSMITTER || event != CSF_EVENT_COMMIT) {
        return;
    }
    m_StatusEvent.Cancel();
    PostApply();
}

void EncoderController::PostApply()
{
    XP::CMutexLocker lock(m_Mutex);
    // Kept only so that the destructor can take back what has not run yet.
    std::erase_if(m_ApplyEvents, [](const XP::CSchedule::CEvent& event) { return !event.IsPending(); });
    // With a delay of 0 the pass runs as soon as the schedule's thread is free; several commits
    // can queue several passes, and a later one commits only what changed since the previous one.
    m_ApplyEvents.push_back(m_Schedule.AddEvent([this] { ApplyUpdates(); }, 0, false));
}

void EncoderController::ApplyUpdates()
{
    // Commits run under the mutex, so client writes and events wait until they finish.
    XP::CMutexLocker lock(m_Mutex);
    if (m_UnitMode != UNIT_MODE_TRANSMITTER) {
        SW_LOG_DEBUG(m_Log, "Unit mode(%u) is not match", static_cast<unsigned>(m_UnitMode));
        return;
    }
    for (const auto& [group, encoder] : m_Encoders) {
        if (IsChanged(group)) {
            SW_LOG_DEBUG(m_Log, "commit config of encoder %d", static_cast<int>(group));
            encoder->CommitConfig();
            m_Changed[group] = false;
        }
    }
    // Status is published right after a commit, then every STATUS_PERIOD_MS.
    PostStatus(0);
}

void EncoderController::PostStatus(uint32_t delayMs)
{
    XP::CMutexLocker lock(m_Mutex);
    // Cancelling first keeps at most one status pass scheduled.
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, delayMs, false);
}

void EncoderController::UpdateStatus()
{
    std::vector<std::pair<AVGroup_e, VideoEncoder::Status_t>> statuses;
    {
        XP::CMutexLocker lock(m_Mutex);
        for (const auto& [group, encoder] : m_Encoders) {
            VideoEncoder::Status_t status;
            encoder->GetStatus(status);
            statuses.emplace_back(group, status);
        }
    }
    for (const auto& [group, status] : statuses) {
        for (const StatusField_t& field : STATUS_FIELDS) {
            (void)m_Engine.UpdateVar(field.name, RowOf(group), field.text(status));
        }
        // Only the JPEG XS output bitrate is checked for notification.
        if (group == AV_GROUP_JPEGXS) {
            ProcessVideoBitrate(status.outputBitrate);
        }
    }
    PostStatus(STATUS_PERIOD_MS);
}

void EncoderController::ProcessVideoBitrate(uint32_t bitrate)
{
    const uint32_t last = s_LastNotifiedBitrate.load();
    // The difference is taken in long long so that a drop does not wrap: last 300 and bitrate 100
    // give 200, not a number near 4.29 billion as in uint32_t. A change equal to
    // BITRATE_NOTIFY_STEP notifies; a smaller one does not.
    if (std::llabs(static_cast<long long>(bitrate) - static_cast<long long>(last)) < BITRATE_NOTIFY_STEP) {
        return;
    }
    // The new value becomes the base for the next comparison, and the notification always names
    // row ".1".
    s_LastNotifiedBitrate.store(bitrate);
    SW_LOG_DEBUG(m_Log, "the output bitrate is %u -> %u", last, bitrate);
    m_UpdateVars.Fire("videoencodeOutBitrateStatus", m_Row1.OidStr(), std::to_string(bitrate));
}

void EncoderController::ResetNotifiedBitrate()
{
    // After a reset, the next bitrate of at least BITRATE_NOTIFY_STEP is notified.
    s_LastNotifiedBitrate.store(0);
}

void EncoderController::SubscribeUpdateVars(const UpdateVarsSubscriber_t& subscriber)
{
    m_UpdateVars.Subscribe(subscriber);
}

void EncoderController::UnsubscribeUpdateVars(const UpdateVarsSubscriber_t& subscriber)
{
    (void)m_UpdateVars.Unsubscribe(subscriber);
}

EncoderController::Hdr10MetaSubscriber_t EncoderController::GetHdr10MetaSubscriber()
{
    // The target is chosen at this call: the H.264/H.265 encoder if it is in the map, otherwise
    // ReceiveHdr10Meta, which discards the metadata. An encoder added later is not picked up by a
    // functor already returned.
    if (AvcHevcEncoder* encoder = FindAvcHevcEncoder()) {
        return Hdr10MetaSubscriber_t(encoder, &AvcHevcEncoder::ReceiveHdr10Meta);
    }
    return Hdr10MetaSubscriber_t(this, &EncoderController::ReceiveHdr10Meta);
}

AvcHevcEncoder* EncoderController::FindAvcHevcEncoder() const
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Encoders.find(AV_GROUP_AVC_HEVC);
    // dynamic_cast gives null when the slot holds a VideoEncoder of another type.
    return it == m_Encoders.end() ? nullptr : dynamic_cast<AvcHevcEncoder*>(it->second.get());
}

void EncoderController::ReceiveHdr10Meta(const Hdr10Meta_t& meta)
{
    (void)meta;
}

void EncoderController::RestartVcuStreamGop()
{
    if (!HasEncoder(AV_GROUP_AVC_HEVC)) {
        return;
    }
    if (AvcHevcEncoder* encoder = FindAvcHevcEncoder()) {
        encoder->RestartGop();
        return;
    }
    // Reached only when the H.264/H.265 slot holds an encoder of another type.
    SW_LOG_WARN(m_Log, "%s: expect VcuEncoder", "RestartVcuStreamGop");
}

bool EncoderController::HasEncoder(AVGroup_e group) const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Encoders.count(group) > 0;
}

bool EncoderController::IsChanged(AVGroup_e group) const
{
    // A group that was never flagged counts as unchanged; callers hold the mutex.
    auto it = m_Changed.find(group);
    return it != m_Changed.end() && it->second;
}

void EncoderController::WithEncoder(AVGroup_e group, const std::function<void(VideoEncoder&)>& operation)
{
    // Callers such as LoadSettings, ExecuteOp and UpdateEncodersInputColorimetry already hold
    // m_Mutex, so this nested take relies on the mutex allowing re-entry.
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Encoders.find(group);
    if (it == m_Encoders.end()) {
        return;
    }
    operation(*it->second);
    // The flag is set after any operation, whether or not the value differed; an absent group
    // leaves its flag alone.
    m_Changed[group] = true;
}

uint32_t EncoderController::ReadNumber(const std::string& name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
}

const CSF::COid& EncoderController::RowOf(AVGroup_e group) const
{
    // Any group other than JPEG XS maps to row ".2".
    return group == AV_GROUP_JPEGXS ? m_Row1 : m_Row2;
}
