/*
 * Keeps a mutex-guarded copy of the input-selection settings that client operations (ExecuteOp to
 * HandleVars) and engine events on the registered sinks (HandleEvent) update through Store, which
 * marks the copy dirty. A commit toggles the active input when a manual switchover is pending,
 * restarts the periodic status event and, on a receiver, reprograms the switching registers; a
 * refused transaction instead reloads the client fields from the table. Each UpdateStatus tick
 * picks the active source and derives its picture from engine parameters. It rewrites the
 * video-input registers only when that picture differs from the one last applied, then publishes
 * the picture and the audio status. The constructor loads the settings before the sinks exist and
 * before the first commit, and that commit starts the refresh.
 */
#include "video/InputController.h"

#include "audio/DanteAudioInput.h"
#include "common/AudioTypes.h"
#include "common/GeneratorInput.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/VideoInputFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "ipmx/IpmxInputSource.h"
#include "video/EventValue.h"
#include "video/HdmiInputSource.h"
#include "video/NdiInput.h"
#include "video/VideoPreview.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// The user passed to every GetVar call made by Read.
constexpr char DB_AUTH_USER[] = "csf.server";
// This controller's requester name on the shared switch register; it is registered once in the
// constructor, and every later vote in SetSeamlessSwitchingMode uses the same name.
constexpr char SWITCH_USER[] = "InputController";

// Video-process block, seamless switching (receiver).
constexpr uint32_t REG_SWITCHING_ENABLE = 0x9A078;  // 1 on every configuration
constexpr uint32_t REG_SWITCHING_MODE = 0x9A07C;    // 1 IP group 2, 5 fast, 0x21 otherwise
constexpr uint32_t REG_SHARED_SWITCH = 0x9A084;     // OR of the requesters' votes
constexpr uint32_t REG_SWITCHING_CONTROL = 0x9A098; // bit 2 set once at start
constexpr uint32_t REG_SWITCHING_DISPLAY = 0x9A0AC; // 0 seamless with display 2, else 1
constexpr uint32_t REG_SWITCHING_CHROMA = 0x9A070;  // logic chroma code of the decoded stream
constexpr uint32_t SWITCHING_CONTROL_BIT = 2;
constexpr uint32_t SWITCHING_MODE_IP_GROUP_2 = 1;
constexpr uint32_t SWITCHING_MODE_FAST = 5;
constexpr uint32_t SWITCHING_MODE_DEFAULT = 0x21;

// Only these two seamless values cast a vote on the shared register; any other value leaves the
// previous vote in place.
constexpr uint32_t SEAMLESS_ON = 1;
constexpr uint32_t SEAMLESS_OFF = 2;
constexpr uint32_t SWITCHING_DISPLAY_SECOND = 2;
// The two legal values of inputActive; UpdateVars turns any other stored value into
// ACTIVE_PRIMARY.
constexpr uint32_t ACTIVE_PRIMARY = 1;
constexpr uint32_t ACTIVE_SECONDARY = 2;

// The format shown when nothing better is known, and the pair the path starts from.
constexpr uint32_t DEFAULT_FORMAT = DISPLAY_TYPE_3840x2160P_6000;
constexpr uint32_t DEFAULT_CHROMA = 3;
constexpr uint32_t DEFAULT_DEPTH = 2;
// Used as the timing in place of the source's own when a receiver's active input reports unlocked.
constexpr uint32_t LOST_TIMING = 1;

// The instance of the per-input parameters (HDMI, decode, test mode, audio) that this class reads
// and watches; it is also where the HDMI and NDI objects are created.
const CSF::COid INPUT_INST(".1");

// The audio source of the selection; other values give the fixed defaults.
constexpr uint32_t AUDIO_SOURCE_HDMI = 1;
constexpr uint32_t AUDIO_SOURCE_DANTE = 2;
constexpr uint32_t AUDIO_SOURCE_IP = 4;

} // namespace

// The settings a client writes (ReadSettings reads them all).
uint32_t InputController::Settings_t::*const InputController::SETTING_FIELDS[9] = {
    &Settings_t::primary,  &Settings_t::ipGroup,   &Settings_t::secondary,
    &Settings_t::switchOn, &Settings_t::restoreOn, &Settings_t::switchOverInterval,
    &Settings_t::seamless, &Settings_t::fast,      &Settings_t::display,
};

