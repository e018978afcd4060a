/*
 * Drives MipiControlHal against two fakes: a logged register window (FakeMemAdapter) for its FPGA
 * registers, and a fake LT8668SX bridge on I2C bus 1 that it reaches through Lt8668sxControlHal
 * for input selection and audio mode. Each test calls HAL methods and compares one of three things
 * with expected values: the exact ordered list of register reads and writes, the bridge's
 * registers, or the reset GPIO writes. The colour-space table ties the tests together: chroma
 * format and depth pick a colour space, and the colour space picks the value written to 0x901CC.
 * The fixture builds every component, and the GPIO writes that construction leaves in the trace
 * are discarded before a test starts.
 */
#include "hal/MipiControlHal.h"

#include "gpio/GpioController.h"
#include "hal/Lt8668sxControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/devices/FakeLt8668sx.h"
#include "support/FakeMemAdapter.h"
#include "support/GpioTrace.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace MipiControlHalTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::FakeLt8668sx;
using Log = std::vector<FakeMemAdapter::Access_t>;
using Trace = std::vector<TestSupport::GpioTrace::Write_t>;

namespace {

// W and R build expected write and read entries of address and value, which compare against the
// fake's access log.
constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

constexpr uint32_t PATH_CONTROL = 0x90198;
// This is the Linux GPIO number of the bridge reset pin: the ZynqMP GPIO base plus the pin index
// that Lt8668sxControlHal declares. The GPIO trace records only this line.
constexpr uint32_t LT8668SX_RESET_GPIO = GpioController::ZYNQMP_GPIO_BASE + Lt8668sxControlHal::RESET_PIN;

// 1920 x 1080 at 60 Hz (CTA-861): 2200 x 1125 in total.
constexpr DisplayType_e FORMAT = DISPLAY_TYPE_1920x1080P_6000;
// Horizontal blanking goes in the low 16 bits and vertical blanking in the high 16. 2200 − 1920 =
// 280 (0x118) and 1125 − 1080 = 45 (0x2D), giving 0x002D0118. << binds tighter than |, so no
// brackets are needed.
constexpr uint32_t BLANKING = 280 | 45 << 16;
// The active size uses the same packing: 1920 = 0x780 and 1080 = 0x438, so the value is
// 0x04380780.
constexpr uint32_t SIZE = 1920 | 1080 << 16;

// The input bridge on the fake bus 1, started as the server does.
class MipiControlHalTest : public ::testing::Test {
protected:
    MipiControlHalTest()
    {
        m_Root.MkDir("/tmp");
        // The fake bridge is attached to bus 1 under its device address before the I2C handle
        // opens /dev/i2c-1, so the bridge HAL's transfers land on m_Chip.
        m_Bus.Attach(1, FakeLt8668sx::DEVICE, m_Chip.ChipPtr());
        // The trace is built before either HAL so that it captures their GPIO writes. Take then
        // empties it, so each test sees only the writes of its own calls.
        m_Trace = std::make_unique<TestSupport::GpioTrace>(std::vector<uint32_t>{LT8668SX_RESET_GPIO});
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Lt8668sx = std::make_unique<Lt8668sxControlHal>(*m_I2c, m_Gpio);
        m_Hal = std::make_unique<MipiControlHal>(m_Fake, m_Gpio, *m_Lt8668sx);
        m_Trace->Take();
        // The bridge's input selection register is cleared here, so a 0x11 or 0x22 seen later was
        // written by the test's own call.
        SetInputRegister(0);
    }

    // The destructor body runs before any member is destroyed. So the MIPI HAL, then the bridge
    // HAL, then the I2C handle are released while the memory fake, GPIO controller, trace, fake
    // bus and clock still exist.
    ~MipiControlHalTest() override
    {
        m_Hal.reset();
        m_Lt8668sx.reset();
        m_I2c.reset();
    }

    // The chip's input selection register: 0x11 HDMI, 0x22 USB-C.
    uint8_t InputRegister() { return m_Chip.Chip().Get(0xE0, 0xB0); }
    void SetInputRegister(uint8_t value) { m_Chip.Chip().Set(0xE0, 0xB0, value); }

    // The manual clock makes elapsed times exact, which the reset test relies on when it expects
    // exactly 100 and 200 ms.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeI2c m_Bus;
    FakeLt8668sx m_Chip;
    std::unique_ptr<TestSupport::GpioTrace> m_Trace;
    GpioController m_Gpio;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<Lt8668sxControlHal> m_Lt8668sx;
    FakeMemAdapter m_Fake;
    std::unique_ptr<MipiControlHal> m_Hal;
};

} // namespace

