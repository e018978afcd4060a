// The receive-timestamp queue: a lookup matches all five keys and finds the newest matching
// entry, the 33rd entry overwrites the first, a clear starts again at slot 0, the dump's lines,
// and lock failures giving false with their texts and nothing stored.
#include "ptp_stack/src/arch/rcv_tod_queue.h"

#include "support/PtpLockFault.h"
#include "support/PtpLogCapture.h"

#include <gtest/gtest.h>

namespace RcvTodQueueTestFile {

using TestSupport::PtpLockFault;
using TestSupport::PtpLogCapture;

namespace {

// Default identity for Set and Get: clock identity 0x0011223344556677 with port number 1, which
// the dump prints as src[0x11223344556677.0x01].
const ptp_PortIdentity_t SOURCE = {0x0011223344556677ULL, 1};

// Puts the whole value in the low word with the high word 0, so Get can return time.lo alone.
ptp_calc_t Ns(uint64_t ns)
{
    return ptp_calc_t{0, ns};
}

class RcvTodQueue : public ::testing::Test {
protected:
    // Every fixture test opens the queue before it runs and closes it afterwards; a failed open
    // stops the test there.
    void SetUp() override { ASSERT_TRUE(rcv_tod_queue_open()); }
    void TearDown() override { rcv_tod_queue_close(); }

    bool Set(uint64_t ns, uint16_t sequenceId, uint8_t type = 0, ptp_PortIdentity_t source = SOURCE,
             uint32_t ethNum = 0)
    {
        const ptp_calc_t time = Ns(ns);
        return rcv_tod_queue_set(&time, &source, type, sequenceId, ethNum);
    }
    // The time found, or -1.
    int64_t Get(uint16_t sequenceId, uint8_t type = 0, ptp_PortIdentity_t source = SOURCE, uint32_t ethNum = 0)
    {
        // Prefilled with 999 so that a lookup which misses yet still writes the output is caught
        // by the check below.
        ptp_calc_t time = Ns(999);
        if (!rcv_tod_queue_get(&time, &source, type, sequenceId, ethNum)) {
            EXPECT_EQ(time.lo, 999U) << "a miss must leave the time alone";
            return -1;
        }
        return static_cast<int64_t>(time.lo);
    }

    // Collects the library's log lines, which the dump and lock-failure tests read back.
    PtpLogCapture m_Log{6};
};

TEST_F(RcvTodQueue, SlotsNeverWrittenAnswerNoLookup)
{
    // A Sync (type 0) from an all-zero identity with sequence 0 matches a zero-filled slot field
    // for field: only written entries may answer.
    const ptp_PortIdentity_t zero = {0, 0};
    EXPECT_EQ(Get(0, 0, zero), -1);
    ASSERT_TRUE(Set(5000, 7));
    EXPECT_EQ(Get(0, 0, zero), -1);
    rcv_tod_queue_clear();
    EXPECT_EQ(Get(7), -1);
    ASSERT_TRUE(Set(6000, 0, 0, zero));
    EXPECT_EQ(Get(0, 0, zero), 6000);
}

TEST_F(RcvTodQueue, ALookupMatchesOnIdentityPortTypeSequenceAndNetworkPort)
{
    ASSERT_TRUE(Set(5000, 7));
    const struct {
        const char* what;
        ptp_PortIdentity_t source;
        uint8_t type;
        uint16_t sequenceId;
        uint32_t ethNum;
        int64_t expected;
    } cases[] = {
        {"all keys", SOURCE, 0, 7, 0, 5000},
        {"other clock", {0x0011223344556678ULL, 1}, 0, 7, 0, -1},
        {"other port number", {SOURCE.clockIdentity, 2}, 0, 7, 0, -1},
        {"other type", SOURCE, 1, 7, 0, -1},
        {"other sequence", SOURCE, 0, 8, 0, -1},
        {"other network port", SOURCE, 0, 7, 1, -1},
    };
    // Each case changes exactly one key from the stored entry, so any one of the five keys on its
    // own must turn the hit into a miss.
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.sequenceId, c.type, c.source, c.ethNum), c.expected) << c.what;
    }
}

