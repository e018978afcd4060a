/*
 * Drives SdpInputController through a real parameter server. Files are placed under /mnt/upload in
 * the fixture root, and an upload row is triggered the way the upload facility does it; the tests
 * then read the receiver rows, the status code, and whether the file was deleted. Other tests call
 * SaveVideoParams and SaveAudioParams directly to check conversions and defaults, and call
 * UpdateSdpSettings to check when saved settings are written. The derived fixture connects a
 * RtcpController whose reception callback is UpdateSdpSettings, so the fall-back runs from the
 * schedule under a manual clock.
 */
#include "ipmx/SdpInputController.h"

#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/RtcpController.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeRtcpBuffers.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/VarWriteOrder.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// SDP uploads on a real parameter server with the product's definitions and its own device
// root: which receiver rows a file fills, what is kept as fall-back settings, the files that
// are refused and left alone, and the fall-back applied from reception reports.

namespace SdpInputControllerTestFile {

namespace {

using TestSupport::CsfFixture;

const char* const VIDEO_FILE = SOLLWIND_SOURCE_DIR "/tests/data/ipmx/sdp/jpegxs-1080p59.94-dup.sdp";

std::string ReadSource(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string AudioFile(const std::string& rtpmap, const std::string& ptime)
{
    return "v=0\r\no=- 2 2 IN IP4 192.0.2.20\r\ns=audio\r\nt=0 0\r\n"
           "m=audio 5020 RTP/AVP 97\r\nc=IN IP4 239.5.6.7/64\r\na=rtpmap:97 " +
           rtpmap + "\r\na=ptime:" + ptime + "\r\n";
}

class SdpInputControllerTest : public ::testing::Test {
protected:
    // An empty definitions string, as the RTCP fixture passes, starts the engine without the
    // product's definitions. The controller is created after m_Csf because it needs that fixture's
    // server.
    explicit SdpInputControllerTest(const std::string& definitions = TestSupport::ProductDefinitions())
        : m_Csf(definitions)
    {
        m_Controller = std::make_unique<SdpInputController>(m_Csf.Server());
    }
    // Releases the controller in the destructor body, while m_Csf and its server still exist.
    ~SdpInputControllerTest() override { m_Controller.reset(); }

    // Places a file in the upload directory; its device path.
    std::string Place(const std::string& name, const std::string& contents)
    {
        (void)m_Csf.Root().WriteFile("/mnt/upload/" + name, contents);
        return "/mnt/upload/" + name;
    }

    // Asks the row's consumer to process the device path, as the upload facility does; the
    // upload status it reports.
    std::string Upload(const std::string& row, const std::string& devicePath)
    {
        const CSF::COid inst = CSF::COid::Str2Oid(row, false);
        CSF::CServerDataEngine& engine = m_Csf.Engine();
        (void)engine.UpdateVar("uploadFileStatus", inst, "2", false, CSF::CParam(), false);
        (void)engine.UpdateVar("uploadFilePath", inst, devicePath);
        (void)engine.UpdateVar("uploadProcessFile", inst, "0", false, CSF::CParam(), false);
        (void)engine.UpdateVar("uploadProcessFile", inst, "1");
        // Status 2 is written first and polled until it changes, so it acts as an in-progress
        // marker; if WaitFor gives up, the 2 is returned. The trigger is set to 0 before 1, so
        // every call ends with a 0-to-1 change even when an earlier upload left it at 1. The codes
        // seen below are 1 for accepted, 3 for a missing or empty path, 4 for no video media, and
        // 5 for refused.
        std::string status;
        (void)TestSupport::WaitFor([&] {
            status = m_Csf.Get("uploadFileStatus", inst.OidStr());
            return status != "2";
        });
        return status;
    }

    // Uses lstat, so a symbolic link counts as present on its own, whatever it points to.
    bool Exists(const std::string& devicePath) const
    {
        struct stat st {};
        return ::lstat(m_Csf.Root()(devicePath).c_str(), &st) == 0;
    }

    std::string Get(const std::string& name, const std::string& inst) { return m_Csf.Get(name, inst); }

    CsfFixture m_Csf;
    std::unique_ptr<SdpInputController> m_Controller;
};

TEST_F(SdpInputControllerTest, VideoFileOnChannelTwoFillsBothPathsAndSavesForGroupOne)
{
    const std::string path = Place("video.sdp", ReadSource(VIDEO_FILE));
    // Channel 2 fills the rows whose first component is 2 and saves group 1; the file is deleted
    // once it has been processed.
    EXPECT_EQ(Upload("VideoSdp.ch2", path), "1");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".2.1.1.1"), "239.1.2.3");
    EXPECT_EQ(Get("ipmxinputPort", ".2.1.1.1"), "5010");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".2.2.1.1"), "239.1.2.4");
    EXPECT_EQ(Get("ipmxinputPort", ".2.2.1.1"), "5012");
    EXPECT_FALSE(Exists(path));

    const SdpInputController::VideoParams_t saved = m_Controller->GetSavedVideo(1);
    EXPECT_EQ(saved.videoFormat, DISPLAY_TYPE_1920x1080P_5994);
    EXPECT_EQ(saved.chromaFormat, VIDEO_CHROMA_YCBCR422);
    EXPECT_EQ(saved.colorDepth, VIDEO_COLOR_DEPTH_10);
    EXPECT_EQ(saved.colorimetry, COLORIMETRY_BT709);
    // Only the group that matches the channel is written.
    EXPECT_EQ(m_Controller->GetSavedVideo(0).videoFormat, 0U) << "group 0 must stay untouched";
}

