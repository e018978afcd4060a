/*
 * Drives the unit's local video input. Parameter events become stored settings and a posted
 * commit. The commit runs on the schedule: it opens or closes the MIPI and audio receivers and
 * sets them up for HDMI, USB-C or the IP path. While a local connector is selected, a periodic
 * status poll turns chip readings into the published hdmiinput variables, and a self-rescheduling
 * hot-plug poll debounces the connectors. A separate restore cycle, started and stopped through a
 * generation counter, counts ticks with a hot plug but no picture and resets the bridge chip;
 * economy mode turns the chip and the polls off and back on.
 */
#include "video/HdmiInputSource.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/DigitalAudioHal.h"
#include "hal/MipiControlHal.h"
#include "ipmx/IpmxCommon.h"
#include "video/EventValue.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Requester name passed with every GetVar read.
constexpr const char* REQUESTER = "csf.server";
// Instance of the unit-wide settings, as opposed to m_Inst, which is this source's own instance.
const CSF::COid ROOT_INST(".0");

// Followed settings and the instance pattern of each sink.
struct SinkRow_t {
    const char* name;
    const char* pattern;
};
// Registered in the constructor and unregistered in the destructor with the same pattern, so the
// two calls match row for row.
constexpr SinkRow_t SINKS[] = {
    {"inputselectionActiveSrc", ".%"},
    {"inputselectionActiveVideoFormat", ".%"},
    {"inputselectionActiveVideoTimingStandard", ".%"},
    {"inputselectionInputEnable", ".%"},
    {"inputselectionLoopBackEnable", ".%"},
    {"inputselectionRestoreEnable", ".%"},
    {"inputselectionActiveVideoChromaFormat", ".0"},
    {"inputselectionActiveVideoColorDepth", ".0"},
    {"outputState", ".0"},
    {"edidUpdateFlag", ".1"},
    {"hdrStatus", ".0"},
    {"unitEconomyMode", ".%"},
};
// Followed only on a receiver, since only ApplyReceivePath's receiver branch reads
// m_DecodeTestMode.
constexpr SinkRow_t RECEIVER_SINK = {"testmodedecodeEnable", ".1"};

constexpr uint32_t ECONOMY_ON = 1;
constexpr uint32_t OUTPUT_STATE_CLOSED = 2;
constexpr uint32_t DECODE_TEST_OFF = 2;
// Source type published at a chip reading when the digital audio receiver reports a sample rate of
// 0.
constexpr uint32_t AUDIO_SOURCE_TYPE_NO_RATE = 1;

// The two connectors the bridge chip serves; any other type, such as INPUT_TYPE_IP, keeps the
// status and hot-plug polls stopped after a commit.
bool IsLocalInput(uint32_t inputType)
{
    return inputType == INPUT_TYPE_HDMI || inputType == INPUT_TYPE_USBC;
}

} // namespace

// Decisions of one restore tick: reset the MIPI TX, reset the chip, or give up with the elapsed
// seconds to log. All are false by default, so a run that skips RestoreTick does nothing.
struct HdmiInputSource::RestoreActions_t {
    bool resetMipiTx = false;
    bool resetChip = false;
    bool giveUp = false;
    uint32_t seconds = 0;
};

// UpdateStatus compares whole records with this to decide on a colorimetry read;
// audioChannelSamples is included, so a sample-rate change alone while locked also causes a read.
bool HdmiInputSource::HdmiInputStatus_t::operator==(const HdmiInputStatus_t& o) const
{
    return videoFormat == o.videoFormat && chromaFormat == o.chromaFormat && colorDepth == o.colorDepth &&
           audioSourceType == o.audioSourceType && audioChannelNumber == o.audioChannelNumber &&
           audioChannelNumberLayout == o.audioChannelNumberLayout && audioChannelLayout == o.audioChannelLayout &&
           audioChannelSamples == o.audioChannelSamples && audioBitDepth == o.audioBitDepth;
}

