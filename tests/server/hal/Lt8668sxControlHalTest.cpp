/*
 * Tests for the LT8668SX driver, run against the fixture's simulated chip, its flash and its reset
 * line. Each test sets chip registers or files under the temporary root, calls one driver method,
 * and then checks one or more of the following: the register trace (entries read "W
 * bank:reg=value" or "R bank:reg=value"), flash contents and operation counts, the reset line
 * string, and the time that passed on the manual clock. Started() wipes the records of start-up,
 * so each trace holds only the call under test. The last test builds the driver on a real bus
 * object with no device node.
 */
#include "hal/Lt8668sxControlHal.h"

#include "Lt8668sxControlHalFixture.h"
#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Lt8668sxControlHalTestFile {

namespace {

using TestSupport::FakeI2cBankedChip;
using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using TestSupport::FakeLt8668sx;
using Op_e = FakeLontiumFlash::Op_e;
using Hal = Lt8668sxControlHal;

// Short name for the main register bank, the same value as the fixture's BANK_MAIN, used when
// reading registers back.
constexpr uint8_t E0 = 0xE0;

// "0x12, 0x34" text dump of bytes, as the OSD data files are written.
std::string TextDump(const std::vector<uint8_t>& bytes)
{
    // Each byte is printed as "0x%02X", which is four characters plus the terminator, so eight
    // characters of room is enough.
    std::string text;
    char digits[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof(digits), "0x%02X", bytes[i]);
        text += digits;
        // After every 16th byte the separator is ",\n"; after every other byte it is ", ". So
        // {0x12, 0x34} becomes "0x12, 0x34, ". The separator after the last byte is what the OSD
        // tests expect to come back as one extra 0x00 byte.
        text += (i % 16 == 15) ? ",\n" : ", ";
    }
    return text;
}

std::vector<std::string> Slice(const std::vector<std::string>& trace, size_t from)
{
    // from must not exceed trace.size(), or the iterator goes out of range. Callers first assert
    // the trace length and then pass a smaller index.
    return std::vector<std::string>(trace.begin() + static_cast<std::ptrdiff_t>(from), trace.end());
}

// ---------------------------------------------------------------------------------------------
// Start-up and chip control

TEST_F(Lt8668sxControlHalTest, ConstructorResetsAndChecksTheChipId)
{
    // The capture is created before Driver(), so the log line from the constructor's ID check is
    // caught.
    TestSupport::LogCapture log("sw.lt8668sxcontrolhal");
    Driver();
    // The constructor selects bank E0 and writes EE=01. It then selects bank E1 and reads the two
    // ID bytes at 00 and 01 (0x19 and 0x01, giving 0x1901). Finally it selects E0 again and writes
    // EE=00, so EE=01 and EE=00 bracket the access to the other bank.
    EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0", "W E0:EE=01", "W E0:FF=E1", "R E1:00=19", "R E1:01=01",
                                        "W E1:FF=E0", "W E0:EE=00"}),
              Trace());
    EXPECT_TRUE(log.Contains("LT8668SX chip ID = 0x1901 is correct"));
    // "01" is one low-then-high pulse from the constructor, and the constructor drives nothing
    // more on the line.
    EXPECT_EQ("01", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, WrongChipIdIsLoggedAndStartUpGoesOn)
{
    // The vector form sets consecutive registers, so E1:00 and E1:01 hold 0x12 and 0x34 before the
    // driver exists.
    m_Chip.Chip().Set(0xE1, 0x00, {0x12, 0x34});
    TestSupport::LogCapture log("sw.lt8668sxcontrolhal");
    EXPECT_FALSE(Driver().VerifyChipId());
    // Two log lines are expected: one from the check inside the constructor and one from this
    // explicit call. This shows that a wrong ID does not stop construction.
    EXPECT_EQ(2u, log.Count("LT8668SX chip ID = 0x1234 is incorrect, check with Reset timing or I2C communication"));
}

TEST_F(Lt8668sxControlHalTest, ConstructorUpdatesTheFirmwareAndResetsOnceMore)
{
    // The second argument changes the random content, as the OSD test shows by bumping it for each
    // case; the first is the image length.
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(100, 7);
    // The firmware file's name carries V3.2, while the flash reports 3.1 at the next line. With
    // this mismatch the test expects the constructor to program the image at flash address 0.
    m_Root.WriteFile("/srv/lontium/LT8668SX_HDMI+TypeC_To_2Port_DSI_V3.2_20240101.hex",
                     FakeLontiumFlashRig::IntelHex(image));
    m_Chip.Flash().SetVersion(3, 1);
    Driver();
    const std::vector<uint8_t> flash = m_Chip.Flash().Contents(0, static_cast<uint32_t>(image.size()));
    EXPECT_EQ(image, flash);
    // The temporary binary made from the hex file must be gone once programming ends.
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
    // The constructor's pulse, plus a second pulse after the firmware is written.
    EXPECT_EQ("0101", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, ResetDisableAndEnableDriveTheResetLine)
{
    Hal& hal = Started();
    // The clock is manual, so the 200 ms difference checked below is exactly the waiting inside
    // Reset.
    const uint64_t start = XP::CClock::NowMs();
    hal.Reset();
    EXPECT_EQ(200u, XP::CClock::NowMs() - start);
    hal.Disable();
    hal.Enable();
    // The grouping shows each call's part: Reset gives "01", Disable drives "0" and Enable drives
    // "1".
    EXPECT_EQ("01" "01" "0" "1", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, ResetMipiTxTogglesTheTransmitterControl)
{
    Hal& hal = Started();
    // The driver writes 1 only when B3 reads 0, so 1 and 5 both become 0: a logical not, not a bit
    // flip.
    for (const auto& [before, after] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}, {1, 0}, {5, 0}}) {
        SetReg(0xB3, before);
        hal.ResetMipiTx();
        EXPECT_EQ(after, Reg(E0, 0xB3)) << int(before);
    }
    m_Chip.Chip().ClearAccesses();
    hal.ResetMipiTx();
    // One bank selection, a read, the write of the inverse, and a read-back of the written value.
    EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0", "R E0:B3=00", "W E0:B3=01", "R E0:B3=01"}), Trace());
}

