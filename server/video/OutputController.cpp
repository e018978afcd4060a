/*
 * Resolves the unit's output video format from whichever input is active and publishes it. The
 * constructor builds the outputs and registers parameter sinks. HandleEvent stores changed source
 * values in atomic fields and posts CommitConfig to the shared schedule, which reruns UpdateVars
 * only when the dirty flag was set. UpdateVars reads the active source's parameters, falls back to
 * the active input's format on zeros, publishes the result and passes three configuration values
 * to the subscribers. Posted commits are kept so the destructor can cancel them.
 */
#include "video/OutputController.h"

#include "audio/DanteAudioOutput.h"
#include "common/MockOutput.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxOutput.h"
#include "video/EventValue.h"
#include "video/HdmiOutput.h"
#include "video/NdiOutput.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// User name for every GetVar in Read.
constexpr char DB_AUTH_USER[] = "csf.server";
// Instance shared by the output objects and by the source parameters read and sunk below; m_Inst
// (instance 0) carries the "Output" group.
const CSF::COid OUTPUT_INST(".1");
// Read from m_Inst on each UpdateVars and handed to the subscribers as a name-to-value map.
const char* const CONFIG_KEYS[] = {"outputVideoMode", "outputVideoModeTimeout", "outputHdmi5vCloseTimeout"};

// Decoder and test-pattern parameters, sunk only in receiver mode.
const char* const DECODE_SINKS[] = {
    "testmodedecodeEnable",
    "testmodedecodeVideoFormat",
    "testmodedecodeVideoChromaFormat",
    "testmodedecodeVideoColorDepth",
    "videowallVideoOutputFormat",
    "videodecodeOutputTimingStandard",
    "videodecodeOutputChromaFormat",
    "videodecodeOutputColorDepth",
    "videodecodeConvertOutputChromaFormat",
    "videodecodeConvertOutputColorDepth",
};

// A USB-C input takes the HDMI input's parameters.
bool IsHdmiSource(uint32_t source)
{
    return source == INPUT_TYPE_HDMI || source == INPUT_TYPE_USBC;
}

} // namespace

