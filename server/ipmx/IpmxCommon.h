#pragma once
// Format, timing, clock, audio, channel and JPEG XS tables that every media component
// consults. The tables are constant data fixed at compile time, so any thread may call any
// operation at any time, also from static initialisers of other units. No lookup fails:
// keys outside a table give the documented fallback.
#include <cstdint>
#include <string>
#include <utility>

#include "common/AudioTypes.h"
#include "common/VideoTypes.h"
#include "xp/CIpAddress.h"
#include "xp/CSlice.h"

class IpmxCommon {
public:
    // Essence of an IPMX stream. The logic's channel operations also accept 0.
    enum IpmxType_e : uint32_t {
        IPMX_TYPE_NONE = 0,
        IPMX_TYPE_VIDEO = 1,
        IPMX_TYPE_AUDIO = 2,
        IPMX_TYPE_DATA = 3,
        IPMX_TYPE_UNKNOWN = 4,
    };

    // Path of a stream: the first or the second (redundant) leg.
    enum PathChannel_e : uint32_t {
        PATH_CHANNEL_NONE = 0,
        PATH_CHANNEL_1 = 1,
        PATH_CHANNEL_2 = 2,
        PATH_CHANNEL_UNKNOWN = 3,
    };

    // Picture-size classes.
    enum VideoFmtResolution_e : uint32_t {
        VIDEO_FMT_RES_640x480 = 0,
        VIDEO_FMT_RES_720x480 = 1,
        VIDEO_FMT_RES_720x576 = 2,
        VIDEO_FMT_RES_800x600 = 3,
        VIDEO_FMT_RES_1024x768 = 4,
        VIDEO_FMT_RES_1280x720 = 5,
        VIDEO_FMT_RES_1280x1024 = 6,
        VIDEO_FMT_RES_1440x900 = 7,
        VIDEO_FMT_RES_1600x1200 = 8,
        VIDEO_FMT_RES_1680x1050 = 9,
        VIDEO_FMT_RES_1920x1080 = 10,
        VIDEO_FMT_RES_1920x1200 = 11,
        VIDEO_FMT_RES_2304x2880 = 12,
        VIDEO_FMT_RES_2560x1080 = 13,
        VIDEO_FMT_RES_2560x1440 = 14,
        VIDEO_FMT_RES_2560x1600 = 15,
        VIDEO_FMT_RES_3840x2160 = 16,
        VIDEO_FMT_RES_4096x2160 = 17,
    };

    // Geometry of a display type: whole-frame pixels and lines.
    struct VideoInfo_t {
        uint32_t width = 0;
        uint32_t height = 0;
        VideoFrameRate_e frameRate = VIDEO_FRAME_RATE_NONE;
        VideoScanType_e scanType = VIDEO_SCAN_NONE;
        bool operator==(const VideoInfo_t&) const = default;
    };

    // Inclusive bounds in 0.01 frames per second.
    struct FrameRateRange_t {
        uint32_t minRate = 0;
        uint32_t maxRate = 0;
        bool operator==(const FrameRateRange_t&) const = default;
    };

    // Register image of the logic's timing generators. Lines count from 1 at the start of
    // field 1. The drivers pack it into ten words: pixelFormat; scanFlags; vActive|vTotal<<16;
    // hSyncStart|hSyncEnd<<16; vSyncStart|vSyncEnd<<16; vSyncStart2|vSyncEnd2<<16;
    // hBlankStart|hBlankEnd<<16; vBlankStart|vBlankEnd<<16; vBlankStart2|vBlankEnd2<<16;
    // hActive|hTotal<<16.
    struct VideoTimingInfo_t {
        uint32_t pixelFormat = 0; // bits 3-0 logic chroma code, bits 4+ bits per component
        uint32_t scanFlags = 0;   // 0 progressive, 1 interlaced 1080, 3 all 480/576-line rows
        uint32_t vTotal = 0;
        uint32_t vActive = 0;
        uint32_t hTotal = 0;
        uint32_t hActive = 0;
        uint32_t hSyncStart = 0; // front porch
        uint32_t hSyncEnd = 0;   // front porch + sync width
        uint32_t vSyncStart = 0;
        uint32_t vSyncEnd = 0; // line after the last sync line
        uint32_t vSyncStart2 = 0;
        uint32_t vSyncEnd2 = 0;
        uint32_t hBlankStart = 0;
        uint32_t hBlankEnd = 0; // horizontal blanking width
        uint32_t vBlankStart = 0;
        uint32_t vBlankEnd = 0; // active video of field 1 begins on the next line
        uint32_t vBlankStart2 = 0;
        uint32_t vBlankEnd2 = 0;
        bool operator==(const VideoTimingInfo_t&) const = default;
    };