HdmiInputSource::HdmiInputSource(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                 Lt8668sxControlHal& lt8668sx, MipiControlHal& mipi, DigitalAudioHal& digitalAudio)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Mipi(mipi),
      m_Lt8668sx(lt8668sx),
      m_DigitalAudio(digitalAudio),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.HdmiInputSource" + inst.OidStr()))
{
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this);
    (void)m_Engine.UpdateVar("hdmiinputConnectionStatus", m_Inst, "0");
    (void)m_Engine.UpdateVar("hdmiinputHotPlugStatus", m_Inst, "0");
    // The mode must be known before RegisterSinks, which adds the receiver-only sink, and it stays
    // fixed so the destructor unregisters the same set.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    RegisterSinks(true);
    // UpdateVars sets m_Dirty and m_ChipSwitch, so the first commit applies the full receive path
    // and switches the chip for the input type it read.
    UpdateVars();
    PostCommit();
    // The restore cycle runs from construction on; inputselectionRestoreEnable events later close
    // or reopen it.
    RestoreOpen();
}

HdmiInputSource::~HdmiInputSource()
{
    RegisterSinks(false);
    m_Engine.ForgetHandler(this);
    // m_Closing is set under the lock that PostCommit, StartPolls, RestoreOpen, HotPlugProcess and
    // RestoreProcess check before posting, so nothing new is posted after these cancels.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Closing = true;
    m_StatusEvent.Cancel();
    m_HotPlugEvent.Cancel();
    m_RestoreEvent.Cancel();
    for (auto& commit : m_Commits) {
        commit.Cancel();
    }
}

void HdmiInputSource::RegisterSinks(bool on)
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
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        apply(RECEIVER_SINK);
    }
}

uint32_t HdmiInputSource::ParseEventValue(const std::string& text)
{
    return EventValue::Parse(text);
}

// exchange returns the previous value: storing 3 over 3 reports no change and leaves m_Dirty as it
// was, while storing 4 over 3 sets it.
bool HdmiInputSource::Store(std::atomic<uint32_t>& setting, uint32_t value)
{
    if (setting.exchange(value) == value) {
        return false;
    }
    m_Dirty = true;
    return true;
}

void HdmiInputSource::HandleEvent(const std::string& name, const CSF::COid& /*inst*/, const std::string& oldVal,
                                  const std::string& newVal, const CSF::CParam& /*value*/)
{
    const uint32_t value = ParseEventValue(newVal);
    // Settings where 0 means "no value" and leaves the setting as it is.
    struct Setting_t {
        const char* name;
        std::atomic<uint32_t>* setting;
    };
    const Setting_t ignoreZero[] = {
        {"inputselectionInputEnable", &m_InputEnable},
        {"inputselectionLoopBackEnable", &m_LoopBack},
        {"inputselectionActiveVideoChromaFormat", &m_ChromaFormat},
        {"inputselectionActiveVideoColorDepth", &m_ColorDepth},
        {"testmodedecodeEnable", &m_DecodeTestMode},
    };
    if (name == "inputselectionActiveSrc") {
        if (value == 0) {
            return;
        }
        (void)Store(m_InputType, value);
        // With a change pending, switching to or from the IP source sets m_ChipSwitch, so
        // ApplyReceivePath enables or disables the bridge chip once; a switch from HDMI to USB-C
        // leaves the chip alone.
        if (m_Dirty && (value == INPUT_TYPE_IP || ParseEventValue(oldVal) == INPUT_TYPE_IP)) {
            m_ChipSwitch = true;
        }
        PostCommit();
        return;
    }
    // These rows post a commit only for a non-zero value, and that commit still returns early if
    // Store saw no change and nothing else is pending.
    for (const auto& row : ignoreZero) {
        if (name == row.name) {
            if (value != 0) {
                (void)Store(*row.setting, value);
                PostCommit();
            }
            return;
        }
    }
    if (name == "inputselectionActiveVideoFormat") {
        if (value == 0) {
            return;
        }
        (void)Store(m_VideoFormat, value);
        // A new requested format restarts an open restore cycle with zero counters; a closed cycle
        // stays closed.
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            open = m_RestoreState == RESTORE_OPEN;
        }
        if (open) {
            RestoreOpen();
        }
        PostCommit();
    } else if (name == "inputselectionActiveVideoTimingStandard") {
        (void)Store(m_TimingStandard, value);
        // Unlike the zero-ignoring rows, a timing standard of 0 is stored and committed too.
        PostCommit();
    } else if (name == "outputState") {
        // Stored without Store, so even an unchanged value marks the configuration dirty and is
        // applied again.
        m_OutputState = value;
        m_Dirty = true;
        PostCommit();
    } else if (name == "inputselectionRestoreEnable") {
        // Any value other than 1, 0 included, closes the restore cycle.
        if (value == 1) {
            RestoreOpen();
        } else {
            RestoreClose();
        }
    } else if (name == "edidUpdateFlag") {
        // Only the exact text "1" forces a reapply; the parsed value is not used here.
        if (newVal == "1") {
            m_Dirty = true;
            PostCommit();
        }
    } else if (name == "hdrStatus") {
        // Only asks the next status poll to reread the colorimetry; nothing is committed.
        if (IsLocalInput(m_InputType)) {
            m_ColorimetryRefresh.store(true, std::memory_order_release);
        }
    } else if (name == "unitEconomyMode") {
        // CommitConfig compares this with m_AppliedEconomy to enter or leave economy mode.
        m_Economy = value;
        m_Dirty = true;
        PostCommit();
    }
}

