// The PTP stack's device port on the timer and MAC timestamp block models over a SimClock:
// the open's epoch clock and capture, receive timestamps drained into the queue and found by
// their message, transmit timestamps matched by type within ten tries, the epoch steps and
// rate, the unsupported epoch read, the pulse hook and the port-index refusal.
#include "ptp_stack/src/arch/ptp_dev_novu.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "support/PtpDeviceRig.h"
#include "support/PtpLockFault.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPulseGenScript.h"

#include <gtest/gtest.h>

#include <chrono>

namespace PtpDevPortTestFile {

using TestSupport::PtpDeviceRig;
using TestSupport::PtpLogCapture;

namespace {

constexpr uint64_t CLOCK = 0x0011223344556677ULL;
constexpr uint64_t UNITY = 1ULL << 50;
constexpr uint64_t NS_PER_S = 1000000000ULL;

// Builds a ptp_calc_t from a seconds and nanoseconds Timestamp. Negative parts are passed through
// unchanged, as in the backward step Seconds(-2, -100).
ptp_calc_t Seconds(int64_t seconds, int32_t nanoseconds = 0)
{
    const ptp_Timestamp_t ts = {seconds, nanoseconds};
    ptp_calc_t time;
    ptp_calc_conv_from_Timestamp(&time, &ts);
    return time;
}

// Each test starts with the simulated clock already 5 s in and the device port open. TearDown
// closes it, so every test reopens from a fresh state.
class PtpDevPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Because the clock is advanced before the open, an epoch of zero afterwards shows that
        // the open loads the counter with zero rather than with the clock's running time.
        m_Rig.Clock().Advance(5 * NS_PER_S);
        // An ASSERT in SetUp stops the test body when the open fails.
        ASSERT_EQ(ptp_dev_novu_open(), 0);
    }
    void TearDown() override { ptp_dev_novu_close(); }

    // Sync stamps are message type 0 from CLOCK port 1. Fields go in the order the transmit stamps
    // below use: type, sequence id, clock, port, seconds, nanoseconds.
    static PtpDeviceRig::Stamp_t Sync(uint16_t sequenceId, uint32_t seconds, uint32_t nanoseconds = 0)
    {
        return {0, sequenceId, CLOCK, 1, seconds, nanoseconds};
    }
    // -1 when not found.
    static int64_t RcvTod(uint8_t type, uint16_t sequenceId, uint32_t ethNum = 0)
    {
        // The lookup key is this source port plus the message type and sequence id. Each part must
        // match for a hit.
        const ptp_PortIdentity_t source = {CLOCK, 1};
        ptp_calc_t time = {};
        if (ptp_dev_novu_get_rcv_tod(&time, &source, type, sequenceId, ethNum) != 0) {
            return -1;
        }
        // For the positive times used here, the low word holds the total nanoseconds. For example,
        // Sync(11, 8, 200) yields 8000000200.
        return static_cast<int64_t>(time.lo);
    }
    uint64_t EpochNs() const
    {
        // Takes the epoch straight from the timer model, not from the port, so it also checks what
        // the port wrote to the counter.
        const auto epoch = m_Rig.Timer().Epoch();
        return epoch.seconds * NS_PER_S + epoch.nanoseconds;
    }

    // Declared before m_Rig, so it is constructed first and destroyed last, around the rig's whole
    // lifetime.
    PtpLogCapture m_Log{6};
    // Mutable so that the const EpochNs can reach the rig's Timer accessor.
    mutable PtpDeviceRig m_Rig;
};

TEST_F(PtpDevPort, OpenStartsTheEpochAtZeroOnOneHundredMegahertzWithCaptureOnAndQuiet)
{
    EXPECT_EQ(EpochNs(), 0U);
    // Advancing the clock 1.5 s moves the epoch by exactly 1.5 s: the open's rate is one to one.
    m_Rig.Clock().Advance(1500000000);
    EXPECT_EQ(EpochNs(), 1500000000U);
    EXPECT_FALSE(brantel_ll_api.ptp.get_verbose());
    // The MAC accepts a stamp in both directions right after the open, so capture is already on.
    EXPECT_TRUE(m_Rig.Received(Sync(1, 1)));
    EXPECT_TRUE(m_Rig.Transmitted(Sync(1, 1)));
}