OutputController::OutputController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                                   MipiControlHal& mipi, Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex,
                                   DanteAudioHal& danteAudio)
    : m_Log(log4cpp::Category::getInstance("sw.OutputController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpFpgaHal(ipFpgaHal),
      m_Mipi(mipi),
      m_Inst(CSF::COid(0u))
{
    (void)m_Engine.CreateGroup("Output", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Read once and before UpdateVars (the test-mode read) and RegisterSinks (the decode sinks),
    // which both depend on it; a later mode change is not followed.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    UpdateVars();
    BuildOutputs(server, lt9611uxc, lt86121ex, danteAudio);
    RegisterSinks();
}

OutputController::~OutputController()
{
    // Sinks are unregistered first so that no HandleEvent posts a commit after the pending ones
    // are cancelled.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.UnregisterVarSink(name, this, inst);
    }
    {
        std::lock_guard<std::mutex> lock(m_CommitLock);
        for (auto& commit : m_Commits) {
            // Cancel drops each commit not yet run; otherwise CommitConfig could touch this object
            // after destruction.
            commit.Cancel();
        }
        m_Commits.clear();
    }
    m_DanteOutputs.clear();
    m_NdiOutputs.clear();
    m_IpmxOutputs.clear();
    m_HdmiOutputs.clear();
    m_MockOutputs.clear();
    m_ConfigSubscribers.Clear();
}

void OutputController::BuildOutputs(CSF::CCsfServer& server, Lt9611uxcControlHal& lt9611uxc,
                                    Lt86121exControlHal& lt86121ex, DanteAudioHal& danteAudio)
{
    // One IPMX sender per AV group whose compression the unit has.
    DiscoverFeatures* features = DiscoverFeatures::Instance();
    // JPEG XS support gives the sender on ".1" and AVC/HEVC the one on ".2"; either, both or none
    // may exist.
    if (features->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        m_IpmxOutputs.push_back(std::make_unique<IpmxOutput>(server, CSF::COid(".1"), m_Schedule, m_IpFpgaHal));
    }
    if (features->IsFeatureSupported(DiscoverFeatures::FEATURE_AVC_HEVC)) {
        m_IpmxOutputs.push_back(std::make_unique<IpmxOutput>(server, CSF::COid(".2"), m_Schedule, m_IpFpgaHal));
    }
    if (features->IsFeatureSupported(DiscoverFeatures::FEATURE_DANTE)) {
        m_DanteOutputs.push_back(std::make_unique<DanteAudioOutput>(server, OUTPUT_INST, m_Schedule, danteAudio));
    }
    // The NDI output table and the HDMI output are built regardless of features.
    m_NdiOutputs.push_back(std::make_unique<NdiOutput>(server, OUTPUT_INST, m_Schedule));
    m_HdmiOutputs.push_back(
        std::make_unique<HdmiOutput>(server, OUTPUT_INST, m_Schedule, m_Mipi, lt9611uxc, lt86121ex));
}

void OutputController::RegisterSinks()
{
    // ".%" matches the active source on any instance; the other sinks each watch one instance.
    m_Sinks.emplace_back("inputselectionActiveSrc", ".%");
    for (const char* name : {"hdmiinputVideoFormat", "hdmiinputVideoChromaFormat", "hdmiinputVideoBitDepth",
                             "hdmiinputVideoTimingStandard"}) {
        m_Sinks.emplace_back(name, OUTPUT_INST.OidStr());
    }
    for (const char* name : {"inputselectionActiveVideoFormat", "inputselectionActiveVideoChromaFormat",
                             "inputselectionActiveVideoColorDepth"}) {
        m_Sinks.emplace_back(name, m_Inst.OidStr());
    }
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        for (const char* name : DECODE_SINKS) {
            m_Sinks.emplace_back(name, OUTPUT_INST.OidStr());
        }
    }
    // m_Sinks keeps the exact pairs, so the destructor unregisters exactly what was registered.
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.RegisterVarSink(name, this, inst);
    }
}

void OutputController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                   const std::string& newVal, const CSF::CParam&)
{
    m_Log.debug("%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
                oldVal.c_str(), newVal.c_str());
    // A row per label: the value it stores, and which sources it counts for.
    enum Scope_e { ANY_SOURCE, HDMI_SOURCE, IP_SOURCE };
    struct Row_t {
        const char* label;
        std::atomic<uint32_t>* field;
        Scope_e scope;
    };
    // Two labels may feed one field: m_DisplayType takes hdmiinputVideoFormat only while the
    // active source is HDMI or USB-C, and videowallVideoOutputFormat only while it is IP. Both
    // timing-standard labels count for any source, so the last one received wins.
    const Row_t rows[] = {
        {"inputselectionActiveSrc", &m_ActiveSrc, ANY_SOURCE},
        {"testmodedecodeEnable", &m_TestMode, ANY_SOURCE},
        {"hdmiinputVideoFormat", &m_DisplayType, HDMI_SOURCE},
        {"hdmiinputVideoChromaFormat", &m_ChromaFormat, HDMI_SOURCE},
        {"hdmiinputVideoBitDepth", &m_ColorDepth, HDMI_SOURCE},
        {"videowallVideoOutputFormat", &m_DisplayType, IP_SOURCE},
        {"videodecodeOutputChromaFormat", &m_ChromaFormat, IP_SOURCE},
        {"videodecodeOutputColorDepth", &m_ColorDepth, IP_SOURCE},
        {"videodecodeConvertOutputChromaFormat", &m_ProcessChromaFormat, IP_SOURCE},
        {"videodecodeConvertOutputColorDepth", &m_ProcessColorDepth, IP_SOURCE},
        {"videodecodeOutputTimingStandard", &m_TimingStandard, ANY_SOURCE},
        {"hdmiinputVideoTimingStandard", &m_TimingStandard, ANY_SOURCE},
    };
    // In the test-pattern and row-table branches a value of 0 is never stored.
    const uint32_t value = EventValue::Parse(newVal);
    if (label == "testmodedecodeVideoFormat" || label == "testmodedecodeVideoChromaFormat" ||
        label == "testmodedecodeVideoColorDepth") {
        // Only the test pattern's format counts, and UpdateVars reads it again.
        if (value == 0 || m_TestMode != ENABLE_ON) {
            return;
        }
        m_Dirty = true;
        PostCommit();
        return;
    }
    // The active input's format is only a fall-back read by UpdateVars, so any change marks dirty
    // without storing or checking the value.
    if (label == "inputselectionActiveVideoFormat" || label == "inputselectionActiveVideoChromaFormat" ||
        label == "inputselectionActiveVideoColorDepth") {
        m_Dirty = true;
        PostCommit();
        return;
    }
    // A label matching no row is ignored.
    for (const Row_t& row : rows) {
        if (label != row.label) {
            continue;
        }
        // Scope is judged by the source stored before this event; an inputselectionActiveSrc event
        // is itself ANY_SOURCE and becomes the new source.
        const uint32_t source = m_ActiveSrc;
        const bool counts = row.scope == ANY_SOURCE || (row.scope == HDMI_SOURCE && IsHdmiSource(source)) ||
                            (row.scope == IP_SOURCE && source == INPUT_TYPE_IP);
        // Example: while the source is IP, an hdmiinputVideoFormat of 5 is not stored, and with no
        // other change pending the commit does nothing.
        if (value != 0 && counts) {
            Store(*row.field, value);
        }
        // Posted even when nothing was stored; CommitConfig then finds the flag clear.
        PostCommit();
        return;
    }
}