void HdmiInputSource::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Closing) {
        return;
    }
    // Each event posts its own commit; the handles are kept only so that destruction can
    // cancel the ones still pending.
    std::erase_if(m_Commits, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    // Finished handles are pruned first, so the vector holds only commits that have not run yet.
    // Extra queued commits are harmless, because a later one finds m_Dirty cleared and returns
    // unless a new setting arrived.
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}

void HdmiInputSource::UpdateVars()
{
    auto read = [&](const char* name, const CSF::COid& inst) {
        return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
    };
    m_InputEnable = read("inputselectionInputEnable", ROOT_INST);
    m_LoopBack = read("inputselectionLoopBackEnable", ROOT_INST);
    m_ChromaFormat = read("inputselectionActiveVideoChromaFormat", ROOT_INST);
    m_ColorDepth = read("inputselectionActiveVideoColorDepth", ROOT_INST);
    // The video format is read from this instance's own published hdmiinputVideoFormat, not from
    // the input selection. m_TimingStandard and m_Economy are not read here and keep their values.
    m_VideoFormat = read("hdmiinputVideoFormat", m_Inst);
    m_InputType = CommonInterface::GetActiveInputType(m_Engine);
    m_OutputState = read("outputState", ROOT_INST);
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_DecodeTestMode = read("testmodedecodeEnable", CSF::COid(".1"));
    }
    // Makes the next receiver-mode commit set the bridge chip to match the input type, whatever
    // happened before.
    m_ChipSwitch = true;
    m_Dirty = true;
}

void HdmiInputSource::CommitConfig()
{
    const uint32_t economy = m_Economy;
    // Economy changes come first: entering returns with m_Dirty cleared and skips the receive path
    // for this commit. On leaving, SetEconomyMode's UpdateVars marks everything dirty, that flag
    // is cleared, and the full path is applied below. Otherwise exchange(false) clears the flag
    // before the work, so a setting stored while this commit runs marks it dirty again for its own
    // posted commit.
    if (economy != m_AppliedEconomy) {
        m_AppliedEconomy = economy;
        SetEconomyMode(economy);
        if (economy == ECONOMY_ON) {
            m_Dirty = false;
            return;
        }
        m_Dirty = false;
    } else if (!m_Dirty.exchange(false)) {
        return;
    }
    // Polls are stopped before the receive path changes and restarted only for a local input, so
    // an IP source gets no status or hot-plug polling.
    StopPolls();
    ApplyReceivePath();
    if (IsLocalInput(m_InputType)) {
        StartPolls();
    }
}

