/*
 * Settings are written into the CSF engine with Set before Start builds the controller, which
 * takes them at construction; Change afterwards feeds a single update through HandleEvent as a
 * live event. Report asks the controller for its parameters for one AV group and type and
 * translates them into the word vector checked here. Received reports go the other way through
 * ParsePacket and are read back with GetRcvInfo. Video reports are 51 words; audio reports are 37
 * words on group 0 and 38 on group 1, which adds a codec word at the end.
 */
#include "ipmx/RtcpController.h"

// Covers the report codec of the RTCP controller: the words of a video and an audio report
// built from an AV group's settings (checked as raw words), the chroma and colorimetry names
// both ways, the media-change counters, and the decoding of received words with its clamps,
// defaults and wrong sizes. The controller runs in an invalid unit mode, so it writes nothing
// by itself and every report here is one the test asks for.
#include "hal/IpmxFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace RtcpControllerCodecTestFile {

namespace {

using Param_t = RtcpController::RtcpParam_t;
constexpr auto VIDEO = IpmxCommon::IPMX_TYPE_VIDEO;
constexpr auto AUDIO = IpmxCommon::IPMX_TYPE_AUDIO;

class RtcpControllerCodecTest : public ::testing::Test {
protected:
    // m_Mem is declared before m_Hal, so the memory adapter exists when the HAL is built on it.
    RtcpControllerCodecTest() : m_Hal(m_Mem) {}

    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, inst, value);
    }
    RtcpController& Start()
    {
        // Each call replaces the controller, so a test can set new variables and start again to
        // have them read afresh.
        m_Controller = std::make_unique<RtcpController>(m_Csf.Server(), m_Schedule, m_Hal);
        return *m_Controller;
    }
    // A source change as the parameter server delivers it.
    void Change(const std::string& name, const std::string& inst, const std::string& value)
    {
        // The name and instance are passed as given, with an empty third argument, and the value
        // both as text and as a CSF parameter.
        m_Controller->HandleEvent(name, inst, "", value, CSF::CParam(value));
    }
    std::vector<uint32_t> Report(unsigned char group, IpmxCommon::IpmxType_e type)
    {
        const Param_t param = m_Controller->GetRtcpParam(group, type);
        // The words come from the controller's current parameters, so each call also runs the
        // change counting seen in word 8.
        return m_Controller->GetTranslateParamToBuffer(group, type, param).ToVector();
    }
    static XP::CSlice<unsigned int> Slice(std::vector<uint32_t> words) { return XP::CSlice<unsigned int>(words); }

    TestSupport::CsfFixture m_Csf;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    IpmxFpgaHal m_Hal;
    // Declared last, so the controller is destroyed before the HAL, schedule and CSF fixture it
    // was built on.
    std::unique_ptr<RtcpController> m_Controller;
};

