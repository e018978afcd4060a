/*
 * Drives the unit's HDMI output: the two output chips, the MIPI transmitter, output hot plug and
 * status publishing. Parameter events and the public setters store settings in atomics and mark
 * them dirty. A dirty commit event cancels the status and monitor polls and posts CommitConfig to
 * the schedule, which applies economy mode, the receiver's MIPI transmit settings or the
 * transmitter's output switch, then posts the video timing and restarts the status poll. On a
 * receiver sending a decoded or test stream, a monitor poll resets the MIPI path when the
 * transmitter stays not ready. A separate periodic poll clears the logic's hot-plug counter and
 * raises hdmioutputHpdFlag.
 */
#include "video/HdmiOutput.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "hal/MipiControlHal.h"
#include "ipmx/IpmxCommon.h"
#include "video/EventValue.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdio>

namespace {

constexpr const char* REQUESTER = "csf.server";
const CSF::COid ROOT_INST(".0");
// Instance used both for this output's per-port variables and for the input source's published
// values that are read here.
const CSF::COid OUTPUT_INST(".1");

// The logic's count of output hot-plug events (low byte) and the register that clears it.
constexpr uint32_t REG_HOT_PLUG_COUNT = 0x90074;
constexpr uint32_t REG_HOT_PLUG_CLEAR = 0x90070;

struct SinkRow_t {
    const char* name;
    const char* pattern;
};
// Followed in every unit mode; the mode-specific rows below are added on top.
constexpr SinkRow_t SINKS[] = {
    {"hdmioutputEnable", ".1"},
    {"hdmioutputCecStandardCommand", ".1"},
    {"hdmioutputCecStandardCommandApply", ".1"},
    {"hdmioutputCecCustomCommand", ".1"},
    {"hdmioutputCecCustomCommandApply", ".1"},
    {"hdmioutputGetMipiCrcFifoStatusApply", ".1"},
    {"hdmioutputClearMipiCrcFifoStatusApply", ".1"},
    {"hdmioutputVideoFormat", ".1"},
    {"outputVideoChromaFormat", ".0"},
    {"outputVideoColorDepth", ".0"},
    {"outputVideoTimingStandard", ".0"},
    {"testmodedecodeEnable", ".1"},
    {"inputselectionPrimary", ".0"},
    {"inputselectionSecondary", ".0"},
    {"inputSelectionActive", ".0"},
    {"hdmiinputVideoColorimetry", ".1"},
    {"unitEconomyMode", ".%"},
};
constexpr SinkRow_t TRANSMITTER_SINKS[] = {
    {"outputState", ".0"},
};
constexpr SinkRow_t RECEIVER_SINKS[] = {
    {"videodecodeNativeColorimetry", ".1"},
    {"videodecodeFormatMode", ".1"},
    {"outputVideoProcessChromaFormat", ".0"},
    {"outputVideoProcessColorDepth", ".0"},
};

bool IsLocalInput(uint32_t inputType)
{
    return inputType == INPUT_TYPE_HDMI || inputType == INPUT_TYPE_USBC;
}

// Colorimetry class used on the IP path: BT2020 stays BT2020, and every other value, 0 included,
// becomes BT709.
uint32_t Reduce(uint32_t colorimetry)
{
    return colorimetry == COLORIMETRY_BT2020 ? COLORIMETRY_BT2020 : COLORIMETRY_BT709;
}

} // namespace

HdmiOutput::HdmiOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, MipiControlHal& mipi,
                       Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Mipi(mipi),
      m_Lt9611uxc(lt9611uxc),
      m_Lt86121ex(lt86121ex),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.HdmiOutput" + inst.OidStr()))
{
    (void)m_Engine.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this);
    (void)m_Engine.CreateList(CEC_LIST, m_Inst, this);
    (void)m_Engine.RegRecordRowHandler(CEC_LIST, m_Inst, this);
    (void)m_Engine.UpdateVar("hdmioutputHotPlugStatus", m_Inst, "0");
    // Read before RegisterSinks, which picks the mode-specific rows, and kept for the destructor's
    // matching unregistration.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    RegisterSinks(true);
    // The transmitter starts closed; OpenMipiTxOnce opens it at the first commit that qualifies.
    m_Mipi.CloseMipiTx();
    UpdateVars();
    PostCommit();
    // The hot-plug poll runs periodically from construction on, independent of commits.
    PostHotPlug();
}

