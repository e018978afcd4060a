/*
 * Keeps the settings of a receiver's "VideoDecode" row, together with values it follows from other
 * rows, and applies them to whichever decoder the selected IP input feeds: the JPEG XS one or the
 * H.264/H.265 one. Client writes (ExecuteOp) and followed-value events (HandleEvent) change
 * m_Settings through Store, which marks m_Changed. A commit then schedules ApplyUpdates after
 * APPLY_DELAY_MS. That pass configures the decoders and starts the status poll and, for JPEG XS,
 * the unlock monitor, each of which reposts itself. The scheduled tasks and the event paths share
 * m_Settings and m_Decoders under m_Mutex, and several methods that take it are called with it
 * already held.
 */
#include "codec/DecoderController.h"

#include "audio/AudioDecoderService.h"
#include "codec/AvcHevcDecoder.h"
#include "codec/IpmxDecoder.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <vector>

namespace {

// The requester name passed with every GetVar read in ReadNumber.
constexpr const char* REQUESTER = "csf.server";
constexpr const char* MANUAL_RESOLUTION = "videodecodeManualResolution";
constexpr const char* MANUAL_FRAME_RATE = "videodecodeManualFrameRate";
// Both are read from RECEIVER_ROW by MonitorProcess, which counts a poll only when both read 1.
constexpr const char* CONNECTION_STATUS = "ipmxinputConnectionStatus";
constexpr const char* CONTINUITY_STATUS = "ipmxinputContinuityStatus";
const CSF::COid RECEIVER_ROW(".1.1.1.1");
// Only this value of testmodedecodeEnable lets the monitor run.
constexpr uint32_t TEST_MODE_OFF = 2;

// The manual format is made of two parameters; a write of one reads the other's stored value.
enum ManualPart_e { MANUAL_NONE, MANUAL_RESOLUTION_PART, MANUAL_FRAME_RATE_PART };

// The "VideoDecode" row's settings a client writes.
struct OpField_t {
    const char* label;
    // Tells ExecuteOp whether the value is one part of the manual format, to be combined with the
    // other part, or a plain field found through FieldOf.
    ManualPart_e manual;
};

// clang-format off
const OpField_t OP_FIELDS[] = {
    {"videodecodeState", MANUAL_NONE},
    {"videodecodeFormatMode", MANUAL_NONE},
    {MANUAL_RESOLUTION, MANUAL_RESOLUTION_PART},
    {MANUAL_FRAME_RATE, MANUAL_FRAME_RATE_PART},
    {"videodecodeMonitorEnable", MANUAL_NONE},
    {"videodecodeColorMode", MANUAL_NONE},
    {"videodecodeChromaFormat", MANUAL_NONE},
    {"videodecodeColorDepth", MANUAL_NONE},
};
// clang-format on

// The variable sinks, in the order they are registered; an empty instance is the row's own.
struct Followed_t {
    const char* label;
    const char* inst;
};

// The order matters: LoadFollowedSettings stores its reads back by index into this table. ".0" and
// ".1" are fixed instances of other rows.
const Followed_t FOLLOWED[] = {
    {"inputselectionActiveSrc", ".0"},       {"inputselectionIpGroup", ".0"},       {"videodecodeNativeFormat", ""},
    {"videodecodeNativeTimingStandard", ""}, {"videodecodeNativeChromaFormat", ""}, {"videodecodeNativeColorDepth", ""},
    {"testmodedecodeEnable", ".1"},
};

std::string Number(uint32_t value)
{
    return std::to_string(value);
}

// Pairs a status variable with a function that reads its value from a decoder status. UpdateStatus
// writes each one as decimal text.
struct StatusField_t {
    const char* name;
    uint32_t (*value)(const VideoDecoder::Status_t& status);
};

// clang-format off
const StatusField_t STATUS_FIELDS[] = {
    {"videodecodeOutputFormat", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.outputFormat; }},
    {"videodecodeOutputTimingStandard", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.outputTimingStd; }},
    {"videodecodeOutputChromaFormat", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.outputChromaFormat; }},
    {"videodecodeOutputColorDepth", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.outputColorDepth; }},
    {"videodecodeConvertOutputChromaFormat",
     [](const VideoDecoder::Status_t& s) -> uint32_t { return s.convertOutputChromaFormat; }},
    {"videodecodeConvertOutputColorDepth",
     [](const VideoDecoder::Status_t& s) -> uint32_t { return s.convertOutputColorDepth; }},
    {"videodecodeCodec", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.codec; }},
    {"videodecodeWidth", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.width; }},
    {"videodecodeHeight", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.height; }},
    {"videodecodeScanType", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.scanType; }},
    {"videodecodeFrameRate", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.frameRate; }},
    {"videodecodeStatus", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.status; }},
    {"videodecodeInBitrateStatus", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.inputBitrate; }},
    {"videodecodeOutBitrateStatus", [](const VideoDecoder::Status_t& s) -> uint32_t { return s.outputBitrate; }},
};
// clang-format on

} // namespace

