// The H.264/H.265 decoder service on a real parameter server with the product's definitions,
// the recording register window, a recording QoS script and a scripted codec library: the
// decode-mode table, commits restarting the input, stream descriptions starting the codec and
// sending the private control once per restart, the unusable and unsupported descriptions,
// stream stops close together, the pictures hidden after an I frame, status, QoS and video
// parameters of the native format, the payload types, the input recording, and the decoder
// controller forwarding its subscriptions to the service.
#include "codec/AvcHevcDecoder.h"

#include "codec/DecoderController.h"
#include "codec/VcuPictureInfo.h"
#include "core/DiscoverFeatures.h"
#include "csf/COp.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "support/CodecDmaRoot.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/ScriptedDecoderEngine.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AvcHevcDecoderTestFile {

namespace {

using Cmf::PictureInfo_t;
using TestSupport::FakeMemAdapter;
using TestSupport::WaitFor;
using W = std::vector<uint32_t>;

// Offsets in the register window that the tests check only through the write log of m_Mem, so each
// expectation is about what the service wrote and never about a value read back.
constexpr uint32_t REG_PAYLOAD_TYPES = 0x91E30;
constexpr uint32_t REG_VIDEO_PARAMS = 0x91E50;
constexpr uint32_t REG_READ_OUTPUT_ENABLE = 0x97154;

VideoStreamInfo_t Description(uint64_t width, uint64_t height, HcCodec_e codec = HC_CODEC_AVC,
                              PictureInfo_t::Rational_t rate = {60, 1}, bool iFrame = false)
{
    VideoStreamInfo_t info;
    info.codecInfo.profile = Cmf::VideoCodecInfo_t::PROFILE_M4_HIGH;
    info.codecInfo.picture.width = width;
    info.codecInfo.picture.height = height;
    info.codecInfo.picture.frameRate = rate;
    info.codecInfo.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, false};
    info.codecInfo.picture.scanType = PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    info.codec = codec;
    info.gopMode = HC_STREAM_GOP_MODE_1;
    info.iFrameFound = iFrame;
    return info;
}

// A decoded picture as the codec hands it to the output. Only the luma address varies, so a test
// can tell the set-up picture from those that follow; the PCR is fixed at 90000.
Cmf::Picture HwPicture(uint64_t luma)
{
    auto info = std::make_shared<VcuPictureInfo_t>();
    info->width = 1280;
    info->height = 720;
    info->pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, true};
    info->planeAddress[0] = luma;
    // The chroma plane sits 0x100000 = 1048576 bytes above luma, which is more than the 1280 * 720
    // = 921600 luma bytes at pitch 1280, so the two planes do not overlap.
    info->planeAddress[1] = luma + 0x100000;
    info->planePitch[0] = 1280;
    info->planePitch[1] = 1280;
    return Cmf::Picture(info, Cmf::Pcr(90000), false);
}

// Members are built in declaration order: parameter server, DMA root, scripted codec record and
// its installation, memory fake and window, log capture, and only then service and controller.
// That way everything the service uses exists before it and outlives it.
class AvcHevcDecoderTest : public ::testing::Test {
protected:
    // The category is set to DEBUG because several tests count debug lines such as "set up codec".
    // The stream-stop time is reset for each test, since it outlives a single service and the 300
    // ms test compares against it.
    AvcHevcDecoderTest() : m_Capture("sw.vcuAvcHevcDecoder")
    {
        log4cpp::Category::getInstance("sw.vcuAvcHevcDecoder").setPriority(log4cpp::Priority::DEBUG);
        AvcHevcDecoder::ResetStreamStopTimeForTest();
        Root().MakeRecordingProgram("/etc/init.d/vcu_qos");
        // The read block reports its flush done and idle at once.
        m_Mem.OnRead(0x97000, [](uint32_t stored) { return stored | 0x44; });
    }
    ~AvcHevcDecoderTest() override
    {
        // Both are reset in the destructor body, controller first, so that they go while the
        // window, memory fake, codec override and parameter server declared before them still
        // exist.
        m_Controller.reset();
        m_Service.reset();
    }

