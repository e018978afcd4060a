/*
 * Turns parameter-server variables into video-process hardware settings: which source feeds the
 * path, the output timing and clock, the transmitter's output channels and scaler, and what
 * happens while the input signal is lost. HandleEvent and UpdateConfigVars only store values in
 * atomics, set m_Dirty or m_Selection and post work on the shared schedule. The posted
 * CommitConfig runs ConfigVideoProcess, ConfigVideoSelection and, on the transmitter, ConfigVpss;
 * a posted ConfigVideoSelection runs alone. The signal-loss actions are delayed events held in
 * three handles, and each new selection cancels or replaces them, so only the latest decision can
 * still fire.
 */
#include "video/ProcessingController.h"

#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/MipiControlHal.h"
#include "hal/VpssController.h"
#include "ipmx/IpmxCommon.h"
#include "video/EventValue.h"
#include "video/VideoWall.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// User name passed to every GetVar read in Read.
constexpr char DB_AUTH_USER[] = "csf.server";
// Instance ids used for the reads; SlotOf compares an event's instance with INST_1.
const CSF::COid INST_0(0u);
const CSF::COid INST_1(".1");
const CSF::COid INST_2(".2");

// MIPI receive ports' video format (transmitter) and the video-process status (receiver):
// non-zero while a picture arrives.
constexpr uint32_t REG_MIPI_PORT0_FORMAT = 0x90180;
constexpr uint32_t REG_MIPI_PORT1_FORMAT = 0x90184;
constexpr uint32_t REG_VIDEO_PROCESS_STATUS = 0x9A020;

// Feature id asked of DiscoverFeatures. The answer, m_Feature1, picks slot 1 or slot 2 and
// instance .1 or .2 throughout.
constexpr uint32_t FEATURE_JPEG_XS = 1;
// An m_IpGroup equal to this selects VIDEO_INPUT_IP_GROUP1; any other group selects
// VIDEO_INPUT_IP_OTHER_GROUP.
constexpr uint32_t INPUT_IP_GROUP_1 = 1;
// The m_AspectRatioMode value at which ConfigVpss fits the picture inside the output instead of
// stretching it.
constexpr uint32_t ASPECT_RATIO_KEEP = 1;
// The black-frame and 5 V delays are kept in seconds and scaled for the schedule, e.g.
// m_BlackFrameDelay 3 gives 3000 ms.
constexpr uint32_t MS_PER_S = 1000;

// outputVideoMode values that SelectInput acts on while the signal is lost; any other value posts
// no output action, and on the receiver it hides the OSD.
enum OutputVideoMode_e : uint32_t {
    OUTPUT_VIDEO_MODE_CLOSE = 1,
    OUTPUT_VIDEO_MODE_BLACK = 2,
    OUTPUT_VIDEO_MODE_5V_OFF = 4,
    OUTPUT_VIDEO_MODE_BLACK_OSD = 5,
};

} // namespace

ProcessingController::ProcessingController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                                           MipiControlHal& mipi, Lt86121exControlHal& lt86121ex)
    : m_Log(log4cpp::Category::getInstance("sw.processingcontroller")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Mipi(mipi),
      m_Lt86121ex(lt86121ex)
{
    // Both drivers are built on the same FpgaMemAdapter singleton that ConfigBlackFrame also
    // reads.
    m_Vpss = std::make_unique<VpssController>(FpgaMemAdapter::Instance());
    m_VideoProcess = std::make_unique<VideoProcessFpgaHal>(FpgaMemAdapter::Instance());
    // Must be known before RegisterSinks and UpdateVars, which choose instances and slots from it.
    m_Feature1 = DiscoverFeatures::Instance()->IsFeatureSupported(FEATURE_JPEG_XS);
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // The video wall holds a reference to *m_Vpss, so the destructor resets m_VideoWall before
        // m_Vpss.
        m_VideoWall = std::make_unique<VideoWall>(inst, server, schedule, *m_Vpss);
    }
    // Sinks are registered before the first read, so a change made meanwhile arrives as an event
    // and is not lost.
    RegisterSinks();
    UpdateVars();
    // PostTracked expects m_EventLock held, and HandleEvent may already be running on a server
    // thread once the sinks exist.
    std::lock_guard<std::mutex> lock(m_EventLock);
    // UpdateVars left m_Dirty set, so this first commit applies the whole configuration.
    PostTracked([this] { CommitConfig(); });
}

