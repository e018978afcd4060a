// The MAC timestamp block driver against the block's model behind a recording window: entries
// read one at a time with their identity layout, an empty FIFO left alone, an overflowed one
// drained, a stuck overflow bit given up after the bound, capture enabling, and failing
// callbacks and an uninitialised class with their standard-output texts.
#include "ptp_stack/src/arch/porvane_api_class.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/MacTimestampBlock.h"
#include "support/FakeMemAdapter.h"
#include "support/PtpRegisterWindow.h"
#include "support/PtpTestFrame.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace PorvaneApiClassTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::PtpRegisterWindow;
using TestSupport::StdoutOf;

namespace {

// The block's offset in the window. Transmit registers sit at BASE plus their offset, and the
// receive registers 0x100 further on, as with 0x50/0x150, 0x70/0x170 and 0x30/0x130.
constexpr uint32_t BASE = 0x90400;

// Builds a PTP frame with these four fields set, through PtpTestFrame.
std::vector<uint8_t> Frame(uint8_t type, uint16_t sequenceId, uint64_t clock, uint16_t port)
{
    TestSupport::PtpTestFrame_t fields;
    fields.messageType = type;
    fields.sequenceId = sequenceId;
    fields.clockIdentity = clock;
    fields.portNumber = port;
    return TestSupport::PtpTestFrame(fields);
}

// Holds the outputs of one get_PTP_Tx or get_PTP_Rx call; each starts at zero, so anything a call
// leaves unwritten reads as zero.
struct Entry_t {
    uint32_t identity[3] = {};
    uint16_t sequenceId = 0;
    uint8_t type = 0;
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
};

class PorvaneApiClass : public ::testing::Test {
protected:
    // The block model is attached before the driver is initialised and switches capture on.
    // Capture is enabled on both sides because the model refuses pushes while capture is off, as
    // the capture-enabling test shows. The log is cleared last, so each test sees only its own
    // accesses.
    void SetUp() override
    {
        ASSERT_TRUE(m_Window.Attach(m_Block));
        m_Porvane.init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, PtpRegisterWindow::ReadBlock, BASE, 0);
        ASSERT_EQ(m_Porvane.enable_PTP_Capture_Tx(true), 0);
        ASSERT_EQ(m_Porvane.enable_PTP_Capture_Rx(true), 0);
        m_Callbacks.ClearLog();
    }

    // Per the tests below, it returns the number of entries waiting, including the one read, 0
    // when the FIFO is empty and -1 on overflow or callback failure.
    int ReadTx(Entry_t& e)
    {
        return m_Porvane.get_PTP_Tx(e.identity, &e.sequenceId, &e.type, &e.seconds, &e.nanoseconds);
    }
    int ReadRx(Entry_t& e)
    {
        return m_Porvane.get_PTP_Rx(e.identity, &e.sequenceId, &e.type, &e.seconds, &e.nanoseconds);
    }
    // Each advance is a 0, 1, 0 pulse on the strobe, so counting the writes of 1 counts the
    // entries advanced past, since the last ClearLog.
    size_t Advances(uint32_t strobe) const
    {
        size_t count = 0;
        for (uint32_t v : m_Callbacks.WritesTo(strobe)) {
            count += v == 1;
        }
        return count;
    }

    // Members are constructed in declaration order: the backing before the window that wraps it,
    // and the window before the recording callbacks built on it.
    FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window{m_Backing};
    std::shared_ptr<SimLogic::MacTimestampBlock> m_Block = std::make_shared<SimLogic::MacTimestampBlock>();
    PtpRegisterWindow m_Callbacks{m_Window};
    porvane_api_class m_Porvane;
};

TEST_F(PorvaneApiClass, OneEntryReturnsOneWithTheIdentityLowWordFirst)
{
    // The clock identity 0x0011223344556677 and the port 0x89AB together form the 80-bit identity
    // checked below.
    const auto frame = Frame(0x0, 0xBEEF, 0x0011223344556677ULL, 0x89AB);
    ASSERT_TRUE(m_Block->PushTx(frame.data(), frame.size(), 1765432109, 999999990));
    Entry_t e;
    EXPECT_EQ(ReadTx(e), 1);
    // The 80 bits 00112233 44556677 89AB, least significant 32 bits first.
    EXPECT_EQ(e.identity[0], 0x667789ABu);
    EXPECT_EQ(e.identity[1], 0x22334455u);
    EXPECT_EQ(e.identity[2], 0x0011u);
    EXPECT_EQ(e.sequenceId, 0xBEEF);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.seconds, 1765432109u);
    EXPECT_EQ(e.nanoseconds, 999999990u);
    // Reading one entry produces exactly one pulse on the transmit strobe.
    EXPECT_EQ(m_Callbacks.WritesTo(BASE + 0x50), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(m_Backing.Log().size(), 0u) << "every access stayed inside the block";
}