    // Files that the service and the QoS script write, such as the recording and
    // /tmp/vcu_qos.calls, land under this temporary root.
    const TestSupport::TempRoot& Root() { return m_Dma.Root(); }
    // Stores values directly in the engine at instance .1, with no client transaction, so no
    // commit follows. A service picks them up only when it is built. Compare m_Csf.Set, which the
    // service answers on its own schedule.
    void Expert(const std::map<std::string, std::string>& values)
    {
        for (const auto& [name, value] : values) {
            (void)m_Csf.Engine().UpdateVar(name, ".1", value);
        }
    }

    // A service that read the expert values stored so far, with a private-control counter.
    AvcHevcDecoder& Service()
    {
        // Assigning replaces any earlier service. The new one is built before the old one is
        // destroyed, so in a loop the two briefly coexist.
        m_Service = std::make_unique<AvcHevcDecoder>(m_Csf.Server());
        // The counter lives on the fixture, not on the service, so it keeps counting across
        // replaced services unless a test resets it.
        m_Service->SubscribeSendPrivateCtl(XP::CFunctor<void()>::FromCallable([this] { ++m_PrivateCtl; }));
        return *m_Service;
    }
    // The service committed with the state on: the input runs.
    AvcHevcDecoder& Running()
    {
        AvcHevcDecoder& service = Service();
        // Setting the state alone starts nothing; only the commit starts the input, as the
        // decode-mode test shows with the state left off.
        service.SetState(true);
        service.CommitConfig();
        return service;
    }
    // The record is read under its own mutex because the scripted engine may update it from the
    // service's threads.
    int EnginesCreated()
    {
        std::lock_guard<std::mutex> lock(m_Codec->mutex);
        return m_Codec->created;
    }
    std::string QosCalls() { return Root().ReadFile("/tmp/vcu_qos.calls"); }

    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    TestSupport::CodecDmaRoot m_Dma;
    std::shared_ptr<TestSupport::ScriptedDecoderEngine::Record_t> m_Codec =
        std::make_shared<TestSupport::ScriptedDecoderEngine::Record_t>();
    // Holding the returned override keeps the scripted engine installed for the whole fixture, so
    // each engine the service creates is counted in m_Codec.
    std::unique_ptr<AlDecoderEngineOverride> m_Engine = TestSupport::ScriptedDecoderEngine::Install(m_Codec);
    FakeMemAdapter m_Mem;
    // Register accesses made through the FPGA window reach m_Mem for as long as this object lives,
    // which is why it is declared after m_Mem.
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    TestSupport::LogCapture m_Capture;
    // Atomic because the private control may be sent from a thread other than the test's.
    std::atomic<int> m_PrivateCtl{0};
    std::unique_ptr<AvcHevcDecoder> m_Service;
    std::unique_ptr<DecoderController> m_Controller;
};

