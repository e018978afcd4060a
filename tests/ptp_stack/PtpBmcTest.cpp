// The best-master module on an opened stack: the data-set comparison and the state decision as
// tables, the foreign-master table's qualification, insertion and selection, and the receipt
// time-out driven through the cycle timers' 8 ms callback.
#include "ptp_stack/libptp/src/core/ptp_bmc.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpAnnounceSource.h"
#include "support/PtpLogCapture.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace PtpBmcTestFile {

using TestSupport::PtpAnnounceData;
using TestSupport::PtpAnnounceSource;
using TestSupport::PtpLogCapture;
using TestSupport::PtpStackRig;

namespace {

// Two grandmaster identities with GM_A numerically below GM_B, so GM_A wins whenever every other
// field ties; the tables also use GM_A - 1 as an identity that beats GM_A.
constexpr uint64_t GM_A = 0x1000000000000001ULL;
constexpr uint64_t GM_B = 0x2000000000000002ULL;

// One callback as delivered to RecordEvent: a code and two arguments. The tests read code 0 as new
// state then previous state, and check codes 1, 2 and 3 after data-set reloads.
struct Event {
    uint32_t code;
    uint32_t a;
    uint32_t b;
};

// Shared by every test in the file; the fixture clears it, and Events() refills it from the
// stack's callback queue.
std::vector<Event> g_Events;

void RecordEvent(uint32_t code, uint32_t a, uint32_t b)
{
    g_Events.push_back({code, a, b});
}

// Builds a foreign-master record with clockAccuracy, variance and priority2 held fixed, so cases
// differ only in grandmaster, priority1, clockClass, sender clock and port, eth_num and
// stepsRemoved, given in that order.
ptp_master_record_t Record(uint64_t gm, uint8_t priority1, int32_t clockClass, uint64_t sender, uint16_t port,
                           uint32_t ethNum, uint16_t steps)
{
    // Value-initialised, so the fields not set below, such as qualified, selected and the count,
    // start at zero.
    ptp_master_record_t r{};
    r.sourcePortIdentity = {sender, port};
    r.eth_num = ethNum;
    r.announce.grandmasterPriority1 = priority1;
    r.announce.clockClass = clockClass;
    r.announce.clockAccuracy = 0x21;
    r.announce.offsetScaledLogVariance = 0x4E5D;
    r.announce.grandmasterPriority2 = 128;
    r.announce.grandmasterIdentity = gm;
    r.announce.stepsRemoved = steps;
    return r;
}

// Read-only view of the module's foreign-master table, used to check count, order and flags after
// each Announce.
const ptp_foreign_table_t& Table()
{
    return ptp_bmc_block()->foreignMasterDS;
}

// The grandmaster identity carries priority1 in its low byte, so every priority gives a distinct
// grandmaster; Priority(25) has identity 0x0A00000000000019.
PtpAnnounceData Priority(uint8_t priority1)
{
    PtpAnnounceData d;
    d.priority1 = priority1;
    d.grandmaster = 0x0A00000000000000ULL | priority1;
    return d;
}

// Installs RecordEvent before the rig enters LISTENING, then drains the queue so that events from
// entering are never seen by a test.
class PtpBmc : public ::testing::Test {
protected:
    PtpBmc()
    {
        g_Events.clear();
        ptp_callback_set_fnc(RecordEvent);
        PtpStackRig::Enter(PTP_STATE_LISTENING);
        Events();
    }
    // Clears the hook so that nothing records into g_Events after the fixture is gone.
    ~PtpBmc() override { ptp_callback_set_fnc(nullptr); }

    // Clears g_Events, runs the queued callbacks, each of which lands in RecordEvent, and returns
    // only what that run delivered; a call also empties the queue before the next check.
    static std::vector<Event> Events()
    {
        g_Events.clear();
        ptp_callback_execute_queue();
        return g_Events;
    }