ProcessingController::~ProcessingController()
{
    // Unregistering first stops new HandleEvent calls from posting while the pending events are
    // cancelled below.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.UnregisterVarSink(name, this, inst);
    }
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        for (auto& event : m_Posted) {
            event.Cancel();
        }
        m_Posted.clear();
        m_OutputActionEvent.Cancel();
        m_VideoOutputEvent.Cancel();
        m_OsdEvent.Cancel();
    }
    // Subscribers go before the drivers; events that would fire them were cancelled above.
    m_OsdSubscribers.Clear();
    m_VideoProcess.reset();
    m_VideoWall.reset();
    m_Vpss.reset();
}

void ProcessingController::RegisterSinks()
{
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // Receiver sinks: the decoder's input at .1, and the HDMI output and input selection at
        // .0.
        m_Sinks = {{"videodecodeNativeFormat", ".1"},
                   {"videodecodeNativeTimingStandard", ".1"},
                   {"outputVideoFormat", ".0"},
                   {"outputVideoTimingStandard", ".0"},
                   {"outputVideoProcessChromaFormat", ".0"},
                   {"outputVideoProcessColorDepth", ".0"},
                   {"testmodedecodeEnable", ".1"},
                   {"outputVideoModeTimeout", ".0"},
                   {"videodecodeAspectRatioMode", ".1"},
                   {"inputselectionIpGroup", ".0"},
                   {"inputselectionSeamlessSwitchingState", ".0"}};
    } else {
        // Encoder input variables live at .1 with the feature and at .2 without it; the output
        // variables below use the ".%" pattern, so their events carry the instance that SlotOf
        // maps to a slot.
        const std::string p = m_Feature1 ? ".1" : ".2";
        m_Sinks = {{"videoencodeInputFormat", p},
                   {"videoencodeInputTimingStandard", p},
                   {"videoencodeAspectRatioMode", p},
                   {"videoencodeOutputFormat", ".%"},
                   {"videoencodeOutputTimingStandard", ".%"},
                   {"videoencodeOutputChromaFormat", ".%"},
                   {"videoencodeOutputColorDepth", ".%"},
                   {"testmodeencodeEnable", ".1"}};
    }
    // Sinks common to both unit modes.
    for (const char* name : {"outputVideoMode", "outputHdmi5vCloseTimeout", "inputselectionActiveSrc",
                             "inputselectionActiveInputStatus"}) {
        m_Sinks.emplace_back(name, ".0");
    }
    // Registration results are ignored; m_Sinks keeps the list for the destructor's
    // unregistration.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.RegisterVarSink(name, this, inst);
    }
}

// Timing standards, outputVideoMode, the timeouts and the active input status are not read here;
// they change only through HandleEvent or UpdateConfigVars.
void ProcessingController::UpdateVars()
{
    m_ActiveInputType = CommonInterface::GetActiveInputType(m_Engine);
    m_IpGroup = Read("inputselectionIpGroup", INST_0);
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_TestMode = Read("testmodedecodeEnable", INST_1);
        m_InputFormat = Read("videodecodeNativeFormat", INST_1);
        Slot_t& used = OutputSlot();
        // On the receiver only the slot feeding the HDMI output holds values; the other is
        // cleared.
        Slot_t& other = m_Feature1 ? m_Slot2 : m_Slot1;
        used.format = Read("outputVideoFormat", INST_0);
        used.chroma = Read("outputVideoProcessChromaFormat", INST_0);
        used.depth = Read("outputVideoProcessColorDepth", INST_0);
        other.format = 0;
        other.chroma = 0;
        other.depth = 0;
        m_AspectRatioMode = Read("videodecodeAspectRatioMode", INST_1);
        m_Seamless = Read("inputselectionSeamlessSwitchingState", INST_0);
    } else {
        const CSF::COid& p = m_Feature1 ? INST_1 : INST_2;
        m_TestMode = Read("testmodeencodeEnable", INST_1);
        m_InputFormat = Read("videoencodeInputFormat", p);
        m_AspectRatioMode = Read("videoencodeAspectRatioMode", p);
        // Slot 1 exists only with the feature; slot 2 is always read.
        if (m_Feature1) {
            m_Slot1.format = Read("videoencodeOutputFormat", INST_1);
            m_Slot1.chroma = Read("videoencodeOutputChromaFormat", INST_1);
            m_Slot1.depth = Read("videoencodeOutputColorDepth", INST_1);
        }
        m_Slot2.format = Read("videoencodeOutputFormat", INST_2);
        m_Slot2.chroma = Read("videoencodeOutputChromaFormat", INST_2);
        m_Slot2.depth = Read("videoencodeOutputColorDepth", INST_2);
        // Seamless switching applies only to the receiver, where it decides whether
        // ConfigVideoProcess resets the generator.
        m_Seamless = 0;
    }
    // Forces the next CommitConfig to run instead of returning early.
    m_Dirty = true;
}

