/*
 * Owns the pointers to the six clock data sets, fills the sets with their start values at open,
 * and applies configuration changes to them. ptp_dataset_open stores every pointer before loading,
 * because the loaders and setters reach the sets only through these globals. The parent set copies
 * identity, quality and priorities from the default set, so the default set is loaded first.
 * Setters check ranges and store the value. They then either re-time the cycle timers from the
 * port set, or return a decided port to LISTENING when a clock attribute changes. The device's
 * domain and own-identity filters are updated as well, and their results are ignored.
 */
#include "ptp_stack/libptp/src/core/ptp_dataset.h"

#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstdlib>
#include <cstring>

ptp_defaultDS_t* gp_defaultDS = nullptr;
ptp_currentDS_t* gp_currentDS = nullptr;
ptp_parentDS_t* gp_parentDS = nullptr;
ptp_timePropertiesDS_t* gp_timePropertiesDS = nullptr;
ptp_portDS_t* gp_portDS = nullptr;
ptp_origDS_t* gp_origDS = nullptr;

namespace {

// The domain loaded at open, which is also programmed into the device's domain filter.
constexpr uint8_t DOMAIN_AT_OPEN = 127;
constexpr uint32_t TIME_SOURCE_INTERNAL_OSCILLATOR = 0xA0;
constexpr uint8_t DELAY_MECHANISM_E2E = 1;
constexpr uint8_t VERSION_PTP = 2;
constexpr uint16_t OWN_PORT_NUMBER = 1;

// The accepted ranges for the interval setters, as log2 of seconds: -3 is 1/8 s, 1 is 2 s.
constexpr int8_t LOG_ANNOUNCE_MIN = -3;
constexpr int8_t LOG_ANNOUNCE_MAX = 1;
constexpr uint8_t RECEIPT_TIMEOUT_MIN = 2;
constexpr uint8_t RECEIPT_TIMEOUT_MAX = 10;
constexpr int8_t LOG_SYNC_MIN = -7;
constexpr int8_t LOG_SYNC_MAX = -1;
constexpr int8_t LOG_DELAY_REQ_MIN = -7;
constexpr int8_t LOG_DELAY_REQ_MAX = 4;

// States a changed clock attribute sends back to LISTENING for a fresh decision.
constexpr uint16_t STATES_DECIDED =
    PtpStateBit(PTP_STATE_MASTER) | PtpStateBit(PTP_STATE_PASSIVE) | PtpStateBit(PTP_STATE_SLAVE);

void LoadDefaultDS()
{
    uint8_t mac[6] = {};
    ptp_net_get_mac_addr(mac, 0);
    ptp_defaultDS_t& d = *gp_defaultDS;
    d.clockIdentity = ptp_dataset_clock_identity(mac);
    d.clockQuality = {255, 0xFE, 0xFFFF};
    d.numberPorts = 1;
    d.priority1 = 255;
    d.priority2 = 255;
    d.domainNumber = DOMAIN_AT_OPEN;
    d.twoStepFlag = 1;
}

void LoadParentDS()
{
    ptp_parentDS_t& p = *gp_parentDS;
    // Until a master is chosen, the clock is its own parent (port number 0) and its own
    // grandmaster.
    p.parentPortIdentity = {gp_defaultDS->clockIdentity, 0};
    p.grandmasterIdentity = gp_defaultDS->clockIdentity;
    p.grandmasterClockQuality = gp_defaultDS->clockQuality;
    p.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    p.observedParentOffsetScaledLogVariance = 0xFFFF;
    p.grandmasterPriority1 = gp_defaultDS->priority1;
    p.grandmasterPriority2 = gp_defaultDS->priority2;
    p.parentStats = 0;
}

void LoadTimePropertiesDS()
{
    ptp_timePropertiesDS_t& t = *gp_timePropertiesDS;
    // Zeroed first, so the UTC offset, leap and traceable flags start at 0.
    t = {};
    t.ptpTimescale = 1;
    t.timeSource = TIME_SOURCE_INTERNAL_OSCILLATOR;
}

void LoadPortDS()
{
    ptp_portDS_t& p = *gp_portDS;
    p.peerMeanPathDelay = 0;
    p.portState = PTP_STATE_INITIALIZING;
    // As log2 of seconds: Delay_Req and Sync every 1/8 s, Announce every 1/4 s; the receipt
    // timeout is counted in announce intervals.
    p.logMinDelayReqInterval = -3;
    p.logAnnounceInterval = -2;
    p.announceReceiptTimeout = 3;
    p.logSyncInterval = -3;
    p.delayMechanism = DELAY_MECHANISM_E2E;
    p.logMinPdelayReqInterval = 0;
    p.versionNumber = VERSION_PTP;
}

void BackToListening()
{
    // Only a MASTER, PASSIVE or SLAVE port is moved; a port in any other state keeps its state.
    if (ptp_check_enable_state(STATES_DECIDED, gp_portDS->portState)) {
        update_DS_for_master(PTP_STATE_LISTENING, 0);
    }
}

} // namespace

