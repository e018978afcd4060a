/*
 * Each test builds an HdmiOutputRig, publishes any changes, constructs HdmiOutput through Start,
 * then moves the bench clock with Advance. Publishing happens before construction so the
 * controller finds its inputs in place. Results come back three ways: mailbox commands recorded by
 * the audio chip model (colour mode and AVI), writes and peeks on the register window, and the
 * published status variables of instance .1. The static helpers for the AVI packet, checksum,
 * colour-space table and raster are also checked directly, without a rig.
 */
#include "video/HdmiOutput.h"

// The HDMI output on the baseband bench: the AVI InfoFrame bytes, the colour-space and sent
// format tables, the raster (checked against edid-decode's CTA-861 table), and the life cycle
// per unit mode: MIPI transmitter, decoded-stream path, output switch, economy mode, MIPI
// monitor and the hot-plug flag. What reaches the chips is read back from their models and the
// register window, written out raw.
#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "support/BasebandBench.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace HdmiOutputTestFile {

namespace {

using Bytes = std::vector<unsigned char>;
using Writes = std::vector<uint32_t>;

// Window addresses whose writes and reads the tests inspect; the two reset pins are GPIO numbers
// read back through GpioValue.
constexpr uint32_t MIPI_TX_OPEN = 0x901B0;
constexpr uint32_t DSI_DATA_TYPE = 0x901CC;
constexpr uint32_t MIPI_RESET = 0x9019C;
constexpr uint32_t TX_PACKING = 0x901BC;
constexpr uint32_t HOT_PLUG_COUNT = 0x90074;
constexpr uint32_t HOT_PLUG_CLEAR = 0x90070;
constexpr uint32_t LT9611UXC_RESET_PIN = 1;
constexpr uint32_t LT86121EX_RESET_PIN = 23;
constexpr uint8_t COLOR_MODE_COMMAND = 0x3B;
constexpr uint8_t AVI_COMMAND = 0x34;

// Defaults that a test can override field by field; the strings are published as they are, so a
// value outside the known enums reaches the controller unchanged.
struct Setup_t {
    UnitMode_e mode = UNIT_MODE_RECEIVER;
    std::string inputType = "3";
    std::string chroma = "3";
    std::string depth = "2";
    std::string processChroma = "3";
    std::string processDepth = "2";
    std::string outputState = "1";
};

// The bench with the output format published as the output controller leaves it (1080p60,
// 4:2:2 at 10 bit) and the input selection naming the input type.
class HdmiOutputRig {
public:
    // All publications happen here, before Start, so they are in place when the output is
    // constructed.
    explicit HdmiOutputRig(const Setup_t& setup = {}) : m_Bench(setup.mode)
    {
        m_Bench.Publish("inputSelectionActive", ".0", "1");
        m_Bench.Publish("inputselectionPrimary", ".0", setup.inputType);
        m_Bench.Publish("hdmioutputVideoFormat", ".1", "42");
        m_Bench.Publish("outputVideoChromaFormat", ".0", setup.chroma);
        m_Bench.Publish("outputVideoColorDepth", ".0", setup.depth);
        m_Bench.Publish("outputVideoProcessChromaFormat", ".0", setup.processChroma);
        m_Bench.Publish("outputVideoProcessColorDepth", ".0", setup.processDepth);
        m_Bench.Publish("testmodedecodeEnable", ".1", "2");
        m_Bench.Publish("videodecodeFormatMode", ".1", "1");
        m_Bench.Publish("outputState", ".0", setup.outputState);
    }

    void Start()
    {
        // Construction is kept out of the rig constructor so a test can override published values,
        // such as format 36 in the 1080p24 test, or register sinks before the controller reads
        // them.
        m_Output = std::make_unique<HdmiOutput>(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule(), m_Bench.Mipi(),
                                                m_Bench.Lt9611uxc(), m_Bench.Lt86121ex());
    }