// Each cell is the colour-space number GetTranslateColorSpace must return. For example, 4:2:2 at
// 12 bit is row 3, column 3, which gives 5.
TEST(MipiControlHalTables, ColorSpaceByChromaFormatAndDepth)
{
    // Rows: chroma format none, RGB, 4:2:0, 4:2:2, 4:4:4; columns: depth none, 8, 10, 12 bit.
    const uint32_t table[5][4] = {{4, 4, 4, 4}, {9, 9, 9, 9}, {3, 3, 1, 1}, {3, 3, 4, 5}, {9, 9, 9, 9}};
    // The casts rely on the enum values running 0 to 4 and 0 to 3 in the order the row comment
    // gives. The streamed text names the failing cell.
    for (uint32_t chroma = 0; chroma < 5; ++chroma) {
        for (uint32_t depth = 0; depth < 4; ++depth) {
            EXPECT_EQ(MipiControlHal::GetTranslateColorSpace(static_cast<VideoChromaFormat_e>(chroma),
                                                             static_cast<VideoColorDepth_e>(depth)),
                      table[chroma][depth])
                << "chroma " << chroma << " depth " << depth;
        }
    }
    // Outside the table: as chroma format none, never a read past its end.
    for (auto [chroma, depth] : {std::pair{5u, 0u}, {1u, 4u}, {0xFFFFFFFFu, 1u}, {4u, 0xFFFFFFFFu}}) {
        // The pairs go one past each range and up to 0xFFFFFFFF, which would be far out of bounds
        // if used as an index. Every pair must give COLOR_SPACE_YCBCR422_10BIT.
        EXPECT_EQ(MipiControlHal::GetTranslateColorSpace(static_cast<VideoChromaFormat_e>(chroma),
                                                         static_cast<VideoColorDepth_e>(depth)),
                  MipiControlHal::COLOR_SPACE_YCBCR422_10BIT);
    }
}

TEST_F(MipiControlHalTest, DsiDataTypeOfEachColorSpace)
{
    // types[cs] is the data type expected for colour space cs; spaces 12 and 13 give 0.
    const uint32_t types[] = {0x3D, 0x3D, 0x3D, 0x2C, 0x0C, 0x1C, 0x3E, 0x0D, 0x1D, 0x3E, 0x0D, 0x1D, 0, 0};
    for (uint32_t cs = 0; cs < 14; ++cs) {
        m_Hal->SetVideoFormat(1920, 1080, static_cast<MipiControlHal::ColorSpace_e>(cs));
    }
    // The whole ordered sequence is compared, so a call that wrote twice or not at all would shift
    // the list and fail.
    EXPECT_EQ(m_Fake.WritesTo(0x901CC), std::vector<uint32_t>(std::begin(types), std::end(types)));
}

