// The cycle timers driven by hand through the 8 ms callback, without the real timer: periods
// rounded up to the tick, an interval of 0 on every tick, enabling, disabling and restarting
// inside and outside a timer's port states, starts and stops on port-state changes, and the
// functions called at once when MASTER is entered.
#include "ptp_stack/libptp/src/core/ptp_cycle.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpLogCapture.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PtpCycleTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpStackRig;

namespace {

std::vector<uint32_t> g_Calls;

void Record(uint32_t timer)
{
    g_Calls.push_back(timer);
}

bool Running(uint32_t timer)
{
    return ptp_cycle_block()->timer[timer].running != 0;
}

class PtpCycle : public ::testing::Test {
protected:
    PtpCycle()
    {
        g_Calls.clear();
        ptp_cycle_set_call_hook(Record);
    }
    ~PtpCycle() override { ptp_cycle_set_call_hook(nullptr); }

    // Ticks of 8 ms, each followed by the main loop's handler; the ticks whose handler ran timer.
    static std::vector<int> Ticks(int count, uint32_t timer)
    {
        std::vector<int> fired;
        for (int i = 1; i <= count; ++i) {
            g_Calls.clear();
            ptp_cycle_callback(8);
            ptp_cycle_handler();
            for (uint32_t t : g_Calls) {
                if (t == timer) {
                    fired.push_back(i);
                }
            }
        }
        return fired;
    }

    PtpStackRig m_Stack;
};

TEST_F(PtpCycle, EnteringMasterCallsTheFireAtStartFunctionsAtOnce)
{
    PtpStackRig::Enter(PTP_STATE_MASTER);
    EXPECT_EQ(g_Calls, (std::vector<uint32_t>{PTP_TIMER_SEND_ANNOUNCE, PTP_TIMER_SEND_SYNC, PTP_TIMER_SEND_SM_TLV}));
    for (uint32_t t :
         {PTP_TIMER_SEND_ANNOUNCE, PTP_TIMER_SEND_SYNC, PTP_TIMER_FOREIGN_MASTER_WINDOW, PTP_TIMER_SEND_SM_TLV}) {
        EXPECT_TRUE(Running(t)) << t;
    }
    for (uint32_t t : {PTP_TIMER_SEND_DELAY_REQ, PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT, PTP_TIMER_RETRY_ALIGN_PULSE,
                       PTP_TIMER_FOREIGN_MASTER_LIST_CHECK}) {
        EXPECT_FALSE(Running(t)) << t;
    }
}

TEST_F(PtpCycle, A125MsTimerFiresEvery16thTickAndA0MsTimerOnEveryTick)
{
    PtpStackRig::Enter(PTP_STATE_MASTER);
    ASSERT_EQ(ptp_cycle_block()->timer[PTP_TIMER_SEND_SYNC].intervalMs, 125U);
    EXPECT_EQ(Ticks(48, PTP_TIMER_SEND_SYNC), (std::vector<int>{16, 32, 48}));

    g_Calls.clear();
    ptp_cycle_set_interval_ms(PTP_TIMER_SEND_SYNC, 0);
    EXPECT_EQ(g_Calls, std::vector<uint32_t>{PTP_TIMER_SEND_SYNC}); // a changed interval restarts it at once
    EXPECT_EQ(Ticks(3, PTP_TIMER_SEND_SYNC), (std::vector<int>{1, 2, 3}));
}

TEST_F(PtpCycle, PortStateChangesStartAndStopByMask)
{
    struct Step_t {
        uint8_t state;
        std::vector<uint32_t> running;
    };
    const std::vector<Step_t> steps = {
        {PTP_STATE_LISTENING, {3, 4, 7}}, {PTP_STATE_SLAVE, {2, 3, 4, 7}}, {PTP_STATE_PASSIVE, {3, 4, 7}},
        {PTP_STATE_MASTER, {0, 1, 3, 6}}, {PTP_STATE_DISABLED, {}},        {PTP_STATE_INITIALIZING, {}},
    };
    for (const Step_t& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.state));
        PtpStackRig::Enter(step.state);
        std::vector<uint32_t> running;
        for (uint32_t t = 0; t < PTP_TIMER_NUM; ++t) {
            if (Running(t)) {
                running.push_back(t);
            }
        }
        EXPECT_EQ(running, step.running);
    }
}