    // Payloads of one mailbox command, in order.
    std::vector<Bytes> Commands(uint8_t code)
    {
        // Filters the audio chip model's full command log by code, keeping the order sent and
        // copying each payload into a new byte vector.
        std::vector<Bytes> out;
        for (const auto& c : m_Bench.AudioChip().Commands()) {
            if (c.code == code) {
                out.emplace_back(c.payload.begin(), c.payload.end());
            }
        }
        return out;
    }
    Bytes LastAvi()
    {
        const auto all = Commands(AVI_COMMAND);
        // Keeps the first 18 bytes of the most recent AVI command, the size of the golden packets;
        // with no AVI command yet the result is empty, which the commit test asserts against.
        return all.empty() ? Bytes() : Bytes(all.back().begin(), all.back().begin() + 18);
    }
    int LastColorMode()
    {
        const auto all = Commands(COLOR_MODE_COMMAND);
        // Returns the first payload byte of the last colour-mode command, or -1 when none was
        // sent, so a test can tell no command from mode 0.
        return all.empty() ? -1 : all.back()[0];
    }
    // Status variables are read on instance .1, the same instance the output is built on.
    std::string Status(const std::string& name) { return m_Bench.Get(name, ".1"); }

    TestSupport::BasebandBench m_Bench;
    std::unique_ptr<HdmiOutput> m_Output;
};

// The raster the LT9611UXC took, from its timing registers 0x0D-0x1B of bank 0xD0.
HdmiOutput::Raster_t Decode(const std::vector<uint8_t>& r)
{
    // Each field except vs is two registers read high byte first, so r[0]=0x04 and r[1]=0x65 give
    // vtotal 0x0465 = 1125. vs takes the single register r[8], so hs starts at r[9] and the vector
    // must hold at least 15 entries.
    HdmiOutput::Raster_t t;
    t.vtotal = static_cast<uint16_t>(r[0] << 8 | r[1]);
    t.vact = static_cast<uint16_t>(r[2] << 8 | r[3]);
    t.htotal = static_cast<uint16_t>(r[4] << 8 | r[5]);
    t.hact = static_cast<uint16_t>(r[6] << 8 | r[7]);
    t.vs = r[8];
    t.hs = static_cast<uint16_t>(r[9] << 8 | r[10]);
    t.vfp = static_cast<uint16_t>(r[11] << 8 | r[12]);
    t.hfp = static_cast<uint16_t>(r[13] << 8 | r[14]);
    return t;
}

// Lays out the head bytes, then the given number of zero bytes, then the tail; eight head bytes
// plus 10 zeros give the 18-byte packets that LastAvi cuts out.
Bytes Packet(std::initializer_list<int> head, size_t zeros, std::initializer_list<int> tail = {})
{
    Bytes out;
    for (int b : head) {
        out.push_back(static_cast<unsigned char>(b));
    }
    out.insert(out.end(), zeros, 0);
    for (int b : tail) {
        out.push_back(static_cast<unsigned char>(b));
    }
    return out;
}

TEST(HdmiOutputTest, AviInfoFramesMatchTheGoldenPacketsByteForByte)
{
    struct Case_t {
        uint32_t chroma;
        uint32_t colorimetry;
        uint8_t vic;
        Bytes expected;
    };
    const Case_t cases[] = {
        {1, 3, 16, Packet({0x82, 0x02, 0x0D, 0xD7, 0x00, 0x88, 0x00, 0x10}, 10)},
        {2, 10, 97, Packet({0x82, 0x02, 0x0D, 0x86, 0x60, 0xC8, 0x60, 0x61}, 10)},
        {4, 12, 16, Packet({0x82, 0x04, 0x0E, 0xD4, 0x40, 0xC8, 0x70, 0x10}, 9, {0x10})},
        // VIC 128 and above: version 3, length unchanged.
        {1, 3, 128, Packet({0x82, 0x03, 0x0D, 0x66, 0x00, 0x88, 0x00, 0x80}, 10)},
    };
    for (const auto& c : cases) {
        HdmiOutput::AviPayLoad_t payload;
        payload.chromaFormat = c.chroma;
        payload.colorimetry = c.colorimetry;
        // r is held at 8 for every case, so the bytes that differ come only from chroma,
        // colorimetry and vic.
        payload.r = 8;
        // In each golden packet, byte 7 equals the VIC: 0x10 for 16, 0x61 for 97, 0x80 for 128.
        payload.vic = c.vic;
        const Bytes packet = HdmiOutput::BuildAviPacket(payload);
        EXPECT_EQ(c.expected, packet) << "chroma " << c.chroma << " colorimetry " << c.colorimetry;
        // Independently of the golden bytes, all 18 bytes including the checksum must add up to a
        // multiple of 256.
        unsigned sum = 0;
        for (unsigned char b : packet) {
            sum += b;
        }
        EXPECT_EQ(0u, sum % 256);
    }
    // 0x80 + 0x7F = 0xFF, and the checksum 0x01 brings the total to 0x100, zero modulo 256; an
    // empty list sums to 0 and needs checksum 0.
    EXPECT_EQ(0x01, HdmiOutput::CalculateCheckSum({0x80, 0x7F}));
    EXPECT_EQ(0x00, HdmiOutput::CalculateCheckSum({}));
}

TEST(HdmiOutputTest, ColourSpaceTableCountsFormatsOutsideItAsNone)
{
    // Rows are chroma 0 to 4 and columns are depth 0 to 3; only row 2 changes with depth, between
    // columns 1 and 2.
    const int expected[5][4] = {{0, 0, 0, 0}, {9, 9, 9, 9}, {0, 0, 1, 1}, {5, 5, 5, 5}, {6, 6, 6, 6}};
    for (uint32_t chroma = 0; chroma < 5; ++chroma) {
        for (uint32_t depth = 0; depth < 4; ++depth) {
            EXPECT_EQ(expected[chroma][depth],
                      HdmiOutput::GetTranslateColorSpaceOutput(static_cast<VideoChromaFormat_e>(chroma),
                                                               static_cast<VideoColorDepth_e>(depth)))
                << chroma << "/" << depth;
        }
    }
    // An out-of-range chroma 5 and the all-ones pair give 0, while an out-of-range depth 4 with
    // RGB 4:4:4 still gives 9.
    EXPECT_EQ(0, HdmiOutput::GetTranslateColorSpaceOutput(static_cast<VideoChromaFormat_e>(5), VIDEO_COLOR_DEPTH_8));
    EXPECT_EQ(9, HdmiOutput::GetTranslateColorSpaceOutput(VIDEO_CHROMA_RGB444, static_cast<VideoColorDepth_e>(4)));
    EXPECT_EQ(0, HdmiOutput::GetTranslateColorSpaceOutput(static_cast<VideoChromaFormat_e>(0xFFFFFFFF),
                                                          static_cast<VideoColorDepth_e>(0xFFFFFFFF)));
    // Manual BT.2020 passes through unchanged, and BT.2100 is turned into BT.709.
    EXPECT_EQ(COLORIMETRY_BT2020, HdmiOutput::ConvertManualColorimetry(COLORIMETRY_BT2020));
    EXPECT_EQ(COLORIMETRY_BT709, HdmiOutput::ConvertManualColorimetry(COLORIMETRY_BT2100));
}

TEST(HdmiOutputTest, ColourConversionSendsTheChipsTheSentFormatOfEachColourSpace)
{
    struct Case_t {
        uint32_t chroma, depth;
        int colorMode;
        VideoChromaFormat_e sentChroma;
        VideoColorDepth_e sentDepth;
        bool packed;     // bit 24 of 0x901BC
        int unpackWrite; // LT9611UXC 0xB0:0x2B, -1 when not written
    };
    // An unpackWrite of -1 means bank 0xB0 register 0x2B must keep the 0xEE planted before each
    // case. The last two cases feed chroma 0 and the out-of-range 7/9, and they expect the same
    // result as 2/1.
    const Case_t cases[] = {
        {2, 1, 2, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_8, false, -1},
        {2, 3, 3, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_10, false, -1},
        {3, 1, 0, VIDEO_CHROMA_YCBCR422, VIDEO_COLOR_DEPTH_12, false, -1},
        {4, 2, 1, VIDEO_CHROMA_YCBCR444, VIDEO_COLOR_DEPTH_8, true, 1},
        {1, 3, 0, VIDEO_CHROMA_RGB444, VIDEO_COLOR_DEPTH_8, false, 0},
        {0, 0, 2, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_8, false, -1},
        {7, 9, 2, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_8, false, -1},
    };
    // One controller serves all the cases; each case calls ConvertColorFormat directly and reads
    // back only the newest commands and registers.
    HdmiOutputRig rig;
    rig.Start();
    // Runs the start-up work due at time zero before the cases, so it cannot land between a
    // conversion and its checks.
    rig.m_Bench.Advance(0);
    auto& chip = *rig.m_Bench.OutputChip().Chip();
    for (const auto& c : cases) {
        // The sentinel and the packing word are planted again before each case, so a case that
        // writes nothing shows the planted values and cannot pass on an earlier case's write.
        chip.Set(0xB0, 0x2B, 0xEE);
        rig.m_Bench.Window().Poke(TX_PACKING, 0x00FF00FF);
        rig.m_Output->ConvertColorFormat(static_cast<VideoChromaFormat_e>(c.chroma),
                                         static_cast<VideoColorDepth_e>(c.depth));
        const std::string label = std::to_string(c.chroma) + "/" + std::to_string(c.depth);
        EXPECT_EQ(c.colorMode, rig.LastColorMode()) << label;
        EXPECT_EQ(c.sentChroma, rig.m_Output->GetSentChromaFormat()) << label;
        EXPECT_EQ(c.sentDepth, rig.m_Output->GetSentColorDepth()) << label;
        // Only bit 24 may change: a packed case expects 0x01FF00FF and the others the planted
        // 0x00FF00FF, so the other bits of the register must survive the write.
        EXPECT_EQ(0x00FF00FFu | (c.packed ? 1u << 24 : 0u), rig.m_Bench.Window().Peek(TX_PACKING)) << label;
        EXPECT_EQ(c.unpackWrite < 0 ? 0xEE : c.unpackWrite, chip.Get(0xB0, 0x2B)) << label;
        // The InfoFrame names the chroma format sent.
        const uint8_t y[] = {0, 0, 3, 1, 2};
        // at() throws if LastAvi came back empty, which fails the case instead of reading past the
        // end.
        EXPECT_EQ(y[c.sentChroma] << 5, rig.LastAvi().at(4)) << label;
    }
}

TEST(HdmiOutputTest, CommitsPublishTheSentPairAndTheInfoFrameCarriesTheVicOnlyForCtaTiming)
{
    // sentChroma and sentDepth are the status strings expected back, pb1 is AVI byte 4 and vic is
    // AVI byte 7.
    struct Case_t {
        const char* chroma;
        const char* depth;
        const char* timing;
        const char* sentChroma;
        const char* sentDepth;
        int colorMode;
        uint8_t pb1;
        uint8_t vic;
    };
    const Case_t cases[] = {
        {"2", "1", "1", "2", "1", 2, 0x60, 16},
        {"3", "1", "1", "3", "3", 0, 0x20, 16},
        {"3", "1", "2", "3", "3", 0, 0x20, 0},
    };
    for (const auto& c : cases) {
        // Input type 1 takes the local-input path, where the receiver test shows the timing is
        // applied at once.
        HdmiOutputRig rig({UNIT_MODE_RECEIVER, "1", c.chroma, c.depth});
        rig.Start();
        rig.m_Bench.Publish("outputVideoTimingStandard", ".0", c.timing);
        // 2000 ms lets the commit run after the timing standard arrives.
        rig.m_Bench.Advance(2000);
        EXPECT_EQ(c.colorMode, rig.LastColorMode()) << c.chroma << "/" << c.depth;
        EXPECT_EQ(c.sentChroma, rig.Status("hdmioutputVideoChromaFormat"));
        EXPECT_EQ(c.sentDepth, rig.Status("hdmioutputVideoColorDepth"));
        const Bytes avi = rig.LastAvi();
        ASSERT_EQ(18u, avi.size());
        EXPECT_EQ(c.pb1, avi[4]);
        EXPECT_EQ(c.vic, avi[7]) << "timing standard " << c.timing;
    }
}

TEST(HdmiOutputTest, The1080p24RasterReachesTheOutputBridge)
{
    HdmiOutputRig rig({UNIT_MODE_RECEIVER, "1"});
    // Overrides the 42 the rig published, before Start, so the first commit uses it.
    rig.m_Bench.Publish("hdmioutputVideoFormat", ".1", "36");
    rig.Start();
    rig.m_Bench.Publish("outputVideoTimingStandard", ".0", "1");
    rig.m_Bench.Advance(0);
    const auto applied = rig.m_Bench.OutputChip().AppliedTimings();
    ASSERT_FALSE(applied.empty());
    const HdmiOutput::Raster_t t = Decode(applied.back());
    const std::vector<int> got = {t.htotal, t.hact, t.hfp, t.hs, t.vtotal, t.vact, t.vfp, t.vs};
    // Back porches follow from these numbers: 2750 - 1920 - 638 - 44 = 148 pixels and 1125 - 1080
    // - 4 - 5 = 36 lines.
    EXPECT_EQ((std::vector<int>{2750, 1920, 638, 44, 1125, 1080, 4, 5}), got);
}

// "Hfront   88 Hsync  44" and "Vfront    4 Vsync   5" of edid-decode --vic N.
bool EdidDecodePorches(int vic, int& hfp, int& hs, int& vfp, int& vs, std::string& output)
{
    // A nonzero exit returns false, and output keeps what the tool printed for the failure
    // message.
    if (TestSupport::ChildProcess::Run({"edid-decode", "--vic", std::to_string(vic)}, &output) != 0) {
        return false;
    }
    // Only the first Hfront and Vfront lines are parsed; whitespace in the sscanf formats matches
    // any run of whitespace, so column padding in the tool's output is accepted.
    const size_t h = output.find("Hfront");
    const size_t v = output.find("Vfront");
    return h != std::string::npos && v != std::string::npos &&
           std::sscanf(output.c_str() + h, "Hfront %d Hsync %d", &hfp, &hs) == 2 &&
           std::sscanf(output.c_str() + v, "Vfront %d Vsync %d", &vfp, &vs) == 2;
}

TEST(HdmiOutputTest, TimingEdidDecode)
{
    std::string probe;
    // Probes the tool once with VIC 16; if it cannot run, the whole test is skipped rather than
    // failed.
    if (TestSupport::ChildProcess::Run({"edid-decode", "--vic", "16"}, &probe) != 0) {
        GTEST_SKIP() << "edid-decode is not installed (scripts/setup installs it): " << probe;
    }
    std::vector<uint32_t> checked;
    // Walks display types 1 to DISPLAY_TYPE_MAX, keeping those with a CTA VIC, progressive scan
    // and totals that classify back as CTA-861.
    for (uint32_t type = 1; type <= DISPLAY_TYPE_MAX; ++type) {
        const auto display = static_cast<DisplayType_e>(type);
        const uint8_t vic = CommonInterface::GetTranslateVic(display, VIDEO_TIMING_STD_CTA861);
        const auto info = IpmxCommon::GetTranslateVideoInfo(display);
        const auto timing = IpmxCommon::GetVideoTimingInfo(display, VIDEO_TIMING_STD_CTA861);
        // Feeds the table's own totals back into GetVideoTimingStd, so a row whose totals classify
        // as another standard is skipped even if it has a VIC.
        const bool ctaRow = IpmxCommon::GetVideoTimingStd(display, static_cast<int>(timing.hTotal),
                                                          static_cast<int>(timing.vTotal)) == VIDEO_TIMING_STD_CTA861;
        if (vic == 0 || info.scanType != VIDEO_SCAN_PROGRESSIVE || !ctaRow) {
            continue;
        }
        int hfp = 0;
        int hs = 0;
        int vfp = 0;
        int vs = 0;
        std::string output;
        ASSERT_TRUE(EdidDecodePorches(vic, hfp, hs, vfp, vs, output)) << "VIC " << int(vic) << ": " << output;
        const HdmiOutput::Raster_t r = HdmiOutput::GetRaster(display, VIDEO_TIMING_STD_CTA861);
        // Porches are compared with edid-decode, while total and active lines are compared with
        // the IpmxCommon table.
        EXPECT_EQ((std::vector<int>{hfp, hs, vfp, vs}), (std::vector<int>{r.hfp, r.hs, r.vfp, r.vs}))
            << "display type " << type << " VIC " << int(vic);
        EXPECT_EQ(timing.hTotal, r.htotal);
        EXPECT_EQ(timing.vActive, r.vact);
        checked.push_back(type);
    }
    // The 480-line rasters start their vertical sync on line 7, the others on line 1.
    for (uint32_t type : {DISPLAY_TYPE_640x480P_6000, DISPLAY_TYPE_720x480P_5994, DISPLAY_TYPE_720x576P_5000,
                          DISPLAY_TYPE_1920x1080P_6000, DISPLAY_TYPE_3840x2160P_6000, DISPLAY_TYPE_4096x2160P_6000}) {
        EXPECT_NE(std::find(checked.begin(), checked.end(), type), checked.end()) << type;
    }
}

TEST(HdmiOutputTest, MipiTransmitterClosesAtConstructionAndOpensOnceOnTheFirstCompleteFormat)
{
    // Chroma 0 does not count as a complete format, so the first Advance must leave the
    // transmitter closed.
    HdmiOutputRig rig({UNIT_MODE_RECEIVER, "3", "0"});
    rig.Start();
    // The constructor writes 0 to the open register before any time passes.
    EXPECT_EQ(Writes{0}, rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN));
    rig.m_Bench.Advance(0);
    EXPECT_EQ(Writes{0}, rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN)) << "chroma 0: stays closed";
    // Three changes arrive across two Advance calls, and the final Writes{0, 3} shows the
    // transmitter opened once with 3, not once per change.
    rig.m_Bench.Publish("outputVideoChromaFormat", ".0", "3");
    rig.m_Bench.Advance(0);
    rig.m_Bench.Publish("outputVideoColorDepth", ".0", "3");
    rig.m_Bench.Publish("hdmioutputVideoFormat", ".1", "41");
    rig.m_Bench.Advance(3000);
    EXPECT_EQ((Writes{0, 3}), rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN));
}

