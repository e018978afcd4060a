/*
 * Two-way tables between the numeric codes of Cmf::Sdp's records and the words the SDP text uses
 * for them, with a linear lookup each way. NameOf turns a code into its text for writing, and
 * CodeOf turns text back into a code for parsing. Each returns the caller's fallback when no entry
 * matches.
 */
#pragma once
// Internal to Sdp.cpp and SdpParser.cpp: the names the SDP text gives to the codes of
// Cmf::Sdp's records, so that writing and parsing read from one table. Not for other code.
#include <cstdint>
#include <string>
#include <string_view>

namespace Cmf::SdpNames {

struct Name_t {
    uint32_t code;
    const char* text;
};

inline constexpr Name_t SAMPLING[] = {
    {0, "YCbCr-4:4:4"},   {1, "YCbCr-4:2:2"},   {2, "YCbCr-4:2:0"}, {3, "CLYCbCr-4:4:4"},
    {4, "CLYCbCr-4:2:2"}, {5, "CLYCbCr-4:2:0"}, {6, "ICtCp-4:4:4"}, {7, "ICtCp-4:2:2"},
    {8, "ICtCp-4:2:0"},   {9, "RGB"},           {10, "XYZ"},        {11, "KEY"},
};
inline constexpr Name_t COLORIMETRY[] = {
    {0, "BT601"},    {1, "BT709"},       {2, "BT2020"}, {3, "BT2100"}, {4, "ST2065-1"},
    {5, "ST2065-3"}, {6, "UNSPECIFIED"}, {7, "XYZ"},    {8, "ALPHA"},
};
inline constexpr Name_t TCS[] = {
    {0, "SDR"},          {1, "PQ"},       {2, "HLG"},     {3, "LINEAR"},  {4, "BT2100LINPQ"},
    {5, "BT2100LINHLG"}, {6, "ST2065-1"}, {7, "ST428-1"}, {8, "DENSITY"}, {9, "UNSPECIFIED"},
};
inline constexpr Name_t RANGE[] = {{0, "NARROW"}, {1, "FULLPROTECT"}, {2, "FULL"}};
inline constexpr Name_t PACKET_TIMING[] = {{0, "2110TPN"}, {1, "2110TPNL"}, {2, "2110TPW"}};
inline constexpr Name_t AUDIO_ENCODING[] = {{0, "L16"}, {1, "L24"}};
inline constexpr Name_t SAMPLE_RATE[] = {{0, "44100"}, {1, "48000"}, {2, "96000"}};
inline constexpr Name_t PACKET_TIME[] = {{0, "0.125"}, {1, "0.250"}, {2, "0.333"}, {3, "1"}, {4, "4"}};
inline constexpr Name_t CHANNEL_COUNT[] = {
    {0, "1"}, {1, "2"}, {2, "4"}, {3, "6"}, {4, "8"}, {5, "12"}, {6, "16"}, {7, "24"}, {8, "32"}, {9, "48"}, {10, "64"},
};
inline constexpr Name_t CHANNEL_GROUP[] = {
    {0, "M"}, {1, "DM"}, {2, "ST"}, {3, "LtRt"}, {4, "51"}, {5, "71"}, {6, "222"}, {7, "SGRP"},
};

template <size_t N>
const char* NameOf(const Name_t (&table)[N], uint32_t code, const char* fallback)
{
    // Codes are unique in every table here, so the first match is the only one.
    for (const Name_t& n : table) {
        if (n.code == code) {
            return n.text;
        }
    }
    return fallback;
}

template <size_t N>
uint32_t CodeOf(const Name_t (&table)[N], std::string_view text, uint32_t fallback)
{
    // The comparison is exact and case-sensitive and does not trim, so "pq" does not find "PQ".
    // Callers trim text that may carry blanks before looking it up.
    for (const Name_t& n : table) {
        if (text == n.text) {
            return n.code;
        }
    }
    return fallback;
}

} // namespace Cmf::SdpNames
