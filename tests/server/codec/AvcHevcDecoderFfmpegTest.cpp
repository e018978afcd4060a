// The H.264/H.265 decoder service end to end on the hardware decoder's default engine (FFmpeg's
// decoder behind the codec library), with ffmpeg and ffprobe as the oracle: the receive-ring
// writer model plays an ffmpeg-made stream with each of the payload types 96 to 99 into the
// ring; the service's input, parser, decoder and picture output make the status show the
// width, height and codec ffprobe reads, the buffer the read engine is pointed at holds the
// luma ffmpeg decodes for one of the stream's frames, and the input recording probes as the
// stream. An HDR10 stream made with libx265 hands its mastering display and light levels to the
// HDR10 subscribers, and the elementary stream our encoder service wrote decodes here into as
// many pictures as ffprobe counts frames.
#include "codec/AvcHevcDecoder.h"

#include "codec/AvcHevcEncoder.h"
#include "simlogic/LogicSetup.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "simlogic/RxRingWriterModel.h"
#include "support/CodecDmaRoot.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/PlaneMd5.h"
#include "support/ProductDefinitions.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace AvcHevcDecoderFfmpegTestFile {

namespace {

using SimLogic::RxRingWriterModel;
using TestSupport::VideoFixture_t;
using TestSupport::WaitFor;

constexpr uint32_t READ_BLOCK = 0x97000;
constexpr uint32_t READ_NEXT_LUMA_LOW = 0x97120;
constexpr uint32_t READ_NEXT_LUMA_HIGH = 0x97124;
constexpr uint32_t READ_NEXT_LATCH = 0x97150;

// clang-format off
const VideoFixture_t kHevcHdr10{"hevc_main10_hdr10", true, "25", "1",
    {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
     "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
     "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400"}};
// clang-format on

VideoFixture_t FixtureNamed(const std::string& name)
{
    std::vector<VideoFixture_t> fixtures = TestSupport::StandardVideoFixtures();
    fixtures.push_back(kHevcHdr10);
    for (const VideoFixture_t& fixture : fixtures) {
        if (fixture.name == name) {
            return fixture;
        }
    }
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

std::string CodecName(const std::string& path)
{
    std::string out;
    if (!TestSupport::RunVideoTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name", "-of", "default=nw=1:nk=1", path},
                                   out)) {
        return "";
    }
    return out.substr(0, out.find('\n'));
}

struct Case_t {
    const char* fixture;
    uint8_t payloadType;
    const char* decodeMode;
};

void PrintTo(const Case_t& c, std::ostream* out)
{
    *out << c.fixture << " pt " << static_cast<int>(c.payloadType) << " mode " << c.decodeMode;
}

class AvcHevcDecoderFfmpegTest : public ::testing::TestWithParam<Case_t> {
protected:
    AvcHevcDecoderFfmpegTest() : m_Window(m_Backing), m_Scope(m_Window)
    {
        // The read block reports its flush done and idle at once.
        m_Backing.OnRead(READ_BLOCK, [](uint32_t stored) { return stored | 0x44; });
        m_Dma.Root().MkDir("/tmp");
    }
    ~AvcHevcDecoderFfmpegTest() override { m_Service.reset(); }

