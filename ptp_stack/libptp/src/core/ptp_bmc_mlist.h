#pragma once
// The master list: every master heard in any domain, up to 128, reported to the host through
// the master callback as it appears (0), disappears (1) or changes data or selection (2). The
// list lives from the best-master module's open to its close; the selected index lives as long
// as the process. Main loop, under the application semaphore; the callback runs there with the
// semaphore held and must not call back into the stack.
#include "ptp_stack/libptp/src/core/ptp_bmc_record.h"

#include <cstdint>

constexpr uint32_t PTP_MASTER_LIST_NUM = 128;

enum ptp_master_event_e : uint32_t {
    PTP_MASTER_EVENT_NEW = 0,
    PTP_MASTER_EVENT_GONE = 1,
    PTP_MASTER_EVENT_CHANGED = 2,
};

typedef void (*ptp_master_callback_fnc_t)(void* context, const ptp_master_record_t* master, uint32_t event);

void ptp_set_master_callback_fn(ptp_master_callback_fnc_t fnc, void* context);

// Zeroed list; false when it cannot be allocated (nothing held then).
bool ptp_bmc_mlist_open();
void ptp_bmc_mlist_close();
// An Announce that passed the reception checks, of any domain.
void ptp_bmc_mlist_update(const ptp_master_record_t* incoming);
// The 3000 ms check: entries without a new Announce since the last check are reported and freed.
void ptp_bmc_mlist_check();
// Marks every entry of r's sender clock; the last one becomes the selected index.
void ptp_bmc_mlist_select(const ptp_master_record_t* r);
void ptp_bmc_mlist_deselect();
// -1 when none.
int32_t ptp_bmc_mlist_selected_index();
// The entry at index, nullptr when the list is closed, index is out of range or the entry is free.
const ptp_master_record_t* ptp_bmc_mlist_entry(uint32_t index);