TEST(HdmiOutputTest, ReceiverSendsTheProcessingPairToTheTransmitterAndProgramsTheTimingASecondLater)
{
    // The processing pair 4/1 differs from the output pair 3/2: the transmitter data type follows
    // the processing pair and the colour conversion follows the output pair.
    Setup_t setup;
    setup.processChroma = "4";
    setup.processDepth = "1";
    HdmiOutputRig rig(setup);
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_EQ(Writes{0x3E}, rig.m_Bench.Window().WritesTo(DSI_DATA_TYPE)) << "YCbCr 4:4:4 8 bit of the processing pair";
    EXPECT_EQ(0, rig.LastColorMode()) << "the conversion takes the output pair 4:2:2";
    EXPECT_EQ(VIDEO_CHROMA_YCBCR422, rig.m_Output->GetSentChromaFormat());
    // The timing reaches the bridge 1000 ms after the commit: none at 990 ms, and one after ten
    // more.
    rig.m_Bench.Advance(990);
    EXPECT_TRUE(rig.m_Bench.OutputChip().AppliedTimings().empty());
    rig.m_Bench.Advance(10);
    EXPECT_EQ(1u, rig.m_Bench.OutputChip().AppliedTimings().size());

    // A local input: no transmitter settings, the timing at once.
    rig.m_Bench.Window().ClearLog();
    rig.m_Bench.Publish("inputselectionPrimary", ".0", "1");
    rig.m_Bench.Advance(0);
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(DSI_DATA_TYPE).empty());
    EXPECT_EQ(2u, rig.m_Bench.OutputChip().AppliedTimings().size());
}