    // The logic's video clock (four pixels per clock) is
    // (baseClock / rateDivisor) * 1000 / clockDivider, each division truncating.
    struct VideoClockInfo_t {
        uint32_t baseClock = 0; // Hz
        uint32_t rateDivisor = 0; // 1001 for 23.98, 29.97 and 59.94, else 1000
        uint32_t clockDivider = 0;
        uint32_t framePeriodClocks = 0; // baseClock per frame (per field for 1080i)
        uint32_t catalogueNumber = 0;
        bool operator==(const VideoClockInfo_t&) const = default;
    };

    // A picture fitted into an output raster with its aspect ratio kept, and the borders.
    struct VideoAspectRatioInfo_t {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t top = 0;
        uint32_t bottom = 0;
        bool operator==(const VideoAspectRatioInfo_t&) const = default;
    };

    // Pixel-rate window (inclusive) and the bits per pixel the JPEG XS path uses in it.
    struct BppRange_t {
        uint32_t minPixelRate = 0;
        uint32_t maxPixelRate = 0;
        VideoBpp_e bpp = VIDEO_BPP_NONE;
        bool operator==(const BppRange_t&) const = default;
    };

    // The media framework's picture pixel format: format code (-1 none) and hardware flag.
    using PicturePixelFormat_t = std::pair<int32_t, bool>;

    IpmxCommon() = default;
    ~IpmxCommon() = default;

    // ---- Video formats and timings ----
    // A type without a row gives the row of type 60 (3840 x 2160 at 60).
    static VideoInfo_t GetTranslateVideoInfo(DisplayType_e displayType);
    static VideoInfo_t GetTranslateVideoInfo(VideoResolution_e resolution, VideoFrameRate_e frameRate);
    // Smallest display type whose geometry equals all four fields; 0 when none does.
    static DisplayType_e GetTranslateVideoFormat(const VideoInfo_t& info);
    static DisplayType_e GetTranslateVideoFormat(VideoResolution_e resolution, VideoFrameRate_e frameRate);
    // Types outside 1-68 give 16 (3840 x 2160).
    static VideoFmtResolution_e GetTranslateVideoResolution(DisplayType_e displayType);
    // A type without rows falls back to type 60; a standard without a row to the type's
    // smallest standard.
    static VideoTimingInfo_t GetVideoTimingInfo(DisplayType_e displayType, VideoTimingStandard_e standard);
    static VideoClockInfo_t GetVideoClockInfo(DisplayType_e displayType, VideoTimingStandard_e standard);
    // The smallest standard of the type whose row has these totals; 0 when none.
    static VideoTimingStandard_e GetVideoTimingStd(DisplayType_e displayType, int hTotal, int vTotal);
    // All fields 0 when either class has no row.
    static VideoAspectRatioInfo_t GetTranslateVideoAspectRatioInfo(VideoFmtResolution_e input,
                                                                   VideoFmtResolution_e output);

    // ---- Frame rates ----
    // Nominal integer rate; codes outside 1-10 give 60.
    static uint32_t GetTranslateFrameRate(VideoFrameRate_e frameRate);
    // Exact rate as a fraction; 0 and 11 write 0/0, other unknown codes leave both untouched.
    static void GetTranslateFrameRateRatio(VideoFrameRate_e frameRate, unsigned& numerator, unsigned& denominator);
    // Classifies numerator / denominator; 0 when no range holds it.
    static VideoFrameRate_e GetTranslateFrameRate(unsigned numerator, unsigned denominator);

    // ---- Colour ----
    // Bits per component: 1 gives 8, 3 gives 12, any other value 10.
    static uint32_t GetTranslateColorDepth(VideoColorDepth_e depth);
    // 8, 10, 12 bits give 1, 2, 3; anything else 0.
    static VideoColorDepth_e GetTranslateColorDepth(unsigned short bits);
    // 12 bits are carried as 10 bits.
    static VideoColorDepth_e GetTranslateSupportedColorDepth(VideoColorDepth_e depth);
    // The logic's chroma code (0 4:2:0, 1 4:2:2, 2 4:4:4, 3 RGB); values outside 1-4 give 1.
    static uint32_t GetTranslateChromaFormatValue(VideoChromaFormat_e chroma);
    static PicturePixelFormat_t ConvertToPicturePixelFormat(VideoChromaFormat_e chroma, VideoColorDepth_e depth,
                                                            bool hardwareFlag);
    // Take the media framework's chroma-format and scan-type codes as numbers.
    static VideoChromaFormat_e ConvertPictureChromaToIpmxChroma(unsigned pictureChroma);
    static VideoScanType_e ConvertPictureScanTypeToIpmxScanType(unsigned pictureScanType);