HdmiOutput::~HdmiOutput()
{
    RegisterSinks(false);
    (void)m_Engine.UnregCsfEventHandler(this);
    m_Engine.ForgetHandler(this);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Setting m_Closing first makes CancelEvents also cancel pending commits and stops every
        // Post helper from posting again.
        m_Closing = true;
    }
    CancelEvents();
    m_ResetSubscribers.Clear();
    std::lock_guard<std::mutex> lock(m_CecLock);
    m_CecCommands.clear();
}

void HdmiOutput::RegisterSinks(bool on)
{
    auto apply = [&](const SinkRow_t& row) {
        if (on) {
            (void)m_Engine.RegisterVarSink(row.name, this, std::string(row.pattern));
        } else {
            (void)m_Engine.UnregisterVarSink(row.name, this, std::string(row.pattern));
        }
    };
    for (const auto& row : SINKS) {
        apply(row);
    }
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        for (const auto& row : TRANSMITTER_SINKS) {
            apply(row);
        }
    } else {
        // Any mode other than transmitter, an unknown one included, follows the receiver's decoder
        // and processing settings.
        for (const auto& row : RECEIVER_SINKS) {
            apply(row);
        }
    }
}

bool HdmiOutput::Store(std::atomic<uint32_t>& setting, uint32_t value)
{
    if (setting.exchange(value) == value) {
        return false;
    }
    m_Dirty = true;
    return true;
}

// The setters only store; nothing is applied until a commit runs, e.g. one posted by
// HandleCsfEvent(CSF_EVENT_COMMIT) or by a parameter event.
void HdmiOutput::SetOutputEnable(Enable_e value)
{
    (void)Store(m_OutputEnable, value);
}
void HdmiOutput::SetVideoFormat(DisplayType_e value)
{
    (void)Store(m_DisplayType, value);
}
void HdmiOutput::SetChromaFormat(VideoChromaFormat_e value)
{
    (void)Store(m_ChromaFormat, value);
}
void HdmiOutput::SetColorDepth(VideoColorDepth_e value)
{
    (void)Store(m_ColorDepth, value);
}
void HdmiOutput::SetDecodeTestModeEnable(Enable_e value)
{
    (void)Store(m_DecodeTestMode, value);
}
void HdmiOutput::SetEconomyModeEnable(Enable_e value)
{
    (void)Store(m_EconomyRequested, value);
}
void HdmiOutput::SetInputType(InputType_e value)
{
    (void)Store(m_InputType, value);
}

void HdmiOutput::SubscribeResetChip(const ResetSubscriber_t& subscriber)
{
    m_ResetSubscribers.Subscribe(subscriber);
}

void HdmiOutput::UnsubscribeResetChip(const ResetSubscriber_t& subscriber)
{
    (void)m_ResetSubscribers.Unsubscribe(subscriber);
}

void HdmiOutput::SetMipiTxReadyProbe(ReadyProbe_t probe)
{
    // Guarded because MonitorProcess copies the probe under the same lock on the schedule's
    // thread.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ReadyProbe = std::move(probe);
}

void HdmiOutput::HandleCsfEvent(CsfEvent_e event)
{
    // Only a commit event with something changed posts work, so an event whose value matched the
    // stored one posts nothing.
    if (event != CSF_EVENT_COMMIT || !m_Dirty) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The status and monitor polls are cancelled so they do not run between the change and its
        // commit; CommitConfig posts them again.
        m_StatusEvent.Cancel();
        m_MonitorEvent.Cancel();
    }
    PostCommit();
}