TEST_F(PorvaneApiClass, TwoEntriesReturnTwoThenOneOnEitherSide)
{
    // The fixture is not reset between the two sides. The transmit FIFO is empty again before the
    // receive pass because all of its entries were read.
    for (bool receive : {false, true}) {
        SCOPED_TRACE(receive ? "receive" : "transmit");
        const auto first = Frame(0x1, 1, 7, 1), second = Frame(0x3, 2, 7, 1);
        auto push = [&](const std::vector<uint8_t>& f, uint32_t ns) {
            return receive ? m_Block->PushRx(f.data(), f.size(), 10, ns) : m_Block->PushTx(f.data(), f.size(), 10, ns);
        };
        ASSERT_TRUE(push(first, 100));
        ASSERT_TRUE(push(second, 200));
        Entry_t a, b, c;
        // The count includes the entry being read: 2 with two entries waiting, 1 for the last one,
        // and 0 once the FIFO is empty.
        EXPECT_EQ(receive ? ReadRx(a) : ReadTx(a), 2);
        EXPECT_EQ(receive ? ReadRx(b) : ReadTx(b), 1);
        EXPECT_EQ(receive ? ReadRx(c) : ReadTx(c), 0);
        EXPECT_EQ(a.type, 1);
        EXPECT_EQ(a.nanoseconds, 100u);
        EXPECT_EQ(b.type, 3);
        EXPECT_EQ(b.sequenceId, 2);
        EXPECT_EQ(b.nanoseconds, 200u);
    }
}

TEST_F(PorvaneApiClass, AnEmptyFifoReturnsZeroWithoutTouchingTheStrobe)
{
    Entry_t e;
    // With nothing waiting, the driver reads each side's status once, then stops without writing
    // anything.
    EXPECT_EQ(ReadTx(e), 0);
    EXPECT_EQ(ReadRx(e), 0);
    EXPECT_TRUE(m_Callbacks.WritesTo(BASE + 0x50).empty());
    EXPECT_TRUE(m_Callbacks.WritesTo(BASE + 0x150).empty());
    EXPECT_EQ(m_Callbacks.Log(), (std::vector<FakeMemAdapter::Access_t>{FakeMemAdapter::R(BASE + 0x70, 0x10000),
                                                                        FakeMemAdapter::R(BASE + 0x170, 0x10000)}));
}

TEST_F(PorvaneApiClass, AnOverflowedFifoIsDrainedAndTheReadReturnsMinusOne)
{
    const auto frame = Frame(0x0, 1, 7, 1);
    // FIFO_DEPTH + 1 pushes overflow the FIFO. The push results are ignored because the last push
    // may be refused.
    for (size_t i = 0; i < SimLogic::MacTimestampBlock::FIFO_DEPTH + 1; ++i) {
        (void)m_Block->PushTx(frame.data(), frame.size(), 0, static_cast<uint32_t>(i));
    }
    Entry_t e;
    EXPECT_EQ(ReadTx(e), -1);
    EXPECT_EQ(m_Block->TxCount(), 0u);
    // Exactly FIFO_DEPTH advances empty the FIFO, and the next read finds nothing.
    EXPECT_EQ(Advances(BASE + 0x50), SimLogic::MacTimestampBlock::FIFO_DEPTH);
    EXPECT_EQ(ReadTx(e), 0);
}

TEST_F(PorvaneApiClass, AStuckOverflowGivesUpAfterTheBound)
{
    // The overflow bit never clears, so only the bound ends the drain: exactly
    // OVERFLOW_DRAIN_LIMIT advances, and then the read returns -1.
    m_Block->SetOverflowStuck(true);
    Entry_t e;
    EXPECT_EQ(ReadRx(e), -1);
    EXPECT_EQ(Advances(BASE + 0x150), porvane_api_class::OVERFLOW_DRAIN_LIMIT);
    uint32_t status = 0;
    // While the bit is set, the status getter returns -1 but still hands out the raw register
    // value.
    EXPECT_EQ(m_Porvane.get_PTP_Status_Rx(&status), -1);
    EXPECT_EQ(status, 0x30000u);
}

