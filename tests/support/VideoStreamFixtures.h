#pragma once
// H.264/H.265 elementary streams made by ffmpeg from its test source, and what ffprobe (an
// implementation independent of ours) reads from them. A fixture is made once per build tree
// (under <build>/fixtures/video/) and reused; parallel test processes may race to make it,
// so each writes a temporary file and renames it into place. The tools run from a temporary
// device root into which the host's ffmpeg and ffprobe are linked.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct VideoFixture_t {
    std::string name; // file name without extension
    bool hevc = false;
    std::string rate; // testsrc2 frame rate, such as "25" or "60000/1001"
    std::string seconds;
    std::vector<std::string> encoderArgs; // codec, profile, pixel format and options
};

// The fixtures the stream parsers are checked against.
const std::vector<VideoFixture_t>& StandardVideoFixtures();

// How a fixture is handed to a parser: in 1-byte fragments, in fragments of the stream ring's
// 1008 payload bytes, or in fragments of random sizes (1 to 3000 bytes, a fixed seed).
enum FragmentCutting_e { CUT_1_BYTE, CUT_1008_BYTES, CUT_RANDOM };

// The offsets at which a stream of this size is cut (the first fragment begins at 0).
std::vector<size_t> FragmentCuts(size_t size, FragmentCutting_e cutting);

// Every standard fixture with every cutting, for parameterised tests.
struct VideoFixtureCase_t {
    size_t fixture = 0;
    FragmentCutting_e cutting = CUT_1_BYTE;
};
std::vector<VideoFixtureCase_t> AllVideoFixtureCases();
// A test-name suffix such as "hevc_main_RingBlocks".
std::string VideoFixtureCaseName(const VideoFixtureCase_t& c);
void PrintTo(const VideoFixtureCase_t& c, std::ostream* out);

// Path of the fixture's stream; empty when ffmpeg is not installed or failed (the reason in
// error).
std::string MakeVideoFixture(const VideoFixture_t& fixture, std::string& error);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct FfprobeStream_t {
    uint64_t width = 0;
    uint64_t height = 0;
    std::string pixFmt;
    std::string profile; // FFmpeg's profile name, such as "High 4:2:2" or "Rext"
    int level = 0;
    std::string frameRate; // "num/den"
    uint64_t packets = 0;
};

// Runs a host tool such as ffmpeg or ffprobe (argv[0]) from a temporary device root, which is
// the process's root while it runs; false when it is missing (the reason in output) or fails.
bool RunVideoTool(const std::vector<std::string>& argv, std::string& output);

// false when ffprobe is missing or fails.
bool FfprobeStream(const std::string& path, FfprobeStream_t& stream);
// The pict_type of every frame ("I", "P", "B"), in the order of the packets that carry them
// (decoding order).
bool FfprobeFrameTypes(const std::string& path, std::string& types);
// Offset and size of every packet ffprobe's parser cuts the stream into (one access unit
// each), in stream order; false when ffprobe is missing or fails.
bool FfprobePackets(const std::string& path, std::vector<std::pair<size_t, size_t>>& packets);
// general_tier_flag of every profile_tier_level ffmpeg's header tracer shows in an H.265
// stream.
bool FfmpegHevcTierFlags(const std::string& path, std::vector<int>& flags);

} // namespace TestSupport
