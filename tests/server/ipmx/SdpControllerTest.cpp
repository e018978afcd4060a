/*
 * Runs SdpController against a parameter server loaded with the product definitions, three network
 * adapters and an IpmxOutput sender for instance .1. All of these are set up before Start builds
 * the controller, so it can describe the sender's rows at once. Set stores values directly and
 * Write commits them as a client would; Generate writes the request parameter and returns the
 * status left behind, which is 1 after success and 2 after failure. File reads back what a
 * generation wrote in the SDP directory, while Audio and Video read the description the controller
 * holds in memory. Tests outside the fixture call the static helpers directly.
 */
#include "ipmx/SdpController.h"

// Covers the SDP generator on a parameter server with the product's definitions, fed by the
// real IPMX sender's rows (unit mode 1, where the sender only keeps its rows): file names
// from host names, the four files and their URLs, the bandwidth line, the rewrites of the
// media part only, a failed generation keeping the old files and URLs, row, adapter and
// format changes with their bad input, the sink filters, the field operations, the reference
// clock, and generations racing row changes on several threads.
#include "hal/IpFpgaHal.h"
#include "ipmx/IpmxOutput.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace SdpControllerTestFile {

namespace {

using Cmf::Sdp;

// Counts overlapping matches, because each search starts one past the last match; "aa" appears
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class SdpControllerTest : public ::testing::Test {
protected:
    SdpControllerTest() : m_Csf(TestSupport::ProductDefinitions()), m_Hal(m_Mem)
    {
        // Adapter indexes 0, 1 and 2 sit on instances .1 to .3, so connector and adapter changes
        // can be told apart by address and MAC.
        AddAdapter(".1", 0, "192.168.1.100", "02:00:00:00:00:01");
        AddAdapter(".2", 1, "192.168.2.100", "02:00:00:00:00:02");
        AddAdapter(".3", 2, "10.20.30.40", "02:00:00:00:00:03");
        Set("unitMode", ".0", "1");
        TestSupport::LinkLogicImage(m_Csf.Root(), "rx");
        Set("videoencodeOutputFormat", ".1", "41"); // 1920x1080p 59.94
        Set("videoencodeOutputChromaFormat", ".1", "3");
        Set("videoencodeOutputColorDepth", ".1", "2");
        Set("hdmiinputVideoColorimetry", ".1", "3");
        // The sender for .1 must exist before Start, since the controller describes the rows it
        // published.
        m_Sender = std::make_unique<IpmxOutput>(m_Csf.Server(), CSF::COid(".1"), m_Schedule, m_Hal);
        // Generation writes into this directory, so it is made before any test generates.
        m_Csf.Root().MkDir(SdpController::SDP_DIRECTORY);
    }
    ~SdpControllerTest() override
    {
        // The controller goes before the sender whose rows it reads.
        m_Controller.reset();
        m_Sender.reset();
    }

    void AddAdapter(const char* inst, int index, const char* address, const char* mac)
    {
        Set("networkadapterIndex", inst, std::to_string(index));
        Set("networkadapterIpAddress", inst, address);
        Set("networkadapterMacAddress", inst, mac);
    }
    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(inst), value);
    }
    // A client write, committed as the parameter server does.
    void Write(const std::string& name, const std::string& inst, const std::string& value)
    {
        // A failed write stops the test, so a status read after it always follows a committed
        // request.
        const CSF::CRet ret = m_Csf.Set(name, inst, value);
        ASSERT_TRUE(ret.IsSuccess()) << name << inst << "=" << value << ": " << ret.Message();
    }
    SdpController& Start()
    {
        m_Controller = std::make_unique<SdpController>(m_Csf.Server(), m_Schedule);
        return *m_Controller;
    }
    std::string Get(const std::string& name) { return m_Csf.Get(name, ".0"); }
    std::string File(const std::string& name) const
    {
        return m_Csf.Root().ReadFile(std::string(SdpController::SDP_DIRECTORY) + name);
    }
    std::string Generate()
    {
        // The status is read right after the write, so generation completes within the committed
        // write.
        Write("sdpoutputSdpGenerate", ".0", "1");
        return Get("sdpoutputSdpGenerateStatus");
    }
    // Both read the description the controller currently holds, not the files.
    std::vector<Sdp::AudioInfo_t> Audio() { return m_Controller->GetSdp().GetAudioInfo(); }
    std::vector<Sdp::VideoInfo_t> Video() { return m_Controller->GetSdp().GetVideoInfo(); }

    TestSupport::CsfFixture m_Csf;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    IpFpgaHal m_Hal;
    std::unique_ptr<IpmxOutput> m_Sender;
    std::unique_ptr<SdpController> m_Controller;
};