ProcessingController::Slot_t& ProcessingController::SlotOf(const CSF::COid& inst)
{
    // The receiver has one output slot whatever the instance; on the transmitter .1 maps to slot 1
    // and anything else to slot 2.
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        return OutputSlot();
    }
    return inst == INST_1 ? m_Slot1 : m_Slot2;
}

void ProcessingController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                       const std::string& newVal, const CSF::CParam&)
{
    m_Log.debug("%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
                oldVal.c_str(), newVal.c_str());
    // DIRTY posts a full commit; SELECTION posts only ConfigVideoSelection.
    enum Mark_e { DIRTY, SELECTION };
    struct Row_t {
        const char* label;
        std::atomic<uint32_t>* field;
        Mark_e mark;
        // When set, a parsed value of 0 leaves the field as it was and marks nothing.
        bool zeroIgnored;
    };
    // Chosen before the table, so the output rows point into the slot of the event's instance;
    // other labels never touch it.
    Slot_t& slot = SlotOf(inst);
    // Receiver and transmitter names share fields, so one table serves both modes; the first row
    // whose label matches wins.
    const Row_t rows[] = {
        {"inputselectionActiveSrc", &m_ActiveInputType, DIRTY, false},
        {"inputselectionIpGroup", &m_IpGroup, DIRTY, false},
        {"videodecodeNativeFormat", &m_InputFormat, DIRTY, false},
        {"videoencodeInputFormat", &m_InputFormat, DIRTY, false},
        {"videodecodeNativeTimingStandard", &m_InputTimingStandard, DIRTY, true},
        {"videoencodeInputTimingStandard", &m_InputTimingStandard, DIRTY, true},
        {"outputVideoFormat", &slot.format, DIRTY, false},
        {"videoencodeOutputFormat", &slot.format, DIRTY, false},
        {"outputVideoTimingStandard", &slot.timingStandard, DIRTY, false},
        {"videoencodeOutputTimingStandard", &slot.timingStandard, DIRTY, false},
        {"outputVideoProcessChromaFormat", &slot.chroma, DIRTY, false},
        {"videoencodeOutputChromaFormat", &slot.chroma, DIRTY, false},
        {"outputVideoProcessColorDepth", &slot.depth, DIRTY, false},
        {"videoencodeOutputColorDepth", &slot.depth, DIRTY, false},
        {"videodecodeAspectRatioMode", &m_AspectRatioMode, DIRTY, false},
        {"videoencodeAspectRatioMode", &m_AspectRatioMode, DIRTY, false},
        {"testmodedecodeEnable", &m_TestMode, DIRTY, false},
        {"testmodeencodeEnable", &m_TestMode, DIRTY, false},
        {"inputselectionSeamlessSwitchingState", &m_Seamless, DIRTY, false},
        {"outputVideoMode", &m_OutputVideoMode, SELECTION, false},
        {"outputVideoModeTimeout", &m_BlackFrameDelay, SELECTION, false},
        {"outputHdmi5vCloseTimeout", &m_Hdmi5vOffDelay, SELECTION, false},
        {"inputselectionActiveInputStatus", &m_ActiveInputStatus, DIRTY, true},
    };
    const uint32_t value = EventValue::Parse(newVal);
    for (const Row_t& row : rows) {
        if (label != row.label) {
            continue;
        }
        // exchange stores and compares in one step: an unchanged value marks nothing, e.g. a
        // repeated outputVideoMode of 2 posts no work.
        if (!(row.zeroIgnored && value == 0) && row.field->exchange(value) != value) {
            (row.mark == DIRTY ? m_Dirty : m_Selection) = true;
        }
        break;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    // m_Dirty is only read here and cleared by CommitConfig, so several events before a commit
    // post several commits and all but the first return early. m_Selection is dropped because the
    // commit also runs ConfigVideoSelection.
    if (m_Dirty) {
        m_Selection = false;
        PostTracked([this] { CommitConfig(); });
    }
    // exchange keeps one selection post per marking.
    if (m_Selection.exchange(false)) {
        PostTracked([this] { ConfigVideoSelection(); });
    }
}

// Values are stored without a change check; one present key is enough to post a selection.
void ProcessingController::UpdateConfigVars(const ConfigVars_t& vars)
{
    const std::pair<const char*, std::atomic<uint32_t>*> keys[] = {
        {"outputVideoMode", &m_OutputVideoMode},
        {"outputVideoModeTimeout", &m_BlackFrameDelay},
        {"outputHdmi5vCloseTimeout", &m_Hdmi5vOffDelay},
    };
    bool present = false;
    for (const auto& [key, field] : keys) {
        const auto it = vars.find(key);
        if (it != vars.end()) {
            *field = it->second;
            present = true;
        }
    }
    if (present) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        PostTracked([this] { ConfigVideoSelection(); });
    }
}

