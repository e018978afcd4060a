// The hardware encoder on a scripted codec engine: the settings a configuration becomes
// (frame rate and clock ratio, presets, prefetch, stream buffers per slice), source buffers
// lent with their addresses, pitches, FourCC and descriptor, the input queue (ignored before
// Start, the 151st picture dropped without blocking), drain and GOP restart only while
// running, a rebuild 1000 ms after a new configuration, an invalid picture never making a
// context, and contexts released by an encoder that never started.
#include "codec/VcuEncoder.h"

#include "codec/VcuAvcEncoder.h"
#include "codec/VcuHevcEncoder.h"
#include "codec/VcuPictureInfo.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedEncoderEngine.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace VcuEncoderTestFile {

namespace {

using Cmf::PictureInfo_t;
using TestSupport::ScriptedEncoderEngine;
using TestSupport::WaitFor;

// The FourCC expected in the information of a lent NV12 source buffer.
constexpr uint32_t NV12 = 0x3231564E;

// Every test configuration asks for 10 Mbit/s as both target and maximum bitrate and marks its
// pixel format as hardware.
VcuEncodeConfig_t Config(uint32_t width, uint32_t height, uint32_t num, uint32_t den,
                         PictureInfo_t::PixelFormat_e format = PictureInfo_t::PIXEL_FORMAT_NV12)
{
    VcuEncodeConfig_t config;
    config.targetBitrate = 10000000;
    config.maxBitrate = 10000000;
    config.picture.width = width;
    config.picture.height = height;
    config.picture.frameRate = {num, den};
    config.picture.pixelFormat = {format, true};
    return config;
}

// Marked as not hardware, this picture comes from outside the encoder's source buffers, with its
// own time stamp of 1000.
Cmf::Picture SoftwarePicture()
{
    auto info = std::make_shared<PictureInfo_t>();
    info->width = 640;
    info->height = 480;
    info->frameRate = {60, 1};
    info->pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, false};
    return Cmf::Picture(info, Cmf::Pcr(1000), true);
}

class VcuEncoderTest : public testing::Test {
protected:
    ScriptedEncoderEngine::Record_t& Record() { return *m_Record; }
    ScriptedEncoderEngine& Engine() { return *m_Record->engine; }
    // The scripted engine writes these counters and settings from the encoder's side, so each read
    // takes the record's mutex.
    int Created() const
    {
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        return m_Record->created;
    }
    int Destroyed() const
    {
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        return m_Record->destroyed;
    }
    AL_TEncSettings Settings() const
    {
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        return m_Record->settings;
    }
    // Configures and waits for the context the configuration makes.
    void ConfigureAndWait(VcuEncoder& encoder, const Cmf::VideoEncoder::VideoEncoderConfig_t& config)
    {
        const int before = Created();
        encoder.Configure(config);
        // The context is built asynchronously; requiring a new creation as well as readiness keeps
        // a ready flag left from an earlier context from passing.
        ASSERT_TRUE(WaitFor([&] { return Created() > before && encoder.IsContextReady(); }));
    }

    TestSupport::CodecDmaRoot m_Dma;
    TestSupport::LogCapture m_Capture{"sw"};
    std::shared_ptr<ScriptedEncoderEngine::Record_t> m_Record = std::make_shared<ScriptedEncoderEngine::Record_t>();
    // Declared after m_Record, the engine override is installed with a live record and removed
    // before the record is destroyed.
    std::unique_ptr<AlEncoderEngineOverride> m_Install = ScriptedEncoderEngine::Install(m_Record);
};

