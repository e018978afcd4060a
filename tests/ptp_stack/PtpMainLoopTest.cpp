// The main loop on its real thread with the real 8 ms timer: OPEN, START, STOP and CLOSE with
// their outcomes and log lines, packets and expired timers served while running, a failed OPEN
// and a failed START leaving nothing behind; the event queue's cap and order, and the
// checkpoint ring's wrap and its dump.
#include "ptp_stack/libptp/src/core/ptp_main.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "support/PtpLogCapture.h"
#include "support/PtpNetPortRig.h"
#include "support/PtpStackRig.h"
#include "support/ThreadSanitizer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PtpMainLoopTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpNetPortRig;
using TestSupport::PtpStackRig;
using TestSupport::WaitFor;

namespace {

constexpr int NET_FAILURE = -11;

std::atomic<int> g_ReceiptTimeouts{0};
std::mutex g_EventsMutex;
std::vector<std::vector<uint32_t>> g_Events;

void CountTimers(uint32_t timer)
{
    if (timer == PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT) {
        ++g_ReceiptTimeouts;
    }
}

void CollectEvent(uint32_t code, uint32_t a, uint32_t b)
{
    std::lock_guard<std::mutex> lock(g_EventsMutex);
    g_Events.push_back({code, a, b});
}

std::vector<std::vector<uint32_t>> Events()
{
    std::lock_guard<std::mutex> lock(g_EventsMutex);
    return g_Events;
}

std::atomic<int> g_CorePasses{0};
std::string g_Analysis;
std::vector<int> g_Gpio;

void CountPass()
{
    ++g_CorePasses;
}

void Analysis(const char* format, va_list args)
{
    char line[128];
    (void)std::vsnprintf(line, sizeof(line), format, args);
    g_Analysis += line;
}

void Gpio0(uint8_t level)
{
    g_Gpio.push_back(level);
}

void Gpio1(uint8_t level)
{
    g_Gpio.push_back(1000 + level);
}

int FailingNetStart(uint32_t, uint16_t, uint16_t)
{
    return NET_FAILURE;
}

int PortState()
{
    ptp_sys_get_sem_app();
    const int state = gp_portDS ? gp_portDS->portState : -1;
    ptp_sys_put_sem_app();
    return state;
}

uint32_t PulseRetryElapsedMs()
{
    ptp_sys_get_sem_timer();
    const uint32_t elapsed = ptp_cycle_block()->timer[PTP_TIMER_RETRY_ALIGN_PULSE].elapsedMs;
    ptp_sys_put_sem_timer();
    return elapsed;
}

class PtpMainLoop : public ::testing::Test {
protected:
    PtpMainLoop()
    {
        g_ReceiptTimeouts = 0;
        {
            std::lock_guard<std::mutex> lock(g_EventsMutex);
            g_Events.clear();
        }
        ptp_cycle_set_call_hook(CountTimers);
        ptp_callback_set_fnc(CollectEvent);
    }
    ~PtpMainLoop() override
    {
        ptp_cycle_set_call_hook(nullptr);
        ptp_callback_set_fnc(nullptr);
        ptp_main_set_net_start_hook(nullptr);
        ptp_main_set_open_fault(-1, 0);
    }

