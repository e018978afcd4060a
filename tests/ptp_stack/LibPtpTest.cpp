// The stack's public interface on the real main loop: the lifecycle steps and their refusals,
// every call refused before open without a log line, free-run winning over holdover, a failed
// open leaving no loop thread behind, and stops racing incoming packets without a hang.
#include "ptp_stack/libptp/src/libptp/libptp.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_main.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "support/PtpLogCapture.h"
#include "support/PtpNetPortRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace LibPtpTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpNetPortRig;

namespace {

// A general message: no receive timestamp is looked up, so the feeder leaves the registers alone.
constexpr uint8_t FOLLOW_UP = 0x8;

// Reads forcedMode between taking and releasing the application semaphore. When gp_origDS is
// absent it returns 99, a value that none of the expectations use, so a missing data set fails
// them.
uint32_t ForcedMode()
{
    ptp_sys_get_sem_app();
    const uint32_t mode = gp_origDS ? gp_origDS->forcedMode : 99;
    ptp_sys_put_sem_app();
    return mode;
}

// Ends the process when the work it guards does not finish in time: a hung stop never returns
// to let the test fail on its own.
class Watchdog {
public:
    // The thread checks every 10 ms. Once the limit has passed, it prints the cycle count and
    // calls std::_Exit, which ends the process without running destructors, so a thread stuck in
    // the stack cannot keep the process alive. m_Done and m_Cycles are declared before m_Thread,
    // so both exist before the thread starts reading them.
    explicit Watchdog(std::chrono::seconds limit)
        : m_Thread([this, limit] {
              const auto deadline = std::chrono::steady_clock::now() + limit;
              while (!m_Done.load()) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "watchdog: the stack hung after %d cycles\n", m_Cycles.load());
                      std::_Exit(EXIT_FAILURE);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    // Once m_Done is set, the polling loop ends within about 10 ms, so the join returns promptly.
    ~Watchdog()
    {
        m_Done = true;
        m_Thread.join();
    }
    // The count only feeds the message printed when the stack hangs.
    void Cycle() { ++m_Cycles; }

private:
    std::atomic<bool> m_Done{false};
    std::atomic<int> m_Cycles{0};
    std::thread m_Thread;
};

class LibPtp : public ::testing::Test {
protected:
    // Stop and then close bring the stack back to closed from whatever state a test left it in.
    // Their refusals are ignored because a test may already have stopped or closed it. The open
    // fault is cleared so it cannot reach the next test. The destructor body runs before the
    // members are destroyed, so the log capture and the rig are still present during stop and
    // close.
    ~LibPtp() override
    {
        (void)libptp_stop();
        (void)libptp_close();
        ptp_main_set_open_fault(-1, 0);
    }

    PtpLogCapture m_Log{5};
    PtpNetPortRig m_Net;
};

// Each row gives a call, its expected return and the main state afterwards. A -6 leaves the state
// as it was. By the row names, state 0 is closed, 1 is open or stopped, and 2 is started.
TEST_F(LibPtp, LifecycleStepsMoveOneStepAtATimeAndRefuseTheRestWithMinusSix)
{
    struct Step_t {
        const char* name;
        int (*call)();
        int expected;
        uint32_t stateAfter;
    };
    const Step_t steps[] = {
        {"stop closed", libptp_stop, -6, 0},
        {"close closed", libptp_close, -6, 0},
        {"start closed", libptp_start, -6, 0},
        {"open", libptp_open, 0, 1},
        {"open again", libptp_open, -6, 1},
        {"stop open", libptp_stop, -6, 1},
        {"start", libptp_start, 0, 2},
        {"start again", libptp_start, -6, 2},
        {"open started", libptp_open, -6, 2},
        {"close started", libptp_close, -6, 2},
        {"stop", libptp_stop, 0, 1},
        {"stop again", libptp_stop, -6, 1},
        {"start after stop", libptp_start, 0, 2},
        {"stop", libptp_stop, 0, 1},
        {"close", libptp_close, 0, 0},
        {"close again", libptp_close, -6, 0},
    };
    // EXPECT rather than ASSERT, so every row is checked and each failure carries its row name.
    for (const Step_t& step : steps) {
        EXPECT_EQ(step.call(), step.expected) << step.name;
        EXPECT_EQ(libptp_get_main_state(), step.stateAfter) << step.name;
    }
}

TEST_F(LibPtp, EveryCallBeforeOpenReturnsMinusOneAndLogsNothing)
{
    uint32_t state = 0;
    uint8_t byte = 0;
    int8_t interval = 0;
    ptp_master_info_t info = {};
    ptp_calc_t time = {};
    ptp_servo_param_t param = {};
    // Calls that need an output pointer capture the locals above by reference.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"holdover", [] { return libptp_holdover(1); }},
        {"freerun", [] { return libptp_freerun(1); }},
        {"domain", [] { return libptp_set_domainNumber(127); }},
        {"announce interval", [] { return libptp_set_logAnnounceInterval(-2); }},
        {"receipt time-out", [] { return libptp_set_announceReceiptTimeout(3); }},
        {"unicast", [] { return libptp_set_unicast_delay_req(1); }},
        {"master info", [&] { return libptp_get_master_info(&info); }},
        {"state", [&] { return libptp_get_ptp_state(&state); }},
        {"get domain", [&] { return libptp_get_domainNumber(&byte); }},
        {"get interval", [&] { return libptp_get_logAnnounceInterval(&interval); }},
        {"epoch", [&] { return libptp_get_epoch(&time); }},
        {"tuning", [&] { return libptp_get_tuning_param(&param); }},
        {"pulse", [] { return libptp_set_pulse_gen(1, 50); }},
        {"faulty", [] { return libptp_change_state_faulty(); }},
        {"management", [] { return libptp_enable_management(1); }},
        {"description", [] { return libptp_set_productDescription("x", 1); }},
        {"debug callback", [] { return libptp_dbg_callback(1, 2); }},
    };
    // Discards anything logged while the fixture was built, so only the calls below are counted.
    m_Log.Clear();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), -1) << name;
    }
    EXPECT_EQ(m_Log.Text(), "");
    // The version and the print-analysis switch both answer before open, and the switch returns
    // the value it was given.
    EXPECT_EQ(libptp_get_version(), 0x4020000u);
    EXPECT_EQ(libptp_enable_print_analysis(1), 1);
    EXPECT_EQ(libptp_enable_print_analysis(0), 0);
}