TEST_F(AvcHevcDecoderTest, EachDecodeModeCorrectsTheChainAndExpertModeKeepsTheParameters)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> expert;
        bool split;
        uint32_t latency, caching, probeUs;
        bool forward, assemble;
        uint32_t sinks;
        int32_t fifoLow, fifoHigh;
        const char* logLine; // "" for none
    };
    // The baseline before every case is a sink count of 25 with expert mode off. Modes 0 and 4
    // correct it to 22 and 24, while modes 1 and 2 keep 25. Only the expert entry keeps its own
    // 9/7/8 and logs no correction.
    const Case cases[] = {
        {"mode 2",
         {{"vcudecodeMode", "2"}},
         true,
         2,
         0,
         1500000,
         true,
         false,
         25,
         1,
         3,
         "correct config, decode mode 2, split au mode 1"},
        {"mode 0",
         {{"vcudecodeMode", "0"}, {"vcudecodeSrcQueueCachingMs", "40"}},
         true,
         1,
         40,
         1500000,
         true,
         false,
         22,
         5,
         6,
         "correct config, decode mode 0, split au mode 1"},
        {"mode 1",
         {{"vcudecodeMode", "1"}},
         false,
         3,
         0,
         0,
         false,
         true,
         25,
         0,
         1,
         "correct config, decode mode 1, split au mode 0"},
        {"mode 4",
         {{"vcudecodeMode", "4"}},
         false,
         5,
         0,
         0,
         false,
         true,
         24,
         0,
         0,
         "correct config, decode mode 4, split au mode 0"},
        {"mode 2, expert",
         {{"vcudecodeMode", "2"},
          {"vcudecodeExpertModeState", "1"},
          {"vcudecodeSinkBufNum", "9"},
          {"vcudecodeOutputFifoLow", "7"},
          {"vcudecodeOutputFifoHigh", "8"}},
         true,
         2,
         0,
         1500000,
         true,
         false,
         9,
         7,
         8,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expert mode and the sink count are put back on each pass. vcudecodeSrcQueueCachingMs
        // stays at 40 after the mode 0 case, and the later cases expecting 0 show that the
        // correction clears it.
        Expert({{"vcudecodeExpertModeState", "0"}, {"vcudecodeSinkBufNum", "25"}});
        Expert(c.expert);
        // Cleared so that each case counts only the log lines of its own commit.
        m_Capture.Clear();
        AvcHevcDecoder& service = Service();
        service.CommitConfig();
        const VcuDecodeConfig_t decoder = service.GetDecoderConfig();
        EXPECT_EQ(decoder.splitInput, c.split);
        EXPECT_EQ(decoder.latencyMode, c.latency);
        EXPECT_EQ(decoder.srcQueueCachingMs, c.caching);
        EXPECT_EQ(decoder.sinkBufNum, c.sinks);
        EXPECT_EQ(service.GetParserConfig().bFrameProbeWindowUs, c.probeUs);
        EXPECT_EQ(service.GetParserConfig().forwardAfterProbe, c.forward);
        EXPECT_EQ(service.GetInputConfig().assemble, c.assemble);
        EXPECT_EQ(service.GetOutputConfig().fifoLow, c.fifoLow);
        EXPECT_EQ(service.GetOutputConfig().fifoHigh, c.fifoHigh);
        if (*c.logLine) {
            EXPECT_EQ(m_Capture.Count(c.logLine), 1u);
        } else {
            EXPECT_EQ(m_Capture.Count("correct config"), 0u);
        }
        // A state that stays off starts nothing.
        EXPECT_FALSE(service.IsInputRunning());
    }
}

TEST_F(AvcHevcDecoderTest, SwitchingToExpertModeTakesTheParametersBackFromTheCorrection)
{
    Expert({{"vcudecodeMode", "2"},
            {"vcudecodeSinkBufNum", "9"},
            {"vcudecodeOutputFifoLow", "7"},
            {"vcudecodeOutputFifoHigh", "8"}});
    AvcHevcDecoder& service = Service();
    service.CommitConfig();
    // Before expert mode is switched on, the stored 9/7/8 are ignored and mode 2's corrected 25
    // and 1 apply.
    EXPECT_EQ(service.GetDecoderConfig().sinkBufNum, 25u);
    EXPECT_EQ(service.GetOutputConfig().fifoLow, 1);
    ASSERT_TRUE(m_Csf.Set("vcudecodeExpertModeState", ".1", "1").Ok());
    // A client write commits asynchronously, so the test polls for the new value instead of
    // reading it once.
    ASSERT_TRUE(WaitFor([&] { return service.GetDecoderConfig().sinkBufNum == 9; }));
    EXPECT_EQ(service.GetOutputConfig().fifoLow, 7);
    EXPECT_EQ(service.GetOutputConfig().fifoHigh, 8);
}

TEST_F(AvcHevcDecoderTest, ConstructionProgramsThePayloadTypesAndAnExpertWriteCommitsOnTheOwnSchedule)
{
    AvcHevcDecoder& service = Service();
    // The payload types are written once, in the constructor, before any commit.
    EXPECT_EQ(m_Mem.WritesTo(REG_PAYLOAD_TYPES), W{0x63626160});
    service.SetState(true);
    service.CommitConfig();
    ASSERT_TRUE(service.IsInputRunning());
    // Latency 3 with no mode written is the value that mode 1 gives in the decode-mode table.
    EXPECT_EQ(service.GetDecoderConfig().latencyMode, 3u);
    // A client write commits on the service's own schedule with the new mode.
    ASSERT_TRUE(m_Csf.Set("vcudecodeMode", ".1", "2").Ok());
    ASSERT_TRUE(WaitFor([&] { return service.GetDecoderConfig().latencyMode == 2; }));
    // The mode change restarts the input, so the test waits for it to run again.
    EXPECT_TRUE(WaitFor([&] { return service.IsInputRunning(); }));
}

