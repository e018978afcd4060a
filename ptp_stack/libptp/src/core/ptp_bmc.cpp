/*
 * Runs the best-master side of the port. Announce messages are checked and merged into the
 * foreign-master table, and the port state is decided when the best record changes or the receipt
 * time-out expires. The chosen master's data is then copied into the parent, current and
 * time-properties datasets. gp_bmc is set by ptp_bmc_open and cleared by ptp_bmc_close, and
 * Table() dereferences it unchecked, so the receive and cycle entry points must run only between
 * the two. Every state change goes through update_DS_for_master, which updates the datasets and
 * notifies the slave, master, cycle and servo modules and the callback queue, storing the new
 * state last.
 */
#include "ptp_stack/libptp/src/core/ptp_bmc.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_master.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <algorithm>
#include <cstring>

namespace {

// Event codes of the status queue.
constexpr uint32_t EVENT_PORT_STATE = 0;
constexpr uint32_t EVENT_TIME_SOURCE = 1;
constexpr uint32_t EVENT_PARENT = 2;
constexpr uint32_t EVENT_GRANDMASTER = 3;
constexpr uint32_t EVENT_MASTER_PORT = 4;

// Checkpoints of Announce reception and the receipt time-out.
constexpr uint32_t CP_ANNOUNCE = 0x10000;
constexpr uint32_t CP_ANNOUNCE_SHORT = 0x10001;
constexpr uint32_t CP_ANNOUNCE_OWN = 0x10002;
constexpr uint32_t CP_ANNOUNCE_STEPS = 0x10003;
constexpr uint32_t CP_ANNOUNCE_DONE = 0x10004;
constexpr uint32_t CP_RECEIPT_TIMEOUT = 0x10005;
// At most this many header bytes are recorded with the done checkpoint.
constexpr uint32_t CP_HEADER_BYTES = 48;

// An Announce with a shorter body is dropped before its body is parsed.
constexpr uint32_t ANNOUNCE_BODY_MIN = 30;
// A master 255 or more steps away is ignored.
constexpr uint16_t STEPS_REMOVED_MAX = 255;

// Second octet of flagField: the time-properties flags.
constexpr uint16_t FLAG_LEAP61 = 0x01;
constexpr uint16_t FLAG_LEAP59 = 0x02;
constexpr uint16_t FLAG_UTC_OFFSET_VALID = 0x04;
constexpr uint16_t FLAG_PTP_TIMESCALE = 0x08;
constexpr uint16_t FLAG_TIME_TRACEABLE = 0x10;
constexpr uint16_t FLAG_FREQUENCY_TRACEABLE = 0x20;

// This pointer is null outside open..close, and Table() does not check it.
ptp_bmc_block_t* gp_bmc = nullptr;

ptp_foreign_table_t* Table()
{
    return &gp_bmc->foreignMasterDS;
}

// Packs the four bytes big-endian: bytes 1, 2, 3, 4 give 0x01020304.
uint32_t Ipv4(const uint8_t* address)
{
    return (static_cast<uint32_t>(address[0]) << 24) | (static_cast<uint32_t>(address[1]) << 16) |
           (static_cast<uint32_t>(address[2]) << 8) | address[3];
}

// The best record's identity before an update, so that a change of master shows afterwards.
struct BestBefore {
    bool exists;
    ptp_master_record_t record;
};

// Copies the record by value, because the table update that follows may overwrite the slot it came
// from.
BestBefore NoteBest()
{
    BestBefore before{};
    const int best = ptp_bmc_table_best(Table());
    if (best >= 0) {
        before.exists = true;
        before.record = Table()->record[best];
    }
    return before;
}

// Having no best record counts as no change. Callers test the loss of the last best record (best <
// 0 with an earlier best) on their own.
bool BestChanged(const BestBefore& before, int best)
{
    if (best < 0) {
        return false;
    }
    return !before.exists || !ptp_bmc_same_identity(&before.record, &Table()->record[best]);
}

// Exactly one record carries the selected flag afterwards, and the master list is told which one
// it is.
void MarkSelected(uint32_t index)
{
    ptp_bmc_table_clear_selected(Table());
    Table()->record[index].selected = 1;
    ptp_bmc_mlist_select(&Table()->record[index]);
}

// A slave that keeps its state but follows a new master starts its exchange afresh.
void Reselect(uint32_t index)
{
    MarkSelected(index);
    update_DS_for_slave(index, false);
    ptp_slave_change_portState(PTP_STATE_SLAVE, PTP_STATE_SLAVE);
}

// Until the first receipt time-out sets timeoutSeen, an Announce only fills the table. After that,
// a decision is made only when the best record changed or the last one vanished. From LISTENING,
// an Announce never moves the port to MASTER or keeps it listening; only the time-out does that. A
// slave that keeps its state but has a new best record is reselected.
void DecideOnAnnounce(const BestBefore& before)
{
    const int best = ptp_bmc_table_best(Table());
    const bool changed = BestChanged(before, best);
    if (gp_bmc->timeoutSeen == 0 || !(changed || (best < 0 && before.exists))) {
        return;
    }
    const uint32_t index = (best >= 0) ? static_cast<uint32_t>(best) : 0;
    const uint8_t s = decide_port_state(best >= 0 ? &Table()->record[best] : nullptr);
    const uint8_t state = gp_portDS->portState;
    if (state == PTP_STATE_LISTENING) {
        if (s != PTP_STATE_LISTENING && s != PTP_STATE_MASTER) {
            update_DS_for_master(s, index);
        }
    } else if (s != state) {
        update_DS_for_master(s, index);
    } else if (state == PTP_STATE_SLAVE && changed) {
        Reselect(index);
    }
}

// Zeroing first starts the record's count, qualification and selection fields at 0 for the table
// to fill in.
void MakeRecord(ptp_master_record_t* r, const ptp_rcv_arg_t* arg)
{
    std::memset(r, 0, sizeof(*r));
    r->sourcePortIdentity = arg->header.sourcePortIdentity;
    r->eth_num = arg->ethNum;
    std::memcpy(r->srcAddress, arg->srcAddress, sizeof(r->srcAddress));
    ptp_message_get_body_Announce(&r->announce, arg->body);
    r->flagField = arg->header.flagField;
    r->domainNumber = arg->header.domainNumber;
}

// Makes the clock its own parent and grandmaster with port number 0, and opens the master address
// filter with address 0.
void ResetToOwnClock()
{
    ptp_bmc_table_clear_selected(Table());
    ptp_bmc_mlist_deselect();
    gp_currentDS->offsetFromMaster = 0;
    gp_currentDS->meanPathDelay = 0;
    gp_currentDS->stepsRemoved = 0;
    gp_parentDS->parentPortIdentity.clockIdentity = gp_defaultDS->clockIdentity;
    gp_parentDS->parentPortIdentity.portNumber = 0;
    gp_parentDS->grandmasterIdentity = gp_defaultDS->clockIdentity;
    gp_parentDS->grandmasterClockQuality = gp_defaultDS->clockQuality;
    gp_parentDS->grandmasterPriority1 = gp_defaultDS->priority1;
    gp_parentDS->grandmasterPriority2 = gp_defaultDS->priority2;
    gp_origDS->masterEthNum = 0;
    (void)ptp_dev_filter_master_ip_addr(1, 0);
}

// Compares against the parent datasets before they are overwritten, so it must run ahead of the
// copy in update_DS_for_slave. The time source and port events pass the new value first and the
// old one second.
void QueueChanges(const ptp_master_record_t& r)
{
    const ptp_PortIdentity_t& parent = gp_parentDS->parentPortIdentity;
    if (r.sourcePortIdentity.clockIdentity != parent.clockIdentity ||
        r.sourcePortIdentity.portNumber != parent.portNumber) {
        ptp_callback_execute(EVENT_PARENT, 0, 0);
    }
    if (r.announce.grandmasterIdentity != gp_parentDS->grandmasterIdentity) {
        ptp_callback_execute(EVENT_GRANDMASTER, 0, 0);
    }
    if (r.announce.timeSource != gp_timePropertiesDS->timeSource) {
        ptp_callback_execute(EVENT_TIME_SOURCE, r.announce.timeSource, gp_timePropertiesDS->timeSource);
    }
    if (r.eth_num != gp_origDS->masterEthNum) {
        ptp_callback_execute(EVENT_MASTER_PORT, r.eth_num, gp_origDS->masterEthNum);
    }
}

// Only the low octet of flagField is used: 0x0014, for example, sets currentUtcOffsetValid and
// timeTraceable and clears the other four flags.
void LoadTimeProperties(const ptp_master_record_t& r)
{
    const uint16_t flags = r.flagField & 0xFF;
    ptp_timePropertiesDS_t* tp = gp_timePropertiesDS;
    tp->currentUtcOffset = r.announce.currentUtcOffset;
    tp->timeSource = r.announce.timeSource;
    tp->leap61 = (flags & FLAG_LEAP61) != 0 ? 1 : 0;
    tp->leap59 = (flags & FLAG_LEAP59) != 0 ? 1 : 0;
    tp->currentUtcOffsetValid = (flags & FLAG_UTC_OFFSET_VALID) != 0 ? 1 : 0;
    tp->ptpTimescale = (flags & FLAG_PTP_TIMESCALE) != 0 ? 1 : 0;
    tp->timeTraceable = (flags & FLAG_TIME_TRACEABLE) != 0 ? 1 : 0;
    tp->frequencyTraceable = (flags & FLAG_FREQUENCY_TRACEABLE) != 0 ? 1 : 0;
}

} // namespace