TEST_F(LibPtp, FreeRunWinsOverHoldoverAndClearingItFallsBackToHoldover)
{
    ASSERT_EQ(libptp_open(), 0);
    EXPECT_EQ(ForcedMode(), 0u);
    EXPECT_EQ(libptp_holdover(1), 0);
    EXPECT_EQ(ForcedMode(), 1u);
    // Free-run reads 2 whatever holdover is set to. Clearing holdover while free-run is set keeps
    // 2, and clearing free-run with holdover still set falls back to 1.
    EXPECT_EQ(libptp_freerun(1), 0);
    EXPECT_EQ(ForcedMode(), 2u);
    EXPECT_EQ(libptp_holdover(0), 0);
    EXPECT_EQ(ForcedMode(), 2u);
    EXPECT_EQ(libptp_holdover(1), 0);
    EXPECT_EQ(libptp_freerun(0), 0);
    EXPECT_EQ(ForcedMode(), 1u);
    EXPECT_EQ(libptp_holdover(0), 0);
    EXPECT_EQ(ForcedMode(), 0u);
}

TEST_F(LibPtp, SettersReachTheDataSetsAndRefuseOutOfRangeValues)
{
    ASSERT_EQ(libptp_open(), 0);
    EXPECT_EQ(libptp_set_domainNumber(127), 0);
    EXPECT_EQ(libptp_set_logAnnounceInterval(-2), 0);
    // The refused value is not stored: the interval read back below is still -2.
    EXPECT_EQ(libptp_set_logAnnounceInterval(5), -5);
    uint8_t domain = 0;
    int8_t interval = 0;
    uint32_t state = 99;
    EXPECT_EQ(libptp_get_domainNumber(&domain), 0);
    EXPECT_EQ(libptp_get_logAnnounceInterval(&interval), 0);
    EXPECT_EQ(libptp_get_ptp_state(&state), 0);
    EXPECT_EQ(domain, 127);
    EXPECT_EQ(interval, -2);
    EXPECT_EQ(state, 0u); // INITIALIZING until started
    ASSERT_EQ(libptp_start(), 0);
    EXPECT_EQ(libptp_get_ptp_state(&state), 0);
    EXPECT_EQ(state, 3u); // LISTENING
}

TEST_F(LibPtp, AFailedOpenEndsItsLoopThreadSoTheNextOpenHasOneLoop)
{
    // With the fault injected, open returns -7 and the main state stays at closed.
    ptp_main_set_open_fault(5, -7);
    EXPECT_EQ(libptp_open(), -7);
    EXPECT_EQ(libptp_get_main_state(), 0u);
    ptp_main_set_open_fault(-1, 0);
    // Cleared here so the count below sees only the second open.
    m_Log.Clear();
    ASSERT_EQ(libptp_open(), 0);
    // Two loops would both answer OPEN and open the modules twice.
    EXPECT_EQ(m_Log.Count("--- LIBPTP main loop open ---"), 1u) << m_Log.Text();
    EXPECT_EQ(libptp_close(), 0);
}

TEST_F(LibPtp, AThousandStopsRacingIncomingPacketsNeverHang)
{
    ASSERT_EQ(libptp_open(), 0);
    std::atomic<bool> feeding{true};
    // Pushes FOLLOW_UP messages with a 16-bit sequence that wraps around, and flips the domain
    // between 0 and 1. This keeps received packets and setter calls arriving while start and stop
    // alternate.
    std::thread feeder([&] {
        uint16_t sequence = 0;
        while (feeding.load()) {
            const std::vector<uint8_t> m = PtpNetPortRig::Message(FOLLOW_UP, sequence++, 44);
            (void)ptp_net_novu_set_rcv_ptp_pkt(m.data(), static_cast<uint32_t>(m.size()), 0, 0xC0A8010B);
            (void)libptp_set_domainNumber(static_cast<uint8_t>(sequence & 1));
        }
    });
    {
        // The watchdog exists only around the loop, so its thread is joined before the feeder is
        // stopped.
        Watchdog watchdog(std::chrono::seconds(90));
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(libptp_start(), 0) << "cycle " << i;
            ASSERT_EQ(libptp_stop(), 0) << "cycle " << i;
            watchdog.Cycle();
        }
    }
    // The feeder is stopped and joined before close, so no more packets are pushed while the stack
    // closes.
    feeding = false;
    feeder.join();
    EXPECT_EQ(libptp_close(), 0);
}

} // namespace

} // namespace LibPtpTestFile