// Only a receiver unit registers anything. On any other unit the constructor returns right after
// reading the unit mode, with no handler, group, sinks or decoders.
DecoderController::DecoderController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                                     IpmxFpgaHal& ipmxFpgaHal)
    : CSF::IManagedEventSink("DecoderController"),
      m_Log(log4cpp::Category::getInstance("sw.DecoderController")),
      m_Server(server),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_UnitMode(UNIT_MODE_INVALID),
      m_Inst(inst),
      m_SelectionInst(".0"),
      m_Mutex("DecoderController")
{
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    if (m_UnitMode != UNIT_MODE_RECEIVER) {
        return;
    }
    (void)m_Server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    (void)m_Engine.UpdateVar("videodecodeStatus", m_Inst, "0");
    // A sink with an empty instance follows this row's own instance; the others follow the fixed
    // instance given in FOLLOWED.
    for (const Followed_t& followed : FOLLOWED) {
        (void)m_Engine.RegisterVarSink(followed.label, this, *followed.inst ? followed.inst : m_Inst.OidStr());
    }
    // Runs after the sinks exist, and ends by scheduling the first apply.
    BuildDecoders();
}

// The three pending tasks are cancelled under the lock before sinks, handlers and decoders are
// released. Sinks are unregistered only on a receiver, the only mode that registered them.
DecoderController::~DecoderController()
{
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        {
            XP::CMutexLocker lock(m_Mutex);
            m_StatusEvent.Cancel();
            m_MonitorEvent.Cancel();
            m_ApplyEvent.Cancel();
        }
        for (const Followed_t& followed : FOLLOWED) {
            (void)m_Engine.UnregisterVarSink(followed.label, this, *followed.inst ? followed.inst : m_Inst.OidStr());
        }
    }
    // Called in every unit mode, including modes that never registered.
    m_Engine.ForgetHandler(this);
    m_Engine.ForgetSink(this);
    // The audio decoder is released outside m_Mutex; only the decoder map is cleared under it.
    m_AudioDecoder.reset();
    XP::CMutexLocker lock(m_Mutex);
    m_Decoders.clear();
}

void DecoderController::BuildDecoders()
{
    // A decoder is built only when its feature is reported. A missing one leaves its group out of
    // m_Decoders, which DecoderOf then reports as null.
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        XP::CMutexLocker lock(m_Mutex);
        m_Decoders[AV_GROUP_JPEGXS] = std::make_shared<IpmxDecoder>(m_IpmxFpgaHal);
    }
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_AVC_HEVC)) {
        // Built without the lock: the service registers with the parameter server.
        auto decoder = std::make_shared<AvcHevcDecoder>(m_Server);
        XP::CMutexLocker lock(m_Mutex);
        m_Decoders[AV_GROUP_AVC_HEVC] = std::move(decoder);
    }
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_COMPRESSED_AUDIO)) {
        m_AudioDecoder = std::make_shared<AudioDecoderService>(m_Server, m_Schedule, m_Inst);
    }
    // These loads assign fields directly rather than through Store, so startup does not set
    // m_Changed. The apply scheduled next still configures the selected decoder, because
    // ApplyUpdates does that whatever m_Changed says.
    LoadRowSettings();
    LoadFollowedSettings();
    XP::CMutexLocker lock(m_Mutex);
    PostApply(0);
}

