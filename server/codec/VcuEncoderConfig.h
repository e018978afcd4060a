#pragma once
// The hardware encoder's configuration record and the pure rules that turn it into codec
// settings: the simple-mode derivation (presets by encode mode and frame rate, profile,
// level and prefetch corrections), the frame rate and clock ratio the codec takes, and the
// four converters of GOP, rate-control, gradual-refresh and QP modes. Stateless; any thread.
#include "cmf/VideoCodecInfo.h"
#include "cmf/VideoEncoder.h"
#include "codec/VcuCodecTypes.h"
#include "common/VideoTypes.h"

#include <cstdint>

struct VcuEncodeConfig_t : public Cmf::VideoEncoder::VideoEncoderConfig_t {
    uint32_t logFreq = 0;
    bool logDetailedState = false;
    uint32_t logDelayTarget = 0;               // microseconds
    uint32_t logDelayTolerance = 0;            // microseconds
    uint32_t logFrameDurationMaxTolerance = 0; // microseconds
    uint32_t encodeMode = 1;
    VcuLatencyMode_e latencyMode = VCU_LATENCY_MODE_LOW;
    bool expertModeState = false;
    bool syncIpState = false;
    Hdr10Meta_t hdr10Meta;
    VcuRateCtrlMode_e rateCtrlMode = VCU_RATE_CTRL_MODE_LOW_LATENCY;
    bool autoBitrate = true;
    int32_t sliceQp = 30;
    int32_t minQpI = 0;
    int32_t minQpP = 0;
    int32_t minQpB = 0;
    int32_t maxQpI = 30;
    int32_t maxQpP = 51;
    int32_t maxQpB = 51;
    uint32_t initialDelayMs = 500;
    uint32_t cpbSizeMs = 1000;
    int32_t sceneChangeResilience = 1;
    uint32_t maxPictureSizeKbI = 25000;
    uint32_t maxPictureSizeKbP = 2500;
    uint32_t maxPictureSizeKbB = 2500;
    VcuGopCtrlMode_e gopCtrlMode = VCU_GOP_CTRL_MODE_LOW_DELAY_P;
    uint32_t gopSize = 120;
    uint32_t numBFrames = 0;
    int32_t freqIdr = 120;
    VcuGopGdrMode_e gopGdrMode = VCU_GOP_GDR_MODE_HORIZONTAL;
    uint32_t freqRp = 120;
    Cmf::VideoCodecInfo_t::Profile_e avcProfile = Cmf::VideoCodecInfo_t::PROFILE_NONE;
    Cmf::VideoCodecInfo_t::Profile_e hevcProfile = Cmf::VideoCodecInfo_t::PROFILE_NONE;
    Cmf::VideoCodecInfo_t::Level_e avcLevel = Cmf::VideoCodecInfo_t::LEVEL_NONE;
    Cmf::VideoCodecInfo_t::Level_e hevcLevel = Cmf::VideoCodecInfo_t::LEVEL_NONE;
    Cmf::VideoCodecInfo_t::Tier_e hevcTier = Cmf::VideoCodecInfo_t::TIER_HIGH;
    uint32_t avcEntropyMode = 1;
    uint32_t numSlices = 8;
    VcuCodecUnitQpMode_e codecUnitQpMode = VCU_CU_QP_MODE_AUTO;
    bool loopFilterState = true;
    bool prefetchState = true;
    int32_t furtherSetting = 3;
};

// What a simple-mode derivation changed that the caller may want to log.
struct VcuSimpleModeNotes_t {
    bool profileReplaced = false;
    bool levelReplaced = false;
    bool prefetchOff = false;
};

// The record simple mode stores: the table's defaults with the caller's rates, picture,
// encode mode, automatic-rate flag and HDR10 metadata (request may be null: a plain base
// record), the preset of the encode mode at the picture's rate and the corrected profile,
// level and prefetch switch.
VcuEncodeConfig_t BuildVcuSimpleModeConfig(const Cmf::VideoEncoder::VideoEncoderConfig_t& base,
                                           const VcuEncodeConfig_t* request, Vcu::Codec_e codec,
                                           VcuSimpleModeNotes_t* notes);

// Whole frames per second of a rate; a numerator of 0 counts as 60 and a denominator of 0
// as 1.
uint32_t GetVcuSimpleModeFps(const Cmf::PictureInfo_t::Rational_t& rate);

// The codec's frame rate and clock ratio: numerator / 1000 with 1001 for a 1001
// denominator, the numerator with 1000 otherwise.
struct VcuFrameRate_t {
    uint16_t frameRate = 0;
    uint16_t clockRatio = 0;
};
VcuFrameRate_t ConvertVcuFrameRate(const Cmf::PictureInfo_t::Rational_t& rate);

// The library codes of the configuration's modes; unknown modes map to the library's
// "unknown" codes (33, 65) or to off.
uint32_t ConvertGopCtrlMode(int32_t mode);
uint32_t ConvertRateCtrlMode(int32_t mode);
uint32_t ConvertGdrMode(int32_t mode);
struct VcuQpCtrlMode_t {
    uint32_t control = 0;
    uint32_t table = 0;
};
VcuQpCtrlMode_t GetQpCtrlMode(int32_t mode);