// If the master list cannot be opened, the call returns the memory error without storing the
// block. Otherwise the Announce interval and receipt time-out timers start, and the
// alternate-master and master address filters are opened.
int ptp_bmc_open(ptp_bmc_block_t* block)
{
    if (!ptp_bmc_mlist_open()) {
        return PTP_BMC_ERR_MEMORY;
    }
    gp_bmc = block;
    set_timer_announceInterval();
    set_timer_announceReceiptTimeout();
    (void)ptp_dev_filter_alt_master_flag(1);
    (void)ptp_dev_filter_master_ip_addr(1, 0);
    return 0;
}

void ptp_bmc_close()
{
    gp_bmc = nullptr;
    ptp_bmc_mlist_close();
}

// Short messages, the clock's own Announce and a stepsRemoved of 255 or more are dropped with a
// checkpoint. An Announce from another domain still reaches the master list but not the table. A
// non-negative result from the table update names a record whose data is copied quietly into the
// datasets.
int ptp_bmc_rcv_Announce(const ptp_rcv_arg_t* arg)
{
    ptp_dbg_set_checkpoint(CP_ANNOUNCE, nullptr, 0);
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Announce\n");
    if (arg->bodyLength < ANNOUNCE_BODY_MIN) {
        ptp_dbg_set_checkpoint(CP_ANNOUNCE_SHORT, nullptr, 0);
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received Announce: Incorrect messege length\n");
        return 0;
    }
    ptp_master_record_t incoming;
    MakeRecord(&incoming, arg);
    if (incoming.sourcePortIdentity.clockIdentity == gp_defaultDS->clockIdentity) {
        ptp_dbg_set_checkpoint(CP_ANNOUNCE_OWN, nullptr, 0);
        return 0;
    }
    if (incoming.announce.stepsRemoved >= STEPS_REMOVED_MAX) {
        ptp_dbg_set_checkpoint(CP_ANNOUNCE_STEPS, nullptr, 0);
        return 0;
    }
    if (arg->header.domainNumber == gp_defaultDS->domainNumber) {
        const BestBefore before = NoteBest();
        const int reload = ptp_bmc_table_update(Table(), &incoming);
        if (reload >= 0) {
            update_DS_for_slave(static_cast<uint32_t>(reload), false);
        }
        DecideOnAnnounce(before);
    }
    ptp_bmc_mlist_update(&incoming);
    ptp_dbg_set_checkpoint(CP_ANNOUNCE_DONE, &arg->header, std::min<uint32_t>(sizeof(arg->header), CP_HEADER_BYTES));
    return 0;
}

