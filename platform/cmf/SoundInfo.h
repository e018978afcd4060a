#pragma once
// The description of a block of sound: its sample format word and its sample rate. The format
// word says how many channels a block holds and how their 32-bit sample words are read; the
// audio services add their own words next to the ones named here.
#include <cstddef>
#include <cstdint>

namespace Cmf {

struct SoundInfo_t {
    enum Format_e : uint32_t {
        FORMAT_NONE = 0,
        // Two planar channels of 32-bit sample words: signed integers or floats, as the path
        // that carries the block knows (a capture's blocks keep this word after their
        // conversion to float, and the audio chains take and give floats).
        FORMAT_S32_STEREO = 1,
    };

    uint32_t format = FORMAT_NONE;
    uint32_t sampleRate = 0; // Hz; 0 when the block carries no rate

    bool operator==(const SoundInfo_t&) const = default;
};

// Channels a block of the format holds; 0 for a word without a name.
size_t GetSoundChannelCount(uint32_t format);

} // namespace Cmf
