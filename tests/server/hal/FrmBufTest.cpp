/*
 * Tests FrmBuf against a fake register window that logs every read and write, so each case checks
 * the exact order of register accesses on one block. A FrmBuf built with true drives the block at
 * READ_BLOCK, and one built with false drives the block at WRITE_BLOCK. All offsets in the checks
 * are relative to that base. Polling loops run against the fixture's manual clock, so their
 * elapsed milliseconds come out exact. The cases cover stride arithmetic, configuration after an
 * idle wait, start, stop with flush, buffer addresses and the interrupt status register.
 */
#include "hal/FrmBuf.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace FrmBufTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

constexpr uint32_t READ_BLOCK = 0x97000;  // offsets of the blocks in the logic's window
constexpr uint32_t WRITE_BLOCK = 0x98000;

class FrmBufTest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Window;
    // m_Scope is declared after m_Window because members are built in declaration order and it
    // takes the window by reference; it is also destroyed before the window.
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
};

// One row of the stride table: the format number, alignment and width, and the stride
// CalculateStride must return for them.
struct StrideCase {
    uint32_t format;
    uint32_t alignment;
    uint32_t width;
    uint32_t stride;
};

class FrmBufStride : public ::testing::TestWithParam<StrideCase> {};

// The stride is width times the format's bytes per pixel, truncated, then rounded up to the
// alignment: format 32 with width 11 gives 16.5, truncated to 16. An alignment of 0 yields a
// stride of 0.
TEST_P(FrmBufStride, WidthTimesBytesPerPixelRoundedUp)
{
    EXPECT_EQ(FrmBuf::CalculateStride(static_cast<XVidC_ColorFormat>(GetParam().format), GetParam().alignment,
                                      GetParam().width),
              GetParam().stride);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FrmBufStride,
    ::testing::Values(StrideCase{12, 64, 1920, 3840},  // 2
                      StrideCase{17, 64, 1000, 4032},  // 4: 4000 up to 64
                      StrideCase{18, 64, 1920, 1920},  // 1
                      StrideCase{20, 64, 1920, 5760},  // 3
                      StrideCase{22, 256, 1920, 2560}, // 4/3
                      StrideCase{23, 256, 1000, 1536}, // 4/3: 1333 up to 256
                      StrideCase{24, 64, 1366, 1408},  // 1
                      StrideCase{25, 1, 1000, 1333},   // 4/3, integer division
                      StrideCase{27, 1, 10, 40},       // 4
                      StrideCase{28, 1, 10, 20},       // 2
                      StrideCase{29, 64, 1366, 4160},  // 3: 4098 up to 64
                      StrideCase{31, 1, 10, 50},       // 5
                      StrideCase{32, 1, 11, 16},       // 3/2
                      StrideCase{34, 1, 10, 15},       // 3/2
                      StrideCase{36, 1, 10, 60},       // 6
                      StrideCase{39, 1, 10, 20},       // 2
                      StrideCase{3, 64, 1920, 7680},   // outside 12-39: 4
                      StrideCase{11, 1, 10, 40},
                      StrideCase{40, 1, 10, 40},
                      StrideCase{20, 0, 1920, 0}),    // no alignment
    [](const auto& info) {
        // Test names join format and alignment, so no two rows may share that pair; gtest rejects
        // duplicate parameterized names.
        return "Format" + std::to_string(info.param.format) + "_Align" + std::to_string(info.param.alignment);
    });
// clang-format on

struct ConfigureCase {
    bool isRead;
    uint32_t format;
    uint32_t width;
    uint32_t stride;
};