TEST_F(RtcpControllerCodecTest, VideoReportOf1080p5994TenBitCarriesTheWordsOfTheFormat)
{
    Set("videoencodeOutputFormat", ".1", "41");
    Set("videoencodeOutputTimingStandard", ".1", "1");
    Set("videoencodeOutputChromaFormat", ".1", "3");
    Set("videoencodeOutputColorDepth", ".1", "2");
    Set("videoencodeOutputMeasuredClock", ".1", "148351648");
    Set("hdmiinputVideoColorimetry", ".1", "3");
    Set("hdrStatus", ".0", "2");
    Set("ptpRefClock", ".1", "ptp=IEEE1588-2008:08-00-11-FF-FE-21-E1-B0:127");
    Start();
    const std::vector<uint32_t> w = Report(0, VIDEO);
    // 51 words: header, sender words, the 16-word reference text from word 9, the sender name from
    // word 25, then the video fields from word 28.
    ASSERT_EQ(w.size(), 51u);
    EXPECT_EQ(w[0], 0x80C80032u);
    // Word 1 is the SSRC; the buffer-to-parameter test reads it back from the same place.
    EXPECT_EQ(w[1], 0x12345678u);
    for (int i = 2; i <= 6; ++i) {
        EXPECT_EQ(w[i], 0u) << i;
    }
    EXPECT_EQ(w[7], 0x5831002Bu);
    EXPECT_EQ(w[8], 0x01000000u);  // the first block after start counts 1
    EXPECT_EQ(w[9], 0x7074703Du);  // "ptp="
    EXPECT_EQ(w[19], 0x303A3132u); // "0:12"
    EXPECT_EQ(w[20], 0x37000000u); // "7", padded
    EXPECT_EQ(w[21], 0u);
    EXPECT_EQ(w[25], 0x73656E64u); // "send"
    EXPECT_EQ(w[26], 0x65720000u); // "er"
    EXPECT_EQ(w[27], 0u);
    EXPECT_EQ(w[28], 0x00030016u);
    const std::vector<uint32_t> sampling = {0x59436243u, 0x722D343Au, 0x323A3200u, 0u}; // "YCbCr-4:2:2"
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 29, w.begin() + 33), sampling);
    EXPECT_EQ(w[33], 0x0A800101u);
    const std::vector<uint32_t> range = {0x4E415252u, 0x4F570000u, 0u}; // "NARROW"
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 34, w.begin() + 37), range);
    const std::vector<uint32_t> colorimetry = {0x42543730u, 0x39000000u, 0u, 0u, 0u}; // "BT709"
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 37, w.begin() + 42), colorimetry);
    const std::vector<uint32_t> transfer = {0x53445200u, 0u, 0u, 0u}; // "SDR"
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 42, w.begin() + 46), transfer);
    // Width and height share one word, high half and low half, as the 2200 x 1125 word below
    // shows.
    EXPECT_EQ(w[46], 0x07800438u);
    // The frame rate packs the numerator above bit 10 and the denominator in the low ten bits.
    EXPECT_EQ(w[47], (60000u << 10) | 1001u);
    EXPECT_EQ(w[48], 0u);
    EXPECT_EQ(w[49], 148351648u);
    EXPECT_EQ(w[50], 0x08980465u); // 2200 x 1125
}

TEST_F(RtcpControllerCodecTest, WholeRatesGoReducedAndTwelveBitsGoAsTenAndHdrAsPq)
{
    Set("videoencodeOutputFormat", ".2", "37"); // 1920 x 1080 at 25
    Set("videoencodeOutputColorDepth", ".2", "3");
    Set("hdrStatus", ".0", "1");
    Start();
    const std::vector<uint32_t> w = Report(1, VIDEO);
    // A whole rate goes as that rate over 1, not as a multiple over 1000.
    EXPECT_EQ(w[47], (25u << 10) | 1u);
    // The top byte of word 33 is the bit depth; depth setting 3 still goes out as 10.
    EXPECT_EQ(w[33] >> 24, 10u);
    EXPECT_EQ(w[42], 0x50510000u); // "PQ"
}

TEST_F(RtcpControllerCodecTest, ChromaNamesBothWays)
{
    const struct {
        uint32_t code;
        const char* text;
    } written[] = {{1, "RGB"},         {2, "YCbCr-4:2:0"}, {3, "YCbCr-4:2:2"},
                   {4, "YCbCr-4:4:4"}, {0, "YCbCr-4:2:2"}, {5, "YCbCr-4:2:2"}};
    for (const auto& c : written) {
        EXPECT_EQ(RtcpController::GetTranslateChromaFormatToString(static_cast<VideoChromaFormat_e>(c.code)), c.text)
            << c.code;
    }
    const struct {
        const char* text;
        uint32_t code;
    } read[] = {{"RGB", 1}, {"RGB-4:4:4", 1}, {"YCbCr-4:2:0", 2}, {"YCbCr-4:4:4", 4}, {"ycbcr-4:2:2", 0}, {"", 0}};
    for (const auto& c : read) {
        EXPECT_EQ(RtcpController::GetTranslateStringToChromaFormat(c.text), c.code) << c.text;
    }
}

