// The stream parser: its probe on the ffmpeg-made fixtures played through the receive-ring
// writer model and the ring input on the manual clock (B frames, no B frames, window 0, no
// I frame within 5 s, forwarding and fragment modes, frame types and stream information
// against ffprobe), and its codec announcements, unusable codec information, garbage and a
// subscription made while the stream information is published.
#include "codec/VideoStreamParser.h"

#include "cmf/FfmpegBridge.h"
#include "codec/VcuDecoderInput.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/RxRingWriterModel.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VideoStreamParserTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using Cmf::VideoAccessUnit;
using SimLogic::RxRingWriterModel;

constexpr uint64_t RING_BASE = 0x87D000000;
constexpr uint32_t RING_SIZE = 0x1000000;

char TypeChar(VideoAccessUnit::FrameType_e type)
{
    switch (type) {
    case VideoAccessUnit::FRAME_TYPE_I: return 'I';
    case VideoAccessUnit::FRAME_TYPE_P: return 'P';
    case VideoAccessUnit::FRAME_TYPE_B: return 'B';
    default: return '?';
    }
}

// What the parser publishes and hands on, with the number of access units handed on before
// each publication.
struct Recorder_t {
    std::mutex mutex;
    std::vector<VideoStreamInfo_t> infos;
    std::vector<size_t> unitsAtInfo;
    std::string types;

    void Info(const VideoStreamInfo_t& info)
    {
        std::lock_guard<std::mutex> lock(mutex);
        infos.push_back(info);
        unitsAtInfo.push_back(types.size());
    }
    void Unit(const VideoAccessUnit& au)
    {
        std::lock_guard<std::mutex> lock(mutex);
        types += TypeChar(au.GetFrameType());
    }
};

const TestSupport::VideoFixture_t* FindFixture(const std::string& name)
{
    for (const auto& f : TestSupport::StandardVideoFixtures()) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// The decode road up to the parser: the writer model plays a fixture into the ring, the ring
// input reads it and feeds the parser, all on the manual clock.
class VideoStreamParserChainTest : public ::testing::Test {
protected:
    VideoStreamParserChainTest() : m_Window(m_Backing), m_Scope(m_Window), m_Capture("sw.vcustreamparser")
    {
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        log4cpp::Category::getInstance("sw.vcustreamparser").setPriority(log4cpp::Priority::DEBUG);
        VcuDecoderInputBlockReader::ResetProcessState();
    }
    ~VideoStreamParserChainTest() override
    {
        m_Clock.reset(); // wakes the reader so that it can be joined
        m_Input.reset();
    }

    // False (skip) when ffmpeg cannot make the fixture.
    bool Wire(const std::string& fixture, const VideoParserConfig_t& parser, bool assemble = false)
    {
        const TestSupport::VideoFixture_t* f = FindFixture(fixture);
        std::string error;
        m_Path = f ? TestSupport::MakeVideoFixture(*f, error) : "";
        if (m_Path.empty()) {
            return false;
        }
        RxRingWriterModel::Options_t options;
        options.hevc = f->hevc;
        options.payloadType = f->hevc ? 97 : 96;
        m_Model = std::make_shared<RxRingWriterModel>(options);
        EXPECT_TRUE(m_Window.Attach(m_Model));
        m_Input = std::make_unique<VcuDecoderInput>();
        VcuDecodeInputConfig_t input;
        input.assemble = assemble;
        m_Input->Configure(input);
        m_Parser.Configure(parser);
        m_Input->SubscribeFragment(
            XP::CFunctor<void(const Cmf::Fragment&)>(&m_Parser, &VideoStreamParser::ReceiveFragment));
        m_Input->SubscribeStreamCodec(
            XP::CFunctor<void(const HcCodec_e&)>(&m_Parser, &VideoStreamParser::ReceiveStreamCodec));
        m_Input->SubscribeStreamGopMode(
            XP::CFunctor<void(const HcStreamGopMode_e&)>(&m_Parser, &VideoStreamParser::ReceiveStreamGopMode));
        m_Input->SubscribeEndOfStream(XP::CFunctor<void()>(&m_Parser, &VideoStreamParser::ReceiveEndOfStream));
        m_Parser.SubscribeStreamInfo(XP::CFunctor<void(const VideoStreamInfo_t&)>(&m_Recorder, &Recorder_t::Info));
        m_Parser.SubscribeAccessUnit(XP::CFunctor<void(const VideoAccessUnit&)>(&m_Recorder, &Recorder_t::Unit));
        m_Clock = std::make_unique<XP::CManualClockScope>();
        m_Input->Start();
        return m_Model->LoadSourceFile(m_Path);
    }

    // Writes frames one at a time, each frameMs of virtual time after the previous one, and
    // lets the reader take each before the next.
    void Play(size_t frames, uint64_t frameMs)
    {
        for (size_t i = 0; i < frames; ++i) {
            (void)m_Model->WriteFrames(1);
            XP::CClock::Advance(frameMs);
            ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Model->ReadIndex() == m_Model->WriteIndex(); }));
        }
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture;
    std::string m_Path;
    Recorder_t m_Recorder;
    VideoStreamParser m_Parser;
    std::shared_ptr<RxRingWriterModel> m_Model;
    std::unique_ptr<VcuDecoderInput> m_Input;
    std::unique_ptr<XP::CManualClockScope> m_Clock;
};

