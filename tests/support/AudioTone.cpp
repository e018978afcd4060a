/*
 * Makes 1 kHz test tones and measures them with ffmpeg, run as an argument vector through
 * ChildProcess::Run. Both makers let ffmpeg's lavfi sine source write a file in dir, read it back
 * whole and cut it into floats or ADTS frames; ZeroCrossingsPerSecond parses astats' log. Each
 * ffmpeg failure is reported through gtest with ffmpeg's output.
 */
#include "support/AudioTone.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace TestSupport {

namespace {

// For example, rate 48000 and 2.0 seconds give "sine=frequency=1000:sample_rate=48000:duration=2";
// the frequency is always 1000.
std::string SineSource(uint32_t rate, double seconds)
{
    std::ostringstream source;
    source << "sine=frequency=1000:sample_rate=" << rate << ":duration=" << seconds;
    return source.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RunFfmpeg(std::vector<std::string> args)
{
    // -nostdin keeps ffmpeg off the test's standard input, -v error limits the captured text to
    // errors, and -y overwrites a file left in dir by an earlier call.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    std::string output;
    const int status = ChildProcess::Run(args, &output);
    EXPECT_EQ(0, status) << output;
    return status == 0;
}

} // namespace

std::vector<float> MakeSineSamples(const std::string& dir, uint32_t rate, uint32_t channels, double seconds)
{
    const std::string path = dir + "/sine.f32";
    if (!RunFfmpeg(
            {"-f", "lavfi", "-i", SineSource(rate, seconds), "-ac", std::to_string(channels), "-f", "f32le", path})) {
        return {};
    }
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Any trailing bytes short of a whole float are dropped by the integer division.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<std::vector<uint8_t>> MakeAdtsFrames(const std::string& dir, uint32_t rate, uint32_t channels,
                                                 double seconds)
{
    const std::string path = dir + "/sine.aac";
    if (!RunFfmpeg({"-f", "lavfi", "-i", SineSource(rate, seconds), "-ac", std::to_string(channels), "-c:a", "aac",
                    "-b:a", "128k", "-f", "adts", path})) {
        return {};
    }
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<std::vector<uint8_t>> frames;
    size_t offset = 0;
    // The 13-bit frame length, which includes the 7-byte header, spans the low 2 bits of byte 3,
    // all of byte 4 and the top 3 bits of byte 5. For example, bytes 0x01, 0x20 and 0x60 give 2048
    // + 256 + 3 = 2307. A tail shorter than a header ends the loop quietly.
    while (offset + 7 <= bytes.size()) {
        const size_t length = (static_cast<size_t>(bytes[offset + 3] & 0x03) << 11) |
                              (static_cast<size_t>(bytes[offset + 4]) << 3) | (bytes[offset + 5] >> 5);
        // A length under 7 would never move offset past the header, so it fails the whole call, as
        // does a missing 0xFF sync byte or a frame running past the end.
        if (bytes[offset] != 0xFF || length < 7 || offset + length > bytes.size()) {
            ADD_FAILURE() << "ffmpeg's ADTS stream is broken at byte " << offset;
            return {};
        }
        frames.emplace_back(bytes.begin() + offset, bytes.begin() + offset + length);
        offset += length;
    }
    return frames;
}

double ZeroCrossingsPerSecond(const std::string& file, const std::vector<std::string>& inputArgs, uint32_t rate)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner"};
    args.insert(args.end(), inputArgs.begin(), inputArgs.end());
    args.insert(args.end(), {"-i", file, "-af", "astats=measure_overall=none:measure_perchannel=Zero_crossings_rate",
                             "-f", "null", "-"});
    std::string output;
    const int status = ChildProcess::Run(args, &output);
    EXPECT_EQ(0, status) << output;
    const std::string key = "Zero crossings rate: ";
    const size_t at = output.find(key);
    if (status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "no zero-crossing rate in ffmpeg's output:\n" << output;
        return -1;
    }
    // astats prints crossings per sample, and the first match is the first channel's line. A 1 kHz
    // sine crosses zero 2000 times a second, so at 48000 Hz the printed rate is about 0.0417, and
    // 0.0417 × 48000 gives 2000.
    return std::strtod(output.c_str() + at + key.size(), nullptr) * rate;
}

} // namespace TestSupport
