// The report codec of RtcpController: building a report from an AV group's settings with the
// media-change counters, laying it out as words, and decoding received words.
#include "ipmx/RtcpController.h"

#include "core/CommonInterface.h"
#include "hal/IpmxFpgaHal.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstdio>

namespace {

// Report words, counted from the start of the RTCP packet; each goes out most significant
// byte first.
constexpr uint32_t HEADER_VIDEO = 0x80C80032;        // V=2, PT=200, length 50
// Group 1 reports are one word longer than group 0 because a codec word follows the channel order,
// so each of these constants is one higher than its group 0 counterpart.
constexpr uint32_t HEADER_AUDIO_GROUP0 = 0x80C80024; // length 36
constexpr uint32_t HEADER_AUDIO_GROUP1 = 0x80C80025; // length 37
constexpr uint32_t BLOCK_VIDEO = 0x5831002B;         // block id 0x5831, 44 words
constexpr uint32_t BLOCK_AUDIO_GROUP0 = 0x5831001D;
constexpr uint32_t BLOCK_AUDIO_GROUP1 = 0x5831001E;
constexpr uint32_t CHANGE_WORD_UNCHANGED = 0x01000000; // counter 1 in bits 24-31
constexpr uint32_t VIDEO_TYPE_WORD = 0x00030016;       // media type 3, 23 words
constexpr uint32_t AUDIO_TYPE_PCM = 2;
constexpr uint32_t AUDIO_TYPE_COMPRESSED = 4;
constexpr uint32_t VIDEO_FORMAT_FIXED = 0x00800101; // bits 23, 8 and 0 always set
constexpr uint32_t VIDEO_INTERLACED_BIT = 1u << 22;
constexpr uint32_t CHANNEL_ORDER_WORDS = 4;

// Word offsets from the start of the packet. Words 0 to 8 run from the header to the change word.
// The 16 reference-clock words take 9 to 24 and the three sender words take 25 to 27. The media
// block starts at 28, and for audio the channel order starts at 33, after the five audio words at
// 28 to 32.
constexpr uint32_t W_REF_CLOCK = 9;
constexpr uint32_t W_SENDER = 25;
constexpr uint32_t W_MEDIA = 28;
constexpr uint32_t W_CHANNEL_ORDER = 33;
constexpr uint32_t HEAD_WORDS = 28;
constexpr uint32_t REF_CLOCK_WORDS = 16;

constexpr unsigned char GROUP_1 = 1;

bool IsVideo(IpmxCommon::IpmxType_e type)
{
    return type == IpmxCommon::IPMX_TYPE_VIDEO;
}

// A cursor over the words of a report that reads 0 past the end, so a short buffer can never
// be read beyond.
class WordReader {
public:
    // Holds a reference to the slice, so the slice must outlive the reader; here each reader lives
    // only inside one decode call.
    explicit WordReader(const XP::CSlice<unsigned int>& words) : m_Words(words) {}
    uint32_t At(size_t index) const { return index < m_Words.Size() ? m_Words[index] : 0; }
    // Copies count words starting at first. Positions past the end are filled with 0, so the
    // destination is always fully written.
    void Copy(size_t first, unsigned int* out, size_t count) const
    {
        for (size_t i = 0; i < count; ++i) {
            out[i] = At(first + i);
        }
    }

private:
    const XP::CSlice<unsigned int>& m_Words;
};

// Writes words in sequence into a fixed slice. Words beyond the slice size are dropped, but the
// cursor still advances, so an undersized slice truncates the report instead of overflowing it.
class WordWriter {
public:
    explicit WordWriter(XP::CSlice<unsigned int>& words) : m_Words(words) {}
    void Put(uint32_t value)
    {
        if (m_Next < m_Words.Size()) {
            m_Words[m_Next] = value;
        }
        ++m_Next;
    }
    // The high word goes first, the same order the decoder uses to rebuild 64-bit values from two
    // words.
    void Put64(uint64_t value)
    {
        Put(static_cast<uint32_t>(value >> 32));
        Put(static_cast<uint32_t>(value));
    }
    void Put(const unsigned int* words, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            Put(words[i]);
        }
    }

private:
    XP::CSlice<unsigned int>& m_Words;
    size_t m_Next = 0;
};