TEST_F(SdpControllerTest, HostNamesGiveTheFileNamesAndEachGenerationWritesIdenticalPairs)
{
    const struct {
        const char* host;
        const char* name;
    } cases[] = {
        {"", "sollwind.sdp"},
        {"(none)", "sollwind.sdp"},
        {"enc-01", "enc-01.sdp"},
        {"drawing_2.lab", "drawing_2.lab.sdp"},
        {"../../etc/passwd", "sollwind.sdp"},
        {"a/b", "sollwind.sdp"},
        {".", "sollwind.sdp"},
        {"..", "sollwind.sdp"},
        {"enc 01", "sollwind.sdp"},
    };
    // Empty and "(none)" fall back to the default name, as do names with a slash or a space and
    // names made only of dots; letters, digits, dashes, underscores and inner dots are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // The host name is set before Start, which reads it for the file name.
        Set("networksettingsHostnameNew", ".0", c.host);
        Start();
        EXPECT_EQ(m_Controller->GetFileName(), c.name);
        ASSERT_EQ(Generate(), "1");
        EXPECT_EQ(Get("sdpoutputVideoSdpUrl"), std::string("/sdp/video_") + c.name);
        EXPECT_EQ(Get("sdpoutputAudioSdpUrl"), std::string("/sdp/audio_") + c.name);
        const std::string video = File(std::string("video_") + c.name);
        const std::string audio = File(std::string("audio_") + c.name);
        EXPECT_NE(video.find("m=video"), std::string::npos);
        EXPECT_NE(audio.find("m=audio"), std::string::npos);
        // Each file has a .txt twin with identical content.
        EXPECT_EQ(File(std::string("video_") + c.name + ".txt"), video);
        EXPECT_EQ(File(std::string("audio_") + c.name + ".txt"), audio);
        // Dropping the controller lets the next case start with its own host name.
        m_Controller.reset();
    }
    // The path-like host name left nothing outside the SDP directory.
    EXPECT_FALSE(m_Csf.Root().Exists("/etc/passwd.sdp"));
}

TEST_F(SdpControllerTest, AHostNameChangeNamesTheNextGenerationOnly)
{
    Set("networksettingsHostnameNew", ".0", "enc-01");
    Start();
    ASSERT_EQ(Generate(), "1");
    // A written host name does not move the URLs until the next request.
    Write("networksettingsHostnameNew", ".0", "enc-02");
    EXPECT_EQ(Get("sdpoutputVideoSdpUrl"), "/sdp/video_enc-01.sdp");
    ASSERT_EQ(Generate(), "1");
    EXPECT_EQ(Get("sdpoutputVideoSdpUrl"), "/sdp/video_enc-02.sdp");
    // The earlier pair stays where it was.
    EXPECT_TRUE(m_Csf.Root().Exists("/rfs/active/sdp/video_enc-01.sdp"));
    // The header keeps the name it started with.
    EXPECT_NE(File("video_enc-02.sdp").find("s=enc-01\r\n"), std::string::npos);
}