void OutputController::UpdateVars()
{
    // The source is read first because it decides which parameters are read below.
    m_ActiveSrc = Read("inputselectionActiveSrc", m_Inst);
    bool testPattern = false;
    // Outside receiver mode m_TestMode is not read and the test pattern never applies.
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_TestMode = Read("testmodedecodeEnable", OUTPUT_INST);
        testPattern = m_TestMode == ENABLE_ON;
    }
    const uint32_t source = m_ActiveSrc;
    if (testPattern) {
        // The pattern's own format, zeros included: no fall-back, the timing stands.
        m_DisplayType = Read("testmodedecodeVideoFormat", OUTPUT_INST);
        m_ChromaFormat = Read("testmodedecodeVideoChromaFormat", OUTPUT_INST);
        m_ColorDepth = Read("testmodedecodeVideoColorDepth", OUTPUT_INST);
        m_ProcessChromaFormat = m_ChromaFormat.load();
        m_ProcessColorDepth = m_ColorDepth.load();
    } else {
        // A source that is neither HDMI, USB-C nor IP reads nothing, so the fields keep their
        // earlier values before the fall-backs.
        if (IsHdmiSource(source)) {
            m_DisplayType = Read("hdmiinputVideoFormat", OUTPUT_INST);
            m_TimingStandard = Read("hdmiinputVideoTimingStandard", OUTPUT_INST);
            m_ChromaFormat = Read("hdmiinputVideoChromaFormat", OUTPUT_INST);
            m_ColorDepth = Read("hdmiinputVideoBitDepth", OUTPUT_INST);
            m_ProcessChromaFormat = m_ChromaFormat.load();
            m_ProcessColorDepth = m_ColorDepth.load();
        } else if (source == INPUT_TYPE_IP) {
            m_DisplayType = Read("videowallVideoOutputFormat", OUTPUT_INST);
            m_TimingStandard = Read("videodecodeOutputTimingStandard", OUTPUT_INST);
            m_ChromaFormat = Read("videodecodeOutputChromaFormat", OUTPUT_INST);
            m_ColorDepth = Read("videodecodeOutputColorDepth", OUTPUT_INST);
            m_ProcessChromaFormat = Read("videodecodeConvertOutputChromaFormat", OUTPUT_INST);
            m_ProcessColorDepth = Read("videodecodeConvertOutputColorDepth", OUTPUT_INST);
        }
        // Both must be 0 to fall back: a chroma of 0 with a depth of 2 is published as it is.
        if (m_ChromaFormat == 0 && m_ColorDepth == 0) {
            m_ChromaFormat = Read("inputselectionActiveVideoChromaFormat", m_Inst);
            m_ColorDepth = Read("inputselectionActiveVideoColorDepth", m_Inst);
        }
        // The processing pair falls back on its own; in the HDMI branch it was copied from the
        // output pair, so the two pairs end up the same.
        if (m_ProcessChromaFormat == 0 && m_ProcessColorDepth == 0) {
            m_ProcessChromaFormat = Read("inputselectionActiveVideoChromaFormat", m_Inst);
            m_ProcessColorDepth = Read("inputselectionActiveVideoColorDepth", m_Inst);
        }
        if (m_DisplayType == 0) {
            m_DisplayType = Read("inputselectionActiveVideoFormat", m_Inst);
        }
    }
    // Published on every run, whether changed or not.
    Publish("outputVideoFormat", m_Inst, m_DisplayType);
    Publish("outputVideoTimingStandard", m_Inst, m_TimingStandard);
    Publish("outputVideoChromaFormat", m_Inst, m_ChromaFormat);
    Publish("outputVideoColorDepth", m_Inst, m_ColorDepth);
    Publish("outputVideoProcessChromaFormat", m_Inst, m_ProcessChromaFormat);
    Publish("outputVideoProcessColorDepth", m_Inst, m_ProcessColorDepth);
    // The display type is also mirrored to the HDMI output's instance.
    Publish("hdmioutputVideoFormat", OUTPUT_INST, m_DisplayType);
    ConfigVars_t config;
    // Read again on each run, so subscribers get the current values rather than cached ones.
    for (const char* key : CONFIG_KEYS) {
        config[key] = Read(key, m_Inst);
    }
    m_ConfigSubscribers.Fire(config);
}