// ---------------------------------------------------------------------------------------------
// Status

TEST_F(Lt8668sxControlHalTest, StatusSnapsTheSizeAndClassifiesTheFrameRate)
{
    // width and height are what the chip reports; expectWidth and expectHeight are what the driver
    // should return after snapping to a standard size.
    struct Case {
        uint16_t width, height, hTotal, vTotal;
        uint32_t pixelClock;
        uint32_t expectWidth, expectHeight;
        VideoFrameRate_e rate;
    };
    // The rate in hundredths of a hertz is pixelClock × 100000 / (hTotal × vTotal). For example,
    // 148500 × 100000 / (2200 × 1125) = 6000, which is 60 Hz. 74176 × 100000 / 3093750 truncates
    // to 2397, which falls in the 23.98 class. Sizes one or two off a standard snap to it (1919
    // becomes 1920, 4098x2158 becomes 4096x2160), but 3835x2157, five and three off, is kept as
    // read.
    const Case cases[] = {
        {1919, 1080, 2200, 1125, 148500, 1920, 1080, VIDEO_FRAME_RATE_60}, // 6000
        {3838, 2162, 4400, 2250, 594000, 3840, 2160, VIDEO_FRAME_RATE_60},
        {3835, 2157, 4400, 2250, 594000, 3835, 2157, VIDEO_FRAME_RATE_60}, // too far from a standard
        {4098, 2158, 4400, 2250, 297000, 4096, 2160, VIDEO_FRAME_RATE_30},
        {1280, 720, 1000, 100, 5996, 1280, 720, VIDEO_FRAME_RATE_59_94}, // the rate is the clock
        {1280, 720, 1000, 100, 5997, 1280, 720, VIDEO_FRAME_RATE_60},
        {1280, 720, 1000, 100, 5934, 1280, 720, VIDEO_FRAME_RATE_59_94},
        {1280, 720, 1000, 100, 4000, 1280, 720, VIDEO_FRAME_RATE_NONE},
        {1920, 1080, 2750, 1125, 74176, 1920, 1080, VIDEO_FRAME_RATE_23_98}, // 2397
        {1920, 1080, 0, 1125, 148500, 1920, 1080, VIDEO_FRAME_RATE_NONE},    // no totals
        {641, 479, 800, 525, 25175, 640, 480, VIDEO_FRAME_RATE_59_94},      // 5994
    };
    Hal& hal = Started();
    for (const Case& c : cases) {
        // Loads the simulated chip's timing registers; the totals are expected back unchanged in
        // the status.
        m_Chip.SetTiming(c.width, c.height, c.hTotal, c.vTotal, c.pixelClock);
        const Hal::Status_t status = hal.GetStatus();
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " clock " << c.pixelClock);
        EXPECT_EQ(c.expectWidth, status.width);
        EXPECT_EQ(c.expectHeight, status.height);
        EXPECT_EQ(uint32_t{c.hTotal}, status.hTotal);
        EXPECT_EQ(uint32_t{c.vTotal}, status.vTotal);
        EXPECT_EQ(c.rate, status.frameRate);
        // Every case here comes back progressive.
        EXPECT_EQ(VIDEO_SCAN_PROGRESSIVE, status.scanType);
    }
}

TEST_F(Lt8668sxControlHalTest, FrameRateClassesIncludeTheirBounds)
{
    // Each class is a closed range with both ends inside it: 2374 to 2398, 2399 to 2424, 2475 to
    // 2525, 2967 to 2998, 2999 to 3030, 4950 to 5050, 5934 to 5996, 5997 to 6060, 9900 to 10100
    // and 11880 to 12120. Values in the gaps, zero, and the very large 2^40 all give NONE.
    const std::vector<std::pair<uint64_t, VideoFrameRate_e>> cases = {
        {0, VIDEO_FRAME_RATE_NONE},        {2373, VIDEO_FRAME_RATE_NONE},    {2374, VIDEO_FRAME_RATE_23_98},
        {2398, VIDEO_FRAME_RATE_23_98},    {2399, VIDEO_FRAME_RATE_24},      {2424, VIDEO_FRAME_RATE_24},
        {2425, VIDEO_FRAME_RATE_NONE},     {2475, VIDEO_FRAME_RATE_25},      {2525, VIDEO_FRAME_RATE_25},
        {2967, VIDEO_FRAME_RATE_29_97},    {2998, VIDEO_FRAME_RATE_29_97},   {2999, VIDEO_FRAME_RATE_30},
        {3030, VIDEO_FRAME_RATE_30},       {4950, VIDEO_FRAME_RATE_50},      {5050, VIDEO_FRAME_RATE_50},
        {5933, VIDEO_FRAME_RATE_NONE},     {5934, VIDEO_FRAME_RATE_59_94},   {5996, VIDEO_FRAME_RATE_59_94},
        {5997, VIDEO_FRAME_RATE_60},       {6060, VIDEO_FRAME_RATE_60},      {6061, VIDEO_FRAME_RATE_NONE},
        {9900, VIDEO_FRAME_RATE_100},      {10100, VIDEO_FRAME_RATE_100},    {11880, VIDEO_FRAME_RATE_120},
        {12120, VIDEO_FRAME_RATE_120},     {12121, VIDEO_FRAME_RATE_NONE},   {1ull << 40, VIDEO_FRAME_RATE_NONE},
    };
    for (const auto& [rate, expected] : cases) {
        EXPECT_EQ(expected, Hal::GetTranslateFrameRate(rate)) << rate;
    }
    // The table holds exactly ten classes, and each range is a {low, high} pair.
    EXPECT_EQ(10u, Hal::m_FrameRateTable.size());
    EXPECT_EQ((Hal::FrameRateRange_t{5934, 5996}), Hal::m_FrameRateTable.at(VIDEO_FRAME_RATE_59_94));
}