    static uint64_t GetGreatestCommonDivisor(uint64_t a, uint64_t b);

    // ---- Channels and addresses ----
    static uint32_t GetChannelId(unsigned char type, unsigned char path);
    static IpmxType_e GetIpmxTypeByChannelId(unsigned channelId);
    static PathChannel_e GetPathChnByChannelId(unsigned channelId);
    static uint32_t GetFpgaRtpChannel(unsigned char avGroup, IpmxType_e type);
    static uint32_t GetFpgaRtcpChannel(unsigned char avGroup, IpmxType_e type);
    // 239.192.1.1 raised by AV group (octet 2), path - 1 (octet 3), type - 1 (octet 4),
    // each octet wrapping.
    static XP::CIpAddress GetDefaultIpAddress(unsigned char avGroup, IpmxType_e type, PathChannel_e path);
    // A parameter's address text; a text that is no address (the empty text of a missing value
    // among them) reads as 0.0.0.0.
    static XP::CIpAddress GetAddressOrZero(const std::string& text);
    static std::string GetIpmxTypeLabel(IpmxType_e type);
    static std::string GetPathChannelLabel(PathChannel_e path);

    // ---- Audio ----
    static uint32_t GetTranslateAudioSampleRate(const AudioSampleRate_e& rate);
    static AudioSampleRate_e GetTranslateAudioSampleRate(unsigned rateHz);
    static AudioBitDepth_e GetTranslateAudioBitDepth(unsigned bits);
    static uint32_t GetTranslateAudioBitDepth(AudioBitDepth_e depth);
    static AudioPacketInterval_e GetTranslateAudioPacketTime(unsigned microseconds);
    static uint32_t GetTranslateAudioPacketTime(AudioPacketInterval_e interval);
    static AudioPacketInterval_e GetAudioPacketInterval(AudioSampleRate_e rate);
    static uint32_t GetTranslateAudioChannels(const AudioChannelNumber_e& channels);
    // One bit per channel pair; counts outside 1-16 give the mask of 2 channels.
    static uint32_t GetTranslateAudioEnableChannel(const unsigned& channelCount);
    static AudioChannelLayout_e GetTranslateAudioChannelLayout(unsigned char code);
    static uint32_t GetTranslateAudioSourceValue(InputAudioSource_e source, AudioCodecType_e codec);

    // ---- JPEG XS ----
    // Bits per pixel of a code; codes outside 1-16 give 1.0.
    static double GetTranslateBitspixel(VideoBpp_e bpp);
    // The requested Mbit/s clamped to the display type's window.
    static uint32_t GetTranslateBitrateMbps(int requestedMbps, DisplayType_e displayType);
    // Writes nothing when the mode has no rule or the pixel rate lies in no range.
    static void GetOutputBppAndBitrateMbps(VideoBitrateMode_e mode, int requestedMbps, VideoBpp_e bpp,
                                           DisplayType_e displayType, double& outBpp, unsigned& outMbps);
    // Uncompressed bit rate in the pixel rate's time unit, saturating at the 32-bit maximum.
    static uint32_t GetTranslateBitrate(unsigned pixelRate, VideoColorDepth_e depth, VideoChromaFormat_e chroma);
    // The 60-byte video support box (jpvs: jpvi, jxpl) and colour box, in header byte order.
    static bool ConstructCodeStreamHeaderData(unsigned brat, DisplayType_e displayType, unsigned tcod,
                                              unsigned short ppih, unsigned short plev, VideoChromaFormat_e chroma,
                                              unsigned short bitDepth, Colorimetry_e colorimetry,
                                              XP::CSlice<unsigned int>& output);
    static bool ConvertBigLittleByteData(const XP::CSlice<unsigned int>& input, XP::CSlice<unsigned int>& output);
    static void GetTranslateScanTypeAndFrameRate(unsigned frat, VideoScanType_e& scanType,
                                                 VideoFrameRate_e& frameRate);
};