// These defaults are returned unchanged for every field a source branch does not fill, and for all
// fields when the audio source is unknown or is IP on a transmitter.
struct InputController::AudioStatus_t {
    uint32_t sourceType = 3;
    uint32_t sampleRate = 3;
    uint32_t bitDepth = 3;
    uint32_t channelNumber = 2;
    uint32_t channelLayout = 0;
    uint32_t channelNumberLayout = 2;
};

InputController::InputController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                                 St20227FpgaHal& st20227FpgaHal, Lt8668sxControlHal& lt8668sx, MipiControlHal& mipi,
                                 DigitalAudioHal& digitalAudio, DanteAudioHal& danteAudio,
                                 VideoInputFpgaHal& videoInput)
    : m_Log(log4cpp::Category::getInstance("sw.InputController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpFpgaHal(ipFpgaHal),
      m_St20227FpgaHal(st20227FpgaHal),
      m_Mipi(mipi),
      m_VideoInput(videoInput),
      m_Inst(CSF::COid(0u)),
      m_IpStatusInst1(".1.1.1.1"),
      m_IpStatusInst2(".2.1.1.1")
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup("InputSelection", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    (void)m_Engine.CreateGroup("Igmp", CSF::COid(".1"), this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    (void)m_Engine.CreateList("IpmxInput", m_Inst, this);
    // The unit mode has to be known before RegisterSinks and the receiver-only steps below choose
    // their branches.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    BuildInputs(server, schedule, lt8668sx, digitalAudio, danteAudio);
    // UpdateVars leaves the settings marked dirty, so the commit below passes its dirty check and
    // starts the status event.
    UpdateVars();
    RegisterSinks();
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        FpgaMemAdapter& window = FpgaMemAdapter::Instance();
        // The requester must be registered before SwitchingConfig casts its first vote under
        // SWITCH_USER.
        window.RegisterCommonSwitchReg(REG_SHARED_SWITCH, SWITCH_USER, false);
        window.WriteBitField(REG_SWITCHING_CONTROL, SWITCHING_CONTROL_BIT, true);
        // Programs the registers from the settings just loaded. The commit on the next line writes
        // them again, because the settings are still dirty.
        SwitchingConfig(Snapshot());
    }
    HandleCsfEvent(CSF_EVENT_COMMIT);
    // The preview is created only after the first commit; the destructor releases it first.
    m_Preview = std::make_unique<VideoPreview>(m_Engine);
}

InputController::~InputController()
{
    // The preview goes first, while the inputs and sinks it might rely on still exist.
    m_Preview.reset();
    {
        // Cancelled under the lock so that a concurrent commit cannot replace m_StatusEvent
        // between its cancel and its reschedule.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_StatusEvent.Cancel();
    }
    // Unregisters exactly the name and instance pairs that RegisterSinks recorded, in registration
    // order.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.UnregisterVarSink(name, this, inst);
    }
    // Dante inputs are released before the NDI, IPMX, HDMI and generator inputs.
    m_DanteInputs.clear();
    m_NdiInputs.clear();
    m_IpmxInputs.clear();
    m_HdmiInputs.clear();
    m_GeneratorInputs.clear();
}

void InputController::BuildInputs(CSF::CCsfServer& server, XP::CSchedule& schedule, Lt8668sxControlHal& lt8668sx,
                                  DigitalAudioHal& digitalAudio, DanteAudioHal& danteAudio)
{
    // One HDMI source and one NDI input are always built; the Dante input only when the feature is
    // present.
    m_HdmiInputs.push_back(
        std::make_unique<HdmiInputSource>(server, INPUT_INST, schedule, lt8668sx, m_Mipi, digitalAudio));
    m_NdiInputs.push_back(std::make_unique<NdiInput>(server, INPUT_INST, schedule));
    DiscoverFeatures* features = DiscoverFeatures::Instance();
    if (features->IsFeatureSupported(DiscoverFeatures::FEATURE_DANTE)) {
        m_DanteInputs.push_back(
            std::make_unique<DanteAudioInput>(server, INPUT_INST, schedule, m_IpFpgaHal, danteAudio));
    }
    // One IPMX receiver per AV group whose compression the unit has; the instance's second
    // digit names the group (".0.1" group 0, ".0.2" group 1).
    const struct {
        DiscoverFeatures::Feature_e feature;
        AVGroup_e group;
    } RECEIVERS[] = {
        {DiscoverFeatures::FEATURE_IPMX_JPEGXS, AV_GROUP_JPEGXS},
        {DiscoverFeatures::FEATURE_AVC_HEVC, AV_GROUP_AVC_HEVC},
    };
    for (const auto& receiver : RECEIVERS) {
        if (features->IsFeatureSupported(receiver.feature)) {
            // m_Inst is COid(0u), so its first digit is 0; group AV_GROUP_JPEGXS thus gets
            // instance digits 0 and group+1.
            const CSF::COid inst(m_Inst.GetDigitL(0), receiver.group + 1);
            // Storing replaces a receiver held for the group: the old one goes first.
            m_IpmxInputs[receiver.group].reset();
            m_IpmxInputs[receiver.group] =
                std::make_unique<IpmxInputSource>(server, inst, schedule, m_IpFpgaHal, m_St20227FpgaHal);
        }
    }
}

void InputController::RegisterSinks()
{
    // A receiver watches the decoded chroma, one connection status per IPMX receiver, decode test
    // mode and the IP group; a transmitter watches only encode test mode. Both watch HDMI status
    // and the primary selection.
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_Sinks.emplace_back("videodecodeNativeChromaFormat", INPUT_INST.OidStr());
        for (const auto& [group, input] : m_IpmxInputs) {
            // The AVC/HEVC receiver's status lives on m_IpStatusInst2; any other group uses
            // m_IpStatusInst1, matching the lookup in GetActiveSrcStatus.
            m_Sinks.emplace_back("ipmxinputConnectionStatus",
                                 (group == AV_GROUP_AVC_HEVC ? m_IpStatusInst2 : m_IpStatusInst1).OidStr());
        }
        m_Sinks.emplace_back("testmodedecodeEnable", INPUT_INST.OidStr());
        m_Sinks.emplace_back("inputselectionIpGroup", m_Inst.OidStr());
    } else {
        m_Sinks.emplace_back("testmodeencodeEnable", INPUT_INST.OidStr());
    }
    m_Sinks.emplace_back("hdmiinputConnectionStatus", INPUT_INST.OidStr());
    m_Sinks.emplace_back("inputselectionPrimary", m_Inst.OidStr());
    // Registration runs only after the list is complete, so the destructor's unregister loop
    // mirrors it exactly.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.RegisterVarSink(name, this, inst);
    }
}