    // Constructed before the constructor body runs, so the stack exists when Enter and the queue
    // drain run.
    PtpStackRig m_Stack;
};

// compare_dataset gives 1 when the second data set is better than a, 0 when a is better and 3 on a
// full tie. Different grandmasters go by priority1, then a signed clockClass, then identity; the
// same grandmaster goes by fewer stepsRemoved, then sender clock, port and eth_num, and priority1
// no longer counts.
TEST(PtpBmcCompare, OrdersByGrandmasterThenByPath)
{
    struct Case {
        const char* what;
        ptp_master_record_t b;
        int expected;
    };
    // The reference: GM_A, priority1 128, class 6, sent by clock 0x50 on port 2 over eth 1, one
    // step removed.
    const ptp_master_record_t a = Record(GM_A, 128, 6, 0x50, 2, 1, 1);
    const Case cases[] = {
        {"lower priority1", Record(GM_B, 127, 6, 0x50, 2, 1, 1), 1},
        {"higher priority1 beats a better class", Record(GM_B, 129, 0, 0x50, 2, 1, 1), 0},
        {"clockClass compared signed", Record(GM_B, 128, -5, 0x50, 2, 1, 1), 1},
        {"higher clockClass", Record(GM_B, 128, 7, 0x50, 2, 1, 1), 0},
        {"lower grandmaster identity when all equal", Record(GM_A - 1, 128, 6, 0x50, 2, 1, 1), 1},
        {"higher grandmaster identity when all equal", Record(GM_B, 128, 6, 0x50, 2, 1, 1), 0},
        {"same grandmaster, fewer steps", Record(GM_A, 200, 6, 0x60, 2, 1, 0), 1},
        {"same grandmaster, more steps by one", Record(GM_A, 1, 6, 0x40, 2, 1, 2), 0},
        {"same steps, lower sender clock", Record(GM_A, 128, 6, 0x40, 9, 9, 1), 1},
        {"same sender clock, higher port", Record(GM_A, 128, 6, 0x50, 3, 0, 1), 0},
        {"same sender port, lower eth_num", Record(GM_A, 128, 6, 0x50, 2, 0, 1), 1},
        {"same sender port, higher eth_num", Record(GM_A, 128, 6, 0x50, 2, 2, 1), 0},
        {"nothing tells them apart", Record(GM_A, 128, 6, 0x50, 2, 1, 1), 3},
    };
    for (const Case& c : cases) {
        // compare_dataset takes b split into port identity, eth_num and announce, while
        // compare_record below takes two whole records.
        EXPECT_EQ(compare_dataset(&a, &c.b.sourcePortIdentity, c.b.eth_num, &c.b.announce), c.expected) << c.what;
    }
    // Each lambda makes b worse in one field the table leaves equal, while b keeps the lower
    // identity GM_A - 1; the field must outrank the identity.
    struct Field {
        const char* what;
        void (*worse)(ptp_master_record_t&);
    };
    const Field fields[] = {
        {"clockAccuracy", [](ptp_master_record_t& r) { r.announce.clockAccuracy = 0x22; }},
        {"offsetScaledLogVariance", [](ptp_master_record_t& r) { r.announce.offsetScaledLogVariance = 0x4E5E; }},
        {"priority2", [](ptp_master_record_t& r) { r.announce.grandmasterPriority2 = 129; }},
    };
    for (const Field& f : fields) {
        ptp_master_record_t b = Record(GM_A - 1, 128, 6, 0x50, 2, 1, 1);
        f.worse(b);
        // compare_record answers 0 when its first record is better and 1 when its second is, so
        // swapping the arguments must flip the result.
        EXPECT_EQ(compare_record(&a, &b), 0) << f.what;
        EXPECT_EQ(compare_record(&b, &a), 1) << f.what;
    }
}

TEST(PtpBmcCompare, EachGrandmasterFieldOutranksTheNextOne)
{
    // b is worse in the named field and better in the one after it (and has the lower identity):
    // the named field must decide, so a wins both ways round.
    struct Case {
        const char* what;
        void (*worseThenBetter)(ptp_master_record_t&);
    };
    const Case cases[] = {
        {"clockClass before clockAccuracy",
         [](ptp_master_record_t& r) {
             r.announce.clockClass = 7;
             r.announce.clockAccuracy = 0x20;
         }},
        {"clockAccuracy before offsetScaledLogVariance",
         [](ptp_master_record_t& r) {
             r.announce.clockAccuracy = 0x22;
             r.announce.offsetScaledLogVariance = 0x4E5C;
         }},
        {"offsetScaledLogVariance before priority2",
         [](ptp_master_record_t& r) {
             r.announce.offsetScaledLogVariance = 0x4E5E;
             r.announce.grandmasterPriority2 = 127;
         }},
        {"priority2 before the identity", [](ptp_master_record_t& r) { r.announce.grandmasterPriority2 = 129; }},
    };
    const ptp_master_record_t a = Record(GM_A, 128, 6, 0x50, 2, 1, 1);
    for (const Case& c : cases) {
        ptp_master_record_t b = Record(GM_A - 1, 128, 6, 0x50, 2, 1, 1);
        c.worseThenBetter(b);
        EXPECT_EQ(compare_record(&a, &b), 0) << c.what;
        EXPECT_EQ(compare_record(&b, &a), 1) << c.what;
    }
}

// With no record (nullptr), slaveOnly gives LISTENING and otherwise MASTER. With a record,
// slaveOnly gives SLAVE; own priority1 128 beats a master at 200 (MASTER). Against a master at 10,
// own class 127 or 6 gives PASSIVE and 128 or 248 gives SLAVE.
TEST_F(PtpBmc, DecidesStateFromBestRecord)
{
    struct Case {
        uint8_t slaveOnly;
        bool found;
        uint8_t masterPriority1; // own priority1 is 128
        int32_t ownClass;
        uint8_t expected;
    };
    const Case cases[] = {
        {1, false, 0, 248, PTP_STATE_LISTENING}, {0, false, 0, 248, PTP_STATE_MASTER},
        {1, true, 200, 6, PTP_STATE_SLAVE},      {0, true, 200, 248, PTP_STATE_MASTER},
        {0, true, 10, 127, PTP_STATE_PASSIVE},   {0, true, 10, 6, PTP_STATE_PASSIVE},
        {0, true, 10, 128, PTP_STATE_SLAVE},     {0, true, 10, 248, PTP_STATE_SLAVE},
    };
    for (const Case& c : cases) {
        // All three fields are set on every row, so no row depends on the one before.
        gp_defaultDS->slaveOnly = c.slaveOnly;
        gp_defaultDS->priority1 = 128;
        gp_defaultDS->clockQuality.clockClass = c.ownClass;
        const ptp_master_record_t best = Record(GM_A, c.masterPriority1, 6, 0x50, 1, 0, 0);
        EXPECT_EQ(decide_port_state(c.found ? &best : nullptr), c.expected)
            << int(c.slaveOnly) << " " << c.found << " " << int(c.masterPriority1) << " " << c.ownClass;
    }
}

// The first Announce from clock 0x50 enters unqualified. The window call restarts the count, so
// the next Announce alone does not qualify; a second identical one inside the same window sets
// qualified, with announceCount 2.
TEST_F(PtpBmc, SecondIdenticalAnnounceWithinOneWindowQualifies)
{
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    ASSERT_EQ(Table().count, 1U);
    EXPECT_EQ(Table().record[0].qualified, 0);
    ptp_bmc_cycle_foreign_master_window();
    master.Send(PtpAnnounceData{});
    EXPECT_EQ(Table().record[0].qualified, 0) << "the window in between restarts the count";
    master.Send(PtpAnnounceData{});
    EXPECT_EQ(Table().record[0].qualified, 1);
    EXPECT_EQ(Table().record[0].announceCount, 2U);
}

// Differing data from the same sender replaces the stored announce and counts from one again, so
// the record stays unqualified.
TEST_F(PtpBmc, ChangedDataRestartsAnUnqualifiedCount)
{
    PtpAnnounceSource master(0x50);
    PtpAnnounceData d;
    master.Send(d);
    d.timeSource = 0x40;
    master.Send(d);
    EXPECT_EQ(Table().record[0].qualified, 0);
    EXPECT_EQ(Table().record[0].announceCount, 1U);
    EXPECT_EQ(Table().record[0].announce.timeSource, 0x40U);
}

// Records are kept best first by priority1. When the table is full, 25 is inserted in order and 50
// falls out; 60, worse than all five, is dropped and count stays 5.
TEST_F(PtpBmc, FullTableTakesBetterSixthAndIgnoresWorst)
{
    const uint8_t priorities[] = {10, 20, 30, 40, 50};
    for (uint8_t p : priorities) {
        PtpAnnounceSource(p).Send(Priority(p));
    }
    ASSERT_EQ(Table().count, 5U);
    PtpAnnounceSource(25).Send(Priority(25));
    const uint8_t expected[] = {10, 20, 25, 30, 40};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Table().record[i].announce.grandmasterPriority1, expected[i]) << i;
    }
    PtpAnnounceSource(60).Send(Priority(60));
    EXPECT_EQ(Table().count, 5U);
    EXPECT_EQ(Table().record[4].announce.grandmasterPriority1, 40);
}

