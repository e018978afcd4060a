// AvcHevcDecoder: the expert parameters of the list "VcuDecode", row ".1", and the decode-mode
// table the correction of a commit applies.
#include "codec/AvcHevcDecoder.h"

#include "codec/CodecParamValues.h"
#include "csf/CServerDataEngine.h"
#include "csf/CParam.h"

#include <iterator>
#include <utility>
#include <vector>

namespace {

// The requester name that UpdateVars passes to every GetVar.
constexpr const char* REQUESTER = "csf.server";
// The B-frame probe window, 1.5 s, of mode 2 and of every mode without a row.
constexpr uint32_t PROBE_WINDOW_US = 1500000;

using CodecParamValues::Set;
using CodecParamValues::Signed;
using CodecParamValues::Switch;
using CodecParamValues::Unsigned;

// One expert parameter: its name and where its value lands. The order is the order in which
// they are read at start.
struct ExpertParameter_t {
    const char* name;
    // Writes the parsed value into one settings field and returns Set's result, which UpdateVars
    // counts as a change.
    bool (*apply)(AvcHevcDecoder::Settings_t& s, const CSF::CParam& v);
};

// clang-format off
const ExpertParameter_t EXPERT_PARAMETERS[] = {
    {"vcudecodeMode", [](auto& s, const auto& v) { return Set(s.decodeMode, Unsigned(v)); }},
    {"vcudecodeExpertModeState", [](auto& s, const auto& v) { return Set(s.expertMode, Switch(v)); }},
    {"vcudecodeInputFileState", [](auto& s, const auto& v) { return Set(s.recordInput, v.ToUInt32(0) == 1); }},
    {"vcudecodeInputFilePath", [](auto& s, const auto& v) { return Set(s.recordPath, v.ToString("")); }},
    {"vcudecodeSrcQueueCachingMs", [](auto& s, const auto& v) { return Set(s.srcQueueCachingMs, Unsigned(v)); }},
    {"vcudecodeInputLogFreq", [](auto& s, const auto& v) { return Set(s.input.logFreq, Unsigned(v)); }},
    {"vcudecodeInputLogLocalTimestampEnable",
     [](auto& s, const auto& v) { return Set(s.input.localTimestampEnable, Unsigned(v)); }},
    {"vcudecodeInputLogDelayTarget", [](auto& s, const auto& v) { return Set(s.input.delayTarget, Unsigned(v)); }},
    {"vcudecodeInputLogDelayTolerance",
     [](auto& s, const auto& v) { return Set(s.input.delayTolerance, Unsigned(v)); }},
    {"vcudecodeInputLogFrameDurationMaxTolerance",
     [](auto& s, const auto& v) { return Set(s.input.frameDurationMaxTolerance, Unsigned(v)); }},
    {"vcudecodeLogFreq", [](auto& s, const auto& v) { return Set(s.decoder.logFreq, Unsigned(v)); }},
    {"vcudecodeSinkBufNum", [](auto& s, const auto& v) { return Set(s.sinkBufNumParameter, Unsigned(v)); }},
    {"vcudecodeOutputLogFreq", [](auto& s, const auto& v) { return Set(s.output.logFreq, Unsigned(v)); }},
    {"vcudecodeOutputLogLocalTimestampEnable",
     [](auto& s, const auto& v) { return Set(s.output.localTimestampEnable, Unsigned(v)); }},
    {"vcudecodeOutputLogDelayTarget", [](auto& s, const auto& v) { return Set(s.output.delayTarget, Unsigned(v)); }},
    {"vcudecodeOutputLogDelayTolerance",
     [](auto& s, const auto& v) { return Set(s.output.delayTolerance, Unsigned(v)); }},
    {"vcudecodeOutputLogFrameIntvMaxTolerance",
     [](auto& s, const auto& v) { return Set(s.output.frameIntvMaxTolerance, Unsigned(v)); }},
    {"vcudecodeOutputDelay1", [](auto& s, const auto& v) { return Set(s.output.delay1, Signed(v)); }},
    {"vcudecodeOutputDelay2", [](auto& s, const auto& v) { return Set(s.output.delay2, Signed(v)); }},
    {"vcudecodeOutputFifoLow", [](auto& s, const auto& v) { return Set(s.fifoLowParameter, Signed(v)); }},
    {"vcudecodeOutputFifoHigh", [](auto& s, const auto& v) { return Set(s.fifoHighParameter, Signed(v)); }},
};

// What each decode mode corrects; the last row is every other mode.
const std::pair<uint32_t, AvcHevcDecoder::ModeCorrection_t> MODE_CORRECTIONS[] = {
    //  mode  split  latency cache  probe            forward assemble sinks fifo
    {1, {false, 3, false, 0,               false, true,  25, 0, 1}},
    {2, {true,  2, false, PROBE_WINDOW_US, true,  false, 25, 1, 3}},
    {4, {false, 5, false, 0,               false, true,  24, 0, 0}},
};
// Used for every mode other than 1, 2 and 4, for example 0 or 3. It is the only row that takes its
// caching from srcQueueCachingMs.
const AvcHevcDecoder::ModeCorrection_t OTHER_MODES = {true, 1, true, PROBE_WINDOW_US, true, false, 22, 5, 6};
// clang-format on

} // namespace

// Linear search of the rows, so the first matching mode wins; any mode without a row gets
// OTHER_MODES.
AvcHevcDecoder::ModeCorrection_t AvcHevcDecoder::CorrectionOf(uint32_t decodeMode)
{
    for (const auto& [mode, correction] : MODE_CORRECTIONS) {
        if (mode == decodeMode) {
            return correction;
        }
    }
    return OTHER_MODES;
}

bool AvcHevcDecoder::IsFragmentMode(uint32_t decodeMode)
{
    return decodeMode == DECODE_MODE_FRAGMENT || decodeMode == DECODE_MODE_FRAGMENT_LOW_LATENCY;
}

// Exact name match. An unknown label returns false, the same as an unchanged value.
bool AvcHevcDecoder::ApplyExpert(Settings_t& settings, const std::string& label, const CSF::CParam& value)
{
    for (const ExpertParameter_t& parameter : EXPERT_PARAMETERS) {
        if (label == parameter.name) {
            return parameter.apply(settings, value);
        }
    }
    return false;
}

// One GetVar per parameter in table order, then all are applied under a single lock, so a commit
// never sees half of a read. The function only sets the expert flag; CommitConfig clears it.
void AvcHevcDecoder::UpdateVars(bool force)
{
    // Read without the lock: the parameter server is never called under it.
    std::vector<CSF::CParam> values;
    values.reserve(std::size(EXPERT_PARAMETERS));
    for (const ExpertParameter_t& parameter : EXPERT_PARAMETERS) {
        values.push_back(m_Engine.GetVar(REQUESTER, parameter.name, m_ListInst, true).Val());
    }
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    bool changed = false;
    for (size_t i = 0; i < values.size(); ++i) {
        // apply is called before the || so that every parameter is applied even after an earlier
        // one changed; the reversed order would short-circuit.
        changed = EXPERT_PARAMETERS[i].apply(m_Settings, values[i]) || changed;
    }
    m_ExpertChanged = m_ExpertChanged || changed || force;
}