TEST_F(RtcpControllerCodecTest, ColorimetryOfTheInputGoesOutByNameAndComesBackAsItsCode)
{
    const struct {
        const char* cea;
        const char* text;
    } written[] = {{"2", "BT601"},       {"10", "BT2020"}, {"13", "BT2100"},
                   {"5", "UNSPECIFIED"}, {"3", "BT709"},   {"99", "BT709"}};
    for (const auto& c : written) {
        Set("hdmiinputVideoColorimetry", ".1", c.cea);
        // Each pass restarts the controller, so it reads the colorimetry just set.
        Start();
        const std::vector<uint32_t> w = Report(0, VIDEO);
        EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(w.data() + 37, 5), c.text) << c.cea;
    }
    // Colorimetry 0 is not taken from a change, so the name of an unknown code shows through
    // the table alone.
    EXPECT_EQ(RtcpController::GetTranslateColorimetryToString(
                  RtcpController::GetCeaToSmpteColorimetry(static_cast<Colorimetry_e>(0))),
              "BT709");
    const struct {
        const char* text;
        uint32_t cea;
    } read[] = {{"BT2020", 10}, {"BT601", 2}, {"BT709", 3}, {"BT2100", 13}, {"XYZ", 1}, {"SRGB", 1}, {"", 1}};
    for (const auto& c : read) {
        // A full-size video report with only the colorimetry field filled; ParsePacket rejects
        // other sizes.
        std::vector<uint32_t> words(51, 0);
        RtcpController::GetTranslateStringToHexBuffer(c.text, words.data() + 37, 5);
        m_Controller->ParsePacket(0, VIDEO, Slice(words));
        EXPECT_EQ(m_Controller->GetRcvInfo(0).colorimetry, c.cea) << c.text;
    }
}

TEST_F(RtcpControllerCodecTest, CountersCountChangedMediaBlocksOnlyAndWrapAfter255)
{
    Set("videoencodeOutputFormat", ".1", "41");
    Start();
    // The counter sits in the top byte of word 8 and counts the changes of the media block since
    // start.
    EXPECT_EQ(Report(0, VIDEO)[8], 0x01000000u); // first report: changed from nothing
    EXPECT_EQ(Report(0, VIDEO)[8], 0x01000000u); // unchanged: 1
    Change("videoencodeOutputFormat", ".1", "37");
    EXPECT_EQ(Report(0, VIDEO)[8], 0x02000000u); // second change
    // Each pass alternates the format, so every one is a real change; the byte reaches 255 at
    // change 255 and wraps to 0 at change 256.
    for (int change = 3; change <= 256; ++change) {
        Change("videoencodeOutputFormat", ".1", change % 2 ? "41" : "37");
        const uint32_t word = Report(0, VIDEO)[8];
        if (change == 255 || change == 256) {
            EXPECT_EQ(word, change == 255 ? 0xFF000000u : 0u) << change;
        }
    }
    Change("ptpRefClock", ".1", "ptp=IEEE1588-2008:00-00-00-FF-FE-00-00-01:0");
    const std::vector<uint32_t> w = Report(0, VIDEO);
    EXPECT_EQ(w[8], 0x01000000u); // the reference text alone is no media change
    EXPECT_EQ(w[9], 0x7074703Du);
    // The other groups and types count on their own.
    EXPECT_EQ(Report(1, VIDEO)[8], 0x01000000u);
    EXPECT_EQ(Report(0, AUDIO)[8], 0x01000000u);
    Change("inputselectionAudioSampleRate", ".0", "5");
    EXPECT_EQ(Report(0, AUDIO)[8], 0x02000000u);
}