void ProcessingController::SubscribeOsdControl(const OsdFunctor_t& functor)
{
    m_OsdSubscribers.Subscribe(functor);
}

void ProcessingController::UnsubscribeOsdControl(const OsdFunctor_t& functor)
{
    (void)m_OsdSubscribers.Unsubscribe(functor);
}

VideoProcessFpgaHal::VideoInputSelection_e ProcessingController::GetInputSource() const
{
    // An unknown or zero input type falls to IP group 1.
    switch (m_ActiveInputType.load()) {
    case INPUT_TYPE_HDMI:
    case INPUT_TYPE_USBC: return VideoProcessFpgaHal::VIDEO_INPUT_BASEBAND;
    case INPUT_TYPE_IP:
        return m_IpGroup == INPUT_IP_GROUP_1 ? VideoProcessFpgaHal::VIDEO_INPUT_IP_GROUP1
                                             : VideoProcessFpgaHal::VIDEO_INPUT_IP_OTHER_GROUP;
    default: return VideoProcessFpgaHal::VIDEO_INPUT_IP_GROUP1;
    }
}

// Starts from the output slot. Only a transmitter with the feature and a known input format looks
// further: it takes the first slot whose format is set and differs from the input, e.g. input A,
// slot 1 A, slot 2 B gives slot 2. If no slot differs, slot 1.
void ProcessingController::GetOutputVideoFormatAndTiming(DisplayType_e& format,
                                                         VideoTimingStandard_e& timingStandard) const
{
    const auto take = [&](const Slot_t& slot) {
        format = static_cast<DisplayType_e>(slot.format.load());
        timingStandard = static_cast<VideoTimingStandard_e>(slot.timingStandard.load());
    };
    take(OutputSlot());
    const uint32_t input = m_InputFormat;
    if (m_UnitMode != UNIT_MODE_TRANSMITTER || input == 0 || !m_Feature1) {
        return;
    }
    if (m_Slot1.format != 0 && m_Slot1.format != input) {
        take(m_Slot1);
    } else if (m_Slot2.format != 0 && m_Slot2.format != input) {
        take(m_Slot2);
    } else {
        take(m_Slot1);
    }
}

void ProcessingController::CommitConfig()
{
    // Returns when an earlier posted commit already applied the change.
    if (!m_Dirty.exchange(false)) {
        return;
    }
    // Process settings before selection; ConfigVpss last and only on the transmitter.
    ConfigVideoProcess();
    ConfigVideoSelection();
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        ConfigVpss();
    }
}

