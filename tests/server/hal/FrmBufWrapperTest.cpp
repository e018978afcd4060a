/*
 * Tests FrmBufWrapper, which pairs a frame buffer block with a control block 0x100 above it:
 * READ_BLOCK with READ_CTRL when built with true, and WRITE_BLOCK with WRITE_CTRL otherwise.
 * Configure flushes and stops the block, pulses the control block's reset, then programs the block
 * with the same access order FrmBuf uses. Buffer addresses go to the control block and are latched
 * by a strobe. Read-only settings refuse on the write block. Timestamps are assembled from paired
 * nanosecond and second registers. Access order and single lock holds are checked from the fake's
 * log.
 */
#include "hal/FrmBufWrapper.h"

#include "support/CaseName.h"
#include "support/FakeMemAdapter.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace FrmBufWrapperTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;
using W = std::vector<uint32_t>;

constexpr uint32_t READ_BLOCK = 0x97000;
constexpr uint32_t READ_CTRL = 0x97100;
constexpr uint32_t WRITE_BLOCK = 0x98000;
constexpr uint32_t WRITE_CTRL = 0x98100;

class FrmBufWrapperTest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Window;
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
};

TEST_F(FrmBufWrapperTest, ConfigureFlushesResetsThenProgramsTheBlock)
{
    FrmBufWrapper wrapper(false);
    // Flush done at the second poll, then idle at once.
    m_Window.ScriptReads(WRITE_BLOCK, {0x20, 0x60, 0x04});
    uint64_t resetAt = 0;
    uint64_t releasedAt = 0;
    // The hook stamps the manual clock at the 1 write (reset) and the 0 write (release) on the
    // control block's +0x10, so the pulse width can be measured.
    m_Window.OnWrite(WRITE_CTRL + 0x10, [&](uint32_t value) { (value ? resetAt : releasedAt) = XP::CClock::NowMs(); });
    // Format 20 at width 1920 gives stride 5760, three bytes per pixel, as in the FrmBuf stride
    // table.
    EXPECT_TRUE(wrapper.Configure(static_cast<XVidC_ColorFormat>(20), 1920, 1080));
    EXPECT_EQ(m_Window.Log(),
              (Log{// flush and stop the standard block
                   FakeMemAdapter::W(WRITE_BLOCK, 0), FakeMemAdapter::W(WRITE_BLOCK, 0x20),
                   FakeMemAdapter::R(WRITE_BLOCK, 0x20), FakeMemAdapter::R(WRITE_BLOCK, 0x60),
                   // reset pulse of the control block
                   FakeMemAdapter::W(WRITE_CTRL + 0x10, 1), FakeMemAdapter::W(WRITE_CTRL + 0x10, 0),
                   // wait for idle, format, interrupt
                   FakeMemAdapter::R(WRITE_BLOCK, 0x04), FakeMemAdapter::W(WRITE_BLOCK + 0x10, 1920),
                   FakeMemAdapter::W(WRITE_BLOCK + 0x18, 1080), FakeMemAdapter::W(WRITE_BLOCK + 0x20, 5760),
                   FakeMemAdapter::W(WRITE_BLOCK + 0x28, 20), FakeMemAdapter::W(WRITE_BLOCK + 0x08, 1),
                   FakeMemAdapter::W(WRITE_BLOCK + 0x04, 1), FakeMemAdapter::W(WRITE_BLOCK, 0)}));
    // Reset is held for exactly 1 ms of manual clock between the two writes.
    EXPECT_EQ(releasedAt - resetAt, 1u);
}

TEST_F(FrmBufWrapperTest, ConfigureWithStrideTakesTheGivenStride)
{
    FrmBufWrapper wrapper(true);
    // 0x44 carries both the flush-done bit 0x40 and the idle bit 0x04, so the stop poll and the
    // idle wait each pass on their first read.
    m_Window.Poke(READ_BLOCK, 0x44);
    // The given stride 4096 replaces the computed one, and the reset pulse 1, 0 on READ_CTRL+0x10
    // still happens.
    EXPECT_TRUE(wrapper.Configure(static_cast<XVidC_ColorFormat>(22), 4096, 1920, 1080));
    EXPECT_EQ(m_Window.WritesTo(READ_BLOCK + 0x20), W{4096});
    EXPECT_EQ(m_Window.WritesTo(READ_CTRL + 0x10), (W{1, 0}));
}