// A slave-only clock sends nothing. The Announce is built with a zero origin timestamp, and a send
// failure is only logged.
void ptp_bmc_cycle_send_Announce()
{
    if (gp_defaultDS->slaveOnly != 0) {
        return;
    }
    uint8_t message[PTP_ANNOUNCE_LENGTH];
    const ptp_Timestamp_t zero{};
    const uint32_t length = ptp_message_create_Announce(message, &zero);
    const int ret = ptp_net_snd_general_message(message, length, nullptr, 0);
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   can't send Announce message: ret=%d\n", ret);
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sent message: Announce\n");
}

void ptp_bmc_cycle_foreign_master_window()
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   ptp_bmc_cycle_foreign_master_window()\n");
    ptp_bmc_table_window(Table());
}

// Setting timeoutSeen lets later Announces decide the state. After expiring old records, the state
// is decided whenever the best record changed, the last one vanished, or the port is still
// LISTENING. The LISTENING case lets a port with no masters leave that state.
void ptp_bmc_cycle_announce_receipt_timeout()
{
    ptp_dbg_set_checkpoint(CP_RECEIPT_TIMEOUT, nullptr, 0);
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   ptp_bmc_cycle_announce_receipt_timeout()\n");
    gp_bmc->timeoutSeen = 1;
    const BestBefore before = NoteBest();
    ptp_bmc_table_expire(Table());
    const int best = ptp_bmc_table_best(Table());
    const bool changed = BestChanged(before, best);
    const uint8_t state = gp_portDS->portState;
    if (!changed && !(best < 0 && before.exists) && state != PTP_STATE_LISTENING) {
        return;
    }
    const uint32_t index = (best >= 0) ? static_cast<uint32_t>(best) : 0;
    const uint8_t s = decide_port_state(best >= 0 ? &Table()->record[best] : nullptr);
    if (s != state) {
        update_DS_for_master(s, index);
    } else if (state == PTP_STATE_SLAVE && changed) {
        Reselect(index);
    }
}