// Packs the codec into bits 0-3 and the profile minus one into bits 4-19. Profile 0 leaves those
// bits zero, so profiles 0 and 1 encode alike. Example: codec 2 with profile 3 gives 2 | (2 << 4)
// = 0x22.
uint32_t CodecWord(AudioCodecType_e codec, uint32_t profile)
{
    uint32_t word = codec & 0xF;
    if (profile != 0) {
        word |= ((profile - 1) & 0xFFFF) << 4;
    }
    return word;
}

} // namespace

// clang-format off
const std::map<std::string, VideoChromaFormat_e> RtcpController::m_VideoChromaFormatInfo = {
    {"RGB",         VIDEO_CHROMA_RGB444},
    {"RGB-4:4:4",   VIDEO_CHROMA_RGB444},
    {"YCbCr-4:2:0", VIDEO_CHROMA_YCBCR420},
    {"YCbCr-4:2:2", VIDEO_CHROMA_YCBCR422},
    {"YCbCr-4:4:4", VIDEO_CHROMA_YCBCR444},
};

// Names for SMPTE colorimetry. GetTranslateStringToColorimetry searches this map by value to turn
// a received name back into a code.
const std::map<RtcpController::SmpteVideoColorimetry_e, std::string> RtcpController::m_VideoColorimetryInfo = {
    {SMPTE_COLORIMETRY_BT601,       "BT601"},
    {SMPTE_COLORIMETRY_BT709,       "BT709"},
    {SMPTE_COLORIMETRY_BT2020,      "BT2020"},
    {SMPTE_COLORIMETRY_BT2100,      "BT2100"},
    {SMPTE_COLORIMETRY_ST2065_1,    "ST2065-1"},
    {SMPTE_COLORIMETRY_ST2065_3,    "ST2065-3"},
    {SMPTE_COLORIMETRY_UNSPECIFIED, "UNSPECIFIED"},
    {SMPTE_COLORIMETRY_XYZ,         "XYZ"},
    {SMPTE_COLORIMETRY_ALPHA,       "ALPHA"},
};

// CEA values with no SMPTE counterpart map to UNSPECIFIED, and the default colorimetry is sent as
// BT709.
const std::map<Colorimetry_e, RtcpController::SmpteVideoColorimetry_e>
    RtcpController::m_CeaColorimetryToSmpteColorimetryMap = {
    {COLORIMETRY_DEFAULT,        SMPTE_COLORIMETRY_BT709},
    {COLORIMETRY_BT601,          SMPTE_COLORIMETRY_BT601},
    {COLORIMETRY_BT709,          SMPTE_COLORIMETRY_BT709},
    {COLORIMETRY_XVYCC601,       SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_XVYCC709,       SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_SYCC601,        SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_OPYCC601,       SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_OPRGB,          SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_BT2020_CYCC,    SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_BT2020,         SMPTE_COLORIMETRY_BT2020},
    {COLORIMETRY_DCI_P3_D65,     SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_DCI_P3_THEATER, SMPTE_COLORIMETRY_UNSPECIFIED},
    {COLORIMETRY_BT2100,         SMPTE_COLORIMETRY_BT2100},
};

// Not a strict inverse of the map above: each SMPTE value without a CEA match, UNSPECIFIED
// included, comes back as COLORIMETRY_DEFAULT.
const std::map<RtcpController::SmpteVideoColorimetry_e, Colorimetry_e>
    RtcpController::m_SmpteColorimetryToCeaColorimetryMap = {
    {SMPTE_COLORIMETRY_BT601,       COLORIMETRY_BT601},
    {SMPTE_COLORIMETRY_BT709,       COLORIMETRY_BT709},
    {SMPTE_COLORIMETRY_BT2020,      COLORIMETRY_BT2020},
    {SMPTE_COLORIMETRY_BT2100,      COLORIMETRY_BT2100},
    {SMPTE_COLORIMETRY_ST2065_1,    COLORIMETRY_DEFAULT},
    {SMPTE_COLORIMETRY_ST2065_3,    COLORIMETRY_DEFAULT},
    {SMPTE_COLORIMETRY_UNSPECIFIED, COLORIMETRY_DEFAULT},
    {SMPTE_COLORIMETRY_XYZ,         COLORIMETRY_DEFAULT},
    {SMPTE_COLORIMETRY_ALPHA,       COLORIMETRY_DEFAULT},
};
// clang-format on

