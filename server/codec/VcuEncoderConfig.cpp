/*
 * Derives the hardware encoder's simple-mode configuration and maps its mode fields to the codec
 * library's numeric codes. BuildVcuSimpleModeConfig starts from the record's defaults, copies
 * rates and picture from the base record, computes the maximum QPs and applies the encode mode's
 * preset at the whole frame rate. It then corrects profile, level and prefetch, and notes each
 * change for the caller to log.
 */
#include "codec/VcuEncoderConfig.h"

#include "codec/VcuConversions.h"

#include <iterator>

namespace {

using Info = Cmf::VideoCodecInfo_t;

// Encode mode 2 selects the low-delay preset; any other value, including the default 1, gets the
// other preset.
constexpr uint32_t ENCODE_MODE_LOW_DELAY = 2;
constexpr uint32_t HEVC_PREFETCH_MIN_WIDTH = 3840;
constexpr uint32_t HEVC_PREFETCH_MIN_HEIGHT = 2160;
constexpr uint32_t HEVC_PREFETCH_MIN_RATE = 50;
constexpr uint16_t CLOCK_RATIO_NTSC = 1001;
constexpr uint16_t CLOCK_RATIO_WHOLE = 1000;

void ApplyPreset(VcuEncodeConfig_t& config, uint32_t fps)
{
    const bool lowDelay = config.encodeMode == ENCODE_MODE_LOW_DELAY;
    // At 60 fps the low-delay preset gives a 60-picture GOP, 2 slices and a 25000 I-picture limit;
    // other modes give 120, 8 slices and 2500. The IDR and refresh frequencies follow the GOP
    // length.
    config.gopLength = lowDelay ? fps : 2 * fps;
    config.rateCtrlMode = lowDelay ? VCU_RATE_CTRL_MODE_CBR : VCU_RATE_CTRL_MODE_LOW_LATENCY;
    config.gopCtrlMode = lowDelay ? VCU_GOP_CTRL_MODE_DEFAULT : VCU_GOP_CTRL_MODE_LOW_DELAY_P;
    config.maxPictureSizeKbI = lowDelay ? 25000 : 2500;
    config.maxPictureSizeKbP = 2500;
    config.maxPictureSizeKbB = 2500;
    config.freqIdr = static_cast<int32_t>(config.gopLength);
    config.freqRp = config.gopLength;
    config.numSlices = lowDelay ? 2 : 8;
}

void CorrectProfileAndLevel(VcuEncodeConfig_t& config, bool isAvc, VcuSimpleModeNotes_t& notes)
{
    // Invalid values are replaced by a fixed pair per codec: High 4:2:2 at level 5.2 for AVC, and
    // Main 4:2:2 10 at level 5.1 for HEVC.
    if (!CheckVcuCodecProfile(config.profile, isAvc)) {
        config.profile = isAvc ? Info::PROFILE_M4_HIGH422 : Info::PROFILE_MH_MAIN422_10;
        notes.profileReplaced = true;
    }
    if (!CheckVcuCodecLevel(config.level, isAvc)) {
        config.level = isAvc ? Info::LEVEL_5_2 : Info::LEVEL_5_1;
        notes.levelReplaced = true;
    }
}

// The codec cannot create a 4:2:2 HEVC channel below 2160p50 with prefetch on.
bool HevcNeedsPrefetchOff(const Cmf::PictureInfo_t& picture)
{
    // The rate test reads the numerator only, so 50/1 passes and 30/1 does not. For example,
    // 1920x1080 at 60/1 in a 4:2:2 format turns prefetch off.
    return Cmf::GetPictureChroma(picture.pixelFormat.format) == Cmf::PictureInfo_t::CHROMA_FORMAT_422 &&
           (picture.width < HEVC_PREFETCH_MIN_WIDTH || picture.height < HEVC_PREFETCH_MIN_HEIGHT ||
            picture.frameRate.numerator < HEVC_PREFETCH_MIN_RATE);
}

} // namespace

uint32_t GetVcuSimpleModeFps(const Cmf::PictureInfo_t::Rational_t& rate)
{
    // Integer division: 60000/1001 gives 59, and 0/0 gives 60/1 = 60.
    const uint32_t numerator = rate.numerator ? rate.numerator : 60;
    const uint32_t denominator = rate.denominator ? rate.denominator : 1;
    return numerator / denominator;
}