TEST_F(SdpInputControllerTest, PlainVideoRowActsAsChannelOne)
{
    // A row without a channel suffix behaves like ch1: it writes the .1 rows and group 0.
    EXPECT_EQ(Upload("VideoSdp", Place("v.sdp", ReadSource(VIDEO_FILE))), "1");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.1.1"), "239.1.2.3");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.2.1.1"), "239.1.2.4");
    EXPECT_EQ(m_Controller->GetSavedVideo(0).videoFormat, DISPLAY_TYPE_1920x1080P_5994);
}

TEST_F(SdpInputControllerTest, FileSizeLimitIsInclusive)
{
    // Pads the description with a session attribute up to the exact size.
    std::string text = ReadSource(VIDEO_FILE);
    const std::string head = "a=x-pad:";
    for (const size_t size : {size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(size);
        // The pad length leaves room for the 8-byte head and the closing CRLF. For a 3000-byte
        // description and size 4096, that is 4096 − 3000 − 8 − 2 = 1086 'p's.
        std::string padded = text + head + std::string(size - text.size() - head.size() - 2, 'p') + "\r\n";
        ASSERT_EQ(padded.size(), size);
        // A new capture on each pass, so the 4097 check sees only the log of its own upload.
        TestSupport::LogCapture log("sw.sdpinputcontroller");
        const std::string path = Place("big.sdp", padded);
        const std::string status = Upload("VideoSdp.ch1", path);
        // The file is deleted whether it is accepted or refused.
        EXPECT_FALSE(Exists(path));
        if (size == 4096) {
            EXPECT_EQ(status, "1");
        } else {
            EXPECT_EQ(status, "5");
            EXPECT_TRUE(log.Contains("File size 4097 is more than 4096"));
        }
    }
}

TEST_F(SdpInputControllerTest, AudioOnlyFileOnVideoRowChangesNoRow)
{
    TestSupport::LogCapture log("sw.sdpinputcontroller");
    const std::string before = Get("ipmxinputIpAddress", ".1.1.1.1");
    const std::string path = Place("audio.sdp", AudioFile("L24/48000/2", "1"));
    // The file parses but has no video media: the status is 4, no row is changed, and the file is
    // still deleted.
    EXPECT_EQ(Upload("VideoSdp", path), "4");
    EXPECT_TRUE(log.Contains("No video info in sdp"));
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.1.1"), before);
    EXPECT_FALSE(Exists(path));
}

TEST_F(SdpInputControllerTest, FilesOutsideTheUploadDirectoryOrLinksAreLeftAlone)
{
    const std::string outside = "/etc/secret.sdp";
    (void)m_Csf.Root().WriteFile(outside, ReadSource(VIDEO_FILE));
    (void)Place("other.txt", "");
    // The link sits inside the upload directory but points outside it. It must be refused and left
    // in place, which Exists checks through lstat.
    ASSERT_EQ(::symlink(m_Csf.Root()(outside).c_str(), m_Csf.Root()("/mnt/upload/link.sdp").c_str()), 0);
    (void)m_Csf.Root().WriteFile("/mnt/other/x.sdp", ReadSource(VIDEO_FILE));
    // A sibling whose name begins with the upload directory's is outside it all the same.
    (void)m_Csf.Root().WriteFile("/mnt/uploadx/x.sdp", ReadSource(VIDEO_FILE));
    struct Case {
        const char* path;
        const char* status;
    };
    // Status 5 covers every way of leaving the upload directory: directly, through '..', through a
    // link, or through a sibling that shares the name prefix. Status 3 covers a path with no file,
    // including the empty path.
    const Case cases[] = {
        {"/mnt/upload/link.sdp", "5"},
        {"/etc/secret.sdp", "5"},
        {"/mnt/upload/../other/x.sdp", "5"},
        {"/mnt/uploadx/x.sdp", "5"},
        {"/mnt/upload/../uploadx/x.sdp", "5"},
        {"/mnt/upload/missing.sdp", "3"},
        {"", "3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Upload("VideoSdp.ch1", c.path), c.status) << c.path;
    }
    EXPECT_TRUE(Exists("/mnt/upload/link.sdp"));
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists("/mnt/other/x.sdp"));
    EXPECT_TRUE(Exists("/mnt/uploadx/x.sdp"));
    // No case wrote a receiver row, so both paths keep their default address.
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.1.1"), "0.0.0.0");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.2.1.1"), "0.0.0.0");
}