TEST_F(Lt8668sxControlHalTest, NoTimingGivesAnEmptyStatus)
{
    Hal& hal = Started();
    // A non-zero chroma register (A2) and audio register (9A) are set, so an empty status shows
    // that a zero width or height makes the driver ignore them.
    SetReg(0xA2, 2);
    SetReg(0x9A, 1);
    Hal::Status_t expected;
    // The expected empty status is a default Status_t with its channel allocation set to 32.
    expected.audioChannelAllocation = static_cast<AudioChannelLayout_e>(32);
    for (const auto& [width, height] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 1080}, {1920, 0}}) {
        m_Chip.SetTiming(width, height, 2200, 1125, 148500);
        EXPECT_EQ(expected, hal.GetStatus()) << width << "x" << height;
    }
}

TEST_F(Lt8668sxControlHalTest, StatusDecodesColourAndAudio)
{
    struct Case {
        uint8_t depth, chroma, source, db1, db2, db4;
        VideoColorDepth_e expectDepth;
        VideoChromaFormat_e expectChroma;
        AudioSourceType_e expectSource;
        uint32_t channels;
        uint32_t frequency, size;
        uint32_t layoutChannels;
    };
    // The depth register maps 2 to 10 bits and 3 to 12 bits; 0, 1 and 4 give 8 bits. Chroma 0 to 3
    // gives RGB, 4:2:2, 4:4:4 and 4:2:0, and 0xFF also gives 4:2:0. The channel count is the low
    // three bits of 9A plus one, or 0 when those bits are 0 (0x08 gives 0, 0xF5 gives 6). In 9B,
    // bits 4 to 2 hold the sample frequency code and bits 1 to 0 the sample size (0x0D gives 3 and
    // 1, 0xE2 gives 0 and 2).
    const Case cases[] = {
        {0, 0, 0, 0x00, 0x00, 0x00, VIDEO_COLOR_DEPTH_8, VIDEO_CHROMA_RGB444, AUDIO_SOURCE_TYPE_PCM, 0, 0, 0, 2},
        {2, 1, 1, 0x01, 0x0D, 0x03, VIDEO_COLOR_DEPTH_10, VIDEO_CHROMA_YCBCR422, AUDIO_SOURCE_TYPE_RAW_BITSTREAM, 2,
         3, 1, 4},
        {3, 2, 3, 0x07, 0x1F, 0x0B, VIDEO_COLOR_DEPTH_12, VIDEO_CHROMA_YCBCR444, AUDIO_SOURCE_TYPE_HBR, 8, 7, 3, 6},
        {4, 3, 4, 0x08, 0xE2, 0x13, VIDEO_COLOR_DEPTH_8, VIDEO_CHROMA_YCBCR420, AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM, 0,
         0, 2, 8},
        {1, 0xFF, 2, 0xF5, 0x08, 0x20, VIDEO_COLOR_DEPTH_8, VIDEO_CHROMA_YCBCR420, AUDIO_SOURCE_TYPE_PCM, 6, 2, 0, 2},
    };
    Hal& hal = Started();
    m_Chip.SetTiming(1920, 1080, 2200, 1125, 148500);
    for (const Case& c : cases) {
        SetReg(0xA1, c.depth);
        SetReg(0xA2, c.chroma);
        SetReg(0x94, c.source);
        SetReg(0x9A, c.db1);
        SetReg(0x9B, c.db2);
        SetReg(0x9D, c.db4);
        // The records are cleared after the register setup, so the counts below cover only
        // GetStatus.
        m_Chip.Chip().ClearAccesses();
        const Hal::Status_t status = hal.GetStatus();
        SCOPED_TRACE(testing::Message() << "row with depth register " << int(c.depth));
        EXPECT_EQ(c.expectDepth, status.colorDepth);
        EXPECT_EQ(c.expectChroma, status.chromaFormat);
        EXPECT_EQ(c.expectSource, status.audioSourceType);
        EXPECT_EQ(c.channels, status.audioChannelNumber);
        EXPECT_EQ(c.frequency, status.audioSampleFrequency);
        EXPECT_EQ(c.size, status.audioSampleSize);
        EXPECT_EQ(uint32_t{c.db4}, status.audioChannelAllocation);
        EXPECT_EQ(c.layoutChannels, status.audioLayoutChannelNumber);
        // One bank selection and 17 reads, all in the status bank.
        EXPECT_EQ(1u, m_Chip.Chip().Writes().size());
        // The status is read in one pass: a single bank selection, then 17 reads with no bank
        // switch.
        EXPECT_EQ(17u, m_Chip.Chip().Reads().size());
    }
}

TEST_F(Lt8668sxControlHalTest, HotPlugStates)
{
    Hal& hal = Started();
    // HDMI counts as plugged only when A5 is exactly 1, so 3 counts as unplugged. 0x95 is set to
    // the opposite of that state, and the USB-C state is expected to follow 0x95 being 1.
    for (const auto& [value, plugged] : std::vector<std::pair<uint8_t, bool>>{{1, true}, {0, false}, {3, false}}) {
        SetReg(0xA5, value);
        SetReg(0x95, static_cast<uint8_t>(value == 1 ? 0 : 1));
        EXPECT_EQ(plugged, hal.GetHdmiHotPlugState()) << int(value);
        EXPECT_EQ(!plugged, hal.GetUsbcHotPlugState()) << int(value);
    }
}

