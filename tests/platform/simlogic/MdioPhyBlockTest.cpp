// The simulated unit's PHYs behind MDIO, read through the real bus and PHY drivers: the
// identifier, the link status the network poller reads, extended registers, and an empty bus.
#include "simlogic/MdioPhyBlock.h"

#include "hal/CYt8521SControlHal.h"
#include "mdio/MdioCommunicator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace MdioPhyBlockTestFile {

namespace {

class MdioPhyBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bus window at base 0xFF0B0000 carries PHYs at addresses 1, 3 and 5; any other base
        // gives an empty bus. The tests reach the first as ETH_TYPE_0.
        MdioCommunicator::SetWindowFactory([](uint32_t base, uint32_t) -> std::shared_ptr<IMemAdapter> {
            return std::make_shared<SimLogic::MdioPhyBlock>(base == 0xFF0B0000 ? std::set<uint32_t>{1, 3, 5}
                                                                               : std::set<uint32_t>{});
        });
        m_Phy = std::make_unique<CYt8521SControlHal>();
    }
    // Clears the factory so that later tests do not get simulated blocks.
    void TearDown() override { MdioCommunicator::SetWindowFactory(nullptr); }

    // Captures the PHY driver's log so tests can count lines with "ERROR".
    TestSupport::LogCapture m_Log{"sollwind.yt8521s"};
    std::unique_ptr<CYt8521SControlHal> m_Phy;
};

TEST_F(MdioPhyBlockTest, EachPhyTheUnitProbesAnswersTheYt8521SIdentifierAndALinkUpAt1000Full)
{
    for (uint32_t address : {1u, 3u, 5u}) {
        SCOPED_TRACE(address);
        // Every probed PHY reports the identifier 0x0000011A.
        EXPECT_EQ(m_Phy->GetPhyId(ETH_TYPE_0, address), 0x0000011Au);
        LinkSpeed_e speed = LINK_SPEED_NO_LINK;
        LinkStatus_e link = LINK_STATUS_NONE;
        Duplex_e duplex = DUPLEX_NONE;
        m_Phy->GetLinkStatus(ETH_TYPE_0, address, speed, link, duplex);
        EXPECT_EQ(speed, LINK_SPEED_1000M);
        EXPECT_EQ(link, LINK_STATUS_UP);
        EXPECT_EQ(duplex, DUPLEX_FULL);
    }
    EXPECT_EQ(m_Log.Count("ERROR"), 0u);
}

TEST_F(MdioPhyBlockTest, ExtendedRegistersKeepWhatIsWrittenAndTheCrcCountersStartAtZero)
{
    ASSERT_EQ(m_Phy->OpenCrcCheck(ETH_TYPE_0, 3), 0u);
    uint16_t value = 0;
    ASSERT_EQ(m_Phy->PhyExtRegisterRead(ETH_TYPE_0, 3, 0xA0, value), 0u);
    // PHY 3's extended register 0xA0 reads 0x8000 after OpenCrcCheck, while PHY 5's still reads 0.
    EXPECT_EQ(value, 0x8000);
    ASSERT_EQ(m_Phy->PhyExtRegisterRead(ETH_TYPE_0, 5, 0xA0, value), 0u);
    EXPECT_EQ(value, 0) << "each PHY has registers of its own";
    // Starts at 1 so the check sees it overwritten with 0.
    uint32_t count = 1;
    EXPECT_EQ(m_Phy->GetRxCrcErrorCount(ETH_TYPE_0, 3, count), 0u);
    EXPECT_EQ(count, 0u);
    // The identifier is read-only; the reset bit clears itself.
    ASSERT_EQ(m_Phy->PhyRegisterWrite(ETH_TYPE_0, 3, 0x02, 0x1234), 0u);
    ASSERT_EQ(m_Phy->PhyRegisterWrite(ETH_TYPE_0, 3, 0x00, 0x9140), 0u);
    ASSERT_EQ(m_Phy->PhyRegisterRead(ETH_TYPE_0, 3, 0x00, value), 0u);
    // 0x9140 written with bit 15 set reads back as 0x1140 because bit 15 has cleared.
    EXPECT_EQ(value, 0x1140);
    EXPECT_EQ(m_Phy->GetPhyId(ETH_TYPE_0, 3), 0x0000011Au);
}

TEST_F(MdioPhyBlockTest, AnAddressWithoutAPhyAndTheEmptyBusesReadAllOnes)
{
    // Address 2 on a populated bus has no PHY, and the whole ETH_TYPE_1 bus is empty; both read
    // all ones.
    EXPECT_EQ(m_Phy->GetPhyId(ETH_TYPE_0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(m_Phy->GetPhyId(ETH_TYPE_1, 3), 0xFFFFFFFFu);
    EXPECT_EQ(m_Log.Count("ERROR"), 0u) << "the bus itself answers; only the PHY is missing";
}

} // namespace

} // namespace MdioPhyBlockTestFile