void HdmiInputSource::ApplyReceivePath()
{
    const auto format = static_cast<DisplayType_e>(m_VideoFormat.load());
    const auto inputType = static_cast<InputType_e>(m_InputType.load());
    const auto chroma = static_cast<VideoChromaFormat_e>(m_ChromaFormat.load());
    const auto depth = static_cast<VideoColorDepth_e>(m_ColorDepth.load());
    const auto timing = static_cast<VideoTimingStandard_e>(m_TimingStandard.load());
    // A closed output overrides the unit mode. On a receiver whose decode test mode is not
    // DECODE_TEST_OFF, or with an unknown mode, the path is left as it is.
    if (m_OutputState == OUTPUT_STATE_CLOSED) {
        CloseRx();
    } else if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        OpenRx();
        (void)m_Mipi.SetMipiRx(format, inputType, static_cast<Enable_e>(m_LoopBack.load()), chroma, depth, timing);
    } else if (m_UnitMode == UNIT_MODE_RECEIVER && m_DecodeTestMode == DECODE_TEST_OFF) {
        if (!IsLocalInput(inputType)) {
            CloseRx();
            // exchange consumes the switch flag, so the chip is disabled or enabled only on the
            // commit that follows a change to or from IP, not on every commit.
            if (m_ChipSwitch.exchange(false)) {
                m_Lt8668sx.Disable();
            }
        } else {
            if (m_ChipSwitch.exchange(false)) {
                m_Lt8668sx.Enable();
            }
            OpenRx();
            (void)m_Mipi.SetLoopBack(format, inputType, chroma, depth, timing);
        }
    }
}

void HdmiInputSource::OpenRx()
{
    m_Mipi.OpenMipiRx();
    m_DigitalAudio.OpenAudioRx();
}

void HdmiInputSource::CloseRx()
{
    m_Mipi.CloseMipiRx();
    m_DigitalAudio.CloseAudioRx();
}

void HdmiInputSource::StartPolls()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    m_HotPlugEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
    m_HotPlugEvent = m_Schedule.AddEvent([this] { HotPlugProcess(); }, HOT_PLUG_SLOW_MS, false);
}

void HdmiInputSource::StopPolls()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusEvent.Cancel();
    m_HotPlugEvent.Cancel();
}

void HdmiInputSource::SetEconomyMode(uint32_t economy)
{
    if (economy == ECONOMY_ON) {
        SW_LOG_DEBUG(m_Log, "%s Enter economy mode", "SetEconomyMode");
        RestoreClose();
        m_Lt8668sx.Disable();
        CloseRx();
        StopPolls();
        return;
    }
    SW_LOG_INFO(m_Log, "%s Exit economy mode", "SetEconomyMode");
    RestoreOpen();
    m_Lt8668sx.Enable();
    UpdateVars();
}

HdmiInputSource::HdmiInputStatus_t HdmiInputSource::GetTranslateStatus(const Lt8668sxControlHal::Status_t& chip)
{
    // Width, height, frame rate and scan type are first mapped to a DisplayType_e, and the timing
    // standard is then derived from that format together with the chip's horizontal and vertical
    // totals.
    HdmiInputStatus_t status;
    IpmxCommon::VideoInfo_t info;
    info.width = chip.width;
    info.height = chip.height;
    info.frameRate = chip.frameRate;
    info.scanType = chip.scanType;
    const DisplayType_e format = IpmxCommon::GetTranslateVideoFormat(info);
    status.videoFormat = format;
    status.timingStandard =
        IpmxCommon::GetVideoTimingStd(format, static_cast<int>(chip.hTotal), static_cast<int>(chip.vTotal));
    status.chromaFormat = chip.chromaFormat;
    status.colorDepth = chip.colorDepth;
    status.audioSourceType = chip.audioSourceType;
    status.audioChannelNumber = IpmxCommon::GetTranslateAudioChannels(chip.audioChannelNumber);
    status.audioChannelNumberLayout = IpmxCommon::GetTranslateAudioChannels(chip.audioLayoutChannelNumber);
    status.audioChannelLayout = chip.audioChannelAllocation;
    status.audioBitDepth = chip.audioSampleSize;
    // The input counts as locked only when format, chroma and depth are all non-zero; any zero
    // field reports LOCK_UNLOCKED.
    const bool present = status.chromaFormat != 0 && status.colorDepth != 0 && status.videoFormat != 0;
    status.connectionStatus = present ? LOCK_LOCKED : LOCK_UNLOCKED;
    return status;
}