// ---------------------------------------------------------------------------------------------
// Colorimetry

// An AVI InfoFrame whose C, EC and ACE fields hold the given values.
std::vector<uint8_t> Avi(uint8_t c, uint8_t ec, uint8_t ace, uint8_t type = 0x82)
{
    // 19 bytes: a three-byte header (type, version 2, length 13), then the payload, with data byte
    // n at index 3 + n.
    std::vector<uint8_t> frame(19, 0);
    frame[0] = type;
    frame[1] = 0x02;
    frame[2] = 0x0D;
    frame[3 + 1] = 0x40;                                   // Y = 2, untouched by the decoding
    // C sits in bits 7 to 6; 0x28 fills the M and R bits, so the decoding must mask them off.
    frame[3 + 2] = static_cast<uint8_t>(c << 6 | 0x28);    // M and R fields around C
    // EC sits in bits 6 to 4, so values up to 7 fit; 0x8F sets bit 7 and the low nibble, which
    // must be ignored.
    frame[3 + 3] = static_cast<uint8_t>(ec << 4 | 0x8F);   // ITC, Q and SC around EC
    // ACE sits in bits 7 to 4, so 15 fills the whole field.
    frame[3 + 14] = static_cast<uint8_t>(ace << 4 | 0x0F); // reserved low bits set
    return frame;
}

TEST_F(Lt8668sxControlHalTest, HdmiColorimetryFromTheAviInfoFrame)
{
    struct Case {
        uint8_t c, ec, ace;
        Colorimetry_e expected;
    };
    // C alone decides for 0, 1 and 2, whatever EC and ACE hold. C = 3 defers to EC, and EC = 7
    // defers further to ACE, where 3 and above are unknown and give NONE.
    const Case cases[] = {
        {0, 5, 0, COLORIMETRY_DEFAULT},         {1, 0, 0, COLORIMETRY_BT601},
        {2, 7, 3, COLORIMETRY_BT709},           {3, 0, 0, COLORIMETRY_XVYCC601},
        {3, 1, 0, COLORIMETRY_XVYCC709},        {3, 6, 0, COLORIMETRY_BT2020},
        {3, 7, 0, COLORIMETRY_DCI_P3_D65},      {3, 7, 1, COLORIMETRY_DCI_P3_THEATER},
        {3, 7, 2, COLORIMETRY_BT2100},          {3, 7, 3, COLORIMETRY_NONE},
        {3, 7, 15, COLORIMETRY_NONE},
    };
    Hal& hal = Started();
    for (const Case& c : cases) {
        m_Chip.SetAviInfoFrame(Avi(c.c, c.ec, c.ace));
        const uint64_t start = XP::CClock::NowMs();
        EXPECT_EQ(c.expected, hal.GetHdmiInputColorimetry()) << int(c.c) << " " << int(c.ec) << " " << int(c.ace);
        // Every colorimetry read waits exactly 100 ms on the manual clock.
        EXPECT_EQ(100u, XP::CClock::NowMs() - start);
        // The driver writes B4 back to 0 after the request, whatever the result.
        EXPECT_EQ(0, Reg(E0, 0xB4));
    }
    // A frame whose type byte is 0 gives NONE even though its fields would decode to BT2020.
    m_Chip.SetAviInfoFrame(Avi(3, 6, 0, 0x00));
    EXPECT_EQ(COLORIMETRY_NONE, hal.GetHdmiInputColorimetry());
}

TEST_F(Lt8668sxControlHalTest, AviRequestEndsEvenWithoutAnAviInfoFrame)
{
    Hal& hal = Started();
    m_Chip.SetTiming(1920, 1080, 2200, 1125, 148500);
    // Every payload byte is 0x33 and only the type byte is 0, so the frame is not an AVI
    // InfoFrame.
    std::vector<uint8_t> noAvi(19, 0x33);
    noAvi[0] = 0x00;
    m_Chip.SetAviInfoFrame(noAvi);

    EXPECT_EQ(COLORIMETRY_NONE, hal.GetHdmiInputColorimetry());
    const std::vector<std::string> trace = Trace();
    // The trace holds the bank selection, the request write B4=01, 19 reads starting at 85, and
    // the closing B4=00. So all 19 bytes are still read when the type does not match.
    ASSERT_EQ(2u + 19u + 1u, trace.size());
    EXPECT_EQ("W E0:B4=01", trace[1]);
    EXPECT_EQ("R E0:85=00", trace[2]);
    // This read picks up payload data from register A8.
    EXPECT_EQ("R E0:A8=33", trace[13]);
    EXPECT_EQ("W E0:B4=00", trace.back());

    // The next status reads the timing, not the InfoFrame.
    const Hal::Status_t status = hal.GetStatus();
    // The timing set before the InfoFrame request is still reported, which shows the request was
    // ended by the closing B4=00.
    EXPECT_EQ(1920u, status.width);
    EXPECT_EQ(1080u, status.height);
    EXPECT_EQ(VIDEO_FRAME_RATE_60, status.frameRate);
}