TEST_F(RcvTodQueue, TheNewestMatchingEntryWins)
{
    ASSERT_TRUE(Set(100, 3));
    ASSERT_TRUE(Set(200, 4));
    // Sequence 3 is now in slots 0 and 2; the lookup answers with the later slot's 300, not the
    // older 100.
    ASSERT_TRUE(Set(300, 3));
    EXPECT_EQ(Get(3), 300);
    EXPECT_EQ(Get(4), 200);
}

TEST_F(RcvTodQueue, TheThirtyThirdEntryOverwritesTheFirst)
{
    // Sequences 0 through 32 fill the 32 slots and wrap: sequence 32 lands in slot 0 and replaces
    // sequence 0, while 1 through 31 keep their slots.
    for (uint16_t i = 0; i < 33; ++i) {
        ASSERT_TRUE(Set(1000 + i, i));
    }
    EXPECT_EQ(Get(0), -1);
    EXPECT_EQ(Get(1), 1001);
    EXPECT_EQ(Get(32), 1032);
}

TEST_F(RcvTodQueue, AClearForgetsEveryEntryAndTheNextGoesToSlotZero)
{
    ASSERT_TRUE(Set(100, 3));
    ASSERT_TRUE(Set(200, 4));
    rcv_tod_queue_clear();
    EXPECT_EQ(Get(3), -1);
    // 1000000001234 ns is 1000 s plus 1234 ns, which the dump prints as tod[1000.1234]; after the
    // clear it goes to slot 0.
    ASSERT_TRUE(Set(1000000001234ULL, 9));
    m_Log.Clear();
    rcv_tod_queue_dirty_print();
    const auto lines = m_Log.Lines();
    // One rcv_index line followed by one line per slot: 1 + 32 = 33.
    ASSERT_EQ(lines.size(), 33U);
    EXPECT_EQ(lines[0], "[LIBPTP](LOG)     rcv_index=0\n");
    EXPECT_EQ(lines[1], "[LIBPTP](LOG)     idx[0] src[0x11223344556677.0x01] msg[0] seq[9] num[0] tod[1000.1234]\n");
    // Slot 1 held sequence 4 before the clear and now prints all zeros, so the clear empties the
    // slots as well as resetting the index.
    EXPECT_EQ(lines[2], "[LIBPTP](LOG)     idx[1] src[0000000000.0000] msg[0] seq[0] num[0] tod[0.0]\n");
}

TEST_F(RcvTodQueue, LockFailuresGiveFalseWithTheirTextsAndStoreNothing)
{
    {
        // While the lock cannot be taken, the set returns false and stores nothing, so both the
        // get under the same fault and the one after it miss; each failure logs the caller's name.
        PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "rcv_tod_queue.mutex");
        EXPECT_FALSE(Set(100, 3));
        EXPECT_EQ(Get(3), -1);
    }
    EXPECT_EQ(Get(3), -1);
    EXPECT_TRUE(m_Log.Contains("   ---> pthread_mutex_lock() error: rcv_tod_queue_set\n")) << m_Log.Text();
    EXPECT_TRUE(m_Log.Contains("   ---> pthread_mutex_lock() error: rcv_tod_queue_get\n")) << m_Log.Text();
    {
        // An unlock failure also makes the set return false, but the entry was already stored: the
        // later Get finds 100.
        PtpLockFault fault(PTP_PTHREAD_MUTEX_UNLOCK, "rcv_tod_queue.mutex");
        EXPECT_FALSE(Set(100, 3));
    }
    EXPECT_TRUE(m_Log.Contains("   ---> pthread_mutex_unlock() error: rcv_tod_queue_set\n")) << m_Log.Text();
    EXPECT_EQ(Get(3), 100) << "the lock was released after all";
}

// A plain test without the fixture, because the fixture's SetUp requires the open to succeed.
TEST(RcvTodQueueOpen, AMutexThatCannotBeCreatedFailsTheOpen)
{
    PtpLogCapture log(2);
    PtpLockFault fault(PTP_PTHREAD_MUTEX_INIT, "rcv_tod_queue.mutex");
    EXPECT_FALSE(rcv_tod_queue_open());
    EXPECT_TRUE(log.Contains("   ---> pthread_mutex_init() error\n")) << log.Text();
}

} // namespace

} // namespace RcvTodQueueTestFile