CSF::CRet InputController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    // The operation's value is passed on as a string parameter. The default CRet is returned
    // whatever the label, so no operation is refused here.
    HandleVars(op.Label(), CSF::CParam(op.Value().ToString("")));
    return CSF::CRet();
}

void InputController::HandleVars(const std::string& label, const CSF::CParam& param)
{
    using Field = uint32_t Settings_t::*;
    struct Row_t {
        const char* label;
        Field field;
    };
    // Maps each client label to its settings field; a label that is neither in this table nor the
    // manual switchover is ignored.
    static const Row_t ROWS[] = {
        {"inputselectionPrimary", &Settings_t::primary},
        {"inputselectionIpGroup", &Settings_t::ipGroup},
        {"inputselectionSecondary", &Settings_t::secondary},
        {"inputselectionSwitchOn", &Settings_t::switchOn},
        {"inputselectionRestoreOn", &Settings_t::restoreOn},
        {"inputselectionSwitchOverInterval", &Settings_t::switchOverInterval},
        {"inputselectionSeamlessSwitchingState", &Settings_t::seamless},
        {"inputselectionSwitchingDisplay", &Settings_t::display},
        {"inputselectionFastSwitchingState", &Settings_t::fast},
    };
    m_Log.debug("%s  %s", "HandleVars", label.c_str());
    // An unparsable value becomes 0, and Store then writes 0 into the field.
    const uint32_t value = param.ToUInt32(0);
    // The switchover request carries no value worth reading; only its arrival counts.
    if (label == "inputSelectionManualSwitchover") {
        // Further requests before the commit change nothing: one commit toggles once.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Settings.switchRequest) {
            m_Settings.switchRequest = true;
            m_Settings.dirty = true;
        }
        return;
    }
    for (const Row_t& row : ROWS) {
        if (label != row.label) {
            continue;
        }
        // Store marks the settings dirty only when the value actually changes.
        Store(row.field, value);
        // The active-input status depends on the primary and, for an IP primary, on the IP group.
        // It is republished here even when Store found no change.
        if (row.field == &Settings_t::primary ||
            (row.field == &Settings_t::ipGroup && Snapshot().primary == INPUT_TYPE_IP)) {
            Publish("inputselectionActiveInputStatus", m_Inst, GetActiveSrcStatus());
        }
        return;
    }
}

