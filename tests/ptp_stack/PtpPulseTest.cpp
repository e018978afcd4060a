// Pulse alignment on an opened stack with a scripted pulse generator: the profile's video and
// audio channels start on their next boundaries 100 ms ahead and the frequency channels on the
// next whole second; refused start times are retried and leave the state PENDING; a full lock
// queues event 5 (1) and an unlock event 5 (0); channel 15 is accepted and never driven; the
// retry timer and the master-list check are left as they should be; entering and leaving
// MASTER locks and releases them through the servo.
#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPulseGenScript.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace PtpPulseTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpPulseGenScript;
using TestSupport::PtpStackRig;

namespace {

// One queued callback as delivered: its code and two arguments; the defaulted equality lets the
// tests compare whole lists of events.
struct Event_t {
    uint32_t code;
    uint32_t a;
    uint32_t b;
    bool operator==(const Event_t&) const = default;
};

// Filled by the collector in Delivered; that lambda captures nothing, so the events have to land
// in this global.
std::vector<Event_t> g_Events;

// The queued events, delivered now.
std::vector<Event_t> Delivered()
{
    // Cleared first, so the list returned holds only what this drain delivered.
    g_Events.clear();
    // The collector is installed only for this drain and cleared right after it, so callbacks
    // reach g_Events only inside this call.
    ptp_callback_set_fnc([](uint32_t code, uint32_t a, uint32_t b) { g_Events.push_back({code, a, b}); });
    ptp_callback_execute_queue();
    ptp_callback_set_fnc(nullptr);
    return g_Events;
}

// "channel@start_ns m n" per call.
std::vector<std::string> Calls(const PtpPulseGenScript& pulses)
{
    std::vector<std::string> out;
    for (const PtpPulseGenScript::Call_t& c : pulses.Calls()) {
        std::ostringstream s;
        // Only the low word of the start time is printed; every start these tests expect (at most
        // 2000000000 ns) fits in it.
        s << c.channel << "@" << c.startTime.lo << " " << c.m << " " << c.n;
        out.push_back(s.str());
    }
    return out;
}

// Every test gets the same profile: a video rate on channel 0, 48000 audio on channel 1, a
// frequency of 3 on channel 2, and both a video rate and a frequency of 5 on channel 15, which the
// tests expect never to be driven.
class PtpPulse : public ::testing::Test {
protected:
    // m_Stack is built before this body runs, so the setters act on an opened stack; the first
    // call drops events left queued from earlier tests.
    PtpPulse()
    {
        (void)Delivered();
        // The device port cannot read its time here, so every pass starts from time 0.
        EXPECT_EQ(ptp_st2059_set_video_frame_rate(2, 0), 0);
        EXPECT_EQ(ptp_st2059_set_audio_sample_rate(48000, 1), 0);
        EXPECT_EQ(ptp_st2059_set_video_frame_rate(8, 15), 0);
        EXPECT_EQ(ptp_pulse_set_freq(3, 2), 0);
        EXPECT_EQ(ptp_pulse_set_freq(5, 15), 0);
    }

    PtpStackRig m_Stack;
};

TEST_F(PtpPulse, LockStartsEveryUsedChannelOnItsBoundaryAndQueuesEvent5)
{
    PtpPulseGenScript pulses;
    // With the default script every generator call succeeds, as the ALIGNED state checked below
    // shows.
    ptp_pulse_exec_lock();
    const std::vector<std::string> expected = {
        "0@100100000 60 100100000", // first 59.94 Hz boundary after 100 ms, divider period / 10
        "1@104000000 1 400000",     // then the next 4 ms audio instant
        "2@1000000000 3 100000000", // frequency channels on the next whole second
    };
    // The audio start is the video start rounded up to the next multiple of 4 ms: 100100000
    // becomes 104000000 (26 x 4000000); only channels 0, 1 and 2 appear.
    EXPECT_EQ(Calls(pulses), expected) << "channel 15 is never driven";
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_ALIGNED);
    EXPECT_EQ(gp_pulse->channel[2].aligned, 1);
    EXPECT_EQ(gp_pulse->channel[15].aligned, 0);
    // Event 5 with a first argument of 1 marks the lock; the unlock test sees 0 there.
    EXPECT_EQ(Delivered(), (std::vector<Event_t>{{5, 1, 0}}));