void OutputController::CommitConfig()
{
    // exchange clears the flag before UpdateVars, so a change arriving during it sets the flag
    // again and a later commit reruns; several queued commits thus do the work once.
    if (m_Dirty.exchange(false)) {
        UpdateVars();
    }
}

bool OutputController::GetFlow(OutputType_e type, unsigned long index, FlowReceiver_t& receiver)
{
    if (type != OUTPUT_TYPE_MOCK || index >= m_MockOutputs.size()) {
        return false;
    }
    receiver = m_MockOutputs[index]->GetFlow();
    return true;
}

void OutputController::SubscribeResetHdmi(const ResetFunctor_t& functor)
{
    // The functor is handed to each HDMI output; this object keeps no copy.
    for (auto& output : m_HdmiOutputs) {
        output->SubscribeResetChip(functor);
    }
}

void OutputController::UnsubscribeResetHdmi(const ResetFunctor_t& functor)
{
    for (auto& output : m_HdmiOutputs) {
        output->UnsubscribeResetChip(functor);
    }
}

void OutputController::SubscribeConfigVars(const ConfigVarsFunctor_t& functor)
{
    m_ConfigSubscribers.Subscribe(functor);
}

void OutputController::UnsubscribeConfigVars(const ConfigVarsFunctor_t& functor)
{
    (void)m_ConfigSubscribers.Unsubscribe(functor);
}

void OutputController::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_CommitLock);
    // Commits no longer pending are pruned, so the list holds only those the destructor may need
    // to cancel.
    m_Commits.erase(std::remove_if(m_Commits.begin(), m_Commits.end(),
                                   [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); }),
                    m_Commits.end());
    // Each call posts a fresh commit; CommitConfig merges them through the dirty flag.
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}

void OutputController::Store(std::atomic<uint32_t>& field, uint32_t value)
{
    // exchange returns the previous value; an unchanged value leaves the flag as it was.
    if (field.exchange(value) != value) {
        m_Dirty = true;
    }
}

uint32_t OutputController::Read(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

// Values go out as decimal strings; the engine's result is ignored.
void OutputController::Publish(const char* name, const CSF::COid& inst, uint32_t value)
{
    (void)m_Engine.UpdateVar(name, inst, std::to_string(value), false, CSF::CParam(), true);
}