void HdmiOutput::HandleEvent(const std::string& name, const CSF::COid& /*inst*/, const std::string& /*oldVal*/,
                             const std::string& newVal, const CSF::CParam& /*value*/)
{
    // CEC names are consumed first and never reach the settings below.
    if (HandleCecEvent(name, newVal)) {
        return;
    }
    const uint32_t value = EventValue::Parse(newVal);
    // Settings where 0 means "no value": the event then does nothing, not even the commit.
    struct Setting_t {
        const char* name;
        std::atomic<uint32_t>* setting;
    };
    const Setting_t ignoreZero[] = {
        {"hdmioutputEnable", &m_OutputEnable},
        {"hdmioutputVideoFormat", &m_DisplayType},
        {"outputVideoChromaFormat", &m_ChromaFormat},
        {"outputVideoColorDepth", &m_ColorDepth},
        {"outputVideoTimingStandard", &m_TimingStandard},
        {"testmodedecodeEnable", &m_DecodeTestMode},
        {"unitEconomyMode", &m_EconomyRequested},
        {"videodecodeFormatMode", &m_DecoderFormatMode},
        {"outputVideoProcessChromaFormat", &m_ProcessChromaFormat},
        {"outputVideoProcessColorDepth", &m_ProcessColorDepth},
    };
    // Example: hdmioutputVideoFormat arriving with its current value leaves m_Dirty false, so the
    // commit event returns without posting unless another change is pending.
    for (const auto& row : ignoreZero) {
        if (name == row.name) {
            if (value != 0) {
                (void)Store(*row.setting, value);
                HandleCsfEvent(CSF_EVENT_COMMIT);
            }
            return;
        }
    }
    // The event's own value is not used; for all three selection names the active input type is
    // recomputed from the engine.
    if (name == "inputselectionPrimary" || name == "inputselectionSecondary" || name == "inputSelectionActive") {
        (void)Store(m_InputType, CommonInterface::GetActiveInputType(m_Engine));
        UpdateColorimetryFromActiveSource();
        HandleCsfEvent(CSF_EVENT_COMMIT);
    } else if (name == "outputState") {
        m_OutputState = value;
        m_Dirty = true;
        // m_OutputStateChanged makes the next transmitter commit reapply the output switch even
        // when hdmioutputEnable is unchanged.
        m_OutputStateChanged = true;
        HandleCsfEvent(CSF_EVENT_COMMIT);
    } else if (name == "hdmiinputVideoColorimetry") {
        // While the IP decoder is the source, the local input's colorimetry is ignored.
        if (value != 0 && m_InputType != INPUT_TYPE_IP) {
            (void)Store(m_Colorimetry, value);
            HandleCsfEvent(CSF_EVENT_COMMIT);
        }
    } else if (name == "videodecodeNativeColorimetry") {
        if (value == 0 || m_InputType != INPUT_TYPE_IP) {
            return;
        }
        // Assigned directly, so this alone does not mark the configuration dirty. In auto mode
        // every event commits; in manual mode only a change of the reduced class does. With the
        // stored class BT709, a native value that also reduces to BT709 commits nothing.
        m_Colorimetry = value;
        const uint32_t reduced = Reduce(value);
        const uint32_t old = m_ConvertedColorimetry.exchange(reduced);
        const uint32_t mode = m_DecoderFormatMode;
        if (mode == MODE_AUTO || (mode == MODE_MANUAL && old != reduced)) {
            m_Dirty = true;
            HandleCsfEvent(CSF_EVENT_COMMIT);
        }
    } else if (name == "hdmioutputGetMipiCrcFifoStatusApply") {
        // Two uppercase hex digits and the terminator fit the 8-byte buffer; snprintf truncates
        // anything longer.
        char text[8];
        (void)std::snprintf(text, sizeof(text), "%02X", m_Lt9611uxc.GetMipiRxCrcFifoStatus());
        (void)m_Engine.UpdateVar("hdmioutputMipiCrcFifoStatus", m_Inst, text);
    } else if (name == "hdmioutputClearMipiCrcFifoStatusApply") {
        m_Lt9611uxc.ClearMipiRxCrcFifoStatus();
    }
}

void HdmiOutput::UpdateColorimetryFromActiveSource()
{
    // Neither branch marks the configuration dirty; the callers post the commit.
    if (IsLocalInput(m_InputType)) {
        m_Colorimetry = Read("hdmiinputVideoColorimetry", OUTPUT_INST);
        return;
    }
    const uint32_t native = Read("videodecodeNativeColorimetry", OUTPUT_INST);
    m_Colorimetry = native;
    m_ConvertedColorimetry = Reduce(native);
}

uint32_t HdmiOutput::Read(const char* name, const CSF::COid& inst)
{
    return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
}

void HdmiOutput::UpdateVars()
{
    // Colorimetry, the timing standard and the economy request are not reread here, and the
    // mode-specific settings are read only for the current mode.
    m_DisplayType = Read("hdmioutputVideoFormat", OUTPUT_INST);
    m_ChromaFormat = Read("outputVideoChromaFormat", ROOT_INST);
    m_ColorDepth = Read("outputVideoColorDepth", ROOT_INST);
    m_DecodeTestMode = Read("testmodedecodeEnable", OUTPUT_INST);
    m_InputType = CommonInterface::GetActiveInputType(m_Engine);
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_OutputEnable = Read("hdmioutputEnable", OUTPUT_INST);
        m_OutputState = Read("outputState", ROOT_INST);
    } else {
        m_DecoderFormatMode = Read("videodecodeFormatMode", OUTPUT_INST);
        m_ProcessChromaFormat = Read("outputVideoProcessChromaFormat", ROOT_INST);
        m_ProcessColorDepth = Read("outputVideoProcessColorDepth", ROOT_INST);
    }
    UpdateCecVars();
    m_Dirty = true;
}

