// Frame capture against the write-engine model on a clock the test moves: the first round
// after a configuration primes the engine and delivers nothing; normal latency delivers the
// lent buffers in order with the engine's stamps and pattern once their frame is complete; a
// latch the engine misses gives one "err ready frame" and one skipped frame; low latency hands a
// buffer over once the engine passed line 378 of 1080 at 35 %, and drops the frame whose latch
// the engine missed; 4:2:0 turns the engine's
// conversion on; a refused configuration keeps the previous one; Stop gives every buffer back
// and points the engine at the safe buffer; the derived periods and time-outs; and, on the
// model's own clock and thread, the hardware encoder's buffers filled and encoded through the
// subscriptions the encoder service makes.
#include "codec/VcuEncoderInput.h"

#include "codec/VcuEncoder.h"
#include "codec/VcuPictureInfo.h"
#include "simlogic/FrameWriteEngineModel.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/RealtimeClock.h"
#include "simlogic/SimClock.h"
#include "support/CodecDmaRoot.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ScriptedEncoderEngine.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "xp/CMappedMem.h"
#include "xp/Time.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VcuEncoderInputTestFile {

namespace {

using Cmf::PictureInfo_t;
using SimLogic::FrameWriteEngineModel;
using TestSupport::WaitFor;

// 1125 line times of 1000 ns, 1080 of them active.
constexpr uint64_t PERIOD_NS = 1125000;
constexpr uint64_t ACTIVE_NS = 1080000;
constexpr uint64_t START_NS = 7 * 1000000000ull + 500;
constexpr uint64_t BUF_BASE = 0x850000000;
constexpr uint64_t BUF_STEP = 0x400000;
constexpr uint32_t BUF_COUNT = 8;
constexpr uint64_t SAFE0 = 0x87B000000;

// Passes the model through and counts the reads, so that a test can tell when the capture
// thread has settled into polling for something the clock has not brought yet.
class CountingModel : public SimLogic::ILogicModel {
public:
    explicit CountingModel(std::shared_ptr<FrameWriteEngineModel> model) : m_Model(std::move(model)) {}
    std::string Name() const override { return m_Model->Name(); }
    std::vector<Claim_t> Claims() const override { return m_Model->Claims(); }
    uint32_t Read(uint32_t offset) override
    {
        ++m_Reads;
        return m_Model->Read(offset);
    }
    void Write(uint32_t offset, uint32_t value) override
    {
        if (offset == 0x98010 || offset == 0x98018) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Sizes.push_back(value);
        }
        m_Model->Write(offset, value);
    }
    uint64_t Reads() const { return m_Reads.load(); }
    // Widths and heights programmed, in order.
    std::vector<uint32_t> Sizes() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Sizes;
    }

private:
    std::shared_ptr<FrameWriteEngineModel> m_Model;
    std::atomic<uint64_t> m_Reads{0};
    mutable std::mutex m_Lock;
    std::vector<uint32_t> m_Sizes;
};

// The encoder's side: lends buffers in turn and records what it gets back.
class FakeEncoder {
public:
    struct Delivery_t {
        uint64_t luma;
        uint32_t seconds, nanoseconds, pts90k;
        uint64_t pcr;
        bool pcrValid;
        uint8_t firstByte;
    };

    explicit FakeEncoder(const XP::CMappedMem& buffers) : m_Buffers(buffers) {}

    Cmf::Picture RequestPicture()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Empty) {
            return Cmf::Picture();
        }
        auto info = std::make_shared<VcuPictureInfo_t>();
        info->width = 1920;
        info->height = 1080;
        info->pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV16, true};
        info->planeAddress[0] = BUF_BASE + (m_Lent.size() % BUF_COUNT) * BUF_STEP;
        info->planeAddress[1] = info->planeAddress[0] + BUF_STEP / 2;
        m_Lent.push_back(info);
        return Cmf::Picture(info, Cmf::Pcr(), false);
    }
    void PutPicture(const Cmf::Picture& picture)
    {
        auto info = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
        ASSERT_NE(info, nullptr);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Delivered.push_back({info->planeAddress[0], info->frameSeconds, info->frameNanoseconds, info->framePts90k,
                               picture.GetPts().GetBase(), picture.GetPts().IsValid(),
                               m_Buffers.GetPointer()[info->planeAddress[0] - BUF_BASE]});
    }
    std::vector<Delivery_t> Delivered() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Delivered;
    }
    size_t DeliveredCount() const { return Delivered().size(); }
    // Buffers lent and still referenced by someone other than the test.
    size_t Held() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t held = 0;
        for (const auto& weak : m_Lent) {
            held += weak.expired() ? 0 : 1;
        }
        return held;
    }
    void SetEmpty(bool empty)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Empty = empty;
    }