TEST_F(SdpInputControllerTest, VideoTextsGiveFormats)
{
    struct Case {
        const char* width;
        const char* height;
        const char* rate;
        uint32_t format;
    };
    const Case cases[] = {
        {"1920", "1080", "60000/1001", DISPLAY_TYPE_1920x1080P_5994},
        {"1920", "1080", "50", DISPLAY_TYPE_1920x1080P_5000},
        {"", "", "50", DISPLAY_TYPE_1920x1080P_5000}, // empty size keeps 1920 x 1080
        {"1920", "1080", "60000/0", 0},
        {"1920", "1080", "", 0},
        {"wide", "1080", "50", 0},
    };
    // All cases share group 0, so each one overwrites the last. The 60000/0 case follows a valid
    // one and expects 0, which shows that a failed conversion stores 0 rather than keeping the
    // earlier format.
    for (const Case& c : cases) {
        Cmf::Sdp::VideoInfo_t info;
        info.width = c.width;
        info.height = c.height;
        info.exactFrameRate = c.rate;
        m_Controller->SaveVideoParams(info, 0);
        EXPECT_EQ(m_Controller->GetSavedVideo(0).videoFormat, c.format) << c.width << "x" << c.height << "@" << c.rate;
    }
}

TEST_F(SdpInputControllerTest, AudioCodesGiveSettingsAndWarnedDefaults)
{
    struct Case {
        uint32_t bitDepth;
        uint32_t sampleRate;
        uint32_t channels;
        uint32_t packetTime;
        SdpInputController::AudioParams_t expected;
        const char* warning;
    };
    // The inputs are the parser's codes. Each expected value lists audioMode, sampleRate,
    // bitDepth, packetInterval and channelNumber, in the order they are checked below. In every
    // row the mode is 3 with 2 channels and 5 with 8 channels, except the row with an unknown bit
    // depth, which expects mode 0.
    const Case cases[] = {
        {1, 1, 1, 3, {3, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2}, nullptr},
        {0, 0, 4, 0, {5, AUDIO_SAMPLE_RATE_44100, AUDIO_BIT_DEPTH_16, AUDIO_PACKET_INTERVAL_125US, 8}, nullptr},
        {1,
         2,
         6,
         3,
         {5, AUDIO_SAMPLE_RATE_96000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 8},
         "Audio channel count 6 exceeds server limit (8), set to 8"},
        {1,
         1,
         11,
         3,
         {3, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2},
         "Unknown audio channel count from SDP: 11, set to 2"},
        {2,
         1,
         1,
         3,
         {0, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2},
         "Unknown audio bit depth from SDP: 2, set to 24"},
        {1,
         3,
         1,
         3,
         {3, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2},
         "Unknown audio sample rate from SDP: 3, set to 48000"},
        {1,
         1,
         1,
         2,
         {3, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2},
         "Audio packet time 2 not directly supported, set to 1000US"},
        {1,
         1,
         1,
         7,
         {3, AUDIO_SAMPLE_RATE_48000, AUDIO_BIT_DEPTH_24, AUDIO_PACKET_INTERVAL_1MS, 2},
         "Unknown audio packet time from SDP: 7, set to 1000US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitDepth << "/" << c.sampleRate << "/" << c.channels << "/"
                                        << c.packetTime);
        TestSupport::LogCapture log("sw.sdpinputcontroller");
        Cmf::Sdp::AudioInfo_t info;
        info.bitDepth = c.bitDepth;
        info.sampleRate = c.sampleRate;
        info.channelCount = static_cast<Cmf::Sdp::AudioChannelCount_e>(c.channels);
        info.packetTime = c.packetTime;
        // Every case saves to group 1, so each case replaces the previous one.
        m_Controller->SaveAudioParams(info, 1);
        const SdpInputController::AudioParams_t saved = m_Controller->GetSavedAudio(1);
        EXPECT_EQ(saved.audioMode, c.expected.audioMode);
        EXPECT_EQ(saved.sampleRate, c.expected.sampleRate);
        EXPECT_EQ(saved.bitDepth, c.expected.bitDepth);
        EXPECT_EQ(saved.packetInterval, c.expected.packetInterval);
        EXPECT_EQ(saved.channelNumber, c.expected.channelNumber);
        // A null warning asserts nothing about the log; it does not check that no warning was
        // written.
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.Contains(c.warning));
        }
    }
}

