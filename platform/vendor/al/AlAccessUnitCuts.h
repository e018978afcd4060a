#pragma once
// Where access units begin in a piece of an H.264 or H.265 byte stream. A stream buffer pushed
// as one access unit may hold several (the decoder merges small units at the start of a
// stream), while FFmpeg's decoders take one picture per packet; the FFmpeg decoder engine cuts
// such a buffer here. A new unit begins at the first parameter set, delimiter or SEI after a
// picture's slices, or at a slice that starts a new picture (first_mb_in_slice 0,
// first_slice_segment_in_pic_flag 1). Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

// Offsets, ascending and above 0, of the start codes (with the zero byte before a four-byte
// one) that begin a further access unit; empty for a single unit or no start code at all.
std::vector<size_t> AlAccessUnitCuts(const uint8_t* data, size_t size, bool hevc);
