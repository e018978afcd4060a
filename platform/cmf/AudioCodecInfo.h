#pragma once
// What a compressed audio stream is: the framework's codec number, its sample rate, a
// bits-per-sample code and its channel count. Plain data; any thread.
#include <cstdint>

namespace Cmf {

struct AudioCodecInfo_t {
    // The audio services pass and compare these numbers; this framework encodes and decodes
    // only the AAC ones.
    enum Codec_e : uint32_t {
        CODEC_NONE = 0,
        CODEC_AAC_ADTS = 2, // AAC LC, each unit one ADTS frame (7-byte header, no CRC)
        CODEC_AAC_RAW = 4,  // AAC LC raw data blocks; the ring writer adds the ADTS header
        CODEC_OTHER = 12,   // a codec the services name but this framework does not carry
    };

    // The sample-size codes of an audio InfoFrame; 4 and 5 are the services' own codes.
    enum Bits_e : uint32_t {
        BITS_NONE = 0,
        BITS_16 = 1,
        BITS_20 = 2,
        BITS_24 = 3, // what AAC reports: its float samples carry more than 20 bits
    };

    uint32_t codec = CODEC_NONE;
    uint32_t sampleRate = 0; // Hz
    uint32_t bitsPerSample = BITS_NONE;
    uint32_t channels = 0;

    uint32_t GetChannelCount() const { return channels; }

    bool operator==(const AudioCodecInfo_t&) const = default;
};

} // namespace Cmf