TEST(HdmiOutputTest, TransmitterOutputStateOneReappliesTheSwitchAndTwoDisablesTheChips)
{
    HdmiOutputRig rig({UNIT_MODE_TRANSMITTER, "1"});
    int resets = 0;
    struct Counter {
        int* count;
        // Counts reset notifications through a pointer to the test's local int.
        void Reset() { ++*count; }
    } counter{&resets};
    rig.Start();
    // Subscribed after Start but before the first Advance, so the first commit's notification is
    // counted.
    rig.m_Output->SubscribeResetChip(HdmiOutput::ResetSubscriber_t(&counter, &Counter::Reset));
    rig.m_Bench.Advance(0);
    EXPECT_EQ(1, resets) << "the first commit switches the output on";
    EXPECT_EQ(1, rig.m_Bench.GpioValue(LT9611UXC_RESET_PIN));
    EXPECT_EQ(1, rig.m_Bench.GpioValue(LT86121EX_RESET_PIN));

    // Output state 2 drives both reset pins low without a reset notification.
    rig.m_Bench.Publish("outputState", ".0", "2");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(0, rig.m_Bench.GpioValue(LT9611UXC_RESET_PIN));
    EXPECT_EQ(0, rig.m_Bench.GpioValue(LT86121EX_RESET_PIN));
    EXPECT_EQ(1, resets);

    // Returning to 1 raises the pins again and notifies a second time, although hdmioutputEnable
    // itself was never changed.
    rig.m_Bench.Publish("outputState", ".0", "1");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(2, resets) << "hdmioutputEnable did not change, the switch is applied again";
    EXPECT_EQ(1, rig.m_Bench.GpioValue(LT86121EX_RESET_PIN));

    // hdmioutputEnable 2 on its own lowers the LT86121EX reset pin.
    rig.m_Bench.Publish("hdmioutputEnable", ".1", "2");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(0, rig.m_Bench.GpioValue(LT86121EX_RESET_PIN));
    // A subscriber built from the same object and member is expected to remove the original: the
    // count stays 2 when the output is enabled again.
    rig.m_Output->UnsubscribeResetChip(HdmiOutput::ResetSubscriber_t(&counter, &Counter::Reset));
    rig.m_Bench.Publish("hdmioutputEnable", ".1", "1");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(2, resets);
    // Across all the switching, the MIPI transmitter was closed at construction and opened only
    // once.
    EXPECT_EQ((Writes{0, 3}), rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN));
}