class FrmBufConfigure : public FrmBufTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(FrmBufConfigure, WaitsForIdleProgramsFormatAndEnablesInterrupt)
{
    const uint32_t base = GetParam().isRead ? READ_BLOCK : WRITE_BLOCK;
    // With the idle value already in the control register, Configure's single read passes the wait
    // and programming follows at once.
    m_Window.Poke(base, FrmBuf::CONTROL_IDLE);
    FrmBuf frmBuf(GetParam().isRead);
    EXPECT_TRUE(frmBuf.Configure(static_cast<XVidC_ColorFormat>(GetParam().format), GetParam().width, 1080));
    // Expected order: one read of the control register, then width, height, stride and format at
    // +0x10 to +0x28, then 1 to +0x08 and +0x04, and last 0 to the control register. The format
    // register receives the enum value itself.
    EXPECT_EQ(m_Window.Log(), (Log{FakeMemAdapter::R(base, 4), FakeMemAdapter::W(base + 0x10, GetParam().width),
                                   FakeMemAdapter::W(base + 0x18, 1080),
                                   FakeMemAdapter::W(base + 0x20, GetParam().stride),
                                   FakeMemAdapter::W(base + 0x28, GetParam().format),
                                   FakeMemAdapter::W(base + 0x08, 1), FakeMemAdapter::W(base + 0x04, 1),
                                   FakeMemAdapter::W(base + 0x00, 0)}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Blocks, FrmBufConfigure,
                         ::testing::Values(ConfigureCase{false, 20, 1920, 5760}, ConfigureCase{true, 22, 1920, 2560},
                                           ConfigureCase{true, 22, 1000, 1536},
                                           ConfigureCase{false, 29, 1366, 4160}),
                         [](const auto& info) {
                             return std::string(info.param.isRead ? "Read" : "Write") + "_Format" +
                                    std::to_string(info.param.format) + "_Width" + std::to_string(info.param.width);
                         });
// clang-format on

TEST_F(FrmBufTest, ConfigureWithStrideUsesItAndProgramsABusyBlockAnyway)
{
    // Captures the block's log channel so the wait-for-idle failure message can be counted.
    TestSupport::LogCapture log("sw.vcufrmbuf");
    FrmBuf frmBuf(false);
    // Nothing marks the block idle here, so the wait runs out: 26 reads, one first read plus 25
    // retries 2 ms apart, come to 50 ms on the manual clock.
    const uint64_t start = XP::CClock::NowMs();
    // Argument order here is format, stride, width, height. Configure still returns true and
    // programs the block after the failed wait.
    EXPECT_TRUE(frmBuf.Configure(XVIDC_CSF_YCRCB_422, 4096, 1920, 1080));
    EXPECT_EQ(m_Window.ReadCount(WRITE_BLOCK), 26u);
    EXPECT_EQ(XP::CClock::NowMs() - start, 50u);
    EXPECT_EQ(log.Count("Configure WaitForIdle failed"), 1u);
    // The given stride 4096 is written in place of a computed one, and the format register gets 2
    // for XVIDC_CSF_YCRCB_422.
    EXPECT_EQ(m_Window.WritesTo(WRITE_BLOCK + 0x20), std::vector<uint32_t>{4096});
    EXPECT_EQ(m_Window.WritesTo(WRITE_BLOCK + 0x28), std::vector<uint32_t>{2});
}

TEST_F(FrmBufTest, StartKeepsAutoRestartOnly)
{
    FrmBuf frmBuf(true);
    // Start keeps only bit 0x80 of the control register and sets bit 0: 0x80 becomes 0x81, while
    // 0x04 is dropped and gives 0x01.
    m_Window.Poke(READ_BLOCK, 0x80);
    EXPECT_TRUE(frmBuf.Start());
    m_Window.Poke(READ_BLOCK, 0x04);
    EXPECT_TRUE(frmBuf.Start());
    EXPECT_EQ(m_Window.WritesTo(READ_BLOCK), (std::vector<uint32_t>{0x81, 0x01}));
}

TEST_F(FrmBufTest, StopFlushesAndWaitsForFlushDone)
{
    FrmBuf frmBuf(false);
    // Stop writes 0, then 0x20, then polls until bit 0x40 shows. Two scripted reads lack it and
    // the third has it, so two 2 ms waits make 4 ms.
    m_Window.ScriptReads(WRITE_BLOCK, {0x20, 0x20, 0x60});
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_TRUE(frmBuf.Stop());
    EXPECT_EQ(m_Window.Log(), (Log{FakeMemAdapter::W(WRITE_BLOCK, 0), FakeMemAdapter::W(WRITE_BLOCK, 0x20),
                                   FakeMemAdapter::R(WRITE_BLOCK, 0x20), FakeMemAdapter::R(WRITE_BLOCK, 0x20),
                                   FakeMemAdapter::R(WRITE_BLOCK, 0x60)}));
    EXPECT_EQ(XP::CClock::NowMs() - start, 4u);
}

TEST_F(FrmBufTest, StopGivesUpAfterTwentyFiveRetries)
{
    FrmBuf frmBuf(false);
    // 0x24 never carries the 0x40 bit, so Stop exhausts its retries and returns false after the
    // same 26 reads and 50 ms as the idle wait.
    m_Window.OnRead(WRITE_BLOCK, [](uint32_t) { return 0x24u; }); // idle, flushing, never done
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_FALSE(frmBuf.Stop());
    EXPECT_EQ(m_Window.ReadCount(WRITE_BLOCK), 26u);
    EXPECT_EQ(XP::CClock::NowMs() - start, 50u);
}

TEST_F(FrmBufTest, AddressesAndInterruptStatus)
{
    FrmBuf frmBuf(true);
    // Each 64-bit address is split into a low and a high word: the first goes to +0x30/+0x34 and
    // the second to +0x3C/+0x40, so 0xAB'CDEF'0123 gives 0xCDEF0123 and 0xAB.
    frmBuf.SetBufAddress(0x1'2345'6789ull, 0xAB'CDEF'0123ull);
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(READ_BLOCK + 0x30, 0x23456789),
                                      FakeMemAdapter::W(READ_BLOCK + 0x34, 0x1),
                                      FakeMemAdapter::W(READ_BLOCK + 0x3C, 0xCDEF0123),
                                      FakeMemAdapter::W(READ_BLOCK + 0x40, 0xAB)}));
    // GetFrameAddress returns only the low word, the value written to +0x30.
    EXPECT_EQ(frmBuf.GetFrameAddress(), 0x23456789u);

    // Transaction done hinges on bit 0 of the status register at +0x0C: 0x2 alone is not done, 0x3
    // is. Clearing writes 1 to that same register.
    m_Window.Poke(READ_BLOCK + 0x0C, 0x2);
    EXPECT_FALSE(frmBuf.IsTransactionDone());
    m_Window.Poke(READ_BLOCK + 0x0C, 0x3);
    EXPECT_TRUE(frmBuf.IsTransactionDone());
    frmBuf.ClearInterruptStatus();
    EXPECT_EQ(m_Window.WritesTo(READ_BLOCK + 0x0C), std::vector<uint32_t>{1});
}

} // namespace

} // namespace FrmBufTestFile