TEST_F(VcuEncoderTest, ConfigurationsBecomeCodecSettings)
{
    const struct {
        const char* name;
        Vcu::Codec_e codec;
        VcuEncodeConfig_t config;
        uint16_t frameRate, clockRatio;
        uint32_t prefetch;
        size_t streamBuffers;
    } cases[] = {
        {"60000/1001", Vcu::CODEC_AVC, Config(640, 480, 60000, 1001), 60, 1001, 1, 16},
        {"50/1", Vcu::CODEC_AVC, Config(640, 480, 50, 1), 50, 1000, 1, 16},
        {"HEVC 4:2:2 1080p", Vcu::CODEC_HEVC, Config(1920, 1080, 60, 1, PictureInfo_t::PIXEL_FORMAT_NV16), 60, 1000, 0,
         16},
        {"HEVC 4:2:2 2160p60", Vcu::CODEC_HEVC, Config(3840, 2160, 60, 1, PictureInfo_t::PIXEL_FORMAT_NV16), 60, 1000,
         1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VcuEncoder encoder(c.codec);
        ConfigureAndWait(encoder, c.config);
        const AL_TEncSettings settings = Settings();
        EXPECT_EQ(settings.tChParam.tRCParam.uFrameRate, c.frameRate);
        EXPECT_EQ(settings.tChParam.tRCParam.uClkRatio, c.clockRatio);
        EXPECT_EQ(settings.bEnablePrefetch, c.prefetch);
        EXPECT_EQ(settings.tChParam.uEncWidth, c.config.picture.width);
        // Rate control 3 (the simple-mode default): sub-frame latency, two buffers per slice.
        EXPECT_TRUE(settings.tChParam.bSubframeLatency);
        EXPECT_EQ(settings.tChParam.uNumSlices, 8u);
        EXPECT_EQ(Engine().StreamBuffers().size(), c.streamBuffers);
    }
}

TEST_F(VcuEncoderTest, EncodeModeTwoGivesOneSecondGopAndTwoStreamBuffers)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    VcuEncodeConfig_t config = Config(640, 480, 60, 1);
    // In encode mode 2 the GOP and IDR interval equal one second at the 60/1 rate. Rate control
    // switches to mode 1 with a cap of 25000000 in pMaxPictureSize[2], and sub-frame latency is
    // turned off, which leaves only two stream buffers.
    config.encodeMode = 2;
    ConfigureAndWait(encoder, config);
    const AL_TEncSettings settings = Settings();
    EXPECT_EQ(settings.tChParam.tGopParam.uGopLength, 60u);
    EXPECT_EQ(settings.tChParam.tGopParam.uFreqIDR, 60u);
    EXPECT_EQ(settings.tChParam.tRCParam.eRCMode, 1u);
    EXPECT_EQ(settings.tChParam.tRCParam.pMaxPictureSize[2], 25000000u);
    EXPECT_FALSE(settings.tChParam.bSubframeLatency);
    EXPECT_EQ(Engine().StreamBuffers().size(), 2u);
}

TEST_F(VcuEncoderTest, RequestPictureLendsDescribedSourceBuffers)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    // Before any configuration there are no source buffers; two refusals in a row log the message
    // only once.
    EXPECT_TRUE(encoder.RequestPicture().IsEmpty());
    EXPECT_TRUE(encoder.RequestPicture().IsEmpty());
    EXPECT_EQ(m_Capture.Count("Request VCU encoder buffer failed: source buffers not ready"), 1u);
    ConfigureAndWait(encoder, Config(640, 480, 60, 1));
    const Cmf::Picture picture = encoder.RequestPicture();
    ASSERT_FALSE(picture.IsEmpty());
    const auto info = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 640u);
    EXPECT_TRUE(info->pixelFormat.hardware);
    EXPECT_EQ(info->fourCC, NV12);
    // The pitch equals the 640-pixel width, and the second plane starts right after the 640 × 480
    // bytes of the first.
    EXPECT_EQ(info->planePitch[0], 640u);
    EXPECT_EQ(info->planePitch[1], 640u);
    EXPECT_GE(info->planeAddress[0], AL_DMA_WINDOW_BASE);
    EXPECT_EQ(info->planeAddress[1], info->planeAddress[0] + 640u * 480u);
    EXPECT_GE(info->fd, 0);
    // A later refusal is logged again once a request went well in between.
    encoder.Configure(Config(640, 480, 60, 1));
    (void)encoder.RequestPicture();
    EXPECT_EQ(m_Capture.Count("source buffers not ready"), 2u);
}