TEST_F(RtcpControllerCodecTest, ReferenceTextLongerThanItsFieldIsCutAfter64Characters)
{
    std::string text = "ptp=IEEE1588-2008:";
    // Characters are appended from the alphabet until the text is 70 long, six past the field's 64
    // characters.
    while (text.size() < 70) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    Set("ptpRefClock", ".1", text);
    Start();
    const std::vector<uint32_t> w = Report(0, AUDIO);
    // The field is 16 words of four characters, so only the first 64 characters fit.
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(w.data() + 9, 16), text.substr(0, 64));
    const uint32_t last = static_cast<uint32_t>(text[60]) << 24 | static_cast<uint32_t>(text[61]) << 16 |
                          static_cast<uint32_t>(text[62]) << 8 | static_cast<uint32_t>(text[63]);
    // Word 24, the last of the field, holds characters 60 to 63.
    EXPECT_EQ(w[24], last);
    EXPECT_EQ(w[25], 0x73656E64u); // "sender" untouched
}

TEST_F(RtcpControllerCodecTest, EmptyPtpReferenceSendsTheLocalMacOfConnectorOne)
{
    Set("networkadapterIndex", ".1", "0");
    Set("networkadapterMacAddress", ".1", "02:00:00:00:00:01");
    Start();
    const std::vector<uint32_t> w = Report(1, VIDEO);
    // With no PTP reference set, the reference field carries the local MAC with dashes; the group
    // 1 report takes the adapter set on instance 1.
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(w.data() + 9, 16), "localmac=02-00-00-00-00-01");
}

TEST_F(RtcpControllerCodecTest, AudioReportsOfBothGroupsAndTheCompressedCodecWord)
{
    Set("inputselectionAudioSampleRate", ".0", "3");
    Set("inputselectionAudioChannelLayout", ".0", "19"); // 8 channels
    Set("st2110outputaudioPacketInterval", ".1", "2");
    Set("st2110outputaudioMeasuredSampleRate", ".1", "47999");
    Set("audioencodeOutputCodecType", ".1", "2");
    Set("audioencodeOutputProfile", ".1", "3");
    Start();
    const std::vector<uint32_t> w0 = Report(0, AUDIO);
    ASSERT_EQ(w0.size(), 37u);
    EXPECT_EQ(w0[0], 0x80C80024u);
    EXPECT_EQ(w0[7], 0x5831001Du);
    // Sample rate setting 3 goes out as 48000 in word 29.
    EXPECT_EQ(w0[28], 0x00020008u); // PCM on group 0: the codec type counts on group 1 only
    EXPECT_EQ(w0[29], 48000u);
    // Bit depth in the top byte, channel count in the next, packet interval in the low half.
    EXPECT_EQ(w0[30], (24u << 24) | (8u << 16) | 1000u);
    EXPECT_EQ(w0[31], 47999u);
    // Word 32 counts the channel-order words that follow: the 15-character order text fills four.
    EXPECT_EQ(w0[32], 4u);
    const std::vector<uint32_t> order = {0x534D5054u, 0x45323131u, 0x302E2855u, 0x30382900u}; // "SMPTE2110.(U08)"
    EXPECT_EQ(std::vector<uint32_t>(w0.begin() + 33, w0.end()), order);

    const std::vector<uint32_t> w1 = Report(1, AUDIO);
    ASSERT_EQ(w1.size(), 38u);
    EXPECT_EQ(w1[0], 0x80C80025u);
    EXPECT_EQ(w1[7], 0x5831001Eu);
    EXPECT_EQ(w1[28], 0x00040009u);
    // The codec word holds codec type 2 in bits 0-3 and profile 3, stored as 2, in bits 4-7.
    EXPECT_EQ(w1[37], 0x00000022u);
    m_Controller->ParsePacket(1, AUDIO, Slice(w1));
    EXPECT_EQ(m_Controller->GetRcvInfo(1).audioCodecType, 2u);
    EXPECT_EQ(m_Controller->GetRcvInfo(1).audioProfile, 3u);
    // The channel count comes from word 30 of the report just parsed.
    EXPECT_EQ(m_Controller->GetRcvInfo(1).channelNumber, 8u);
}