void InputController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                  const std::string& newVal, const CSF::CParam&)
{
    m_Log.debug("%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
                oldVal.c_str(), newVal.c_str());
    // Every branch below ignores a value of 0.
    const uint32_t value = EventValue::Parse(newVal);
    if (label == "videodecodeNativeChromaFormat") {
        if (value != 0) {
            // The commit runs at once so the receiver's chroma register follows the decoded
            // stream. It returns early if nothing is dirty, and it also applies any other change
            // pending at that moment.
            Store(&Settings_t::nativeChroma, value);
            HandleCsfEvent(CSF_EVENT_COMMIT);
        }
    } else if (label == "testmodeencodeEnable" || label == "testmodedecodeEnable") {
        // Seen by the next status refresh; no commit of its own.
        if (value != 0) {
            Store(&Settings_t::testMode, value);
        }
    } else if (label == "ipmxinputConnectionStatus" || label == "hdmiinputConnectionStatus") {
        if (value != 0) {
            UpdateActiveSrcStatus(label, inst, static_cast<Lock_e>(value));
        }
    } else if (label == "inputselectionPrimary") {
        if (value != 0) {
            // Goes through HandleVars so the active-input status is republished, then commits so
            // the new primary takes effect without a client transaction.
            HandleVars(label, CSF::CParam(newVal));
            HandleCsfEvent(CSF_EVENT_COMMIT);
        }
    } else if (label == "inputselectionIpGroup") {
        if (value != 0) {
            // Stored and status republished, but left pending until the next commit.
            HandleVars(label, CSF::CParam(newVal));
        }
    }
}

void InputController::HandleCsfEvent(CsfEvent_e event)
{
    // Events other than commit and refusal are ignored.
    if (event == CSF_EVENT_COMMIT) {
        CommitConfig();
    } else if (event == CSF_EVENT_TXN_REFUSED) {
        DropPending();
    }
}

void InputController::DropPending()
{
    // The table kept its values: a later commit must not apply what the refused transaction
    // wrote, nor a switchover it asked for.
    const Settings_t stored = ReadSettings();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Only the nine client fields are restored. nativeChroma, testMode, inputActive and the
        // dirty flag keep their values, so a commit still runs later if dirty was set.
        for (uint32_t Settings_t::*field : SETTING_FIELDS) {
            m_Settings.*field = stored.*field;
        }
        m_Settings.switchRequest = false;
    }
    // The restored primary or IP group may select a different connection status.
    Publish("inputselectionActiveInputStatus", m_Inst, GetActiveSrcStatus());
}

void InputController::CommitConfig()
{
    Settings_t committed;
    uint32_t previousActive = 0;
    bool switched = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A commit with nothing changed leaves the status event and the registers untouched.
        if (!m_Settings.dirty) {
            return;
        }
        // The old event is cancelled before the new one is added on the next lines, so each real
        // commit restarts the 200 ms period.
        m_StatusEvent.Cancel();
        if (m_Settings.switchRequest) {
            previousActive = m_Settings.inputActive;
            // For example, 1 becomes 2 and 2 becomes 1; any other value becomes 1.
            m_Settings.inputActive = previousActive == ACTIVE_PRIMARY ? ACTIVE_SECONDARY : ACTIVE_PRIMARY;
            m_Settings.switchRequest = false;
            switched = true;
        }
        m_Settings.dirty = false;
        // A copy is taken under the lock so that publishing and register writes outside it see one
        // consistent set of values.
        committed = m_Settings;
        m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
    }
    if (switched) {
        m_Log.debug("%s inputActive: %u -> %u", "CommitConfig", previousActive, committed.inputActive);
        // Published only when a switchover actually took place, never on ordinary commits.
        Publish("inputSelectionActive", m_Inst, committed.inputActive);
    }
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        SwitchingConfig(committed);
    }
    m_Log.debug("%s", "CommitConfig");
}

