/*
 * Reads a still image with two separate tools. ffprobe's CSV gives codec, width and height on one
 * line, and ffmpeg's signalstats filter prints the mean luma, taken from the first YAVG key in its
 * output. Failures are recorded as test expectations, not thrown.
 */
#include "support/JpegProbe.h"

#include "support/ChildProcess.h"
#include "support/FfprobeOutput.h"

#include <gtest/gtest.h>

#include <sstream>

namespace TestSupport {

JpegProbe_t ProbeJpeg(const std::string& file)
{
    JpegProbe_t probe;
    std::istringstream stream(
        FfprobeOutput(file, {"-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0"}));
    std::string width;
    std::string height;
    // With csv=p=0 a line such as "mjpeg,640,480" splits into the codec up to the first comma, the
    // width up to the second comma, and the height up to the end of the line.
    std::getline(stream, probe.codec, ',');
    std::getline(stream, width, ',');
    std::getline(stream, height);
    probe.width = width.empty() ? 0 : std::stoull(width);
    probe.height = height.empty() ? 0 : std::stoull(height);

    std::string output;
    EXPECT_EQ(ChildProcess::Run({"ffmpeg", "-v", "error", "-i", file, "-vf",
                                 "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"},
                                &output),
              0)
        << output;
    const std::string key = "lavfi.signalstats.YAVG=";
    const size_t at = output.find(key);
    EXPECT_NE(at, std::string::npos) << output;
    if (at != std::string::npos) {
        // stod reads the number right after the key and stops at the first character that is not
        // part of it.
        probe.meanLuma = std::stod(output.substr(at + key.size()));
    }
    return probe;
}

} // namespace TestSupport