void HdmiOutput::CommitConfig()
{
    // As on entering economy mode, the commit stops after SetEconomyMode with m_Dirty cleared. On
    // leaving, SetEconomyMode's UpdateVars marks everything dirty, and the shared clear below is
    // followed by a full commit.
    const uint32_t economy = m_EconomyRequested;
    if (economy != m_EconomyApplied) {
        m_EconomyApplied = economy;
        SetEconomyMode(static_cast<Enable_e>(economy));
        if (economy == ENABLE_ON) {
            m_Dirty = false;
            return;
        }
    } else if (!m_Dirty) {
        return;
    }
    m_Dirty = false;
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        CommitReceiverPath();
    } else if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        CommitTransmitterSwitch();
    }
    const auto chroma = static_cast<VideoChromaFormat_e>(m_ChromaFormat.load());
    const auto depth = static_cast<VideoColorDepth_e>(m_ColorDepth.load());
    // Colour conversion runs on every commit that gets this far, in both unit modes.
    ConvertColorFormat(chroma, depth);
    const uint32_t inputType = m_InputType;
    // The timing is set when the output format is complete or a local input is selected; decoded
    // IP streams wait DECODED_TIMING_DELAY_MS before it, local inputs do not wait.
    if ((m_DisplayType != 0 && chroma != 0 && depth != 0) || IsLocalInput(inputType)) {
        PostTiming(inputType == INPUT_TYPE_IP ? DECODED_TIMING_DELAY_MS : 0);
    }
    // Restarts the periodic status poll that HandleCsfEvent cancelled.
    PostStatus();
}

void HdmiOutput::CommitReceiverPath()
{
    // The test pattern goes out in the output pair, the decoded stream in what the processing
    // block makes of it; a local input loops back without the MIPI transmitter's settings.
    uint32_t chroma = 0;
    uint32_t depth = 0;
    bool send = true;
    if (m_DecodeTestMode == ENABLE_ON) {
        chroma = m_ChromaFormat;
        depth = m_ColorDepth;
    } else if (m_InputType == INPUT_TYPE_IP) {
        chroma = m_ProcessChromaFormat;
        depth = m_ProcessColorDepth;
    } else {
        send = false;
    }
    if (send) {
        m_Mipi.SetMipiTx(static_cast<DisplayType_e>(m_DisplayType.load()), static_cast<VideoChromaFormat_e>(chroma),
                         static_cast<VideoColorDepth_e>(depth),
                         static_cast<VideoTimingStandard_e>(m_TimingStandard.load()));
        // A new transmit configuration restarts the not-ready and reset counts, and the monitor
        // poll starts again.
        m_MipiNotReadyCount = 0;
        m_MipiResetCount = 0;
        PostMonitor();
    }
    // The transmitter is opened on the first commit whose output format, chroma and depth are all
    // non-zero, whichever stream is selected.
    if (m_DisplayType != 0 && m_ChromaFormat != 0 && m_ColorDepth != 0) {
        OpenMipiTxOnce();
    }
}

void HdmiOutput::CommitTransmitterSwitch()
{
    const uint32_t enable = m_OutputEnable;
    // With outputState ENABLE_ON, the chips follow hdmioutputEnable and are switched only when it
    // or outputState changed. With any other state, both chips are disabled on every commit.
    if (m_OutputState == ENABLE_ON) {
        if (m_OutputStateChanged.exchange(false) || enable != m_LastOutputSwitch) {
            SetOutputSwitch(static_cast<Enable_e>(enable));
        }
    } else {
        m_Lt9611uxc.Disable();
        m_Lt86121ex.Disable();
    }
    if (enable == ENABLE_ON) {
        OpenMipiTxOnce();
    }
    // Recorded for the next commit's comparison, whatever the output state.
    m_LastOutputSwitch = enable;
}

void HdmiOutput::OpenMipiTxOnce()
{
    // Economy mode closes and reopens the transmitter itself without touching this flag.
    if (m_MipiTxOpened) {
        return;
    }
    SW_LOG_INFO(m_Log, "%s Start to open mipi tx", "CommitConfig");
    m_Mipi.OpenMipiTx();
    m_MipiTxOpened = true;
}