// Takes part in a transaction and refuses it.
class Refuser : public CSF::ICsfHandler {
public:
    // Fails every operation, so a transaction that touches a Refuser variable is refused as a
    // whole.
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused");
    }
};

TEST_F(AvcHevcDecoderTest, ARefusedTransactionLeavesTheStoredExpertValues)
{
    Refuser refuser;
    (void)m_Csf.Engine().CreateGroup("Refuser", CSF::COid(".1"), &refuser);
    AvcHevcDecoder& service = Service();
    // The refused transaction also carries a write of vcudecodeMode 2. The commit that follows
    // still shows latency 3 and no split input, so that value was not stored.
    const CSF::CRet refused = m_Csf.Engine().ExecuteTransaction(
        "csf.test", {CSF::COp("vcudecodeMode", CSF::COid(".1"), "2"), CSF::COp("refuserValue", CSF::COid(".1"), "1")});
    ASSERT_FALSE(refused.IsSuccess());
    service.CommitConfig();
    EXPECT_EQ(service.GetDecoderConfig().latencyMode, 3u);
    EXPECT_FALSE(service.GetDecoderConfig().splitInput);
    // The engine was given the address of this local, so the handler is removed before the local
    // goes out of scope.
    m_Csf.Engine().ForgetHandler(&refuser);
}

TEST_F(AvcHevcDecoderTest, TheFirstUsableDescriptionStartsTheCodecAndSendsThePrivateControlOnce)
{
    AvcHevcDecoder& service = Running();
    // A running input alone does not start the codec; a usable description does.
    EXPECT_FALSE(service.IsCodecRunning());
    service.ReceiveStreamInfo(Description(1280, 720));
    EXPECT_TRUE(service.IsCodecRunning());
    EXPECT_EQ(m_PrivateCtl.load(), 1);
    // The number in the log line follows the codec of the description: 1 here for AVC, 2 later for
    // HEVC.
    EXPECT_EQ(m_Capture.Count("set up codec 1"), 1u);
    // The same description again changes nothing.
    service.ReceiveStreamInfo(Description(1280, 720));
    EXPECT_EQ(m_Capture.Count("set up codec"), 1u);
    EXPECT_EQ(m_Capture.Count("start codec"), 1u);
    EXPECT_EQ(m_PrivateCtl.load(), 1);
    VideoDecoder::Status_t status;
    service.GetStatus(status);
    EXPECT_EQ(status.width, 1280u);
    EXPECT_EQ(status.height, 720u);
    EXPECT_EQ(status.codec, 1u);

    // A commit that restarts tears the codec down; the next description sends the control again.
    service.SetNativeTimingStd(static_cast<VideoTimingStandard_e>(1));
    service.CommitConfig();
    EXPECT_FALSE(service.IsCodecRunning());
    VideoDecoder::Status_t cleared;
    service.GetStatus(cleared);
    EXPECT_EQ(cleared.width, 0u);
    EXPECT_EQ(cleared.codec, 0u);
    service.ReceiveStreamInfo(Description(1920, 1080, HC_CODEC_HEVC));
    EXPECT_TRUE(service.IsCodecRunning());
    // The counter reaches 2 because each restart lets the next description send the control once
    // more.
    EXPECT_EQ(m_PrivateCtl.load(), 2);
    EXPECT_TRUE(m_Capture.Contains("set up codec 2"));
}