    // A second lock while ALIGNED makes no generator call and queues nothing.
    ptp_pulse_exec_lock();
    EXPECT_EQ(pulses.Calls().size(), 3U) << "nothing more while ALIGNED";
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(PtpPulse, UnlockClearsTheChannelsAndQueuesEvent5Released)
{
    {
        PtpPulseGenScript pulses;
        ptp_pulse_exec_lock();
    }
    (void)Delivered();
    ptp_pulse_exec_unlock();
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_IDLE);
    EXPECT_EQ(Delivered(), (std::vector<Event_t>{{5, 0, 0}}));
    // Unlocking turns off the alignment's retry timer but leaves the foreign-master-list check
    // running.
    EXPECT_EQ(ptp_cycle_block()->enable[PTP_TIMER_FOREIGN_MASTER_LIST_CHECK], 1)
        << "the master-list check is not the alignment's to stop";
    EXPECT_EQ(ptp_cycle_block()->enable[PTP_TIMER_RETRY_ALIGN_PULSE], 0);

    // A second unlock finds IDLE and queues nothing; the relock calls all three channels again
    // because the unlock cleared their aligned flags.
    ptp_pulse_exec_unlock();
    EXPECT_TRUE(Delivered().empty()) << "nothing in IDLE";
    PtpPulseGenScript again;
    ptp_pulse_exec_lock();
    EXPECT_EQ(again.Calls().size(), 3U) << "every channel is aligned afresh";
}

TEST_F(PtpPulse, ProfileLockGivesUpAfterFiveRefusedStartTimesAndStaysPending)
{
    // Twenty refusals: the profile lock tries channel 0 five times, always at the same start
    // because the device time does not move, then gives up before channels 1 and 2.
    PtpPulseGenScript pulses(std::vector<int>(20, -13));
    EXPECT_FALSE(ptp_profile_exec_pulse_lock());
    EXPECT_EQ(Calls(pulses), std::vector<std::string>(5, "0@100100000 60 100100000"));

    PtpPulseGenScript again(std::vector<int>(20, -13));
    // Through the pulse lock the same refusals leave the state PENDING with no event and without
    // enabling the retry timer.
    ptp_pulse_exec_lock();
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_PENDING);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(ptp_cycle_block()->enable[PTP_TIMER_RETRY_ALIGN_PULSE], 0);
}

TEST_F(PtpPulse, RefusedStartTimesAreRetriedFromAFreshTime)
{
    // One scripted run: its label, the generator's return values in call order, the calls expected
    // and the end state.
    struct Case_t {
        const char* what;
        std::vector<int> script;
        std::vector<std::string> calls;
        uint32_t state;
    };
    // A refused video start is retried at the same instant; a refused frequency start is retried
    // one second later, and a second refusal there leaves PENDING after four calls.
    const std::vector<Case_t> cases = {
        {"video refused once",
         {-13},
         {"0@100100000 60 100100000", "0@100100000 60 100100000", "1@104000000 1 400000", "2@1000000000 3 100000000"},
         PTP_PULSE_STATE_ALIGNED},
        {"frequency refused once moves a second",
         {0, 0, -13},
         {"0@100100000 60 100100000", "1@104000000 1 400000", "2@1000000000 3 100000000", "2@2000000000 3 100000000"},
         PTP_PULSE_STATE_ALIGNED},
        {"frequency refused twice",
         {0, 0, -13, -13},
         {"0@100100000 60 100100000", "1@104000000 1 400000", "2@1000000000 3 100000000", "2@2000000000 3 100000000"},
         PTP_PULSE_STATE_PENDING},
    };
    for (const Case_t& c : cases) {
        // Each case starts with nothing aligned: unlocked, state forced to IDLE, every channel's
        // flag cleared and the profile unlocked; a channel left aligned would be skipped.
        ptp_pulse_exec_unlock();
        gp_pulse->state = PTP_PULSE_STATE_IDLE;
        for (uint32_t ch = 0; ch < 16; ++ch) {
            gp_pulse->channel[ch].aligned = 0;
        }
        ptp_profile_exec_pulse_unlock();
        PtpPulseGenScript pulses(c.script);
        ptp_pulse_exec_lock();
        EXPECT_EQ(Calls(pulses), c.calls) << c.what;
        EXPECT_EQ(gp_pulse->state, c.state) << c.what;
    }
}