// The settings that VarWriteOrder watches, recorded as name=value in the order they are written.
const std::vector<std::string> AUDIO_NAMES = {
    "st2110inputaudioAes67Enable",         "st2110inputaudioAes67SampleRate",    "st2110inputaudioAes67BitDepth",
    "st2110inputaudioAes67PacketInterval", "st2110inputaudioAes67ChannelNumber", "st2110inputaudioMode",
    "st2110inputaudioSampleRate",          "st2110inputaudioBitDepth",           "st2110inputaudioPacketInterval",
    "st2110inputaudioChannelNumber",
};

TEST_F(SdpInputControllerTest, AudioFallbackWaitsWhileRtcpDescribesAudioThenWritesOnce)
{
    // The product default for the enable value is 2.
    EXPECT_EQ(Get("st2110inputaudioAes67Enable", ".1"), "2");
    ASSERT_EQ(Upload("AudioSdp", Place("a.sdp", AudioFile("L24/48000/2", "1"))), "1");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.2.1"), "239.5.6.7");
    EXPECT_EQ(Get("ipmxinputPort", ".1.1.2.1"), "5020");
    // The second upload replaces the first as the pending settings for group 0.
    ASSERT_EQ(Upload("AudioSdp", Place("b.sdp", AudioFile("L16/44100/8", "0.125"))), "1");

    TestSupport::VarWriteOrder order(m_Csf.Engine(), AUDIO_NAMES);
    (void)m_Csf.Engine().UpdateVar("st2110inputaudioAes67Enable", ".1", "1");
    // As these tests use them, the arguments are: whether RTCP describes audio, the audio group,
    // whether RTCP describes video, and the video group. While audio is described, only the enable
    // value is set back to 2.
    m_Controller->UpdateSdpSettings(true, 0, true, 0);
    EXPECT_EQ(Get("st2110inputaudioAes67Enable", ".1"), "2");
    EXPECT_EQ(Get("st2110inputaudioSampleRate", ".1"), "3") << "settings must wait while audio is valid";

    m_Controller->UpdateSdpSettings(false, 0, true, 0);
    const std::vector<std::string> heard = order.Writes();
    // The two test writes of the enable value come first.
    ASSERT_GE(heard.size(), 3U);
    // The fall-back writes the enable value before any other audio setting.
    EXPECT_EQ(heard[2], "st2110inputaudioAes67Enable=1");
    EXPECT_EQ(Get("st2110inputaudioSampleRate", ".1"), "2"); // the second upload: 44100 Hz
    EXPECT_EQ(Get("st2110inputaudioChannelNumber", ".1"), "8");
    EXPECT_EQ(Get("st2110inputaudioMode", ".1"), "5");
    EXPECT_EQ(Get("st2110inputaudioPacketInterval", ".1"), "1");

    (void)m_Csf.Engine().UpdateVar("st2110inputaudioSampleRate", ".1", "7");
    // The sample rate is changed by hand, and a repeated call must not restore the uploaded value.
    m_Controller->UpdateSdpSettings(false, 0, true, 0);
    EXPECT_EQ(Get("st2110inputaudioSampleRate", ".1"), "7") << "an upload is applied once";
    m_Controller->UpdateSdpSettings(false, 1, true, 0);
    EXPECT_EQ(Get("st2110inputaudioSampleRate", ".1"), "7") << "group 1 has nothing pending";
}