    PtpLogCapture m_Log{5};
    PtpNetPortRig m_Net;
};

TEST_F(PtpMainLoop, OpenStartStopCloseOnTheRealThreadAndTimer)
{
    SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
    ASSERT_EQ(ptp_open(), 0);
    EXPECT_EQ(PortState(), PTP_STATE_INITIALIZING);
    EXPECT_FALSE(ptp_main_running());

    g_CorePasses = 0;
    ptp_set_core_loop_start_fnc(CountPass);
    ASSERT_EQ(ptp_start(), 0);
    EXPECT_TRUE(ptp_main_running());
    EXPECT_EQ(PortState(), PTP_STATE_LISTENING);
    // The queue is delivered on the main loop; the receipt timer (750-1000 ms) runs on the timer.
    EXPECT_TRUE(WaitFor([] { return !Events().empty(); }));
    EXPECT_EQ(Events().front(), (std::vector<uint32_t>{0, PTP_STATE_LISTENING, PTP_STATE_INITIALIZING}));
    EXPECT_TRUE(WaitFor([] { return g_ReceiptTimeouts.load() >= 1; }));
    const std::vector<uint8_t> announce = PtpStackRig::Message(PTP_MSG_ANNOUNCE, 1, 64);
    ASSERT_EQ(ptp_net_novu_set_rcv_ptp_pkt(announce.data(), 64, 0, 0xC0A80105), 0);
    EXPECT_TRUE(WaitFor([this] { return m_Log.Contains("[LIBPTP](DEBUG)   Received message: Announce\n"); }));

    ptp_stop();
    ptp_set_core_loop_start_fnc(nullptr);
    EXPECT_GE(g_CorePasses.load(), 2); // one per pass: at least the packet's and the timer's
    EXPECT_FALSE(ptp_main_running());
    EXPECT_EQ(PortState(), PTP_STATE_INITIALIZING);

    ptp_close();
    EXPECT_EQ(gp_portDS, nullptr);
    EXPECT_EQ(gp_servo, nullptr);
    EXPECT_EQ(gp_pulse, nullptr);
    for (const char* line :
         {"[LIBPTP](LOG)     --- LIBPTP main loop open ---\n", "[LIBPTP](LOG)     --- LIBPTP main loop close ---\n",
          "[LIBPTP](LOG)     --- LIBPTP main loop exit ---\n"}) {
        EXPECT_EQ(m_Log.Count(line), 1U) << line << m_Log.Text();
    }
    // Step 1 and START write the same line: the loop's first wait, START, and the wait after CLOSE.
    EXPECT_EQ(m_Log.Count("[LIBPTP](LOG)     --- LIBPTP main loop start ---\n"), 3U) << m_Log.Text();
}

TEST_F(PtpMainLoop, AStartWhosePacketPortFailsUndoesItselfAndReturnsTheCode)
{
    SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
    ASSERT_EQ(ptp_open(), 0);
    ptp_main_set_net_start_hook(FailingNetStart);
    EXPECT_EQ(ptp_start(), NET_FAILURE);
    EXPECT_FALSE(ptp_main_running());
    EXPECT_EQ(PortState(), PTP_STATE_INITIALIZING);

    // The 8 ms timer was stopped again: the pulse retry timer, which counts in every state once
    // enabled, gets no ticks until a START succeeds.
    ptp_sys_get_sem_app();
    ptp_cycle_timer_enable(PTP_TIMER_RETRY_ALIGN_PULSE);
    ptp_sys_put_sem_app();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(PulseRetryElapsedMs(), 0U);
    ptp_main_set_net_start_hook(nullptr);
    EXPECT_EQ(ptp_start(), 0);
    EXPECT_EQ(PortState(), PTP_STATE_LISTENING);
    EXPECT_TRUE(WaitFor([] { return PulseRetryElapsedMs() > 0; }));
    ptp_stop();
    ptp_close();
}

TEST_F(PtpMainLoop, AFailedOpenClosesTheOpenedModulesFreesTheContextAndReturnsTheCode)
{
    // The best-master module (sixth) fails: the five before it are closed again.
    ptp_main_set_open_fault(5, PTP_MAIN_ERR_MEMORY);
    EXPECT_EQ(ptp_open(), PTP_MAIN_ERR_MEMORY);
    EXPECT_EQ(gp_defaultDS, nullptr);
    EXPECT_EQ(gp_portDS, nullptr);
    EXPECT_EQ(gp_servo, nullptr);
    EXPECT_EQ(ptp_cycle_block(), nullptr);
    ptp_exit_main_loop(); // the loop waits for OPEN or EXIT again

    ptp_main_set_open_fault(-1, 0);
    ASSERT_EQ(ptp_open(), 0);
    EXPECT_NE(gp_portDS, nullptr);
    ptp_close();
}

TEST(PtpMainLoopEventQueue, KeepsSixteenInOrderAndOnlyAHandlerEmptiesIt)
{
    ptp_callback_set_fnc(CollectEvent);
    ptp_callback_execute_queue(); // whatever earlier work left
    {
        std::lock_guard<std::mutex> lock(g_EventsMutex);
        g_Events.clear();
    }
    ptp_callback_set_fnc(nullptr);
    for (uint32_t i = 0; i < 17; ++i) {
        ptp_callback_execute(i, i + 100, i + 200);
    }
    EXPECT_EQ(ptp_callback_queued(), PTP_CALLBACK_QUEUE_MAX);
    ptp_callback_execute_queue();
    EXPECT_EQ(ptp_callback_queued(), PTP_CALLBACK_QUEUE_MAX); // no handler: kept

    ptp_callback_set_fnc(CollectEvent);
    ptp_callback_execute_queue();
    ptp_callback_set_fnc(nullptr);
    EXPECT_EQ(ptp_callback_queued(), 0U);
    const std::vector<std::vector<uint32_t>> events = Events();
    ASSERT_EQ(events.size(), 16U);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(events[i], (std::vector<uint32_t>{i, i + 100, i + 200}));
    }
}