// After 90 is selected as parent, four better masters push it down to place 4. A better fifth (50)
// is then refused rather than evicting the selected record, so 90 stays at place 4 and 40 at place
// 3.
TEST_F(PtpBmc, SelectedFifthBlocksInsertion)
{
    PtpAnnounceSource master(90);
    master.Send(Priority(90));
    master.Send(Priority(90));
    // The record is qualified after two sends, but only the receipt time-out runs the decision
    // that makes the port SLAVE.
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    for (uint8_t p : {10, 20, 30, 40}) {
        PtpAnnounceSource(p).Send(Priority(p));
    }
    ASSERT_EQ(Table().record[4].selected, 1);
    PtpAnnounceSource(50).Send(Priority(50));
    EXPECT_EQ(Table().count, 5U);
    EXPECT_EQ(Table().record[4].announce.grandmasterPriority1, 90);
    EXPECT_EQ(Table().record[3].announce.grandmasterPriority1, 40);
}

// The hook counts calls for the receipt time-out timer while time advances in 8 ms ticks, up to
// 200 ticks (1600 ms). The upper bound 1008 allows the tick after 1000 ms; a 750 ms interval, for
// example, fires on tick 94, at 752 ms.
TEST_F(PtpBmc, ReceiptTimeoutFiresBetween750And1000Ms)
{
    const uint32_t interval = ptp_cycle_block()->timer[PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT].intervalMs;
    EXPECT_GE(interval, 750U);
    EXPECT_LE(interval, 1000U);
    // Static, so the capture-less lambda, which converts to a plain function pointer, can reach
    // it.
    static int s_Fired;
    s_Fired = 0;
    ptp_cycle_set_call_hook([](uint32_t timer) { s_Fired += (timer == PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT) ? 1 : 0; });
    int ticks = 0;
    while (s_Fired == 0 && ticks < 200) {
        // ptp_cycle_callback advances the timers by 8 ms and ptp_cycle_handler then runs whatever
        // fell due; each tick needs both.
        ptp_cycle_callback(8);
        ptp_cycle_handler();
        ++ticks;
    }
    // Unhooked before the checks so that later tests run without the counter.
    ptp_cycle_set_call_hook(nullptr);
    EXPECT_GE(ticks * 8, 750);
    EXPECT_LE(ticks * 8, 1008);
    EXPECT_EQ(ptp_bmc_block()->timeoutSeen, 1);
}