TEST_F(VcuEncoderTest, PicturesFlowOnlyWhileRunningAndDrainFlushes)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    ConfigureAndWait(encoder, Config(640, 480, 60, 1));
    // Before Start a lent picture is not queued, and neither drain nor a GOP restart reaches the
    // engine.
    encoder.PutPicture(encoder.RequestPicture());
    encoder.Drain();
    encoder.RestartGop();
    EXPECT_EQ(encoder.QueuedPictures(), 0u);
    EXPECT_EQ(Engine().Pictures(), 0);
    EXPECT_EQ(Engine().Flushes(), 0);
    EXPECT_EQ(Engine().GopRestarts(), 0);

    encoder.Start();
    encoder.PutPicture(encoder.RequestPicture());
    // A software picture is accepted alongside the pool picture, so the engine sees two pictures.
    encoder.PutPicture(SoftwarePicture());
    encoder.RestartGop();
    ASSERT_TRUE(WaitFor([&] { return Engine().Pictures() == 2; }));
    EXPECT_EQ(Engine().GopRestarts(), 1);
    // Drain waits for the flush and then releases the context: one destruction, and no ready
    // context afterwards.
    encoder.Drain();
    EXPECT_TRUE(m_Capture.Contains("End of stream. Flush done"));
    EXPECT_EQ(Destroyed(), 1);
    EXPECT_FALSE(encoder.IsContextReady());
}

TEST_F(VcuEncoderTest, WithoutBlockingThe151stQueuedPictureIsDropped)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    ConfigureAndWait(encoder, Config(640, 480, 60, 1));
    encoder.Start();
    encoder.AllowInputBlocking(false);
    // With processing held, the first picture leaves the queue and stalls in the engine. The 151
    // pictures below therefore wait in the queue, which holds 150; the last one is dropped with a
    // single log line instead of blocking.
    Engine().HoldProcess(true);
    const Cmf::Picture picture = SoftwarePicture();
    encoder.PutPicture(picture);
    // Waiting until the held picture has left the queue makes the later count exactly 150.
    ASSERT_TRUE(WaitFor([&] { return encoder.QueuedPictures() == 0; }));
    for (int i = 0; i < 151; ++i) {
        encoder.PutPicture(picture);
    }
    EXPECT_EQ(encoder.QueuedPictures(), 150u);
    EXPECT_EQ(m_Capture.Count("VcuEncoder:: dropping picture"), 1u);
    // Releasing the hold lets the held picture go on through the engine.
    Engine().HoldProcess(false);
}

TEST_F(VcuEncoderTest, NewConfigurationWhileRunningRebuildsAfterOneSecond)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    ConfigureAndWait(encoder, Config(640, 480, 60, 1));
    encoder.Start();
    // From here on the encoder's clock moves only through CClock::Advance.
    XP::CManualClockScope clock;
    encoder.Configure(Config(640, 480, 50, 1));
    // A new configuration while running drops readiness at once, and the old context is destroyed
    // before the rebuild.
    EXPECT_FALSE(encoder.IsContextReady());
    ASSERT_TRUE(WaitFor([&] { return Destroyed() == 1; }));
    // The encode thread begins its one-second pause just after the destruction: a moment of real
    // time lets it get there before virtual time moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Created(), 1);
    // 999 virtual ms is still short of the 1000 ms pause, so there is no second context yet.
    XP::CClock::Advance(999);
    EXPECT_EQ(Created(), 1);
    // On a loaded machine the pause may begin after that advance all the same, so time goes on
    // moving until the rebuild; opening libx264 takes seconds under the sanitizers.
    ASSERT_TRUE(WaitFor(
        [&] {
            XP::CClock::Advance(1);
            return Created() == 2 && encoder.IsContextReady();
        },
        std::chrono::seconds(30)));
    // The rebuilt context carries the new 50/1 rate.
    EXPECT_EQ(Settings().tChParam.tRCParam.uFrameRate, 50u);
}