TEST_F(Lt8668sxControlHalTest, UsbcColorimetryFromMisc0)
{
    // Indexed by the four-bit field held in bits 4 to 1 of register 84.
    const Colorimetry_e table[16] = {
        COLORIMETRY_DEFAULT,    COLORIMETRY_XVYCC601, COLORIMETRY_XVYCC601, COLORIMETRY_DEFAULT,
        COLORIMETRY_DEFAULT,    COLORIMETRY_DEFAULT,  COLORIMETRY_DEFAULT,  COLORIMETRY_DCI_P3_THEATER,
        COLORIMETRY_DEFAULT,    COLORIMETRY_XVYCC709, COLORIMETRY_XVYCC709, COLORIMETRY_DEFAULT,
        COLORIMETRY_OPRGB,      COLORIMETRY_BT709,    COLORIMETRY_BT709,    COLORIMETRY_DEFAULT,
    };
    Hal& hal = Started();
    for (uint8_t field = 0; field < 16; ++field) {
        // 0xE1 sets bit 0 and bits 7 to 5, outside the field; the result must be the same with and
        // without them.
        for (uint8_t others : {0x00, 0xE1}) {
            SetReg(0x84, static_cast<uint8_t>(field << 1 | others));
            EXPECT_EQ(table[field], hal.GetUsbcInputColorimetry()) << int(field) << " " << int(others);
        }
    }
    // 0x1A holds field 13 (binary 1101 in bits 4 to 1), which maps to BT709.
    SetReg(0x84, 0x1A);
    EXPECT_EQ(COLORIMETRY_BT709, hal.GetUsbcInputColorimetry());
}

// ---------------------------------------------------------------------------------------------
// HDR and InfoFrames

TEST_F(Lt8668sxControlHalTest, HdrChangeFlags)
{
    Hal& hal = Started();
    auto read = [&](uint8_t state) {
        SetReg(0x93, state);
        return hal.GetHdrChangedStatus();
    };
    // The results depend on earlier reads, so this call fixes the starting point before the
    // checked sequence.
    read(1); // the flags are process-wide: start from "1 seen last"
    const std::vector<std::pair<uint8_t, bool>> sequence = {
        {3, true}, {3, false}, {1, true}, {1, false}, {3, true}, {2, true}, {2, true},
        {3, false}, {0, false}, {3, false}, {4, false}, {1, true}, {0xFF, false}, {3, true},
    };
    for (size_t i = 0; i < sequence.size(); ++i) {
        // Each entry is one call after setting register 93. For example, state 2 reports a change
        // twice in a row, and the 3 that follows reports none.
        EXPECT_EQ(sequence[i].second, read(sequence[i].first)) << "read " << i;
    }
}

TEST_F(Lt8668sxControlHalTest, HdrInfoFrameCapture)
{
    // An HDR InfoFrame header (type 0x87, version 1, length 26), then bytes i × 7 up to a total of
    // 30 bytes.
    std::vector<uint8_t> frame = {0x87, 0x01, 0x1A, 0x00, 0x02, 0x00};
    for (uint8_t i = 6; i < 30; ++i) {
        frame.push_back(static_cast<uint8_t>(i * 7));
    }
    m_Chip.SetHdrInfoFrame(frame);
    // The audio InfoFrame is filled with 0xAA so that mixing up the two captures would show.
    m_Chip.SetAudioInfoFrame(std::vector<uint8_t>(14, 0xAA));
    Hal& hal = Started();
    const uint64_t start = XP::CClock::NowMs();
    const LtCommon::HdrMetaData_t meta = hal.GetHdrMetaData();
    // The HDR capture waits 100 ms on the manual clock.
    EXPECT_EQ(100u, XP::CClock::NowMs() - start);
    EXPECT_EQ(frame, std::vector<uint8_t>(meta.bytes, meta.bytes + 30));

    const std::vector<std::string> trace = Trace();
    // The trace is the bank and EE=01 setup, the request write F0:0E=87, 30 reads, then a return
    // to E0 with EE=00.
    ASSERT_EQ(4u + 30u + 2u, trace.size());
    EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0", "W E0:EE=01", "W E0:FF=F0", "W F0:0E=87", "R F0:C2=87"}),
              std::vector<std::string>(trace.begin(), trace.begin() + 5));
    // The reads run from C2 to DF, one per byte. The last one returns frame[29] = 29 × 7 = 203 =
    // 0xCB.
    EXPECT_EQ("R F0:DF=CB", trace[33]);
    EXPECT_EQ((std::vector<std::string>{"W F0:FF=E0", "W E0:EE=00"}), Slice(trace, 34));
}

TEST_F(Lt8668sxControlHalTest, AudioInfoFrameCapture)
{
    const std::vector<uint8_t> frame = {0x84, 0x01, 0x0A, 0x5F, 0x01, 0x0D, 0x00, 0x13, 0, 0, 0, 0, 0, 0};
    m_Chip.SetAudioInfoFrame(frame);
    // The HDR frame is filled with 0x55 so that mixing up the two captures would show.
    m_Chip.SetHdrInfoFrame(std::vector<uint8_t>(30, 0x55));
    Hal& hal = Started();
    const uint64_t start = XP::CClock::NowMs();
    const LtCommon::AudioInfoFrame_u captured = hal.GetAudioInfoFrame();
    // The audio capture waits half as long as the HDR capture.
    EXPECT_EQ(50u, XP::CClock::NowMs() - start);
    EXPECT_EQ(frame, std::vector<uint8_t>(captured.bytes, captured.bytes + 14));
    const std::vector<std::string> trace = Trace();
    // The same pattern as the HDR capture, with 0x84 requested and 14 reads from C2 to CF.
    ASSERT_EQ(4u + 14u + 2u, trace.size());
    EXPECT_EQ("W F0:0E=84", trace[3]);
    EXPECT_EQ("R F0:CF=00", trace[17]);
    EXPECT_EQ((std::vector<std::string>{"W F0:FF=E0", "W E0:EE=00"}), Slice(trace, 18));
}

// ---------------------------------------------------------------------------------------------
// Input and audio selection