TEST_F(FrmBufWrapperTest, StartUsesTheSafeAddresses)
{
    FrmBufWrapper wrapper(true);
    m_Window.Poke(READ_BLOCK, 0x80);
    // Each safe address is written as a low and a high word: 0x1'0000'1000 becomes 0x1000 and 1.
    wrapper.SetSafeAddress(0x1'0000'1000ull, 0x2000);
    wrapper.Start();
    // Between them, SetSafeAddress and Start write the safe addresses into READ_CTRL+0x30 to +0x3C
    // and set READ_CTRL+0x18 to 1. They then copy the same addresses into the block's buffer
    // registers and start the block keeping bit 0x80, so 0x80 becomes 0x81.
    EXPECT_EQ(m_Window.Writes(),
              (Log{FakeMemAdapter::W(READ_CTRL + 0x30, 0x1000), FakeMemAdapter::W(READ_CTRL + 0x34, 1),
                   FakeMemAdapter::W(READ_CTRL + 0x38, 0x2000), FakeMemAdapter::W(READ_CTRL + 0x3C, 0),
                   FakeMemAdapter::W(READ_CTRL + 0x18, 1), FakeMemAdapter::W(READ_BLOCK + 0x30, 0x1000),
                   FakeMemAdapter::W(READ_BLOCK + 0x34, 1), FakeMemAdapter::W(READ_BLOCK + 0x3C, 0x2000),
                   FakeMemAdapter::W(READ_BLOCK + 0x40, 0), FakeMemAdapter::W(READ_BLOCK, 0x81)}));
    m_Window.ClearLog();
    // Stop's only write here is clearing READ_CTRL+0x18; the block's control register gets no
    // flush writes.
    wrapper.Stop();
    EXPECT_EQ(m_Window.Writes(), Log{FakeMemAdapter::W(READ_CTRL + 0x18, 0)});
}

TEST_F(FrmBufWrapperTest, StartWithoutSafeAddressesPointsAtZero)
{
    // With no SetSafeAddress call, both buffer registers of the block receive 0.
    FrmBufWrapper wrapper(false);
    wrapper.Start();
    EXPECT_EQ(m_Window.WritesTo(WRITE_BLOCK + 0x30), W{0});
    EXPECT_EQ(m_Window.WritesTo(WRITE_BLOCK + 0x3C), W{0});
}

