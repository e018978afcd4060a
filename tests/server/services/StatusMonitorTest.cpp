#include "services/StatusMonitor.h"

// Covers the FPGA status monitor on the manual clock: masked error fields logged once per
// change with their old and new values, each side reading only its own registers, the input's
// lock status by source name, starting, stopping and restarting the checks by client
// transactions, and a category that keeps its lines from its parents.
#include "csf/COp.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <log4cpp/Category.hh>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace StatusMonitorTestFile {

namespace {

const std::set<uint32_t> ENCODER_REGS = {0x91014, 0x91020, 0x9021C};
const std::set<uint32_t> DECODER_REGS = {0x91A20, 0x91A28, 0x91A18, 0x91894, 0x91EB4, 0x99224, 0x99228, 0x9915C};

class StatusMonitorTest : public ::testing::Test {
protected:
    StatusMonitorTest() : m_Csf(TestSupport::ProductDefinitions()), m_Window(m_Mem), m_Log("statusMonitor") {}
    ~StatusMonitorTest() override { m_Monitor.reset(); }

    void Start(const char* unitMode, const char* side)
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", CSF::COid(".0"), unitMode);
        TestSupport::LinkLogicImage(m_Csf.Root(), side);
        m_Monitor = std::make_unique<StatusMonitor>(m_Csf.Server(), m_Schedule);
    }

    void SetState(const char* state)
    {
        ASSERT_TRUE(m_Csf.Engine()
                        .ExecuteTransaction("csf.test", {CSF::COp("statusmonitorState", CSF::COid(".0"), state)})
                        .Ok());
    }

    // Registers read so far.
    std::set<uint32_t> ReadRegs()
    {
        std::set<uint32_t> regs;
        for (const auto& access : m_Mem.Log()) {
            if (access.kind == TestSupport::FakeMemAdapter::KIND_READ) {
                regs.insert(access.offset);
            }
        }
        return regs;
    }

    // The set once the check's last register was read (the check runs on its own thread).
    std::set<uint32_t> ReadRegsUpTo(uint32_t last)
    {
        (void)TestSupport::WaitFor([&] { return ReadRegs().count(last) > 0; });
        return ReadRegs();
    }

    bool WaitForLog(const std::string& text)
    {
        return TestSupport::WaitForAdvancing([&] { return m_Log.Contains(text); });
    }

    // Moves time on until a check has read registers.
    bool WaitForCheck()
    {
        return TestSupport::WaitForAdvancing([&] { return !m_Mem.Log().empty(); });
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"unused"};
    TestSupport::FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window;
    TestSupport::LogCapture m_Log;
    std::unique_ptr<StatusMonitor> m_Monitor;
};

} // namespace

TEST_F(StatusMonitorTest, DecoderLogsEachMaskedFieldOnceAndReadsNoEncoderRegister)
{
    m_Mem.Poke(0x91EB4, 0x305);
    m_Mem.Poke(0x91A28, 0x12345);
    m_Mem.Poke(0x91014, 0x7);
    Start("1", "rx");
    SetState("1");
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(ReadRegsUpTo(0x9915C), DECODER_REGS);
    EXPECT_EQ(m_Log.Count("VCU rtp input have sequence error from 0x0 to 0x300"), 1u);
    EXPECT_EQ(m_Log.Count("VCU rtp input have RTP overflow error from 0x0 to 0x5"), 1u);
    EXPECT_EQ(m_Log.Count("JPEG XS rtp input buffer have overflow error from 0x0 to 0x2300"), 1u);
    EXPECT_EQ(m_Log.Count("from 0x"), 3u);

    // The same values on the next check log nothing; a changed one logs old and new.
    m_Mem.Poke(0x91EB4, 0x105);
    EXPECT_TRUE(WaitForLog("VCU rtp input have sequence error from 0x300 to 0x100"));
    EXPECT_EQ(m_Log.Count("from 0x"), 4u);
}

TEST_F(StatusMonitorTest, EncoderReadsOnlyItsRegistersAndNamesTheSourceOfALockChange)
{
    m_Mem.Poke(0x91014, 0x5);
    (void)m_Csf.Engine().UpdateVar("inputselectionActiveSrc", CSF::COid(".0"), "3");
    (void)m_Csf.Engine().UpdateVar("inputselectionIpGroup", CSF::COid(".0"), "2");
    (void)m_Csf.Engine().UpdateVar("inputselectionActiveInputStatus", CSF::COid(".0"), "1");
    Start("2", "tx");
    SetState("1");
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(ReadRegsUpTo(0x9021C), ENCODER_REGS);
    EXPECT_EQ(m_Log.Count("JPEG XS rtp mux error from 0x0 to 0x5"), 1u);
    EXPECT_EQ(m_Log.Count("VCU input lock status is from Unlock to Lock"), 1u);

    (void)m_Csf.Engine().UpdateVar("inputselectionActiveInputStatus", CSF::COid(".0"), "2");
    EXPECT_TRUE(WaitForLog("VCU input lock status is from Lock to Unlock"));
}

TEST_F(StatusMonitorTest, StateOneZeroOneStopsAndRestartsTheChecks)
{
    Start("1", "rx");
    // Off at start: time passes without a check.
    EXPECT_FALSE(
        TestSupport::WaitForAdvancing([&] { return !m_Mem.Log().empty(); }, std::chrono::milliseconds(300), 1000));
    SetState("1");
    const uint64_t started = XP::CClock::NowMs();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_GE(XP::CClock::NowMs() - started, 3000u);

    SetState("0");
    // Let the commit run before looking for checks that should not come.
    (void)TestSupport::WaitForAdvancing([] { return false; }, std::chrono::milliseconds(100), 1);
    m_Mem.ClearLog();
    EXPECT_FALSE(
        TestSupport::WaitForAdvancing([&] { return !m_Mem.Log().empty(); }, std::chrono::milliseconds(300), 1000));

    SetState("1");
    const uint64_t restarted = XP::CClock::NowMs();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_GE(XP::CClock::NowMs() - restarted, 3000u);
}

TEST_F(StatusMonitorTest, ItsCategoryDoesNotPassLinesToItsParents)
{
    Start("1", "rx");
    EXPECT_FALSE(log4cpp::Category::getInstance("statusMonitor").getAdditivity());
}

} // namespace StatusMonitorTestFile
