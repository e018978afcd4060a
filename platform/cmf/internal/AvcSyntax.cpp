/*
 * Parses the H.264 sequence parameter set fields and the slice type that the extractor needs from
 * an unescaped NAL payload, using one BitReader per call. ParseAvcSps reads fields strictly in
 * bitstream order and hands chroma fields, picture order count, geometry and VUI timing to helpers
 * that share the reader and write into the same record. Fields that are not kept are still read,
 * so later positions stay correct. Helpers check Failed only to end loops early; each parser
 * checks it once at the end.
 */
#include "cmf/internal/AvcSyntax.h"

#include "cmf/internal/BitReader.h"

#include <algorithm>
#include <iterator>

namespace Cmf::internal {

namespace {

// Upper bounds for UeAtMost; a value above them fails the whole parse instead of driving a long
// loop.
constexpr uint32_t MAX_SPS_ID = 31;
constexpr uint32_t MAX_CHROMA_FORMAT_IDC = 3;
constexpr uint32_t MAX_BIT_DEPTH_MINUS8 = 6;
constexpr uint32_t MAX_POC_CYCLE = 255;
constexpr uint32_t MAX_LOG2_MINUS4 = 12;
constexpr uint32_t EXTENDED_SAR = 255;

// The profiles whose sequence parameter sets carry chroma format, bit depths and scaling
// matrices.
constexpr uint8_t PROFILES_WITH_CHROMA_FIELDS[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

bool HasChromaFields(uint8_t profileIdc)
{
    return std::find(std::begin(PROFILES_WITH_CHROMA_FIELDS), std::end(PROFILES_WITH_CHROMA_FIELDS), profileIdc) !=
           std::end(PROFILES_WITH_CHROMA_FIELDS);
}

// Reads a scaling list only to move past it. Each delta_scale updates nextScale modulo 256, and
// once nextScale is 0 the remaining entries carry no bits. Example: lastScale 8 and delta -8 give
// (8 - 8 + 256) % 256 = 0, so the later iterations read nothing.
void SkipScalingList(BitReader& r, unsigned size)
{
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (unsigned j = 0; j < size && !r.Failed(); ++j) {
        if (nextScale != 0) {
            const int32_t delta = r.Se();
            if (delta < -128 || delta > 127) {
                r.Fail();
                return;
            }
            nextScale = (lastScale + delta + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

void ReadChromaFields(BitReader& r, AvcSps_t& sps)
{
    sps.chromaFormatIdc = r.UeAtMost(MAX_CHROMA_FORMAT_IDC);
    if (sps.chromaFormatIdc == 3) {
        sps.separateColourPlane = r.Flag();
    }
    sps.bitDepthLuma = 8 + r.UeAtMost(MAX_BIT_DEPTH_MINUS8);
    sps.bitDepthChroma = 8 + r.UeAtMost(MAX_BIT_DEPTH_MINUS8);
    (void)r.Flag(); // qpprime_y_zero_transform_bypass_flag
    if (r.Flag()) { // seq_scaling_matrix_present_flag
        // 4:4:4 streams carry 12 lists and the others 8. The first six are 4x4 lists of 16
        // entries; the rest are 8x8 lists of 64.
        const unsigned lists = sps.chromaFormatIdc != 3 ? 8 : 12;
        for (unsigned i = 0; i < lists && !r.Failed(); ++i) {
            if (r.Flag()) {
                SkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
}

void SkipPictureOrderCount(BitReader& r)
{
    // Type 0 has one field, type 1 has a cycle of offsets bounded by MAX_POC_CYCLE, and type 2 has
    // none.
    const uint32_t type = r.UeAtMost(2);
    if (type == 0) {
        (void)r.UeAtMost(MAX_LOG2_MINUS4);
    } else if (type == 1) {
        (void)r.Flag();
        (void)r.Se();
        (void)r.Se();
        const uint32_t cycle = r.UeAtMost(MAX_POC_CYCLE);
        for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) {
            (void)r.Se();
        }
    }
}

void ReadGeometry(BitReader& r, AvcSps_t& sps)
{
    // Widened to 64 bits so the +1 and the later *16 cannot overflow for any 32-bit Ue value.
    const uint64_t widthMbs = uint64_t{r.Ue()} + 1;
    const uint64_t heightMapUnits = uint64_t{r.Ue()} + 1;
    sps.frameMbsOnly = r.Flag();
    if (!sps.frameMbsOnly) {
        (void)r.Flag(); // mb_adaptive_frame_field_flag
    }
    (void)r.Flag(); // direct_8x8_inference_flag
    uint64_t crop[4] = {0, 0, 0, 0};
    if (r.Flag()) {
        for (uint64_t& c : crop) {
            c = r.Ue();
        }
    }
    // Without frame_mbs_only, height is counted in field map units, so the height and the vertical
    // crop double. Example: 4:2:0, frame only, 120 by 68 macroblocks and a bottom crop of 4 give a
    // width of 1920 and a height of 1088 - 2*4 = 1080.
    const uint64_t frameFactor = sps.frameMbsOnly ? 1 : 2;
    const uint32_t chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    const uint64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const uint64_t cropX = subWidth * (crop[0] + crop[1]);
    const uint64_t cropY = subHeight * frameFactor * (crop[2] + crop[3]);
    const uint64_t width = widthMbs * 16;
    const uint64_t height = frameFactor * heightMapUnits * 16;
    // A crop that eats the whole picture leaves size 0, which callers treat as unsupported.
    sps.width = cropX < width ? width - cropX : 0;
    sps.height = cropY < height ? height - cropY : 0;
}

void ReadVuiTiming(BitReader& r, AvcSps_t& sps)
{
    // With the extended aspect_ratio_idc, sar_width and sar_height (16 bits each) follow.
    if (r.Flag() && r.U(8) == EXTENDED_SAR) { // aspect_ratio_info_present_flag, aspect_ratio_idc
        r.Skip(32);
    }
    if (r.Flag()) { // overscan_info_present_flag
        r.Skip(1);
    }
    if (r.Flag()) { // video_signal_type_present_flag
        r.Skip(4);
        if (r.Flag()) { // colour_description_present_flag
            r.Skip(24);
        }
    }
    if (r.Flag()) { // chroma_loc_info_present_flag
        (void)r.Ue();
        (void)r.Ue();
    }
    sps.timingInfoPresent = r.Flag();
    if (sps.timingInfoPresent) {
        sps.numUnitsInTick = r.U(32);
        sps.timeScale = r.U(32);
    }
}

} // namespace

bool ParseAvcSps(const uint8_t* payload, size_t size, AvcSps_t& sps)
{
    BitReader r(payload, size);
    // Resetting first lets fields absent from this SPS keep their defaults, for example 4:2:0 at 8
    // bits for profiles without chroma fields.
    sps = AvcSps_t();
    sps.profileIdc = static_cast<uint8_t>(r.U(8));
    sps.constraintFlags = static_cast<uint8_t>(r.U(8));
    sps.levelIdc = static_cast<uint8_t>(r.U(8));
    sps.id = r.UeAtMost(MAX_SPS_ID);
    if (HasChromaFields(sps.profileIdc)) {
        ReadChromaFields(r, sps);
    }
    (void)r.UeAtMost(MAX_LOG2_MINUS4); // log2_max_frame_num_minus4
    SkipPictureOrderCount(r);
    (void)r.Ue();   // max_num_ref_frames
    (void)r.Flag(); // gaps_in_frame_num_value_allowed_flag
    ReadGeometry(r, sps);
    if (r.Flag()) { // vui_parameters_present_flag
        ReadVuiTiming(r, sps);
    }
    return !r.Failed();
}

bool ParseAvcSliceType(const uint8_t* payload, size_t size, uint32_t& sliceType)
{
    BitReader r(payload, size);
    (void)r.Ue(); // first_mb_in_slice
    // The bound is 9 rather than 4 because values 5 to 9 repeat types 0 to 4.
    sliceType = r.UeAtMost(9);
    return !r.Failed();
}

} // namespace Cmf::internal