TEST_F(FrmBufWrapperTest, NextBufferIsLatchedByStrobe)
{
    FrmBufWrapper wrapper(false);
    // SetBufAddress writes to the control block, not to the block's +0x30: the low and high words
    // of each address go to +0x20 to +0x2C, so 0x3'4000'0000 becomes 0x40000000 and 3. It then
    // pulses +0x50 through 0, 1, 0 to latch them.
    wrapper.SetBufAddress(0x3'4000'0000ull, 0x4000'8000ull);
    EXPECT_EQ(m_Window.Writes(),
              (Log{FakeMemAdapter::W(WRITE_CTRL + 0x20, 0x40000000), FakeMemAdapter::W(WRITE_CTRL + 0x24, 3),
                   FakeMemAdapter::W(WRITE_CTRL + 0x28, 0x40008000), FakeMemAdapter::W(WRITE_CTRL + 0x2C, 0),
                   FakeMemAdapter::W(WRITE_CTRL + 0x50, 0), FakeMemAdapter::W(WRITE_CTRL + 0x50, 1),
                   FakeMemAdapter::W(WRITE_CTRL + 0x50, 0)}));
}

TEST_F(FrmBufWrapperTest, ColorFormatConvertKeepsOtherBits)
{
    FrmBufWrapper wrapper(true);
    m_Window.Poke(READ_CTRL + 0x14, 0x0F);
    // SetColorFormatConvert changes only bit 0x10 of CTRL+0x14 by read-modify-write: setting turns
    // 0x0F into 0x1F, and clearing turns 0xFFFFFFFF into 0xFFFFFFEF.
    wrapper.SetColorFormatConvert(true);
    EXPECT_EQ(m_Window.Peek(READ_CTRL + 0x14), 0x1Fu);
    m_Window.Poke(READ_CTRL + 0x14, 0xFFFFFFFF);
    m_Window.ClearLog();
    wrapper.SetColorFormatConvert(false);
    EXPECT_EQ(m_Window.Peek(READ_CTRL + 0x14), 0xFFFFFFEFu);
    // The read and write of the clearing call happen under one hold of the window's lock, so the
    // update is not split.
    EXPECT_TRUE(m_Window.AllInOneHold());
}

TEST_F(FrmBufWrapperTest, ReadBlockSettings)
{
    FrmBufWrapper wrapper(true);
    // Delays are scaled by 9/100 before writing: 20000 gives 1800 and 40000 gives 3600.
    EXPECT_TRUE(wrapper.ConfigureRdDelay(20000, 40000));
    // The two depths share one register, the second shifted up by 8 bits: 0x10 and 0x20 give
    // 0x2010.
    EXPECT_TRUE(wrapper.ConfigureFifoDepth(0x10, 0x20));
    // The output enable is CTRL+0x54: 1 for true, 0 for false.
    EXPECT_TRUE(wrapper.EnableRdOuput(true));
    EXPECT_TRUE(wrapper.EnableRdOuput(false));
    EXPECT_EQ(m_Window.Writes(),
              (Log{FakeMemAdapter::W(READ_CTRL + 0x60, 1800), FakeMemAdapter::W(READ_CTRL + 0x64, 3600),
                   FakeMemAdapter::W(READ_CTRL + 0x6C, 0x2010), FakeMemAdapter::W(READ_CTRL + 0x54, 1),
                   FakeMemAdapter::W(READ_CTRL + 0x54, 0)}));
}

TEST_F(FrmBufWrapperTest, ReadBlockSettingsDoNothingOnTheWriteBlock)
{
    FrmBufWrapper wrapper(false);
    // On the write block these return false without touching any register, not even with a read.
    EXPECT_FALSE(wrapper.ConfigureRdDelay(20000, 40000));
    EXPECT_FALSE(wrapper.ConfigureFifoDepth(0x10, 0x20));
    EXPECT_FALSE(wrapper.EnableRdOuput(true));
    EXPECT_TRUE(m_Window.Log().empty());
}

TEST_F(FrmBufWrapperTest, FrameProgress)
{
    FrmBufWrapper wrapper(true);
    m_Window.Poke(READ_BLOCK + 0x30, 0x1000);
    m_Window.Poke(READ_CTRL + 0x40, 0x2000);
    m_Window.Poke(READ_CTRL + 0xA0, 540);
    // The current frame address comes from the block's +0x30, the ready frame address from
    // CTRL+0x40 and the line count from CTRL+0xA0.
    EXPECT_EQ(wrapper.GetCurrentFrameAddress(), 0x1000u);
    EXPECT_EQ(wrapper.GetReadyFrameAddress(), 0x2000u);
    EXPECT_EQ(wrapper.GetLineCnt(), 540u);
    EXPECT_FALSE(wrapper.IsReadDone());
    // Read done is bit 0x100 of CTRL+0xB0. ClearReadDone pulses CTRL+0xB4 with 1 then 0.
    m_Window.Poke(READ_CTRL + 0xB0, 0x100);
    EXPECT_TRUE(wrapper.IsReadDone());
    m_Window.ClearLog();
    wrapper.ClearReadDone();
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(READ_CTRL + 0xB4, 1), FakeMemAdapter::W(READ_CTRL + 0xB4, 0)}));
}