TEST_F(Lt8668sxControlHalTest, InputSelection)
{
    Hal& hal = Started();
    EXPECT_TRUE(hal.SetInputSelection(Hal::LT8668SX_INPUT_SOURCE_USBC));
    EXPECT_EQ(0x22, Reg(E0, 0xB0));
    EXPECT_EQ(Hal::LT8668SX_INPUT_SOURCE_USBC, hal.GetInputSelection());
    EXPECT_TRUE(hal.SetInputSelection(Hal::LT8668SX_INPUT_SOURCE_HDMI));
    EXPECT_EQ(0x11, Reg(E0, 0xB0));
    EXPECT_EQ(Hal::LT8668SX_INPUT_SOURCE_HDMI, hal.GetInputSelection());
    // Any value other than HDMI is written like USB-C, and the call still returns true.
    EXPECT_TRUE(hal.SetInputSelection(static_cast<Hal::Lt8668sxInputSource_e>(7)));
    EXPECT_EQ(0x22, Reg(E0, 0xB0));
    // When B0 reads 0, the driver reports HDMI.
    SetReg(0xB0, 0x00);
    EXPECT_EQ(Hal::LT8668SX_INPUT_SOURCE_HDMI, hal.GetInputSelection());
    // Each selection addresses the status bank first.
    m_Chip.Chip().SetBank(0xF0);
    m_Chip.Chip().ClearAccesses();
    hal.SetInputSelection(Hal::LT8668SX_INPUT_SOURCE_USBC);
    EXPECT_EQ((std::vector<std::string>{"W F0:FF=E0", "W E0:B0=22"}), Trace());
}

TEST_F(Lt8668sxControlHalTest, AudioModeSelectsSpdifOnlyForRawAudio)
{
    Hal& hal = Started();
    for (AudioMode_e mode : {AUDIO_MODE_NONE, AUDIO_MODE_PCM, AUDIO_MODE_MULTICHANNEL_PCM, AUDIO_MODE_HBR,
                             AUDIO_MODE_RAW, AUDIO_MODE_AUTO}) {
        m_Chip.Chip().ClearAccesses();
        // The call returns 0 on success for every mode.
        EXPECT_EQ(0, hal.SetAudioMode(mode));
        // Register E6:18 is set to 1 only for raw audio; every other mode, AUTO included, clears
        // it.
        const std::string value = mode == AUDIO_MODE_RAW ? "01" : "00";
        EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0", "W E0:EE=01", "W E0:FF=E6", "W E6:18=" + value,
                                            "W E6:FF=E0", "W E0:EE=00"}),
                  Trace())
            << mode;
    }
    m_Chip.Chip().SetNack(true);
    // When the chip does not acknowledge a transfer, the result is -1.
    EXPECT_EQ(-1, hal.SetAudioMode(AUDIO_MODE_RAW));
}

TEST_F(Lt8668sxControlHalTest, ColorSpaceActsOnlyForItsTwoCodes)
{
    Hal& hal = Started();
    hal.SetColorSpace(Hal::LT8668SX_COLOR_SPACE_CODE_9);
    EXPECT_EQ(0x11, Reg(E0, 0xB1));
    hal.SetColorSpace(Hal::LT8668SX_COLOR_SPACE_CODE_4);
    EXPECT_EQ(0x00, Reg(E0, 0xB1));
    SetReg(0xB1, 0x77);
    m_Chip.Chip().ClearAccesses();
    // An unknown code selects the bank but writes nothing, so B1 keeps 0x77.
    hal.SetColorSpace(static_cast<Hal::Lt8668sxColorSpace_e>(5));
    EXPECT_EQ(0x77, Reg(E0, 0xB1));
    EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0"}), Trace());
}

// ---------------------------------------------------------------------------------------------
// EDID

