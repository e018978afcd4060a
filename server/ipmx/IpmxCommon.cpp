/*
 * Answers every IpmxCommon query from the constant tables in IpmxCommonTables, and from small
 * switches where no table is needed. Timing and clock rows are found by a binary search on display
 * type over tables sorted by type and then standard. A type with no rows is answered from
 * FALLBACK_DISPLAY_TYPE's rows. Frame rates travel as hundredths of a frame per second and are
 * classified by the first range in FRAME_RATE_RANGE_TABLE that holds them. The JPEG XS header is
 * written byte by byte, packed into big-endian words and then byte-reversed word by word.
 */
#include "ipmx/IpmxCommon.h"

#include <limits>

#include "ipmx/IpmxCommonTables.h"

using namespace IpmxCommonTables;

namespace {

// The row counts are pinned, so editing a table fails the build until the matching count here is
// changed too.
static_assert(VIDEO_TIMING_INFO.size() == 121, "timing rows");
static_assert(VIDEO_CLOCK_INFO.size() == 123, "clock rows");
static_assert(VIDEO_ASPECT_RATIO_INFO.size() == 42, "aspect-ratio rows");

// Rows of one display type in a table ordered by type then standard.
template <typename Row, size_t N>
std::pair<const Row*, const Row*> RowsOfType(const std::array<Row, N>& rows, DisplayType_e type)
{
    // The comparator looks only at type, so this finds the first row whose type is not below the
    // requested one; it is correct only while rows stay sorted by type.
    const Row* first = std::lower_bound(rows.data(), rows.data() + N, type,
                                        [](const Row& r, DisplayType_e t) { return r.type < t; });
    const Row* last = first;
    // Walks forward over the run of equal types; when the type is absent, first equals last and
    // the range is empty.
    while (last != rows.data() + N && last->type == type) {
        ++last;
    }
    return {first, last};
}

// The rows of the type, or of the fallback type when it has none.
template <typename Row, size_t N>
std::pair<const Row*, const Row*> RowsOfTypeOrFallback(const std::array<Row, N>& rows, DisplayType_e type)
{
    auto range = RowsOfType(rows, type);
    // An empty range means the type has no rows, so the fallback type's rows answer instead.
    if (range.first == range.second) {
        range = RowsOfType(rows, FALLBACK_DISPLAY_TYPE);
    }
    return range;
}

// The row of the standard, else the type's smallest standard (the first of its rows).
template <typename Row, size_t N>
const Row& RowOfStandard(const std::array<Row, N>& rows, DisplayType_e type, VideoTimingStandard_e standard)
{
    const auto [first, last] = RowsOfTypeOrFallback(rows, type);
    for (const Row* r = first; r != last; ++r) {
        if (r->standard == standard) {
            return *r;
        }
    }
    // Rows of one type are ordered by standard, so the first row is the type's smallest standard.
    return *first;
}

const FormatRow_t& FormatOrFallback(DisplayType_e type)
{
    const FormatRow_t* row = FindFormat(type);
    // A null row from FindFormat means the type has no format row, so the fallback type's row is
    // used.
    return row ? *row : *FindFormat(FALLBACK_DISPLAY_TYPE);
}

// Width x height x nominal rate; the largest (4096 x 2160 at 60) fits 32 bits.
uint32_t PixelRate(DisplayType_e type)
{
    const VideoInfo_t& info = FormatOrFallback(type).info;
    // For example, 1920 x 1080 at a nominal 60 gives 124,416,000 pixels per second.
    return info.width * info.height * NominalRate(info.frameRate);
}

VideoFrameRate_e ClassifyRate(uint64_t centiFps)
{
    for (size_t i = 0; i < FRAME_RATE_RANGE_TABLE.size(); ++i) {
        const FrameRateRange_t& r = FRAME_RATE_RANGE_TABLE[i];
        if (centiFps >= r.minRate && centiFps <= r.maxRate) {
            // Row i of the range table stands for frame-rate code i + 1, code 0 being none; the
            // first range that holds the rate wins.
            return static_cast<VideoFrameRate_e>(i + 1);
        }
    }
    return VIDEO_FRAME_RATE_NONE;
}

uint32_t ByteSwap(uint32_t v)
{
    // Reverses the byte order, for example 0x11223344 becomes 0x44332211.
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

constexpr uint32_t FourCc(const char (&s)[5])
{
    // The first character goes to the top byte, so a big-endian write of the word puts the four
    // characters in order.
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

} // namespace

// ---- Video formats and timings ----

IpmxCommon::VideoInfo_t IpmxCommon::GetTranslateVideoInfo(DisplayType_e displayType)
{
    return FormatOrFallback(displayType).info;
}

IpmxCommon::VideoInfo_t IpmxCommon::GetTranslateVideoInfo(VideoResolution_e resolution, VideoFrameRate_e frameRate)
{
    // Any resolution other than 720 and 1080 lines gives 3840 x 2160; the frame rate is passed
    // through unchecked.
    switch (resolution) {
    case VIDEO_RESOLUTION_1280x720:
        return VideoInfo_t{1280, 720, frameRate, VIDEO_SCAN_PROGRESSIVE};
    case VIDEO_RESOLUTION_1920x1080:
        return VideoInfo_t{1920, 1080, frameRate, VIDEO_SCAN_PROGRESSIVE};
    default:
        return VideoInfo_t{3840, 2160, frameRate, VIDEO_SCAN_PROGRESSIVE};
    }
}

DisplayType_e IpmxCommon::GetTranslateVideoFormat(const VideoInfo_t& info)
{
    // A linear scan in FORMAT_INFO order, so the first row whose geometry matches in all four
    // fields wins.
    for (const FormatRow_t& row : FORMAT_INFO) {
        if (row.info == info) {
            return row.type;
        }
    }
    return DISPLAY_TYPE_NONE;
}

DisplayType_e IpmxCommon::GetTranslateVideoFormat(VideoResolution_e resolution, VideoFrameRate_e frameRate)
{
    // Because the info lookup defaults to 3840 x 2160, an unknown resolution maps to the 2160-line
    // format of that frame rate, if there is one.
    return GetTranslateVideoFormat(GetTranslateVideoInfo(resolution, frameRate));
}

IpmxCommon::VideoFmtResolution_e IpmxCommon::GetTranslateVideoResolution(DisplayType_e displayType)
{
    const FormatRow_t* row = FindFormat(displayType);
    // Types without a format row are treated as the 3840 x 2160 class.
    return row ? row->resolution : VIDEO_FMT_RES_3840x2160;
}

IpmxCommon::VideoTimingInfo_t IpmxCommon::GetVideoTimingInfo(DisplayType_e displayType,
                                                             VideoTimingStandard_e standard)
{
    return RowOfStandard(VIDEO_TIMING_INFO, displayType, standard).info;
}

IpmxCommon::VideoClockInfo_t IpmxCommon::GetVideoClockInfo(DisplayType_e displayType, VideoTimingStandard_e standard)
{
    return RowOfStandard(VIDEO_CLOCK_INFO, displayType, standard).info;
}

VideoTimingStandard_e IpmxCommon::GetVideoTimingStd(DisplayType_e displayType, int hTotal, int vTotal)
{
    // An unknown type is matched against the fallback type's totals.
    const auto [first, last] = RowsOfTypeOrFallback(VIDEO_TIMING_INFO, displayType);
    for (const TimingRow_t* r = first; r != last; ++r) {
        // Widening both sides to 64 bits makes a negative total fail to match; without the cast
        // the int would turn into a huge unsigned value.
        if (static_cast<int64_t>(r->info.hTotal) == hTotal && static_cast<int64_t>(r->info.vTotal) == vTotal) {
            return r->standard;
        }
    }
    return VIDEO_TIMING_STD_NONE;
}

IpmxCommon::VideoAspectRatioInfo_t IpmxCommon::GetTranslateVideoAspectRatioInfo(VideoFmtResolution_e input,
                                                                                VideoFmtResolution_e output)
{
    // The first row for the input and output pair wins; without one the result is all zeros.
    for (const AspectRow_t& row : VIDEO_ASPECT_RATIO_INFO) {
        if (row.input == input && row.output == output) {
            return row.info;
        }
    }
    return VideoAspectRatioInfo_t{};
}

// ---- Frame rates ----

uint32_t IpmxCommon::GetTranslateFrameRate(VideoFrameRate_e frameRate)
{
    const uint32_t rate = NominalRate(frameRate);
    // NominalRate gives 0 for codes it does not know, and those map to 60.
    return rate ? rate : 60;
}

void IpmxCommon::GetTranslateFrameRateRatio(VideoFrameRate_e frameRate, unsigned& numerator, unsigned& denominator)
{
    // Only none and invalid write 0/0.
    if (frameRate == VIDEO_FRAME_RATE_NONE || frameRate == VIDEO_FRAME_RATE_INVALID) {
        numerator = 0;
        denominator = 0;
        return;
    }
    const uint32_t rate = NominalRate(frameRate);
    // Other unknown codes leave both outputs unchanged, so callers must set them beforehand.
    if (rate == 0) {
        return;
    }
    // For example, a fractional code with nominal rate 60 gives 60000/1001.
    numerator = rate * 1000;
    denominator = IsFractionalRate(frameRate) ? 1001 : 1000;
}

VideoFrameRate_e IpmxCommon::GetTranslateFrameRate(unsigned numerator, unsigned denominator)
{
    if (denominator == 0) {
        // A zero denominator classifies as rate 0, which gives none unless some range starts at 0.
        return ClassifyRate(0);
    }
    // The whole quotient takes part: a huge rate must not wrap back into a known range.
    return ClassifyRate(uint64_t{numerator} * 100 / denominator);
}

// ---- Colour ----

uint32_t IpmxCommon::GetTranslateColorDepth(VideoColorDepth_e depth)
{
    switch (depth) {
    case VIDEO_COLOR_DEPTH_8:
        return 8;
    case VIDEO_COLOR_DEPTH_12:
        return 12;
    default:
        return 10;
    }
}

VideoColorDepth_e IpmxCommon::GetTranslateColorDepth(unsigned short bits)
{
    switch (bits) {
    case 8:
        return VIDEO_COLOR_DEPTH_8;
    case 10:
        return VIDEO_COLOR_DEPTH_10;
    case 12:
        return VIDEO_COLOR_DEPTH_12;
    default:
        return VIDEO_COLOR_DEPTH_NONE;
    }
}

VideoColorDepth_e IpmxCommon::GetTranslateSupportedColorDepth(VideoColorDepth_e depth)
{
    return depth == VIDEO_COLOR_DEPTH_12 ? VIDEO_COLOR_DEPTH_10 : depth;
}

uint32_t IpmxCommon::GetTranslateChromaFormatValue(VideoChromaFormat_e chroma)
{
    // Codes 1 to the table size index the table at code - 1; all other codes give 1.
    if (chroma < 1 || chroma > LOGIC_CHROMA_CODE.size()) {
        return 1;
    }
    return LOGIC_CHROMA_CODE[chroma - 1];
}

IpmxCommon::PicturePixelFormat_t IpmxCommon::ConvertToPicturePixelFormat(VideoChromaFormat_e chroma,
                                                                         VideoColorDepth_e depth, bool hardwareFlag)
{
    // 4:2:0 gives 8 at 8 bits and 9 at 10 bits, otherwise -1; 4:2:2 gives 11 at 10 bits and 10 at
    // any other depth; other chroma formats stay -1.
    int32_t format = -1;
    if (chroma == VIDEO_CHROMA_YCBCR420) {
        format = depth == VIDEO_COLOR_DEPTH_8 ? 8 : depth == VIDEO_COLOR_DEPTH_10 ? 9 : -1;
    } else if (chroma == VIDEO_CHROMA_YCBCR422) {
        format = depth == VIDEO_COLOR_DEPTH_10 ? 11 : 10;
    }
    return {format, hardwareFlag};
}

VideoChromaFormat_e IpmxCommon::ConvertPictureChromaToIpmxChroma(unsigned pictureChroma)
{
    switch (pictureChroma) {
    case 1:
        return VIDEO_CHROMA_YCBCR420;
    case 2:
        return VIDEO_CHROMA_YCBCR422;
    case 3:
        return VIDEO_CHROMA_YCBCR444;
    default:
        return VIDEO_CHROMA_NONE;
    }
}

VideoScanType_e IpmxCommon::ConvertPictureScanTypeToIpmxScanType(unsigned pictureScanType)
{
    switch (pictureScanType) {
    // Codes 1 and 2 both read as progressive.
    case 1:
    case 2:
        return VIDEO_SCAN_PROGRESSIVE;
    case 3:
        return VIDEO_SCAN_INTERLACED;
    default:
        return VIDEO_SCAN_NONE;
    }
}

uint64_t IpmxCommon::GetGreatestCommonDivisor(uint64_t a, uint64_t b)
{
    // Euclid's algorithm: 1920 and 1080 go through remainders 840, 240 and 120 and give 120; a
    // zero b returns a, so both zero gives 0.
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// ---- Channels and addresses ----

uint32_t IpmxCommon::GetChannelId(unsigned char type, unsigned char path)
{
    // Three path slots per type, for example type 1 path 2 gives 5. The two inverses below recover
    // 5 / 3 = 1 and 5 % 3 = 2, which holds only for paths 0 to 2.
    return uint32_t{type} * 3 + path;
}

IpmxCommon::IpmxType_e IpmxCommon::GetIpmxTypeByChannelId(unsigned channelId)
{
    return static_cast<IpmxType_e>(channelId / 3);
}

IpmxCommon::PathChannel_e IpmxCommon::GetPathChnByChannelId(unsigned channelId)
{
    return static_cast<PathChannel_e>(channelId % 3);
}

uint32_t IpmxCommon::GetFpgaRtpChannel(unsigned char avGroup, IpmxType_e type)
{
    switch (type) {
    case IPMX_TYPE_VIDEO:
    case IPMX_TYPE_AUDIO:
    case IPMX_TYPE_DATA:
        // Video, audio and data take channels 0 to 2 in AV group 0 and 3 to 5 in any other group,
        // for example audio in group 1 gives 4.
        return (type - 1) + (avGroup == 0 ? 0 : 3);
    case IPMX_TYPE_UNKNOWN:
        return 6;
    default:
        return 0;
    }
}

uint32_t IpmxCommon::GetFpgaRtcpChannel(unsigned char avGroup, IpmxType_e type)
{
    // RTCP shares the RTP channel numbering.
    return GetFpgaRtpChannel(avGroup, type);
}

XP::CIpAddress IpmxCommon::GetAddressOrZero(const std::string& text)
{
    const XP::CIpAddress address(text);
    // Text that does not parse as an address becomes 0.0.0.0.
    return address.IsValid() ? address : XP::CIpAddress(0u);
}

XP::CIpAddress IpmxCommon::GetDefaultIpAddress(unsigned char avGroup, IpmxType_e type, PathChannel_e path)
{
    const XP::CIpAddress base("239.192.1.1");
    uint8_t o2 = base.GetOctet(1);
    uint8_t o3 = base.GetOctet(2);
    uint8_t o4 = base.GetOctet(3);
    o2 = static_cast<uint8_t>(o2 + avGroup);
    // Path 0 adds nothing, just like path 1; each uint8_t cast wraps, so AV group 64 turns 192
    // into 0.
    o3 = static_cast<uint8_t>(o3 + (path == 0 ? 0u : path - 1u));
    o4 = static_cast<uint8_t>(o4 + (type == 0 ? 0u : type - 1u));
    // For example AV group 2, audio, path 2 gives 239.194.2.2.
    return XP::CIpAddress((uint32_t{base.GetOctet(0)} << 24) | (uint32_t{o2} << 16) | (uint32_t{o3} << 8) | o4);
}

std::string IpmxCommon::GetIpmxTypeLabel(IpmxType_e type)
{
    switch (type) {
    case IPMX_TYPE_VIDEO:
        return "Video";
    case IPMX_TYPE_AUDIO:
        return "Audio";
    case IPMX_TYPE_DATA:
        return "Data";
    case IPMX_TYPE_UNKNOWN:
        return "Unknown";
    default:
        return "";
    }
}

std::string IpmxCommon::GetPathChannelLabel(PathChannel_e path)
{
    switch (path) {
    case PATH_CHANNEL_1:
        return "Path1";
    case PATH_CHANNEL_2:
        return "Path2";
    case PATH_CHANNEL_UNKNOWN:
        return "Unknown";
    default:
        return "";
    }
}

// ---- Audio ----

uint32_t IpmxCommon::GetTranslateAudioSampleRate(const AudioSampleRate_e& rate)
{
    // Codes 1 to the table size index the table at code - 1; others give 0 Hz.
    if (rate < 1 || rate > AUDIO_SAMPLE_RATE_HZ.size()) {
        return 0;
    }
    return AUDIO_SAMPLE_RATE_HZ[rate - 1];
}

AudioSampleRate_e IpmxCommon::GetTranslateAudioSampleRate(unsigned rateHz)
{
    // Unknown rates in Hz give 48000.
    for (size_t i = 0; i < AUDIO_SAMPLE_RATE_HZ.size(); ++i) {
        if (AUDIO_SAMPLE_RATE_HZ[i] == rateHz) {
            return static_cast<AudioSampleRate_e>(i + 1);
        }
    }
    return AUDIO_SAMPLE_RATE_48000;
}

AudioBitDepth_e IpmxCommon::GetTranslateAudioBitDepth(unsigned bits)
{
    switch (bits) {
    case 16:
        return AUDIO_BIT_DEPTH_16;
    case 20:
        return AUDIO_BIT_DEPTH_20;
    case 24:
        return AUDIO_BIT_DEPTH_24;
    default:
        return AUDIO_BIT_DEPTH_NONE;
    }
}

uint32_t IpmxCommon::GetTranslateAudioBitDepth(AudioBitDepth_e depth)
{
    switch (depth) {
    case AUDIO_BIT_DEPTH_16:
        return 16;
    case AUDIO_BIT_DEPTH_20:
        return 20;
    default:
        return 24;
    }
}

AudioPacketInterval_e IpmxCommon::GetTranslateAudioPacketTime(unsigned microseconds)
{
    // Only exactly 1000 microseconds selects the 1 ms interval.
    return microseconds == 1000 ? AUDIO_PACKET_INTERVAL_1MS : AUDIO_PACKET_INTERVAL_125US;
}

uint32_t IpmxCommon::GetTranslateAudioPacketTime(AudioPacketInterval_e interval)
{
    return interval == AUDIO_PACKET_INTERVAL_1MS ? 1000 : 125;
}

AudioPacketInterval_e IpmxCommon::GetAudioPacketInterval(AudioSampleRate_e rate)
{
    return rate == AUDIO_SAMPLE_RATE_32000 ? AUDIO_PACKET_INTERVAL_1MS : AUDIO_PACKET_INTERVAL_125US;
}

uint32_t IpmxCommon::GetTranslateAudioChannels(const AudioChannelNumber_e& channels)
{
    // Counts 1 to 8 pass through; any other value is read as 2 channels.
    return (channels >= 1 && channels <= 8) ? static_cast<uint32_t>(channels) : 2;
}

uint32_t IpmxCommon::GetTranslateAudioEnableChannel(const unsigned& channelCount)
{
    if (channelCount < 1 || channelCount > AUDIO_CHANNELS_ENABLE_TABLE.size()) {
        // Index 1 holds the mask for 2 channels.
        return AUDIO_CHANNELS_ENABLE_TABLE[2 - 1];
    }
    return AUDIO_CHANNELS_ENABLE_TABLE[channelCount - 1];
}

AudioChannelLayout_e IpmxCommon::GetTranslateAudioChannelLayout(unsigned char code)
{
    return static_cast<AudioChannelLayout_e>(code);
}

uint32_t IpmxCommon::GetTranslateAudioSourceValue(InputAudioSource_e source, AudioCodecType_e codec)
{
    switch (source) {
    case INPUT_AUDIO_SOURCE_DANTE:
        return 2;
    case INPUT_AUDIO_SOURCE_ANALOG:
        return 3;
    case INPUT_AUDIO_SOURCE_IP:
        // IP audio uses 5 when compressed and 1 otherwise.
        return codec == AUDIO_CODEC_COMPRESSED ? 5 : 1;
    case INPUT_AUDIO_SOURCE_TEST_TONE:
        return 6;
    default:
        return 0;
    }
}

// ---- JPEG XS ----

double IpmxCommon::GetTranslateBitspixel(VideoBpp_e bpp)
{
    if (bpp < 1 || bpp > BITS_PER_PIXEL.size()) {
        return 1.0;
    }
    return BITS_PER_PIXEL[bpp - 1];
}

uint32_t IpmxCommon::GetTranslateBitrateMbps(int requestedMbps, DisplayType_e displayType)
{
    const double pixelRate = PixelRate(displayType);
    uint32_t lo = 200;
    uint32_t hi = 800;
    // The size-class value indexes the maximum-bpp table; a class outside it keeps the 200-800
    // window.
    const uint32_t sizeClass = GetTranslateVideoResolution(displayType);
    if (sizeClass < VIDEO_FORMAT_MAX_BPP_TABLE.size()) {
        const double maxBpp = VIDEO_FORMAT_MAX_BPP_TABLE[sizeClass];
        // The floor is 0.5 bits per pixel in Mbit/s, but never under 200: 124,416,000 x 0.5 /
        // 1,000,000 truncates to 62, so the floor stays 200. The ceiling is the class's maximum
        // bpp, capped at 800.
        lo = std::max<uint32_t>(static_cast<uint32_t>(pixelRate * 0.5 / 1000000), 200);
        hi = std::min<uint32_t>(static_cast<uint32_t>(pixelRate * maxBpp / 1000000), 800);
    }
    // A negative request compares as a huge unsigned one and takes the top of the window.
    const uint32_t r = static_cast<uint32_t>(requestedMbps);
    // When the floor lies above the ceiling, requests below the floor get the floor and all others
    // the ceiling.
    if (r < lo) {
        return lo;
    }
    return r <= hi ? r : hi;
}

void IpmxCommon::GetOutputBppAndBitrateMbps(VideoBitrateMode_e mode, int requestedMbps, VideoBpp_e bpp,
                                            DisplayType_e displayType, double& outBpp, unsigned& outMbps)
{
    const uint32_t pixelRate = PixelRate(displayType);
    // Bits per pixel come from the code and the rate is derived, truncated, for example
    // 124,416,000 at 2.0 bits gives 248 Mbit/s.
    if (mode == VIDEO_BITRATE_MODE_BPP) {
        const double x = GetTranslateBitspixel(bpp);
        outBpp = x;
        outMbps = static_cast<unsigned>(pixelRate * x / 1000000);
        return;
    }
    if (mode == VIDEO_BITRATE_MODE_MBPS) {
        const uint32_t mbps = GetTranslateBitrateMbps(requestedMbps, displayType);
        outMbps = mbps;
        // The inverse of the rule above: 200 Mbit/s at 124,416,000 pixels per second gives about
        // 1.6075 bits per pixel.
        outBpp = static_cast<double>(mbps) * 1000000 / pixelRate;
        return;
    }
    // Other modes use their table row: the first range that holds the pixel rate decides. A mode
    // without a row, or a rate in none of its ranges, writes nothing.
    for (const BitrateModeRow_t& row : VIDEO_BITRATE_MODE_TABLE) {
        if (row.mode != mode) {
            continue;
        }
        for (size_t i = 0; i < row.count; ++i) {
            const BppRange_t& range = row.ranges[i];
            if (pixelRate >= range.minPixelRate && pixelRate <= range.maxPixelRate) {
                const double x = GetTranslateBitspixel(range.bpp);
                outBpp = x;
                outMbps = static_cast<unsigned>(pixelRate * x / 1000000);
                return;
            }
        }
        return;
    }
}

uint32_t IpmxCommon::GetTranslateBitrate(unsigned pixelRate, VideoColorDepth_e depth, VideoChromaFormat_e chroma)
{
    // Caller-supplied pixel rates can make the product exceed 32 bits; saturate instead of
    // wrapping into a small, plausible-looking rate.
    const uint64_t v = uint64_t{pixelRate} * GetTranslateColorDepth(depth);
    uint64_t bits = 0;
    switch (chroma) {
    case VIDEO_CHROMA_RGB444:
    case VIDEO_CHROMA_YCBCR444:
        bits = v * 3;
        break;
    case VIDEO_CHROMA_YCBCR420:
        // 4:2:0 carries 1.5 samples per pixel, hence times 3 and then halved.
        bits = (v * 3) >> 1;
        break;
    case VIDEO_CHROMA_YCBCR422:
        bits = v * 2;
        break;
    default:
        return 0;
    }
    // For example, 124,416,000 at 10-bit 4:2:2 gives 2,488,320,000, which still fits; larger
    // products stop at the maximum.
    return static_cast<uint32_t>(std::min<uint64_t>(bits, std::numeric_limits<uint32_t>::max()));
}

bool IpmxCommon::ConstructCodeStreamHeaderData(unsigned brat, DisplayType_e displayType, unsigned tcod,
                                               unsigned short ppih, unsigned short plev, VideoChromaFormat_e chroma,
                                               unsigned short bitDepth, Colorimetry_e colorimetry,
                                               XP::CSlice<unsigned int>& output)
{
    const VideoInfo_t info = GetTranslateVideoInfo(displayType);

    uint32_t frat = 0;
    // Bit 30 is interlace, bits 24 and up hold 1 for /1000 or 2 for /1001, and the low 16 bits the
    // nominal rate. Progressive 59.94 gives 0x0200003C; codes out of range leave 0.
    if (info.frameRate >= 1 && info.frameRate <= NOMINAL_FRAME_RATE.size()) {
        const uint32_t interlace = info.scanType == VIDEO_SCAN_INTERLACED ? 1 : 0;
        const uint32_t denominatorCode = IsFractionalRate(info.frameRate) ? 2 : 1;
        frat = (interlace << 30) | (denominatorCode << 24) | (NominalRate(info.frameRate) & 0xFFFF);
    }

    uint32_t sampling = 0;
    bool knownChroma = true;
    switch (chroma) {
    case VIDEO_CHROMA_YCBCR422:
        sampling = 0;
        break;
    case VIDEO_CHROMA_YCBCR444:
        sampling = 1;
        break;
    case VIDEO_CHROMA_RGB444:
        sampling = 2;
        break;
    case VIDEO_CHROMA_YCBCR420:
        sampling = 3;
        break;
    default:
        knownChroma = false;
        break;
    }
    // Bit 15 is always set. A known chroma adds bitDepth - 1 in bits 7-4 and the sampling code in
    // the low bits, for example 10-bit 4:2:2 gives 0x8090; an unknown chroma leaves 0x8000.
    uint32_t schar = 0x8000;
    if (knownChroma) {
        schar |= ((static_cast<uint32_t>(bitDepth - 1) & 0xF) << 4) | sampling;
    }

    // Any colorimetry other than the two below keeps 1 for all three codes.
    uint32_t primaries = 1, transfer = 1, matrix = 1;
    if (colorimetry == COLORIMETRY_BT601) {
        primaries = 5;
        transfer = 6;
        matrix = 5;
    } else if (colorimetry == COLORIMETRY_BT2020) {
        primaries = 9;
        transfer = 14;
        matrix = 9;
    }

    // The header bytes in order; the words are then formed big-endian, four bytes each.
    uint8_t bytes[60] = {};
    size_t pos = 0;
    auto put32 = [&](uint32_t v) {
        bytes[pos++] = static_cast<uint8_t>(v >> 24);
        bytes[pos++] = static_cast<uint8_t>(v >> 16);
        bytes[pos++] = static_cast<uint8_t>(v >> 8);
        bytes[pos++] = static_cast<uint8_t>(v);
    };
    auto put16 = [&](uint32_t v) {
        bytes[pos++] = static_cast<uint8_t>(v >> 8);
        bytes[pos++] = static_cast<uint8_t>(v);
    };
    auto put8 = [&](uint32_t v) { bytes[pos++] = static_cast<uint8_t>(v); };

    // Each box opens with its byte length, which counts its own length and type words: jpvs is 42
    // = 8 + jpvi's 22 + jxpl's 12, and colr is 18, making 60 bytes.
    put32(42);
    put32(FourCc("jpvs"));
    put32(22);
    put32(FourCc("jpvi"));
    put32(brat);
    put32(frat);
    put16(schar);
    put32(tcod);
    put32(12);
    put32(FourCc("jxpl"));
    put16(ppih);
    put16(plev);
    put32(18);
    put32(FourCc("colr"));
    put8(5); // parameterised colour space
    put8(0); // precedence
    put8(0); // approximation
    put16(primaries);
    put16(transfer);
    put16(matrix);
    put8(0); // full-range flag clear
    static_assert(sizeof(bytes) == 60);

    // Byte i * 4 becomes the most significant byte of word i.
    XP::CSlice<unsigned int> words(15);
    for (size_t i = 0; i < 15; ++i) {
        words[i] = (uint32_t{bytes[i * 4]} << 24) | (uint32_t{bytes[i * 4 + 1]} << 16) |
                   (uint32_t{bytes[i * 4 + 2]} << 8) | uint32_t{bytes[i * 4 + 3]};
    }
    // Each output word is byte-reversed, for example the first word 42 (0x0000002A) becomes
    // 0x2A000000.
    return ConvertBigLittleByteData(words, output);
}

bool IpmxCommon::ConvertBigLittleByteData(const XP::CSlice<unsigned int>& input, XP::CSlice<unsigned int>& output)
{
    // Without a buffer the call fails and output keeps its old contents.
    if (!input.HasBuffer()) {
        return false;
    }
    XP::CSlice<unsigned int> swapped(input.Size());
    for (size_t i = 0; i < input.Size(); ++i) {
        swapped[i] = ByteSwap(input[i]);
    }
    output = swapped;
    return true;
}

void IpmxCommon::GetTranslateScanTypeAndFrameRate(unsigned frat, VideoScanType_e& scanType, VideoFrameRate_e& frameRate)
{
    // The top two bits give 0 progressive and 1 interlaced; 2 and 3 give none.
    switch (frat >> 30) {
    case 0:
        scanType = VIDEO_SCAN_PROGRESSIVE;
        break;
    case 1:
        scanType = VIDEO_SCAN_INTERLACED;
        break;
    default:
        scanType = VIDEO_SCAN_NONE;
        break;
    }
    const uint32_t denominatorCode = (frat >> 24) & 0x3F;
    // Code 1 divides by 1000 and code 2 by 1001; any other nonzero code is the divisor itself, and
    // 0 gives rate 0.
    const uint64_t divisor = denominatorCode == 1 ? 1000 : denominatorCode == 2 ? 1001 : denominatorCode;
    const uint64_t numerator = frat & 0xFFFF;
    // The 64-bit product matters because 65535 x 100,000 exceeds 32 bits. For example 0x0200003C
    // gives 60 x 100,000 / 1001 = 5994 hundredths.
    const uint64_t r = divisor == 0 ? 0 : numerator * 1000 * 100 / divisor;
    frameRate = ClassifyRate(r);
}