private:
    const XP::CMappedMem& m_Buffers;
    mutable std::mutex m_Lock;
    bool m_Empty = false;
    std::vector<std::weak_ptr<VcuPictureInfo_t>> m_Lent;
    std::vector<Delivery_t> m_Delivered;
};

VcuEncodeInputConfig_t Config(PictureInfo_t::PixelFormat_e format, uint64_t width = 1920, uint64_t height = 1080)
{
    VcuEncodeInputConfig_t config;
    config.picture.width = width;
    config.picture.height = height;
    config.picture.frameRate = {60, 1};
    config.picture.pixelFormat = {format, true};
    config.latencyMode = 1;
    return config;
}

std::string Hex(uint64_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(address));
    return text;
}

class VcuEncoderInputTest : public ::testing::Test {
protected:
    VcuEncoderInputTest() : m_Logic(m_Backing), m_Scope(m_Logic)
    {
        m_Root.MakeSparseFile("/dev/mem", 0x880000000);
        EXPECT_TRUE(m_Buffers.MapFile(m_Root("/dev/mem"), BUF_STEP * BUF_COUNT, BUF_BASE));
        EXPECT_TRUE(m_Logic.Attach(m_Counting));
        log4cpp::Category::getInstance("sw.vcuencin").setPriority(log4cpp::Priority::DEBUG);
        m_Input = std::make_unique<VcuEncoderInput>();
        m_Input->SubscribeRequestPicture(VcuEncoderInput::RequestFunctor(&m_Encoder, &FakeEncoder::RequestPicture));
        m_Input->Subscribe(VcuEncoderInput::PictureFunctor(&m_Encoder, &FakeEncoder::PutPicture));
    }

    // Configures, starts and waits for the prime to start the engine's first frame.
    void StartCapture(const VcuEncodeInputConfig_t& config)
    {
        const uint64_t begun = m_Engine->FramesBegun();
        m_Input->Configure(config);
        m_Input->Start();
        ASSERT_TRUE(WaitFor([&] { return m_Engine->FramesBegun() > begun; }));
        Settle();
    }
    // Waits until the capture thread polls the engine without anything changing.
    void Settle()
    {
        const uint64_t reads = m_Counting->Reads();
        ASSERT_TRUE(WaitFor([&] { return m_Counting->Reads() >= reads + 40; }));
    }
    uint64_t FrameBegin() { return uint64_t{m_Engine->Read(0x9818C)} * 1000000000 + m_Engine->Read(0x98188); }
    // Moves the clock to the end of the frame in progress, or to the next frame's begin (and
    // has the engine draw it).
    void ToFrameEnd() { m_Clock->Advance(FrameBegin() + ACTIVE_NS - m_Clock->NowNs()); }
    void ToNextBegin()
    {
        m_Clock->Advance(FrameBegin() + PERIOD_NS - m_Clock->NowNs());
        (void)m_Engine->Draw();
    }
    // One frame delivered: its end, then the next begin.
    void DeliverOne()
    {
        const size_t before = m_Encoder.DeliveredCount();
        ToFrameEnd();
        ASSERT_TRUE(WaitFor([&] { return m_Encoder.DeliveredCount() > before; }));
        ToNextBegin();
        Settle();
    }

