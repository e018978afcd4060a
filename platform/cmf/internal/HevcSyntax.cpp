/*
 * Parses the H.265 parameter sets and the slice header start that the extractor needs from
 * unescaped NAL payloads, with one BitReader per public parser. Structures that are not kept are
 * still read in full, including reference picture sets, so later fields land in the right place.
 * The VPS is only checked, apart from its id. The SPS fills a record. The PPS stores its entry in
 * a caller-owned table, and ParseHevcSliceType needs that entry to find slice_type.
 */
#include "cmf/internal/HevcSyntax.h"

#include "cmf/internal/BitReader.h"

#include <vector>

namespace Cmf::internal {

namespace {

// MAX_RPS_PICS also sizes each side of ShortTermRps_t, and Append refuses to go past it.
constexpr uint32_t MAX_SUB_LAYERS = 7;
constexpr uint32_t MAX_SPS_ID = 15;
constexpr uint32_t MAX_BIT_DEPTH_MINUS8 = 8;
constexpr uint32_t MAX_LOG2_POC_LSB_MINUS4 = 12;
constexpr uint32_t MAX_RPS_COUNT = 64;
constexpr uint32_t MAX_RPS_PICS = 16;
constexpr uint32_t MAX_LONG_TERM_PICS = 32;
constexpr uint32_t MAX_LAYER_SETS = 1024;
constexpr uint32_t EXTENDED_SAR = 255;
// NAL types 16 to 23 form the IRAP range, whose slice headers carry no_output_of_prior_pics_flag.
constexpr uint8_t NAL_IRAP_FIRST = 16;
constexpr uint8_t NAL_IRAP_LAST = 23;

// Only the general profile fields are kept. Sub-layer present flags come in pairs, reserved bits
// pad them to eight pairs, and then each present sub-layer profile (88 bits) and level (8 bits) is
// skipped. Example: maxSubLayersMinus1 2 reads 4 flag bits and skips 12 reserved bits.
void ReadProfileTierLevel(BitReader& r, uint32_t maxSubLayersMinus1, HevcProfileTierLevel_t& ptl)
{
    r.Skip(2); // general_profile_space
    ptl.highTier = r.Flag();
    ptl.profileIdc = static_cast<uint8_t>(r.U(5));
    ptl.compatibilityFlags = r.U(32);
    // The 48 general constraint bits are read as 16 and then 32, since U reads at most 32 at a
    // time.
    ptl.constraintBits = (uint64_t{r.U(16)} << 32) | r.U(32);
    ptl.levelIdc = static_cast<uint8_t>(r.U(8));
    // maxSubLayersMinus1 comes from U(3) and is at most 7, so indexes stay within MAX_SUB_LAYERS
    // entries.
    bool profilePresent[MAX_SUB_LAYERS] = {};
    bool levelPresent[MAX_SUB_LAYERS] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Flag();
        levelPresent[i] = r.Flag();
    }
    if (maxSubLayersMinus1 > 0) {
        r.Skip(2 * (8 - maxSubLayersMinus1)); // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        r.Skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    }
}

void SkipSubLayerOrdering(BitReader& r, uint32_t maxSubLayersMinus1)
{
    // With the flag set, every sub-layer has values; otherwise only the highest one does.
    const bool allLayers = r.Flag();
    for (uint32_t i = allLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && !r.Failed(); ++i) {
        (void)r.Ue();
        (void)r.Ue();
        (void)r.Ue();
    }
}

struct ShortTermRps_t {
    uint32_t count[2] = {0, 0};          // negative, positive
    int32_t delta[2][MAX_RPS_PICS] = {}; // picture order count differences
};

bool Append(ShortTermRps_t& rps, int side, int32_t delta)
{
    if (rps.count[side] >= MAX_RPS_PICS) {
        return false;
    }
    rps.delta[side][rps.count[side]++] = delta;
    return true;
}

// The derivation of a predicted set from its reference set (negative side 0, positive 1).
bool PredictRps(const ShortTermRps_t& ref, int32_t deltaRps, const bool* useDelta, ShortTermRps_t& cur)
{
    const uint32_t nNeg = ref.count[0];
    const uint32_t nPos = ref.count[1];
    bool ok = true;
    // useDelta is indexed by negative entries, then positive entries, then slot nNeg + nPos for
    // deltaRps itself. Example: ref negatives {-1, -2}, deltaRps -1 and all flags used give
    // negatives {-1, -2, -3}.
    for (uint32_t j = nPos; j-- > 0;) {
        const int32_t d = ref.delta[1][j] + deltaRps;
        // Once one Append fails, ok stays false and the short-circuit stops further appends; the
        // caller then fails the reader.
        if (d < 0 && useDelta[nNeg + j]) ok = ok && Append(cur, 0, d);
    }
    if (deltaRps < 0 && useDelta[nNeg + nPos]) ok = ok && Append(cur, 0, deltaRps);
    for (uint32_t j = 0; j < nNeg; ++j) {
        const int32_t d = ref.delta[0][j] + deltaRps;
        if (d < 0 && useDelta[j]) ok = ok && Append(cur, 0, d);
    }
    for (uint32_t j = nNeg; j-- > 0;) {
        const int32_t d = ref.delta[0][j] + deltaRps;
        if (d > 0 && useDelta[j]) ok = ok && Append(cur, 1, d);
    }
    if (deltaRps > 0 && useDelta[nNeg + nPos]) ok = ok && Append(cur, 1, deltaRps);
    for (uint32_t j = 0; j < nPos; ++j) {
        const int32_t d = ref.delta[1][j] + deltaRps;
        if (d > 0 && useDelta[nNeg + j]) ok = ok && Append(cur, 1, d);
    }
    return ok;
}

void ReadShortTermRps(BitReader& r, uint32_t index, std::vector<ShortTermRps_t>& sets)
{
    ShortTermRps_t& cur = sets[index];
    // Prediction uses the previous set, which the loop in SkipCodingTools has already filled.
    if (index != 0 && r.Flag()) { // inter_ref_pic_set_prediction_flag
        const ShortTermRps_t& ref = sets[index - 1];
        const bool negative = r.Flag();
        const int32_t magnitude = static_cast<int32_t>(r.UeAtMost(32767)) + 1;
        const int32_t deltaRps = negative ? -magnitude : magnitude;
        bool useDelta[2 * MAX_RPS_PICS + 1] = {};
        // There is one used flag per reference entry, plus one for deltaRps itself. use_delta_flag
        // is read only when used is 0 and counts as 1 otherwise. Each side holds at most 16
        // entries, so 33 slots fit.
        for (uint32_t j = 0; j <= ref.count[0] + ref.count[1]; ++j) {
            const bool used = r.Flag();
            useDelta[j] = used || r.Flag();
        }
        if (!r.Failed() && !PredictRps(ref, deltaRps, useDelta, cur)) {
            r.Fail();
        }
        return;
    }
    for (int side = 0; side < 2; ++side) {
        cur.count[side] = r.UeAtMost(MAX_RPS_PICS);
    }
    for (int side = 0; side < 2 && !r.Failed(); ++side) {
        int32_t poc = 0;
        // Deltas accumulate: negative steps of 1 and then 2 give -1 and -3.
        for (uint32_t i = 0; i < cur.count[side] && !r.Failed(); ++i) {
            const int32_t step = static_cast<int32_t>(r.UeAtMost(32767)) + 1;
            poc += side == 0 ? -step : step;
            cur.delta[side][i] = poc;
            (void)r.Flag(); // used_by_curr_pic_flag
        }
    }
}

void SkipScalingListData(BitReader& r)
{
    for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
        // At 32x32 (sizeId 3) only matrixIds 0 and 3 are coded. The prediction delta is bounded by
        // matrixId because it refers back to an earlier matrix.
        for (unsigned matrixId = 0; matrixId < 6 && !r.Failed(); matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.Flag()) { // scaling_list_pred_mode_flag
                (void)r.UeAtMost(matrixId);
                continue;
            }
            const unsigned coefficients = sizeId == 0 ? 16 : 64;
            // 16x16 and 32x32 lists carry a DC coefficient before their 64 coefficients.
            if (sizeId > 1) {
                (void)r.Se(); // scaling_list_dc_coef_minus8
            }
            for (unsigned i = 0; i < coefficients && !r.Failed(); ++i) {
                (void)r.Se();
            }
        }
    }
}