TEST_F(Lt8668sxControlHalTest, EdidUpdateWritesTheFlashAndResetsTheChip)
{
    const std::vector<uint8_t> edid = FakeLontiumFlashRig::RandomImage(256, 3);
    m_Root.WriteFile("/var/config/edid/input.bin", std::string(edid.begin(), edid.end()));
    Hal& hal = Started();
    EXPECT_TRUE(hal.UpdateEdid("/var/config/edid/input.bin"));
    // The EDID lives in flash at 0x70000 and fits within the one sector the update erases.
    EXPECT_EQ(edid, m_Chip.Flash().Contents(0x70000, 256));
    EXPECT_EQ(1u, m_Chip.Flash().Count(Op_e::SECTOR_ERASE));
    // The driver reads back what it wrote.
    const XP::CSlice<unsigned char> read = hal.ReadEdid();
    EXPECT_EQ(edid, read.ToVector());
    // A successful update adds a reset pulse after the constructor's pulse.
    EXPECT_EQ("0101", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, FailedEdidUpdateDoesNotResetTheChip)
{
    m_Root.WriteFile("/var/config/edid/input.bin", std::string(256, '\0'));
    // The simulated flash holds bit 0x01 of the byte at 0x70010 fixed, so the all-zero EDID cannot
    // read back as written.
    m_Chip.Flash().StickBit(0x70010, 0x01);
    Hal& hal = Started();
    EXPECT_FALSE(hal.UpdateEdid("/var/config/edid/input.bin"));
    EXPECT_FALSE(hal.UpdateEdid("/var/config/edid/missing.bin"));
    // The missing file fails before any erase, so the one erase counted comes from the first call.
    EXPECT_EQ(1u, m_Chip.Flash().Count(Op_e::SECTOR_ERASE)); // the missing file erased nothing
    EXPECT_EQ("01", ResetLine());                           // the constructor's pulse only
}

TEST_F(Lt8668sxControlHalTest, ReadEdidReturnsTheFlashRegion)
{
    const std::vector<uint8_t> edid = FakeLontiumFlashRig::RandomImage(256, 9);
    m_Chip.Flash().Preset(0x70000, edid);
    // Flash bytes past the 256-byte region are 0xEE; none of them may appear in the result.
    m_Chip.Flash().Preset(0x70100, std::vector<uint8_t>(32, 0xEE));
    const XP::CSlice<unsigned char> read = Started().ReadEdid();
    ASSERT_EQ(256u, read.Size());
    EXPECT_EQ(edid, read.ToVector());
    // 256 bytes are read in eight flash reads, and nothing is programmed.
    EXPECT_EQ(8u, m_Chip.Flash().Count(Op_e::READ));
    EXPECT_EQ(0u, m_Chip.Flash().Count(Op_e::PROGRAM));
}

// ---------------------------------------------------------------------------------------------
// OSD

TEST_F(Lt8668sxControlHalTest, OsdDataGoesToTheRegionOfItsType)
{
    struct Case {
        Hal::UpdateType_e type;
        uint32_t base;
        Op_e erase;
    };
    // Colour and command data each take a sector erase, while font data takes a block erase.
    const Case cases[] = {
        {Hal::UPDATE_TYPE_OSD_COLOR, 0x54000, Op_e::SECTOR_ERASE},
        {Hal::UPDATE_TYPE_OSD_CMD, 0x60000, Op_e::SECTOR_ERASE},
        {Hal::UPDATE_TYPE_OSD_FONT, 0x68000, Op_e::BLOCK_ERASE},
    };
    Hal& hal = Started();
    // The seed is bumped for each case, so each region gets different data.
    uint32_t seed = 20;
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = FakeLontiumFlashRig::RandomImage(70, seed++);
        m_Root.WriteFile("/srv/lontium/osd/data.txt", TextDump(data));
        m_Chip.Flash().ClearOperations();
        hal.UpdateOsdConfigFile(c.type, "/srv/lontium/osd/data.txt");
        // The dump's end yields one more 0x00 byte, which is programmed too.
        std::vector<uint8_t> expected = data;
        expected.push_back(0x00);
        // 70 data bytes plus the trailing 0x00 give 71 bytes at the region's base.
        EXPECT_EQ(expected, m_Chip.Flash().Contents(c.base, 71)) << c.type;
        EXPECT_EQ(1u, m_Chip.Flash().Count(c.erase)) << c.type;
        EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
    }
    // "01" is only the constructor's pulse.
    EXPECT_EQ("01", ResetLine()); // the OSD data update alone does not reset the chip
}

TEST_F(Lt8668sxControlHalTest, OsdDataUpdateRefusals)
{
    m_Root.WriteFile("/srv/lontium/osd/data.txt", TextDump({1, 2, 3}));
    // 6000 bytes is more than the font conversion accepts.
    m_Root.WriteFile("/srv/lontium/osd/huge.txt", TextDump(std::vector<uint8_t>(6000, 0x11)));
    Hal& hal = Started();
    TestSupport::LogCapture log("sw.lt8668sxcontrolhal");
    hal.UpdateOsdConfigFile(static_cast<Hal::UpdateType_e>(5), "/srv/lontium/osd/data.txt");
    EXPECT_TRUE(log.Contains("Invalid update type: 5"));
    hal.UpdateOsdConfigFile(Hal::UPDATE_TYPE_OSD_COLOR, "/srv/lontium/osd/missing.txt");
    EXPECT_TRUE(log.Contains("File /srv/lontium/osd/missing.txt does not exist"));
    hal.UpdateOsdConfigFile(Hal::UPDATE_TYPE_OSD_COLOR, "");
    // The doubled space comes from the empty name being placed into the message.
    EXPECT_TRUE(log.Contains("File name  is empty"));
    hal.UpdateOsdConfigFile(Hal::UPDATE_TYPE_OSD_FONT, "/srv/lontium/osd/huge.txt");
    EXPECT_TRUE(log.Contains("Failed to convert Font file to binary"));
    // None of the refused calls reaches the flash or the chip, and none leaves the temporary
    // binary behind.
    EXPECT_TRUE(m_Chip.Flash().Operations().empty());
    EXPECT_TRUE(m_Chip.Chip().Accesses().empty());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
}