    TestSupport::TempRoot m_Root;
    XP::CMappedMem m_Buffers;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Logic;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture{"sw.vcuencin"};
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>(START_NS);
    std::shared_ptr<FrameWriteEngineModel> m_Engine = std::make_shared<FrameWriteEngineModel>(m_Clock, PERIOD_NS);
    std::shared_ptr<CountingModel> m_Counting = std::make_shared<CountingModel>(m_Engine);
    FakeEncoder m_Encoder{m_Buffers};
    std::unique_ptr<VcuEncoderInput> m_Input;
};

TEST_F(VcuEncoderInputTest, NormalLatencyDeliversCompleteFramesInOrderWithTheEngineStamps)
{
    StartCapture(Config(PictureInfo_t::PIXEL_FORMAT_NV16));
    ToNextBegin(); // the prime takes the first frame
    Settle();
    EXPECT_EQ(m_Encoder.DeliveredCount(), 0u) << "the first round only primes";

    std::vector<uint64_t> pattern;
    std::vector<uint64_t> begins;
    for (int i = 0; i < 4; ++i) {
        begins.push_back(FrameBegin());
        pattern.push_back(m_Engine->FramesBegun());
        const uint64_t ticksBefore = XP::Time::GetTicks27M();
        DeliverOne();
        const auto d = m_Encoder.Delivered().back();
        // Captured 1080 us after the frame began.
        EXPECT_LE(d.pcr + ACTIVE_NS / 1000 * 27, XP::Time::GetTicks27M());
        EXPECT_GE(d.pcr + ACTIVE_NS / 1000 * 27, ticksBefore);
    }
    const auto delivered = m_Encoder.Delivered();
    ASSERT_EQ(delivered.size(), 4u);
    for (size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivered[i].luma, BUF_BASE + i * BUF_STEP);
        EXPECT_EQ(delivered[i].seconds, begins[i] / 1000000000);
        EXPECT_EQ(delivered[i].nanoseconds, begins[i] % 1000000000);
        EXPECT_EQ(delivered[i].pts90k, static_cast<uint32_t>(begins[i] * 9 / 100000));
        EXPECT_TRUE(delivered[i].pcrValid);
        EXPECT_EQ(delivered[i].firstByte, FrameWriteEngineModel::PatternByte(pattern[i], 0, 0));
    }
    EXPECT_EQ(m_Capture.Count("err ready frame"), 0u);
    EXPECT_TRUE(m_Capture.Contains("first frame 1920x1080 50000000 rdyaddr 50000000"));
}

TEST_F(VcuEncoderInputTest, AMissedLatchSkipsOneFrameAndFallsBackIntoStep)
{
    StartCapture(Config(PictureInfo_t::PIXEL_FORMAT_NV16));
    ToNextBegin();
    Settle();
    DeliverOne();
    DeliverOne();
    m_Engine->SkipLatches(1);
    DeliverOne();
    // The engine repeats the frame before, so the capture thread waits for its buffer.
    ToFrameEnd();
    Settle();
    EXPECT_EQ(m_Encoder.DeliveredCount(), 3u);
    ToNextBegin();
    ASSERT_TRUE(WaitFor([&] { return m_Encoder.DeliveredCount() == 4; }));
    const std::string expected =
        "err ready frame 0, expect " + Hex(BUF_BASE + 3 * BUF_STEP) + " but " + Hex(BUF_BASE + 2 * BUF_STEP);
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Contains(expected); })) << expected;
    // The end of that frame is the one skipped to fall back into step.
    ToFrameEnd();
    Settle();
    ToNextBegin();
    Settle();
    EXPECT_EQ(m_Encoder.DeliveredCount(), 4u);
    for (int i = 0; i < 3; ++i) {
        DeliverOne();
    }
    const auto delivered = m_Encoder.Delivered();
    ASSERT_EQ(delivered.size(), 7u);
    for (size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].luma, BUF_BASE + i * BUF_STEP) << i;
    }
    EXPECT_EQ(m_Capture.Count("err ready frame"), 1u);
}