void InputController::SwitchingConfig(const Settings_t& settings)
{
    FpgaMemAdapter& window = FpgaMemAdapter::Instance();
    // Holds the adapter's lock across the mode, vote, display and chroma writes, so they go out as
    // one sequence.
    IMemAdapter::ScopedLock hold(window);
    SetSeamlessSwitchingMode(settings);
    // For example, seamless 1 with display 2 writes 0; seamless 1 with display 1, or seamless 2
    // with any display, writes 1.
    const bool secondDisplay = settings.seamless == SEAMLESS_ON && settings.display == SWITCHING_DISPLAY_SECOND;
    window.Write(REG_SWITCHING_DISPLAY, secondDisplay ? 0 : 1);
    // The processing block writes this register too; the order of the two is pinned there.
    window.Write(REG_SWITCHING_CHROMA,
                 IpmxCommon::GetTranslateChromaFormatValue(static_cast<VideoChromaFormat_e>(settings.nativeChroma)));
}

void InputController::SetSeamlessSwitchingMode(const Settings_t& settings)
{
    FpgaMemAdapter& window = FpgaMemAdapter::Instance();
    // Written as 1 on every call, before the mode register.
    window.Write(REG_SWITCHING_ENABLE, 1);
    uint32_t mode = SWITCHING_MODE_DEFAULT;
    // IP group 2 takes precedence over fast mode: ipGroup 2 with fast 1 gives mode 1, ipGroup 1
    // with fast 1 gives 5, and anything else gives 0x21.
    if (settings.ipGroup == 2) {
        mode = SWITCHING_MODE_IP_GROUP_2;
    } else if (settings.fast == 1) {
        mode = SWITCHING_MODE_FAST;
    }
    window.Write(REG_SWITCHING_MODE, mode);
    // The shared register combines the votes of all requesters; this call changes only this
    // controller's vote.
    if (settings.seamless == SEAMLESS_ON || settings.seamless == SEAMLESS_OFF) {
        window.WriteCommonSwitchReg(REG_SHARED_SWITCH, SWITCH_USER, settings.seamless == SEAMLESS_ON);
    }
}

void InputController::UpdateStatus()
{
    const Settings_t settings = Snapshot();
    // inputActive 1 selects the primary; any other value selects the secondary.
    const uint32_t activeSrc = settings.inputActive == ACTIVE_PRIMARY ? settings.primary : settings.secondary;
    Publish("inputselectionActiveSrc", m_Inst, activeSrc);
    const Picture_t picture = ActivePicture(settings, activeSrc);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The comparison is made under the lock, but the register writes that follow run outside
        // it.
        if (!(picture == m_Applied)) {
            m_Applied = picture;
            changed = true;
        }
    }
    if (changed) {
        SetVideoInputPicture(picture);
        // The clock divider is only derived for a known format, and only on a transmitter.
        if (m_UnitMode == UNIT_MODE_TRANSMITTER && picture.format != 0) {
            const IpmxCommon::VideoClockInfo_t clock = IpmxCommon::GetVideoClockInfo(
                static_cast<DisplayType_e>(picture.format), static_cast<VideoTimingStandard_e>(picture.timing));
            m_VideoInput.SetVideoClockCfg(clock.clockDivider);
        }
    }
    // The picture and audio status are published on every tick, changed or not.
    Publish("inputselectionActiveVideoFormat", m_Inst, picture.format);
    Publish("inputselectionActiveVideoTimingStandard", m_Inst, picture.timing);
    Publish("inputselectionActiveVideoChromaFormat", m_Inst, picture.chroma);
    Publish("inputselectionActiveVideoColorDepth", m_Inst, picture.depth);
    UpdateAudioStatus();
}

