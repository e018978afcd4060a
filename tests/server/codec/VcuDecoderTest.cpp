// The hardware decoder over the scripted codec library: Configure starts the decode thread
// named for its codec at the highest real-time priority, units reach the library by kind, an
// empty unit flushes and ends the thread, Drain gets its flush through display, Stop is
// acknowledged, a lost-reference error hides frames by the time since the resolution, simple
// mode holds the start and merges small units, Drain no longer hangs when the thread is gone
// and the queue full, and a decoder destroyed while its thread waits for a source buffer ends
// that thread cleanly.
#include "codec/VcuAvcDecoder.h"
#include "codec/VcuDecoder.h"
#include "codec/VcuHevcDecoder.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedDecoderEngine.h"
#include "support/WaitFor.h"
#include "vendor/al/al_metadata.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VcuDecoderTestFile {

namespace {

using TestSupport::ScriptedDecoderEngine;
using TestSupport::WaitFor;

struct Hidden_t {
    std::atomic<unsigned> frames{0};
    void OnIgnore(unsigned int count) { frames = count; }
};

// The resolution the library reports for an 8-bit 4:2:0 stream of that size.
AL_TStreamSettings Stream420(int32_t width, int32_t height)
{
    AL_TStreamSettings stream{};
    stream.tDim = {width, height};
    stream.eChroma = AL_CHROMA_4_2_0;
    stream.iBitDepth = 8;
    return stream;
}

class VcuDecoderTest : public ::testing::Test {
protected:
    VcuDecoderTest() { m_Config.latencyMode = 1; }

    ScriptedDecoderEngine* Engine()
    {
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_Record->mutex);
            return m_Record->engine != nullptr;
        }));
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        return m_Record->engine;
    }

    // The engine once the decoder pushed to it: only then has the decoder taken the engine as
    // its own, and a resolution played earlier would reach a decoder still setting up.
    ScriptedDecoderEngine* FedEngine()
    {
        ScriptedDecoderEngine* engine = Engine();
        EXPECT_TRUE(engine && WaitFor([&] { return !engine->Pushes().empty(); }));
        return engine;
    }

    void PutAu(size_t size)
    {
        std::vector<uint8_t> bytes(size, 0x11);
        m_Decoder.PutAu(Cmf::VideoAccessUnit(Cmf::AccessUnit(XP::CByteSlice(bytes.data(), bytes.size()), Cmf::Pcr(90), Cmf::Pcr()),
                                             Cmf::VideoCodecInfo_t{}));
    }

    std::shared_ptr<ScriptedDecoderEngine::Record_t> m_Record = std::make_shared<ScriptedDecoderEngine::Record_t>();
    std::unique_ptr<AlDecoderEngineOverride> m_Guard = ScriptedDecoderEngine::Install(m_Record);
    TestSupport::CodecDmaRoot m_Dma;
    VcuDecodeConfig_t m_Config;
    VcuDecoder m_Decoder{Vcu::CODEC_AVC};
};

// The id of this process's thread named `name`, or 0 when there is none.
pid_t ThreadNamed(const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
        }
    }
    return 0;
}

// Whether this process may run a thread first-in-first-out at all (root, or the capability).
bool MayUseRealTime()
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

TEST_F(VcuDecoderTest, ConfigureStartsTheDecodeThreadNamedForItsCodecAtTheHighestRealTimePriority)
{
    const std::pair<Vcu::Codec_e, const char*> cases[] = {{Vcu::CODEC_AVC, "SW-VcuAvcDec"},
                                                          {Vcu::CODEC_HEVC, "SW-VcuHevcDec"}};
    // Without the right to, the thread runs with the defaults, as its warning says.
    const bool realTime = MayUseRealTime();
    for (const auto& [codec, name] : cases) {
        VcuDecoder decoder(codec);
        decoder.Configure(m_Config);
        pid_t thread = 0;
        // The thread names itself before it sets its policy.
        ASSERT_TRUE(WaitFor([&] {
            thread = ThreadNamed(name);
            return thread != 0 && (!realTime || sched_getscheduler(thread) == SCHED_FIFO);
        })) << name;
        if (!realTime) {
            continue;
        }
        sched_param param{};
        ASSERT_EQ(sched_getparam(thread, &param), 0) << name;
        EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_FIFO)) << name;
    }
}