// The engine reads happen before the lock is taken, so m_Mutex is not held across GetVar. The lock
// covers only the assignments.
void DecoderController::LoadRowSettings()
{
    const uint32_t state = ReadNumber("videodecodeState", m_Inst);
    // The stored manual format is built from the stored resolution and the stored frame rate
    // together.
    const uint32_t manual = ReadManualFormat(true, ReadNumber(MANUAL_RESOLUTION, m_Inst));
    const uint32_t formatMode = ReadNumber("videodecodeFormatMode", m_Inst);
    const uint32_t chromaFormat = ReadNumber("videodecodeChromaFormat", m_Inst);
    const uint32_t colorMode = ReadNumber("videodecodeColorMode", m_Inst);
    const uint32_t colorDepth = ReadNumber("videodecodeColorDepth", m_Inst);
    const uint32_t monitorEnable = ReadNumber("videodecodeMonitorEnable", m_Inst);
    XP::CMutexLocker lock(m_Mutex);
    m_Settings.state = state;
    m_Settings.manualFormat = manual;
    m_Settings.formatMode = formatMode;
    m_Settings.chromaFormat = chromaFormat;
    m_Settings.colorMode = colorMode;
    m_Settings.colorDepth = colorDepth;
    m_Settings.monitorEnable = monitorEnable;
}

// Reads every followed value first, then stores each one by its index in FOLLOWED through FieldOf;
// every FOLLOWED label has an entry in FieldOf's map. The input source is then recomputed from the
// newly loaded active source and IP group.
void DecoderController::LoadFollowedSettings()
{
    std::vector<uint32_t> values;
    for (const Followed_t& followed : FOLLOWED) {
        values.push_back(ReadNumber(followed.label, *followed.inst ? CSF::COid(followed.inst) : m_Inst));
    }
    XP::CMutexLocker lock(m_Mutex);
    for (size_t i = 0; i < values.size(); ++i) {
        m_Settings.*FieldOf(FOLLOWED[i].label) = values[i];
    }
    m_InputSource = GetInputSource(static_cast<InputType_e>(m_Settings.activeSource),
                                   static_cast<InputIpGroup_e>(m_Settings.ipGroup));
}

// Maps a variable label to its Settings_t member, or to null for any other label. The two
// manual-format labels have no entry, which is why ExecuteOp handles them separately.
uint32_t DecoderController::Settings_t::*DecoderController::FieldOf(const std::string& label)
{
    static const std::map<std::string, uint32_t Settings_t::*> fields = {
        {"videodecodeState", &Settings_t::state},
        {"videodecodeFormatMode", &Settings_t::formatMode},
        {"videodecodeMonitorEnable", &Settings_t::monitorEnable},
        {"videodecodeColorMode", &Settings_t::colorMode},
        {"videodecodeChromaFormat", &Settings_t::chromaFormat},
        {"videodecodeColorDepth", &Settings_t::colorDepth},
        {"inputselectionActiveSrc", &Settings_t::activeSource},
        {"inputselectionIpGroup", &Settings_t::ipGroup},
        {"videodecodeNativeFormat", &Settings_t::nativeFormat},
        {"videodecodeNativeTimingStandard", &Settings_t::nativeTimingStd},
        {"videodecodeNativeChromaFormat", &Settings_t::nativeChromaFormat},
        {"videodecodeNativeColorDepth", &Settings_t::nativeColorDepth},
        {"testmodedecodeEnable", &Settings_t::testMode},
    };
    auto it = fields.find(label);
    return it == fields.end() ? nullptr : it->second;
}

// Only the OP_FIELDS entry whose label matches is handled, and an unknown label changes nothing.
// Nothing is applied here: the change waits for the commit event. A default CRet is returned
// whatever the label.
CSF::CRet DecoderController::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    SW_LOG_DEBUG(m_Log, "%s(%u) %s", "ExecuteOp", 231u, op.Label().c_str());
    for (const OpField_t& field : OP_FIELDS) {
        if (op.Label() != field.label) {
            continue;
        }
        const uint32_t value = op.Value().ToUInt32(0);
        if (field.manual != MANUAL_NONE) {
            // A manual part is combined with the other part's stored value into a single format
            // before it is stored.
            const uint32_t format = ReadManualFormat(field.manual == MANUAL_RESOLUTION_PART, value);
            XP::CMutexLocker lock(m_Mutex);
            Store(&Settings_t::manualFormat, format);
        } else {
            XP::CMutexLocker lock(m_Mutex);
            Store(FieldOf(field.label), value);
        }
        break;
    }
    return CSF::CRet();
}