TEST_F(Lt8668sxControlHalTest, OsdUpdateFollowsTheVersionFile)
{
    const std::vector<uint8_t> color = {0xC0, 0x10};
    const std::vector<uint8_t> cmd = {0xC1, 0x20, 0x21};
    const std::vector<uint8_t> font = {0xF0, 0x30, 0x31, 0x32};
    m_Root.WriteFile("/srv/lontium/osd/Myfg0fg1bg_sram.txt", TextDump(color));
    m_Root.WriteFile("/srv/lontium/osd/Mycmd_sram.txt", TextDump(cmd));
    m_Root.WriteFile("/srv/lontium/osd/FontData.txt", TextDump(font));
    // The version file's name carries V1.3. The chip's OSD version is read from A6 (major) and A7
    // (minor).
    m_Root.WriteFile("/srv/lontium/osd/Osd_Version_1.3_20240501.txt", "");
    Hal& hal = Started();

    // Same version: nothing to do.
    SetReg(0xA6, 1);
    SetReg(0xA7, 3);
    // With the chip at 1.3 and the file at 1.3, nothing is programmed.
    hal.UpdateOsd();
    EXPECT_TRUE(m_Chip.Flash().Operations().empty());

    // Another minor: the three regions are programmed and the chip is reset.
    SetReg(0xA7, 2);
    TestSupport::LogCapture log("sw.lt8668sxcontrolhal");
    hal.UpdateOsd();
    EXPECT_TRUE(log.Contains("LT8668SX updates OSD config file: V1.3"));
    auto withEnd = [](std::vector<uint8_t> v) {
        v.push_back(0);
        return v;
    };
    // Each file's bytes land at its region's base, followed by the trailing 0x00.
    EXPECT_EQ(withEnd(color), m_Chip.Flash().Contents(0x54000, 3));
    EXPECT_EQ(withEnd(cmd), m_Chip.Flash().Contents(0x60000, 4));
    EXPECT_EQ(withEnd(font), m_Chip.Flash().Contents(0x68000, 5));
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
    // Updating the OSD from the version file resets the chip once.
    EXPECT_EQ("0101", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, OsdUpdateWithoutVersionFileDoesNothing)
{
    m_Root.WriteFile("/srv/lontium/osd/FontData.txt", TextDump({1}));
    // With no file starting with the exact prefix, the driver does not even read the chip's
    // version.
    m_Root.WriteFile("/srv/lontium/osd/osd_version_2.0_x.txt", ""); // the prefix is case-sensitive
    Hal& hal = Started();
    hal.UpdateOsd();
    EXPECT_TRUE(m_Chip.Chip().Accesses().empty());
    EXPECT_TRUE(m_Chip.Flash().Operations().empty());
    EXPECT_EQ("01", ResetLine());
}

TEST_F(Lt8668sxControlHalTest, OsdDisplayAndOverlayAddress)
{
    Hal& hal = Started();
    hal.EnableOsdDisplay(true);
    EXPECT_EQ(1, Reg(E0, 0xB7));
    hal.EnableOsdDisplay(false);
    EXPECT_EQ(0, Reg(E0, 0xB7));

    hal.SetOsdOverlayIpAddr("10.1.2.3");
    EXPECT_EQ((std::vector<uint8_t>{10, 1, 2, 3}),
              (std::vector<uint8_t>{Reg(E0, 0xB8), Reg(E0, 0xB9), Reg(E0, 0xBA), Reg(E0, 0xBB)}));
    m_Chip.Chip().ClearAccesses();
    // These strings are rejected: too few parts, too many parts, a part over 255, non-digits, an
    // empty part, an empty string, and a trailing space. None of them may cause a write.
    for (const char* bad : {"10.1.2", "10.1.2.3.4", "1.2.3.256", "a.b.c.d", "10..2.3", "", "10.1.2.3 "}) {
        hal.SetOsdOverlayIpAddr(bad);
    }
    EXPECT_TRUE(m_Chip.Chip().Accesses().empty());

    std::vector<unsigned char> version;
    SetReg(0xA6, 4);
    SetReg(0xA7, 9);
    hal.GetOsdVersionNum(version);
    // The version vector is filled with major then minor, taken from A6 and A7.
    EXPECT_EQ((std::vector<unsigned char>{4, 9}), version);
}

// ---------------------------------------------------------------------------------------------
// A simulated unit without the chip

TEST(Lt8668sxControlHalNoChipTest, StartsAndReadsAsNoInput)
{
    XP::CManualClockScope clock;
    // The empty root has no bus device node, so the communicator built below cannot open the bus.
    TestSupport::TempRoot root; // no /dev/i2c-1, no GPIO tree
    I2cCommunicator i2c("/dev/i2c-1");
    GpioController gpio;
    // A firmware file is present, so the test shows the driver skips programming when the bus is
    // closed, not because a file is missing.
    root.WriteFile("/srv/lontium/LT8668SX_HDMI+TypeC_To_2Port_DSI_V9.9_x.hex",
                   FakeLontiumFlashRig::IntelHex(FakeLontiumFlashRig::RandomImage(4096, 3)));
    TestSupport::LogCapture log("sw.lt8668sxcontrolhal");
    std::unique_ptr<Hal> built;
    const uint64_t start = XP::CClock::NowMs();
    // The chip is left alone: no transfer is tried (so the bus layer prints nothing) and no
    // firmware is programmed into a bus that is not there; only the reset pulse takes time.
    const std::string out = TestSupport::StdoutOf([&] { built = std::make_unique<Hal>(i2c, gpio); });
    Hal& hal = *built;
    EXPECT_EQ("", out);
    // The only time that passes is the 200 ms of the reset pulse.
    EXPECT_EQ(start + 200, XP::CClock::NowMs());
    // Construction logs exactly one line, the notice that the chip is left alone.
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(1u, log.Count("i2c-1 is not open, the LT8668SX is left alone"));

    Hal::Status_t empty;
    empty.audioChannelAllocation = static_cast<AudioChannelLayout_e>(32);
    // With no chip, every read falls back to its empty value: the empty status, no hot plug, HDMI,
    // NONE for HDMI colorimetry and DEFAULT for USB-C colorimetry.
    EXPECT_EQ(empty, hal.GetStatus());
    EXPECT_FALSE(hal.GetHdmiHotPlugState());
    EXPECT_FALSE(hal.GetUsbcHotPlugState());
    EXPECT_EQ(Hal::LT8668SX_INPUT_SOURCE_HDMI, hal.GetInputSelection());
    EXPECT_EQ(COLORIMETRY_NONE, hal.GetHdmiInputColorimetry());
    EXPECT_EQ(COLORIMETRY_DEFAULT, hal.GetUsbcInputColorimetry());
    // Writes fail instead of pretending to succeed: the audio mode returns -1 and the EDID update
    // returns false.
    EXPECT_EQ(-1, hal.SetAudioMode(AUDIO_MODE_PCM));
    EXPECT_FALSE(hal.UpdateEdid("/var/config/edid/missing.bin"));
}

} // namespace

} // namespace Lt8668sxControlHalTestFile