TEST_F(PtpPulse, OtherGeneratorFailuresAreLoggedAndCountAsAligned)
{
    // A return of -9 differs from the refusal code -13: it is logged, not retried, and the channel
    // still counts as aligned, so channels 0 and 2 failing still leave ALIGNED.
    PtpPulseGenScript pulses({-9, 0, -9});
    PtpLogCapture log(2);
    ptp_pulse_exec_lock();
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_ALIGNED);
    EXPECT_TRUE(log.Contains("[LIBPTP](ERR) func ptp_profile_exec_pulse_lock() @ ptp_stack/libptp/src/core/profile/"
                             "ptp_st2059:"))
        << log.Text();
    EXPECT_TRUE(log.Contains("   ---> align video pulse error : ch_num=0 m=60 n=100100000 ret=-9")) << log.Text();
    EXPECT_TRUE(log.Contains("   ---> ptp_set_pulse_gen() error : ch_num=2 m=3 n=100000000 ret=-9")) << log.Text();
}

TEST_F(PtpPulse, RetryTimerRelocksWhilePendingAndSwitchesItselfOffOtherwise)
{
    {
        // Five refusals use up the video attempts; the frequency channel's call that follows
        // succeeds, which is why the retry needs only channels 0 and 1.
        PtpPulseGenScript refused(std::vector<int>(5, -13));
        ptp_pulse_exec_lock();
    }
    ASSERT_EQ(gp_pulse->state, PTP_PULSE_STATE_PENDING);
    PtpPulseGenScript pulses;
    ptp_pulse_cycle_retry_align_pulse();
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_ALIGNED);
    EXPECT_EQ(pulses.Calls().size(), 2U) << "the frequency channel was aligned by the first pass";

    // Fired while ALIGNED, the retry timer switches itself off and calls nothing.
    ptp_cycle_timer_enable(PTP_TIMER_RETRY_ALIGN_PULSE);
    ptp_pulse_cycle_retry_align_pulse();
    EXPECT_EQ(ptp_cycle_block()->enable[PTP_TIMER_RETRY_ALIGN_PULSE], 0);
    EXPECT_EQ(pulses.Calls().size(), 2U);
}

TEST_F(PtpPulse, EnteringMasterLocksThePulsesAndLeavingReleasesThem)
{
    // slaveOnly must be 0 for the port to enter MASTER; the frames queued on entering are
    // discarded because only the pulses are checked.
    gp_defaultDS->slaveOnly = 0;
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    PtpPulseGenScript pulses;
    (void)Delivered();
    PtpStackRig::Enter(PTP_STATE_MASTER);
    (void)m_Stack.TakeQueuedFrames();
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_ALIGNED);
    EXPECT_EQ(pulses.Calls().size(), 3U);
    std::vector<Event_t> events = Delivered();
    // find, not equality: the state change can queue other events beside event 5.
    EXPECT_NE(std::find(events.begin(), events.end(), Event_t{5, 1, 0}), events.end());

    PtpStackRig::Enter(PTP_STATE_LISTENING);
    EXPECT_EQ(gp_pulse->state, PTP_PULSE_STATE_IDLE);
    events = Delivered();
    EXPECT_NE(std::find(events.begin(), events.end(), Event_t{5, 0, 0}), events.end());
}

TEST_F(PtpPulse, SettersRefuseChannelsAbove15AndResetAlignment)
{
    // Channel 16 is past the last channel, 15, and is refused with -5.
    EXPECT_EQ(ptp_pulse_set_freq(1, 16), -5);
    {
        PtpPulseGenScript pulses;
        ptp_pulse_exec_lock();
    }
    ASSERT_EQ(gp_pulse->channel[2].aligned, 1);
    // A new frequency on an aligned channel stores the value and clears its aligned flag, so the
    // next lock starts it again.
    EXPECT_EQ(ptp_pulse_set_freq(7, 2), 0);
    EXPECT_EQ(gp_pulse->channel[2].frequency, 7U);
    EXPECT_EQ(gp_pulse->channel[2].aligned, 0);
    // With channel 0 switched off, the relock drives only audio and the new frequency of 7.
    EXPECT_EQ(ptp_profile_disable_pulse(0), 0);
    ptp_pulse_exec_unlock();
    PtpPulseGenScript pulses;
    ptp_pulse_exec_lock();
    EXPECT_EQ(Calls(pulses), (std::vector<std::string>{"1@104000000 1 400000", "2@1000000000 7 100000000"}))
        << "channel 0 was switched off";
}

} // namespace

} // namespace PtpPulseTestFile
