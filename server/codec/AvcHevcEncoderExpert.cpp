// AvcHevcEncoder: the expert parameters of the list "VcuEncode", row ".1".
#include "codec/AvcHevcEncoderInternal.h"
#include "codec/CodecParamValues.h"
#include "csf/CServerDataEngine.h"

#include <utility>
#include <vector>

namespace {

// The requester name passed with each GetVar read.
constexpr const char* REQUESTER = "csf.server";

using CodecParamValues::Set;
using CodecParamValues::Signed;
using CodecParamValues::Switch;
using CodecParamValues::Unsigned;

// Reads the value as unsigned with 0 as the fallback and casts the number to the enum as it is.
template <typename E>
E Code(const CSF::CParam& v)
{
    return static_cast<E>(v.ToUInt32(0));
}

using Profile_e = Cmf::VideoCodecInfo_t::Profile_e;
using Level_e = Cmf::VideoCodecInfo_t::Level_e;
using Tier_e = Cmf::VideoCodecInfo_t::Tier_e;

// One expert parameter: its name and how its value lands in the expert state. The order is
// the order in which they are read at start.
struct ExpertParameter_t {
    // Matched exactly against the label in ApplyExpert and used as the variable name in
    // UpdateVars.
    const char* name;
    // Writes the converted value into the expert state and returns the result of Set, which
    // UpdateVars treats as "the value changed".
    bool (*apply)(AvcHevcEncoder::Expert_t& e, const CSF::CParam& v);
};

// clang-format off
const ExpertParameter_t EXPERT_PARAMETERS[] = {
    {"vcuencodeExpertModeState", [](auto& e, const auto& v) { return Set(e.expertMode, Switch(v)); }},
    {"vcuencodeInputDelayRatio", [](auto& e, const auto& v) { return Set(e.inputDelayRatio, Unsigned(v)); }},
    {"vcuencodeInputDelayMode", [](auto& e, const auto& v) { return Set(e.inputDelayMode, Unsigned(v)); }},
    {"vcuencodeOutputFpgaState", [](auto& e, const auto& v) { return Set(e.fpgaOutput, Switch(v)); }},
    {"vcuencodeOutputTsState", [](auto& e, const auto& v) { return Set(e.tsOutput, Switch(v)); }},
    {"vcuencodeOutputFileState", [](auto& e, const auto& v) { return Set(e.fileOutput, v.ToUInt32(0) == 1); }},
    {"vcuencodeOutputTsUrl", [](auto& e, const auto& v) { return Set(e.tsUrl, v.ToString("")); }},
    {"vcuencodeOutputFilePath", [](auto& e, const auto& v) { return Set(e.filePath, v.ToString("")); }},
    {"vcuencodeLogFreq", [](auto& e, const auto& v) { return Set(e.config.logFreq, Unsigned(v)); }},
    {"vcuencodeLogDetailedState", [](auto& e, const auto& v) { return Set(e.config.logDetailedState, Switch(v)); }},
    {"vcuencodeLogDelayTarget", [](auto& e, const auto& v) { return Set(e.config.logDelayTarget, Unsigned(v)); }},
    {"vcuencodeLogDelayTolerance",
     [](auto& e, const auto& v) { return Set(e.config.logDelayTolerance, Unsigned(v)); }},
    {"vcuencodeLogFrameDurationMaxTolerance",
     [](auto& e, const auto& v) { return Set(e.config.logFrameDurationMaxTolerance, Unsigned(v)); }},
    {"vcuencodeEncodeMode", [](auto& e, const auto& v) { return Set(e.config.encodeMode, Unsigned(v)); }},
    {"vcuencodeLatencyMode",
     [](auto& e, const auto& v) { return Set(e.config.latencyMode, Code<VcuLatencyMode_e>(v)); }},
    {"vcuencodeRateCtrlMode",
     [](auto& e, const auto& v) { return Set(e.config.rateCtrlMode, Code<VcuRateCtrlMode_e>(v)); }},
    {"vcuencodeSliceQP", [](auto& e, const auto& v) { return Set(e.config.sliceQp, Signed(v)); }},
    {"vcuencodeMinQPI", [](auto& e, const auto& v) { return Set(e.config.minQpI, Signed(v)); }},
    {"vcuencodeMinQPP", [](auto& e, const auto& v) { return Set(e.config.minQpP, Signed(v)); }},
    {"vcuencodeMinQPB", [](auto& e, const auto& v) { return Set(e.config.minQpB, Signed(v)); }},
    {"vcuencodeMaxQPI", [](auto& e, const auto& v) { return Set(e.config.maxQpI, Signed(v)); }},
    {"vcuencodeMaxQPP", [](auto& e, const auto& v) { return Set(e.config.maxQpP, Signed(v)); }},
    {"vcuencodeMaxQPB", [](auto& e, const auto& v) { return Set(e.config.maxQpB, Signed(v)); }},
    {"vcuencodeInitialDelayMs", [](auto& e, const auto& v) { return Set(e.config.initialDelayMs, Unsigned(v)); }},
    {"vcuencodeCPBSizeMs", [](auto& e, const auto& v) { return Set(e.config.cpbSizeMs, Unsigned(v)); }},
    {"vcuencodeSceneChangeResilience",
     [](auto& e, const auto& v) { return Set(e.config.sceneChangeResilience, Signed(v)); }},
    {"vcuencodeMaxPictureSizeKbI",
     [](auto& e, const auto& v) { return Set(e.config.maxPictureSizeKbI, Unsigned(v)); }},
    {"vcuencodeMaxPictureSizeKbP",
     [](auto& e, const auto& v) { return Set(e.config.maxPictureSizeKbP, Unsigned(v)); }},
    {"vcuencodeMaxPictureSizeKbB",
     [](auto& e, const auto& v) { return Set(e.config.maxPictureSizeKbB, Unsigned(v)); }},
    {"vcuencodeGopCtrlMode",
     [](auto& e, const auto& v) { return Set(e.config.gopCtrlMode, Code<VcuGopCtrlMode_e>(v)); }},
    {"vcuencodeGopSize", [](auto& e, const auto& v) { return Set(e.config.gopSize, Unsigned(v)); }},
    {"vcuencodeNumBFrames", [](auto& e, const auto& v) { return Set(e.config.numBFrames, Unsigned(v)); }},
    {"vcuencodeFreqIDR", [](auto& e, const auto& v) { return Set(e.config.freqIdr, Signed(v)); }},
    {"vcuencodeGopGdrMode",
     [](auto& e, const auto& v) { return Set(e.config.gopGdrMode, Code<VcuGopGdrMode_e>(v)); }},
    {"vcuencodeFreqRp", [](auto& e, const auto& v) { return Set(e.config.freqRp, Unsigned(v)); }},
    {"vcuencodeAvcProfile", [](auto& e, const auto& v) { return Set(e.config.avcProfile, Code<Profile_e>(v)); }},
    {"vcuencodeHevcProfile", [](auto& e, const auto& v) { return Set(e.config.hevcProfile, Code<Profile_e>(v)); }},
    {"vcuencodeAvcLevel", [](auto& e, const auto& v) { return Set(e.config.avcLevel, Code<Level_e>(v)); }},
    {"vcuencodeHevcLevel", [](auto& e, const auto& v) { return Set(e.config.hevcLevel, Code<Level_e>(v)); }},
    {"vcuencodeHevcTier", [](auto& e, const auto& v) { return Set(e.config.hevcTier, Code<Tier_e>(v)); }},
    {"vcuencodeNumSlices", [](auto& e, const auto& v) { return Set(e.config.numSlices, Unsigned(v)); }},
    {"vcuencodeCodecUnitQpMode",
     [](auto& e, const auto& v) { return Set(e.config.codecUnitQpMode, Code<VcuCodecUnitQpMode_e>(v)); }},
    {"vcuencodeAvcEntropyMode", [](auto& e, const auto& v) { return Set(e.config.avcEntropyMode, Unsigned(v)); }},
    {"vcuencodeLoopFilterState", [](auto& e, const auto& v) { return Set(e.config.loopFilterState, Switch(v)); }},
    {"vcuencodePrefetchState", [](auto& e, const auto& v) { return Set(e.config.prefetchState, Switch(v)); }},
    {"vcuencodeSyncIpState", [](auto& e, const auto& v) { return Set(e.config.syncIpState, Switch(v)); }},
    {"vcuencodeInputLogFreq", [](auto& e, const auto& v) { return Set(e.inputLogFreq, Unsigned(v)); }},
    {"vcuencodeOutputLogFreq", [](auto& e, const auto& v) { return Set(e.output.logFreq, Unsigned(v)); }},
};
// clang-format on

} // namespace