TEST(HdmiOutputTest, EconomyModeStopsEveryPeriodicTaskAndLeavingItRestartsThem)
{
    HdmiOutputRig rig;
    int resets = 0;
    struct Counter {
        int* count;
        void Reset() { ++*count; }
    } counter{&resets};
    rig.Start();
    rig.m_Output->SubscribeResetChip(HdmiOutput::ResetSubscriber_t(&counter, &Counter::Reset));
    // A probe that answers ready every time keeps the MIPI monitor from resetting during this
    // test.
    rig.m_Output->SetMipiTxReadyProbe([] { return true; });
    rig.m_Bench.Advance(1500);
    const size_t idle = rig.m_Bench.Schedule().PendingCount();
    EXPECT_EQ(3u, idle) << "status, hot plug, monitor";

    // Entering economy mode publishes outputState 2, lowers the LT9611UXC reset pin, closes the
    // MIPI transmitter and leaves nothing scheduled.
    rig.m_Bench.Publish("unitEconomyMode", ".0", "1");
    rig.m_Bench.Advance(0);
    EXPECT_EQ("2", rig.m_Bench.Get("outputState", ".0"));
    EXPECT_EQ(0, rig.m_Bench.GpioValue(LT9611UXC_RESET_PIN));
    EXPECT_EQ(0, rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN).back());
    EXPECT_EQ(0u, rig.m_Bench.Schedule().PendingCount());
    rig.m_Bench.Window().ClearLog();
    // For 7000 ms with nothing scheduled, the hot-plug counter register is never read.
    rig.m_Bench.Advance(7000);
    EXPECT_EQ(0u, rig.m_Bench.Window().ReadCount(HOT_PLUG_COUNT));

    // Leaving economy mode restores outputState 1, notifies once, raises the pin and, since the
    // log was cleared, opens the transmitter with a single write of 3.
    rig.m_Bench.Publish("unitEconomyMode", ".0", "2");
    rig.m_Bench.Advance(0);
    EXPECT_EQ("1", rig.m_Bench.Get("outputState", ".0"));
    EXPECT_EQ(1, resets);
    EXPECT_EQ(1, rig.m_Bench.GpioValue(LT86121EX_RESET_PIN));
    EXPECT_EQ(Writes{3}, rig.m_Bench.Window().WritesTo(MIPI_TX_OPEN));
    // The same three tasks are pending 1500 ms later, but the hot-plug counter is first read
    // between 1500 and 3000 ms after the restart.
    rig.m_Bench.Advance(1500);
    EXPECT_EQ(idle, rig.m_Bench.Schedule().PendingCount());
    EXPECT_EQ(0u, rig.m_Bench.Window().ReadCount(HOT_PLUG_COUNT));
    rig.m_Bench.Advance(1500);
    EXPECT_EQ(1u, rig.m_Bench.Window().ReadCount(HOT_PLUG_COUNT));
}