Colorimetry_e HdmiInputSource::GetInputColorimetry()
{
    // Any input type other than USB-C, IP included, reads the HDMI colorimetry.
    return m_InputType == INPUT_TYPE_USBC ? m_Lt8668sx.GetUsbcInputColorimetry() : m_Lt8668sx.GetHdmiInputColorimetry();
}

uint32_t HdmiInputSource::GetInputSampleRate()
{
    return m_DigitalAudio.GetNonStandardPcmSampleRate();
}

HdmiInputSource::HdmiInputStatus_t HdmiInputSource::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Status;
}

void HdmiInputSource::UpdateStatus()
{
    // The sample rate is read every tick, the chip only every STATUS_READ_DIVISOR ticks. With 500
    // ms and 10 that is one chip reading every 5 s; the nine ticks in between republish the last
    // record with only audioChannelSamples updated.
    const uint32_t rate = GetInputSampleRate();
    const HdmiInputStatus_t old = GetStatus();
    HdmiInputStatus_t next = old;
    if (++m_StatusTick >= STATUS_READ_DIVISOR) {
        m_StatusTick = 0;
        next = GetTranslateStatus(m_Lt8668sx.GetStatus());
        // Colorimetry is not part of the chip reading; it is carried over and replaced only by the
        // fetch below.
        next.colorimetry = old.colorimetry;
        if (rate == 0) {
            next.audioSourceType = AUDIO_SOURCE_TYPE_NO_RATE;
        }
    }
    next.audioChannelSamples = rate;
    // exchange consumes a refresh requested by hdrStatus or by a MIPI TX reset, so one request
    // causes one read.
    const bool refresh = m_ColorimetryRefresh.exchange(false, std::memory_order_acq_rel);
    bool fetch = refresh;
    // Without a request there are three cases. Unlocked to locked reads the colorimetry. Locked to
    // locked reads it when operator== sees a change, e.g. the sample rate moving from 48000 to
    // 44100. Locked to unlocked clears it to COLORIMETRY_NONE.
    if (!refresh) {
        if (old.connectionStatus == LOCK_UNLOCKED) {
            fetch = next.connectionStatus == LOCK_LOCKED;
        } else if (next.connectionStatus == LOCK_LOCKED) {
            fetch = next != old;
        } else if (next.connectionStatus == LOCK_UNLOCKED && old.connectionStatus == LOCK_LOCKED) {
            next.colorimetry = COLORIMETRY_NONE;
        }
    }
    if (fetch) {
        next.colorimetry = GetInputColorimetry();
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Status = next;
    }
    // Every field is published on every tick, changed or not, with m_HotPlugStatus as
    // HotPlugProcess last recorded it.
    Publish(next, m_HotPlugStatus);
}