// Example: a write of the frame rate takes the frame rate from value and the resolution from the
// row's stored value, and IpmxCommon turns the pair into one video format.
uint32_t DecoderController::ReadManualFormat(bool resolutionWritten, uint32_t value) const
{
    const uint32_t resolution = resolutionWritten ? value : ReadNumber(MANUAL_RESOLUTION, m_Inst);
    const uint32_t frameRate = resolutionWritten ? ReadNumber(MANUAL_FRAME_RATE, m_Inst) : value;
    return IpmxCommon::GetTranslateVideoFormat(static_cast<VideoResolution_e>(resolution),
                                               static_cast<VideoFrameRate_e>(frameRate));
}

// An event for a label without a field stores nothing but still reaches the commit below. That
// commit acts only if m_Changed is set.
void DecoderController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                    const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(), inst.c_str(),
                 oldVal.c_str(), newVal.c_str());
    const uint32_t number = CSF::CParam(newVal).ToUInt32(0);
    XP::CMutexLocker lock(m_Mutex);
    if (uint32_t Settings_t::*field = FieldOf(name)) {
        Store(field, number);
    }
    // Followed values arrive without a client transaction, so the sink commits them itself.
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

// A refused transaction reloads the row's stored values so that the refused writes leave
// m_Settings; m_Changed is left as it was. A commit with changes stops the status and monitor
// polls and schedules an apply after APPLY_DELAY_MS. A further commit within that time cancels and
// replaces the pending apply, so a burst of commits leads to one pass.
void DecoderController::HandleCsfEvent(CsfEvent_e event)
{
    if (m_UnitMode != UNIT_MODE_RECEIVER) {
        return;
    }
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The row kept its stored values: the refused ones must not reach the next apply pass.
        LoadRowSettings();
        return;
    }
    XP::CMutexLocker lock(m_Mutex);
    if (event != CSF_EVENT_COMMIT || !m_Changed) {
        return;
    }
    m_StatusEvent.Cancel();
    m_MonitorEvent.Cancel();
    PostApply(APPLY_DELAY_MS);
}

// Sets m_Changed only on a real change, so writing a value that is already stored triggers no
// apply.
void DecoderController::Store(uint32_t Settings_t::*field, uint32_t value)
{
    XP::CMutexLocker lock(m_Mutex);
    if (m_Settings.*field != value) {
        m_Settings.*field = value;
        m_Changed = true;
    }
}

// Any source other than IP gives SOURCE_NONE, and any IP group other than 1 maps to
// SOURCE_GROUP_1.
DecoderController::InputSource_e DecoderController::GetInputSource(InputType_e activeSource, InputIpGroup_e ipGroup)
{
    if (activeSource != INPUT_TYPE_IP) {
        return SOURCE_NONE;
    }
    return ipGroup == INPUT_IP_GROUP_1 ? SOURCE_GROUP_0 : SOURCE_GROUP_1;
}

// Replaces any pending apply, so at most one is scheduled.
void DecoderController::PostApply(uint32_t delayMs)
{
    XP::CMutexLocker lock(m_Mutex);
    m_ApplyEvent.Cancel();
    m_ApplyEvent = m_Schedule.AddEvent([this] { ApplyUpdates(); }, delayMs, false);
}

// One status poll at a time. UpdateStatus calls this again after each read, which makes the poll
// periodic until it stops itself.
void DecoderController::PostStatus()
{
    XP::CMutexLocker lock(m_Mutex);
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, false);
}

// One monitor poll at a time. MonitorProcess reposts itself while the JPEG XS decoder stays
// enabled.
void DecoderController::PostMonitor()
{
    XP::CMutexLocker lock(m_Mutex);
    m_MonitorEvent.Cancel();
    m_MonitorEvent = m_Schedule.AddEvent([this] { MonitorProcess(); }, MONITOR_PERIOD_MS, false);
}

// Pushes every setting to the decoder, which is enabled only when state equals ENABLE_ON. Nothing
// takes effect until ApplyUpdates calls CommitConfig.
void DecoderController::Configure(VideoDecoder& decoder, const Settings_t& settings)
{
    decoder.SetState(settings.state == ENABLE_ON);
    decoder.SetNativeFormat(static_cast<DisplayType_e>(settings.nativeFormat));
    decoder.SetNativeTimingStd(static_cast<VideoTimingStandard_e>(settings.nativeTimingStd));
    decoder.SetNativeChromaFormat(static_cast<VideoChromaFormat_e>(settings.nativeChromaFormat));
    decoder.SetNativeColorDepth(static_cast<VideoColorDepth_e>(settings.nativeColorDepth));
    decoder.SetFormatMode(static_cast<ModeAutoManual_e>(settings.formatMode));
    decoder.SetManualFormat(static_cast<DisplayType_e>(settings.manualFormat));
    decoder.SetColorMode(static_cast<VideoColorMode_e>(settings.colorMode));
    decoder.SetChromaFormat(static_cast<VideoChromaFormat_e>(settings.chromaFormat));
    decoder.SetColorDepth(static_cast<VideoColorDepth_e>(settings.colorDepth));
}