    // The fixture's stream, or a skip when the host cannot make it.
    std::string MakeStream(const VideoFixture_t& fixture)
    {
        std::string error;
        const std::string path = TestSupport::MakeVideoFixture(fixture, error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    }
    // The model playing the stream in a loop with the payload type, and the service decoding it.
    void Play(const std::string& path, bool hevc, uint8_t payloadType, const std::string& decodeMode)
    {
        RxRingWriterModel::Options_t options;
        options.payloadType = payloadType;
        options.hevc = hevc;
        m_Model = std::make_shared<RxRingWriterModel>(options);
        ASSERT_TRUE(m_Model->LoadSourceFile(path));
        ASSERT_TRUE(m_Window.Attach(m_Model));
        ASSERT_TRUE(m_Model->StartThread());
        (void)m_Csf.Engine().UpdateVar("vcudecodeMode", ".1", decodeMode);
        (void)m_Csf.Engine().UpdateVar("vcudecodeInputFileState", ".1", "1");
        (void)m_Csf.Engine().UpdateVar("vcudecodeInputFilePath", ".1", "/tmp/rx.es");
        m_Service = std::make_unique<AvcHevcDecoder>(m_Csf.Server());
        m_Service->SubscribeHdr10Meta(XP::CFunctor<void(const Hdr10Meta_t&)>::FromCallable([this](const auto& meta) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Hdr10.push_back(meta);
        }));
        m_Service->SetState(true);
        m_Service->CommitConfig();
    }
    VideoDecoder::Status_t Status()
    {
        VideoDecoder::Status_t status;
        m_Service->GetStatus(status);
        return status;
    }
    uint64_t ReadEngineLuma()
    {
        return (uint64_t{m_Window.Read(READ_NEXT_LUMA_HIGH)} << 32) | m_Window.Read(READ_NEXT_LUMA_LOW);
    }
    // Our encoder service's elementary stream of 640x480p60 H.264, at least 60 units, made on
    // a logic window of its own whose write engine paints the pictures; the units written.
    uint64_t EncodeOwnStream(const std::string& file)
    {
        m_Dma.Root().WriteFile(SimLogic::LogicSetup::CONFIG_PATH,
                               R"({"models": [{"name": "frame-write-engine", "options": {"frame_rate": "60"}}]})");
        m_Dma.Root().MakeRecordingProgram("/etc/init.d/vcu_qos");
        TestSupport::FakeMemAdapter backing;
        auto window = SimLogic::LogicSetup::Build(backing, SimLogic::ModelRegistry::BuiltIn());
        EXPECT_TRUE(window);
        if (!window) {
            return 0;
        }
        TestSupport::ScopedFpgaWindow scope(*window);
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"vcuencodeEncodeMode", "2"},
                                                              {"vcuencodeLatencyMode", "1"},
                                                              {"vcuencodeOutputFileState", "1"},
                                                              {"vcuencodeOutputFilePath", file}}) {
            (void)m_Csf.Engine().UpdateVar(name, ".1", value);
        }
        XP::CSchedule schedule("encoder");
        AvcHevcEncoder encoder(m_Csf.Server(), schedule, CSF::COid(".2"));
        encoder.SetState(true);
        encoder.SetCodec(VIDEO_CODEC_H264);
        encoder.SetColorMode(static_cast<VideoColorMode_e>(2));
        encoder.SetChromaFormat(VIDEO_CHROMA_YCBCR420);
        encoder.SetColorDepth(VIDEO_COLOR_DEPTH_8);
        encoder.SetBitrateMode(static_cast<VideoBitrateMode_e>(4));
        encoder.SetProfileMode(VIDEO_PROFILE_MODE_AUTO);
        encoder.SetBitrate(4);
        encoder.SetFormatMode(MODE_MANUAL);
        encoder.SetManualFormat(DISPLAY_TYPE_640x480P_6000);
        encoder.CommitConfig();
        EXPECT_TRUE(WaitFor([&] { return encoder.GetFileAccessUnits() >= 60; }, std::chrono::seconds(60)));
        // The tear-down drains the encoder and closes the file.
        encoder.SetState(false);
        encoder.CommitConfig();
        return encoder.GetFileAccessUnits();
    }
    // Pictures the output pointed the read engine at (the set-up picture among them).
    size_t PicturesShown() { return std::count(m_Latches.begin(), m_Latches.end(), 1u); }
    std::vector<uint32_t> Latches() { return m_Backing.WritesTo(READ_NEXT_LATCH); }

    // The luma rows of the read engine's picture, without the pitch's padding.
    std::string ShownLuma(uint32_t width, uint32_t height)
    {
        const uint32_t pitch = m_Window.Read(READ_BLOCK + 0x20);
        const std::string buffer = m_Dma.ReadPhysical(ReadEngineLuma(), size_t{pitch} * height);
        std::string luma;
        for (uint32_t row = 0; row < height; ++row) {
            luma.append(buffer, size_t{row} * pitch, width);
        }
        return luma;
    }

    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    TestSupport::CodecDmaRoot m_Dma;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    TestSupport::ScopedFpgaWindow m_Scope;
    std::shared_ptr<RxRingWriterModel> m_Model;
    std::mutex m_Lock;
    std::vector<Hdr10Meta_t> m_Hdr10;
    std::unique_ptr<AvcHevcDecoder> m_Service;
    std::vector<uint32_t> m_Latches;
};