TEST_F(AvcHevcDecoderTest, AWidthOfZeroStartsNothingInAccessUnitModeButStartsTheCodecInFragmentMode)
{
    struct Case {
        const char* mode;
        bool started;
        uint32_t width;
    };
    // Mode 2 starts nothing on a width of 0, while mode 1 still starts the codec. Both still send
    // the control and log the description as unsupported.
    const Case cases[] = {{"2", false, 0}, {"1", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Expert({{"vcudecodeMode", c.mode}});
        // Reset for each case because the counter outlives the service that Running replaces.
        m_PrivateCtl = 0;
        AvcHevcDecoder& service = Running();
        service.ReceiveStreamInfo(Description(0, 720));
        EXPECT_EQ(service.IsCodecRunning(), c.started);
        EXPECT_EQ(m_PrivateCtl.load(), 1);
        EXPECT_TRUE(m_Capture.Contains("unsupport codec info"));
        VideoDecoder::Status_t status;
        service.GetStatus(status);
        EXPECT_EQ(status.codec, c.started ? 1u : 0u);
        EXPECT_EQ(status.height, c.started ? 720u : 0u);
    }
}

TEST_F(AvcHevcDecoderTest, AnUnsupportedCodecLeavesTheCodecStopped)
{
    AvcHevcDecoder& service = Running();
    service.ReceiveStreamInfo(Description(1280, 720, HC_CODEC_NONE));
    EXPECT_FALSE(service.IsCodecRunning());
    // The codec number in the log is 0 for HC_CODEC_NONE.
    EXPECT_TRUE(m_Capture.Contains("Ignore Set Up unsupported codec 0"));
    EXPECT_TRUE(m_Capture.Contains("Failed to setup codec"));
}

TEST_F(AvcHevcDecoderTest, AnIFrameHidesTheFirstPicturesByTheFrameRateAndTheFeeding)
{
    struct Case {
        const char* mode;
        PictureInfo_t::Rational_t rate;
        int hidden;
    };
    // Traced for the first case: with hidden 11, the set-up picture and 10 more leave the enable
    // register unwritten, and the 12th picture writes 1. For 4/1 the loop does not run, so the
    // picture right after set-up shows.
    const Case cases[] = {
        {"2", {60000, 1001}, 11},
        {"1", {60000, 1001}, 76},
        {"2", {0, 0}, 12},
        // Below five frames per second none is hidden: the next picture shows.
        {"2", {4, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rate.numerator));
        Expert({{"vcudecodeMode", c.mode}});
        AvcHevcDecoder& service = Running();
        service.ReceiveStreamInfo(Description(1280, 720, HC_CODEC_AVC, c.rate, true));
        // The log is cleared after set-up, so only writes caused by pictures are checked.
        m_Mem.ClearLog();
        // The set-up picture, then the hidden ones.
        service.Output().ReceivePicture(HwPicture(0x800000000));
        for (int i = 1; i < c.hidden; ++i) {
            service.Output().ReceivePicture(HwPicture(0x800400000));
        }
        EXPECT_TRUE(m_Mem.WritesTo(REG_READ_OUTPUT_ENABLE).empty());
        service.Output().ReceivePicture(HwPicture(0x800400000));
        EXPECT_EQ(m_Mem.WritesTo(REG_READ_OUTPUT_ENABLE), W{1});
    }
}

TEST_F(AvcHevcDecoderTest, StatusFollowsTheInputBitRate)
{
    AvcHevcDecoder& service = Service();
    // 50000 is the smallest rate reported as status 1. Both 49999 and 0 give status 2, and the
    // output rate stays 0 because no codec runs.
    const std::pair<uint64_t, uint32_t> cases[] = {{49999, 2}, {50000, 1}, {0, 2}};
    for (const auto& [bitrate, expected] : cases) {
        service.ReceiveInputBitrate(bitrate);
        VideoDecoder::Status_t status;
        service.GetStatus(status);
        EXPECT_EQ(status.status, expected) << bitrate;
        EXPECT_EQ(status.inputBitrate, bitrate);
        EXPECT_EQ(status.outputBitrate, 0u);
    }
}

TEST_F(AvcHevcDecoderTest, TheNativeFormatSetsQosAndVideoParametersWithoutARestart)
{
    AvcHevcDecoder& service = Running();
    service.ReceiveStreamInfo(Description(1280, 720));
    ASSERT_TRUE(service.IsCodecRunning());
    // Only writes made by the commit below are checked.
    m_Mem.ClearLog();
    service.SetNativeFormat(DISPLAY_TYPE_3840x2160P_6000);
    service.SetNativeChromaFormat(VIDEO_CHROMA_YCBCR420);
    service.SetNativeColorDepth(VIDEO_COLOR_DEPTH_8);
    service.CommitConfig();
    EXPECT_TRUE(service.IsCodecRunning());
    // The script logs each call as its argument on one line followed by "--". The 3840x2160 format
    // gives 3, and the 1920x1080 format below gives 1.
    EXPECT_EQ(QosCalls(), "3\n--\n");
    ASSERT_FALSE(m_Mem.WritesTo(REG_VIDEO_PARAMS).empty());
    // The colour word: 4:2:0 goes out as 4:2:2 (logic code 1) at 8 bits per component.
    EXPECT_EQ(m_Mem.WritesTo(REG_VIDEO_PARAMS).front(), 0x81u);

    service.SetNativeFormat(DISPLAY_TYPE_1920x1080P_6000);
    service.CommitConfig();
    EXPECT_EQ(QosCalls(), "3\n--\n1\n--\n");
    EXPECT_TRUE(service.IsCodecRunning());

    // The timing standard alone restarts and writes no video parameters.
    m_Mem.ClearLog();
    // Unlike format, chroma and depth, the timing standard restarts the codec, while the input
    // keeps running and no QoS call is made.
    service.SetNativeTimingStd(static_cast<VideoTimingStandard_e>(2));
    service.CommitConfig();
    EXPECT_FALSE(service.IsCodecRunning());
    EXPECT_TRUE(service.IsInputRunning());
    EXPECT_TRUE(m_Mem.WritesTo(REG_VIDEO_PARAMS).empty());
    EXPECT_EQ(QosCalls(), "3\n--\n1\n--\n");
}

TEST_F(AvcHevcDecoderTest, NoNativeFormatIsNotTakenForUltraHd)
{
    AvcHevcDecoder& service = Service();
    service.SetNativeChromaFormat(VIDEO_CHROMA_YCBCR422);
    service.CommitConfig();
    // With no native format set, the chroma change alone gives the same QoS call as 1080p, not the
    // 3 of ultra HD.
    EXPECT_EQ(QosCalls(), "1\n--\n");
}

TEST_F(AvcHevcDecoderTest, StreamStopsWithin300MsRestartOnce)
{
    // Held in a pointer so that the manual clock ends before the fixture tears the service down.
    std::unique_ptr<XP::CManualClockScope> clock = std::make_unique<XP::CManualClockScope>();
    // Past the first 300 ms, which the first stop compares with.
    XP::CClock::Advance(1000);
    AvcHevcDecoder& service = Service();
    // Each accepted stop logs exactly one of these two lines, so their sum counts restarts. The
    // first stop arrives while no codec runs.
    auto resets = [&] { return m_Capture.Count("ignore stoping codec") + m_Capture.Count("stop codec"); };
    service.ReceiveStreamStopped();
    // The input starts after the stop even though this service was never committed with its state
    // on.
    ASSERT_TRUE(WaitFor([&] { return service.IsInputRunning(); }));
    EXPECT_EQ(resets(), 1u);

    // The input's category is lowered to DEBUG so that a "stop reading" line would be captured if
    // a stop were accepted.
    log4cpp::Category::getInstance("sw.vcudecin").setPriority(log4cpp::Priority::DEBUG);
    TestSupport::LogCapture input("sw.vcudecin");
    XP::CClock::Advance(200);
    service.ReceiveStreamStopped();
    // Every stop is logged on arrival, including the one that is then ignored.
    EXPECT_EQ(m_Capture.Count("receive stream changed"), 2u);
    // An accepted stop would have stopped the input before returning.
    EXPECT_EQ(input.Count("stop reading"), 0u);
    EXPECT_TRUE(service.IsInputRunning());

    // 301 ms after the first accepted one: restarts again. Stopping the input waits for its
    // reader, which sleeps on the virtual clock.
    XP::CClock::Advance(101);
    // Runs on its own thread because the stop blocks on a reader sleeping on the manual clock, and
    // WaitForAdvancing moves that clock forward.
    std::thread stopper([&] { service.ReceiveStreamStopped(); });
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return resets() == 2; }, std::chrono::seconds(10), 1));
    stopper.join();
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return service.IsInputRunning(); }));
    // The pending control goes with the next description.
    service.ReceiveStreamInfo(Description(1280, 720));
    // Two restarts leave a single pending control, which goes out once with this description.
    EXPECT_EQ(m_PrivateCtl.load(), 1);
    clock.reset();
}