InputController::Picture_t InputController::ActivePicture(const Settings_t& settings, uint32_t activeSrc) const
{
    // The timing starts at 0, and an active source that matches no branch keeps these defaults.
    Picture_t p{DEFAULT_FORMAT, DEFAULT_CHROMA, DEFAULT_DEPTH, 0};
    // Reads the raw chroma and depth codes and stores their translated forms; test-mode values
    // below bypass this translation.
    auto translate = [&](const char* chroma, const char* depth) {
        VideoChromaFormat_e outChroma{};
        VideoColorDepth_e outDepth{};
        CommonInterface::GetTranslateInputVideoChromaFormat(static_cast<VideoChromaFormat_e>(Read(chroma, INPUT_INST)),
                                                            static_cast<VideoColorDepth_e>(Read(depth, INPUT_INST)),
                                                            outChroma, outDepth);
        p.chroma = outChroma;
        p.depth = outDepth;
    };
    // Test mode overrides the source selection for format, chroma and depth; only the timing still
    // depends on whether the source is IP.
    if (settings.testMode == ENABLE_ON) {
        const bool encode = m_UnitMode == UNIT_MODE_TRANSMITTER;
        p.format = Read(encode ? "testmodeencodeVideoFormat" : "testmodedecodeVideoFormat", INPUT_INST);
        p.chroma = Read(encode ? "testmodeencodeVideoChromaFormat" : "testmodedecodeVideoChromaFormat", INPUT_INST);
        p.depth = Read(encode ? "testmodeencodeVideoColorDepth" : "testmodedecodeVideoColorDepth", INPUT_INST);
        p.timing = Read(activeSrc == INPUT_TYPE_IP ? "videodecodeNativeTimingStandard" : "hdmiinputVideoTimingStandard",
                        INPUT_INST);
    } else if (activeSrc == INPUT_TYPE_HDMI || activeSrc == INPUT_TYPE_USBC) {
        p.format = Read("hdmiinputVideoFormat", INPUT_INST);
        p.timing = Read("hdmiinputVideoTimingStandard", INPUT_INST);
        translate("hdmiinputVideoChromaFormat", "hdmiinputVideoBitDepth");
    } else if (activeSrc == INPUT_TYPE_IP) {
        p.format = Read("videodecodeNativeFormat", INPUT_INST);
        p.timing = Read("videodecodeNativeTimingStandard", INPUT_INST);
        translate("videodecodeNativeChromaFormat", "videodecodeNativeColorDepth");
    }
    // On a receiver, an unlocked active input overrides everything, test mode included.
    if (m_UnitMode == UNIT_MODE_RECEIVER && Read("inputselectionActiveInputStatus", m_Inst) == LOCK_UNLOCKED) {
        p = Picture_t{DEFAULT_FORMAT, DEFAULT_CHROMA, DEFAULT_DEPTH, LOST_TIMING};
    }
    return p;
}

void InputController::SetVideoInputPicture(const Picture_t& picture)
{
    m_Log.debug("%s videoInputFormat = %u videoInputChromaFormat = %u videoInputColorDepth = %u "
                "videoInputTimingStd = %u",
                "SetVideoInputPicture", picture.format, picture.chroma, picture.depth, picture.timing);
    // The picture register is written only when format, chroma and depth are all nonzero; the
    // input register below is written in every case.
    if (picture.format != 0 && picture.chroma != 0 && picture.depth != 0) {
        IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(
            static_cast<DisplayType_e>(picture.format), static_cast<VideoTimingStandard_e>(picture.timing));
        const uint32_t bits = IpmxCommon::GetTranslateColorDepth(static_cast<VideoColorDepth_e>(picture.depth));
        // The chroma code fills the low four bits and the bit count sits above them, for example
        // chroma code 2 with 3 bits gives 2 | (3 << 4) = 0x32.
        timing.pixelFormat =
            IpmxCommon::GetTranslateChromaFormatValue(static_cast<VideoChromaFormat_e>(picture.chroma)) | (bits << 4);
        m_VideoInput.SetVideoPictureRegister(timing);
    }
    m_VideoInput.SetVideoInputRegister(VideoInputFpgaHal::VIDEO_CFG_DEFAULT);
}