// Configures the decoder whose group matches the input source and switches every other decoder
// off. When the source has changed since the last pass, CommitConfig runs on each decoder, so one
// just switched off also commits; otherwise it runs only on enabled decoders.
void DecoderController::ApplyUpdates()
{
    XP::CMutexLocker lock(m_Mutex);
    if (m_UnitMode != UNIT_MODE_RECEIVER) {
        SW_LOG_DEBUG(m_Log, "%s(%u) Unit mode(%u) is not match", "ApplyUpdates", 296u,
                     static_cast<unsigned>(m_UnitMode));
        return;
    }
    m_InputSource = GetInputSource(static_cast<InputType_e>(m_Settings.activeSource),
                                   static_cast<InputIpGroup_e>(m_Settings.ipGroup));
    const bool sourceChanged = m_InputSource != m_PreviousInputSource;
    m_PreviousInputSource = m_InputSource;
    bool selected = false;
    for (const auto& entry : m_Decoders) {
        VideoDecoder& decoder = *entry.second;
        // A decoder matches when the source's number equals its group's number plus one.
        if (m_InputSource == static_cast<uint32_t>(entry.first) + 1) {
            Configure(decoder, m_Settings);
            selected = true;
        } else {
            decoder.SetState(false);
        }
        if (sourceChanged || decoder.GetState()) {
            decoder.CommitConfig();
        }
    }
    if (selected) {
        PostStatus();
    }
    std::shared_ptr<VideoDecoder> jpegXs = DecoderOf(AV_GROUP_JPEGXS);
    // The unlock monitor restarts only after a pass with changes, with JPEG XS enabled, monitoring
    // on and test mode at TEST_MODE_OFF. Both counters then restart at 0.
    if (m_Changed && jpegXs && jpegXs->GetState()) {
        m_UnlockCount = 0;
        m_ResetCount = 0;
        if (m_Settings.monitorEnable == ENABLE_ON && m_Settings.testMode == TEST_MODE_OFF) {
            PostMonitor();
        }
    }
    // Cleared even when the pass was not caused by a change.
    m_Changed = false;
}

// Picks the decoder from the current source: SOURCE_GROUP_0 goes to JPEG XS and any other IP
// source to H.264/H.265. With no source or a disabled decoder the poll ends without reposting, and
// the next apply that selects a decoder restarts it. Otherwise the status is copied and the next
// poll posted under the lock, and the variables are written after the lock is released.
void DecoderController::UpdateStatus()
{
    VideoDecoder::Status_t status;
    {
        XP::CMutexLocker lock(m_Mutex);
        const AVGroup_e group = m_InputSource == SOURCE_GROUP_0 ? AV_GROUP_JPEGXS : AV_GROUP_AVC_HEVC;
        std::shared_ptr<VideoDecoder> decoder = m_InputSource == SOURCE_NONE ? nullptr : DecoderOf(group);
        if (!decoder || !decoder->GetState()) {
            return;
        }
        decoder->GetStatus(status);
        // Kept for MonitorProcess, which reads the last status of whichever decoder was polled.
        m_LastStatus = status.status;
        PostStatus();
    }
    for (const StatusField_t& field : STATUS_FIELDS) {
        (void)m_Engine.UpdateVar(field.name, m_Inst, Number(field.value(status)));
    }
}