TEST_F(PtpDevPort, ASyncBeforeItsTimestampIsMissingAndOneAfterALaterSyncsTimestampFindsItsOwn)
{
    EXPECT_EQ(RcvTod(0, 10), -1);
    ASSERT_TRUE(m_Rig.Received(Sync(10, 7, 100)));
    ASSERT_TRUE(m_Rig.Received(Sync(11, 8, 200)));
    // Asking for the later Sync first drains both FIFO entries into the queue, which the log
    // reports as fifo=2. The earlier Sync is then served from the queue with no FIFO read.
    EXPECT_EQ(RcvTod(0, 11), static_cast<int64_t>(8 * NS_PER_S + 200));
    EXPECT_EQ(RcvTod(0, 10), static_cast<int64_t>(7 * NS_PER_S + 100));
    EXPECT_EQ(RcvTod(1, 10), -1) << "the type is part of the key";
    // Both stamps left the MAC on the first drain.
    EXPECT_EQ(m_Rig.Mac().RxCount(), 0U);
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   get_PTP_Rx() find data: porvane[0] fifo=2\n")) << m_Log.Text();
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   get_PTP_Rx() empty: porvane[0]\n"));
}

TEST_F(PtpDevPort, TheThirtyThirdTimestampOverwritesTheFirst)
{
    // Thirty-three stamps: the lookup at i=20 moves 21 entries into the queue before the FIFO can
    // overflow. The last 12 stay in the FIFO until the lookup of 32 drains them.
    for (uint16_t i = 0; i < 33; ++i) {
        ASSERT_TRUE(m_Rig.Received(Sync(i, 100 + i)));
        if (i == 20) {
            ASSERT_EQ(RcvTod(0, 20), static_cast<int64_t>(120 * NS_PER_S)); // drains the FIFO before it fills
        }
    }
    EXPECT_EQ(RcvTod(0, 32), static_cast<int64_t>(132 * NS_PER_S));
    // 21 + 12 = 33 entries passed through a queue that, by the test's name, holds 32. So sequence
    // 0 was overwritten while sequence 1 survives.
    EXPECT_EQ(RcvTod(0, 0), -1);
    EXPECT_EQ(RcvTod(0, 1), static_cast<int64_t>(101 * NS_PER_S));
}

TEST_F(PtpDevPort, AClearEmptiesTheFifoAndTheQueue)
{
    ASSERT_TRUE(m_Rig.Received(Sync(1, 1)));
    EXPECT_EQ(RcvTod(0, 1), static_cast<int64_t>(NS_PER_S));
    ASSERT_TRUE(m_Rig.Received(Sync(2, 2)));
    // Re-enabling timestamps clears both stores: the undrained Sync 2 in the MAC and the Sync 1
    // already queued.
    EXPECT_EQ(ptp_dev_enable_timestamp(9), 0);
    EXPECT_EQ(m_Rig.Mac().RxCount(), 0U);
    EXPECT_EQ(RcvTod(0, 1), -1);
    EXPECT_EQ(RcvTod(0, 2), -1);
}

TEST_F(PtpDevPort, AnOlderTransmitEntryOfAnotherTypeIsConsumedAndTheNextTryFindsTheRightOne)
{
    // A type 0 entry sits ahead of the wanted type 1. Try i=0 reads and discards it, logging its
    // id 3, and try i=1 returns the type 1 entry.
    ASSERT_TRUE(m_Rig.Transmitted({0, 3, CLOCK, 1, 50, 5}));
    ASSERT_TRUE(m_Rig.Transmitted({1, 9, CLOCK, 1, 60, 6}));
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    ASSERT_EQ(ptp_dev_novu_get_snd_tod(&time, 1, 9, 0, &hwSequenceId), 0);
    EXPECT_EQ(time.lo, 60 * NS_PER_S + 6);
    EXPECT_EQ(hwSequenceId, 9);
    // Both entries were read out, including the discarded one.
    EXPECT_EQ(m_Rig.Mac().TxCount(), 0U);
    EXPECT_EQ(m_Log.Count("[LIBPTP](DEBUG)   Seq ID appears error!\n"), 1U) << m_Log.Text();
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   Real Seq ID is 3.\n"));
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   porvane[0].get_PTP_Tx()[i=1]: ret=1 sport=0x11:0x22334455:0x66770001 "
                               "seqid=9 msg_type=1 sec=60 nsec=6\n"))
        << m_Log.Text();
    EXPECT_EQ(m_Log.Count("[LIBPTP](DEBUG)   Appropriate tx_timestamp\n"), 1U);
}

TEST_F(PtpDevPort, TheTransmitMatchIsOnTypeOnlyAndGivesTheSequenceTheHardwareSaw)
{
    ASSERT_TRUE(m_Rig.Transmitted({0, 4, CLOCK, 1, 50, 5}));
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    // Sequence 5 is requested but only the type has to match. The call succeeds, reports the
    // hardware's sequence 4 in hwSequenceId and logs the mismatch.
    ASSERT_EQ(ptp_dev_novu_get_snd_tod(&time, 0, 5, 0, &hwSequenceId), 0);
    EXPECT_EQ(hwSequenceId, 4);
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   Seq ID appears error!\n"));
}