ptp_ClockIdentity_t ptp_dataset_clock_identity(const uint8_t mac[6])
{
    // Example: MAC 00:11:22:33:44:55 gives the bytes 00 11 22 FF FE 33 44 55.
    const uint8_t bytes[8] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
    ptp_ClockIdentity_t identity = 0;
    ptp_conv_clockid_from_array(&identity, bytes);
    return identity;
}

int ptp_dataset_open(ptp_defaultDS_t* defaultDS, ptp_currentDS_t* currentDS, ptp_parentDS_t* parentDS,
                     ptp_timePropertiesDS_t* timePropertiesDS, ptp_portDS_t* portDS, ptp_origDS_t* origDS)
{
    gp_defaultDS = defaultDS;
    gp_currentDS = currentDS;
    gp_parentDS = parentDS;
    gp_timePropertiesDS = timePropertiesDS;
    gp_portDS = portDS;
    gp_origDS = origDS;

    // The forced-mode and request fields start cleared, i.e. normal mode.
    gp_origDS->forcedMode = 0;
    gp_origDS->holdoverRequest = 0;
    gp_origDS->freerunRequest = 0;
    LoadDefaultDS();
    (void)ptp_dev_filter_domainNumber(1, DOMAIN_AT_OPEN);
    // Set after LoadDefaultDS, which does not touch slaveOnly.
    gp_defaultDS->slaveOnly = 1;
    *gp_currentDS = {};
    LoadParentDS();
    LoadTimePropertiesDS();
    // Set before LoadPortDS, which leaves portIdentity as it is, so the device filter is
    // programmed with the final identity.
    gp_portDS->portIdentity = {gp_defaultDS->clockIdentity, OWN_PORT_NUMBER};
    (void)ptp_dev_filter_own_portIdentity_for_dreq(1, &gp_portDS->portIdentity);
    LoadPortDS();
    gp_origDS->masterEthNum = 0;
    std::memset(gp_origDS->masterAddress, 0, sizeof(gp_origDS->masterAddress));
    return 0;
}

void ptp_dataset_close()
{
    gp_defaultDS = nullptr;
    gp_currentDS = nullptr;
    gp_parentDS = nullptr;
    gp_timePropertiesDS = nullptr;
    gp_portDS = nullptr;
    gp_origDS = nullptr;
}

int ptp_set_domainNumber(uint8_t domainNumber)
{
    // An unchanged domain returns at once: no log line, no filter update, no state change.
    if (gp_defaultDS->domainNumber == domainNumber) {
        return 0;
    }
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     DommainNumber=%u\n", domainNumber);
    gp_defaultDS->domainNumber = domainNumber;
    (void)ptp_dev_filter_domainNumber(1, domainNumber);
    BackToListening();
    return 0;
}

namespace {

int SetClockAttribute(uint8_t* member, uint8_t value)
{
    // An unchanged attribute returns at once, so repeating a value never restarts the decision.
    if (*member == value) {
        return 0;
    }
    *member = value;
    BackToListening();
    return 0;
}

} // namespace