TEST_F(SdpControllerTest, TheVideoFileCarriesABandwidthLineBeforeEachSourceFilterAndTheAudioFileNone)
{
    Start();
    const struct {
        const char* bitrate;
        const char* line;
    } cases[] = {{"1234567", "b=AS:1234\r\n"}, {"999", "b=AS:0\r\n"}, {"0", "b=AS:0\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitrate);
        Set("videoencodeOutBitrateStatus", ".1", c.bitrate);
        ASSERT_EQ(Generate(), "1");
        const std::string video = File("video_sollwind.sdp");
        EXPECT_EQ(Count(video, "a=source-filter:"), 2u) << video;
        // The line sits directly before each of the two source filters, one per video path.
        EXPECT_EQ(Count(video, std::string(c.line) + "a=source-filter:"), 2u) << video;
        EXPECT_EQ(Count(video, "b=AS:"), 2u);
        EXPECT_EQ(Count(File("audio_sollwind.sdp"), "b=AS:"), 0u);
    }
}

TEST_F(SdpControllerTest, OnlyTheMediaPartIsRewrittenForJpegXs)
{
    Set("networksettingsHostnameNew", ".0", "drawing-01");
    Start();
    ASSERT_EQ(Generate(), "1");
    // With this setup the video is described as JPEG XS, while the session lines keep the host
    // name.
    const std::string video = File("video_drawing-01.sdp");
    EXPECT_NE(video.find("s=drawing-01\r\n"), std::string::npos) << video;
    EXPECT_EQ(Count(video, "a=rtpmap:112 jxsv/90000\r\n"), 2u) << video;
    EXPECT_EQ(Count(video, "SSN=ST2110-22:2022;"), 2u);
    EXPECT_EQ(video.find("SSN=ST2110-20:2017;"), std::string::npos);
    // After the first m= line nothing mentions raw.
    EXPECT_EQ(video.substr(video.find("m=")).find("raw"), std::string::npos);
    EXPECT_NE(File("audio_drawing-01.sdp").find("s=drawing-01\r\n"), std::string::npos);
}

TEST_F(SdpControllerTest, AFailedGenerationKeepsStatusTwoAndTheOldFilesAndUrls)
{
    Start();
    ASSERT_EQ(Generate(), "1");
    const std::string oldVideo = File("video_sollwind.sdp");
    const std::string oldAudio = File("audio_sollwind.sdp");

    // Something else holds the name of the last temporary file: three of four are written,
    // and still nothing is replaced.
    Write("ipmxoutputDestinationPort", ".1.1.1.1", "6000");
    // A directory at the last of the four temporary names makes that write fail after three
    // succeed.
    m_Csf.Root().MkDir("/rfs/active/sdp/audio_sollwind.sdp.txt.tmp");
    TestSupport::LogCapture log("sw.sdpcontroller");
    EXPECT_EQ(Generate(), "2");
    // The failure is logged exactly once.
    EXPECT_EQ(log.Count("Generate SDP Files failed"), 1u);
    EXPECT_EQ(File("video_sollwind.sdp"), oldVideo);
    EXPECT_EQ(File("video_sollwind.sdp.txt"), oldVideo);
    EXPECT_EQ(File("audio_sollwind.sdp"), oldAudio);
    // The failure also removes the temporary file already written for the first of the four.
    EXPECT_FALSE(m_Csf.Root().Exists("/rfs/active/sdp/video_sollwind.sdp.tmp"));

    // Under another name the URLs would move; they stay on the files that exist.
    Write("networksettingsHostnameNew", ".0", "enc-01");
    // This blocks the first temporary name under the new host name.
    m_Csf.Root().MkDir("/rfs/active/sdp/video_enc-01.sdp.tmp");
    EXPECT_EQ(Generate(), "2");
    EXPECT_EQ(Get("sdpoutputVideoSdpUrl"), "/sdp/video_sollwind.sdp");
    EXPECT_EQ(Get("sdpoutputAudioSdpUrl"), "/sdp/audio_sollwind.sdp");
    // No file under the new name appears.
    EXPECT_FALSE(m_Csf.Root().Exists("/rfs/active/sdp/audio_enc-01.sdp"));

    // Once the way is clear, a request writes the new description.
    std::filesystem::remove(m_Csf.Root()("/rfs/active/sdp/video_enc-01.sdp.tmp"));
    ASSERT_EQ(Generate(), "1");
    EXPECT_NE(File("video_enc-01.sdp").find("m=video 6000 "), std::string::npos);
}

TEST_F(SdpControllerTest, AFileNameThatIsALinkIsNotWrittenThrough)
{
    Start();
    const std::string target = m_Csf.Root().WriteFile("/etc/important", "keep");
    // A link placed at the first temporary name makes generation fail instead of writing to its
    // target.
    std::filesystem::create_symlink(target, m_Csf.Root()("/rfs/active/sdp/video_sollwind.sdp.tmp"));
    EXPECT_EQ(Generate(), "2");
    EXPECT_EQ(m_Csf.Root().ReadFile("/etc/important"), "keep");
}

TEST_F(SdpControllerTest, StartUpDescribesBothVideoPathsAndOneAudioStreamFromTheSendersRows)
{
    Start();
    const auto video = Video();
    ASSERT_EQ(video.size(), 2u);
    // Address and port come from the sender's default rows, and the source is adapter .1's
    // address.
    EXPECT_EQ(video[0].destinationAddress, "239.192.1.1");
    EXPECT_EQ(video[0].port, "5004");
    EXPECT_EQ(video[0].sourceAddress, "192.168.1.100");
    EXPECT_EQ(video[0].index, 0u);
    EXPECT_EQ(video[1].destinationAddress, "239.192.2.1");
    EXPECT_EQ(video[1].index, 1u);
    // 1080p59.94, 4:2:2, 10 bits, BT.709, totals 2200 x 1125.
    EXPECT_EQ(video[0].sampling, Sdp::SAMPLING_YCBCR_422);
    EXPECT_EQ(video[0].depth, "10");
    EXPECT_EQ(video[0].width, "1920");
    EXPECT_EQ(video[0].height, "1080");
    EXPECT_EQ(video[0].exactFrameRate, "60000/1001");
    EXPECT_EQ(video[0].colorimetry, Sdp::COLORIMETRY_BT709);
    EXPECT_EQ(video[0].tcs, Sdp::TCS_SDR);
    // 2200 × 1125 × 60000 / 1001 = 148351648.35, truncated.
    EXPECT_EQ(video[0].pixelClock, "148351648");
    EXPECT_EQ(video[0].vTotal, "1125");
    EXPECT_EQ(video[0].hTotal, "2200");
    EXPECT_EQ(video[0].interlace, "");
    EXPECT_EQ(video[0].profile, "IPMX");

    // The audio rows .1.1.2.1 and .1.2.2.1 are one stream on two paths.
    const auto audio = Audio();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].destinationAddress, "239.192.1.2");
    EXPECT_EQ(audio[0].index, 0u);
    // Six attribute codes, in the order used by the first description of the stream.
    EXPECT_EQ(audio[0].attributeOrder, (std::vector<uint32_t>{1, 2, 5, 3, 4, 0}));
    EXPECT_EQ(audio[0].channelCount, Sdp::AUDIO_CHANNEL_COUNT_2);
    EXPECT_EQ(audio[1].destinationAddress, "239.192.2.2");
    EXPECT_EQ(audio[1].index, 1u);
    // The second path of the same stream carries no list, and the config counts one audio stream.
    EXPECT_TRUE(audio[1].attributeOrder.empty());
    EXPECT_EQ(m_Controller->GetConfig().audio.size(), 1u);
}