TEST(HdmiOutputTest, NineNotReadyTicksResetTheMipiPathAndTheSixthResetStopsTheMonitor)
{
    HdmiOutputRig rig;
    bool ready = false;
    rig.Start();
    // The probe reads the test's flag by reference, so setting ready between Advance calls steers
    // each tick.
    rig.m_Output->SetMipiTxReadyProbe([&] { return ready; });
    TestSupport::LogCapture log("sw.HdmiOutput.1");
    rig.m_Bench.Advance(0);
    rig.m_Bench.Window().ClearLog();
    // Eight not-ready ticks, one per 1000 ms, leave the reset register untouched.
    rig.m_Bench.Advance(8000);
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(MIPI_RESET).empty()) << "eight ticks";
    rig.m_Bench.Advance(1000);
    // The ninth tick resets the path with 3 then 0 and rewrites the DSI data type for the output
    // pair.
    EXPECT_EQ((Writes{3, 0}), rig.m_Bench.Window().WritesTo(MIPI_RESET));
    EXPECT_EQ(Writes{0x0C}, rig.m_Bench.Window().WritesTo(DSI_DATA_TYPE)) << "the output pair 4:2:2 10 bit";

    // A ready tick starts the count again.
    ready = true;
    rig.m_Bench.Advance(1000);
    ready = false;
    rig.m_Bench.Window().ClearLog();
    rig.m_Bench.Advance(8500);
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(MIPI_RESET).empty());

    // 6 * 9 * 1000 + 6 * 300 = 55800 ms leaves room for six reset cycles, and each reset is two
    // writes, hence 12.
    rig.m_Bench.Advance(6 * 9 * 1000 + 6 * 300);
    EXPECT_EQ(12u, rig.m_Bench.Window().WritesTo(MIPI_RESET).size()) << "six resets";
    EXPECT_TRUE(log.Contains("stopped checking."));
    rig.m_Bench.Window().ClearLog();
    // After the stop message, a further 20000 ms brings no reset writes.
    rig.m_Bench.Advance(20000);
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(MIPI_RESET).empty());
}