// Counts consecutive polls in which the last decoder status is 2 while the receiver's connection
// and continuity both read 1; any other poll clears both counters. More than UNLOCK_THRESHOLD such
// polls resets the JPEG XS decoder and starts the count again. More than RESET_THRESHOLD resets
// ends the monitor without reposting, until an apply with changes starts it again.
void DecoderController::MonitorProcess()
{
    // Read before the lock is taken, as the other engine reads are.
    const uint32_t connection = ReadNumber(CONNECTION_STATUS, RECEIVER_ROW);
    const uint32_t continuity = ReadNumber(CONTINUITY_STATUS, RECEIVER_ROW);
    XP::CMutexLocker lock(m_Mutex);
    std::shared_ptr<VideoDecoder> jpegXs = DecoderOf(AV_GROUP_JPEGXS);
    if (!jpegXs) {
        return;
    }
    if (m_LastStatus == 2 && connection == 1 && continuity == 1) {
        ++m_UnlockCount;
        if (m_UnlockCount > UNLOCK_THRESHOLD) {
            SW_LOG_WARN(m_Log, "Decoder is unlock counter is greater than the minimum unlock counter threshold, need "
                               "to reset decoder to recovery");
            m_UnlockCount = 0;
            ++m_ResetCount;
            jpegXs->ResetDecoder();
            if (m_ResetCount > RESET_THRESHOLD) {
                SW_LOG_ERROR(m_Log, "Reset decoder counter is greater than the minimum counter threshold and it can't "
                                    "recovery, stopped checking.");
                m_ResetCount = 0;
                return;
            }
        }
    } else {
        m_UnlockCount = 0;
        m_ResetCount = 0;
    }
    if (jpegXs->GetState()) {
        PostMonitor();
    }
}

namespace {

// Null when the slot is empty or holds another VideoDecoder type, such as one set through
// SetDecoderForTest.
std::shared_ptr<AvcHevcDecoder> AsAvcHevc(const std::shared_ptr<VideoDecoder>& decoder)
{
    return std::dynamic_pointer_cast<AvcHevcDecoder>(decoder);
}

} // namespace

// Does nothing when the H.264/H.265 slot is empty or holds another decoder type.
void DecoderController::SubscribeHdr10Meta(const Hdr10MetaSubscriber_t& subscriber)
{
    // The H.264/H.265 decoder holds these subscriptions; the JPEG XS path has none.
    if (auto decoder = AsAvcHevc(DecoderOf(AV_GROUP_AVC_HEVC))) {
        decoder->SubscribeHdr10Meta(subscriber);
    }
}

void DecoderController::UnsubscribeHdr10Meta(const Hdr10MetaSubscriber_t& subscriber)
{
    if (auto decoder = AsAvcHevc(DecoderOf(AV_GROUP_AVC_HEVC))) {
        decoder->UnsubscribeHdr10Meta(subscriber);
    }
}

void DecoderController::SubscribeSendPrivateCtl(const PrivateCtlSubscriber_t& subscriber)
{
    if (auto decoder = AsAvcHevc(DecoderOf(AV_GROUP_AVC_HEVC))) {
        decoder->SubscribeSendPrivateCtl(subscriber);
    }
}

void DecoderController::UnsubscribeSendPrivateCtl(const PrivateCtlSubscriber_t& subscriber)
{
    if (auto decoder = AsAvcHevc(DecoderOf(AV_GROUP_AVC_HEVC))) {
        decoder->UnsubscribeSendPrivateCtl(subscriber);
    }
}

// An empty slot returns silently; a slot holding another decoder type logs a warning instead.
void DecoderController::ReceiveStreamStopped()
{
    const std::shared_ptr<VideoDecoder> decoder = DecoderOf(AV_GROUP_AVC_HEVC);
    if (!decoder) {
        return;
    }
    if (auto avcHevc = AsAvcHevc(decoder)) {
        avcHevc->ReceiveStreamStopped();
    } else {
        SW_LOG_WARN(m_Log, "%s: expect VcuDecoder", "ReceiveStreamStopped");
    }
}

bool DecoderController::HasDecoder(AVGroup_e group) const
{
    return DecoderOf(group) != nullptr;
}

void DecoderController::SetDecoderForTest(AVGroup_e group, std::shared_ptr<VideoDecoder> decoder)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Decoders[group] = std::move(decoder);
}

// Returns a shared copy, so the decoder stays alive for the caller after the lock is released,
// even if the map is cleared.
std::shared_ptr<VideoDecoder> DecoderController::DecoderOf(AVGroup_e group) const
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Decoders.find(group);
    return it == m_Decoders.end() ? nullptr : it->second;
}

// ToUInt32(0) makes an absent or non-numeric value read as 0.
uint32_t DecoderController::ReadNumber(const std::string& name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
}