InputController::AudioStatus_t InputController::ReadAudioStatus(uint32_t source) const
{
    AudioStatus_t a;
    if (source == AUDIO_SOURCE_HDMI) {
        a.sourceType = Read("hdmiinputAudioSourceType", INPUT_INST);
        const uint32_t samples = Read("hdmiinputAudioChannelSamples", INPUT_INST);
        // A sample count of 0 is kept as 0 rather than translated.
        a.sampleRate = samples == 0 ? 0u : static_cast<uint32_t>(IpmxCommon::GetTranslateAudioSampleRate(samples));
        a.bitDepth = Read("hdmiinputAudioBitDepth", INPUT_INST);
        a.channelNumber = Read("hdmiinputAudioChannelNumber", INPUT_INST);
        a.channelLayout = Read("hdmiinputAudioChannelLayout", INPUT_INST);
        a.channelNumberLayout = Read("hdmiinputAudioChannelNumberLayout", INPUT_INST);
    } else if (source == AUDIO_SOURCE_DANTE) {
        a.sampleRate = Read("danteaudioinputSampleRate", INPUT_INST);
        a.channelNumber = Read("danteaudioinputChannels", INPUT_INST);
        // Dante gives no layout of its own, so the layout count equals the channel count;
        // sourceType, bitDepth and channelLayout keep their defaults.
        a.channelNumberLayout = a.channelNumber;
    } else if (source == AUDIO_SOURCE_IP && m_UnitMode == UNIT_MODE_RECEIVER) {
        const uint32_t mode = Read("st2110inputaudioMode", INPUT_INST);
        const auto layout = static_cast<AudioChannelLayout_e>(Read("st2110inputaudioChannelLayout", INPUT_INST));
        a.sourceType = mode;
        a.sampleRate = Read("st2110inputaudioSampleRate", INPUT_INST);
        a.bitDepth = Read("st2110inputaudioBitDepth", INPUT_INST);
        a.channelLayout = layout;
        a.channelNumberLayout = CommonInterface::GetTranslateAudioChannelNumberLayout(layout);
        // Modes 2 and 4 take the channel count from the layout count; other modes use the layout's
        // translated channel number.
        a.channelNumber =
            (mode == 2 || mode == 4) ? a.channelNumberLayout : CommonInterface::GetTranslateAudioChannelNumber(layout);
    }
    return a;
}

void InputController::UpdateAudioStatus()
{
    // The audio source is read from the table on every tick, not taken from the settings copy.
    const AudioStatus_t a = ReadAudioStatus(Read("inputselectionAudioSource", m_Inst));
    Publish("inputselectionAudioSourceType", m_Inst, a.sourceType);
    Publish("inputselectionAudioSampleRate", m_Inst, a.sampleRate);
    Publish("inputselectionAudioBitDepth", m_Inst, a.bitDepth);
    Publish("inputselectionAudioChannelNumber", m_Inst, a.channelNumber);
    Publish("inputselectionAudioChannelLayout", m_Inst, a.channelLayout);
    Publish("inputselectionAudioChannelNumberLayout", m_Inst, a.channelNumberLayout);
}

void InputController::UpdateActiveSrcStatus(const std::string& label, const CSF::COid& inst, Lock_e state)
{
    const Settings_t settings = Snapshot();
    // With an HDMI or USB-C primary, only HDMI status events matter, and IPMX events are dropped
    // silently.
    if (settings.primary == INPUT_TYPE_HDMI || settings.primary == INPUT_TYPE_USBC) {
        if (label == "hdmiinputConnectionStatus") {
            Publish("inputselectionActiveInputStatus", m_Inst, state);
        }
        return;
    }
    if (settings.primary != INPUT_TYPE_IP || label != "ipmxinputConnectionStatus") {
        return;
    }
    // The event must come from the selected group's instance. For example, with ipGroup 2 an event
    // on m_IpStatusInst2 is published, while one on m_IpStatusInst1 only logs a warning.
    const bool matches =
        (inst == m_IpStatusInst1 && settings.ipGroup == 1) || (inst == m_IpStatusInst2 && settings.ipGroup == 2);
    if (!matches) {
        SW_LOG_WARN(m_Log, "unsupport inst %s for input ip group %d", inst.OidStr().c_str(),
                    static_cast<int>(settings.ipGroup));
        return;
    }
    Publish("inputselectionActiveInputStatus", m_Inst, state);
}

Lock_e InputController::GetActiveSrcStatus() const
{
    const Settings_t settings = Snapshot();
    // The status follows the primary selection, not inputActive, so after a switchover to the
    // secondary it still reports the primary.
    if (settings.primary == INPUT_TYPE_IP) {
        return static_cast<Lock_e>(
            Read("ipmxinputConnectionStatus", settings.ipGroup == 2 ? m_IpStatusInst2 : m_IpStatusInst1));
    }
    if (settings.primary == INPUT_TYPE_HDMI || settings.primary == INPUT_TYPE_USBC) {
        return static_cast<Lock_e>(Read("hdmiinputConnectionStatus", INPUT_INST));
    }
    return LOCK_NONE;
}