TEST_F(SdpControllerTest, TheFirstDescriptionOfAStreamCarriesTheSixCodeList)
{
    Start();
    // With path 1's audio row off, path 2 (index 1) comes first and now carries the list.
    Write("ipmxoutputState", ".1.1.2.1", "0");
    auto audio = Audio();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].index, 1u);
    EXPECT_EQ(audio[0].attributeOrder, (std::vector<uint32_t>{1, 2, 5, 3, 4, 0}));
    Write("ipmxoutputState", ".1.2.2.1", "false");
    // With both audio rows off, no audio is described.
    EXPECT_TRUE(Audio().empty());
    // Both video paths are described whatever their state.
    Write("ipmxoutputState", ".1.1.1.1", "0");
    EXPECT_EQ(Video().size(), 2u);
}

TEST_F(SdpControllerTest, RowValuesFollowTheTextToNumberRule)
{
    Start();
    Write("ipmxoutputState", ".1.1.2.1", "0");
    Write("ipmxoutputState", ".1.2.2.1", "0");
    ASSERT_TRUE(Audio().empty());
    const struct {
        const char* text;
        bool enabled;
    } states[] = {{"true", true}, {"0", false}, {"TRUE", true}, {"false", false}, {"2", true}, {"x", false}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.text);
        Write("ipmxoutputState", ".1.1.2.1", s.text);
        EXPECT_EQ(Audio().size(), s.enabled ? 1u : 0u);
    }
    Write("ipmxoutputDestinationPort", ".1.1.1.1", "70000");
    // 70000 wraps to 70000 − 65536 = 4464.
    EXPECT_EQ(Video()[0].port, "4464");
    Write("ipmxoutputDestinationIpAddress", ".1.2.1.1", "239.5.6.7");
    EXPECT_EQ(Video()[1].destinationAddress, "239.5.6.7");
    // The AV group 1 sender's rows are not described.
    Set("ipmxoutputDestinationPort", ".2.1.1.1", "7000");
    // The port stays at the earlier 4464.
    EXPECT_EQ(Video()[0].port, "4464");
}