TEST_F(RtcpControllerCodecTest, ReceivedVideoReportDecodesToFormatTimingChromaDepthAndColorimetry)
{
    Start();
    std::vector<uint32_t> w(51, 0);
    const std::vector<uint32_t> sampling = {0x52474200u}; // "RGB"
    std::copy(sampling.begin(), sampling.end(), w.begin() + 29);
    w[33] = 0x0C800101u; // 12 bits
    w[37] = 0x42543230u; // "BT2020"
    w[38] = 0x32300000u;
    w[46] = 0x07800438u;
    w[47] = (60000u << 10) | 1001u;
    w[50] = 0x08980465u;
    m_Controller->ParsePacket(0, VIDEO, Slice(w));
    const RtcpController::RcvStreamInfo_t info = m_Controller->GetRcvInfo(0);
    // Width, height and rate together give format 41 and timing standard 1.
    EXPECT_EQ(info.displayType, 41u);
    EXPECT_EQ(info.timingStandard, 1u);
    EXPECT_EQ(info.chromaFormat, 1u);
    // 12 bits in the top byte of word 33 decode to depth 3.
    EXPECT_EQ(info.colorDepth, 3u);
    EXPECT_EQ(info.colorimetry, 10u);
}

TEST_F(RtcpControllerCodecTest, ReceivedAudioReportDecodesRateDepthIntervalAndChannels)
{
    Start();
    std::vector<uint32_t> w(37, 0);
    w[29] = 96000;
    w[30] = (24u << 24) | (8u << 16) | 1000u;
    w[32] = 4;
    m_Controller->ParsePacket(0, AUDIO, Slice(w));
    RtcpController::RcvStreamInfo_t info = m_Controller->GetRcvInfo(0);
    // 96000 decodes to rate 5, 24 bits to depth 3, interval 1000 to 2, and eight channels to
    // layout 19.
    EXPECT_EQ(info.sampleRate, 5u);
    EXPECT_EQ(info.bitDepth, 3u);
    EXPECT_EQ(info.packetInterval, 2u);
    EXPECT_EQ(info.channelNumber, 8u);
    EXPECT_EQ(info.channelLayout, 19u);
    EXPECT_EQ(info.audioCodecType, 0u); // group 0 carries no codec word
    EXPECT_EQ(info.audioProfile, 1u);
}

TEST_F(RtcpControllerCodecTest, ReceivedNumbersOutsideTheTablesDecodeToTheDefaults)
{
    Start();
    std::vector<uint32_t> video(51, 0);
    video[33] = 0x11800101u;                                        // 17 bits
    video[37] = 0x41414141u;                                        // no zero byte in the whole field
    std::fill(video.begin() + 29, video.begin() + 33, 0x41414141u); // "AAAA..." fills the sampling field
    video[46] = 0x00010001u;                                        // 1 x 1
    video[47] = 60u << 10;                                          // denominator 0
    video[50] = 0xFFFFFFFFu;
    m_Controller->ParsePacket(1, VIDEO, Slice(video));
    const RtcpController::RcvStreamInfo_t v = m_Controller->GetRcvInfo(1);
    // Size 1 x 1 with a zero denominator matches no format, so format and timing stay 0.
    EXPECT_EQ(v.displayType, 0u);
    EXPECT_EQ(v.timingStandard, 0u);
    EXPECT_EQ(v.chromaFormat, 0u);
    EXPECT_EQ(v.colorDepth, 0u);
    // An unterminated colorimetry text matches no name and decodes to 1, like an unknown name.
    EXPECT_EQ(v.colorimetry, 1u);

    std::vector<uint32_t> audio(38, 0);
    audio[29] = 12345;
    audio[30] = (17u << 24) | (3u << 16) | 999u;
    audio[32] = 0xFFFFFFFFu; // more channel-order words than the block holds: four are read
    audio[37] = 0x000000F7u; // codec type 7, profile bits 15
    audio[36] = 0x00000012u; // would be the codec word if the count were taken as 3
    m_Controller->ParsePacket(1, AUDIO, Slice(audio));
    const RtcpController::RcvStreamInfo_t a = m_Controller->GetRcvInfo(1);
    // Rate 12345 falls back to 3, 17 bits to 0, interval 999 to 1.
    EXPECT_EQ(a.sampleRate, 3u);
    EXPECT_EQ(a.bitDepth, 0u);
    EXPECT_EQ(a.packetInterval, 1u);
    // The channel count in word 30 is taken as it stands; the table gives no layout for 3, hence
    // 0.
    EXPECT_EQ(a.channelNumber, 3u);
    EXPECT_EQ(a.channelLayout, 0u);
    EXPECT_EQ(a.audioCodecType, 1u);
    EXPECT_EQ(a.audioProfile, 1u);
}