void HdmiInputSource::Publish(const HdmiInputStatus_t& s, uint32_t hotPlug)
{
    const std::pair<const char*, uint32_t> rows[] = {
        {"hdmiinputVideoFormat", s.videoFormat},
        {"hdmiinputVideoTimingStandard", s.timingStandard},
        {"hdmiinputVideoChromaFormat", s.chromaFormat},
        {"hdmiinputVideoBitDepth", s.colorDepth},
        {"hdmiinputVideoColorimetry", s.colorimetry},
        {"hdmiinputAudioSourceType", s.audioSourceType},
        {"hdmiinputAudioChannelNumber", s.audioChannelNumber},
        {"hdmiinputAudioChannelNumberLayout", s.audioChannelNumberLayout},
        {"hdmiinputAudioChannelLayout", s.audioChannelLayout},
        {"hdmiinputAudioChannelSamples", s.audioChannelSamples},
        {"hdmiinputAudioBitDepth", s.audioBitDepth},
        {"hdmiinputConnectionStatus", s.connectionStatus},
        {"hdmiinputHotPlugStatus", hotPlug},
    };
    // Values are written as decimal text on this source's instance; the results are ignored.
    for (const auto& [name, value] : rows) {
        (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
    }
}

void HdmiInputSource::HotPlugProcess()
{
    // The USB-C line is read on every poll whatever the input type, since it also feeds
    // g_usbConnectStatus.
    const uint32_t usbc = m_Lt8668sx.GetUsbcHotPlugState() ? 1 : 0;
    uint32_t nextMs = HOT_PLUG_SLOW_MS;
    // A reading that differs from the previous one defers the g_usbConnectStatus update and
    // shortens the next poll to HOT_PLUG_FAST_MS; the next equal reading publishes it. After five
    // deferrals in a row (USBC_DEBOUNCE_POLLS), even a line that is still changing is published.
    if (usbc != m_LastUsbc && m_UsbcDebounce < USBC_DEBOUNCE_POLLS) {
        ++m_UsbcDebounce;
        nextMs = HOT_PLUG_FAST_MS;
    } else {
        g_usbConnectStatus = usbc == 1;
        m_UsbcDebounce = 0;
    }
    {
        // The poll reschedules itself, sooner during a USB-C change; m_Closing stops it during
        // destruction.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Closing) {
            m_HotPlugEvent.Cancel();
            m_HotPlugEvent = m_Schedule.AddEvent([this] { HotPlugProcess(); }, nextMs, false);
        }
    }
    m_LastUsbc = usbc;
    const uint32_t inputType = m_InputType;
    uint32_t hotPlug = 0;
    if (inputType == INPUT_TYPE_HDMI) {
        hotPlug = m_Lt8668sx.GetHdmiHotPlugState() ? 1 : 0;
    } else if (inputType == INPUT_TYPE_USBC) {
        hotPlug = usbc;
    }
    // A new hot-plug level is only recorded here and is committed on the next poll if that reads
    // the same. Example: HDMI goes from 0 to 1. Poll A stores 1 and returns. Poll B reads 1 again
    // and, since that differs from m_LastCommittedHotPlug, reapplies the receive path.
    if (hotPlug != m_HotPlugStatus) {
        m_HotPlugStatus = hotPlug;
        return;
    }
    if (IsLocalInput(inputType) && hotPlug != m_LastCommittedHotPlug) {
        SW_LOG_DEBUG(m_Log, "HDMI/USBC Input HPD: hotPlugState=%d\n", static_cast<int>(hotPlug));
        m_LastCommittedHotPlug = hotPlug;
        m_Dirty = true;
        // Called directly because this already runs on the schedule's thread; the commit also
        // stops and restarts the polls, this hot-plug event included.
        CommitConfig();
    }
}

void HdmiInputSource::RestoreOpen()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RestoreEvent.Cancel();
    // Bumping the generation makes a RestoreProcess run that already passed its first lock discard
    // its reading and skip rescheduling; this call posts the next run itself.
    ++m_RestoreGeneration;
    m_RestoreCount = 0;
    m_MipiResetCount = 0;
    m_AbnormalTicks = 0;
    m_RestoreState = RESTORE_OPEN;
    if (!m_Closing) {
        m_RestoreEvent = m_Schedule.AddEvent([this] { RestoreProcess(); }, RESTORE_PERIOD_MS, false);
    }
}

void HdmiInputSource::RestoreClose()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RestoreEvent.Cancel();
    ++m_RestoreGeneration;
    m_RestoreState = RESTORE_CLOSED;
    // Counters are set to their limits here; RestoreOpen resets them to zero.
    m_RestoreCount = RESTORE_LIMIT;
    m_MipiResetCount = MIPI_RESET_LIMIT;
    m_AbnormalTicks = ABNORMAL_TICK_LIMIT;
}

