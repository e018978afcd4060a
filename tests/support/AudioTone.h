#pragma once
// Test tones made and measured by Debian's ffmpeg (run by argument vector), for tests of the
// audio chains that want an independent tool on both ends of the signal:
//
//   const std::vector<float> tone = TestSupport::MakeSineSamples(dir, 48000, 2, 2.0);
//   const double rate = TestSupport::ZeroCrossingsPerSecond(dir + "/units.aac", {}, 48000);
//
// A failed run adds a test failure with ffmpeg's output and returns an empty result.
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Interleaved 32-bit float samples of a 1 kHz sine (ffmpeg's sine source, the same on every
// channel) lasting the given seconds, made through a file in dir.
std::vector<float> MakeSineSamples(const std::string& dir, uint32_t rate, uint32_t channels, double seconds);

// The ADTS frames of the same tone encoded by ffmpeg's AAC encoder at 128 kbit/s, one entry per
// frame (cut by the header's length field). The stream stays in dir as "sine.aac".
std::vector<std::vector<uint8_t>> MakeAdtsFrames(const std::string& dir, uint32_t rate, uint32_t channels,
                                                 double seconds);

// Zero crossings per second of the first channel as ffmpeg's astats counts them, ffmpeg
// decoding the file (inputArgs go before "-i", for raw formats); rate converts astats'
// crossings per sample. -1 when ffmpeg fails.
double ZeroCrossingsPerSecond(const std::string& file, const std::vector<std::string>& inputArgs, uint32_t rate);

} // namespace TestSupport