TEST_F(RtcpControllerCodecTest, AChannelOrderCountAboveFourIsClampedAndTheCodecWordReadInItsOwnPlace)
{
    Start();
    std::vector<uint32_t> audio(38, 0);
    audio[29] = 48000;
    audio[30] = (24u << 24) | (2u << 16) | 1000u;
    // A count of 5 is clamped to four words, so the codec word is still read from word 37.
    audio[32] = 5;           // one word more than the block has room for
    audio[37] = 0x00000022u; // codec 2, profile 3: a word that decodes to no default
    m_Controller->ParsePacket(1, AUDIO, Slice(audio));
    const RtcpController::RcvStreamInfo_t info = m_Controller->GetRcvInfo(1);
    EXPECT_EQ(info.audioCodecType, 2u);
    EXPECT_EQ(info.audioProfile, 3u);
}

TEST_F(RtcpControllerCodecTest, ReceivedCodecWordsAtTheEdgesOfTheirTablesDecodeOrFallBack)
{
    // Codec type in bits 0-3 (0-2 known, else uncompressed), profile - 1 in bits 4-7 (1-4 known, else 1).
    struct Case {
        uint32_t word;
        uint32_t codec;
        uint32_t profile;
    };
    const Case cases[] = {
        {0x00000002u, 2, 1}, {0x00000003u, 1, 1}, {0x00000032u, 2, 4}, {0x00000042u, 2, 1}, {0x000000F0u, 0, 1},
    };
    Start();
    for (const Case& c : cases) {
        std::vector<uint32_t> audio(38, 0);
        audio[32] = 4;
        audio[37] = c.word;
        m_Controller->ParsePacket(1, AUDIO, Slice(audio));
        const RtcpController::RcvStreamInfo_t info = m_Controller->GetRcvInfo(1);
        EXPECT_EQ(info.audioCodecType, c.codec) << std::hex << c.word;
        EXPECT_EQ(info.audioProfile, c.profile) << std::hex << c.word;
    }
}