HdmiInputSource::RestoreActions_t HdmiInputSource::RestoreTick(uint32_t port0, uint32_t port1, uint32_t published)
{
    RestoreActions_t actions;
    // Runs under m_Lock. When both MIPI ports carry a format, the tick is abnormal only if a hot
    // plug is present and no format is published.
    const bool hotPlug = m_HotPlugStatus != 0;
    bool abnormal = false;
    if (port0 != 0 && port1 != 0) {
        abnormal = hotPlug && published == 0;
    } else {
        // With a port silent, a published format asks for a MIPI TX reset, at most
        // MIPI_RESET_LIMIT + 1 times per open, since counts 0 to 6 pass the check. The tick is
        // abnormal whenever a hot plug is present.
        if (published != 0 && m_MipiResetCount <= MIPI_RESET_LIMIT) {
            ++m_MipiResetCount;
            actions.resetMipiTx = true;
        }
        abnormal = hotPlug;
    }
    // Any normal tick restarts the count, so only ABNORMAL_TICK_LIMIT consecutive abnormal ticks,
    // 12 s at one run per RESTORE_PERIOD_MS, lead to a chip reset.
    m_AbnormalTicks = abnormal ? m_AbnormalTicks + 1 : 0;
    if (m_AbnormalTicks >= ABNORMAL_TICK_LIMIT) {
        m_AbnormalTicks = 0;
        ++m_RestoreCount;
        // The fifth such reset is replaced by giving up, and the logged time is 5 × 12 × 2 = 120
        // seconds.
        if (m_RestoreCount >= RESTORE_LIMIT) {
            actions.giveUp = true;
            actions.seconds = static_cast<uint32_t>(m_RestoreCount) * ABNORMAL_TICK_LIMIT * 2;
        } else {
            actions.resetChip = true;
        }
    }
    return actions;
}

void HdmiInputSource::RestoreProcess()
{
    // Driver and engine reads happen outside the lock, so the generation taken here detects a
    // RestoreOpen or RestoreClose that ran in the meantime.
    uint32_t generation = 0;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        generation = m_RestoreGeneration;
        open = m_RestoreState == RESTORE_OPEN;
    }
    const auto inputType = static_cast<InputType_e>(m_InputType.load());
    RestoreActions_t actions;
    // When the cycle is closed or the input is IP, the actions stay empty, but the run still
    // reschedules below while its generation is current.
    if (open && IsLocalInput(inputType)) {
        const uint32_t port0 = m_Mipi.GetMipiPort0VideoFormat();
        const uint32_t port1 = m_Mipi.GetMipiPort1VideoFormat();
        const uint32_t published = m_Engine.GetVar(REQUESTER, "hdmiinputVideoFormat", m_Inst).Val().ToUInt32(0);
        std::lock_guard<std::mutex> lock(m_Lock);
        // A restore opened or closed meanwhile has restarted the counters; this reading is stale.
        if (generation == m_RestoreGeneration) {
            actions = RestoreTick(port0, port1, published);
        }
    }
    if (actions.resetMipiTx) {
        SW_LOG_WARN(m_Log, "%s:%d The lt8668 input abnormal, reset mipi tx", __func__, __LINE__);
        m_Lt8668sx.ResetMipiTx();
        // The reset may change what the chip reports, so the next status poll rereads the
        // colorimetry.
        m_ColorimetryRefresh.store(true, std::memory_order_release);
    }
    if (actions.giveUp) {
        SW_LOG_ERROR(m_Log, "Unable to restore the LT8668 for %u seconds", actions.seconds);
        // Giving up returns without rescheduling, and the cycle stays stopped until RestoreOpen
        // runs again, e.g. on a new video format or a restore-enable event.
        return;
    }
    if (actions.resetChip) {
        SW_LOG_WARN(m_Log, "Need to restore input, reset lt8668sx!\n");
        // After the chip reset, the MIPI side reapplies the chip configuration for the current
        // input type, chroma and depth.
        m_Lt8668sx.Reset();
        (void)m_Mipi.RestoreLt8668sxConfig(inputType, static_cast<VideoChromaFormat_e>(m_ChromaFormat.load()),
                                           static_cast<VideoColorDepth_e>(m_ColorDepth.load()));
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // When a restore was opened meanwhile, its own run is already posted.
    if (!m_Closing && generation == m_RestoreGeneration) {
        m_RestoreEvent.Cancel();
        m_RestoreEvent = m_Schedule.AddEvent([this] { RestoreProcess(); }, RESTORE_PERIOD_MS, false);
    }
}
