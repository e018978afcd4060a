// The data sets as OPEN leaves them, the clock identity from the port's MAC, the pointers'
// lifetime, and the setters' ranges, re-timing and moves back to LISTENING.
#include "ptp_stack/libptp/src/core/ptp_dataset.h"

#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "support/PtpLogCapture.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace PtpDatasetTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpNetPortRig;
using TestSupport::PtpStackRig;

namespace {

// The clock identity the open data sets are checked against: the MAC 00:11:22:33:44:55 with FF FE
// inserted between its third and fourth bytes, as the clock-identity test below derives from the
// same MAC.
constexpr ptp_ClockIdentity_t OWN = 0x001122FFFE334455ULL;

// Reads a timer's configured period in milliseconds straight from the cycle block, so checks of
// re-timing need no ticks and see exactly what a setter or OPEN wrote.
uint32_t Interval(uint32_t timer)
{
    return ptp_cycle_block()->timer[timer].intervalMs;
}

// The network rig lives through the whole test, so only the inner PtpStackRig's lifetime decides
// the six pointers: set while it exists, null again once it is destroyed, so none may be kept
// across a close.
TEST(PtpDatasetPointers, AreNullOutsideOpenAndClose)
{
    PtpNetPortRig net;
    EXPECT_EQ(gp_defaultDS, nullptr);
    {
        PtpStackRig stack;
        // Each pointer is cast to const void* so the six differently typed data-set pointers fit
        // one initializer list.
        for (const void* p : {static_cast<const void*>(gp_defaultDS), static_cast<const void*>(gp_currentDS),
                              static_cast<const void*>(gp_parentDS), static_cast<const void*>(gp_timePropertiesDS),
                              static_cast<const void*>(gp_portDS), static_cast<const void*>(gp_origDS)}) {
            EXPECT_NE(p, nullptr);
        }
    }
    for (const void* p : {static_cast<const void*>(gp_defaultDS), static_cast<const void*>(gp_currentDS),
                          static_cast<const void*>(gp_parentDS), static_cast<const void*>(gp_timePropertiesDS),
                          static_cast<const void*>(gp_portDS), static_cast<const void*>(gp_origDS)}) {
        EXPECT_EQ(p, nullptr);
    }
}

// Each test gets its own stack rig, so values changed by one test's setters are not seen by the
// next.
class PtpDataset : public ::testing::Test {
protected:
    PtpStackRig m_Stack;
};

TEST_F(PtpDataset, ClockIdentityInsertsFffeIntoTheMac)
{
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(ptp_dataset_clock_identity(mac), OWN);
    // The first octet's locally administered bit survives unchanged: AA BB CC, then FF FE, then DD
    // EE.
    const uint8_t local[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}; // the local bit is kept
    EXPECT_EQ(ptp_dataset_clock_identity(local), 0x02AABBFFFECCDDEEULL);
}

TEST_F(PtpDataset, OpenValuesOfEveryDataSet)
{
    const ptp_defaultDS_t& d = *gp_defaultDS;
    EXPECT_EQ(d.clockIdentity, OWN);
    // At open the local clock reports class 255 with accuracy 0xFE and variance 0xFFFF, and the
    // parent data set below repeats the same quality for the grandmaster.
    EXPECT_EQ(d.clockQuality.clockClass, 255);
    EXPECT_EQ(d.clockQuality.clockAccuracy, 0xFE);
    EXPECT_EQ(d.clockQuality.offsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(d.numberPorts, 1);
    EXPECT_EQ(d.priority1, 255);
    EXPECT_EQ(d.priority2, 255);
    EXPECT_EQ(d.domainNumber, 127);
    EXPECT_EQ(d.twoStepFlag, 1);
    EXPECT_EQ(d.slaveOnly, 1);

    EXPECT_EQ(gp_currentDS->offsetFromMaster, 0);
    EXPECT_EQ(gp_currentDS->meanPathDelay, 0);
    EXPECT_EQ(gp_currentDS->stepsRemoved, 0);

    const ptp_parentDS_t& p = *gp_parentDS;
    // At open the parent and grandmaster are the local clock itself; the parent's port number is 0
    // while the own port is 1.
    EXPECT_EQ(p.parentPortIdentity.clockIdentity, OWN);
    EXPECT_EQ(p.parentPortIdentity.portNumber, 0);
    EXPECT_EQ(p.grandmasterIdentity, OWN);
    EXPECT_EQ(p.grandmasterClockQuality.clockClass, 255);
    EXPECT_EQ(p.grandmasterClockQuality.clockAccuracy, 0xFE);
    EXPECT_EQ(p.grandmasterClockQuality.offsetScaledLogVariance, 0xFFFF);
    // The largest values these fields hold, which IEEE 1588 uses to mark the parent statistics as
    // not computed; parentStats 0 agrees.
    EXPECT_EQ(p.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
    EXPECT_EQ(p.observedParentOffsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(p.grandmasterPriority1, 255);
    EXPECT_EQ(p.grandmasterPriority2, 255);
    EXPECT_EQ(p.parentStats, 0);

    const ptp_timePropertiesDS_t& t = *gp_timePropertiesDS;
    EXPECT_EQ(t.currentUtcOffset, 0);
    EXPECT_EQ(t.currentUtcOffsetValid + t.leap59 + t.leap61 + t.timeTraceable + t.frequencyTraceable, 0);
    EXPECT_EQ(t.ptpTimescale, 1);
    EXPECT_EQ(t.timeSource, 0xA0U);

    const ptp_portDS_t& port = *gp_portDS;
    EXPECT_EQ(port.portIdentity.clockIdentity, OWN);
    EXPECT_EQ(port.portIdentity.portNumber, 1);
    EXPECT_EQ(port.peerMeanPathDelay, 0);
    EXPECT_EQ(port.portState, PTP_STATE_INITIALIZING);
    // Intervals are log2 seconds: -3 gives 125 ms and -2 gives 250 ms, the periods the next test
    // finds in the timers.
    EXPECT_EQ(port.logMinDelayReqInterval, -3);
    EXPECT_EQ(port.logAnnounceInterval, -2);
    EXPECT_EQ(port.announceReceiptTimeout, 3);
    EXPECT_EQ(port.logSyncInterval, -3);
    EXPECT_EQ(port.delayMechanism, 1);
    EXPECT_EQ(port.logMinPdelayReqInterval, 0);
    EXPECT_EQ(port.versionNumber, 2);

    // masterAddress is compared over its 10 bytes with an all-zero buffer.
    const uint8_t zeros[10] = {};
    EXPECT_EQ(gp_origDS->forcedMode, 0U);
    EXPECT_EQ(gp_origDS->holdoverRequest + gp_origDS->freerunRequest, 0);
    EXPECT_EQ(gp_origDS->masterEthNum, 0U);
    EXPECT_EQ(std::memcmp(gp_origDS->masterAddress, zeros, 10), 0);
}

// The foreign-master window is four Announce intervals, 4 x 250 = 1000 ms, and the receipt
// time-out is randomised, so only its range is checked.
TEST_F(PtpDataset, OpenTimesTheTimersFromThePortDataSet)
{
    EXPECT_EQ(Interval(PTP_TIMER_SEND_ANNOUNCE), 250U);
    EXPECT_EQ(Interval(PTP_TIMER_SEND_SYNC), 125U);
    EXPECT_EQ(Interval(PTP_TIMER_SEND_DELAY_REQ), 125U);
    EXPECT_EQ(Interval(PTP_TIMER_FOREIGN_MASTER_WINDOW), 1000U);
    EXPECT_GE(Interval(PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT), 750U); // 3 x 250 + up to 250 of jitter
    EXPECT_LE(Interval(PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT), 1000U);
    EXPECT_EQ(Interval(PTP_TIMER_RETRY_ALIGN_PULSE), 1000U);
    EXPECT_EQ(Interval(PTP_TIMER_SEND_SM_TLV), 1000U);
    EXPECT_EQ(Interval(PTP_TIMER_FOREIGN_MASTER_LIST_CHECK), 3000U);
}

TEST_F(PtpDataset, SettersKeepTheirRangesAndRetimeTheirTimers)
{
    struct Case_t {
        const char* name;
        std::function<int()> set;
        int result;
        std::function<bool()> holds;
    };
    // The cases run in order on one stack, so each sees its predecessors' results: the rejected -8
    // is checked against the -1 just set, and the receipt time-out of 10 is timed on the 2 s
    // Announce interval set before it. Accepted ranges shown here are -7..-1 for Sync, up to 1 for
    // Announce, 2..10 for the receipt time-out and up to 4 for Delay_Req; a rejected value returns
    // -5 and leaves both value and timer unchanged. -7 gives 1000/128 = 7.8 ms, rounded up to 8.
    const std::vector<Case_t> cases = {
        {"logSyncInterval 0", [] { return ptp_set_logSyncInterval(0); }, -5,
         [] { return gp_portDS->logSyncInterval == -3 && Interval(PTP_TIMER_SEND_SYNC) == 125; }},
        {"logSyncInterval -7", [] { return ptp_set_logSyncInterval(-7); }, 0,
         [] { return gp_portDS->logSyncInterval == -7 && Interval(PTP_TIMER_SEND_SYNC) == 8; }},
        {"logSyncInterval -1", [] { return ptp_set_logSyncInterval(-1); }, 0,
         [] { return gp_portDS->logSyncInterval == -1 && Interval(PTP_TIMER_SEND_SYNC) == 500; }},
        {"logSyncInterval -8", [] { return ptp_set_logSyncInterval(-8); }, -5,
         [] { return gp_portDS->logSyncInterval == -1; }},
        {"logAnnounceInterval 2", [] { return ptp_set_logAnnounceInterval(2); }, -5,
         [] { return gp_portDS->logAnnounceInterval == -2 && Interval(PTP_TIMER_SEND_ANNOUNCE) == 250; }},
        {"logAnnounceInterval 1", [] { return ptp_set_logAnnounceInterval(1); }, 0,
         [] {
             // With logAnnounceInterval 1 the interval is 2000 ms, the window 4 x 2000 = 8000 ms,
             // and the receipt time-out 3 x 2000 = 6000 ms plus up to one interval.
             const uint32_t receipt = Interval(PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT);
             return gp_portDS->logAnnounceInterval == 1 && Interval(PTP_TIMER_SEND_ANNOUNCE) == 2000 &&
                    Interval(PTP_TIMER_FOREIGN_MASTER_WINDOW) == 8000 && receipt >= 6000 && receipt <= 8000;
         }},
        {"announceReceiptTimeout 1", [] { return ptp_set_announceReceiptTimeout(1); }, -5,
         [] { return gp_portDS->announceReceiptTimeout == 3; }},
        {"announceReceiptTimeout 11", [] { return ptp_set_announceReceiptTimeout(11); }, -5,
         [] { return gp_portDS->announceReceiptTimeout == 3; }},
        {"announceReceiptTimeout 10", [] { return ptp_set_announceReceiptTimeout(10); }, 0,
         [] {
             // 10 x 2000 = 20000 ms plus up to one 2000 ms interval of randomisation.
             const uint32_t receipt = Interval(PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT);
             return gp_portDS->announceReceiptTimeout == 10 && receipt >= 20000 && receipt <= 22000;
         }},
        {"logMinDelayReqInterval 5", [] { return ptp_set_logMinDelayReqInterval(5); }, -5,
         [] { return gp_portDS->logMinDelayReqInterval == -3; }},
        {"logMinDelayReqInterval 4", [] { return ptp_set_logMinDelayReqInterval(4); }, 0,
         [] { return gp_portDS->logMinDelayReqInterval == 4 && Interval(PTP_TIMER_SEND_DELAY_REQ) == 16000; }},
        {"port state MASTER", [] { return ptp_set_portState(PTP_STATE_MASTER); }, -5,
         [] { return gp_portDS->portState == PTP_STATE_INITIALIZING; }},
        {"port state SLAVE", [] { return ptp_set_portState(PTP_STATE_SLAVE); }, -5,
         [] { return gp_portDS->portState == PTP_STATE_INITIALIZING; }},
        {"port state LISTENING", [] { return ptp_set_portState(PTP_STATE_LISTENING); }, 0,
         [] { return gp_portDS->portState == PTP_STATE_LISTENING; }},
        {"domain 0", [] { return ptp_set_domainNumber(0); }, 0, [] { return gp_defaultDS->domainNumber == 0; }},
    };
    // SCOPED_TRACE labels any failure with the case's name; the return value is checked before the
    // state it should leave.
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.result);
        EXPECT_TRUE(c.holds());
    }
}

// The same value leaves SLAVE alone; a changed one sends the port back to LISTENING, and restoring
// the value from LISTENING does not bring SLAVE back. Each case re-enters SLAVE first so the cases
// stay independent.
TEST_F(PtpDataset, AChangedClockAttributeSendsASlaveBackToListening)
{
    struct Case_t {
        const char* name;
        std::function<int(uint8_t)> set;
        uint8_t same;
    };
    const std::vector<Case_t> cases = {
        {"priority1", ptp_set_priority1, 255},
        {"priority2", ptp_set_priority2, 255},
        {"slaveOnly", ptp_set_slaveOnly, 1},
        {"domainNumber", ptp_set_domainNumber, 127},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        PtpStackRig::Enter(PTP_STATE_SLAVE);
        EXPECT_EQ(c.set(c.same), 0);
        EXPECT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
        // same - 1 gives 254 for the priorities, 0 for slaveOnly and 126 for the domain; the cast
        // brings the int result of the subtraction back to uint8_t.
        EXPECT_EQ(c.set(static_cast<uint8_t>(c.same - 1)), 0);
        EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING);
        EXPECT_EQ(c.set(c.same), 0); // LISTENING stays
        EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING);
    }
}

// The expected texts are matched byte for byte, spelling, padding and trailing newline included,
// so any change to the library's messages must change them too; each must appear exactly once.
TEST_F(PtpDataset, ADomainChangeAnIntervalAndAStateChangeAreLogged)
{
    PtpLogCapture log(5);
    EXPECT_EQ(ptp_set_domainNumber(4), 0);
    EXPECT_EQ(ptp_set_logAnnounceInterval(0), 0);
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    EXPECT_EQ(log.Count("[LIBPTP](LOG)     DommainNumber=4\n"), 1U) << log.Text();
    EXPECT_EQ(log.Count("[LIBPTP](DEBUG)   logAnnounceInterval=0\n"), 1U) << log.Text();
    // The state-change line reports the move from the open state into LISTENING made just above.
    EXPECT_EQ(log.Count("[LIBPTP](LOG)     change portState: new=3 old=0\n"), 1U) << log.Text();
}

} // namespace

} // namespace PtpDatasetTestFile