// Pairs a timestamp getter with its nanosecond and second register offsets in the control block,
// so one test body covers all three getters.
struct StampCase {
    uint64_t (FrmBufWrapper::*get)();
    uint32_t nsecOffset;
    uint32_t secOffset;
};

class FrmBufWrapperStamp : public FrmBufWrapperTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(FrmBufWrapperStamp, MicrosecondsFromNanosecondsThenSeconds)
{
    FrmBufWrapper wrapper(false);
    // The result is seconds times 1000000 plus nanoseconds divided by 1000, truncated: 2 s and
    // 999999999 ns give 2999999 µs.
    m_Window.Poke(WRITE_CTRL + GetParam().nsecOffset, 999999999);
    m_Window.Poke(WRITE_CTRL + GetParam().secOffset, 2);
    EXPECT_EQ((wrapper.*GetParam().get)(), 2999999u);
    m_Window.Poke(WRITE_CTRL + GetParam().nsecOffset, 1500);
    // 0xFFFFFFFF seconds times 1000000 exceeds 32 bits, so the product must be formed in 64 bits;
    // the 1500 ns add 1 µs.
    m_Window.Poke(WRITE_CTRL + GetParam().secOffset, 0xFFFFFFFF);
    EXPECT_EQ((wrapper.*GetParam().get)(), 0xFFFFFFFFull * 1000000 + 1);
    // Two calls make four reads in all, and the first call reads the nanosecond register before
    // the second register.
    const Log log = m_Window.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].offset, WRITE_CTRL + GetParam().nsecOffset);
    EXPECT_EQ(log[1].offset, WRITE_CTRL + GetParam().secOffset);
}

INSTANTIATE_TEST_SUITE_P(Stamps, FrmBufWrapperStamp,
                         ::testing::Values(StampCase{&FrmBufWrapper::GetTimeUsTicks, 0x80, 0x84},
                                           StampCase{&FrmBufWrapper::GetFrameBeginTimeStamp, 0x88, 0x8C},
                                           StampCase{&FrmBufWrapper::GetFrameEndTimeStamp, 0x90, 0x94}),
                         [](const auto& info) { return "Register" + TestSupport::Hex(info.param.nsecOffset, 2); });

TEST_F(FrmBufWrapperTest, RawStampsAndNinetyKilohertz)
{
    FrmBufWrapper wrapper(true);
    // The raw getters read CTRL+0x88 and +0x8C, the same registers that GetFrameBeginTimeStamp
    // combines.
    m_Window.Poke(READ_CTRL + 0x88, 123);
    m_Window.Poke(READ_CTRL + 0x8C, 456);
    EXPECT_EQ(wrapper.GetFrameTimeStampNsec(), 123u);
    EXPECT_EQ(wrapper.GetFrameTimeStampSec(), 456u);
    // The 90 kHz value goes unchanged to CTRL+0x98.
    wrapper.SetFrameTimeStamp90k(900000);
    EXPECT_EQ(m_Window.WritesTo(READ_CTRL + 0x98), W{900000});
    EXPECT_EQ(wrapper.GetFrameTimeStamp90k(), 900000u);
}

TEST_F(FrmBufWrapperTest, MediaClockIsLatchedThenRead)
{
    FrmBufWrapper wrapper(false);
    // The clock register shows the new value only after the latch strobe.
    m_Window.OnWrite(0x90A8C, [&](uint32_t value) {
        if (value == 1) {
            m_Window.Poke(0x90AA0, 0x12345);
        }
    });
    EXPECT_EQ(wrapper.GetTimeStamp90kTicks(), 0x12345u);
    // Expected order: strobe 1, strobe 0, then the read, all within one lock hold.
    EXPECT_EQ(m_Window.Log(), (Log{FakeMemAdapter::W(0x90A8C, 1), FakeMemAdapter::W(0x90A8C, 0),
                                   FakeMemAdapter::R(0x90AA0, 0x12345)}));
    EXPECT_TRUE(m_Window.AllInOneHold());
}

} // namespace

} // namespace FrmBufWrapperTestFile