void ptp_bmc_cycle_foreign_master_list_check()
{
    ptp_bmc_mlist_check();
}

// Calling with the current state does nothing. For PASSIVE or SLAVE, an index at or above
// PTP_FOREIGN_MASTER_NUM leaves the datasets alone, but the state still changes. The modules and
// the callback run while gp_portDS still holds oldState.
void update_DS_for_master(uint8_t newState, uint32_t recordIndex)
{
    const uint8_t oldState = gp_portDS->portState;
    if (newState == oldState) {
        return;
    }
    if (newState == PTP_STATE_LISTENING || newState == PTP_STATE_MASTER) {
        ResetToOwnClock();
    } else if ((newState == PTP_STATE_PASSIVE || newState == PTP_STATE_SLAVE) &&
               recordIndex < PTP_FOREIGN_MASTER_NUM) {
        MarkSelected(recordIndex);
        update_DS_for_slave(recordIndex, true);
    }
    ptp_slave_change_portState(oldState, newState);
    ptp_master_change_portState(oldState, newState);
    ptp_cycle_change_portState(oldState, newState);
    ptp_servo_change_portState(oldState, newState);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     change portState: new=%d old=%d\n", newState, oldState);
    ptp_callback_execute(EVENT_PORT_STATE, newState, oldState);
    gp_portDS->portState = newState;
}

