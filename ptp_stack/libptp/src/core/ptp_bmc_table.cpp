/*
 * Files Announces in the five-slot foreign-master table, ranked best first by compare_record.
 * ptp_bmc_table_update finds a sender by identity. A new sender is inserted at its rank, an
 * identical repeat raises announceCount until it qualifies at two, and changed data is copied in,
 * with a qualified record then moving to its new rank. The window timer restarts the counts of
 * unqualified records, and the receipt timer removes qualified ones that went silent.
 */
#include "ptp_stack/libptp/src/core/ptp_bmc_table.h"

#include <algorithm>
#include <utility>

namespace {

int Find(const ptp_foreign_table_t* table, const ptp_master_record_t* incoming)
{
    for (uint32_t i = 0; i < table->count; ++i) {
        if (ptp_bmc_same_identity(&table->record[i], incoming)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A qualified record whose data changed moves back while the next one is better, else forward
// while the previous one is worse; returns its new place.
uint32_t Reorder(ptp_foreign_table_t* table, uint32_t i)
{
    ptp_master_record_t* r = table->record;
    // Tries moving back first; only when the next record is not better does it move forward. For
    // example, a record at 1 now worse than those at 2 and 3 ends at 3 when the record at 4, if
    // any, is worse.
    if (i + 1 < table->count && compare_record(&r[i], &r[i + 1]) == PTP_BMC_B_BETTER) {
        while (i + 1 < table->count && compare_record(&r[i], &r[i + 1]) == PTP_BMC_B_BETTER) {
            std::swap(r[i], r[i + 1]);
            ++i;
        }
        return i;
    }
    while (i > 0 && compare_record(&r[i - 1], &r[i]) == PTP_BMC_B_BETTER) {
        std::swap(r[i - 1], r[i]);
        --i;
    }
    return i;
}

int UpdateStored(ptp_foreign_table_t* table, uint32_t i, const ptp_master_record_t* incoming)
{
    ptp_master_record_t& r = table->record[i];
    if (ptp_bmc_same_data(&r, incoming)) {
        // Insert sets the count to 1, so the second identical Announce qualifies the record.
        if (++r.announceCount >= 2) {
            r.qualified = 1;
        }
        return -1;
    }
    std::copy(incoming->srcAddress, incoming->srcAddress + sizeof(r.srcAddress), r.srcAddress);
    r.announce = incoming->announce;
    r.flagField = incoming->flagField;
    if (r.qualified == 0) {
        // An unqualified record with new data keeps its place and must be heard twice with that
        // data.
        r.announceCount = 1;
        return -1;
    }
    // Read before Reorder, since the swaps put other records under the reference r.
    const bool selected = r.selected != 0;
    const uint32_t place = Reorder(table, i);
    return selected ? static_cast<int>(place) : -1;
}

void Insert(ptp_foreign_table_t* table, const ptp_master_record_t* incoming)
{
    uint32_t f = 0;
    // Stops at the first record the incoming one beats; a tie places it after the equal record.
    while (f < table->count && compare_record(&table->record[f], incoming) != PTP_BMC_B_BETTER) {
        ++f;
    }
    if (f == table->count && table->count == PTP_FOREIGN_MASTER_NUM) {
        return;
    }
    // The current master's record is never pushed out by a stranger.
    if (f < table->count && table->count >= PTP_FOREIGN_MASTER_NUM - 1 &&
        table->record[PTP_FOREIGN_MASTER_NUM - 1].selected != 0) {
        return;
    }
    // Overwrites the last slot, so in a full table the worst record is dropped.
    for (uint32_t k = PTP_FOREIGN_MASTER_NUM - 1; k > f; --k) {
        table->record[k] = table->record[k - 1];
    }
    ptp_master_record_t& r = table->record[f];
    r = *incoming;
    r.announceCount = 1;
    r.qualified = 0;
    r.selected = 0;
    if (table->count < PTP_FOREIGN_MASTER_NUM) {
        ++table->count;
    }
}

void Remove(ptp_foreign_table_t* table, uint32_t i)
{
    for (uint32_t k = i; k + 1 < table->count; ++k) {
        table->record[k] = table->record[k + 1];
    }
    --table->count;
    // The freed slot is zeroed, so slots past count hold selected 0 when Insert looks at the last
    // slot.
    table->record[table->count] = ptp_master_record_t{};
}

} // namespace

int ptp_bmc_table_best(const ptp_foreign_table_t* table)
{
    for (uint32_t i = 0; i < table->count; ++i) {
        if (table->record[i].qualified != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ptp_bmc_table_update(ptp_foreign_table_t* table, const ptp_master_record_t* incoming)
{
    const int i = Find(table, incoming);
    if (i >= 0) {
        return UpdateStored(table, static_cast<uint32_t>(i), incoming);
    }
    Insert(table, incoming);
    return -1;
}

void ptp_bmc_table_window(ptp_foreign_table_t* table)
{
    for (uint32_t i = 0; i < table->count; ++i) {
        if (table->record[i].qualified == 0) {
            // For example, a record heard once in a window restarts at 0, so its next identical
            // Announce brings it to 1, not 2.
            table->record[i].announceCount = 0;
        }
    }
}

void ptp_bmc_table_expire(ptp_foreign_table_t* table)
{
    uint32_t i = 0;
    while (i < table->count) {
        ptp_master_record_t& r = table->record[i];
        if (r.qualified != 0 && r.announceCount == 0) {
            Remove(table, i);
            ++i; // the record that moved into this place waits for the next walk
            continue;
        }
        if (r.qualified != 0) {
            // Surviving qualified records must be heard again before the next time-out.
            r.announceCount = 0;
        }
        ++i;
    }
}

void ptp_bmc_table_clear_selected(ptp_foreign_table_t* table)
{
    // Walks all five slots, not only the first count.
    for (ptp_master_record_t& r : table->record) {
        r.selected = 0;
    }
}