TEST_F(SdpControllerTest, ConnectorsChooseTheAdapterWhoseAddressAndMacDescribeThePath)
{
    Start();
    const struct {
        const char* connector;
        const char* address;
        const char* clock;
    } cases[] = {
        {"2", "192.168.2.100", "02-00-00-00-00-02"}, {"3", "10.20.30.40", "02-00-00-00-00-03"},
        {"1", "192.168.1.100", "02-00-00-00-00-01"}, {"5", "192.168.1.100", "02-00-00-00-00-01"},
        {"0", "192.168.1.100", "02-00-00-00-00-01"},
    };
    // Connectors 2 and 3 select adapters .2 and .3, while 1, 5 and 0 all land on adapter .1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        Write("ipmxoutputConnector", ".1.2.1.1", c.connector);
        const auto video = Video();
        EXPECT_EQ(video[1].sourceAddress, c.address);
        EXPECT_EQ(video[1].refClockKind, Sdp::REF_CLOCK_LOCAL_MAC);
        // The local MAC reference is the chosen adapter's MAC written with dashes.
        EXPECT_EQ(video[1].refClock, c.clock);
        // Path 0 and the audio keep adapter .1's MAC.
        EXPECT_EQ(video[0].refClock, "02-00-00-00-00-01");
        EXPECT_EQ(Audio()[0].refClock, "02-00-00-00-00-01");
    }
}

TEST_F(SdpControllerTest, AdapterChangesRefreshThePathsOnThatAdapterOnly)
{
    Start();
    Write("ipmxoutputConnector", ".1.2.1.1", "2");
    // Adapter .1 now feeds path 0 only, since path 1 was moved to connector 2.
    Set("networkadapterIpAddress", ".1", "192.168.1.200");
    EXPECT_EQ(Video()[0].sourceAddress, "192.168.1.200");
    EXPECT_EQ(Video()[1].sourceAddress, "192.168.2.100");
    Set("networkadapterIpAddress", ".1", "0.0.0.0");
    EXPECT_EQ(Video()[0].sourceAddress, "192.168.1.200");

    // A new MAC arrives with the settings applied ("0"); "1" does nothing.
    Set("networkadapterMacAddress", ".2", "02:00:00:00:00:22");
    Set("networksettingsApplyNew", ".2", "1");
    EXPECT_EQ(Video()[1].refClock, "02-00-00-00-00-02");
    Set("networksettingsApplyNew", ".2", "0");
    // Only adapter .2's path takes the new MAC.
    EXPECT_EQ(Video()[1].refClock, "02-00-00-00-00-22");
    EXPECT_EQ(Video()[0].refClock, "02-00-00-00-00-01");
}

