/*
 * Orders master records for the best-master decision and turns the best one into a port state.
 * compare_dataset ranks a stored record against an Announce: by grandmaster attributes when the
 * grandmasters differ, else by distance and sender. compare_record feeds it a second record.
 * decide_port_state builds the own clock as a record and compares it with the best foreign one.
 * The two predicates let the table and the master list tell a new sender, a repeat and a change
 * apart.
 */
#include "ptp_stack/libptp/src/core/ptp_bmc_record.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"

#include <cstring>
#include <initializer_list>

namespace {

// A losing clock of class 127 or less goes PASSIVE; above that it goes SLAVE.
constexpr int32_t CLOCK_CLASS_PASSIVE_MAX = 127;

// -1 when a is lower (better), 1 when higher, 0 when equal.
template <typename T>
int Order(T a, T b)
{
    if (a < b) {
        return -1;
    }
    return (a > b) ? 1 : 0;
}

// The first nonzero order decides, so the list reads as a lexicographic key.
int FirstDifference(std::initializer_list<int> orders)
{
    for (int o : orders) {
        if (o != 0) {
            return o;
        }
    }
    return 0;
}

int ToResult(int order)
{
    // Maps -1 to A_BETTER (0), 1 to B_BETTER (1) and 0 to SAME (3).
    if (order == 0) {
        return PTP_BMC_SAME;
    }
    return (order < 0) ? PTP_BMC_A_BETTER : PTP_BMC_B_BETTER;
}

} // namespace

int compare_dataset(const ptp_master_record_t* a, const ptp_PortIdentity_t* bSender, uint32_t bEthNum,
                    const ptp_Announce_t* b)
{
    const ptp_Announce_t& x = a->announce;
    if (x.grandmasterIdentity != b->grandmasterIdentity) {
        // The grandmaster identities differ here, so the last term always breaks a tie and this
        // branch never gives SAME. For example, priority1 128 against 127 orders 1, so b is
        // better.
        return ToResult(FirstDifference({Order(x.grandmasterPriority1, b->grandmasterPriority1),
                                         Order(x.clockClass, b->clockClass),
                                         Order(x.clockAccuracy, b->clockAccuracy),
                                         Order(x.offsetScaledLogVariance, b->offsetScaledLogVariance),
                                         Order(x.grandmasterPriority2, b->grandmasterPriority2),
                                         Order(x.grandmasterIdentity, b->grandmasterIdentity)}));
    }
    // With the same grandmaster, fewer stepsRemoved wins, then the lower sender clock identity,
    // then port number, then eth_num.
    return ToResult(FirstDifference({Order(x.stepsRemoved, b->stepsRemoved),
                                     Order(a->sourcePortIdentity.clockIdentity, bSender->clockIdentity),
                                     Order(a->sourcePortIdentity.portNumber, bSender->portNumber),
                                     Order(a->eth_num, bEthNum)}));
}

int compare_record(const ptp_master_record_t* a, const ptp_master_record_t* b)
{
    return compare_dataset(a, &b->sourcePortIdentity, b->eth_num, &b->announce);
}

void ptp_bmc_own_record(ptp_master_record_t* own)
{
    // Zeroing leaves stepsRemoved, eth_num, the counts and the other Announce fields at 0.
    std::memset(own, 0, sizeof(*own));
    own->sourcePortIdentity = gp_portDS->portIdentity;
    own->announce.grandmasterPriority1 = gp_defaultDS->priority1;
    own->announce.clockClass = gp_defaultDS->clockQuality.clockClass;
    own->announce.clockAccuracy = gp_defaultDS->clockQuality.clockAccuracy;
    own->announce.offsetScaledLogVariance = gp_defaultDS->clockQuality.offsetScaledLogVariance;
    own->announce.grandmasterPriority2 = gp_defaultDS->priority2;
    own->announce.grandmasterIdentity = gp_defaultDS->clockIdentity;
}

uint8_t decide_port_state(const ptp_master_record_t* best)
{
    const bool slaveOnly = gp_defaultDS->slaveOnly != 0;
    if (best == nullptr) {
        return slaveOnly ? PTP_STATE_LISTENING : PTP_STATE_MASTER;
    }
    if (slaveOnly) {
        return PTP_STATE_SLAVE;
    }
    ptp_master_record_t own;
    ptp_bmc_own_record(&own);
    // SAME is not a win, so a tie with the best record does not make this port MASTER.
    if (compare_record(&own, best) == PTP_BMC_A_BETTER) {
        return PTP_STATE_MASTER;
    }
    // For example, class 248 losing gives SLAVE and class 6 losing gives PASSIVE.
    return (gp_defaultDS->clockQuality.clockClass > CLOCK_CLASS_PASSIVE_MAX) ? PTP_STATE_SLAVE : PTP_STATE_PASSIVE;
}

bool ptp_bmc_same_data(const ptp_master_record_t* a, const ptp_master_record_t* b)
{
    const ptp_Announce_t& x = a->announce;
    const ptp_Announce_t& y = b->announce;
    // Neither the sender identity nor srcAddress is compared, so a new address alone still counts
    // as the same data.
    return x.currentUtcOffset == y.currentUtcOffset && x.grandmasterPriority1 == y.grandmasterPriority1 &&
           x.clockClass == y.clockClass && x.clockAccuracy == y.clockAccuracy &&
           x.offsetScaledLogVariance == y.offsetScaledLogVariance &&
           x.grandmasterPriority2 == y.grandmasterPriority2 && x.grandmasterIdentity == y.grandmasterIdentity &&
           x.stepsRemoved == y.stepsRemoved && x.timeSource == y.timeSource && a->flagField == b->flagField;
}

bool ptp_bmc_same_identity(const ptp_master_record_t* a, const ptp_master_record_t* b)
{
    // domainNumber is not part of the identity.
    return a->sourcePortIdentity.clockIdentity == b->sourcePortIdentity.clockIdentity &&
           a->sourcePortIdentity.portNumber == b->sourcePortIdentity.portNumber && a->eth_num == b->eth_num;
}