// Two Announces qualify the master, but the port stays LISTENING until the time-out runs the
// decision. The data sets then load from the Announce: parent 0x50, current stepsRemoved one more
// than the Announce's 0, which the master info still reports.
TEST_F(PtpBmc, QualifiedMasterMakesSlaveOnlyAfterFirstTimeout)
{
    PtpAnnounceSource master(0x50);
    PtpAnnounceData d;
    d.grandmaster = GM_A;
    master.Send(d);
    master.Send(d);
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING) << "no decision before a receipt time-out";
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    EXPECT_EQ(gp_parentDS->parentPortIdentity.clockIdentity, 0x50U);
    EXPECT_EQ(gp_parentDS->grandmasterIdentity, GM_A);
    EXPECT_EQ(gp_currentDS->stepsRemoved, 1);
    EXPECT_EQ(gp_timePropertiesDS->currentUtcOffset, 37);
    EXPECT_EQ(gp_timePropertiesDS->ptpTimescale, 1);
    EXPECT_EQ(gp_timePropertiesDS->currentUtcOffsetValid, 1);
    EXPECT_EQ(gp_timePropertiesDS->timeTraceable, 0);
    EXPECT_EQ(Table().record[0].selected, 1);
    // Exactly one event is expected, code 0 with SLAVE and LISTENING; the data-set load on entry
    // queues nothing more.
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1U) << "the load on entering SLAVE is quiet";
    EXPECT_EQ(events[0].code, 0U);
    EXPECT_EQ(events[0].a, PTP_STATE_SLAVE);
    EXPECT_EQ(events[0].b, PTP_STATE_LISTENING);
    ptp_master_info_t info{};
    ptp_bmc_get_master_info(&info);
    EXPECT_EQ(info.portState, PTP_STATE_SLAVE);
    EXPECT_EQ(info.grandmasterIdentity, GM_A);
    EXPECT_EQ(info.stepsRemoved, 0);
}

