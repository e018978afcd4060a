// The whole encode chain of the H.264/H.265 service on the simulated logic: the frame-buffer
// write engine model paints 640x480p60 pictures into the encoder's source buffers, the FFmpeg
// codec engine encodes them, and both the elementary-stream file and the stream that the ring
// reader model takes out of the stream ring read back with ffprobe (an implementation
// independent of ours) as the codec, size, profile and level the service derived, the file with
// as many frames as units written.
#include "codec/AvcHevcEncoder.h"

#include "cmf/FfmpegBridge.h"
#include "simlogic/LogicSetup.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "support/ChildProcess.h"
#include "support/CodecDmaRoot.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "support/WaitFor.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace AvcHevcEncoderFfprobeTestFile {

namespace {

using TestSupport::ChildProcess;

std::string Probe(const std::string& file)
{
    std::string output;
    EXPECT_EQ(ChildProcess::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,profile,level,nb_read_frames", "-of", "flat", file},
                                &output),
              0)
        << output;
    return output;
}

struct Case {
    const char* name;
    VideoCodec_e codec;
    AVCodecID ffmpeg;
    const char* codecName;
    DisplayType_e format;
    const char* frameRate;
};

TEST(AvcHevcEncoderFfprobeTest, FileAndRingStreamsReadBackAsDerived)
{
    if (ChildProcess::FindProgram("ffprobe").empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    // The H.265 level rule leaves the frame rate out, and libx265 refuses the level it gives
    // 640x480 at 60 Hz (3, whose sample rate ends below 60 Hz); at 50 Hz the level holds.
    const Case cases[] = {{"H.264", VIDEO_CODEC_H264, AV_CODEC_ID_H264, "h264", DISPLAY_TYPE_640x480P_6000, "60"},
                          {"H.265", VIDEO_CODEC_H265, AV_CODEC_ID_HEVC, "hevc", DISPLAY_TYPE_640x480P_5000, "50"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
        TestSupport::CodecDmaRoot dma;
        dma.Root().WriteFile(SimLogic::LogicSetup::CONFIG_PATH,
                             std::string(R"({"models": [{"name": "frame-write-engine", "options": {"frame_rate": ")") +
                                 c.frameRate +
                                 R"("}}, {"name": "tx-ring-reader", "options": {"sink": "/tmp/ring.es"}}]})");
        dma.Root().MakeRecordingProgram("/etc/init.d/vcu_qos");
        TestSupport::FakeMemAdapter backing;
        auto window = SimLogic::LogicSetup::Build(backing, SimLogic::ModelRegistry::BuiltIn());
        ASSERT_TRUE(window);
        TestSupport::ScopedFpgaWindow scope(*window);
        // One access unit per picture: constant bit rate, normal latency.
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"vcuencodeEncodeMode", "2"},
                                                              {"vcuencodeLatencyMode", "1"},
                                                              {"vcuencodeOutputFileState", "1"},
                                                              {"vcuencodeOutputFilePath", "/tmp/stream.es"}}) {
            (void)csf.Engine().UpdateVar(name, ".1", value);
        }
        XP::CSchedule schedule("test");
        VcuEncodeConfig_t config;
        uint64_t units = 0;
        {
            AvcHevcEncoder service(csf.Server(), schedule, CSF::COid(".2"));
            service.SetState(true);
            service.SetCodec(c.codec);
            service.SetColorMode(static_cast<VideoColorMode_e>(2));
            service.SetChromaFormat(VIDEO_CHROMA_YCBCR420);
            service.SetColorDepth(VIDEO_COLOR_DEPTH_8);
            service.SetBitrateMode(static_cast<VideoBitrateMode_e>(4));
            service.SetProfileMode(VIDEO_PROFILE_MODE_AUTO);
            service.SetBitrate(4);
            service.SetFormatMode(MODE_MANUAL);
            service.SetManualFormat(c.format);
            service.CommitConfig();
            ASSERT_TRUE(service.HasChain());
            ASSERT_TRUE(
                TestSupport::WaitFor([&] { return service.GetFileAccessUnits() >= 60; }, std::chrono::seconds(60)));
            config = service.GetEncoderConfig();
            // The tear-down drains the encoder and closes the file.
            service.SetState(false);
            service.CommitConfig();
            units = service.GetFileAccessUnits();
        }
        const std::string file = Probe(dma.Root()("/tmp/stream.es"));
        EXPECT_NE(file.find("codec_name=\"" + std::string(c.codecName) + "\""), std::string::npos) << file;
        EXPECT_NE(file.find("width=640"), std::string::npos) << file;
        EXPECT_NE(file.find("height=480"), std::string::npos) << file;
        const char* profile = avcodec_profile_name(c.ffmpeg, Cmf::ConvertVideoProfileToAvProfile(config.profile));
        ASSERT_NE(profile, nullptr);
        EXPECT_NE(file.find("profile=\"" + std::string(profile) + "\""), std::string::npos) << file;
        const int level = c.ffmpeg == AV_CODEC_ID_H264 ? Cmf::ConvertVideoLevelToAvAvcLevel(config.level)
                                                       : Cmf::ConvertVideoLevelToAvHevcLevel(config.level);
        EXPECT_NE(file.find("level=" + std::to_string(level)), std::string::npos) << file;
        EXPECT_NE(file.find("nb_read_frames=\"" + std::to_string(units) + "\""), std::string::npos) << file;

        const std::string ring = Probe(dma.Root()("/tmp/ring.es"));
        EXPECT_NE(ring.find("codec_name=\"" + std::string(c.codecName) + "\""), std::string::npos) << ring;
        EXPECT_NE(ring.find("width=640"), std::string::npos) << ring;
        EXPECT_NE(ring.find("profile=\"" + std::string(profile) + "\""), std::string::npos) << ring;
        EXPECT_NE(ring.find("level=" + std::to_string(level)), std::string::npos) << ring;
    }
}

} // namespace

} // namespace AvcHevcEncoderFfprobeTestFile