TEST_F(PtpCycle, EnableDisableAndRestartInsideAndOutsideTheStates)
{
    PtpLogCapture log(5);
    PtpStackRig::Enter(PTP_STATE_SLAVE);
    // The pulse retry timer is disabled at open and runs in every state once enabled.
    EXPECT_FALSE(Running(PTP_TIMER_RETRY_ALIGN_PULSE));
    ptp_cycle_timer_enable(PTP_TIMER_RETRY_ALIGN_PULSE);
    EXPECT_TRUE(Running(PTP_TIMER_RETRY_ALIGN_PULSE));
    ptp_cycle_timer_enable(PTP_TIMER_RETRY_ALIGN_PULSE);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)   Timer enable :timer_id=5: This timer is already enable. \n"));

    // Disabled inside its states it keeps running; only later changes no longer move it.
    ptp_cycle_timer_disable(PTP_TIMER_SEND_DELAY_REQ);
    EXPECT_TRUE(Running(PTP_TIMER_SEND_DELAY_REQ));
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    EXPECT_TRUE(Running(PTP_TIMER_SEND_DELAY_REQ));
    ptp_cycle_timer_disable(PTP_TIMER_SEND_DELAY_REQ);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)   Timer disable :timer_id=2: This timer is already disabled. \n"));

    // Disabled outside its states it stops; enabled outside them it does not start.
    ptp_cycle_timer_enable(PTP_TIMER_SEND_DELAY_REQ);
    EXPECT_TRUE(Running(PTP_TIMER_SEND_DELAY_REQ)); // still from SLAVE
    ptp_cycle_timer_disable(PTP_TIMER_SEND_DELAY_REQ);
    EXPECT_FALSE(Running(PTP_TIMER_SEND_DELAY_REQ));
    ptp_cycle_timer_enable(PTP_TIMER_SEND_DELAY_REQ);
    EXPECT_FALSE(Running(PTP_TIMER_SEND_DELAY_REQ));

    // Restart: a running timer counts from 0 again (and fires when it fires at start).
    ptp_cycle_timer_restart(PTP_TIMER_SEND_SYNC);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)   Timer restart :timer_id=1: This timer is not running. \n"));
    EXPECT_EQ(Ticks(100, PTP_TIMER_FOREIGN_MASTER_WINDOW), std::vector<int>{}); // 1000 ms: not yet
    g_Calls.clear();
    ptp_cycle_timer_restart(PTP_TIMER_FOREIGN_MASTER_WINDOW);
    EXPECT_EQ(g_Calls, std::vector<uint32_t>{});
    EXPECT_EQ(Ticks(125, PTP_TIMER_FOREIGN_MASTER_WINDOW), std::vector<int>{125});

    PtpStackRig::Enter(PTP_STATE_MASTER);
    g_Calls.clear();
    ptp_cycle_timer_restart(PTP_TIMER_SEND_SYNC);
    EXPECT_EQ(g_Calls, std::vector<uint32_t>{PTP_TIMER_SEND_SYNC});
}

TEST_F(PtpCycle, AnUnchangedIntervalLeavesTheCountAlone)
{
    PtpStackRig::Enter(PTP_STATE_MASTER);
    (void)Ticks(10, PTP_TIMER_SEND_SYNC);
    g_Calls.clear();
    ptp_cycle_set_interval_ms(PTP_TIMER_SEND_SYNC, 125);
    EXPECT_EQ(g_Calls, std::vector<uint32_t>{});
    EXPECT_EQ(Ticks(6, PTP_TIMER_SEND_SYNC), std::vector<int>{6});
}

} // namespace

} // namespace PtpCycleTestFile