TEST_F(PtpDevPort, NoTransmitEntryGivesMinusTenAfterTenTriesAboutAMillisecondApart)
{
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    const auto start = std::chrono::steady_clock::now();
    // With the FIFO empty, tries i=0 to i=9 each log "empty", and the call then gives -10. The
    // time check only bounds the total wait from below at 10 ms.
    EXPECT_EQ(ptp_dev_novu_get_snd_tod(&time, 0, 5, 0, &hwSequenceId), -10);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    EXPECT_EQ(m_Log.Count("] empty\n"), 10U) << m_Log.Text();
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   porvane[0].get_PTP_Tx()[i=9] empty\n"));
}

TEST_F(PtpDevPort, PortIndexOneIsRefusedWithMinusNine)
{
    ASSERT_TRUE(m_Rig.Transmitted({0, 4, CLOCK, 1, 50, 5}));
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    // The log shows one port, so index 1 is refused.
    EXPECT_EQ(ptp_dev_novu_get_snd_tod(&time, 0, 4, 1, &hwSequenceId), -9);
    EXPECT_TRUE(m_Log.Contains("   ---> eth_num is too big. eth_num=1 PORVANE_NUM=1\n")) << m_Log.Text();
    // The entry is still in the FIFO, so the refusal comes before any read.
    EXPECT_EQ(m_Rig.Mac().TxCount(), 1U);
}

TEST_F(PtpDevPort, UnityCoefficientSetsOneHundredMegahertzAndAFrequencyAboveTheReferenceIsRefused)
{
    uint64_t applied = 0;
    ASSERT_EQ(ptp_dev_set_coef(UNITY, &applied), 0);
    EXPECT_EQ(applied, UNITY);
    const uint64_t before = EpochNs();
    m_Rig.Clock().Advance(NS_PER_S);
    EXPECT_EQ(EpochNs() - before, NS_PER_S);

    // Unity plus one part in 100000 of unity is 10 ppm fast.
    ASSERT_EQ(ptp_dev_set_coef(UNITY + UNITY / 100000, &applied), 0); // 10 ppm fast
    // The applied coefficient may differ from the request by rounding, within one billionth of
    // unity.
    EXPECT_NEAR(static_cast<double>(applied), static_cast<double>(UNITY + UNITY / 100000), UNITY * 1e-9);

    // Sentinel value: it still reads 7 after the call, so a refused coefficient leaves the output
    // untouched.
    applied = 7;
    // A coefficient just over twice unity is refused with -9.
    EXPECT_EQ(ptp_dev_set_coef(2 * UNITY + UNITY / 1000, &applied), -9);
    EXPECT_EQ(applied, 7U);
}

TEST_F(PtpDevPort, EpochStepsAreLimitedToTheSignedThirtyTwoBitRangeEachWay)
{
    // 3000000000 s exceeds INT32_MAX, so the step is clamped to 2147483647 s. The 250 ns pass
    // through unchanged.
    const ptp_calc_t far = Seconds(3000000000LL, 250);
    ASSERT_EQ(ptp_dev_add_epoch(&far), 0);
    EXPECT_EQ(m_Rig.Timer().Epoch().seconds, 2147483647U);
    EXPECT_EQ(m_Rig.Timer().Epoch().nanoseconds, 250U);
    // Subtracting the same value is clamped the same way, which brings the epoch back to exactly
    // zero.
    ASSERT_EQ(ptp_dev_sub_epoch(&far), 0);
    EXPECT_EQ(EpochNs(), 0U) << "the negated step must not wrap";

    const ptp_calc_t step = Seconds(12, 500);
    // +12 s 500 ns followed by -2 s 100 ns leaves 10 s 400 ns. A step with negative parts moves
    // the epoch back.
    ASSERT_EQ(ptp_dev_add_epoch(&step), 0);
    const ptp_calc_t back = Seconds(-2, -100);
    ASSERT_EQ(ptp_dev_add_epoch(&back), 0);
    EXPECT_EQ(EpochNs(), 10 * NS_PER_S + 400);
}

TEST_F(PtpDevPort, SetEpochLoadsTheCounterAndTheEpochReadIsNotSupported)
{
    const ptp_calc_t time = Seconds(1700000000, 123);
    ASSERT_EQ(ptp_dev_set_epoch(&time), 0);
    // Setting the epoch loads the counter with the whole value, far beyond the 32-bit step limit.
    EXPECT_EQ(EpochNs(), 1700000000ULL * NS_PER_S + 123);
    ptp_calc_t out = {};
    // Reading the epoch back is reported as unsupported with -14.
    EXPECT_EQ(ptp_dev_get_epoch(&out), -14);
}