void ProcessingController::ConfigVideoProcess()
{
    DisplayType_e output = DISPLAY_TYPE_NONE;
    VideoTimingStandard_e outputStd = VIDEO_TIMING_STD_NONE;
    GetOutputVideoFormatAndTiming(output, outputStd);
    const Slot_t& slot = OutputSlot();
    IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(output, outputStd);
    // Chroma code in the low bits, depth code masked to 16 bits and shifted by 4, e.g. chroma code
    // 1 and depth code 2 give 1 | 32 = 33.
    timing.pixelFormat =
        IpmxCommon::GetTranslateChromaFormatValue(static_cast<VideoChromaFormat_e>(slot.chroma.load())) |
        (IpmxCommon::GetTranslateColorDepth(static_cast<VideoColorDepth_e>(slot.depth.load())) & 0xFFFFu) << 4;
    m_VideoProcess->SetVideoParamRegister(timing);

    const auto input = static_cast<DisplayType_e>(m_InputFormat.load());
    // Test mode uses the reference clock; otherwise the receiver or an unchanged format uses the
    // same clock and a transmitter converting formats uses the ratio mode.
    VideoProcessFpgaHal::GenerateClockMode_e mode = VideoProcessFpgaHal::GENERATE_CLOCK_REFERENCE;
    if (m_TestMode == ENABLE_OFF) {
        mode = (m_UnitMode == UNIT_MODE_RECEIVER || output == input) ? VideoProcessFpgaHal::GENERATE_CLOCK_SAME
                                                                     : VideoProcessFpgaHal::GENERATE_CLOCK_RATIO;
    }
    m_VideoProcess->SetClockGenerate(mode, input, output,
                                     static_cast<VideoTimingStandard_e>(m_InputTimingStandard.load()), outputStd);
    // The receiver keeps the generator running only with seamless switching on and an unchanged
    // output format; the transmitter resets it on every commit.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER || output != m_LastOutputFormat || m_Seamless == ENABLE_OFF) {
        m_VideoProcess->ResetVideoGenerator();
    }
    m_LastOutputFormat = output;
}

void ProcessingController::ConfigVideoSelection()
{
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // The pending black-frame or 5 V action and OSD change are dropped first, since the branch
        // taken below may post none; m_VideoOutputEvent is only replaced when SelectInput posts a
        // new one.
        m_OutputActionEvent.Cancel();
        m_OsdEvent.Cancel();
    }
    if (m_TestMode != ENABLE_OFF) {
        SelectTestPattern();
    } else {
        SelectInput();
    }
    // The thumbnail follows the real source even while the test pattern is shown.
    m_VideoProcess->SetVideoThumbnailInputSelection(GetInputSource());
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        SetOutputChannels();
    }
}

void ProcessingController::SelectTestPattern()
{
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // A loss-of-signal mode may have cut the 5 V supply or closed the transmitter, so the
        // receiver turns both on for the pattern.
        m_Lt86121ex.SetHdmi5vPower(ENABLE_ON);
        m_Mipi.OpenMipiTx();
    }
    m_VideoProcess->SetTpgMode(VideoProcessFpgaHal::VIDEO_TPG_TEST_MODE);
    m_VideoProcess->SetVideoInputSelection(VideoProcessFpgaHal::VIDEO_INPUT_TPG);
    m_Mipi.SetBlackFrame(MipiControlHal::OUTPUT_BLACK_FRAME_NONE, true);
    // The OSD is hidden at once (delay 0) while the test pattern runs.
    Replace(m_OsdEvent, Post([this] { SetOsdOutput(false); }, 0));
}