TEST_F(VcuEncoderInputTest, LowLatencyHandsTheBufferOverPastLine378Of1080)
{
    VcuEncodeInputConfig_t config = Config(PictureInfo_t::PIXEL_FORMAT_NV16);
    config.latencyMode = 5;
    config.inputDelayRatio = 35;
    StartCapture(config);
    ToNextBegin();
    Settle();
    const uint64_t begin = FrameBegin();
    m_Clock->Advance(begin + 378000 - m_Clock->NowNs());
    Settle();
    EXPECT_EQ(m_Encoder.DeliveredCount(), 0u) << "line 378 is not past the threshold";
    m_Clock->Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return m_Encoder.DeliveredCount() == 1; }));
    EXPECT_EQ(m_Encoder.Delivered()[0].luma, BUF_BASE);
    EXPECT_EQ(m_Encoder.Delivered()[0].nanoseconds, begin % 1000000000) << "stamped while being written";
    ToNextBegin();
    m_Clock->Advance(379000);
    ASSERT_TRUE(WaitFor([&] { return m_Encoder.DeliveredCount() == 2; }));
    EXPECT_EQ(m_Encoder.Delivered()[1].luma, BUF_BASE + BUF_STEP);
    EXPECT_EQ(m_Capture.Count("err ready frame"), 0u);
}

// A latch the engine misses in low latency: the buffer it should have written is not handed
// over (time-out after 4 ms of polls at 60 frames per second), and capture goes on with the next.
TEST_F(VcuEncoderInputTest, LowLatencyDropsTheFrameWhoseLatchWasMissed)
{
    VcuEncodeInputConfig_t config = Config(PictureInfo_t::PIXEL_FORMAT_NV16);
    config.latencyMode = 5;
    StartCapture(config);
    const auto passLine379 = [&](size_t delivered) {
        m_Clock->Advance(FrameBegin() + 379000 - m_Clock->NowNs());
        ASSERT_TRUE(WaitFor([&] { return m_Encoder.DeliveredCount() == delivered; }));
    };
    ToNextBegin();
    passLine379(1);
    ToNextBegin();
    m_Engine->SkipLatches(1);
    passLine379(2);
    ToNextBegin(); // keeps the planes of the frame before
    m_Clock->Advance(379000);
    const std::string timeout = "wait current frame address timeout, expect " + Hex(BUF_BASE + 2 * BUF_STEP) + " but " +
                                Hex(BUF_BASE + BUF_STEP);
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Contains(timeout); })) << timeout;
    Settle();
    ToNextBegin();
    const std::string ready =
        "err ready frame 0, expect " + Hex(BUF_BASE + 2 * BUF_STEP) + " but " + Hex(BUF_BASE + BUF_STEP);
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Contains(ready); })) << ready;
    passLine379(3);
    const auto delivered = m_Encoder.Delivered();
    EXPECT_EQ(delivered[0].luma, BUF_BASE);
    EXPECT_EQ(delivered[1].luma, BUF_BASE + BUF_STEP);
    EXPECT_EQ(delivered[2].luma, BUF_BASE + 3 * BUF_STEP);
    EXPECT_EQ(m_Encoder.Held(), 2u) << "the dropped buffer went back";
}

TEST_F(VcuEncoderInputTest, EngineIsProgrammedForTheMemoryFormat)
{
    const struct {
        PictureInfo_t::PixelFormat_e format;
        uint32_t memoryFormat;
        bool convert;
    } cases[] = {
        {PictureInfo_t::PIXEL_FORMAT_NV12, 19, true},
        {PictureInfo_t::PIXEL_FORMAT_P010, 23, true},
        {PictureInfo_t::PIXEL_FORMAT_NV16, 18, false},
        {PictureInfo_t::PIXEL_FORMAT_P210, 22, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memoryFormat);
        m_Capture.Clear();
        StartCapture(Config(c.format, 1280, 720));
        EXPECT_EQ(m_Logic.Read(0x98028), c.memoryFormat);
        EXPECT_EQ((m_Logic.Read(0x98114) & 0x10) != 0, c.convert);
        EXPECT_EQ(m_Logic.Read(0x98010), 1280u);
        EXPECT_EQ(m_Logic.Read(0x98018), 720u);
        EXPECT_EQ(m_Capture.Contains("Output picture is yuv420, enable the conversion of yuv422 to yuv42"), c.convert);
        m_Input->Stop();
    }
}