void HdmiOutput::SetOutputSwitch(Enable_e value)
{
    if (value == ENABLE_OFF) {
        m_Lt9611uxc.Disable();
        m_Lt86121ex.Disable();
        return;
    }
    m_Lt9611uxc.Enable();
    m_Lt86121ex.Enable();
    // Subscribers are told only after both chips are enabled; disabling tells no one.
    m_ResetSubscribers.Fire();
}

void HdmiOutput::SetEconomyMode(const Enable_e& value)
{
    if (value == ENABLE_ON) {
        SW_LOG_INFO(m_Log, "%s Enter economy mode", "SetEconomyMode");
        // On a receiver the output state is published too: "2" on entry and "1" on exit.
        // HdmiInputSource follows this and closes its receive path on 2, its OUTPUT_STATE_CLOSED.
        if (m_UnitMode == UNIT_MODE_RECEIVER) {
            (void)m_Engine.UpdateVar("outputState", ROOT_INST, "2");
        }
        m_Lt9611uxc.Disable();
        m_Lt86121ex.Disable();
        m_Mipi.CloseMipiTx();
        // With m_Closing false, this cancels the polls and the timing but leaves pending commits
        // queued.
        CancelEvents();
        return;
    }
    SW_LOG_INFO(m_Log, "%s Exit economy mode", "SetEconomyMode");
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        (void)m_Engine.UpdateVar("outputState", ROOT_INST, "1");
    }
    SetOutputSwitch(ENABLE_ON);
    m_Mipi.OpenMipiTx();
    // UpdateVars marks everything dirty for the commit that called this, and PostHotPlug restarts
    // the hot-plug poll cancelled on entry.
    UpdateVars();
    PostHotPlug();
}

void HdmiOutput::MonitorProcess()
{
    // The monitor watches only a transmitter fed by the IP decoder or the test pattern. With a
    // local input it returns without reposting and stays stopped until a later commit posts it.
    if (IsLocalInput(m_InputType)) {
        return;
    }
    ReadyProbe_t probe;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The probe is copied under the lock and called outside it; without a probe, the MIPI
        // driver's ready flag is used.
        probe = m_ReadyProbe;
    }
    const bool ready = probe ? probe() : m_Mipi.GetMipiTxReady();
    if (ready) {
        m_MipiNotReadyCount = 0;
        m_MipiResetCount = 0;
    } else if (++m_MipiNotReadyCount > MIPI_NOT_READY_LIMIT) {
        SW_LOG_WARN(m_Log, "Video Out is unlock counter is greater than the minimum unlock counter threshold, need to "
                           "reset MIPI to recovery");
        m_MipiNotReadyCount = 0;
        ++m_MipiResetCount;
        const auto display = static_cast<DisplayType_e>(m_DisplayType.load());
        const auto chroma = static_cast<VideoChromaFormat_e>(m_ChromaFormat.load());
        const auto depth = static_cast<VideoColorDepth_e>(m_ColorDepth.load());
        (void)m_Mipi.ResetMipiRxTx();
        m_Mipi.SetMipiTx(display, chroma, depth, static_cast<VideoTimingStandard_e>(m_TimingStandard.load()));
        ConvertColorFormat(chroma, depth);
        PostTiming(DECODED_TIMING_DELAY_MS);
        // Past MIPI_RESET_LIMIT resets the monitor returns without reposting; the next receiver
        // commit that sends a configuration starts it again.
        if (m_MipiResetCount > MIPI_RESET_LIMIT) {
            SW_LOG_ERROR(m_Log, "Reset mips output counter is greater than the minimum counter threshold and it can't "
                                "recovery, stopped checking.");
            m_MipiResetCount = 0;
            return;
        }
    }
    PostMonitor();
}

void HdmiOutput::HotPlugProcess()
{
    auto& window = FpgaMemAdapter::Instance();
    uint32_t count = 0;
    {
        // The read and the clearing pulse are one sequence: a hot plug counted between them
        // would be cleared unseen.
        IMemAdapter::ScopedLock lock(window);
        // Only the low byte holds the count, and any non-zero count is reported as a single flag,
        // not once per event.
        count = window.Read(REG_HOT_PLUG_COUNT) & 0xFF;
        if (count != 0) {
            window.Write(REG_HOT_PLUG_CLEAR, 0);
            window.Write(REG_HOT_PLUG_CLEAR, 1);
            window.Write(REG_HOT_PLUG_CLEAR, 0);
        }
    }
    if (count == 0) {
        return;
    }
    SW_LOG_INFO(m_Log, "OUTPUT HPD: count=%x", count);
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar("hdmioutputHpdFlag", OUTPUT_INST, "1");
    (void)m_Engine.DetachThread();
}