// ---- Texts and tables ----

void RtcpController::GetTranslateStringToHexBuffer(const std::string& text, unsigned int* field,
                                                   unsigned int fieldWords)
{
    // Empty text or a null target leaves the field untouched.
    if (text.empty() || field == nullptr) {
        return;
    }
    // Packs four characters per word, with the first character in the most significant byte, and
    // zero-pads the last word; words past the text keep their prior contents. Example: "NARROW"
    // with fieldWords 3 fills two words, "NARR" and "OW" followed by two zero bytes, and leaves
    // the third as it was.
    const size_t words = std::min<size_t>(fieldWords, (text.size() + 3) / 4);
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) {
            const size_t at = w * 4 + b;
            const uint8_t byte = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
            word = word << 8 | byte;
        }
        field[w] = word;
    }
}

// Reverses the packing above: reads bytes from the top of each word and stops at the first zero
// byte, or after count words if no zero byte appears.
std::string RtcpController::GetTranslateHexBufferToString(const unsigned int* words, unsigned int count)
{
    std::string text;
    for (unsigned int w = 0; words != nullptr && w < count; ++w) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = static_cast<char>((words[w] >> shift) & 0xFF);
            if (c == '\0') {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

std::string RtcpController::GetTranslateChromaFormatToString(VideoChromaFormat_e chroma)
{
    // The reverse lookup walks the map in key order. VIDEO_CHROMA_RGB444 is listed under two keys
    // and yields "RGB", because that key sorts before "RGB-4:4:4". Any value not in the map is
    // sent as "YCbCr-4:2:2".
    for (const auto& [text, code] : m_VideoChromaFormatInfo) {
        if (code == chroma) {
            return text;
        }
    }
    return "YCbCr-4:2:2";
}

VideoChromaFormat_e RtcpController::GetTranslateStringToChromaFormat(const std::string& text)
{
    const auto it = m_VideoChromaFormatInfo.find(text);
    // Unknown text maps to VIDEO_CHROMA_NONE, whereas the encoding direction falls back to 4:2:2.
    return it != m_VideoChromaFormatInfo.end() ? it->second : VIDEO_CHROMA_NONE;
}

std::string RtcpController::GetTranslateColorimetryToString(SmpteVideoColorimetry_e colorimetry)
{
    const auto it = m_VideoColorimetryInfo.find(colorimetry);
    return it != m_VideoColorimetryInfo.end() ? it->second : "BT709";
}

RtcpController::SmpteVideoColorimetry_e RtcpController::GetTranslateStringToColorimetry(const std::string& text)
{
    // Linear search by name. Unrecognised text gives UNSPECIFIED, which the SMPTE-to-CEA map then
    // turns into COLORIMETRY_DEFAULT.
    for (const auto& [code, name] : m_VideoColorimetryInfo) {
        if (name == text) {
            return code;
        }
    }
    return SMPTE_COLORIMETRY_UNSPECIFIED;
}

RtcpController::SmpteVideoColorimetry_e RtcpController::GetCeaToSmpteColorimetry(Colorimetry_e colorimetry)
{
    const auto it = m_CeaColorimetryToSmpteColorimetryMap.find(colorimetry);
    return it != m_CeaColorimetryToSmpteColorimetryMap.end() ? it->second : SMPTE_COLORIMETRY_BT709;
}

Colorimetry_e RtcpController::GetSmpteToCeaColorimetry(SmpteVideoColorimetry_e colorimetry)
{
    const auto it = m_SmpteColorimetryToCeaColorimetryMap.find(colorimetry);
    return it != m_SmpteColorimetryToCeaColorimetryMap.end() ? it->second : COLORIMETRY_DEFAULT;
}

std::string RtcpController::GetAudioChannelOrderDataString(unsigned int channelCount)
{
    char text[32];
    // The count is reduced modulo 100 to fit two digits. For 8 channels the text is
    // "SMPTE2110.(U08)", 15 characters, which with its terminating zero byte exactly fills the
    // four channel-order words.
    std::snprintf(text, sizeof(text), "SMPTE2110.(U%02u)", channelCount % 100);
    return text;
}

// Returns true when any compared field differs, so a true result means the block changed.
bool RtcpController::CompareMediaVideoBlock(const MediaVideoBlock_t& a, const MediaVideoBlock_t& b)
{
    auto differ = [](const uint32_t* x, const uint32_t* y, size_t n) { return !std::equal(x, x + n, y); };
    return a.typeWord != b.typeWord || differ(a.sampling, b.sampling, 4) || a.formatWord != b.formatWord ||
           differ(a.range, b.range, 3) || differ(a.colorimetry, b.colorimetry, 5) ||
           differ(a.transfer, b.transfer, 4) || a.sizeWord != b.sizeWord || a.rateWord != b.rateWord ||
           a.mediaClock != b.mediaClock || a.totalsWord != b.totalsWord;
}

// Also returns true on a difference. Channel-order sizes are compared first, so std::equal never
// reads past the shorter slice.
bool RtcpController::CompareMediaAudioBlock(const MediaAudioBlock_t& a, const MediaAudioBlock_t& b)
{
    if (a.typeWord != b.typeWord || a.sampleRate != b.sampleRate || a.formatWord != b.formatWord ||
        a.measuredRate != b.measuredRate || a.channelOrderCount != b.channelOrderCount) {
        return true;
    }
    return a.channelOrder.Size() != b.channelOrder.Size() ||
           !std::equal(a.channelOrder.begin(), a.channelOrder.end(), b.channelOrder.begin());
}

// Report size in words for one stream. Video has one size; audio depends on whether the group is
// 1, the group that carries the extra codec word.
uint32_t RtcpController::GetReportWords(unsigned char avGroup, IpmxCommon::IpmxType_e type)
{
    if (IsVideo(type)) {
        return VIDEO_REPORT_WORDS;
    }
    return avGroup == GROUP_1 ? AUDIO_REPORT_WORDS_GROUP1 : AUDIO_REPORT_WORDS_GROUP0;
}

// ---- Building ----

RtcpController::RtcpParam_t RtcpController::GetRtcpParam(unsigned char avGroup, IpmxCommon::IpmxType_e type)
{
    return BuildRtcpParam(avGroup, type, GetSettings(avGroup));
}

RtcpController::RtcpParam_t RtcpController::BuildRtcpParam(unsigned char avGroup, IpmxCommon::IpmxType_e type,
                                                           const StreamSettings_t& settings)
{
    // Fills the parts shared by video and audio, then the media block. The change word starts at
    // the unchanged value, and only the media builders replace it.
    RtcpParam_t param;
    param.ssrc = RTCP_SSRC;
    param.blockHeader = BLOCK_VIDEO;
    param.changeWord = CHANGE_WORD_UNCHANGED;
    // The PTP reference text takes precedence; the local reference is used only when the PTP text
    // is empty.
    const std::string& reference = settings.ptpRefText.empty() ? settings.localRefText : settings.ptpRefText;
    GetTranslateStringToHexBuffer(reference, param.refClock, REF_CLOCK_WORDS);
    GetTranslateStringToHexBuffer("sender", param.sender, 3);
    if (IsVideo(type)) {
        // Groups above 1 are clamped to 1, so the per-group change counters and last blocks are
        // indexed only at 0 or 1.
        BuildVideoBlock(avGroup > GROUP_1 ? GROUP_1 : avGroup, settings, param);
    } else {
        BuildAudioBlock(avGroup > GROUP_1 ? GROUP_1 : avGroup, settings, param);
    }
    return param;
}

void RtcpController::BuildVideoBlock(unsigned char avGroup, const StreamSettings_t& settings, RtcpParam_t& param)
{
    // Colour depth is normalised to a supported value before it is converted to bits per
    // component, which go in the top byte of the format word.
    const uint32_t bits =
        IpmxCommon::GetTranslateColorDepth(IpmxCommon::GetTranslateSupportedColorDepth(settings.colorDepth));
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(settings.displayType);
    unsigned numerator = 0;
    unsigned denominator = 0;
    IpmxCommon::GetTranslateFrameRateRatio(info.frameRate, numerator, denominator);
    // A ratio over 1000 is reduced to a whole rate, so 60000/1000 becomes 60/1, while 60000/1001
    // stays as it is.
    if (denominator == 1000) {
        numerator /= 1000;
        denominator = 1;
    }
    param.header = HEADER_VIDEO;
    param.blockHeader = BLOCK_VIDEO;
    MediaVideoBlock_t& v = param.video;
    v.typeWord = VIDEO_TYPE_WORD;
    GetTranslateStringToHexBuffer(GetTranslateChromaFormatToString(settings.chromaFormat), v.sampling, 4);
    v.formatWord = VIDEO_FORMAT_FIXED | (bits & 0xFF) << 24;
    if (info.scanType == VIDEO_SCAN_INTERLACED) {
        v.formatWord |= VIDEO_INTERLACED_BIT;
    }
    GetTranslateStringToHexBuffer("NARROW", v.range, 3);
    GetTranslateStringToHexBuffer(GetTranslateColorimetryToString(GetCeaToSmpteColorimetry(settings.colorimetry)),
                                  v.colorimetry, 5);
    GetTranslateStringToHexBuffer(settings.hdrStatus == ENABLE_ON ? "PQ" : "SDR", v.transfer, 4);
    v.sizeWord = (info.width & 0xFFFF) << 16 | (info.height & 0xFFFF);
    // Numerator in bits 10-31, denominator in bits 0-9. For example, 60000/1001 packs as (60000 <<
    // 10) | 1001, and ParseVideo splits it with the same shift and mask.
    v.rateWord = (numerator & 0x3FFFFF) << 10 | (denominator & 0x3FF);
    v.mediaClock = settings.measuredVideoClock;
    const IpmxCommon::VideoTimingInfo_t timing =
        IpmxCommon::GetVideoTimingInfo(settings.displayType, settings.timingStandard);
    v.totalsWord = (timing.hTotal & 0xFFFF) << 16 | (timing.vTotal & 0xFFFF);
    // The counter advances only when the block differs from the one last recorded for this group,
    // and the new block then becomes the reference. Repeating the same settings therefore sends
    // the fixed unchanged word rather than the counter. The counter sits in bits 24-31 of the
    // change word.
    if (CompareMediaVideoBlock(v, m_LastVideoBlock[avGroup])) {
        ++m_VideoChangeCount[avGroup];
        param.changeWord = static_cast<uint32_t>(m_VideoChangeCount[avGroup]) << 24;
        m_LastVideoBlock[avGroup] = v;
    }
}

void RtcpController::BuildAudioBlock(unsigned char avGroup, const StreamSettings_t& settings, RtcpParam_t& param)
{
    // Group 1 differs from group 0 in its header, block id, the low bits of the type word and the
    // trailing codec word.
    const bool group1 = avGroup == GROUP_1;
    param.header = group1 ? HEADER_AUDIO_GROUP1 : HEADER_AUDIO_GROUP0;
    param.blockHeader = group1 ? BLOCK_AUDIO_GROUP1 : BLOCK_AUDIO_GROUP0;
    param.changeWord = CHANGE_WORD_UNCHANGED;
    // Raw-bitstream and HBR sources always count as compressed; the codec setting counts only in
    // group 1.
    const bool compressed = settings.audioSourceType == AUDIO_SOURCE_TYPE_RAW_BITSTREAM ||
                            settings.audioSourceType == AUDIO_SOURCE_TYPE_HBR ||
                            (group1 && settings.audioCodecType == AUDIO_CODEC_COMPRESSED);
    MediaAudioBlock_t& a = param.audio;
    // Media type in bits 16 and up, with 9 in the low bits for group 1 and 8 for the other group.
    a.typeWord = (compressed ? AUDIO_TYPE_COMPRESSED : AUDIO_TYPE_PCM) << 16 | (group1 ? 9u : 8u);
    a.sampleRate = IpmxCommon::GetTranslateAudioSampleRate(settings.sampleRate);
    // Bit depth in bits 24-31, channel count in 16-23 and packet time in 0-15; ParseAudio reads
    // the same fields back.
    a.formatWord = (IpmxCommon::GetTranslateAudioBitDepth(settings.bitDepth) & 0xFF) << 24 |
                   (settings.channelCount & 0xFF) << 16 |
                   (IpmxCommon::GetTranslateAudioPacketTime(settings.packetInterval) & 0xFFFF);
    a.measuredRate = settings.measuredSampleRate;
    a.channelOrderCount = CHANNEL_ORDER_WORDS;
    // A new four-word slice is made on each build, so the comparison below sees only this build's
    // channel order.
    a.channelOrder = XP::CSlice<unsigned int>(CHANNEL_ORDER_WORDS);
    GetTranslateStringToHexBuffer(GetAudioChannelOrderDataString(settings.channelCount), a.channelOrder.Data(),
                                  CHANNEL_ORDER_WORDS);
    param.codecWord = CodecWord(settings.audioCodecType, settings.audioProfile);
    // The codec word alone does not count as a change of the media block.
    if (CompareMediaAudioBlock(a, m_LastAudioBlock[avGroup])) {
        ++m_AudioChangeCount[avGroup];
        param.changeWord = static_cast<uint32_t>(m_AudioChangeCount[avGroup]) << 24;
        m_LastAudioBlock[avGroup] = a;
        m_LastCodecWord[avGroup] = param.codecWord;
    }
}

XP::CSlice<unsigned int> RtcpController::GetTranslateParamToBuffer(unsigned char avGroup, IpmxCommon::IpmxType_e type,
                                                                   const RtcpParam_t& param) const
{
    const bool video = IsVideo(type);
    // The channel-order words the block holds, at most as many as its count names.
    const size_t orderWords = std::min<size_t>(param.audio.channelOrderCount, param.audio.channelOrder.Size());
    // The audio length follows the words actually written: 33 fixed words, the channel order, and
    // one codec word for group 1. With four order words that gives 37 for group 0 and 38 for group
    // 1.
    const size_t length = video ? VIDEO_REPORT_WORDS : W_CHANNEL_ORDER + orderWords + (avGroup == GROUP_1 ? 1 : 0);
    XP::CSlice<unsigned int> words(length);
    WordWriter out(words);
    // Words 0 to 8 in order: header, SSRC, NTP timestamp as two words, RTP timestamp, packet
    // count, octet count, block header, change word.
    for (uint32_t value : {param.header, param.ssrc}) {
        out.Put(value);
    }
    out.Put64(param.ntpTimestamp);
    for (uint32_t value :
         {param.rtpTimestamp, param.packetCount, param.octetCount, param.blockHeader, param.changeWord}) {
        out.Put(value);
    }
    out.Put(param.refClock, REF_CLOCK_WORDS);
    out.Put(param.sender, 3);
    if (video) {
        const MediaVideoBlock_t& v = param.video;
        out.Put(v.typeWord);
        out.Put(v.sampling, 4);
        out.Put(v.formatWord);
        out.Put(v.range, 3);
        out.Put(v.colorimetry, 5);
        out.Put(v.transfer, 4);
        out.Put(v.sizeWord);
        out.Put(v.rateWord);
        out.Put64(v.mediaClock);
        out.Put(v.totalsWord);
        // The video block ends at word 50, the last index GetTranslateBufferToParam reads.
        return words;
    }
    const MediaAudioBlock_t& a = param.audio;
    for (uint32_t value : {a.typeWord, a.sampleRate, a.formatWord, a.measuredRate, a.channelOrderCount}) {
        out.Put(value);
    }
    // Only orderWords are written, so a channel order shorter than its count is never read past
    // its end.
    out.Put(a.channelOrder.Data(), orderWords);
    if (avGroup == GROUP_1) {
        // The codec word directly follows the channel order, which is where the decoder looks for
        // it.
        out.Put(param.codecWord);
    }
    return words;
}

// ---- Writing and reading through the logic ----

void RtcpController::WritePacket(unsigned char avGroup, IpmxCommon::IpmxType_e type)
{
    WriteReport(avGroup, type, GetSettings(avGroup));
}

void RtcpController::WriteReport(unsigned char avGroup, IpmxCommon::IpmxType_e type, const StreamSettings_t& settings)
{
    SW_LOG_DEBUG(m_Log, "(%u) mediaType = %u", static_cast<unsigned>(avGroup), static_cast<unsigned>(type));
    // Building also advances the change counter when the media block differs. The report is then
    // laid out and handed to the HAL on the channel for this group and type.
    const RtcpParam_t param = BuildRtcpParam(avGroup, type, settings);
    m_IpmxFpgaHal.WriteRtcpCpuData(IpmxCommon::GetFpgaRtcpChannel(avGroup, type),
                                   GetTranslateParamToBuffer(avGroup, type, param));
}

void RtcpController::WritePacketLength(unsigned char avGroup, IpmxCommon::IpmxType_e type)
{
    // The HAL takes the length in bytes, four per word.
    const uint32_t length = GetReportWords(avGroup, type) * 4;
    SW_LOG_DEBUG(m_Log, "(%u) mediaType = %u, packet length = %u", static_cast<unsigned>(avGroup),
                 static_cast<unsigned>(type), length);
    m_IpmxFpgaHal.WriteRtcpCpuLength(IpmxCommon::GetFpgaRtcpChannel(avGroup, type), length);
}

void RtcpController::ReadPacket(unsigned char avGroup, IpmxCommon::IpmxType_e type, XP::CSlice<unsigned int>& words)
{
    // The buffer is sized to the expected report, and words is replaced by it whatever it held
    // before.
    XP::CSlice<unsigned int> buffer(GetReportWords(avGroup, type));
    m_IpmxFpgaHal.ReadRtcpCpuData(IpmxCommon::GetFpgaRtcpChannel(avGroup, type), buffer);
    words = buffer;
}

// ---- Decoding ----

RtcpController::RtcpParam_t RtcpController::GetTranslateBufferToParam(unsigned char avGroup,
                                                                      IpmxCommon::IpmxType_e type,
                                                                      const XP::CSlice<unsigned int>& words) const
{
    const WordReader in(words);
    RtcpParam_t param;
    param.header = in.At(0);
    param.ssrc = in.At(1);
    // 64-bit values are rebuilt from a high word followed by a low word, the reverse of
    // WordWriter::Put64.
    param.ntpTimestamp = uint64_t{in.At(2)} << 32 | in.At(3);
    param.rtpTimestamp = in.At(4);
    param.packetCount = in.At(5);
    param.octetCount = in.At(6);
    param.blockHeader = in.At(7);
    param.changeWord = in.At(8);
    in.Copy(W_REF_CLOCK, param.refClock, REF_CLOCK_WORDS);
    in.Copy(W_SENDER, param.sender, 3);
    if (IsVideo(type)) {
        MediaVideoBlock_t& v = param.video;
        // Video offsets follow the encoder's order: type 28, sampling 29-32, format 33, range
        // 34-36, colorimetry 37-41, transfer 42-45, size 46, rate 47, media clock 48-49, totals
        // 50.
        v.typeWord = in.At(28);
        in.Copy(29, v.sampling, 4);
        v.formatWord = in.At(33);
        in.Copy(34, v.range, 3);
        in.Copy(37, v.colorimetry, 5);
        in.Copy(42, v.transfer, 4);
        v.sizeWord = in.At(46);
        v.rateWord = in.At(47);
        v.mediaClock = uint64_t{in.At(48)} << 32 | in.At(49);
        v.totalsWord = in.At(50);
        return param;
    }
    MediaAudioBlock_t& a = param.audio;
    a.typeWord = in.At(W_MEDIA);
    a.sampleRate = in.At(29);
    a.formatWord = in.At(30);
    a.measuredRate = in.At(31);
    // A sender naming more channel-order words than the block holds is read as four.
    a.channelOrderCount = std::min<uint32_t>(in.At(32), CHANNEL_ORDER_WORDS);
    a.channelOrder = XP::CSlice<unsigned int>(a.channelOrderCount);
    in.Copy(W_CHANNEL_ORDER, a.channelOrder.Data(), a.channelOrderCount);
    // The codec word is read just after however many order words were kept, so with a count of 2
    // it comes from word 35; the other group gets 0.
    param.codecWord = avGroup == GROUP_1 ? in.At(W_CHANNEL_ORDER + a.channelOrderCount) : 0;
    return param;
}

void RtcpController::ParsePacket(unsigned char avGroup, IpmxCommon::IpmxType_e type,
                                 const XP::CSlice<unsigned int>& words)
{
    // Only groups 0 and 1 are accepted, and a report whose size differs from the expected one is
    // dropped before decoding.
    if (avGroup > GROUP_1 || words.Size() != GetReportWords(avGroup, type)) {
        return;
    }
    const RtcpParam_t param = GetTranslateBufferToParam(avGroup, type, words);
    if (IsVideo(type)) {
        // Decoded fields overwrite this group's receive info; fields the report does not carry
        // keep their prior values.
        ParseVideo(param, m_RcvInfo[avGroup]);
    } else {
        ParseAudio(param, m_RcvInfo[avGroup]);
    }
}

void RtcpController::ParseVideo(const RtcpParam_t& param, RcvStreamInfo_t& info) const
{
    const MediaVideoBlock_t& v = param.video;
    IpmxCommon::VideoInfo_t format;
    // Width and height come from the upper and lower halves of the size word.
    format.width = v.sizeWord >> 16;
    format.height = v.sizeWord & 0xFFFF;
    format.frameRate = IpmxCommon::GetTranslateFrameRate(v.rateWord >> 10, v.rateWord & 0x3FF);
    format.scanType = (v.formatWord & VIDEO_INTERLACED_BIT) != 0 ? VIDEO_SCAN_INTERLACED : VIDEO_SCAN_PROGRESSIVE;
    info.displayType = IpmxCommon::GetTranslateVideoFormat(format);
    info.chromaFormat = GetTranslateStringToChromaFormat(GetTranslateHexBufferToString(v.sampling, 4));
    info.colorDepth = IpmxCommon::GetTranslateColorDepth(static_cast<unsigned short>((v.formatWord >> 24) & 0x3F));
    info.colorimetry =
        GetSmpteToCeaColorimetry(GetTranslateStringToColorimetry(GetTranslateHexBufferToString(v.colorimetry, 5)));
    // The timing standard is looked up from the display type together with the horizontal and
    // vertical totals.
    info.timingStandard = IpmxCommon::GetVideoTimingStd(info.displayType, static_cast<int>(v.totalsWord >> 16),
                                                        static_cast<int>(v.totalsWord & 0xFFFF));
}

void RtcpController::ParseAudio(const RtcpParam_t& param, RcvStreamInfo_t& info) const
{
    const MediaAudioBlock_t& a = param.audio;
    info.sampleRate = IpmxCommon::GetTranslateAudioSampleRate(static_cast<unsigned>(a.sampleRate));
    info.bitDepth = IpmxCommon::GetTranslateAudioBitDepth(static_cast<unsigned>(a.formatWord >> 24));
    info.packetInterval = IpmxCommon::GetTranslateAudioPacketTime(static_cast<unsigned>(a.formatWord & 0xFFFF));
    // The byte at bits 16-23 is taken directly as the channel-number value, and the layout is
    // derived from it.
    info.channelNumber = static_cast<AudioChannelNumber_e>((a.formatWord >> 16) & 0xFF);
    info.channelLayout = CommonInterface::GetTranslateAudioChannelLayout(info.channelNumber);
    const uint32_t codec = param.codecWord & 0xF;
    // Codec values 3 and above are read as uncompressed.
    info.audioCodecType = static_cast<AudioCodecType_e>(codec < 3 ? codec : AUDIO_CODEC_UNCOMPRESSED);
    // Adds back the one that CodecWord subtracts, using bits 4-7; results of 5 or more fall back
    // to profile 1.
    const uint32_t profile = ((param.codecWord >> 4) & 0xF) + 1;
    info.audioProfile = static_cast<AudioProfile_e>(profile < 5 ? profile : 1);
}
