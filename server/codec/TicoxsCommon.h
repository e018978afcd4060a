#pragma once
// Translations between the system's video enumerations and the codes of the TICO-XS JPEG XS
// library, shared by the JPEG XS encoder and decoder services. Static functions over constant
// tables; the two name maps are built at program start, before any component exists, so any
// thread may call anything. No lookup fails: values outside a table take its fall-back.
#include "codec/CodecTypes.h"
#include "common/VideoTypes.h"
#include "vendor/ipx/ipx_enc.h"

#include <cstdint>
#include <map>
#include <string>

class TicoxsCommon {
public:
    // Every level and sublevel the status reports today.
    static constexpr uint8_t LEVEL_4K_2 = 36;
    static constexpr uint8_t SUBLEVEL_4BPP = 6;

    TicoxsCommon() = default;
    ~TicoxsCommon() = default;

    // A chroma format outside 1-4 gives YUV 4:2:2.
    static ipx_enc_colormode_t GetTranslateColorMode(VideoChromaFormat_e chroma);
    // A colour mode outside 1-8 (0 included) gives RGB 4:4:4.
    static VideoChromaFormat_e GetTranslateChromaFormat(ipx_enc_colormode_t colorMode);
    // The same lookup on the low 4 bits of a register value.
    static VideoChromaFormat_e GetTranslateChromaFormat(uint16_t colorMode);
    // 1 (PSNR) for the PSNR weight, 0 (visual) for every other value.
    static uint32_t GetTranslateWeightType(IpmxCompressionWeight_e weight);
    // JPEG XS high for codec 3, FIP for every other codec.
    static ipx_enc_cs_profile_t GetTranslateCsProfile(VideoCodec_e codec);
    static uint16_t GetProfile(VideoChromaFormat_e chroma, ipx_enc_cs_profile_t csProfile);
    // Level in the high byte, sublevel in the low byte; the core runs one level for every
    // format and rate.
    static uint16_t GetLevel(double bitsPerPixel, DisplayType_e format);
    // Empty for a chroma format outside 1-4.
    static std::string GetProfileString(VideoChromaFormat_e chroma);
    // "4k-2" for a code outside the table.
    static std::string GetLevelString(uint8_t level);
    // "Sublev4bpp" for a code outside the table.
    static std::string GetSubLevelString(uint8_t sublevel);

    static const std::map<uint8_t, std::string> m_LevelTable;
    static const std::map<uint8_t, std::string> m_SubLevelTable;
};