TEST_F(AvcHevcDecoderTest, TheRecordFileHoldsTheFragmentsAndAPathThatDoesNotOpenDropsThem)
{
    Expert({{"vcudecodeInputFileState", "1"}, {"vcudecodeInputFilePath", "/tmp/rx.h264"}});
    AvcHevcDecoder& service = Running();
    // A four-byte start code followed by two bytes. The recording must end up holding only the two
    // bytes written after the restart.
    const uint8_t bytes[] = {0, 0, 0, 1, 0x67, 0x42};
    service.WriteFragment(Cmf::Fragment(bytes, sizeof(bytes), Cmf::Pcr(), 0));
    service.SetNativeTimingStd(static_cast<VideoTimingStandard_e>(1));
    // The existing comment holds.
    service.CommitConfig(); // closes and opens it again, truncated
    service.WriteFragment(Cmf::Fragment(bytes + 4, 2, Cmf::Pcr(), 0));
    // Destroying the service ends the recording before the file is read.
    m_Service.reset();
    EXPECT_EQ(Root().ReadFile("/tmp/rx.h264"), std::string("\x67\x42", 2));

    // The directory does not exist, so the file cannot open: fragments are dropped, while the
    // input keeps running.
    Expert({{"vcudecodeInputFilePath", "/no/such/dir/rx.h264"}});
    AvcHevcDecoder& other = Running();
    other.WriteFragment(Cmf::Fragment(bytes, sizeof(bytes), Cmf::Pcr(), 0));
    EXPECT_FALSE(Root().Exists("/no/such/dir/rx.h264"));
    EXPECT_TRUE(other.IsInputRunning());
}