TEST_F(PorvaneApiClass, CaptureEnablingKeepsTheOtherControlBits)
{
    // Written straight into the window, past the driver, and then the log is cleared so only the
    // driver's own writes are compared.
    m_Window.Write(BASE + 0x24, 0xF0);
    m_Callbacks.ClearLog();
    EXPECT_EQ(m_Porvane.enable_PTP_Capture_Tx(true), 0);
    EXPECT_EQ(m_Porvane.enable_PTP_Capture_Tx(false), 0);
    // Read-modify-write: enabling sets bit 0 on top of 0xF0, and disabling clears only that bit.
    EXPECT_EQ(m_Callbacks.WritesTo(BASE + 0x24), (std::vector<uint32_t>{0xF1, 0xF0}));
    const auto frame = Frame(0x0, 1, 7, 1);
    EXPECT_FALSE(m_Block->PushTx(frame.data(), frame.size(), 0, 0)) << "capture is off";
    // One port number is written to both sides' port registers.
    EXPECT_EQ(m_Porvane.SetPtpPort(2), 0);
    EXPECT_EQ(m_Callbacks.WritesTo(BASE + 0x30), (std::vector<uint32_t>{2}));
    EXPECT_EQ(m_Callbacks.WritesTo(BASE + 0x130), (std::vector<uint32_t>{2}));
}

TEST_F(PorvaneApiClass, FailingCallbacksPrintTheirTextsAndFail)
{
    const auto frame = Frame(0x0, 1, 7, 1);
    ASSERT_TRUE(m_Block->PushTx(frame.data(), frame.size(), 0, 0));
    ASSERT_TRUE(m_Block->PushRx(frame.data(), frame.size(), 0, 0));
    Entry_t e;
    int rc = 0;
    // Block reads fail while single reads still work.
    m_Callbacks.FailBlockReads(true);
    EXPECT_EQ(StdoutOf([&] { rc = ReadTx(e); }), "ERROR: porvane[0] Failed to Read PTP Tx\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(StdoutOf([&] { rc = ReadRx(e); }), "ERROR: porvane[0] Failed to Read PTP Rx\n");
    EXPECT_EQ(rc, -1);
    m_Callbacks.FailBlockReads(false);

    // Single register reads fail from here on. The message shows the callback's return code in
    // parentheses.
    m_Callbacks.FailReads(true);
    EXPECT_EQ(StdoutOf([&] { rc = m_Porvane.enable_PTP_Capture_Rx(true); }),
              "ERROR: porvane[0] Failed to Read register - Skipping enable_PTP_Capture_Rx() (-1)\n");
    EXPECT_EQ(rc, -1);
    uint32_t status = 0;
    EXPECT_EQ(StdoutOf([&] { rc = m_Porvane.get_PTP_Status_Tx(&status); }),
              "ERROR: porvane[0] Failed to Read PTP Tx Status register (-1)\n");
    EXPECT_EQ(rc, -1);
    // A status that cannot be read looks like an overflow: the drain is bounded all the same.
    const std::string out = StdoutOf([&] { rc = ReadTx(e); });
    EXPECT_EQ(rc, -1);
    // Advances counts every strobe write since SetUp, because the log is not cleared in this test.
    EXPECT_EQ(Advances(BASE + 0x50), porvane_api_class::OVERFLOW_DRAIN_LIMIT + 1);
    m_Callbacks.FailReads(false);

    // Writes fail now. Enabling reads the control register first and then reports the failed
    // write.
    m_Callbacks.FailWrites(true);
    EXPECT_EQ(StdoutOf([&] { rc = m_Porvane.enable_PTP_Capture_Tx(true); }),
              "ERROR: porvane[0] Failed to Write Tx Control register - enable_PTP_Capture_Tx() (-1)\n");
    EXPECT_EQ(rc, -1);
}

TEST(PorvaneApiClassUninitialised, AccessesWarnAndFail)
{
    // A class that was never initialised prints a warning without a trailing newline on each
    // access.
    porvane_api_class porvane;
    uint32_t value = 0;
    int rc = 0;
    EXPECT_EQ(StdoutOf([&] { rc = porvane.int_read_reg(0x70, &value); }),
              "WARNING: Attempting Read in uninitailized API (porvane_api_class)");
    EXPECT_EQ(rc, -1);
    // A failed read still fills the output with 0xDEADDEAD.
    EXPECT_EQ(value, 0xDEADDEADu);
    EXPECT_EQ(StdoutOf([&] { rc = porvane.api_wr(0x50, 1); }),
              "WARNING: Attempting Write in uninitailized API (porvane_api_class)");
    EXPECT_EQ(rc, -1);
    const uint32_t offsets[] = {0x54};
    uint32_t values[1] = {};
    EXPECT_EQ(StdoutOf([&] { rc = porvane.int_read_multi(1, offsets, values); }),
              "WARNING: Attempting Block Read in uninitailized API (porvane_api_class)");
    // The block read returns 1 here, unlike the single read and the single write.
    EXPECT_EQ(rc, 1);
    uint32_t identity[3];
    uint16_t sequenceId = 0;
    uint8_t type = 0;
    uint32_t seconds = 0, nanoseconds = 0;
    (void)StdoutOf([&] { rc = porvane.get_PTP_Tx(identity, &sequenceId, &type, &seconds, &nanoseconds); });
    EXPECT_EQ(rc, -1);
}

} // namespace

} // namespace PorvaneApiClassTestFile