void ReadFormat(BitReader& r, HevcSps_t& sps)
{
    sps.chromaFormatIdc = r.UeAtMost(3);
    if (sps.chromaFormatIdc == 3) {
        sps.separateColourPlane = r.Flag();
    }
    // The coded size in luma samples; the window offsets are in chroma units. Example: 4:2:0,
    // 1920x1088 with a bottom offset of 4 gives 1920x1080.
    const uint64_t width = r.Ue();
    const uint64_t height = r.Ue();
    uint64_t window[4] = {0, 0, 0, 0};
    if (r.Flag()) { // conformance_window_flag
        for (uint64_t& w : window) {
            w = r.Ue();
        }
    }
    const uint32_t chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    const uint64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const uint64_t cropX = subWidth * (window[0] + window[1]);
    const uint64_t cropY = subHeight * (window[2] + window[3]);
    // A window that covers nothing leaves size 0, which callers treat as unsupported.
    sps.width = cropX < width ? width - cropX : 0;
    sps.height = cropY < height ? height - cropY : 0;
    sps.bitDepthLuma = 8 + r.UeAtMost(MAX_BIT_DEPTH_MINUS8);
    sps.bitDepthChroma = 8 + r.UeAtMost(MAX_BIT_DEPTH_MINUS8);
}