void ProcessingController::SelectInput()
{
    m_VideoProcess->SetVideoInputSelection(GetInputSource());
    const uint32_t mode = m_OutputVideoMode;
    // Any status other than LOCK_UNLOCKED counts as a picture: OSD off, 5 V on, output opened,
    // black frame removed.
    if (m_ActiveInputStatus != LOCK_UNLOCKED) {
        Replace(m_OsdEvent, Post([this] { SetOsdOutput(false); }, 0));
        m_Lt86121ex.SetHdmi5vPower(ENABLE_ON);
        Replace(m_VideoOutputEvent, Post([this] { SetVideoOutput(true); }, 0));
        m_Mipi.SetBlackFrame(MipiControlHal::OUTPUT_BLACK_FRAME_NONE, true);
        return;
    }
    if (mode == OUTPUT_VIDEO_MODE_CLOSE) {
        m_Lt86121ex.SetHdmi5vPower(ENABLE_ON);
        // The output closes only after VIDEO_OUTPUT_CLOSE_TIMEOUT (4000 ms); a signal back before
        // then replaces this with an open.
        Replace(m_VideoOutputEvent, Post([this] { SetVideoOutput(false); }, VIDEO_OUTPUT_CLOSE_TIMEOUT));
    } else if (mode == OUTPUT_VIDEO_MODE_BLACK || mode == OUTPUT_VIDEO_MODE_BLACK_OSD) {
        m_Lt86121ex.SetHdmi5vPower(ENABLE_ON);
        m_Mipi.OpenMipiTx();
        // The black frame comes after m_BlackFrameDelay seconds, e.g. 1 gives 1000 ms;
        // ConfigBlackFrame checks again then whether the signal is still lost.
        Replace(m_OutputActionEvent, Post([this] { ConfigBlackFrame(); }, m_BlackFrameDelay * MS_PER_S));
    } else if (mode == OUTPUT_VIDEO_MODE_5V_OFF) {
        Replace(m_OutputActionEvent,
                Post([this] { m_Lt86121ex.SetHdmi5vPower(ENABLE_OFF); }, m_Hdmi5vOffDelay * MS_PER_S));
    }
    // Only the receiver drives the OSD: mode 5 shows it after OSD_OUTPUT_TIMEOUT, every other mode
    // hides it at once.
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_Log.debug("Loss signal output mode %d", int(mode));
        const bool show = mode == OUTPUT_VIDEO_MODE_BLACK_OSD;
        Replace(m_OsdEvent, Post([this, show] { SetOsdOutput(show); }, show ? OSD_OUTPUT_TIMEOUT : 0));
    }
}

void ProcessingController::SetOutputChannels()
{
    using VP = VideoProcessFpgaHal;
    // The test pattern goes to both channels through the conversion path.
    if (m_TestMode != ENABLE_OFF) {
        m_VideoProcess->SetVideoOutputSelection(VP::VIDEO_OUTPUT_CHANNEL_0, VP::VIDEO_OUTPUT_CONVERTED);
        m_VideoProcess->SetVideoOutputSelection(VP::VIDEO_OUTPUT_CHANNEL_1, VP::VIDEO_OUTPUT_CONVERTED);
        return;
    }
    const uint32_t input = m_InputFormat;
    // With no known input format the channels stay as they are.
    if (input == 0) {
        return;
    }
    const auto selection = [input](uint32_t format) {
        return format == input ? VP::VIDEO_OUTPUT_AS_INPUT : VP::VIDEO_OUTPUT_CONVERTED;
    };
    // A channel is passed as input when its slot's format equals the input, converted otherwise; a
    // slot of 0 leaves its channel unchanged.
    if (m_Slot1.format != 0) {
        m_VideoProcess->SetVideoOutputSelection(VP::VIDEO_OUTPUT_CHANNEL_0, selection(m_Slot1.format));
    }
    if (m_Slot2.format != 0) {
        m_VideoProcess->SetVideoOutputSelection(VP::VIDEO_OUTPUT_CHANNEL_1, selection(m_Slot2.format));
    }
}

void ProcessingController::ConfigBlackFrame()
{
    // Runs after a delay, so it checks again: a returned signal or test mode ENABLE_ON cancels the
    // black frame.
    if (m_ActiveInputStatus != LOCK_UNLOCKED || m_TestMode == ENABLE_ON) {
        return;
    }
    FpgaMemAdapter& window = FpgaMemAdapter::Instance();
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        // A non-zero format on either MIPI receive port means a picture arrives, so no black
        // frame.
        if (window.Read(REG_MIPI_PORT0_FORMAT) != 0 || window.Read(REG_MIPI_PORT1_FORMAT) != 0) {
            return;
        }
        m_Mipi.SetBlackFrame(MipiControlHal::OUTPUT_BLACK_FRAME_ON, true);
        return;
    }
    if (window.Read(REG_VIDEO_PROCESS_STATUS) != 0) {
        return;
    }
    // The receiver shows the no-input test pattern as the source, with the black frame on.
    m_VideoProcess->SetTpgMode(VideoProcessFpgaHal::VIDEO_TPG_NO_INPUT);
    m_VideoProcess->SetVideoInputSelection(VideoProcessFpgaHal::VIDEO_INPUT_TPG);
    m_Mipi.SetBlackFrame(MipiControlHal::OUTPUT_BLACK_FRAME_ON, false);
}

