#pragma once
// The access units of an H.264/H.265 elementary stream as FFmpeg's own raw demuxer and parser
// split them (an implementation independent of ours), for feeding a consumer of encoder
// output. Each unit gets the PTS of its index at the given rate, as a 27 MHz count.
#include "cmf/VideoAccessUnit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// False (the reason in error) when the file cannot be demuxed.
bool ReadAccessUnits(const std::string& path, uint32_t rateNumerator, uint32_t rateDenominator,
                     std::vector<Cmf::VideoAccessUnit>& units, std::string& error);

} // namespace TestSupport