// Indexes beyond the table are ignored. stepsRemoved is one more than the master's, so an Announce
// with 0 gives 1. The master address filter is narrowed to the record's IPv4 source.
void update_DS_for_slave(uint32_t recordIndex, bool quiet)
{
    if (recordIndex >= PTP_FOREIGN_MASTER_NUM) {
        return;
    }
    const ptp_master_record_t& r = Table()->record[recordIndex];
    if (!quiet) {
        QueueChanges(r);
    }
    gp_currentDS->offsetFromMaster = 0;
    gp_currentDS->meanPathDelay = 0;
    gp_currentDS->stepsRemoved = static_cast<uint16_t>(r.announce.stepsRemoved + 1);
    gp_parentDS->parentPortIdentity = r.sourcePortIdentity;
    gp_parentDS->grandmasterIdentity = r.announce.grandmasterIdentity;
    gp_parentDS->grandmasterClockQuality.clockClass = r.announce.clockClass;
    gp_parentDS->grandmasterClockQuality.clockAccuracy = r.announce.clockAccuracy;
    gp_parentDS->grandmasterClockQuality.offsetScaledLogVariance = r.announce.offsetScaledLogVariance;
    gp_parentDS->grandmasterPriority1 = r.announce.grandmasterPriority1;
    gp_parentDS->grandmasterPriority2 = r.announce.grandmasterPriority2;
    LoadTimeProperties(r);
    gp_origDS->masterEthNum = r.eth_num;
    std::memcpy(gp_origDS->masterAddress, r.srcAddress, sizeof(gp_origDS->masterAddress));
    (void)ptp_dev_filter_master_ip_addr(1, Ipv4(r.srcAddress));
}

// The info is all zeros except portState unless the port is SLAVE. stepsRemoved is reported minus
// one, matching the master's own count, and a 0 stays 0.
void ptp_bmc_get_master_info(ptp_master_info_t* info)
{
    std::memset(info, 0, sizeof(*info));
    info->portState = gp_portDS->portState;
    if (info->portState != PTP_STATE_SLAVE) {
        return;
    }
    info->masterEthNum = gp_origDS->masterEthNum;
    info->parentPortIdentity = gp_parentDS->parentPortIdentity;
    info->timeSource = static_cast<uint8_t>(gp_timePropertiesDS->timeSource);
    info->stepsRemoved = (gp_currentDS->stepsRemoved > 0) ? static_cast<uint16_t>(gp_currentDS->stepsRemoved - 1) : 0;
    info->grandmasterIdentity = gp_parentDS->grandmasterIdentity;
    info->grandmasterPriority1 = gp_parentDS->grandmasterPriority1;
    info->grandmasterPriority2 = gp_parentDS->grandmasterPriority2;
    info->clockClass = gp_parentDS->grandmasterClockQuality.clockClass;
    info->clockAccuracy = gp_parentDS->grandmasterClockQuality.clockAccuracy;
    info->offsetScaledLogVariance = gp_parentDS->grandmasterClockQuality.offsetScaledLogVariance;
}

// Returns null outside open..close.
const ptp_bmc_block_t* ptp_bmc_block()
{
    return gp_bmc;
}

// If the epoch cannot be read, the dump shows time 0. Every slot of the table is printed, whatever
// count says.
void ptp_bmc_dbg_print_foreignMasterDS()
{
    ptp_calc_t now{};
    if (ptp_dev_get_epoch(&now) != 0) {
        now = ptp_calc_t{};
    }
    ptp_Timestamp_t ts{};
    ptp_calc_conv_to_Timestamp(&ts, &now);
    const ptp_foreign_table_t* table = Table();
    ptp_log(PTP_LOG_LEVEL_DUMP, "%lldsec %dnsec rec_num=%u\n", static_cast<long long>(ts.secondsField),
            ts.nanosecondsField, table->count);
    ptp_log(PTP_LOG_LEVEL_DUMP, "------\n");
    for (const ptp_master_record_t& r : table->record) {
        ptp_log(PTP_LOG_LEVEL_DUMP,
                "id=%#018llx.%#06x eth_num=%u gm_id=id=%#018llx pri1=%u pri2=%u q_num=%u is_q=%d\n",
                static_cast<unsigned long long>(r.sourcePortIdentity.clockIdentity), r.sourcePortIdentity.portNumber,
                r.eth_num, static_cast<unsigned long long>(r.announce.grandmasterIdentity),
                r.announce.grandmasterPriority1, r.announce.grandmasterPriority2, r.announceCount, r.qualified);
    }
    ptp_log(PTP_LOG_LEVEL_DUMP, "------\n");
}
