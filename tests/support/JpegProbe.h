#pragma once
// What the Debian ffmpeg tools read from a still image: its codec, size and the mean of its
// luma samples (signalstats YAVG), for tests that check a JPEG with an independent decoder.
// A failed run adds a test failure; the fields then stay empty or 0.
#include <cstdint>
#include <string>

namespace TestSupport {

struct JpegProbe_t {
    std::string codec;
    uint64_t width = 0;
    uint64_t height = 0;
    double meanLuma = -1;
};

JpegProbe_t ProbeJpeg(const std::string& file);

} // namespace TestSupport