TEST_F(VcuDecoderTest, UnitsAndFragmentsReachTheLibraryByKind)
{
    m_Decoder.Configure(m_Config);
    PutAu(100);
    const uint8_t bytes[40] = {};
    m_Decoder.PutFragment(Cmf::Fragment(bytes, sizeof(bytes), Cmf::Pcr()));
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return engine->Pushes().size() == 2; }));
    EXPECT_EQ(engine->Pushes()[0].flags, 6);
    EXPECT_EQ(engine->Pushes()[0].bytes.size(), 100u);
    EXPECT_EQ(engine->Pushes()[1].flags, 0);
    EXPECT_EQ(m_Record->settings.eCodec, AL_CODEC_AVC);
}

TEST_F(VcuDecoderTest, AZeroLengthUnitFlushesAndEndsTheThread)
{
    m_Decoder.Configure(m_Config);
    PutAu(0);
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return engine->Flushes() == 1; }));
    // The thread is gone: the end marker of a drain stays in the queue unanswered.
    EXPECT_FALSE(m_Decoder.Drain());
    EXPECT_EQ(engine->Flushes(), 1);
}

TEST_F(VcuDecoderTest, DrainRightAfterConfigureGetsItsFlushThroughDisplay)
{
    m_Decoder.Configure(m_Config);
    EXPECT_TRUE(m_Decoder.Drain());
    EXPECT_EQ(Engine()->Flushes(), 1);
}

TEST_F(VcuDecoderTest, StopIsAcknowledgedAndLaterUnitsAreDiscarded)
{
    m_Decoder.Configure(m_Config);
    EXPECT_TRUE(m_Decoder.Stop());
    EXPECT_EQ(Engine()->Flushes(), 0);
    EXPECT_TRUE(m_Decoder.Stop());
    EXPECT_TRUE(Engine()->Pushes().empty());
}

TEST_F(VcuDecoderTest, LostReferenceRightAfterTheResolutionHidesEightSeconds)
{
    Hidden_t hidden;
    m_Decoder.SubscribeIgnoreFrame(XP::CFunctor<void(unsigned int)>(&hidden, &Hidden_t::OnIgnore));
    // Simple mode: latency mode 3 holds 800 ms and merges up to 512 bytes before decoding.
    m_Decoder.Configure(Cmf::VideoDecoder::Config_t{});
    PutAu(600);
    ScriptedDecoderEngine* engine = FedEngine();
    const AL_TStreamSettings stream = Stream420(1920, 1080);
    ASSERT_EQ(engine->FindResolution(4, 0, stream), AL_SUCCESS);
    EXPECT_EQ(engine->FreeDisplayBuffers(), 6);
    engine->Error(AL_ERR_MAX_FRAMES_REACHED);
    EXPECT_EQ(hidden.frames.load(), 480u);
    // A second resolution keeps the pool.
    ASSERT_EQ(engine->FindResolution(4, 0, stream), AL_SUCCESS);
    EXPECT_EQ(engine->FreeDisplayBuffers(), 6);
}

TEST_F(VcuDecoderTest, LostReferenceHidesFramesByTheTimeSinceTheResolution)
{
    struct Case_t {
        uint64_t afterMs;
        unsigned frames; // at the default 60/1
    };
    const Case_t cases[] = {{200, 480}, {500, 390}, {1500, 0}};
    const AL_TStreamSettings stream = Stream420(1920, 1080);
    XP::CManualClockScope clock;
    for (const Case_t& c : cases) {
        TestSupport::LogCapture log("sw.vcuhevcdecoder");
        Hidden_t hidden;
        VcuDecoder decoder(Vcu::CODEC_HEVC);
        decoder.SubscribeIgnoreFrame(XP::CFunctor<void(unsigned int)>(&hidden, &Hidden_t::OnIgnore));
        decoder.Configure(m_Config);
        const uint8_t bytes[10] = {};
        decoder.PutFragment(Cmf::Fragment(bytes, sizeof(bytes), Cmf::Pcr()));
        ScriptedDecoderEngine* engine = FedEngine();
        ASSERT_EQ(engine->FindResolution(4, 0, stream), AL_SUCCESS);
        XP::CClock::Advance(c.afterMs);
        engine->Error(AL_ERR_MAX_FRAMES_REACHED);
        EXPECT_EQ(hidden.frames.load(), c.frames) << c.afterMs << " ms";
        EXPECT_EQ(log.Count("Ignore frame number"), c.frames > 0 ? 1u : 0u) << c.afterMs << " ms";
        EXPECT_EQ(log.Count("error code: 0xA2"), 1u) << c.afterMs << " ms";
    }
}