void HdmiOutput::UpdateStatus()
{
    const uint32_t hotPlug = m_Lt86121ex.GetHotPlugStatus() ? 1 : 0;
    // Without a hot plug, the connection is published as PORT_STOPPED without asking the
    // transmitter.
    const uint32_t connection = hotPlug == 1 ? m_Mipi.GetMipiTxPortStatus() : MipiControlHal::PORT_STOPPED;
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // On a receiver the audio values come from the input selection, with the sample-rate enum
        // translated to a rate. On a transmitter they come from the input source's published
        // hdmiinput values on OUTPUT_INST.
        m_AudioSourceType = Read("inputselectionAudioSourceType", ROOT_INST);
        m_AudioSampleRate = IpmxCommon::GetTranslateAudioSampleRate(
            static_cast<AudioSampleRate_e>(Read("inputselectionAudioSampleRate", ROOT_INST)));
        m_AudioBitDepth = Read("inputselectionAudioBitDepth", ROOT_INST);
        m_AudioChannelNumber = Read("inputselectionAudioChannelNumber", ROOT_INST);
    } else if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_AudioSourceType = Read("hdmiinputAudioSourceType", OUTPUT_INST);
        m_AudioSampleRate = Read("hdmiinputAudioChannelSamples", OUTPUT_INST);
        m_AudioBitDepth = Read("hdmiinputAudioBitDepth", OUTPUT_INST);
        m_AudioChannelNumber = Read("hdmiinputAudioChannelNumber", OUTPUT_INST);
    }
    Publish("hdmioutputAudioSourceType", m_AudioSourceType);
    Publish("hdmioutputAudioChannelNumber", m_AudioChannelNumber);
    Publish("hdmioutputAudioChannelSamples", m_AudioSampleRate);
    Publish("hdmioutputAudioBitDepth", m_AudioBitDepth);
    Publish("hdmioutputConnectionStatus", connection);
    Publish("hdmioutputVideoChromaFormat", m_SentChroma);
    Publish("hdmioutputVideoColorDepth", m_SentDepth);
    Publish("hdmioutputHotPlugStatus", hotPlug);
}

void HdmiOutput::Publish(const char* name, uint32_t value)
{
    (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
}

// ---- events on the schedule ------------------------------------------------------------------

void HdmiOutput::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Closing) {
        return;
    }
    // Each request posts its own commit; the handles are kept only so that destruction can
    // cancel the ones still pending.
    std::erase_if(m_Commits, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    // Pruning keeps only commits that have not run, which the destructor's CancelEvents then
    // cancels.
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}

void HdmiOutput::PostTiming(uint32_t delayMs)
{
    // Format and timing are captured at posting, so the event applies the values of this commit;
    // cancelling the previous event leaves only the latest one pending.
    const auto display = static_cast<DisplayType_e>(m_DisplayType.load());
    const auto timing = static_cast<VideoTimingStandard_e>(m_TimingStandard.load());
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TimingEvent.Cancel();
    if (!m_Closing) {
        m_TimingEvent = m_Schedule.AddEvent([this, display, timing] { SetVideoTiming(display, timing); }, delayMs);
    }
}

void HdmiOutput::PostMonitor()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_MonitorEvent.Cancel();
    if (!m_Closing) {
        m_MonitorEvent = m_Schedule.AddEvent([this] { MonitorProcess(); }, MONITOR_PERIOD_MS);
    }
}

void HdmiOutput::PostStatus()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusEvent.Cancel();
    if (!m_Closing) {
        // The status event is added as periodic and runs until the next cancel.
        m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
    }
}

void HdmiOutput::PostHotPlug()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HotPlugEvent.Cancel();
    if (!m_Closing) {
        // Periodic until CancelEvents, which economy mode and destruction call.
        m_HotPlugEvent = m_Schedule.AddEvent([this] { HotPlugProcess(); }, HOT_PLUG_PERIOD_MS, true);
    }
}

void HdmiOutput::CancelEvents()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusEvent.Cancel();
    m_MonitorEvent.Cancel();
    m_HotPlugEvent.Cancel();
    m_TimingEvent.Cancel();
    // Pending commits are cancelled only while closing; economy mode's call keeps them, so
    // settings queued before it still commit.
    if (m_Closing) {
        for (auto& commit : m_Commits) {
            commit.Cancel();
        }
    }
}