TEST_F(VcuEncoderInputTest, PixelFormatMinusOneIsRefusedAndThePreviousConfigurationStays)
{
    m_Input->Configure(Config(PictureInfo_t::PIXEL_FORMAT_NV16, 1280, 720));
    m_Input->Configure(Config(PictureInfo_t::PIXEL_FORMAT_NONE, 3840, 2160));
    EXPECT_TRUE(m_Capture.Contains("VcuEncoderInput:: Invalid frame info! This should never happen\n"));
    m_Input->Start();
    ASSERT_TRUE(WaitFor([&] { return m_Engine->FramesBegun() == 1; }));
    EXPECT_EQ(m_Logic.Read(0x98010), 1280u);
    EXPECT_EQ(m_Logic.Read(0x98018), 720u);
}

TEST_F(VcuEncoderInputTest, NothingIsCapturedWithoutAConfigurationOrABuffer)
{
    m_Input->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // several rounds of the thread
    EXPECT_EQ(m_Engine->FramesBegun(), 0u) << "never configured";
    m_Encoder.SetEmpty(true);
    m_Input->Configure(Config(PictureInfo_t::PIXEL_FORMAT_NV16));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(m_Engine->FramesBegun(), 0u) << "no buffer to prime with";
    m_Encoder.SetEmpty(false);
    ASSERT_TRUE(WaitFor([&] { return m_Engine->FramesBegun() == 1; }));
}

TEST_F(VcuEncoderInputTest, StopGivesTheBuffersBackAndPointsTheEngineAtTheSafeBuffer)
{
    StartCapture(Config(PictureInfo_t::PIXEL_FORMAT_NV16));
    ToNextBegin();
    Settle();
    DeliverOne();
    EXPECT_EQ(m_Encoder.Held(), 2u) << "the buffer being written and the next one";
    m_Input->Stop();
    EXPECT_TRUE(m_Capture.Contains("stop reading"));
    EXPECT_EQ(m_Encoder.Held(), 0u);
    ToNextBegin();
    EXPECT_EQ(m_Engine->ActivePlanes().luma, SAFE0);

    // A new start without a new configuration primes again.
    const size_t delivered = m_Encoder.DeliveredCount();
    const uint64_t begun = m_Engine->FramesBegun();
    m_Input->Start();
    ASSERT_TRUE(WaitFor([&] { return m_Engine->FramesBegun() > begun; }));
    Settle();
    ToNextBegin();
    Settle();
    DeliverOne();
    EXPECT_EQ(m_Encoder.DeliveredCount(), delivered + 1);
    EXPECT_EQ(m_Capture.Count("err ready frame"), 0u);
}

