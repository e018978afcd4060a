// The MAC timestamp block model: which frames it timestamps (PTP event messages over IPv4 UDP
// port 319, tagged or not, while capture is on), the entry words an advance loads, the status
// word, and overflow at the 33rd entry that clears once the FIFO is drained.
#include "simlogic/MacTimestampBlock.h"

#include "support/PtpTestFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MacTimestampBlockTestFile {

using SimLogic::MacTimestampBlock;
using TestSupport::PtpTestFrame;
using TestSupport::PtpTestFrame_t;

namespace {

class SimPtpLogicMacBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Turns on capture for both directions. The status reads below show the 0x904xx registers
        // belonging to the transmit side and 0x905xx to the receive side; one test later clears
        // 0x90524 to stop receive capture.
        m_Block.Write(0x90424, 1);
        m_Block.Write(0x90524, 1);
    }
    bool PushRx(const PtpTestFrame_t& fields, uint32_t ns = 0)
    {
        const auto f = PtpTestFrame(fields);
        // The 3 passed here comes back as entry word 5, and ns as word 6, in the advance test.
        return m_Block.PushRx(f.data(), f.size(), 3, ns);
    }
    // Writing 0, 1, 0 gives exactly one rising edge whatever level the strobe held before.
    void Advance(uint32_t strobe)
    {
        m_Block.Write(strobe, 0);
        m_Block.Write(strobe, 1);
        m_Block.Write(strobe, 0);
    }

    MacTimestampBlock m_Block;
};

TEST_F(SimPtpLogicMacBlock, OnlyEventMessagesToPort319AreTimestamped)
{
    const struct {
        const char* label;
        PtpTestFrame_t fields;
        bool queued;
    } cases[] = {
        {"Sync", {0x0, 1}, true},
        {"Delay_Req", {0x1, 2}, true},
        {"with an 802.1Q tag", {0x0, 3, 0, 1, 319, true}, true},
        {"Follow_Up on the general port", {0x8, 4, 0, 1, 320}, false},
        {"not IPv4", {0x0, 5, 0, 1, 319, false, 0x86DD}, false},
        {"a later fragment", {0x0, 6, 0, 1, 319, false, 0x0800, 0x0010}, false},
    };
    // Counts the cases that should be queued: three of the six.
    size_t expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(PushRx(c.fields), c.queued) << c.label;
        expected += c.queued;
    }
    EXPECT_EQ(m_Block.RxCount(), expected);
    EXPECT_EQ(m_Block.TxCount(), 0u);
    auto frame = PtpTestFrame({0x0, 7});
    // 40 bytes stop before the PTP header, so the frame is refused even though it is a Sync.
    EXPECT_FALSE(m_Block.PushRx(frame.data(), 40, 0, 0)) << "cut before the PTP header";
    m_Block.Write(0x90524, 0);
    EXPECT_FALSE(PushRx({0x0, 8})) << "capture off";
}

TEST_F(SimPtpLogicMacBlock, AnAdvanceLoadsTheSevenEntryWords)
{
    ASSERT_TRUE(PushRx({0x3, 0xA55A, 0x0011223344556677ULL, 0x89AB}, 123456789));
    // The entry count sits from bit 8 up, so one entry reads 0x100.
    EXPECT_EQ(m_Block.Read(0x90570), 0x00000100u) << "one entry";
    Advance(0x90550);
    // Clock identity as its high and low halves, source port 0x89AB, sequence 0xA55A, message type
    // 3, the 3 given to PushRx, then the nanosecond stamp.
    const std::vector<uint32_t> expected = {0x00112233, 0x44556677, 0x89AB, 0xA55A, 0x3, 3, 123456789};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m_Block.Read(0x90554 + 4 * i), expected[i]) << "word " << i;
    }
    // Bit 16 marks an empty FIFO.
    EXPECT_EQ(m_Block.Read(0x90570), 0x00010000u) << "empty";
    EXPECT_EQ(m_Block.Read(0x90470), 0x00010000u) << "the transmit side saw nothing";
}

TEST_F(SimPtpLogicMacBlock, The33rdEntryOverflowsUntilTheFifoIsDrained)
{
    for (uint32_t i = 0; i < MacTimestampBlock::FIFO_DEPTH; ++i) {
        ASSERT_TRUE(PushRx({0x0, static_cast<uint16_t>(i)}));
    }
    // FIFO_DEPTH entries, 32 here, give 32 << 8.
    EXPECT_EQ(m_Block.Read(0x90570), 32u << 8);
    EXPECT_FALSE(PushRx({0x0, 32}));
    // The refused 33rd frame sets overflow bit 17 alongside the count of 32.
    EXPECT_EQ(m_Block.Read(0x90570), (1u << 17) | (32u << 8));
    for (uint32_t i = 0; i < MacTimestampBlock::FIFO_DEPTH - 1; ++i) {
        Advance(0x90550);
    }
    EXPECT_EQ(m_Block.Read(0x90570), (1u << 17) | (1u << 8)) << "still overflowed with one left";
    Advance(0x90550);
    // 0x90560 is word 3, the sequence; 31 is the last pushed sequence because 32 was refused.
    EXPECT_EQ(m_Block.Read(0x90560), 31u) << "the 33rd never arrived";
    EXPECT_EQ(m_Block.Read(0x90570), 1u << 16);
    // 0x90430 has no special behaviour and reads back what was written.
    m_Block.Write(0x90430, 2);
    EXPECT_EQ(m_Block.Read(0x90430), 2u) << "other registers read back";
}

} // namespace

} // namespace MacTimestampBlockTestFile
