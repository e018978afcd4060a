#pragma once
// The clock's data sets and their configuration operations. The six pointers below address the
// data sets inside the stack context; they are set by ptp_dataset_open at OPEN and null again
// after ptp_dataset_close at CLOSE. The main loop uses them under the application semaphore,
// and the setters are called by the stack interface under the same semaphore. A refused setter
// (-5) changes nothing.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr int PTP_DATASET_ERR_PARAM = -5;

// Port states, one less than the wire enumeration.
enum ptp_port_state_e : uint8_t {
    PTP_STATE_INITIALIZING = 0,
    PTP_STATE_FAULTY = 1,
    PTP_STATE_DISABLED = 2,
    PTP_STATE_LISTENING = 3,
    PTP_STATE_PRE_MASTER = 4,
    PTP_STATE_MASTER = 5,
    PTP_STATE_PASSIVE = 6,
    PTP_STATE_UNCALIBRATED = 7,
    PTP_STATE_SLAVE = 8,
};

// Sets of port states: bit n for state n.
constexpr uint16_t PtpStateBit(uint8_t state)
{
    return static_cast<uint16_t>(1U << state);
}

struct ptp_ClockQuality_t {
    int32_t clockClass;
    uint8_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
};

struct ptp_defaultDS_t {
    ptp_ClockIdentity_t clockIdentity;
    ptp_ClockQuality_t clockQuality;
    uint16_t numberPorts;
    uint8_t priority1;
    uint8_t priority2;
    uint8_t domainNumber;
    uint8_t twoStepFlag;
    uint8_t slaveOnly;
};

struct ptp_currentDS_t {
    ptp_TimeInterval_t offsetFromMaster;
    ptp_TimeInterval_t meanPathDelay;
    uint16_t stepsRemoved;
};

struct ptp_parentDS_t {
    ptp_PortIdentity_t parentPortIdentity;
    ptp_ClockIdentity_t grandmasterIdentity;
    ptp_ClockQuality_t grandmasterClockQuality;
    int32_t observedParentClockPhaseChangeRate;
    uint16_t observedParentOffsetScaledLogVariance;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
    uint8_t parentStats;
};

struct ptp_timePropertiesDS_t {
    int16_t currentUtcOffset;
    uint8_t currentUtcOffsetValid;
    uint8_t leap59;
    uint8_t leap61;
    uint8_t timeTraceable;
    uint8_t frequencyTraceable;
    uint8_t ptpTimescale;
    uint32_t timeSource; // only the low 8 bits travel
};

struct ptp_portDS_t {
    ptp_PortIdentity_t portIdentity;
    ptp_TimeInterval_t peerMeanPathDelay;
    uint8_t portState;
    int8_t logMinDelayReqInterval;
    int8_t logAnnounceInterval;
    uint8_t announceReceiptTimeout;
    int8_t logSyncInterval;
    uint8_t delayMechanism;
    int8_t logMinPdelayReqInterval;
    uint8_t versionNumber;
};

// The selected master as the slave and the device port need it.
struct ptp_origDS_t {
    uint32_t forcedMode; // 0 normal, 1 holdover, 2 free-run
    uint8_t holdoverRequest;
    uint8_t freerunRequest;
    uint32_t masterEthNum;
    uint8_t masterAddress[10]; // IPv4 address as received, then the MAC
};

extern ptp_defaultDS_t* gp_defaultDS;
extern ptp_currentDS_t* gp_currentDS;
extern ptp_parentDS_t* gp_parentDS;
extern ptp_timePropertiesDS_t* gp_timePropertiesDS;
extern ptp_portDS_t* gp_portDS;
extern ptp_origDS_t* gp_origDS;

// Stores the pointers and loads the values at open (clock identity from port 0's MAC); 0.
int ptp_dataset_open(ptp_defaultDS_t* defaultDS, ptp_currentDS_t* currentDS, ptp_parentDS_t* parentDS,
                     ptp_timePropertiesDS_t* timePropertiesDS, ptp_portDS_t* portDS, ptp_origDS_t* origDS);
void ptp_dataset_close();

// The MAC with FF FE inserted after its third byte.
ptp_ClockIdentity_t ptp_dataset_clock_identity(const uint8_t mac[6]);

// Each returns 0, or -5 for a value out of range. A changed domain, priority or slave-only flag
// moves a MASTER, PASSIVE or SLAVE port to LISTENING.
int ptp_set_domainNumber(uint8_t domainNumber);
int ptp_set_priority1(uint8_t priority1);
int ptp_set_priority2(uint8_t priority2);
int ptp_set_slaveOnly(uint8_t slaveOnly);
int ptp_set_logAnnounceInterval(int8_t value);     // -3 .. 1
int ptp_set_announceReceiptTimeout(uint8_t value); // 2 .. 10
int ptp_set_logSyncInterval(int8_t value);         // -7 .. -1
int ptp_set_logMinDelayReqInterval(int8_t value);  // -7 .. 4
// MASTER and SLAVE are only entered by the best-master decision: -5.
int ptp_set_portState(uint8_t state);

// Re-time the cycle timers from the port data set.
void set_timer_announceInterval();
void set_timer_announceReceiptTimeout();
void set_timer_syncInterval();
void set_timer_delayReqInterval();