TEST_F(VcuDecoderTest, SimpleModeHoldsTheStartAndMergesSmallUnits)
{
    const auto configured = std::chrono::steady_clock::now();
    m_Decoder.Configure(Cmf::VideoDecoder::Config_t{});
    for (int i = 0; i < 6; ++i) {
        PutAu(100);
    }
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return !engine->Pushes().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - configured, std::chrono::milliseconds(800));
    // Merged until at least 512 bytes went in at once.
    ASSERT_TRUE(WaitFor([&] { return engine->Pushes().size() == 1; }));
    EXPECT_EQ(engine->Pushes()[0].bytes.size(), 600u);
    EXPECT_EQ(engine->Pushes()[0].flags, 6);
}

TEST_F(VcuDecoderTest, DrainGivesUpOnAFullQueueWithTheThreadGone)
{
    TestSupport::LogCapture log("sw.vcuavcdecoder");
    m_Decoder.Configure(m_Config);
    PutAu(0);
    ASSERT_TRUE(WaitFor([&] { return Engine()->Flushes() == 1; }));
    for (size_t i = 0; i < VcuDecoderPacketQueue::kCapacity; ++i) {
        PutAu(1);
    }
    EXPECT_FALSE(m_Decoder.Drain());
    EXPECT_FALSE(m_Decoder.Stop());
    EXPECT_EQ(log.Count("No queue slot for the end marker within 2000 ms"), 2u);
}

TEST_F(VcuDecoderTest, DestroyingADecoderWaitingForASourceBufferEndsItsThreadCleanly)
{
    TestSupport::LogCapture log("sw.vcuavcdecoder");
    {
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        m_Record->holdStreamBuffers = true;
    }
    auto decoder = std::make_unique<VcuDecoder>(Vcu::CODEC_AVC);
    decoder->Configure(m_Config);
    const std::vector<uint8_t> bytes(100, 0x11);
    for (int i = 0; i < 3; ++i) {
        decoder->PutAu(
            Cmf::VideoAccessUnit(Cmf::AccessUnit(XP::CByteSlice(bytes.data(), bytes.size()), Cmf::Pcr(i), Cmf::Pcr()),
                                 Cmf::VideoCodecInfo_t{}));
    }
    // The codec holds both source buffers: the thread waits for one with the third unit.
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return engine->Pushes().size() == 2; }));
    decoder.reset();
    EXPECT_EQ(log.Count("bufpool_decommited_error"), 1u);
    EXPECT_EQ(m_Record->destroyed, 1);
}

TEST_F(VcuDecoderTest, LatencyThreeBelowFourKMergesNothingAfterTheHold)
{
    m_Config.latencyMode = 3;
    m_Decoder.Configure(m_Config);
    Cmf::VideoCodecInfo_t info;
    info.picture.width = 1920;
    info.picture.height = 1080;
    m_Decoder.SetCodecInfo(info);
    PutAu(10);
    PutAu(20);
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return engine->Pushes().size() == 2; }));
    EXPECT_EQ(engine->Pushes()[0].bytes.size(), 10u);
    EXPECT_EQ(engine->Pushes()[1].bytes.size(), 20u);
}

TEST_F(VcuDecoderTest, AUnitOverFourMebibytesIsDroppedWithItsLine)
{
    TestSupport::LogCapture log("sw.vcuavcdecoder");
    m_Decoder.Configure(m_Config);
    for (int i = 0; i < 3; ++i) {
        PutAu(0x400001);
    }
    PutAu(0x400000);
    ScriptedDecoderEngine* engine = Engine();
    ASSERT_TRUE(WaitFor([&] { return engine->Pushes().size() == 1; }));
    EXPECT_EQ(engine->Pushes()[0].bytes.size(), 0x400000u);
    EXPECT_EQ(log.Count("AU size 4194305 is more than the decoder input buffer size 4194304"), 3u);
}

struct Pictures_t {
    std::vector<Cmf::Pcr> stamps;
    void OnPicture(const Cmf::Picture& picture) { stamps.push_back(picture.GetPts()); }
};