void ProcessingController::ConfigVpss()
{
    if (m_UnitMode != UNIT_MODE_TRANSMITTER) {
        return;
    }
    DisplayType_e outputFormat = DISPLAY_TYPE_NONE;
    VideoTimingStandard_e outputStd = VIDEO_TIMING_STD_NONE;
    GetOutputVideoFormatAndTiming(outputFormat, outputStd);
    const auto inputFormat = static_cast<DisplayType_e>(m_InputFormat.load());
    const IpmxCommon::VideoInfo_t input = IpmxCommon::GetTranslateVideoInfo(inputFormat);
    const IpmxCommon::VideoInfo_t output = IpmxCommon::GetTranslateVideoInfo(outputFormat);

    VpssController::VpssConfig_t config;
    // Scaling only when width or height differs; equal sizes bypass the scaler.
    config.mode = (input.width != output.width || input.height != output.height) ? VpssController::VPSS_MODE_SCALE
                                                                                 : VpssController::VPSS_MODE_BYPASS;
    const IpmxCommon::VideoAspectRatioInfo_t picture = IpmxCommon::GetTranslateVideoAspectRatioInfo(
        IpmxCommon::GetTranslateVideoResolution(inputFormat), IpmxCommon::GetTranslateVideoResolution(outputFormat));
    // Aspect kept only when scaling and the computed picture rectangle is non-empty; otherwise the
    // picture fills the whole output.
    if (m_AspectRatioMode == ASPECT_RATIO_KEEP && config.mode == VpssController::VPSS_MODE_SCALE &&
        picture.width != 0 && picture.height != 0) {
        config.outputWidth = picture.width;
        config.outputHeight = picture.height;
        config.region = {1, picture.width, picture.height, picture.left, picture.right, picture.top, picture.bottom};
    } else {
        config.outputWidth = output.width;
        config.outputHeight = output.height;
        config.region = {2, output.width, output.height, 0, 0, 0, 0};
    }
    config.inputX = 0;
    config.inputY = 0;
    config.inputWidth = input.width;
    config.inputHeight = input.height;
    config.inputFrameRate = input.frameRate;
    // The scaler is always fed RGB 4:4:4, whatever the slots' chroma setting.
    config.chromaFormat = VIDEO_CHROMA_RGB444;
    config.outputFrameRate = output.frameRate;
    config.outputScanType = output.scanType;
    (void)m_Vpss->Configure(config);
}

void ProcessingController::SetVideoOutput(bool open)
{
    if (open) {
        m_Log.debug("%s: Open video output.", "SetVideoOutput");
        m_Mipi.OpenMipiTx();
    } else {
        m_Log.debug("%s: Close video output.", "SetVideoOutput");
        m_Mipi.CloseMipiTx();
    }
}

void ProcessingController::SetOsdOutput(bool show)
{
    if (show) {
        m_Log.debug("%s: Open osd output.", "SetOsdOutput");
        m_OsdState = true;
        m_OsdSubscribers.Fire(true);
    } else if (m_OsdState.exchange(false)) {
        m_Log.debug("%s: Close osd output.", "SetOsdOutput");
        m_OsdSubscribers.Fire(false);
    }
}

XP::CSchedule::CEvent ProcessingController::Post(XP::CSchedule::Callback callback, uint32_t ms)
{
    // Runs callback on the shared schedule after ms milliseconds; the returned handle lets the
    // caller cancel or replace it.
    return m_Schedule.AddEvent(std::move(callback), ms, false);
}

void ProcessingController::PostTracked(XP::CSchedule::Callback callback)
{
    // The handles are kept only so that destruction can cancel what is still pending; the
    // finished ones go first, or a stream of events would grow the list without end.
    std::erase_if(m_Posted, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    m_Posted.push_back(Post(std::move(callback), 0));
}

size_t ProcessingController::HeldEventCount() const
{
    // m_Posted is changed under m_EventLock by PostTracked, so it is counted under the same lock.
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_Posted.size();
}

void ProcessingController::Replace(XP::CSchedule::CEvent& slot, XP::CSchedule::CEvent event)
{
    // The action posted before (a close of the output, a black frame, the OSD) no longer
    // matches the signal state, so it must not run after its successor.
    std::lock_guard<std::mutex> lock(m_EventLock);
    slot.Replace(std::move(event));
}

uint32_t ProcessingController::Read(const char* name, const CSF::COid& inst) const
{
    // Reads the server's current value of name at inst as an unsigned number.
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}