int ptp_set_priority1(uint8_t priority1)
{
    return SetClockAttribute(&gp_defaultDS->priority1, priority1);
}

int ptp_set_priority2(uint8_t priority2)
{
    return SetClockAttribute(&gp_defaultDS->priority2, priority2);
}

int ptp_set_slaveOnly(uint8_t slaveOnly)
{
    return SetClockAttribute(&gp_defaultDS->slaveOnly, slaveOnly);
}

int ptp_set_logAnnounceInterval(int8_t value)
{
    if (value < LOG_ANNOUNCE_MIN || value > LOG_ANNOUNCE_MAX) {
        return PTP_DATASET_ERR_PARAM;
    }
    // There is no unchanged check here, so the interval is always pushed to the timers, and the
    // receipt timeout draws fresh jitter on each call.
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   logAnnounceInterval=%d\n", value);
    gp_portDS->logAnnounceInterval = value;
    // Both announce timers and the receipt timeout derive from the announce interval, so both are
    // re-timed.
    set_timer_announceInterval();
    set_timer_announceReceiptTimeout();
    return 0;
}

int ptp_set_announceReceiptTimeout(uint8_t value)
{
    if (value < RECEIPT_TIMEOUT_MIN || value > RECEIPT_TIMEOUT_MAX) {
        return PTP_DATASET_ERR_PARAM;
    }
    gp_portDS->announceReceiptTimeout = value;
    set_timer_announceReceiptTimeout();
    return 0;
}

int ptp_set_logSyncInterval(int8_t value)
{
    if (value < LOG_SYNC_MIN || value > LOG_SYNC_MAX) {
        return PTP_DATASET_ERR_PARAM;
    }
    // An unchanged value does nothing; a new one re-times the Sync timer and passes the value to
    // the servo.
    if (gp_portDS->logSyncInterval != value) {
        gp_portDS->logSyncInterval = value;
        set_timer_syncInterval();
        ptp_servo_set_logSyncInterval(value);
    }
    return 0;
}

int ptp_set_logMinDelayReqInterval(int8_t value)
{
    if (value < LOG_DELAY_REQ_MIN || value > LOG_DELAY_REQ_MAX) {
        return PTP_DATASET_ERR_PARAM;
    }
    if (gp_portDS->logMinDelayReqInterval != value) {
        gp_portDS->logMinDelayReqInterval = value;
        set_timer_delayReqInterval();
    }
    return 0;
}

int ptp_set_portState(uint8_t state)
{
    if (state == PTP_STATE_MASTER || state == PTP_STATE_SLAVE) {
        return PTP_DATASET_ERR_PARAM;
    }
    update_DS_for_master(state, 0);
    return 0;
}

void set_timer_announceInterval()
{
    const uint32_t ms = ptp_conv_logInterval_to_ms(gp_portDS->logAnnounceInterval);
    ptp_cycle_set_interval_ms(PTP_TIMER_SEND_ANNOUNCE, ms);
    // The foreign-master window spans four announce intervals: at -2, a 250 ms announce gives a
    // 1000 ms window.
    ptp_cycle_set_interval_ms(PTP_TIMER_FOREIGN_MASTER_WINDOW, 4 * ms);
}

void set_timer_announceReceiptTimeout()
{
    const uint32_t ms = ptp_conv_logInterval_to_ms(gp_portDS->logAnnounceInterval);
    // The jitter keeps clocks that started together from timing out in step.
    const uint32_t jitter = static_cast<uint32_t>(std::rand()) % (ms + 1);
    ptp_cycle_set_interval_ms(PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT, ms * gp_portDS->announceReceiptTimeout + jitter);
}

void set_timer_syncInterval()
{
    ptp_cycle_set_interval_ms(PTP_TIMER_SEND_SYNC, ptp_conv_logInterval_to_ms(gp_portDS->logSyncInterval));
}

void set_timer_delayReqInterval()
{
    ptp_cycle_set_interval_ms(PTP_TIMER_SEND_DELAY_REQ, ptp_conv_logInterval_to_ms(gp_portDS->logMinDelayReqInterval));
}