// Configure runs on the service's thread while the capture thread takes configurations: every
// prime programs the size of one whole configuration.
TEST_F(VcuEncoderInputTest, ConfigurationsChangingWhileCapturingAreTakenWhole)
{
    const VcuEncodeInputConfig_t configs[] = {Config(PictureInfo_t::PIXEL_FORMAT_NV16, 1280, 720),
                                              Config(PictureInfo_t::PIXEL_FORMAT_NV12, 1920, 1080)};
    StartCapture(configs[0]);
    for (int i = 0; i < 200; ++i) {
        m_Input->Configure(configs[i % 2]);
        m_Clock->Advance(PERIOD_NS / 2);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const std::vector<uint32_t> sizes = m_Counting->Sizes();
    ASSERT_GE(sizes.size(), 6u) << "at least three primes";
    for (size_t i = 0; i + 1 < sizes.size(); i += 2) {
        const bool small = sizes[i] == 1280 && sizes[i + 1] == 720;
        const bool large = sizes[i] == 1920 && sizes[i + 1] == 1080;
        EXPECT_TRUE(small || large) << sizes[i] << "x" << sizes[i + 1];
    }
}

TEST(VcuEncoderInputTimingTest, PeriodsTimeOutsAndThresholds)
{
    const struct {
        uint32_t numerator, denominator;
        uint32_t periodUs, lowLatencyTimeoutMs;
    } cases[] = {
        {60000, 1001, 16683, 4}, {60, 1, 16666, 4}, {30000, 1001, 33366, 8},
        {24, 1, 41666, 10},      {0, 1, 0, 5},      {50, 1, 20000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        const uint32_t period = VcuEncoderInput::FramePeriodUs({c.numerator, c.denominator});
        EXPECT_EQ(period, c.periodUs);
        EXPECT_EQ(VcuEncoderInput::LowLatencyTimeoutMs(period), c.lowLatencyTimeoutMs);
    }
    EXPECT_EQ(VcuEncoderInput::LineThreshold(1080, 35), 378u);
    EXPECT_EQ(VcuEncoderInput::LineThreshold(2160, 35), 756u);
    EXPECT_EQ(VcuEncoderInput::LineThreshold(720, 0), 0u);
}

TEST_F(VcuEncoderInputTest, ASlowFrameIsReportedOnlyWithAKnownPeriod)
{
    const struct {
        uint32_t numerator;
        bool warned;
    } cases[] = {{60, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numerator);
        m_Capture.Clear();
        VcuEncodeInputConfig_t config = Config(PictureInfo_t::PIXEL_FORMAT_NV16);
        config.picture.frameRate = {c.numerator, 1};
        config.logFreq = 1;
        StartCapture(config);
        ToNextBegin();
        Settle();
        // 1.8 periods of 16666 us are 30 ms: the read-done wait takes longer than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        DeliverOne();
        EXPECT_EQ(m_Capture.Contains("0: capture picture frame timeout, interval"), c.warned);
        EXPECT_TRUE(m_Capture.Contains("1: capture hwFrmBgnTime"));
        m_Input->Stop();
    }
}

// As the encoder service wires it: the encoder lends its source buffers and takes the pictures,
// the engine model runs at 60 frames per second on the machine's clock.
TEST(VcuEncoderInputEncoderTest, TheEncodersBuffersAreFilledAndEncoded)
{
    TestSupport::CodecDmaRoot dma;
    TestSupport::LogCapture capture("sw");
    auto record = std::make_shared<TestSupport::ScriptedEncoderEngine::Record_t>();
    const auto install = TestSupport::ScriptedEncoderEngine::Install(record);
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow logic(backing);
    TestSupport::ScopedFpgaWindow scope(logic);
    auto engine = std::make_shared<FrameWriteEngineModel>(std::make_shared<SimLogic::RealtimeClock>(), 16666667);
    ASSERT_TRUE(logic.Attach(engine));
    ASSERT_TRUE(engine->StartThread());

    VcuEncoder encoder(Vcu::CODEC_AVC);
    VcuEncodeConfig_t encoderConfig;
    encoderConfig.targetBitrate = 10000000;
    encoderConfig.maxBitrate = 10000000;
    encoderConfig.picture.width = 640;
    encoderConfig.picture.height = 480;
    encoderConfig.picture.frameRate = {60, 1};
    encoderConfig.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, true};
    encoder.Configure(encoderConfig);
    ASSERT_TRUE(WaitFor([&] { return encoder.IsContextReady(); }));
    encoder.Start();

    VcuEncoderInput input;
    const VcuEncoderInput::RequestFunctor request(&encoder, &VcuEncoder::RequestPicture);
    const VcuEncoderInput::PictureFunctor put(&encoder, &VcuEncoder::PutPicture);
    input.SubscribeRequestPicture(request);
    input.Subscribe(put);
    VcuEncodeInputConfig_t config = Config(PictureInfo_t::PIXEL_FORMAT_NV12, 640, 480);
    input.Configure(config);
    input.Start();
    const auto pictures = [&] {
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->engine ? record->engine->Pictures() : 0;
    };
    EXPECT_TRUE(WaitFor([&] { return pictures() >= 5; }));
    input.Stop();
    encoder.Drain();
    input.UnsubscribeRequestPicture(request);
    input.Unsubscribe(put);
    EXPECT_EQ(logic.Read(0x98028), 19u);
    EXPECT_EQ(logic.Read(0x98020), 640u) << "the encoder's pitch";
}

} // namespace

} // namespace VcuEncoderInputTestFile