TEST_F(SdpControllerTest, OnlyTheWatchedInstancesOfTheFormatRebuildTheDescription)
{
    Start();
    const struct {
        const char* name;
        const char* inst;
        const char* value;
        bool rebuilds;
    } cases[] = {
        {"hdrStatus", ".1", "1", false},
        {"hdrStatus", ".0", "1", true},
        {"videoencodeOutputChromaFormat", ".2", "4", false},
        {"videoencodeOutputChromaFormat", ".1", "4", true},
        {"hdmiinputVideoColorimetry", ".2", "9", false},
        {"hdmiinputVideoColorimetry", ".1", "9", true},
        {"ipmxoutputDestinationPort", ".1.1.3.1", "9", false},
    };
    // rebuilds says whether the held description text changes after the Set.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.inst);
        // Comparing the message before and after a Set shows whether the change was taken.
        const std::string before = m_Controller->GetSdp().GetMessage();
        Set(c.name, c.inst, c.value);
        EXPECT_EQ(m_Controller->GetSdp().GetMessage() != before, c.rebuilds);
    }
    // After the three changes that were taken, hdrStatus 1 gives PQ, chroma 4 gives 4:4:4 and
    // colorimetry 9 gives BT.2020.
    EXPECT_EQ(Video()[0].tcs, Sdp::TCS_PQ);
    EXPECT_EQ(Video()[0].sampling, Sdp::SAMPLING_YCBCR_444);
    EXPECT_EQ(Video()[0].colorimetry, Sdp::COLORIMETRY_BT2020);
}

TEST(SdpControllerFieldTest, InsertFieldPlacesTheFieldBeforeEveryOccurrence)
{
    const struct {
        const char* text;
        const char* marker;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "XaXaa"},
        {"m\r\na=source-filter: 1\r\nm\r\na=source-filter: 2\r\n",
         "a=source-filter:", "m\r\nXa=source-filter: 1\r\nm\r\nXa=source-filter: 2\r\n"},
        {"no marker here", "a=source-filter:", "no marker here"},
        {"ab", "", "XaXbX"},
        {"", "x", ""},
    };
    // Matches may overlap, so "aa" is found at 0 and 1 in "aaa", giving "XaXaa"; an empty marker
    // inserts before each character and at the end.
    for (const auto& c : cases) {
        EXPECT_EQ(SdpController::InsertField(c.text, c.marker, "X"), c.expected) << c.text;
    }
}

TEST(SdpControllerFieldTest, ColorimetryOnOffAndNumberTranslations)
{
    // Only 2, 3, 9 and 10 map to their own values; everything else, up to UINT32_MAX, gives 6.
    const std::pair<uint32_t, uint32_t> colorimetry[] = {{0, 6}, {1, 6},  {2, 0},  {3, 1},  {4, 6},         {8, 6},
                                                         {9, 2}, {10, 2}, {11, 6}, {13, 6}, {UINT32_MAX, 6}};
    for (const auto& [in, out] : colorimetry) {
        EXPECT_EQ(SdpController::GetTranslatedColorimetry(static_cast<Colorimetry_e>(in)), out) << in;
    }
    // Only ENABLE_ON counts as on.
    EXPECT_TRUE(SdpController::Translate(ENABLE_ON));
    EXPECT_FALSE(SdpController::Translate(ENABLE_NONE));
    EXPECT_FALSE(SdpController::Translate(ENABLE_OFF));
    // Leading spaces are skipped and parsing stops at the first non-digit; values wrap modulo
    // 65536 (-1 gives 65535, 65536 gives 0); true and false in any case give 1 and 0, and other
    // text gives 0.
    const std::pair<const char*, uint16_t> numbers[] = {
        {"70000", 4464}, {"5004", 5004}, {"  12x", 12}, {"-1", 65535}, {"true", 1},
        {"TRUE", 1},     {"False", 0},   {"", 0},       {"abc", 0},    {"65536", 0},
    };
    for (const auto& [text, value] : numbers) {
        EXPECT_EQ(SdpController::TextToNumber(text), value) << text;
    }
    // Wraps without overflow trouble (the sanitizers watch).
    (void)SdpController::TextToNumber("99999999999999999999999");
}