// A master heard during the last period survives a time-out. The next one with nothing heard
// removes it, empties the table, returns the port to LISTENING, points the parent at the own clock
// and clears stepsRemoved and the reported grandmaster.
TEST_F(PtpBmc, SilentMasterRemovedAtNextTimeoutAndPortListens)
{
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    master.Send(PtpAnnounceData{});
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    master.Send(PtpAnnounceData{});
    ptp_bmc_cycle_announce_receipt_timeout();
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_SLAVE) << "heard during the last period";
    ptp_bmc_cycle_announce_receipt_timeout();
    EXPECT_EQ(Table().count, 0U);
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING);
    EXPECT_EQ(gp_parentDS->parentPortIdentity.clockIdentity, gp_defaultDS->clockIdentity);
    EXPECT_EQ(gp_currentDS->stepsRemoved, 0);
    ptp_master_info_t info{};
    ptp_bmc_get_master_info(&info);
    EXPECT_EQ(info.grandmasterIdentity, 0U);
}

// Own priority1 1 beats the qualified master, yet MASTER also waits for the first receipt
// time-out.
TEST_F(PtpBmc, NotSlaveOnlyBecomesMasterOnlyAtFirstTimeout)
{
    gp_defaultDS->slaveOnly = 0;
    gp_defaultDS->priority1 = 1; // better than anyone heard
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    master.Send(PtpAnnounceData{});
    ASSERT_EQ(Table().record[0].qualified, 1);
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING);
    ptp_bmc_cycle_announce_receipt_timeout();
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_MASTER);
}