TEST_F(VideoStreamParserChainTest, WithBFramesTheFirstBEndsItsProbeAndTheNextIFrameIsHandedOnFirst)
{
    if (!Wire("avc_high_bframes", {1500000, true})) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    Play(50, 40);
    EXPECT_EQ(m_Capture.Count("probe b frames finished"), 1u);
    EXPECT_EQ(m_Capture.Count("finish i frames probe"), 1u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    EXPECT_TRUE(m_Recorder.infos[0].hasBFrames);
    EXPECT_FALSE(m_Recorder.infos[0].iFrameFound);
    EXPECT_TRUE(m_Recorder.infos[1].iFrameFound);
    EXPECT_EQ(m_Recorder.infos[1].codec, HC_CODEC_AVC);
    EXPECT_EQ(m_Recorder.infos[1].gopMode, HC_STREAM_GOP_MODE_1);
    EXPECT_EQ(m_Recorder.unitsAtInfo, (std::vector<size_t>{0, 0}));
    ASSERT_FALSE(m_Recorder.types.empty());
    EXPECT_EQ(m_Recorder.types[0], 'I');
    EXPECT_NE(m_Recorder.types.find('B'), std::string::npos) << "forwarding goes on after the probe";
    EXPECT_EQ(m_Parser.GetChainState(), VideoStreamParser::CHAIN_FORWARDING);
}

TEST_F(VideoStreamParserChainTest, WithoutBFramesTheWindowTimesOutAndTheProbeEndsAtTheNextIFrame)
{
    if (!Wire("avc_high_no_bframes", {1500000, true})) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    // I frames every 20 frames. Frame k is read at 40 (k + 1) ms and its access unit ends when
    // the next one begins: 40 (k + 1) ms after the set-up at the first frame.
    Play(50, 40);
    EXPECT_EQ(m_Capture.Count("probe b frames timeout"), 1u);
    EXPECT_EQ(m_Capture.Count("got i frame, time 1640000"), 1u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    EXPECT_FALSE(m_Recorder.infos[0].hasBFrames);
    EXPECT_TRUE(m_Recorder.infos[1].iFrameFound);
    EXPECT_EQ(m_Recorder.types.substr(0, 2), "IP");
    EXPECT_EQ(m_Recorder.types.find('B'), std::string::npos);
}

TEST_F(VideoStreamParserChainTest, WindowZeroEndsTheBProbeAtTheFirstLaterAccessUnit)
{
    if (!Wire("avc_high_no_bframes", {0, true})) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    Play(25, 40);
    EXPECT_EQ(m_Capture.Count("probe b frames timeout 40000, pic 1"), 1u);
    EXPECT_EQ(m_Capture.Count("got i frame, time 840000"), 1u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    EXPECT_TRUE(m_Recorder.infos[1].iFrameFound);
}

TEST_F(VideoStreamParserChainTest, NoIFrameWithinFiveSecondsTimesOutWithoutHandingOnAnAccessUnit)
{
    if (!Wire("avc_high_bframes", {1500000, true})) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    Play(18, 400); // the next I frame would come 8 s in
    EXPECT_EQ(m_Capture.Count("probe timeout"), 1u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    EXPECT_FALSE(m_Recorder.infos[1].iFrameFound);
    EXPECT_EQ(m_Recorder.unitsAtInfo[1], 0u);
}

TEST_F(VideoStreamParserChainTest, FragmentModeHandsOnOnlyTheProbesIFrameAndGoesIdle)
{
    if (!Wire("avc_high_bframes", {0, false})) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    Play(50, 40);
    EXPECT_EQ(m_Parser.GetChainState(), VideoStreamParser::CHAIN_IDLE);
    EXPECT_EQ(m_Capture.Count("tear down codec"), 1u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    EXPECT_EQ(m_Recorder.types, "I");
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    EXPECT_TRUE(m_Recorder.infos[1].iFrameFound);
}

std::string Layout(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d == nullptr ? "none"
                        : std::to_string(d->log2_chroma_w) + " " + std::to_string(d->log2_chroma_h) + " " +
                              std::to_string(d->comp[0].depth);
}

class VideoStreamParserFfprobeTest : public VideoStreamParserChainTest,
                                     public ::testing::WithParamInterface<const char*> {};

// One fragment per unit, so that no access unit shares a fragment with the one that ends the
// probe. The source plays twice, so that even a stream with one I frame ends its probe.
TEST_P(VideoStreamParserFfprobeTest, ForwardedFrameTypesAndStreamInformationEqualFfprobes)
{
    if (!Wire(GetParam(), {0, true}, true)) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    TestSupport::FfprobeStream_t stream;
    std::string types;
    ASSERT_TRUE(TestSupport::FfprobeStream(m_Path, stream));
    ASSERT_TRUE(TestSupport::FfprobeFrameTypes(m_Path, types));
    ASSERT_EQ(types.size(), stream.packets);
    const size_t played = 2 * stream.packets;
    Play(played, 40);

    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    // Everything from the I frame that ended the probe on, but the last unit, which waits for
    // the start of one more.
    const size_t n = m_Recorder.types.size();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(m_Recorder.types, (types + types).substr(played - 1 - n, n));
    EXPECT_EQ(m_Recorder.types[0], 'I');
    ASSERT_EQ(m_Recorder.infos.size(), 2u);
    const Cmf::PictureInfo_t& picture = m_Recorder.infos[1].codecInfo.picture;
    EXPECT_EQ(picture.width, stream.width);
    EXPECT_EQ(picture.height, stream.height);
    EXPECT_EQ(std::to_string(picture.frameRate.numerator) + "/" + std::to_string(picture.frameRate.denominator),
              stream.frameRate);
    EXPECT_EQ(Layout(Cmf::ConvertToAvFramePixelFormat(picture.pixelFormat)),
              Layout(av_get_pix_fmt(stream.pixFmt.c_str())));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoStreamParserFfprobeTest,
                         ::testing::Values("avc_high_bframes", "avc_high_two_slices", "hevc_main", "hevc_main422_10"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The parser alone, fed by the test.
class VideoStreamParserTest : public ::testing::Test {
protected:
    VideoStreamParserTest() : m_Capture("sw.vcustreamparser")
    {
        log4cpp::Category::getInstance("sw.vcustreamparser").setPriority(log4cpp::Priority::DEBUG);
        m_Parser.SubscribeStreamInfo(XP::CFunctor<void(const VideoStreamInfo_t&)>(&m_Recorder, &Recorder_t::Info));
        m_Parser.SubscribeAccessUnit(XP::CFunctor<void(const VideoAccessUnit&)>(&m_Recorder, &Recorder_t::Unit));
    }

    XP::CManualClockScope m_Clock;
    TestSupport::LogCapture m_Capture;
    Recorder_t m_Recorder;
    VideoStreamParser m_Parser;
};

TEST_F(VideoStreamParserTest, SameCodecTwiceDoesNothingAndCodecThreeTearsDownWithAWarning)
{
    m_Parser.ReceiveStreamCodec(HC_CODEC_AVC);
    m_Parser.ReceiveStreamCodec(HC_CODEC_AVC);
    EXPECT_EQ(m_Capture.Count("set up codec h264"), 1u);
    EXPECT_EQ(m_Capture.Count("codec unchanged"), 1u);
    EXPECT_EQ(m_Parser.GetChainState(), VideoStreamParser::CHAIN_PROBING);

    m_Parser.ReceiveStreamCodec(static_cast<HcCodec_e>(3));
    EXPECT_EQ(m_Capture.Count("tear down codec"), 1u);
    EXPECT_EQ(m_Capture.Count("Ignore Set Up unsupported codec 3"), 1u);
    EXPECT_EQ(m_Parser.GetChainState(), VideoStreamParser::CHAIN_IDLE);

    m_Parser.ReceiveStreamCodec(HC_CODEC_HEVC);
    EXPECT_EQ(m_Capture.Count("set up codec h265"), 1u);
    EXPECT_EQ(m_Parser.GetStreamInfo().codec, HC_CODEC_HEVC);
}

TEST_F(VideoStreamParserTest, CodecInformationWithoutAPictureIsIgnored)
{
    Cmf::VideoCodecInfo_t good;
    good.picture.width = 1920;
    good.picture.height = 1080;
    good.picture.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NV12;
    m_Parser.ReceiveCodecInfo(good);
    for (auto change :
         {+[](Cmf::VideoCodecInfo_t& i) { i.picture.width = 0; },
          +[](Cmf::VideoCodecInfo_t& i) { i.picture.height = 0; },
          +[](Cmf::VideoCodecInfo_t& i) { i.picture.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE; }}) {
        Cmf::VideoCodecInfo_t bad = good;
        bad.picture.width = 1280;
        change(bad);
        m_Parser.ReceiveCodecInfo(bad);
    }
    EXPECT_EQ(m_Capture.Count("unsupport pic info"), 3u);
    EXPECT_EQ(m_Parser.GetStreamInfo().codecInfo, good);
}

TEST_F(VideoStreamParserTest, GarbageGivesNoCodecInformationAndHandsNothingOn)
{
    m_Parser.Configure({1500000, true});
    m_Parser.ReceiveStreamCodec(HC_CODEC_AVC);
    // Truncated sequence parameter sets between slices of random bytes (some read as I
    // frames).
    Bytes garbage;
    uint32_t x = 12345;
    for (int unit = 0; unit < 200; ++unit) {
        if (unit % 5 == 0) {
            garbage.insert(garbage.end(), {0, 0, 1, 0x67, 0x42});
            continue;
        }
        const uint8_t types[] = {0x65, 0x41, 0x01, 0x25};
        garbage.insert(garbage.end(), {0, 0, 1, types[unit % 4]});
        for (int i = 0; i < 300; ++i) {
            x = x * 1103515245 + 12345;
            garbage.push_back(static_cast<uint8_t>(x >> 16) | 1);
        }
    }
    for (size_t at = 0; at < garbage.size(); at += 1008) {
        m_Parser.ReceiveFragment(
            Cmf::Fragment(garbage.data() + at, std::min<size_t>(1008, garbage.size() - at), Cmf::Pcr(at)));
    }
    EXPECT_GT(m_Capture.Count("unsupport pic info"), 0u);
    EXPECT_GT(m_Capture.Count("got i frame"), 0u);
    EXPECT_EQ(m_Parser.GetStreamInfo().codecInfo.picture.width, 0u);
    std::lock_guard<std::mutex> lock(m_Recorder.mutex);
    EXPECT_TRUE(m_Recorder.types.empty());
}

TEST_F(VideoStreamParserTest, AnotherThreadSubscribesWhileTheStreamInformationIsPublished)
{
    bool finished = false;
    auto subscriber = XP::CFunctor<void(const VideoStreamInfo_t&)>::FromCallable([&](const VideoStreamInfo_t&) {
        auto other = std::async(std::launch::async, [&] {
            const auto f = XP::CFunctor<void(const VideoStreamInfo_t&)>::FromCallable([](const VideoStreamInfo_t&) {});
            m_Parser.SubscribeStreamInfo(f);
            m_Parser.UnsubscribeStreamInfo(f);
        });
        finished = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    m_Parser.SubscribeStreamInfo(subscriber);
    m_Parser.ReceiveStreamCodec(HC_CODEC_AVC);
    m_Parser.ReceiveAccessUnit(VideoAccessUnit(Cmf::AccessUnit(), {}, VideoAccessUnit::FRAME_TYPE_B));
    EXPECT_TRUE(finished);
}

// The decoder service sets up the decoder in its subscriber: another thread that reads the
// stream information meanwhile must not wait for it.
TEST_F(VideoStreamParserTest, AnotherThreadReadsTheStreamInformationWhileItIsPublished)
{
    bool asked = false;
    bool read = false;
    // Kept outside the subscriber: a reader still waiting must not be joined while it runs.
    std::future<VideoStreamInfo_t> other;
    auto subscriber = XP::CFunctor<void(const VideoStreamInfo_t&)>::FromCallable([&](const VideoStreamInfo_t& info) {
        if (asked) {
            return;
        }
        asked = true;
        other = std::async(std::launch::async, [&] { return m_Parser.GetStreamInfo(); });
        read = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready &&
               other.get().hasBFrames == info.hasBFrames;
    });
    m_Parser.SubscribeStreamInfo(subscriber);
    m_Parser.ReceiveStreamCodec(HC_CODEC_AVC);
    m_Parser.ReceiveAccessUnit(VideoAccessUnit(Cmf::AccessUnit(), {}, VideoAccessUnit::FRAME_TYPE_B));
    EXPECT_TRUE(read);
}

} // namespace

} // namespace VideoStreamParserTestFile
