/*
 * Keeps every heard master in a heap array of PTP_MASTER_LIST_NUM slots and reports each change to
 * the host callback. ptp_bmc_mlist_update files an Announce by its sender: a new sender takes the
 * first free slot, an unchanged repeat only raises announceCount, and changed data is copied in
 * and reported. ptp_bmc_mlist_check frees entries whose count has not moved since its previous
 * run. Select and deselect mark entries and keep the process-wide selected index.
 */
#include "ptp_stack/libptp/src/core/ptp_bmc_mlist.h"

#include <algorithm>
#include <new>

namespace {

// inUse[i] of 0 marks a free slot. Open value-initialises the list and check zeroes a freed
// record.
struct MasterList {
    ptp_master_record_t record[PTP_MASTER_LIST_NUM];
    uint8_t inUse[PTP_MASTER_LIST_NUM];
};

MasterList* gp_list = nullptr;
int32_t g_selectedIndex = -1;
ptp_master_callback_fnc_t g_callback = nullptr;
void* g_callbackContext = nullptr;

void Report(uint32_t i, uint32_t event)
{
    if (g_callback != nullptr) {
        // The host gets a pointer into the list, not a copy.
        g_callback(g_callbackContext, &gp_list->record[i], event);
    }
}

int Find(const ptp_master_record_t* incoming)
{
    for (uint32_t i = 0; i < PTP_MASTER_LIST_NUM; ++i) {
        // domainNumber is not compared, so one sender heard in two domains shares one entry.
        if (gp_list->inUse[i] != 0 && ptp_bmc_same_identity(&gp_list->record[i], incoming)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Add(const ptp_master_record_t* incoming)
{
    const uint8_t* end = gp_list->inUse + PTP_MASTER_LIST_NUM;
    const uint8_t* freeSlot = std::find(static_cast<const uint8_t*>(gp_list->inUse), end, 0);
    // A full list drops the newcomer without an event.
    if (freeSlot == end) {
        return;
    }
    const auto i = static_cast<uint32_t>(freeSlot - gp_list->inUse);
    ptp_master_record_t& r = gp_list->record[i];
    r = *incoming;
    // A count of 1 against lastCheckCount 0 makes the first check only record the count. Without
    // another Announce, the entry is freed at the second check.
    r.announceCount = 1;
    r.lastCheckCount = 0;
    r.qualified = 0;
    r.selected = 0;
    gp_list->inUse[i] = 1;
    Report(i, PTP_MASTER_EVENT_NEW);
}

} // namespace

void ptp_set_master_callback_fn(ptp_master_callback_fnc_t fnc, void* context)
{
    g_callback = fnc;
    g_callbackContext = context;
}

bool ptp_bmc_mlist_open()
{
    gp_list = new (std::nothrow) MasterList{};
    return gp_list != nullptr;
}

void ptp_bmc_mlist_close()
{
    delete gp_list;
    gp_list = nullptr;
}

void ptp_bmc_mlist_update(const ptp_master_record_t* incoming)
{
    if (gp_list == nullptr) {
        return;
    }
    const int i = Find(incoming);
    if (i < 0) {
        Add(incoming);
        return;
    }
    ptp_master_record_t& r = gp_list->record[i];
    // Only an unchanged Announce raises announceCount.
    if (ptp_bmc_same_data(&r, incoming)) {
        ++r.announceCount;
        return;
    }
    std::copy(incoming->srcAddress, incoming->srcAddress + sizeof(r.srcAddress), r.srcAddress);
    r.announce = incoming->announce;
    r.flagField = incoming->flagField;
    Report(static_cast<uint32_t>(i), PTP_MASTER_EVENT_CHANGED);
}

void ptp_bmc_mlist_check()
{
    if (gp_list == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < PTP_MASTER_LIST_NUM; ++i) {
        if (gp_list->inUse[i] == 0) {
            continue;
        }
        ptp_master_record_t& r = gp_list->record[i];
        if (r.announceCount != r.lastCheckCount) {
            r.lastCheckCount = r.announceCount;
            continue;
        }
        // Reported before zeroing so that the callback still sees the master's data.
        Report(i, PTP_MASTER_EVENT_GONE);
        gp_list->inUse[i] = 0;
        r = ptp_master_record_t{};
    }
}

void ptp_bmc_mlist_select(const ptp_master_record_t* r)
{
    // Reports the previous master as changed and clears the index, even while the list is closed.
    ptp_bmc_mlist_deselect();
    if (gp_list == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < PTP_MASTER_LIST_NUM; ++i) {
        ptp_master_record_t& e = gp_list->record[i];
        // Only the clock identity is matched, so entries of that clock on every port and interface
        // are marked; the highest such index is kept.
        if (gp_list->inUse[i] != 0 && e.sourcePortIdentity.clockIdentity == r->sourcePortIdentity.clockIdentity) {
            e.selected = 1;
            Report(i, PTP_MASTER_EVENT_CHANGED);
            g_selectedIndex = static_cast<int32_t>(i);
        }
    }
}

void ptp_bmc_mlist_deselect()
{
    if (g_selectedIndex < 0) {
        return;
    }
    // The index outlives CLOSE and OPEN, so it may name an entry of an earlier list that is
    // free now; the host is told only of a master it was told of.
    if (gp_list != nullptr && gp_list->inUse[g_selectedIndex] != 0) {
        gp_list->record[g_selectedIndex].selected = 0;
        Report(static_cast<uint32_t>(g_selectedIndex), PTP_MASTER_EVENT_CHANGED);
    }
    g_selectedIndex = -1;
}

int32_t ptp_bmc_mlist_selected_index()
{
    return g_selectedIndex;
}

const ptp_master_record_t* ptp_bmc_mlist_entry(uint32_t index)
{
    if (gp_list == nullptr || index >= PTP_MASTER_LIST_NUM || gp_list->inUse[index] == 0) {
        return nullptr;
    }
    return &gp_list->record[index];
}