VcuEncodeConfig_t BuildVcuSimpleModeConfig(const Cmf::VideoEncoder::VideoEncoderConfig_t& base,
                                           const VcuEncodeConfig_t* request, Vcu::Codec_e codec,
                                           VcuSimpleModeNotes_t* notes)
{
    VcuSimpleModeNotes_t local;
    VcuEncodeConfig_t config;
    config.targetBitrate = base.targetBitrate;
    config.maxBitrate = base.maxBitrate;
    config.picture = base.picture;
    config.profile = base.profile;
    config.level = base.level;
    if (request) {
        config.encodeMode = request->encodeMode;
        config.autoBitrate = request->autoBitrate;
        config.hdr10Meta = request->hdr10Meta;
    }
    // The QP limits depend on encode mode 1, the automatic-rate flag and the target rate; the
    // preset applied afterwards leaves them untouched.
    const bool lowLatency = config.encodeMode == 1;
    config.maxQpI = CaculateMaxQp(AL_SLICE_I, lowLatency, config.autoBitrate, config.targetBitrate);
    config.maxQpP = CaculateMaxQp(AL_SLICE_P, lowLatency, config.autoBitrate, config.targetBitrate);
    config.maxQpB = CaculateMaxQp(AL_SLICE_B, lowLatency, config.autoBitrate, config.targetBitrate);
    ApplyPreset(config, GetVcuSimpleModeFps(config.picture.frameRate));
    CorrectProfileAndLevel(config, codec == Vcu::CODEC_AVC, local);
    // Only HEVC can lose prefetch; AVC always keeps it on.
    config.prefetchState = !(codec == Vcu::CODEC_HEVC && HevcNeedsPrefetchOff(config.picture));
    local.prefetchOff = !config.prefetchState;
    if (notes) {
        *notes = local;
    }
    return config;
}

VcuFrameRate_t ConvertVcuFrameRate(const Cmf::PictureInfo_t::Rational_t& rate)
{
    // 60000/1001 becomes 60 with ratio 1001, and 50/1 becomes 50 with ratio 1000; any denominator
    // other than 1001 is otherwise ignored.
    if (rate.denominator == CLOCK_RATIO_NTSC) {
        return {static_cast<uint16_t>(rate.numerator / 1000), CLOCK_RATIO_NTSC};
    }
    return {static_cast<uint16_t>(rate.numerator), CLOCK_RATIO_WHOLE};
}

namespace {

// Indexed by mode + 1, for modes -1 to 6.
constexpr uint32_t GOP_CTRL_CODES[] = {33, 2, 8, 9, 4, 16, 3, 5};
constexpr uint32_t RATE_CTRL_CODES[] = {65, 0, 1, 2, 3, 4, 63, 64};
constexpr uint32_t GDR_CODES[] = {0, 0, 2, 3, 0, 0, 0, 0};
constexpr uint32_t GOP_CTRL_UNKNOWN = 33;
constexpr uint32_t RATE_CTRL_UNKNOWN = 65;
// The library's per-mode QP option bits, for modes -1 to 5.
constexpr uint32_t QP_OPTIONS[] = {0x400, 0, 0x400, 0x1, 0x800, 0x8000, 0x2};
constexpr uint32_t QP_AUTO_BIT = 1u << 10;
constexpr uint32_t QP_ADAPTIVE_BIT = 1u << 11;
constexpr uint32_t QP_RELATIVE_BITS = (1u << 1) | (1u << 15);

uint32_t Lookup(const uint32_t* table, size_t size, int32_t mode, uint32_t fallback)
{
    // Mode -1 maps to index 0; values below -1 or past the table's end get the fallback. The
    // 64-bit sum keeps INT32_MAX + 1 from overflowing.
    const int64_t index = static_cast<int64_t>(mode) + 1;
    return index >= 0 && index < static_cast<int64_t>(size) ? table[index] : fallback;
}

} // namespace

uint32_t ConvertGopCtrlMode(int32_t mode)
{
    return Lookup(GOP_CTRL_CODES, std::size(GOP_CTRL_CODES), mode, GOP_CTRL_UNKNOWN);
}

uint32_t ConvertRateCtrlMode(int32_t mode)
{
    return Lookup(RATE_CTRL_CODES, std::size(RATE_CTRL_CODES), mode, RATE_CTRL_UNKNOWN);
}

uint32_t ConvertGdrMode(int32_t mode)
{
    return Lookup(GDR_CODES, std::size(GDR_CODES), mode, 0);
}

VcuQpCtrlMode_t GetQpCtrlMode(int32_t mode)
{
    const int64_t index = static_cast<int64_t>(mode) + 1;
    if (index < 0 || index >= static_cast<int64_t>(std::size(QP_OPTIONS))) {
        return {};
    }
    const uint32_t value = QP_OPTIONS[index];
    VcuQpCtrlMode_t result;
    // Control is 2 when bit 11 is set, otherwise 1 when bit 10 is set, otherwise 0. Table is 0
    // when the low byte is zero, otherwise 1 with either relative bit and 2 without. Mode -1 reads
    // 0x400 and gives control 1 and table 0; an out-of-range mode gives both 0.
    result.control = (value & QP_ADAPTIVE_BIT) ? 2 : ((value & QP_AUTO_BIT) ? 1 : 0);
    result.table = (value & 0xff) == 0 ? 0 : ((value & QP_RELATIVE_BITS) ? 1 : 2);
    return result;
}
