/*
 * Maps chroma formats, codecs and weights to the encoder library's codes and back, and gives the
 * profile and level words plus the names the status shows for them. The name lookups search the
 * two maps defined here; the other translations are switches or a fixed array, each with a
 * fall-back value.
 */
#include "codec/TicoxsCommon.h"

namespace {

constexpr uint16_t PROFILE_420 = 0x4240;
constexpr uint16_t PROFILE_444_FIP = 0x4A50;
constexpr uint16_t PROFILE_444 = 0x4A40;
constexpr uint16_t LEVEL_4K_2_SUBLEVEL_4BPP = 0x2406;

} // namespace

// clang-format off
const std::map<uint8_t, std::string> TicoxsCommon::m_LevelTable = {
    {4, "1k-1"}, {16, "2k-1"}, {32, "4k-1"}, {36, "4k-2"}, {40, "4k-3"}, {48, "8k-1"}, {52, "8k-2"}, {56, "8k-3"},
};

const std::map<uint8_t, std::string> TicoxsCommon::m_SubLevelTable = {
    {3, "Sublev2bpp"}, {4, "Sublev3bpp"}, {6, "Sublev4bpp"}, {8, "Sublev6bpp"}, {12, "Sublev9bpp"},
    {16, "Sublev12bpp"}, {128, "SublevFull"},
};
// clang-format on

ipx_enc_colormode_t TicoxsCommon::GetTranslateColorMode(VideoChromaFormat_e chroma)
{
    // Any chroma format not listed, including none, takes the YUV 4:2:2 default.
    switch (chroma) {
    case VIDEO_CHROMA_RGB444: return IPX_ENC_COLORMODE_RGB;
    case VIDEO_CHROMA_YCBCR420: return IPX_ENC_COLORMODE_YUV420;
    case VIDEO_CHROMA_YCBCR422: return IPX_ENC_COLORMODE_YUV422;
    case VIDEO_CHROMA_YCBCR444: return IPX_ENC_COLORMODE_YUV444;
    default: return IPX_ENC_COLORMODE_YUV422;
    }
}

VideoChromaFormat_e TicoxsCommon::GetTranslateChromaFormat(ipx_enc_colormode_t colorMode)
{
    // Colour modes 1 to 8; modes 4 to 7 are sampling forms the system has no chroma format for.
    static constexpr VideoChromaFormat_e CHROMA_OF_MODE[] = {
        VIDEO_CHROMA_YCBCR422, VIDEO_CHROMA_YCBCR420, VIDEO_CHROMA_RGB444, VIDEO_CHROMA_RGB444,
        VIDEO_CHROMA_RGB444,   VIDEO_CHROMA_RGB444,   VIDEO_CHROMA_RGB444, VIDEO_CHROMA_YCBCR444,
    };
    if (colorMode < 1 || colorMode > 8) {
        return VIDEO_CHROMA_RGB444;
    }
    // The array is indexed by mode minus one, so mode 8 reads entry 7, YCbCr 4:4:4, and mode 1
    // reads entry 0, YCbCr 4:2:2.
    return CHROMA_OF_MODE[colorMode - 1];
}

VideoChromaFormat_e TicoxsCommon::GetTranslateChromaFormat(uint16_t colorMode)
{
    // Only the low 4 bits count: a register value of 0x0018 becomes 8 and gives YCbCr 4:4:4.
    return GetTranslateChromaFormat(static_cast<ipx_enc_colormode_t>(colorMode & 0xF));
}

uint32_t TicoxsCommon::GetTranslateWeightType(IpmxCompressionWeight_e weight)
{
    return weight == IPMX_COMPRESSION_WEIGHT_PSNR ? 1 : 0;
}

ipx_enc_cs_profile_t TicoxsCommon::GetTranslateCsProfile(VideoCodec_e codec)
{
    // Every codec other than JPEG XS, including none, gets FIP.
    return codec == VIDEO_CODEC_JPEGXS ? IPX_ENC_CS_PROFILE_JPEGXS_HIGH : IPX_ENC_CS_PROFILE_FIP;
}

uint16_t TicoxsCommon::GetProfile(VideoChromaFormat_e chroma, ipx_enc_cs_profile_t csProfile)
{
    switch (chroma) {
    case VIDEO_CHROMA_YCBCR420: return PROFILE_420;
    case VIDEO_CHROMA_RGB444:
    case VIDEO_CHROMA_YCBCR422:
    // A format with no case here gets the non-FIP 4:4:4 code, even when the code-stream profile is
    // FIP.
    case VIDEO_CHROMA_YCBCR444: return csProfile == IPX_ENC_CS_PROFILE_FIP ? PROFILE_444_FIP : PROFILE_444;
    default: return PROFILE_444;
    }
}

uint16_t TicoxsCommon::GetLevel(double bitsPerPixel, DisplayType_e format)
{
    (void)bitsPerPixel;
    (void)format;
    // 0x2406 has high byte 0x24 = 36 = LEVEL_4K_2 and low byte 6 = SUBLEVEL_4BPP, so the name
    // lookups turn it into "4k-2" and "Sublev4bpp".
    return LEVEL_4K_2_SUBLEVEL_4BPP;
}

std::string TicoxsCommon::GetProfileString(VideoChromaFormat_e chroma)
{
    switch (chroma) {
    case VIDEO_CHROMA_RGB444:
    case VIDEO_CHROMA_YCBCR422:
    case VIDEO_CHROMA_YCBCR444: return "High444.12";
    case VIDEO_CHROMA_YCBCR420: return "High420.12";
    default: return "";
    }
}

std::string TicoxsCommon::GetLevelString(uint8_t level)
{
    auto it = m_LevelTable.find(level);
    // The fall-back is the same name as the one level GetLevel produces.
    return it != m_LevelTable.end() ? it->second : "4k-2";
}

std::string TicoxsCommon::GetSubLevelString(uint8_t sublevel)
{
    auto it = m_SubLevelTable.find(sublevel);
    return it != m_SubLevelTable.end() ? it->second : "Sublev4bpp";
}
