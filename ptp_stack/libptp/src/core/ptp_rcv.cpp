/*
 * Each received record has its header checked, its message type looked up in a fixed table and the
 * port state matched against that row's state mask. The argument then built points into the
 * record, and it goes first to the test hook, if one is set, and then to the row's handler.
 * Handler results are ignored and every path returns 0.
 */
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_master.h"
#include "ptp_stack/libptp/src/core/ptp_mng.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"

#include <atomic>
#include <cstring>

namespace {

// states is a mask of PtpStateBit values; a zero mask drops the type in every port state.
struct RcvRow_t {
    uint8_t messageType;
    ptp_rcv_fnc_t handler; // null: not implemented, dropped
    uint16_t states;
};

// Bits 1 to 8 set, bit 0 clear.
constexpr uint16_t ALL_BUT_INITIALIZING = 0x01FE;

const RcvRow_t DISPATCH[] = {
    {PTP_MSG_SYNC, ptp_slave_rcv_Sync, PtpStateBit(PTP_STATE_SLAVE)},
    {PTP_MSG_DELAY_REQ, ptp_master_rcv_Delay_Req, PtpStateBit(PTP_STATE_MASTER)},
    {PTP_MSG_PDELAY_REQ, nullptr, 0},
    {PTP_MSG_PDELAY_RESP, nullptr, 0},
    {PTP_MSG_FOLLOW_UP, ptp_slave_rcv_Follow_Up, PtpStateBit(PTP_STATE_SLAVE)},
    {PTP_MSG_DELAY_RESP, ptp_slave_rcv_Delay_Resp, PtpStateBit(PTP_STATE_SLAVE)},
    {PTP_MSG_PDELAY_RESP_FOLLOW_UP, nullptr, 0},
    {PTP_MSG_ANNOUNCE, ptp_bmc_rcv_Announce,
     PtpStateBit(PTP_STATE_LISTENING) | PtpStateBit(PTP_STATE_MASTER) | PtpStateBit(PTP_STATE_PASSIVE) |
         PtpStateBit(PTP_STATE_SLAVE)},
    {PTP_MSG_SIGNALING, nullptr, 0},
    {PTP_MSG_MANAGEMENT, ptp_mng_rcv_Management, ALL_BUT_INITIALIZING},
};

std::atomic<ptp_rcv_fnc_t> g_DispatchHook{nullptr};

// Linear search giving the first row of the type, or null for a type not listed, which the caller
// drops.
const RcvRow_t* Find(uint8_t messageType)
{
    for (const RcvRow_t& row : DISPATCH) {
        if (row.messageType == messageType) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

int ptp_rcv_handler(const ptp_net_rcv_t* record)
{
    ptp_rcv_arg_t arg = {};
    if (!ptp_message_check_and_get_header(&arg.header, record->message, record->length)) {
        return 0;
    }
    const RcvRow_t* row = Find(arg.header.messageType);
    if (!row || !row->handler || !ptp_check_enable_state(row->states, gp_portDS->portState)) {
        return 0;
    }
    arg.body = record->message + PTP_HEADER_LENGTH;
    arg.bodyLength = record->length - PTP_HEADER_LENGTH;
    arg.rcvTime = &record->rcvTime;
    arg.rcvTimeValid = record->timestampValid;
    const uint32_t ip = record->srcAddress.ipAddress;
    // The address is held as a number, so its most significant byte goes first: 0x0A000001 becomes
    // 0A 00 00 01, and the six MAC bytes follow at offset 4.
    const uint8_t ipBytes[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                                static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
    std::memcpy(arg.srcAddress, ipBytes, 4);
    std::memcpy(arg.srcAddress + 4, record->srcAddress.macAddress, 6);
    arg.ethNum = record->ethNum;
    // The hook sees the same argument just before the handler does; its return value is ignored.
    if (const ptp_rcv_fnc_t hook = g_DispatchHook.load()) {
        (void)hook(&arg);
    }
    (void)row->handler(&arg);
    return 0;
}

void ptp_rcv_set_dispatch_hook(ptp_rcv_fnc_t hook)
{
    g_DispatchHook.store(hook);
}