TEST_F(SdpInputControllerTest, VideoFallbackWritesOnlyNonZeroFields)
{
    Cmf::Sdp::VideoInfo_t info;
    info.width = "1920";
    info.height = "1080";
    info.exactFrameRate = "50";
    info.depth = "16"; // no colour depth code
    info.sampling = 1;
    info.colorimetry = 2;
    // Saved for group 1. Depth 16 has no colour depth code, so that field stays 0.
    m_Controller->SaveVideoParams(info, 1);
    (void)m_Csf.Engine().UpdateVar("videodecodeNativeColorDepth", ".1", "3");

    // Group 1 is the video group here. While video is described, nothing is written and the format
    // keeps its default of 0.
    m_Controller->UpdateSdpSettings(true, 0, true, 1);
    EXPECT_EQ(Get("videodecodeNativeFormat", ".1"), "0") << "video is described by RTCP";
    m_Controller->UpdateSdpSettings(true, 0, false, 1);
    EXPECT_EQ(Get("videodecodeNativeFormat", ".1"), std::to_string(DISPLAY_TYPE_1920x1080P_5000));
    EXPECT_EQ(Get("videodecodeNativeChromaFormat", ".1"), std::to_string(VIDEO_CHROMA_YCBCR422));
    EXPECT_EQ(Get("videodecodeNativeColorimetry", ".1"), std::to_string(COLORIMETRY_BT2020));
    EXPECT_EQ(Get("videodecodeNativeColorDepth", ".1"), "3") << "a zero field is not written";
}