// Linear search by exact name, applying the first match. known tells an unknown label (false,
// nothing applied) from a known one whose value left the state unchanged (known true, result
// false).
bool AvcHevcEncoder::ApplyExpert(Expert_t& expert, const std::string& label, const CSF::CParam& value, bool& known)
{
    for (const ExpertParameter_t& parameter : EXPERT_PARAMETERS) {
        if (label == parameter.name) {
            known = true;
            return parameter.apply(expert, value);
        }
    }
    known = false;
    return false;
}

// Reads every parameter first and applies them afterwards under m_Mutex, so a commit taking the
// state sees either all of this batch or none of it. values[i] belongs to EXPERT_PARAMETERS[i], so
// both loops must walk the table in the same order.
void AvcHevcEncoder::UpdateVars(bool force)
{
    // Read without the lock: the parameter server is never called under it.
    std::vector<CSF::CParam> values;
    values.reserve(std::size(EXPERT_PARAMETERS));
    for (const ExpertParameter_t& parameter : EXPERT_PARAMETERS) {
        // Each parameter is read from the expert list row m_ListInst.
        values.push_back(m_Engine.GetVar(REQUESTER, parameter.name, m_ListInst, true).Val());
    }
    XP::CMutexLocker lock(m_Mutex);
    bool changed = false;
    for (size_t i = 0; i < values.size(); ++i) {
        // apply comes first in the ||, so it runs for every parameter even after an earlier one
        // has changed.
        changed = EXPERT_PARAMETERS[i].apply(*m_Expert, values[i]) || changed;
    }
    // Mirrors expertMode as CorrectConfig does, so the encoder configuration carries the mode even
    // before a commit.
    m_Expert->config.expertModeState = m_Expert->expertMode;
    // The flag is only raised here and cleared by TakeCommit; force marks a commit as due even
    // when no value changed.
    m_ExpertChanged = m_ExpertChanged || changed || force;
}