TEST_F(PtpDevPort, RegisterFailuresOfTheEpochAndRateGiveMinusNine)
{
    // Every register write now fails. Each epoch and rate call maps that failure to -9.
    m_Rig.Callbacks().FailWrites(true);
    const ptp_calc_t time = Seconds(1);
    uint64_t applied = 0;
    EXPECT_EQ(ptp_dev_add_epoch(&time), -9);
    EXPECT_EQ(ptp_dev_sub_epoch(&time), -9);
    EXPECT_EQ(ptp_dev_set_epoch(&time), -9);
    EXPECT_EQ(ptp_dev_set_coef(UNITY, &applied), -9);
}

TEST_F(PtpDevPort, AnOverflowedReceiveFifoIsDrainedWithANoticeAndAFailedReadEndsTheDrain)
{
    for (uint16_t i = 0; i < 33; ++i) {
        // Thirty-three stamps with no drain overflow the receive FIFO. The rig's results are not
        // checked here.
        m_Rig.Received(Sync(i, 100 + i));
    }
    // The drain logs the overflow as a notice with fifo=-1, and sequence 0 is not found.
    EXPECT_EQ(RcvTod(0, 0), -1);
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](NOTICE)  get_PTP_Rx() overflow: porvane[0] fifo=-1\n")) << m_Log.Text();
    EXPECT_EQ(m_Rig.Mac().RxCount(), 0U);

    ASSERT_TRUE(m_Rig.Received(Sync(1, 1)));
    // With block reads failing, the drain stops on its first read, logs ret=-1, and the lookup
    // misses.
    m_Rig.Callbacks().FailBlockReads(true);
    EXPECT_EQ(RcvTod(0, 1), -1);
    EXPECT_TRUE(m_Log.Contains("   ---> get_PTP_Rx() return err: porvane[0] ret=-1\n")) << m_Log.Text();
}

TEST_F(PtpDevPort, AnOverflowedTransmitFifoIsResetAndReadOnceMore)
{
    for (uint16_t i = 0; i < 33; ++i) {
        m_Rig.Transmitted({0, i, CLOCK, 1, 50, i});
    }
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    // The first try sees the overflow, resets the FIFO and reads again only to find it empty. The
    // call still ends with -10.
    EXPECT_EQ(ptp_dev_novu_get_snd_tod(&time, 0, 32, 0, &hwSequenceId), -10);
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](INFO)    porvane[0].get_PTP_Tx()[i=0] overflow! reset\n")) << m_Log.Text();
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](DEBUG)   porvane[0].get_PTP_Tx()[i=0] empty\n"));
    EXPECT_EQ(m_Rig.Mac().TxCount(), 0U);
}

TEST(PtpDevPortOpen, AQueueThatCannotBeCreatedFailsTheOpenWithMinusNine)
{
    PtpLogCapture log(5);
    // Fails the named mutex init, so creating the receive time queue fails and the open returns
    // -9. This test has no fixture, so nothing was opened before.
    TestSupport::PtpLockFault fault(PTP_PTHREAD_MUTEX_INIT, "rcv_tod_queue.mutex");
    EXPECT_EQ(ptp_dev_novu_open(), -9);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)   rcv_tod_queue_open() error\n")) << log.Text();
}

TEST_F(PtpDevPort, PulseSettingsGoThroughAReplaceableGenerator)
{
    const ptp_calc_t start = Seconds(1, 5);
    // The default generator returns 0.
    EXPECT_EQ(ptp_dev_set_pulse_gen(3, &start, 1, 2), 0);
    {
        // Replaces the generator for this scope and records each call. Its scripted -13 answers
        // the first call, and the next call gets 0.
        TestSupport::PtpPulseGenScript pulses({-13});
        EXPECT_EQ(ptp_dev_set_pulse_gen(3, &start, 1, 2), -13);
        EXPECT_EQ(ptp_dev_set_pulse_gen(4, &start, 30000, 1001), 0);
        const auto calls = pulses.Calls();
        ASSERT_EQ(calls.size(), 2U);
        EXPECT_EQ(calls[0].channel, 3U);
        // The start time arrives as 1 s + 5 ns in the low word.
        EXPECT_EQ(calls[0].startTime.lo, NS_PER_S + 5);
        EXPECT_EQ(calls[1].channel, 4U);
        EXPECT_EQ(calls[1].m, 30000U);
        EXPECT_EQ(calls[1].n, 1001U);
    }
    EXPECT_EQ(ptp_dev_set_pulse_gen(3, &start, 1, 2), 0) << "the stub is back";
}

} // namespace

} // namespace PtpDevPortTestFile