TEST_F(AvcHevcDecoderTest, DestructionBeforeAnyStreamLeavesNothingBehind)
{
    Running();
    m_Service.reset();
    // With no description received, no codec engine was ever created.
    EXPECT_EQ(EnginesCreated(), 0);
    EXPECT_EQ(m_Capture.Count("set up codec"), 0u);
    EXPECT_TRUE(m_Capture.Contains("destruct"));
}

TEST_F(AvcHevcDecoderTest, TheControllerForwardsItsSubscriptionsToTheService)
{
    (void)m_Csf.Engine().UpdateVar("unitMode", ".0", "1");
    TestSupport::LinkLogicImage(Root(), "rx");
    Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(false, true));
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    // The schedule and the HAL are locals that the controller is built on, so the controller is
    // reset at the end of the test rather than left to the fixture destructor, which would run
    // after these locals are gone.
    XP::CSchedule schedule("test");
    IpmxFpgaHal ipmx(m_Mem);
    m_Controller = std::make_unique<DecoderController>(CSF::COid(".1"), m_Csf.Server(), schedule, ipmx);
    ASSERT_TRUE(m_Controller->HasDecoder(AV_GROUP_AVC_HEVC));
    // A service of the test's own in place of the one the feature built, to play its inputs.
    auto service = std::make_shared<AvcHevcDecoder>(m_Csf.Server());
    // Swapped in before subscribing, so the subscriptions below reach this service.
    m_Controller->SetDecoderForTest(AV_GROUP_AVC_HEVC, service);
    std::atomic<int> controls{0};
    std::vector<uint32_t> hdr;
    auto control = XP::CFunctor<void()>::FromCallable([&] { ++controls; });
    auto meta = XP::CFunctor<void(const Hdr10Meta_t&)>::FromCallable(
        [&](const Hdr10Meta_t& m) { hdr.push_back(m.maxLuminance); });
    m_Controller->SubscribeSendPrivateCtl(control);
    m_Controller->SubscribeHdr10Meta(meta);

    // A stopped stream restarts the service; its next description sends the control.
    m_Controller->ReceiveStreamStopped();
    ASSERT_TRUE(WaitFor([&] { return service->IsInputRunning(); }));
    service->ReceiveStreamInfo(Description(1280, 720));
    EXPECT_EQ(controls.load(), 1);
    Hdr10Meta_t m{};
    m.maxLuminance = 1000;
    service->ReceiveHdr10Meta(m);
    EXPECT_EQ(hdr, W{1000});

    // Once unsubscribed, further metadata from the service no longer reaches the callback, so the
    // vector still holds only 1000.
    m_Controller->UnsubscribeHdr10Meta(meta);
    m_Controller->UnsubscribeSendPrivateCtl(control);
    service->ReceiveHdr10Meta(m);
    EXPECT_EQ(hdr, W{1000});
    m_Controller.reset();
}

} // namespace

} // namespace AvcHevcDecoderTestFile
