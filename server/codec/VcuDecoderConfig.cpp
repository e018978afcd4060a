/*
 * Turns the decoder configuration into library settings and timing, using pure functions. The
 * latency mode picks the low-latency switches, the decode unit, the DPB mode and I-frame sync
 * points, and B pictures force the normal set. Timing derives the frame interval and caching
 * frames from the frame rate.
 */
#include "codec/VcuDecoderConfig.h"

#include "codec/VcuConversions.h"

namespace {

struct LatencySwitches_t {
    bool lowLatency;
    AL_EDecUnit unit;
    AL_EDpbMode dpb;
    bool iFramesAsSyncPoint;
};

LatencySwitches_t SwitchesFor(uint32_t latencyMode)
{
    switch (latencyMode) {
    case 2:
        return {false, AL_AU_UNIT, AL_DPB_NO_REORDERING, false};
    case 3:
        return {true, AL_VCL_NAL_UNIT, AL_DPB_NO_REORDERING, false};
    case 5:
        return {true, AL_VCL_NAL_UNIT, AL_DPB_NO_REORDERING, true};
    default:
        return {false, AL_AU_UNIT, AL_DPB_NORMAL, false};
    }
}

void DescribeStream(const Cmf::VideoCodecInfo_t& info, AL_TStreamSettings& stream)
{
    const Cmf::PictureInfo_t& picture = info.picture;
    stream.tDim = {static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)};
    stream.eSequenceMode = ConvertVideoScanTypeToVcuSequenceMode(picture.scanType);
    stream.eChroma = ConvertVideoChromaToVcuChroma(Cmf::GetPictureChroma(picture.pixelFormat.format));
    stream.iBitDepth = Cmf::GetPictureBitDepth(picture.pixelFormat.format);
    stream.iProfileIdc = ConvertVideoProfileToVcuProfile(info.profile);
    stream.iLevel = ConvertVideoLevelToVcuLevel(info.level) & 0xFF;
}

} // namespace

// Example: 30000/1001 fps gives an interval of 1001000000/30000 = 33366 µs; 1000 ms caching gives
// 30000000/1001/1000 = 29 frames.
VcuDecodeTiming_t VcuDecoderTiming(const Cmf::PictureInfo_t::Rational_t& rate, uint32_t cachingMs)
{
    VcuDecodeTiming_t timing;
    timing.numerator = rate.numerator == 0 ? 60 : rate.numerator;
    timing.denominator = rate.denominator == 0 ? 1 : rate.denominator;
    timing.frameIntervalUs = static_cast<uint32_t>(1000000u * timing.denominator) / timing.numerator;
    timing.cachingFrames = static_cast<uint32_t>(cachingMs * timing.numerator) / timing.denominator / 1000;
    return timing;
}

AL_TDecSettings VcuDecoderSettings(const VcuDecodeConfig_t& config, bool hevc)
{
    AL_TDecSettings settings{};
    AL_DecSettings_SetDefaults(&settings);
    settings.eCodec = hevc ? AL_CODEC_HEVC : AL_CODEC_AVC;
    settings.bSplitInput = config.splitInput;
    if (config.splitInput) {
        DescribeStream(config.codecInfo, settings.tStream);
    }
    // The early callback is enabled only in mode 3, even when B pictures override the other
    // switches.
    settings.bUseEarlyCallback = config.latencyMode == 3;
    const LatencySwitches_t switches =
        config.bFramesPresent ? LatencySwitches_t{false, AL_AU_UNIT, AL_DPB_NORMAL, false}
                              : SwitchesFor(config.latencyMode);
    settings.bLowLat = switches.lowLatency;
    settings.eDecUnit = switches.unit;
    settings.eDpbMode = switches.dpb;
    settings.bUseIFramesAsSyncPoint = switches.iFramesAsSyncPoint;
    return settings;
}

// Example: 1920x1080 in mode 3 turns merging off, while 3840x2160 keeps it on.
bool VcuDecoderKeepsPacketMerging(uint32_t latencyMode, uint64_t width, uint64_t height)
{
    const bool lowLatency = latencyMode == 3 || latencyMode == 5;
    return !(lowLatency && width <= 3839 && height <= 2159);
}
