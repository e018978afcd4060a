/*
 * Produces H.264 and H.265 test streams and inspects them with the host's ffmpeg tools.
 * StandardVideoFixtures lists the encodings, and MakeVideoFixture encodes each one once into the
 * build tree and reuses the file afterwards. The Ffprobe and ffmpeg helpers run a tool and parse
 * its text output into stream fields, frame types, packet positions or tier flags. FragmentCuts
 * and the case list pair each fixture with three ways of cutting its bytes into pieces, for
 * parameterized tests. Every tool runs through RunHostTool, which turns a missing tool into a
 * failure with a message.
 */
#include "support/VideoStreamFixtures.h"

#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace TestSupport {

namespace {

// Runs a host tool through the program runner; false when it is not installed or fails.
bool RunHostTool(const std::vector<std::string>& argv, std::string& output)
{
    TempRoot root;
    // The tool counts as installed when a throwaway root can link it from the host; when it
    // cannot, output names the tool.
    if (!root.LinkHostProgram(argv[0])) {
        output = argv[0] + " is not installed";
        return false;
    }
    return XP::CProgramRunner::Run(argv, &output) == 0;
}

std::string FixtureDir()
{
    // The fixtures live in the build tree, so generated streams stay out of the sources.
    std::string dir = SOLLWIND_BINARY_DIR;
    dir += "/fixtures/video";
    return dir;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

bool RunVideoTool(const std::vector<std::string>& argv, std::string& output)
{
    return RunHostTool(argv, output);
}

// Entries give the name, whether the stream is HEVC, the frame rate, the duration in seconds and
// the encoder arguments. The list is built once, and cases refer to entries by index.
const std::vector<VideoFixture_t>& StandardVideoFixtures()
{
    // clang-format off
    static const std::vector<VideoFixture_t> fixtures = {
        {"avc_high_bframes", false, "25", "2",
         {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "20"}},
        {"avc_high_no_bframes", false, "25", "2",
         {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "20"}},
        {"avc_high_two_slices", false, "25", "2",
         {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2", "-x264-params", "slices=2"}},
        {"avc_high422_10_5994", false, "60000/1001", "1",
         {"-c:v", "libx264", "-profile:v", "high422", "-pix_fmt", "yuv422p10le"}},
        {"hevc_main", true, "25", "2",
         {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"}},
        {"hevc_main422_10", true, "25", "1",
         {"-c:v", "libx265", "-profile:v", "main422-10", "-pix_fmt", "yuv422p10le", "-x265-params",
          "log-level=error"}},
    };
    // clang-format on
    return fixtures;
}

// Gives the offsets at which a buffer of size bytes is split, each strictly between 0 and size.
// For example, 2500 bytes with 1008-byte cuts give 1008 and 2016, and a size of 0 or 1 gives no
// cuts. Random pieces run from 1 to 3000 bytes from a fixed seed, so they repeat on every run.
std::vector<size_t> FragmentCuts(size_t size, FragmentCutting_e cutting)
{
    std::vector<size_t> cuts;
    std::mt19937 random(31);
    std::uniform_int_distribution<size_t> length(1, 3000);
    for (size_t at = 0;;) {
        at += cutting == CUT_1_BYTE ? 1 : cutting == CUT_1008_BYTES ? 1008 : length(random);
        if (at >= size) {
            return cuts;
        }
        cuts.push_back(at);
    }
}

std::vector<VideoFixtureCase_t> AllVideoFixtureCases()
{
    std::vector<VideoFixtureCase_t> cases;
    for (size_t f = 0; f < StandardVideoFixtures().size(); ++f) {
        // Three cuttings for each fixture, so the six fixtures give 18 cases.
        for (FragmentCutting_e c : {CUT_1_BYTE, CUT_1008_BYTES, CUT_RANDOM}) {
            cases.push_back({f, c});
        }
    }
    return cases;
}

std::string VideoFixtureCaseName(const VideoFixtureCase_t& c)
{
    // The cutting value indexes this table in the order CUT_1_BYTE, CUT_1008_BYTES, CUT_RANDOM,
    // e.g. hevc_main with 1008-byte cuts is named hevc_main_RingBlocks.
    static const char* const CUTTINGS[] = {"OneByte", "RingBlocks", "Random"};
    return StandardVideoFixtures()[c.fixture].name + "_" + CUTTINGS[c.cutting];
}

// gtest uses this overload when it prints a parameter, so failures show the case name rather than
// raw bytes.
void PrintTo(const VideoFixtureCase_t& c, std::ostream* out)
{
    *out << VideoFixtureCaseName(c);
}

std::string MakeVideoFixture(const VideoFixture_t& fixture, std::string& error)
{
    // The extension follows the codec, .265 for HEVC and .264 otherwise.
    const std::string path = FixtureDir() + "/" + fixture.name + (fixture.hevc ? ".265" : ".264");
    // An existing file is reused without being compared to the fixture's settings, so a changed
    // encoding only takes effect after the old file is deleted.
    if (std::filesystem::exists(path)) {
        return path;
    }
    std::filesystem::create_directories(FixtureDir());
    // Encoding writes to a name unique to this process and renames it into place only on success.
    // Another process's existence check therefore finds either no file or a finished one, and a
    // failed run leaves nothing behind.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    // lavfi's testsrc2 generates a 320x240 synthetic picture at the fixture's rate for its number
    // of seconds, e.g. 60000/1001 frames per second for 1 second.
    std::vector<std::string> argv = {"ffmpeg", "-v",           "error", "-y",
                                     "-f",     "lavfi",        "-i",    "testsrc2=size=320x240:rate=" + fixture.rate,
                                     "-t",     fixture.seconds};
    argv.insert(argv.end(), fixture.encoderArgs.begin(), fixture.encoderArgs.end());
    // The raw h264 or hevc muxer writes a bare elementary stream with no container.
    argv.insert(argv.end(), {"-f", fixture.hevc ? "hevc" : "h264", temporary});
    if (!RunHostTool(argv, error)) {
        std::filesystem::remove(temporary);
        return {};
    }
    std::filesystem::rename(temporary, path);
    return path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FfprobeStream(const std::string& path, FfprobeStream_t& stream)
{
    std::string output;
    // Only the first video stream is probed; -count_packets is what fills nb_read_packets.
    if (!RunHostTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                      "stream=width,height,pix_fmt,profile,level,r_frame_rate,nb_read_packets", "-of",
                      "default=noprint_wrappers=1", path},
                     output)) {
        return false;
    }
    // Each line is key=value. Keys that are absent leave their field untouched, and a value that
    // is not a number in a numeric field throws from stoull or stoi.
    for (const std::string& line : SplitLines(output)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "width") stream.width = std::stoull(value);
        if (key == "height") stream.height = std::stoull(value);
        if (key == "pix_fmt") stream.pixFmt = value;
        if (key == "profile") stream.profile = value;
        if (key == "level") stream.level = std::stoi(value);
        if (key == "r_frame_rate") stream.frameRate = value;
        if (key == "nb_read_packets") stream.packets = std::stoull(value);
    }
    return true;
}

bool FfprobeFrameTypes(const std::string& path, std::string& types)
{
    std::string output;
    if (!RunHostTool({"ffprobe", "-v", "error", "-show_frames", "-show_entries", "frame=pkt_pos,pict_type", "-of",
                      "csv=p=0", path},
                     output)) {
        return false;
    }
    // Frames come in presentation order; the position of the packet that carried each frame
    // puts them back in decoding order.
    std::vector<std::pair<uint64_t, char>> frames;
    for (const std::string& line : SplitLines(output)) {
        const size_t comma = line.find(',');
        // Keeps only lines made of digits, a comma and at least one more character, e.g. "4096,P";
        // the frame type is the character after the comma.
        if (comma == std::string::npos || comma == 0 || comma + 1 >= line.size() ||
            line.find_first_not_of("0123456789") != comma) {
            continue; // side data lines
        }
        frames.emplace_back(std::stoull(line.substr(0, comma)), line[comma + 1]);
    }
    std::sort(frames.begin(), frames.end());
    types.clear();
    for (const auto& frame : frames) {
        types += frame.second;
    }
    return true;
}

bool FfprobePackets(const std::string& path, std::vector<std::pair<size_t, size_t>>& packets)
{
    std::string output;
    if (!RunHostTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of",
                      "default=noprint_wrappers=1", path},
                     output)) {
        return false;
    }
    // pos and size arrive as separate lines in either order; a packet is added once both are seen,
    // and then both reset to -1.
    long long pos = -1;
    long long size = -1;
    for (const std::string& line : SplitLines(output)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        (line.compare(0, eq, "pos") == 0 ? pos : size) = std::stoll(line.substr(eq + 1));
        // Any key other than pos is taken as size.
        if (pos >= 0 && size >= 0) {
            packets.emplace_back(static_cast<size_t>(pos), static_cast<size_t>(size));
            pos = size = -1;
        }
    }
    // A probe that yields no packets counts as a failure.
    return !packets.empty();
}

bool FfmpegHevcTierFlags(const std::string& path, std::vector<int>& flags)
{
    // The header tracer logs to standard error; ffmpeg's report file (named through its
    // FFREPORT environment variable) catches the same lines.
    const std::string report = path + ".trace" + std::to_string(::getpid());
    ::setenv("FFREPORT", ("file=" + report + ":level=32").c_str(), 1);
    std::string output;
    const bool ran = RunHostTool(
        {"ffmpeg", "-v", "error", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, output);
    ::unsetenv("FFREPORT");
    // The report is read and removed even when ffmpeg failed, so no trace file is left behind.
    const std::vector<uint8_t> bytes = ReadFileBytes(report);
    std::filesystem::remove(report);
    if (!ran) {
        return false;
    }
    flags.clear();
    for (const std::string& line : SplitLines(std::string(bytes.begin(), bytes.end()))) {
        // Each traced general_tier_flag line ends in the flag's digit, so a line ending in 1 adds
        // 1; there is one entry for each traced header.
        if (line.find("general_tier_flag") != std::string::npos && !line.empty()) {
            flags.push_back(line.back() - '0');
        }
    }
    return true;
}

} // namespace TestSupport