// A good report sets format 41 first, so any later change would show.
TEST_F(RtcpControllerCodecTest, ReportsOfTheWrongSizeChangeNothing)
{
    Start();
    std::vector<uint32_t> video(51, 0);
    video[46] = 0x07800438u;
    video[47] = (60000u << 10) | 1001u;
    m_Controller->ParsePacket(0, VIDEO, Slice(video));
    ASSERT_EQ(m_Controller->GetRcvInfo(0).displayType, 41u);
    const std::vector<std::pair<IpmxCommon::IpmxType_e, size_t>> wrong = {
        {VIDEO, 50}, {VIDEO, 52}, {VIDEO, 0}, {AUDIO, 38}, {AUDIO, 36}};
    for (const auto& [type, size] : wrong) {
        std::vector<uint32_t> words(size, 0xFFFFFFFFu);
        m_Controller->ParsePacket(0, type, Slice(words));
    }
    m_Controller->ParsePacket(0, VIDEO, XP::CSlice<unsigned int>());
    const RtcpController::RcvStreamInfo_t info = m_Controller->GetRcvInfo(0);
    EXPECT_EQ(info.displayType, 41u);
    // The audio fields keep the values they held before any audio report was parsed.
    EXPECT_EQ(info.sampleRate, 3u);
    EXPECT_EQ(info.bitDepth, 3u);
    EXPECT_EQ(info.channelNumber, 2u);
    // A short buffer handed to the translation itself reads as zeros past its end.
    const Param_t param = m_Controller->GetTranslateBufferToParam(1, AUDIO, Slice({0x80C80025u, 0x12345678u}));
    EXPECT_EQ(param.ssrc, 0x12345678u);
    // Words past the buffer's end read as zero, so the codec word is 0.
    EXPECT_EQ(param.codecWord, 0u);
}

TEST_F(RtcpControllerCodecTest, AReportForAnAvGroupBeyondTheSecondChangesNothing)
{
    Set("videoencodeOutputFormat", ".1", "41");
    Start();
    const std::vector<uint32_t> before = Report(0, VIDEO);
    std::vector<uint32_t> video(51, 0xFFFFFFFFu);
    video[46] = 0x07800438u;
    video[47] = (60000u << 10) | 1001u;
    // Only groups 0 and 1 exist; groups 2, 3 and 255 are ignored.
    for (const unsigned char group : {2, 3, 255}) {
        m_Controller->ParsePacket(group, VIDEO, Slice(video));
        m_Controller->ParsePacket(group, AUDIO, Slice(std::vector<uint32_t>(37, 0xFFFFFFFFu)));
    }
    // Neither group received a report, so both stay at format 0.
    EXPECT_EQ(m_Controller->GetRcvInfo(0).displayType, 0u);
    EXPECT_EQ(m_Controller->GetRcvInfo(1).displayType, 0u);
    std::vector<uint32_t> after = Report(0, VIDEO);
    // After this check word 8 is made equal, so the rest of the report is compared whole.
    EXPECT_EQ(after[8], before[8]) << "the last block sent is untouched: no change counted";
    after[8] = before[8];
    EXPECT_EQ(after, before);
}

TEST_F(RtcpControllerCodecTest, TextsPackFourCharactersAWordAndReadUpToTheFirstZeroByte)
{
    unsigned int field[3] = {0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu};
    RtcpController::GetTranslateStringToHexBuffer("", field, 3);
    EXPECT_EQ(field[0], 0xEEEEEEEEu); // an empty text writes nothing
    RtcpController::GetTranslateStringToHexBuffer("abcde", field, 3);
    // Characters are packed first in the high byte, four to a word.
    EXPECT_EQ(field[0], 0x61626364u);
    EXPECT_EQ(field[1], 0x65000000u);
    EXPECT_EQ(field[2], 0xEEEEEEEEu); // words beyond the text are left alone
    RtcpController::GetTranslateStringToHexBuffer("0123456789abcdefXYZ", field, 3);
    // A 19-character text is cut to the 12 the three words hold, so word 2 gets "89ab".
    EXPECT_EQ(field[2], 0x38396162u);
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(field, 3), "0123456789ab");
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(field, 0), "");
    const unsigned int early[2] = {0x41004242u, 0x43434343u};
    // Reading stops at the first zero byte, even mid-word and with words left.
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(early, 2), "A");
    // The channel count is written as two digits with a leading zero.
    EXPECT_EQ(RtcpController::GetAudioChannelOrderDataString(2), "SMPTE2110.(U02)");
    EXPECT_EQ(RtcpController::GetAudioChannelOrderDataString(8), "SMPTE2110.(U08)");
}

} // namespace

} // namespace RtcpControllerCodecTestFile