TEST_F(SdpControllerTest, ThePtpReferenceClockFormNamesTheGrandmasterAndDomain)
{
    Start();
    // The source starts as local (true) and reads false once PTP is set.
    EXPECT_TRUE(m_Controller->GetRefClockSource());
    m_Controller->SetRefClockSource(SdpController::REF_CLOCK_SOURCE_PTP, 0x080011FFFE21E1B0ull);
    EXPECT_FALSE(m_Controller->GetRefClockSource());
    EXPECT_EQ(Video()[0].refClockKind, Sdp::REF_CLOCK_PTP);
    // The 64-bit identity becomes lower-case, dashed bytes after the IEEE1588-2008 prefix,
    // followed by the domain 127 after the last colon.
    EXPECT_EQ(Video()[0].refClock, "IEEE1588-2008:08-00-11-ff-fe-21-e1-b0:127");
    // Audio path 1 gets the same reference.
    EXPECT_EQ(Audio()[1].refClock, "IEEE1588-2008:08-00-11-ff-fe-21-e1-b0:127");
}

TEST_F(SdpControllerTest, GenerationsAndRowChangesOnSeveralThreadsAlwaysWriteWholePairs)
{
    Start();
    std::atomic<bool> stop{false};
    // Row and adapter changes keep arriving until stop, racing every generation below.
    std::thread rows([&] {
        for (int i = 0; !stop; ++i) {
            Set("ipmxoutputDestinationPort", ".1.1.1.1", std::to_string(5000 + i % 100));
            Set("networkadapterIpAddress", ".1", "192.168.1." + std::to_string(1 + i % 200));
        }
    });
    // Direct GenerateFile calls on another thread compete with the requests made through the
    // parameter.
    std::thread requests([&] {
        for (int i = 0; i < 50; ++i) {
            (void)m_Controller->GenerateFile();
        }
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Generate(), "1");
        const std::string video = File("video_sollwind.sdp");
        Sdp parsed;
        // Each file read back must parse and describe both video paths, so a half-written file
        // would fail here.
        EXPECT_TRUE(parsed.SetMessage(video));
        EXPECT_EQ(parsed.GetVideoInfo().size(), 2u);
    }
    requests.join();
    // stop is set only after the request thread is done, so rows keep changing for every request.
    stop = true;
    rows.join();
    ASSERT_EQ(Generate(), "1");
    // Once the threads are quiet, the pair is identical again.
    EXPECT_EQ(File("video_sollwind.sdp"), File("video_sollwind.sdp.txt"));
}

TEST_F(SdpControllerTest, ADestroyedControllerHearsNothing)
{
    Start();
    m_Controller.reset();
    // Neither the request nor the row change reaches a controller.
    Write("sdpoutputSdpGenerate", ".0", "1");
    Set("ipmxoutputDestinationPort", ".1.1.1.1", "6000");
    // The status stays at 0 and no file is written.
    EXPECT_EQ(Get("sdpoutputSdpGenerateStatus"), "0");
    EXPECT_FALSE(m_Csf.Root().Exists("/rfs/active/sdp/video_sollwind.sdp"));
}

} // namespace

} // namespace SdpControllerTestFile
