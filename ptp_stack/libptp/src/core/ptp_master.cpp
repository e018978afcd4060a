/*
 * Acts as a PTP master on the main loop. Each Sync tick sends a two-step Sync with a zero origin
 * time, then a Follow_Up that carries the device's transmit time. Each valid Delay_Req is answered
 * with a Delay_Resp that carries the request's hardware receive time, sent to the requester alone
 * when the request was unicast. Entering and leaving MASTER switches the device timestamps on and
 * off.
 */
#include "ptp_stack/libptp/src/core/ptp_master.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstring>

namespace {

// Timestamp classes the master needs from the device: Sync transmit and Delay_Req receive.
constexpr uint32_t MASTER_TIMESTAMPS = 6;
// A body shorter than this is dropped before any of its fields is read.
constexpr uint32_t DELAY_REQ_BODY_MIN = 10;
constexpr uint32_t MASTER_ETH = 0;
constexpr uint16_t FLAG_UNICAST = 0x0400; // octet 6, bit 2

ptp_net_addr_t Sender(const ptp_rcv_arg_t* arg)
{
    ptp_net_addr_t a{};
    // Source bytes 0 to 3 are the IPv4 address, most significant byte first, so {192,168,0,5}
    // gives 0xC0A80005; the bytes from 4 on are the MAC.
    a.ipAddress = (static_cast<uint32_t>(arg->srcAddress[0]) << 24) | (static_cast<uint32_t>(arg->srcAddress[1]) << 16) |
                  (static_cast<uint32_t>(arg->srcAddress[2]) << 8) | arg->srcAddress[3];
    std::memcpy(a.macAddress, arg->srcAddress + 4, sizeof(a.macAddress));
    return a;
}

void SendFollowUp(const ptp_calc_t& txTime)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sent message: Follow_Up\n");
    ptp_Timestamp_t precise{};
    ptp_calc_conv_to_Timestamp(&precise, &txTime);
    uint8_t message[PTP_FOLLOW_UP_LENGTH];
    const uint32_t length = ptp_message_create_Follow_Up(message, &precise);
    // Interface 0 and no address, the same as the Sync it follows.
    const int ret = ptp_net_snd_general_message(message, length, nullptr, MASTER_ETH);
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sent Follow_Up: Can't send Follow_Up message: ret=%d\n",
                ret);
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n",
            static_cast<unsigned>(ptp_message_get_sequenceId(message)));
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Timestamp: ");
    ptp_log_counter(PTP_LOG_LEVEL_DEBUG, &txTime);
}

} // namespace

int ptp_master_open()
{
    set_timer_syncInterval();
    return 0;
}

void ptp_master_close()
{
}

int ptp_master_rcv_Delay_Req(const ptp_rcv_arg_t* arg)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Delay_Req\n");
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n", arg->header.sequenceId);
    if (arg->bodyLength < DELAY_REQ_BODY_MIN) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received Delay_Req: Incorrect messege length\n");
        return 0;
    }
    // A zero receive time would hand every slave a wrong path delay; no answer is better.
    if (arg->rcvTimeValid == 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> can't send Delay_Resp message: ret=%d\n",
                PTP_NET_ERR_MESSAGE);
        return 0;
    }
    ptp_Timestamp_t received{};
    ptp_calc_conv_to_Timestamp(&received, arg->rcvTime);
    uint8_t message[PTP_DELAY_RESP_LENGTH];
    const uint32_t length = ptp_message_create_Delay_Resp(message, &arg->header, &received);
    // The answer goes to the requester's own address only when the request carried the unicast
    // flag; otherwise no address is passed, as with Sync.
    const bool unicast = (arg->header.flagField & FLAG_UNICAST) != 0;
    const ptp_net_addr_t sender = Sender(arg);
    // Sent back on the interface the request arrived on, not on MASTER_ETH.
    const int ret = ptp_net_snd_general_message(message, length, unicast ? &sender : nullptr, arg->ethNum);
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> can't send Delay_Resp message: ret=%d\n", ret);
        return 0;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Timestamp: ");
    ptp_log_counter(PTP_LOG_LEVEL_DEBUG, arg->rcvTime);
    return 0;
}

void ptp_master_cycle_send_Sync()
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sent message: Sync\n");
    uint8_t message[PTP_SYNC_LENGTH];
    const ptp_Timestamp_t zero{};
    // Two-step: the Sync goes out with a zero origin time, and the device's transmit time fills
    // txTime for the Follow_Up. The Follow_Up reuses this Sync's sequence id and then advances it,
    // so a failed send returns before the id changes.
    const uint32_t length = ptp_message_create_Sync(message, &zero);
    ptp_calc_t txTime{};
    uint16_t hwSequenceId = 0;
    const int ret = ptp_net_snd_event_message(message, length, &txTime, nullptr, MASTER_ETH, &hwSequenceId);
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sent Sync: Can't send message: ret=%d\n", ret);
        return;
    }
    SendFollowUp(txTime);
}

void ptp_master_change_portState(uint8_t oldState, uint8_t newState)
{
    // Only real transitions toggle the timestamps, so MASTER to MASTER does nothing and each
    // enable meets exactly one disable.
    if (oldState == PTP_STATE_MASTER && newState != PTP_STATE_MASTER) {
        (void)ptp_dev_disable_timestamp(MASTER_TIMESTAMPS);
    }
    if (newState == PTP_STATE_MASTER && oldState != PTP_STATE_MASTER) {
        (void)ptp_dev_enable_timestamp(MASTER_TIMESTAMPS);
    }
}
