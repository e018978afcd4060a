/*
 * Checks the MDIO communicator's register traffic and timing against a fake MAC register window
 * under a manual clock. A read or a write first reads the network status once to find the bus
 * idle, then writes one PHY maintenance word. It then polls status every 100 ms of manual time
 * until the bus is idle, and a read takes its data from the maintenance register. The fake decides
 * whether the bus is busy, how many polls completion takes, or whether it never completes, so
 * access logs and elapsed time are compared exactly.
 */
#include "mdio/MdioCommunicator.h"

#include "support/devices/FakeMacWindow.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

namespace MdioCommunicatorTestFile {

namespace {

using TestSupport::FakeMacWindow;
using TestSupport::FakeMemAdapter;

constexpr uint32_t MAC0 = 0xFF0B0000;
constexpr uint32_t STATUS = MdioCommunicator::NET_STATUS_OFFSET;
constexpr uint32_t MAINT = MdioCommunicator::PHY_MAINT_OFFSET;

// Members initialise in declaration order: m_Mac binds into m_Macs, and m_Mdio maps its window
// while it is constructed, so both must follow the clock and the window registry.
class MdioCommunicatorTest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    TestSupport::ScopedMacWindows m_Macs;
    FakeMacWindow& m_Mac = m_Macs.Mac(MAC0);
    MdioCommunicator m_Mdio{MAC0, MdioCommunicator::MAC_WINDOW_SIZE};
};

TEST_F(MdioCommunicatorTest, MapsTheMacWindow)
{
    // The fixture's communicator alone made one mapping request, for the MAC base and a
    // 0x1000-byte window.
    ASSERT_EQ(m_Macs.Requests().size(), 1u);
    EXPECT_EQ(m_Macs.Requests()[0], std::make_pair(MAC0, 0x1000u));
}

TEST_F(MdioCommunicatorTest, ReadChecksIdleStartsFrameAndTakesDataAtFirstPoll)
{
    m_Mac.SetMii(5, 0x11, 0xAC04);
    uint16_t value = 0;
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_EQ(m_Mdio.XEmacPsPhyRead(5, 0x11, value), MdioCommunicator::MDIO_SUCCESS);
    EXPECT_EQ(value, 0xAC04);
    // The read base word with the PHY address shifted to bit 23 and the register to bit 18; the
    // fake answers with the data in the low 16 bits.
    const uint32_t word = 0x60020000u | 5u << 23 | 0x11u << 18;
    EXPECT_EQ(m_Mac.Regs().Log(), (std::vector<FakeMemAdapter::Access_t>{
                                      FakeMemAdapter::R(STATUS, 4), FakeMemAdapter::W(MAINT, word),
                                      FakeMemAdapter::R(STATUS, 4), FakeMemAdapter::R(MAINT, word | 0xAC04)}));
    EXPECT_EQ(XP::CClock::NowMs(), start); // no pause before the first poll
}

TEST_F(MdioCommunicatorTest, WriteSendsDataInTheFrame)
{
    EXPECT_EQ(m_Mdio.XEmacPsPhyWrite(31, 0x1F, 0xBEEF), MdioCommunicator::MDIO_SUCCESS);
    // Same layout from the write base word, with the 16 data bits ORed straight in.
    EXPECT_EQ(m_Mac.Regs().WritesTo(MAINT), std::vector<uint32_t>{0x50020000u | 31u << 23 | 0x1Fu << 18 | 0xBEEF});
    EXPECT_EQ(m_Mac.Ops(), std::vector<FakeMacWindow::MdioOp_t>{FakeMacWindow::W(31, 0x1F, 0xBEEF)});
}

TEST_F(MdioCommunicatorTest, SlowCompletionPollsEvery100ms)
{
    m_Mac.SetMii(1, 2, 0x4F51);
    m_Mac.SetCompletionPolls(3);
    uint16_t value = 0;
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_EQ(m_Mdio.XEmacPsPhyRead(1, 2, value), MdioCommunicator::MDIO_SUCCESS);
    EXPECT_EQ(value, 0x4F51);
    EXPECT_EQ(m_Mac.Regs().ReadCount(STATUS), 5u); // entry check, three busy polls, the idle one
    // The first poll has no pause, so only the pauses after the three busy polls count: 3 × 100 =
    // 300 ms.
    EXPECT_EQ(XP::CClock::NowMs() - start, 300u);
}

TEST_F(MdioCommunicatorTest, BusyBusFailsAtOnceWithoutStarting)
{
    m_Mac.SetBusBusy(true);
    uint16_t value = 0x1234;
    EXPECT_EQ(m_Mdio.XEmacPsPhyRead(3, 0x11, value), MdioCommunicator::MDIO_BUS_BUSY);
    EXPECT_EQ(m_Mdio.XEmacPsPhyWrite(3, 0x00, 0x8000), MdioCommunicator::MDIO_BUS_BUSY);
    EXPECT_EQ(value, 0x1234);
    EXPECT_TRUE(m_Mac.Regs().Writes().empty());
    // One entry status read per call and no writes at all: a busy bus refuses before any frame
    // starts, and the read leaves value untouched.
    EXPECT_EQ(m_Mac.Regs().ReadCount(STATUS), 2u);
}

struct TimeoutCase {
    bool write;
    const char* name;
};

class MdioTimeout : public MdioCommunicatorTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(MdioTimeout, StuckOperationReportsTimeoutAfterThirtyPolls)
{
    TestSupport::LogCapture log("sollwind.mdiocommunicator");
    m_Mac.SetStuck(true);
    uint16_t value = 0x1234;
    const uint64_t start = XP::CClock::NowMs();
    const uint32_t result = GetParam().write ? m_Mdio.XEmacPsPhyWrite(3, 0x1E, 0xA0)
                                             : m_Mdio.XEmacPsPhyRead(3, 0x11, value);
    EXPECT_EQ(result, MdioCommunicator::MDIO_TIMEOUT);
    EXPECT_NE(result, MdioCommunicator::MDIO_SUCCESS);
    EXPECT_EQ(value, 0x1234);
    // 31 status reads are the entry check plus 30 completion polls, and the manual clock moved 30
    // × 100 ms before the timeout.
    EXPECT_EQ(m_Mac.Regs().ReadCount(STATUS), 31u);
    EXPECT_EQ(XP::CClock::NowMs() - start, 3000u);
    EXPECT_EQ(log.Count(std::string("MdioCommunicator:: ") + GetParam().name +
                        " Wait Mgtcr comletion timeout error"),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Operations, MdioTimeout,
                         ::testing::Values(TimeoutCase{false, "XEmacPsPhyRead"}, TimeoutCase{true, "XEmacPsPhyWrite"}),
                         [](const auto& info) { return std::string(info.param.write ? "Write" : "Read"); });

TEST_F(MdioCommunicatorTest, AddressAndRegisterStayInTheirFields)
{
    // An out-of-range address must not turn the read into another operation.
    uint16_t value = 0;
    m_Mdio.XEmacPsPhyRead(0x23, 0x25, value);
    // Each field is masked to five bits, so 0x23 becomes 3 and 0x25 becomes 5, and neither reaches
    // the bits of the base word.
    EXPECT_EQ(m_Mac.Regs().WritesTo(MAINT), std::vector<uint32_t>{0x60020000u | 3u << 23 | 5u << 18});
}

TEST(MdioCommunicatorNoDevice, MissingMemoryDeviceReportsBusyInsteadOfTouchingMemory)
{
    // Without a factory the window maps "/dev/mem" under the test's device root, which has
    // none: the window reads 0, so the bus looks busy.
    MdioCommunicator mdio(MAC0, MdioCommunicator::MAC_WINDOW_SIZE);
    uint16_t value = 7;
    EXPECT_EQ(mdio.XEmacPsPhyRead(3, 0x11, value), MdioCommunicator::MDIO_BUS_BUSY);
    EXPECT_EQ(value, 7);
}

} // namespace

} // namespace MdioCommunicatorTestFile