TEST_F(VcuDecoderTest, PicturesCarryTheTimeStampOfTheirStreamBuffer)
{
    TestSupport::LogCapture log("sw.vcuavcdecoder");
    Pictures_t pictures;
    m_Decoder.Subscribe(XP::CFunctor<void(const Cmf::Picture&)>(&pictures, &Pictures_t::OnPicture));
    m_Decoder.Configure(m_Config);
    PutAu(10);
    ScriptedDecoderEngine* engine = FedEngine();
    const AL_TStreamSettings stream = Stream420(64, 32);
    ASSERT_EQ(engine->FindResolution(0, 0, stream), AL_SUCCESS);

    AL_TBuffer* source = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 16, nullptr);
    AL_TPtsMetaData* pts = AL_PtsMetaData_Create(0, 0, 1234, 0);
    ASSERT_TRUE(AL_Buffer_AddMetaData(source, &pts->tMeta));
    for (int i = 0; i < 2; ++i) {
        AL_TBuffer* frame = engine->NextFree();
        ASSERT_NE(frame, nullptr);
        AL_THandleMetaData* handles = AL_HandleMetaData_Create(4, sizeof(AL_TDecMetaHandle));
        const AL_TDecMetaHandle handle{AL_DEC_META_STATE_USED, source};
        ASSERT_TRUE(AL_HandleMetaData_AddHandle(handles, &handle));
        ASSERT_TRUE(AL_Buffer_AddMetaData(frame, &handles->tMeta));
        // The second picture names a stream buffer the frame does not hold.
        ASSERT_TRUE(engine->Show(AL_OUTPUT_MAIN, 0, i));
        AL_Buffer_RemoveMetaData(frame, &handles->tMeta);
        handles->tMeta.MetaDestroy(&handles->tMeta);
        // Delivered pictures leave no stamp behind on their frame.
        EXPECT_EQ(AL_Buffer_GetMetaData(frame, AL_META_TYPE_PTS), nullptr);
    }
    ASSERT_EQ(pictures.stamps.size(), 2u);
    EXPECT_EQ(pictures.stamps[0], Cmf::Pcr(1234));
    EXPECT_FALSE(pictures.stamps[1].IsValid());
    EXPECT_EQ(log.Count("ParsingID is out of bounds"), 1u);
    AL_Buffer_Unref(source);
}

TEST_F(VcuDecoderTest, SplitInputPacesOnceCachedAndKeepsDecoding)
{
    TestSupport::LogCapture log("sw.vcuavcdecoder");
    m_Config.splitInput = true;
    m_Config.logFreq = 1;
    m_Config.srcQueueCachingMs = 34; // two frames at 60 Hz
    m_Config.codecInfo.picture.frameRate = {60, 1};
    m_Config.codecInfo.picture.width = 64;
    m_Config.codecInfo.picture.height = 32;
    m_Config.codecInfo.picture.pixelFormat = {Cmf::PictureInfo_t::PIXEL_FORMAT_NV12, false};
    m_Config.codecInfo.picture.scanType = Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    m_Config.codecInfo.profile = Cmf::VideoCodecInfo_t::PROFILE_M4_HIGH;
    m_Config.codecInfo.level = Cmf::VideoCodecInfo_t::LEVEL_4_2;
    m_Decoder.Configure(m_Config);
    PutAu(10);
    ScriptedDecoderEngine* engine = FedEngine();
    const AL_TStreamSettings stream = Stream420(64, 32);
    ASSERT_EQ(engine->FindResolution(0, 0, stream), AL_SUCCESS);
    for (int i = 0; i < 8; ++i) {
        PutAu(10);
    }
    // A queue twice the caching depth drops its oldest; the rest is decoded at pace.
    EXPECT_TRUE(WaitFor([&] { return log.Contains("drop for queue full"); }));
    EXPECT_TRUE(WaitFor([&] { return log.Contains("3: fps "); }));
    EXPECT_GE(engine->Pushes().size(), 3u);
    EXPECT_TRUE(m_Record->settings.bSplitInput);
}

TEST_F(VcuDecoderTest, FrameworkAdaptersDecodeWithTheirCodec)
{
    VcuHevcDecoder hevc;
    hevc.Configure(m_Config);
    hevc.Drain();
    EXPECT_EQ(m_Record->settings.eCodec, AL_CODEC_HEVC);
    VcuAvcDecoder avc;
    avc.Configure(m_Config);
    avc.Drain();
    EXPECT_EQ(m_Record->settings.eCodec, AL_CODEC_AVC);
    EXPECT_EQ(m_Record->created, 2);
}

} // namespace

} // namespace VcuDecoderTestFile
