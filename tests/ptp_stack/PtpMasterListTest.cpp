// The master list on an opened stack: masters of every domain reported through the master
// callback as they appear, change, fall silent for a whole check period and are selected or
// deselected, up to 128 of them; the check is driven by calling the cycle function.
#include "ptp_stack/libptp/src/core/ptp_bmc.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpAnnounceSource.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace PtpMasterListTestFile {

using TestSupport::PtpAnnounceData;
using TestSupport::PtpAnnounceSource;
using TestSupport::PtpStackRig;

namespace {

// One master callback call, reduced to what the tests check.
struct Report {
    uint64_t clock;
    uint32_t event;
    uint8_t selected;
    uint8_t domain;
};

// Global because the callback is a plain function; its context pointer is set to this vector and
// checked on each call.
std::vector<Report> g_Reports;

void Record(void* context, const ptp_master_record_t* master, uint32_t event)
{
    EXPECT_EQ(context, &g_Reports);
    g_Reports.push_back({master->sourcePortIdentity.clockIdentity, event, master->selected, master->domainNumber});
}

class PtpMasterList : public ::testing::Test {
protected:
    PtpMasterList()
    {
        // Registered before the stack opens; reports made during opening are cleared below.
        ptp_set_master_callback_fn(Record, &g_Reports);
        m_Stack = std::make_unique<PtpStackRig>();
        PtpStackRig::Enter(PTP_STATE_LISTENING);
        ptp_bmc_mlist_deselect(); // the index outlives earlier tests' stacks
        g_Reports.clear();
    }
    ~PtpMasterList() override
    {
        // The stack is closed before the callback is removed, so reports made during closing still
        // reach Record rather than a cleared pointer.
        m_Stack.reset();
        ptp_set_master_callback_fn(nullptr, nullptr);
    }

    // Swaps the reports out, so the next Take sees only newer ones.
    static std::vector<Report> Take()
    {
        std::vector<Report> r;
        r.swap(g_Reports);
        return r;
    }

    std::unique_ptr<PtpStackRig> m_Stack;
};

TEST_F(PtpMasterList, OtherDomainIsListedButNotFollowed)
{
    gp_defaultDS->domainNumber = 127;
    // The second argument puts the Announce in domain 0, while the stack is in 127.
    PtpAnnounceSource(0x50).Send(PtpAnnounceData{}, 0);
    const std::vector<Report> r = Take();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].event, PTP_MASTER_EVENT_NEW);
    EXPECT_EQ(r[0].clock, 0x50U);
    EXPECT_EQ(r[0].domain, 0);
    // A master of another domain is listed but never enters the foreign master data set.
    EXPECT_EQ(ptp_bmc_block()->foreignMasterDS.count, 0U);
}

TEST_F(PtpMasterList, SameDataCountsAndChangedDataIsReported)
{
    PtpAnnounceSource master(0x50);
    PtpAnnounceData d;
    master.Send(d);
    master.Send(d);
    ASSERT_EQ(Take().size(), 1U);
    // A repeat with the same data only adds to the count, without a report.
    EXPECT_EQ(ptp_bmc_mlist_entry(0)->announceCount, 2U);
    d.priority2 = 7;
    master.Send(d);
    const std::vector<Report> r = Take();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].event, PTP_MASTER_EVENT_CHANGED);
    EXPECT_EQ(ptp_bmc_mlist_entry(0)->announce.grandmasterPriority2, 7);
}

TEST_F(PtpMasterList, SilentForOneCheckPeriodIsGone)
{
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    Take();
    // Each check looks back over the period since the last one. A master heard since the previous
    // check stays; the third check finds nothing since the second and reports GONE.
    ptp_bmc_cycle_foreign_master_list_check();
    master.Send(PtpAnnounceData{});
    ptp_bmc_cycle_foreign_master_list_check();
    EXPECT_TRUE(Take().empty()) << "heard in each period";
    ptp_bmc_cycle_foreign_master_list_check();
    const std::vector<Report> r = Take();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].event, PTP_MASTER_EVENT_GONE);
    EXPECT_EQ(ptp_bmc_mlist_entry(0), nullptr);
    master.Send(PtpAnnounceData{});
    // A master that comes back after GONE is reported as NEW.
    EXPECT_EQ(Take().at(0).event, PTP_MASTER_EVENT_NEW);
}

TEST_F(PtpMasterList, FollowingAMasterSelectsAndListeningDeselects)
{
    // The domain-3 master takes list index 0, which is why the followed master is at index 1.
    PtpAnnounceSource(0x40).Send(PtpAnnounceData{}, 3);
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    master.Send(PtpAnnounceData{});
    Take();
    // The receipt timeout makes the port decide, and it follows 0x50 into SLAVE.
    ptp_bmc_cycle_announce_receipt_timeout();
    ASSERT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
    std::vector<Report> r = Take();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].event, PTP_MASTER_EVENT_CHANGED);
    EXPECT_EQ(r[0].clock, 0x50U);
    EXPECT_EQ(r[0].selected, 1);
    EXPECT_EQ(ptp_bmc_mlist_selected_index(), 1);
    // Going back to LISTENING deselects the master and reports the change.
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    r = Take();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].event, PTP_MASTER_EVENT_CHANGED);
    EXPECT_EQ(r[0].selected, 0);
    EXPECT_EQ(ptp_bmc_mlist_selected_index(), -1);
}

TEST_F(PtpMasterList, SelectionOutlivesCloseButNoStaleEntryIsReported)
{
    PtpAnnounceSource master(0x50);
    master.Send(PtpAnnounceData{});
    master.Send(PtpAnnounceData{});
    ptp_bmc_cycle_announce_receipt_timeout();
    // With no other master listed, the followed one is at index 0.
    ASSERT_EQ(ptp_bmc_mlist_selected_index(), 0);
    m_Stack.reset();
    m_Stack = std::make_unique<PtpStackRig>();
    // The selected index survives closing and reopening the stack.
    EXPECT_EQ(ptp_bmc_mlist_selected_index(), 0);
    Take();
    ptp_bmc_mlist_deselect();
    EXPECT_EQ(ptp_bmc_mlist_selected_index(), -1);
    // Deselecting reports nothing, because the reopened list has no entry at that index.
    EXPECT_TRUE(Take().empty()) << "the new list holds no such master";
}

TEST_F(PtpMasterList, Lists128MastersAndNotThe129th)
{
    // 129 distinct masters in domain 9; each new one is reported as it is listed.
    for (uint64_t clock = 1; clock <= 129; ++clock) {
        PtpAnnounceSource(0x100 + clock).Send(PtpAnnounceData{}, 9);
    }
    const std::vector<Report> r = Take();
    EXPECT_EQ(r.size(), 128U);
    // The last report is the 128th master, 0x100 + 128; the 129th is neither listed nor reported.
    EXPECT_EQ(r.back().clock, 0x100U + 128);
    EXPECT_NE(ptp_bmc_mlist_entry(127), nullptr);
    EXPECT_EQ(ptp_bmc_mlist_entry(128), nullptr);
}

} // namespace

} // namespace PtpMasterListTestFile