void SkipCodingTools(BitReader& r, uint32_t log2PocLsb)
{
    for (int i = 0; i < 6; ++i) {
        (void)r.Ue(); // block sizes and transform hierarchy depths
    }
    if (r.Flag() && r.Flag()) { // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        SkipScalingListData(r);
    }
    r.Skip(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.Flag()) { // pcm_enabled_flag
        r.Skip(8);
        (void)r.Ue();
        (void)r.Ue();
        r.Skip(1);
    }
    // The sets are parsed rather than skipped because a predicted set's length depends on the set
    // before it.
    const uint32_t sets = r.UeAtMost(MAX_RPS_COUNT);
    std::vector<ShortTermRps_t> rps(sets);
    for (uint32_t i = 0; i < sets && !r.Failed(); ++i) {
        ReadShortTermRps(r, i, rps);
    }
    if (r.Flag()) { // long_term_ref_pics_present_flag
        const uint32_t count = r.UeAtMost(MAX_LONG_TERM_PICS);
        for (uint32_t i = 0; i < count && !r.Failed(); ++i) {
            // Each long-term entry is a POC LSB of log2PocLsb bits plus a used flag.
            r.Skip(log2PocLsb + 1);
        }
    }
    r.Skip(2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
}

void ReadVui(BitReader& r, HevcSps_t& sps)
{
    if (r.Flag() && r.U(8) == EXTENDED_SAR) {
        r.Skip(32);
    }
    if (r.Flag()) { // overscan_info_present_flag
        r.Skip(1);
    }
    if (r.Flag()) { // video_signal_type_present_flag
        r.Skip(4);
        if (r.Flag()) {
            r.Skip(24);
        }
    }
    if (r.Flag()) { // chroma_loc_info_present_flag
        (void)r.Ue();
        (void)r.Ue();
    }
    r.Skip(1); // neutral_chroma_indication_flag
    sps.fieldSeq = r.Flag();
    r.Skip(1);      // frame_field_info_present_flag
    if (r.Flag()) { // default_display_window_flag
        for (int i = 0; i < 4; ++i) {
            (void)r.Ue();
        }
    }
    sps.timingInfoPresent = r.Flag();
    if (sps.timingInfoPresent) {
        sps.numUnitsInTick = r.U(32);
        sps.timeScale = r.U(32);
    }
}

} // namespace