// The fall-back driven by a receiving RTCP controller over the logic's RTCP buffers, wired as
// the composition wires it. The engine runs without definitions, as the RTCP controller's
// own inputs (the active source and the AV groups) are set directly.
class SdpFallbackRtcpTest : public SdpInputControllerTest {
protected:
    // m_Rtcp and m_Hal are both built over the same fake memory adapter, m_Mem.
    SdpFallbackRtcpTest() : SdpInputControllerTest(""), m_Rtcp(m_Mem), m_Hal(m_Mem)
    {
        CSF::CServerDataEngine& engine = m_Csf.Engine();
        (void)engine.UpdateVar("inputselectionActiveSrc", ".0", "3");
        (void)engine.UpdateVar("inputselectionIpGroup", ".0", "1");
        (void)engine.UpdateVar("inputselectionAudioIpGroup", ".0", "1");
        (void)engine.UpdateVar("unitMode", ".0", "1");
        TestSupport::LinkLogicImage(m_Csf.Root(), "rx");
        m_RtcpController = std::make_unique<RtcpController>(m_Csf.Server(), m_Schedule, m_Hal);
        // All members, including m_Fallback, are initialised before this body runs. m_Fallback
        // calls UpdateSdpSettings on the base fixture's controller.
        m_RtcpController->SubscribeRtcpRcv(m_Fallback);
    }
    ~SdpFallbackRtcpTest() override
    {
        // Unsubscribes while both controllers are still alive; the base destructor then releases
        // SdpInputController.
        m_RtcpController->UnSubscribeRtcpRcv(m_Fallback);
        m_RtcpController.reset();
    }
    void Run(uint64_t ms)
    {
        XP::CClock::Advance(ms);
        // Runs due tasks until a pass finds none, so tasks that earlier tasks made due also run
        // within the same advance.
        while (m_Schedule.RunDue() > 0) {
        }
    }

    // Declared first among these members, so the manual clock is in place before the schedule and
    // controllers are built, and it is destroyed after them.
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    TestSupport::FakeRtcpBuffers m_Rtcp;
    IpmxFpgaHal m_Hal;
    std::unique_ptr<RtcpController> m_RtcpController;
    // Uses the base's controller pointer, which already exists because the base is constructed
    // before any member here.
    RtcpController::RtcpRcvFunctor_t m_Fallback{m_Controller.get(), &SdpInputController::UpdateSdpSettings};
};

TEST_F(SdpFallbackRtcpTest, FirstReportWithoutAudioWritesTheLastUploadOnceEnableFirst)
{
    ASSERT_EQ(Upload("AudioSdp", Place("a.sdp", AudioFile("L24/48000/2", "1"))), "1");
    ASSERT_EQ(Upload("AudioSdp", Place("b.sdp", AudioFile("L16/44100/8", "0.125"))), "1");
    // The plain video row saves group 0, whose format is expected below.
    ASSERT_EQ(Upload("VideoSdp", Place("v.sdp", ReadSource(VIDEO_FILE))), "1");

    // Audio described by RTCP: the enable value returns to 2 and the settings wait.
    m_Rtcp.SetValid(0, true);
    m_Rtcp.SetValid(1, true);
    (void)m_Csf.Engine().UpdateVar("st2110inputaudioAes67Enable", ".1", "1");
    // With both buffers valid, one 100 ms run only resets the enable value to 2 and leaves the
    // uploaded 8 channels unwritten.
    Run(100);
    EXPECT_EQ(Get("st2110inputaudioAes67Enable", ".1"), "2");
    EXPECT_NE(Get("st2110inputaudioChannelNumber", ".1"), "8");

    TestSupport::VarWriteOrder order(m_Csf.Engine(), AUDIO_NAMES);
    m_Rtcp.SetValid(0, false);
    m_Rtcp.SetValid(1, false);
    // With the buffers invalid, the next reports write the last uploads (44100 Hz, 8 channels and
    // the video format), with the enable value first.
    Run(100);
    const std::vector<std::string> heard = order.Writes();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "st2110inputaudioAes67Enable=1");
    EXPECT_EQ(Get("st2110inputaudioChannelNumber", ".1"), "8");
    EXPECT_EQ(Get("st2110inputaudioSampleRate", ".1"), "2");
    EXPECT_EQ(Get("videodecodeNativeFormat", ".1"), std::to_string(DISPLAY_TYPE_1920x1080P_5994));

    // Later reports without information write nothing more.
    const size_t writes = order.Writes().size();
    // Later runs see the same state, but the pending settings were used up, so nothing more is
    // written.
    Run(400);
    EXPECT_EQ(order.Writes().size(), writes);
}

} // namespace

} // namespace SdpInputControllerTestFile