TEST_P(AvcHevcDecoderFfmpegTest, TheReadEngineShowsFfmpegsLumaAndTheRecordingProbesAsTheStream)
{
    const Case_t c = GetParam();
    const VideoFixture_t fixture = FixtureNamed(c.fixture);
    const std::string path = MakeStream(fixture);
    ASSERT_FALSE(path.empty());
    TestSupport::FfprobeStream_t probe;
    ASSERT_TRUE(TestSupport::FfprobeStream(path, probe));
    std::vector<std::string> luma;
    ASSERT_TRUE(TestSupport::FfmpegPlaneMd5s(path, "y", luma));
    const std::set<std::string> frames(luma.begin(), luma.end());

    Play(path, fixture.hevc, c.payloadType, c.decodeMode);
    const uint32_t codec = fixture.hevc ? 2 : 1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const VideoDecoder::Status_t s = Status();
            return s.width == probe.width && s.height == probe.height && s.codec == codec && s.status == 1;
        },
        std::chrono::seconds(20)))
        << Status().width << "x" << Status().height << " codec " << Status().codec << " status " << Status().status;

    // The read engine is pointed at a picture ffmpeg decodes too; a buffer the decoder is
    // refilling meanwhile shows another frame of the loop a moment later.
    const auto width = static_cast<uint32_t>(probe.width);
    const auto height = static_cast<uint32_t>(probe.height);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadEngineLuma() != 0 && frames.count(TestSupport::Md5Hex(ShownLuma(width, height))) > 0; },
        std::chrono::seconds(20)));

    m_Service.reset();
    m_Model.reset();
    TestSupport::FfprobeStream_t recorded;
    const std::string record = m_Dma.Root()("/tmp/rx.es");
    ASSERT_TRUE(TestSupport::FfprobeStream(record, recorded));
    EXPECT_EQ(recorded.width, probe.width);
    EXPECT_EQ(recorded.height, probe.height);
    EXPECT_EQ(CodecName(record), fixture.hevc ? "hevc" : "h264");
}

INSTANTIATE_TEST_SUITE_P(PayloadTypes, AvcHevcDecoderFfmpegTest,
                         ::testing::Values(Case_t{"avc_high_no_bframes", 96, "1"}, Case_t{"hevc_main", 97, "1"},
                                           Case_t{"avc_high_bframes", 98, "2"}, Case_t{"hevc_main", 99, "2"}),
                         [](const ::testing::TestParamInfo<Case_t>& info) {
                             return std::string(info.param.fixture) + "_pt" +
                                    std::to_string(static_cast<int>(info.param.payloadType));
                         });

TEST_F(AvcHevcDecoderFfmpegTest, Hdr10MetadataOfALibx265StreamReachesTheSubscribers)
{
    const std::string path = MakeStream(kHevcHdr10);
    ASSERT_FALSE(path.empty());
    Play(path, true, 97, "1");
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(m_Lock);
            return std::any_of(m_Hdr10.begin(), m_Hdr10.end(), [](const Hdr10Meta_t& m) { return m.maxCll != 0; });
        },
        std::chrono::seconds(20)));
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = std::find_if(m_Hdr10.begin(), m_Hdr10.end(), [](const Hdr10Meta_t& m) { return m.maxCll != 0; });
    // What the stream was made with: max-cll=1000,400 and L(10000000,1).
    EXPECT_EQ(it->maxCll, 1000u);
    EXPECT_EQ(it->maxFall, 400u);
    EXPECT_EQ(it->maxLuminance, 10000000u);
    EXPECT_EQ(it->minLuminance, 1u);
}

TEST_F(AvcHevcDecoderFfmpegTest, TheStreamOurEncoderServiceWroteDecodesToTheSameFrameCount)
{
    const uint64_t units = EncodeOwnStream("/tmp/stream.es");
    ASSERT_GE(units, 60u);
    const std::string path = m_Dma.Root()("/tmp/stream.es");
    std::string frames;
    ASSERT_TRUE(TestSupport::RunVideoTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path},
                                          frames));
    ASSERT_EQ(std::stoull(frames), units);

    // The ring gets the stream once, written by the test after the codec is up, so that no
    // unit reaches the ring before the decoder takes the fragments.
    m_Model = std::make_shared<RxRingWriterModel>();
    ASSERT_TRUE(m_Model->LoadSourceFile(path));
    ASSERT_TRUE(m_Window.Attach(m_Model));
    (void)m_Csf.Engine().UpdateVar("vcudecodeMode", ".1", "1");
    m_Service = std::make_unique<AvcHevcDecoder>(m_Csf.Server());
    m_Service->SetState(true);
    m_Service->CommitConfig();
    VideoStreamInfo_t info;
    info.codecInfo.picture.width = 640;
    info.codecInfo.picture.height = 480;
    info.codecInfo.picture.pixelFormat = {Cmf::PictureInfo_t::PIXEL_FORMAT_NV12, false};
    info.codec = HC_CODEC_AVC;
    m_Service->ReceiveStreamInfo(info);
    ASSERT_TRUE(m_Service->IsCodecRunning());
    // A unit is complete once the next one begins: the stream's first unit again ends its last.
    EXPECT_GT(m_Model->WriteFrames(units + 1), 0u);
    EXPECT_TRUE(WaitFor(
        [&] {
            m_Latches = Latches();
            return PicturesShown() >= units;
        },
        std::chrono::seconds(20)))
        << PicturesShown() << " of " << units;
    EXPECT_EQ(PicturesShown(), units);
}

} // namespace

} // namespace AvcHevcDecoderFfmpegTestFile