TEST_F(VcuEncoderTest, InvalidPictureNeverMakesAContext)
{
    VcuEncoder encoder(Vcu::CODEC_HEVC);
    VcuEncodeConfig_t config = Config(640, 480, 60, 1);
    // PIXEL_FORMAT_NONE cannot become a context; each of the two Configure calls fails on its own
    // and logs both lines, and the engine never creates a context.
    config.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NONE, false};
    encoder.Configure(config);
    encoder.Configure(config);
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Count("Allocate VCU encoder context failed") == 2; }));
    EXPECT_EQ(m_Capture.Count("VcuEncoder:: Invalid frame! This should never happen"), 2u);
    EXPECT_EQ(Created(), 0);
}

TEST_F(VcuEncoderTest, CodecRefusingTheChannelLeavesNoContext)
{
    // The scripted engine refuses channel creation with this code.
    Record().refuseWith = 0x8A;
    VcuEncoder encoder(Vcu::CODEC_AVC);
    encoder.Configure(Config(640, 480, 60, 1));
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Contains("Allocate VCU encoder context failed"); }));
    EXPECT_TRUE(m_Capture.Contains("Create encoder failed"));
    EXPECT_FALSE(encoder.IsContextReady());
}

TEST_F(VcuEncoderTest, EncoderNeverStartedReleasesItsContext)
{
    {
        // VcuAvcEncoder exposes its VcuEncoder through Encoder(); leaving the scope without Start
        // must still destroy the one context.
        VcuAvcEncoder encoder;
        ConfigureAndWait(encoder.Encoder(), Config(640, 480, 60, 1));
    }
    EXPECT_EQ(Destroyed(), 1);
}

TEST_F(VcuEncoderTest, RequestWaitingWhenThePoolShutsGetsAnEmptyPicture)
{
    VcuEncoder encoder(Vcu::CODEC_AVC);
    ConfigureAndWait(encoder, Config(640, 480, 60, 1));
    std::vector<Cmf::Picture> lent;
    // Holding all SRC_BUFFER_NUM buffers makes the request in the thread below wait for one.
    for (uint32_t i = 0; i < VcuEncoder::SRC_BUFFER_NUM; ++i) {
        lent.push_back(encoder.RequestPicture());
    }
    std::atomic<bool> returned{false};
    bool empty = false;
    std::thread capture([&] {
        empty = encoder.RequestPicture().IsEmpty();
        returned = true;
    });
    // A new configuration shuts the pool, which must wake the waiting request with an empty
    // picture instead of leaving it blocked.
    encoder.Configure(Config(640, 480, 50, 1));
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, std::chrono::seconds(10)));
    capture.join();
    EXPECT_TRUE(empty);
}

} // namespace

} // namespace VcuEncoderTestFile

namespace VcuEncoderTestFile {

namespace {

// Each token retries a refused configuration; the refusal is one error line naming the
// settings, not one per retry.
TEST_F(VcuEncoderTest, ARefusedConfigurationIsOneErrorLineNamingItsSettings)
{
    Record().refuseWith = 0x8A;
    VcuEncoder encoder(Vcu::CODEC_AVC);
    for (int i = 0; i < 3; ++i) {
        encoder.Configure(Config(640, 480, 60, 1));
    }
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Count("Allocate VCU encoder context failed") == 3; }));
    size_t errors = 0;
    for (const std::string& line : m_Capture.Lines()) {
        // Only lines that begin with "ERROR" count; rfind at position 0 is a prefix test.
        errors += line.rfind("ERROR", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(errors, 1u);
    // On failure the first captured line is printed to show what was logged instead.
    EXPECT_TRUE(m_Capture.Contains("refused settings: 640x480 60/1")) << m_Capture.Lines().front();
    EXPECT_EQ(m_Capture.Count("Create encoder failed"), 3u);
    EXPECT_FALSE(encoder.IsContextReady());
}

} // namespace

} // namespace VcuEncoderTestFile