namespace {

std::atomic<uint32_t> g_Delivered{0};

void CountDelivered(uint32_t, uint32_t, uint32_t)
{
    g_Delivered.fetch_add(1);
}

} // namespace

// The host queues events from its own thread under the application semaphore while the main loop
// delivers without it: no event queued during a delivery may be lost.
TEST(PtpMainLoopEventQueue, EventsQueuedByAnotherThreadDuringDeliveryAreAllDelivered)
{
    constexpr uint32_t EVENTS = 50000;
    constexpr uint32_t IN_FLIGHT = PTP_CALLBACK_QUEUE_MAX / 2; // never full, so nothing is dropped
    ptp_callback_set_fnc(CountDelivered);
    ptp_callback_execute_queue(); // whatever earlier work left
    g_Delivered = 0;
    std::atomic<bool> done{false};
    std::thread loop([&done] {
        while (!done.load()) {
            ptp_callback_execute_queue();
        }
        ptp_callback_execute_queue();
    });
    bool stuck = false;
    for (uint32_t sent = 0; sent < EVENTS && !stuck; ++sent) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sent - g_Delivered.load() >= IN_FLIGHT && !stuck) {
            std::this_thread::yield();
            stuck = std::chrono::steady_clock::now() > deadline;
        }
        ptp_callback_execute(1, sent, 0);
    }
    done = true;
    loop.join();
    ptp_callback_set_fnc(nullptr);
    EXPECT_FALSE(stuck) << "an event queued during a delivery was lost";
    EXPECT_EQ(g_Delivered.load(), EVENTS);
}

TEST(PtpMainLoopHooks, AnalysisLinesOnlyWhenEnabledAndGpioLevelsCutToEightBits)
{
    g_Analysis.clear();
    g_Gpio.clear();
    ptp_set_print_analysis_fnc(Analysis);
    ptp_print_analysis("init,%d,%d,", 0, 0);
    ptp_enable_print_analysis(1);
    ptp_print_analysis("unlock,%lld,", 5LL);
    ptp_enable_print_analysis(0);
    ptp_print_analysis("lock,");
    ptp_set_print_analysis_fnc(nullptr);
    EXPECT_EQ(g_Analysis, "unlock,5,");

    ptp_debug_set_gpio_0(1); // no functions yet
    ptp_set_gpio_fnc(Gpio0, Gpio1);
    ptp_debug_set_gpio_0(0x1FF);
    ptp_debug_set_gpio_1(0x100);
    ptp_set_gpio_fnc(nullptr, nullptr);
    EXPECT_EQ(g_Gpio, (std::vector<int>{0xFF, 1000}));
}

TEST(PtpMainLoopCheckpoint, TheRingWrapsAfterSixtyFourAndDumpsOldestFirst)
{
    ptp_dbg_reset_checkpoint();
    const uint8_t data[70] = {0x00, 0x01, 0xAB};
    for (uint32_t id = 0; id < 70; ++id) {
        ptp_dbg_set_checkpoint(0x10000 + id, id == 69 ? data : nullptr, id == 69 ? 3 : 0);
    }
    testing::internal::CaptureStdout();
    ptp_dbg_print_checkpoint();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(out.substr(at, end - at + 1));
    }
    ASSERT_EQ(lines.size(), 64U);
    EXPECT_EQ(lines.front(), "[id]0x00010006 [time]0sec 0nsec \n");
    EXPECT_EQ(lines.back(), "[id]0x00010045 [time]0sec 0nsec [data]0000.0x01.0xab.\n");

    ptp_dbg_reset_checkpoint(); // a fresh ring holds only what came after
    ptp_dbg_set_checkpoint(0x10005, nullptr, 0);
    testing::internal::CaptureStdout();
    ptp_dbg_print_checkpoint();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[id]0x00010005 [time]0sec 0nsec \n");
}

} // namespace

} // namespace PtpMainLoopTestFile