// Records the new value of each event in arrival order, so two events carrying the same value
// appear as two entries.
struct FlagSink : CSF::IManagedEventSink {
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        values.push_back(newVal);
    }
    std::vector<std::string> values;
};

TEST(HdmiOutputTest, EveryCountedHotPlugWritesTheFlagAndReachesItsFollowers)
{
    HdmiOutputRig rig;
    FlagSink sink;
    (void)rig.m_Bench.Engine().RegisterVarSink("hdmioutputHpdFlag", &sink, ".1");
    rig.Start();
    auto& window = rig.m_Bench.Window();
    // Only the low byte of the counter counts: 0x300 has low byte 0 and produces neither a flag
    // event nor a clear pulse.
    window.Poke(HOT_PLUG_COUNT, 0x300);
    rig.m_Bench.Advance(3000);
    EXPECT_TRUE(sink.values.empty()) << "low byte 0";
    EXPECT_TRUE(window.WritesTo(HOT_PLUG_CLEAR).empty());

    // A low byte of 2 produces the clear sequence 0, 1, 0.
    window.Poke(HOT_PLUG_COUNT, 0x302);
    rig.m_Bench.Advance(3000);
    EXPECT_EQ((Writes{0, 1, 0}), window.WritesTo(HOT_PLUG_CLEAR));
    // A further count of 1 writes the flag again with the same value 1, and the sink still
    // receives a second event.
    window.Poke(HOT_PLUG_COUNT, 0x01);
    rig.m_Bench.Advance(3000);
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), sink.values);
    EXPECT_EQ("1", rig.Status("hdmioutputHpdFlag"));
    (void)rig.m_Bench.Engine().UnregisterVarSink("hdmioutputHpdFlag", &sink, ".1");
}