bool ParseHevcVps(const uint8_t* payload, size_t size, HevcVps_t& vps)
{
    BitReader r(payload, size);
    vps = HevcVps_t();
    vps.id = r.U(4);
    r.Skip(2 + 6); // base layer flags, vps_max_layers_minus1
    const uint32_t maxSubLayersMinus1 = r.U(3);
    r.Skip(1 + 16); // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
    HevcProfileTierLevel_t ptl;
    ReadProfileTierLevel(r, maxSubLayersMinus1, ptl);
    SkipSubLayerOrdering(r, maxSubLayersMinus1);
    const uint32_t maxLayerId = r.U(6);
    // Layer set 0 has no flags, so each of the others skips maxLayerId + 1 inclusion bits.
    const uint32_t layerSets = r.UeAtMost(MAX_LAYER_SETS - 1) + 1;
    for (uint32_t i = 1; i < layerSets && !r.Failed(); ++i) {
        r.Skip(maxLayerId + 1);
    }
    return !r.Failed();
}

bool ParseHevcSps(const uint8_t* payload, size_t size, HevcSps_t& sps)
{
    BitReader r(payload, size);
    sps = HevcSps_t();
    sps.vpsId = r.U(4);
    const uint32_t maxSubLayersMinus1 = r.U(3);
    r.Skip(1); // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(r, maxSubLayersMinus1, sps.ptl);
    sps.id = r.UeAtMost(MAX_SPS_ID);
    ReadFormat(r, sps);
    // Kept to size the long-term POC fields in SkipCodingTools.
    const uint32_t log2PocLsb = r.UeAtMost(MAX_LOG2_POC_LSB_MINUS4) + 4;
    SkipSubLayerOrdering(r, maxSubLayersMinus1);
    SkipCodingTools(r, log2PocLsb);
    if (r.Flag()) { // vui_parameters_present_flag
        ReadVui(r, sps);
    }
    return !r.Failed();
}

bool ParseHevcPps(const uint8_t* payload, size_t size, HevcPpsTable_t& table)
{
    BitReader r(payload, size);
    // The bound keeps table[id] in range. A failed read gives 0, but the function returns false
    // before writing.
    const uint32_t id = r.UeAtMost(HEVC_MAX_PPS - 1);
    HevcPps_t pps;
    pps.spsId = r.UeAtMost(MAX_SPS_ID);
    r.Skip(2); // dependent_slice_segments_enabled_flag, output_flag_present_flag
    pps.numExtraSliceHeaderBits = r.U(3);
    if (r.Failed()) {
        return false;
    }
    pps.valid = true;
    table[id] = pps;
    return true;
}

bool ParseHevcSliceType(const uint8_t* payload, size_t size, uint8_t nalType, const HevcPpsTable_t& table,
                        uint32_t& sliceType)
{
    BitReader r(payload, size);
    // Only a picture's first slice segment yields a type; later segments return false.
    if (!r.Flag()) { // first_slice_segment_in_pic_flag
        return false;
    }
    if (nalType >= NAL_IRAP_FIRST && nalType <= NAL_IRAP_LAST) {
        r.Skip(1); // no_output_of_prior_pics_flag
    }
    const uint32_t ppsId = r.UeAtMost(HEVC_MAX_PPS - 1);
    if (r.Failed()) {
        return false;
    }
    // slice_type follows the referenced PPS's extra header bits, so that PPS must be stored first
    // for the type to be read at the right place.
    r.Skip(table[ppsId].valid ? table[ppsId].numExtraSliceHeaderBits : 0);
    sliceType = r.UeAtMost(2);
    return !r.Failed();
}

} // namespace Cmf::internal