// Three rejected Announces each make Send return 0: one with a length the receiver logs as
// incorrect, one from the own clock identity, and one with stepsRemoved 255. None reaches the
// table, so entry 0 is null.
TEST_F(PtpBmc, BadAnnouncesLeaveTablesAlone)
{
    PtpLogCapture log(5);
    PtpAnnounceData steps;
    steps.stepsRemoved = 255;
    EXPECT_EQ(PtpAnnounceSource(0x50).Send(PtpAnnounceData{}, -1, 29), 0);
    EXPECT_TRUE(log.Contains("[LIBPTP](NOTICE)    --> Received Announce: Incorrect messege length")) << log.Text();
    EXPECT_EQ(PtpAnnounceSource(gp_defaultDS->clockIdentity).Send(PtpAnnounceData{}), 0);
    EXPECT_EQ(PtpAnnounceSource(0x51).Send(steps), 0);
    EXPECT_EQ(Table().count, 0U);
    EXPECT_EQ(ptp_bmc_mlist_entry(0), nullptr);
}

// The dump writes all five places, filled or not (five "eth_num="), between two separator lines,
// with rec_num as the filled count. The single Announce shows q_num=1 and is_q=0.
TEST_F(PtpBmc, DumpListsEveryPlace)
{
    PtpAnnounceSource(0x50).Send(PtpAnnounceData{});
    PtpLogCapture log(7);
    ptp_bmc_dbg_print_foreignMasterDS();
    EXPECT_EQ(log.Count("------"), 2U);
    EXPECT_EQ(log.Count("eth_num="), 5U);
    EXPECT_TRUE(log.Contains("rec_num=1")) << log.Text();
    EXPECT_TRUE(log.Contains("id=0x0000000000000050.0x0001 eth_num=0 gm_id=id=0x0a0b0c0dfffe0001 pri1=128 "
                             "pri2=128 q_num=1 is_q=0"))
        << log.Text();
}

// A changed Announce from the followed parent reloads the time properties at once. timeSource
// becomes 0x40, and flagField 0x0030 sets timeTraceable and clears ptpTimescale; one code-1 event
// carries 0x40 and 0x20.
TEST_F(PtpBmc, FollowedMasterChangingDataReloadsDataSetsWithEvents)
{
    PtpAnnounceSource master(0x50, 1, 1);
    PtpAnnounceData d;
    master.Send(d);
    master.Send(d);
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    // Drains the state-change event so that only the reload's events are counted.
    Events();
    d.timeSource = 0x40;
    d.flagField = 0x0030;
    master.Send(d);
    EXPECT_EQ(gp_timePropertiesDS->timeSource, 0x40U);
    EXPECT_EQ(gp_timePropertiesDS->timeTraceable, 1);
    EXPECT_EQ(gp_timePropertiesDS->ptpTimescale, 0);
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].code, 1U);
    EXPECT_EQ(events[0].a, 0x40U);
    EXPECT_EQ(events[0].b, 0x20U);
}

// A better master (50) that qualifies while the port is SLAVE to 100 becomes parent at once,
// without a time-out. It sorts to place 0 and is selected, and only codes 2 and 3 follow, with no
// code 0.
TEST_F(PtpBmc, BetterMasterWhileSlaveIsFollowedWithoutLeavingSlave)
{
    PtpAnnounceSource worse(0x60);
    PtpAnnounceData w = Priority(100);
    worse.Send(w);
    worse.Send(w);
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    Events();
    PtpAnnounceSource better(0x50);
    PtpAnnounceData b = Priority(50);
    better.Send(b);
    better.Send(b);
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    EXPECT_EQ(gp_parentDS->parentPortIdentity.clockIdentity, 0x50U);
    EXPECT_EQ(gp_parentDS->grandmasterIdentity, b.grandmaster);
    EXPECT_EQ(Table().record[0].selected, 1);
    EXPECT_EQ(Table().record[1].selected, 0);
    std::vector<uint32_t> codes;
    for (const Event& e : Events()) {
        codes.push_back(e.code);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{2, 3})) << "new parent and grandmaster, no state change";
}

} // namespace

} // namespace PtpBmcTestFile