TEST_F(MipiControlHalTest, ReceivePathRegistersAndInputSelection)
{
    struct Case {
        const char* name;
        InputType_e input;
        Enable_e enable;
        VideoChromaFormat_e chroma;
        VideoColorDepth_e depth;
        Log writes;
        uint8_t inputRegister;
    };
    // The expected data types follow both tables. HDMI 12-bit 4:2:2 is colour space 5, written as
    // 0x1C. USB-C 10-bit 4:2:0 is colour space 1, written as 0x3D. When disabled, the call writes
    // no data type and no blanking.
    const Case cases[] = {
        {"enabled, HDMI, 12-bit 4:2:2", INPUT_TYPE_HDMI, ENABLE_ON, VIDEO_CHROMA_YCBCR422, VIDEO_COLOR_DEPTH_12,
         {W(0x906C4, 1), W(0x901CC, 0x1C), W(PATH_CONTROL, 1), W(0x901C0, BLANKING), W(0x901D0, SIZE)}, 0x11},
        {"enabled, USB-C, 10-bit 4:2:0", INPUT_TYPE_USBC, ENABLE_ON, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_10,
         {W(0x906C4, 1), W(0x901CC, 0x3D), W(PATH_CONTROL, 1), W(0x901C0, BLANKING), W(0x901D0, SIZE)}, 0x22},
        {"disabled: receiver and path control cleared, size still written", INPUT_TYPE_HDMI, ENABLE_OFF,
         VIDEO_CHROMA_RGB444, VIDEO_COLOR_DEPTH_8, {W(0x906C4, 0), W(PATH_CONTROL, 0), W(0x901D0, SIZE)}, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        // PATH_CONTROL starts at 0x6, and the poke does not appear in the expected log. The log
        // shows the register overwritten with 1 or 0 outright, with no read first, rather than one
        // bit merged into 0x6.
        m_Fake.Poke(PATH_CONTROL, 0x6);
        // The bridge register is reset for each case, so each case shows its own selection; even
        // the disabled case selects HDMI (0x11).
        SetInputRegister(0);
        EXPECT_TRUE(m_Hal->SetMipiRx(FORMAT, c.input, c.enable, c.chroma, c.depth, VIDEO_TIMING_STD_CTA861));
        EXPECT_EQ(m_Fake.Log(), c.writes);
        EXPECT_TRUE(m_Fake.AllInOneHold());
        EXPECT_EQ(InputRegister(), c.inputRegister);
    }
}

TEST_F(MipiControlHalTest, ReceivePathRefusesInputTypeNone)
{
    TestSupport::LogCapture log("sollwind.mipicontrolhal");
    // The bridge's access list is cleared first because building the fixture may have used the
    // bus.
    m_Chip.Chip().ClearAccesses();
    EXPECT_FALSE(m_Hal->SetMipiRx(FORMAT, INPUT_TYPE_NONE, ENABLE_ON, VIDEO_CHROMA_RGB444, VIDEO_COLOR_DEPTH_8,
                                  VIDEO_TIMING_STD_CTA861));
    // The memory log is never cleared in this test, so its being empty also shows that
    // construction touched no register. With INPUT_TYPE_NONE the call fails before any register or
    // bridge access.
    EXPECT_TRUE(m_Fake.Log().empty());
    EXPECT_TRUE(m_Chip.Chip().Accesses().empty());
    EXPECT_TRUE(log.Contains("SetMipiRx() Invalid parameter: inputType=0"));
}

TEST_F(MipiControlHalTest, LoopBackSetsTheBypassBitOnly)
{
    m_Fake.Poke(PATH_CONTROL, 0x6);
    EXPECT_TRUE(m_Hal->SetLoopBack(FORMAT, INPUT_TYPE_USBC, VIDEO_CHROMA_YCBCR444, VIDEO_COLOR_DEPTH_10,
                                   VIDEO_TIMING_STD_CTA861));
    // Only bit 0 of PATH_CONTROL is set (0x6 to 0x7), by a read followed by a write. 10-bit 4:4:4
    // is colour space 9, hence data type 0x3E.
    EXPECT_EQ(m_Fake.Log(), (Log{R(PATH_CONTROL, 0x6), W(PATH_CONTROL, 0x7), W(0x901CC, 0x3E), W(0x901C0, BLANKING),
                                 W(0x901D0, SIZE)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
    EXPECT_EQ(InputRegister(), 0x22);
}

TEST_F(MipiControlHalTest, TransmitPathClearsTheBypassBitOnly)
{
    m_Fake.Poke(PATH_CONTROL, 0x7);
    m_Chip.Chip().ClearAccesses();
    m_Hal->SetMipiTx(FORMAT, VIDEO_CHROMA_YCBCR422, VIDEO_COLOR_DEPTH_10, VIDEO_TIMING_STD_CTA861);
    // Here the data type comes first, and then bit 0 is cleared (0x7 to 0x6). 10-bit 4:2:2 is
    // colour space 4, whose data type is 0x0C.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x901CC, 0x0C), R(PATH_CONTROL, 0x7), W(PATH_CONTROL, 0x6), W(0x901C0, BLANKING),
                                 W(0x901D0, SIZE)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
    // The transmit path makes no bridge access.
    EXPECT_TRUE(m_Chip.Chip().Accesses().empty());
}

TEST_F(MipiControlHalTest, BypassAndBlackFrameReadModifyWrite)
{
    struct Case {
        const char* name;
        bool blackFrame;
        uint32_t mode;
        bool flag;
        uint32_t before;
        uint32_t after;
    };
    // With the flag, black-frame mode 1 sets bit 1 and clears bit 2 (0x5 to 0x3); without the flag
    // it does the reverse (0x3 to 0x5). Mode 0 clears both bits (0xFF to 0xF9). Bypass modes 0 and
    // 1 clear or set bit 0. Any other mode of either call writes 0.
    const Case cases[] = {
        {"black frame, flag: bit 1", true, 1, true, 0x5, 0x3},
        {"black frame, no flag: bit 2", true, 1, false, 0x3, 0x5},
        {"no black frame", true, 0, true, 0xFF, 0xF9},
        {"other black-frame mode clears all", true, 2, true, 0xFF, 0},
        {"bypass off", false, 0, false, 0x7, 0x6},
        {"bypass on", false, 1, false, 0x6, 0x7},
        {"other bypass mode clears all", false, 2, false, 0x7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The register is poked before ClearLog, so the log holds only the call's one read and one
        // write.
        m_Fake.Poke(PATH_CONTROL, c.before);
        m_Fake.ClearLog();
        if (c.blackFrame) {
            m_Hal->SetBlackFrame(static_cast<MipiControlHal::OutputBlackFrame_e>(c.mode), c.flag);
        } else {
            m_Hal->SetByPass(static_cast<MipiControlHal::ByPass_e>(c.mode));
        }
        EXPECT_EQ(m_Fake.Log(), (Log{R(PATH_CONTROL, c.before), W(PATH_CONTROL, c.after)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(MipiControlHalTest, ResetPulsesBothPathsThenTheBridgeResetLine)
{
    uint64_t releasedAt = 0;
    // The hook notes the manual clock when 0 is written to 0x90194, the last write of the
    // sequence, so the release time is measured inside the call.
    m_Fake.OnWrite(0x90194, [&releasedAt](uint32_t value) {
        if (value == 0) {
            releasedAt = XP::CClock::NowMs();
        }
    });
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_EQ(m_Hal->ResetMipiRxTx(), 0);
    // Both registers get 3 before either is cleared.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9019C, 3), W(0x90194, 3), W(0x9019C, 0), W(0x90194, 0)}));
    // The release comes 100 ms after the start. The call returns 200 ms after the start, with the
    // bridge reset line driven low and then high.
    EXPECT_EQ(releasedAt - start, 100u);
    EXPECT_EQ(XP::CClock::NowMs() - start, 200u);
    EXPECT_EQ(m_Trace->Take(), (Trace{{LT8668SX_RESET_GPIO, false}, {LT8668SX_RESET_GPIO, true}}));
}

TEST_F(MipiControlHalTest, InputSelectionAndAudioMode)
{
    // Audio mode 5 (auto) leaves the chip's audio output alone.
    m_Chip.Chip().Set(0xE6, 0x18, 0x5A);
    // 0x5A is neither 0 nor 1, so any write by AUDIO_MODE_AUTO to the audio output register would
    // show.
    EXPECT_EQ(m_Hal->InitInput(INPUT_TYPE_USBC, AUDIO_MODE_AUTO), 0);
    EXPECT_EQ(InputRegister(), 0x22);
    EXPECT_EQ(m_Chip.Chip().Get(0xE6, 0x18), 0x5A);

    EXPECT_EQ(m_Hal->InitInput(INPUT_TYPE_HDMI, AUDIO_MODE_RAW), 0);
    EXPECT_EQ(InputRegister(), 0x11);
    EXPECT_EQ(m_Chip.Chip().Get(0xE6, 0x18), 1) << "S/PDIF";
    EXPECT_EQ(m_Hal->InitInput(INPUT_TYPE_HDMI, AUDIO_MODE_PCM), 0);
    EXPECT_EQ(m_Chip.Chip().Get(0xE6, 0x18), 0) << "I2S";

    // The restore reapplies the USB-C selection over the HDMI one left above, using only the
    // bridge. The memory log is never cleared here, so its staying empty shows that construction,
    // InitInput and the restore touched no register.
    EXPECT_TRUE(m_Hal->RestoreLt8668sxConfig(INPUT_TYPE_USBC, VIDEO_CHROMA_RGB444, VIDEO_COLOR_DEPTH_8));
    EXPECT_EQ(InputRegister(), 0x22);
    EXPECT_TRUE(m_Fake.Log().empty());
}

TEST_F(MipiControlHalTest, OpenCloseAndStatus)
{
    m_Hal->OpenMipiRx();
    m_Hal->CloseMipiRx();
    m_Hal->OpenMipiTx();
    m_Hal->CloseMipiTx();
    // Opening writes 3 and closing writes 0: to 0x901AC for the receiver and to 0x901B0 for the
    // transmitter.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x901AC, 3), W(0x901AC, 0), W(0x901B0, 3), W(0x901B0, 0)}));

    struct Case {
        uint32_t a;
        uint32_t b;
        uint32_t status;
    };
    // Status is 1 only when both 0x901C4 and 0x901C8 are nonzero, and any nonzero value counts,
    // even the top bit alone. Otherwise status is 2.
    for (const Case& c : {Case{1, 1, 1}, Case{0x80000000, 2, 1}, Case{0, 1, 2}, Case{1, 0, 2}, Case{0, 0, 2}}) {
        m_Fake.Poke(0x901C4, c.a);
        m_Fake.Poke(0x901C8, c.b);
        EXPECT_EQ(m_Hal->GetMipiTxPortStatus(), c.status) << c.a << " " << c.b;
    }
    // GetMipiTxReady is true even with both status registers left at 0 by the last case.
    EXPECT_TRUE(m_Hal->GetMipiTxReady());
    m_Fake.Poke(0x90180, 42);
    m_Fake.Poke(0x90184, 0xABCD);
    // The port format registers are returned unchanged.
    EXPECT_EQ(m_Hal->GetMipiPort0VideoFormat(), 42u);
    EXPECT_EQ(m_Hal->GetMipiPort1VideoFormat(), 0xABCDu);
}

} // namespace MipiControlHalTestFile