// Only the nine client fields are read; the rest keep the Settings_t defaults.
InputController::Settings_t InputController::ReadSettings() const
{
    Settings_t read;
    read.primary = Read("inputselectionPrimary", m_Inst);
    read.ipGroup = Read("inputselectionIpGroup", m_Inst);
    read.secondary = Read("inputselectionSecondary", m_Inst);
    read.switchOn = Read("inputselectionSwitchOn", m_Inst);
    read.restoreOn = Read("inputselectionRestoreOn", m_Inst);
    read.switchOverInterval = Read("inputselectionSwitchOverInterval", m_Inst);
    read.seamless = Read("inputselectionSeamlessSwitchingState", m_Inst);
    read.fast = Read("inputselectionFastSwitchingState", m_Inst);
    read.display = Read("inputselectionSwitchingDisplay", m_Inst);
    return read;
}

void InputController::UpdateVars()
{
    Settings_t read = ReadSettings();
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // Each mode reads only the test-mode flag of its own direction.
        read.nativeChroma = Read("videodecodeNativeChromaFormat", INPUT_INST);
        read.testMode = Read("testmodedecodeEnable", INPUT_INST);
    } else {
        read.testMode = Read("testmodeencodeEnable", INPUT_INST);
    }
    read.inputActive = Read("inputSelectionActive", m_Inst);
    // For example, an unreadable value gives 0, which is replaced by primary and written back to
    // the table below, after the lock is released.
    const bool badActive = read.inputActive != ACTIVE_PRIMARY && read.inputActive != ACTIVE_SECONDARY;
    if (badActive) {
        read.inputActive = ACTIVE_PRIMARY;
    }
    // Dirty makes the constructor's commit apply these values and start the status event.
    read.dirty = true;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_UnitMode != UNIT_MODE_RECEIVER) {
            // A transmitter never reads the decoded chroma, so it keeps the value already held
            // rather than the struct default.
            read.nativeChroma = m_Settings.nativeChroma;
        }
        m_Settings = read;
    }
    if (badActive) {
        Publish("inputSelectionActive", m_Inst, ACTIVE_PRIMARY);
    }
}

bool InputController::SubscribeFlow(InputType_e type, unsigned long index, FlowReceiver_t& receiver)
{
    // The bounds check keeps an out-of-range index from reaching the vector.
    if (type != INPUT_TYPE_GENERATOR || index >= m_GeneratorInputs.size()) {
        return false;
    }
    // The receiver is attached before the input is enabled; UnsubscribeFlow reverses this order,
    // disabling first and then detaching.
    m_GeneratorInputs[index]->SubscribeFlow(receiver);
    m_GeneratorInputs[index]->Enable();
    return true;
}

bool InputController::UnsubscribeFlow(InputType_e type, unsigned long index, FlowReceiver_t& receiver)
{
    if (type != INPUT_TYPE_GENERATOR || index >= m_GeneratorInputs.size()) {
        return false;
    }
    m_GeneratorInputs[index]->Disable();
    m_GeneratorInputs[index]->UnsubscribeFlow(receiver);
    return true;
}

void InputController::SubscribeStreamChanged(const StreamChangedFunctor_t& functor)
{
    // Only the AVC/HEVC receiver takes stream-change subscribers.
    const auto found = m_IpmxInputs.find(AV_GROUP_AVC_HEVC);
    if (found != m_IpmxInputs.end()) {
        found->second->SubscribeStreamChanged(functor);
    }
}

void InputController::UnsubscribeStreamChanged(const StreamChangedFunctor_t& functor)
{
    const auto found = m_IpmxInputs.find(AV_GROUP_AVC_HEVC);
    if (found != m_IpmxInputs.end()) {
        found->second->UnsubscribeStreamChanged(functor);
    }
}

InputController::Picture_t InputController::GetAppliedPicture() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A copy is returned, so callers never see a half-updated picture.
    return m_Applied;
}

InputController::Settings_t InputController::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Settings;
}

void InputController::Store(uint32_t Settings_t::*setting, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Settings.*setting != value) {
        m_Settings.*setting = value;
        m_Settings.dirty = true;
    }
}

uint32_t InputController::Read(const char* name, const CSF::COid& inst) const
{
    // Any value that cannot be read or parsed comes back as 0.
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

// The value is written as a decimal string; the result of the update is not checked.
void InputController::Publish(const char* name, const CSF::COid& inst, uint32_t value)
{
    (void)m_Engine.UpdateVar(name, inst, std::to_string(value), false, CSF::CParam(), true);
}