TEST(HdmiOutputTest, StatusTickPublishesHotPlugConnectionAndTheDecodedAudio)
{
    HdmiOutputRig rig;
    // Audio variables are published before Start; sample rate 2 is expected back as 44100.
    rig.m_Bench.Publish("inputselectionAudioSourceType", ".0", "3");
    rig.m_Bench.Publish("inputselectionAudioSampleRate", ".0", "2");
    rig.m_Bench.Publish("inputselectionAudioBitDepth", ".0", "24");
    rig.m_Bench.Publish("inputselectionAudioChannelNumber", ".0", "8");
    rig.Start();
    // Hot-plug status reads 0 right after construction, before any status tick.
    EXPECT_EQ("0", rig.Status("hdmioutputHotPlugStatus"));
    rig.m_Bench.Advance(2000);
    EXPECT_EQ("2", rig.Status("hdmioutputConnectionStatus"));
    EXPECT_EQ("44100", rig.Status("hdmioutputAudioChannelSamples"));
    EXPECT_EQ("24", rig.Status("hdmioutputAudioBitDepth"));
    EXPECT_EQ("8", rig.Status("hdmioutputAudioChannelNumber"));

    // With bank 0xE0 register 0xA7 in the audio chip model and both window registers set to 1, the
    // next tick turns both statuses to 1.
    rig.m_Bench.AudioChip().Chip()->Set(0xE0, 0xA7, 1);
    rig.m_Bench.Window().Poke(0x901C4, 1);
    rig.m_Bench.Window().Poke(0x901C8, 1);
    rig.m_Bench.Advance(2000);
    EXPECT_EQ("1", rig.Status("hdmioutputHotPlugStatus"));
    EXPECT_EQ("1", rig.Status("hdmioutputConnectionStatus"));
}

} // namespace

} // namespace HdmiOutputTestFile
