#pragma once
// Internal to the audio chains; other code does not use it. The 7-byte ADTS header of AAC LC
// frames (MPEG-4 audio, no CRC) and the reading of one, as pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>

namespace Cmf::internal {

constexpr size_t ADTS_HEADER_SIZE = 7;
// aac_frame_length is 13 bits and counts the header.
constexpr size_t ADTS_MAX_FRAME_SIZE = 0x1FFF;

// The sampling-frequency index of a rate; -1 for a rate ADTS has no index for.
int GetAdtsRateIndex(uint32_t rate);

// The header of an AAC LC frame of payloadSize bytes: sync 0xFFF1, the rate's index, the
// channel configuration (1-7), buffer fullness 0x7FF (variable rate), one raw data block.
std::array<uint8_t, ADTS_HEADER_SIZE> BuildAdtsHeader(int rateIndex, uint32_t channels, size_t payloadSize);

struct AdtsFrame_t {
    size_t length = 0;     // the whole frame, header included; 0: no frame starts here
    uint32_t rate = 0;     // Hz
    uint32_t channels = 0; // the channel configuration; 0 when the stream carries its own
};

// The frame that starts at data: length 0 when the bytes do not start with an ADTS header
// (sync word, layer 0, a known rate) or hold less than the frame it announces.
AdtsFrame_t ParseAdtsFrame(const uint8_t* data, size_t size);

} // namespace Cmf::internal
