/*
 * Moves PTP messages between the host's packet threads and the stack's main loop through two fixed
 * rings, each guarded by its own mutex. On receipt, ptp_net_novu_set_rcv_ptp_pkt fetches the
 * hardware receive time for Sync and Delay_Req from the device port, copies the message into the
 * receive ring and raises PTP_EVENT_RCV_MESSAGE, which ptp_net_rcv_message waits on. Sends build a
 * complete frame in place in the send ring and raise PTP_EVENT_SND_MESSAGE for the host's send
 * thread; event messages then poll the device for their transmit time. ptp_net_novu_open must run
 * first, since it creates both mutexes and resets the addresses.
 */
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_pthread.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace {

// Passed with each mutex to the ptp_pthread wrappers and printed in lock and unlock errors.
constexpr const char* RCV_MUTEX = "g_rcv_queue.mutex";
constexpr const char* SND_MUTEX = "g_snd_queue.mutex";

// Message types read from the PTP header; only these two get a hardware receive time looked up.
constexpr uint8_t MSG_SYNC = 0;
constexpr uint8_t MSG_DELAY_REQ = 1;
// The header accessors take an 8-bit length and read at most 32 bytes.
constexpr uint32_t ACCESSOR_LENGTH_MAX = 255;
// Entries the transmit FIFO holds; a later one overwrites the oldest.
constexpr int TX_FIFO_DEPTH = 32;

// Frame layout: Ethernet, IPv4 (20 bytes, no options), UDP.
constexpr size_t ETH_DST = 0;
constexpr size_t ETH_SRC = 6;
constexpr size_t ETH_TYPE = 12;
constexpr size_t IP = 14;
constexpr size_t IP_HEADER_BYTES = 20;
// The UDP header starts at byte 34 (14 + 20), so the payload starts at byte 42, which is
// PTP_NET_FRAME_HEADER.
constexpr size_t UDP = IP + IP_HEADER_BYTES;
constexpr size_t UDP_HEADER_BYTES = 8;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint8_t IP_VERSION_IHL = 0x45;
constexpr uint8_t IP_TOS = 0xB8; // DSCP 46, expedited forwarding
constexpr uint16_t IP_DONT_FRAGMENT = 0x4000;
constexpr uint8_t IP_TTL = 1;
constexpr uint8_t IP_PROTO_UDP = 17;

// One receive-ring slot, with the same fields as ptp_net_rcv_t; rcvTime is zero whenever
// timestampValid is 0.
struct RcvRecord_t {
    uint8_t message[PTP_NET_MESSAGE_MAX];
    uint32_t length;
    uint8_t timestampValid;
    ptp_calc_t rcvTime;
    ptp_net_addr_t srcAddress;
    uint32_t ethNum;
};

// length counts the 42 header bytes plus the payload, at most 554, so it fits in 16 bits.
struct SndSlot_t {
    uint8_t frame[PTP_NET_FRAME_MAX];
    uint16_t length;
    uint32_t ethNum;
};

// Equal indices mean either empty or full, so notEmpty tells them apart: with 5 slots, five pushes
// bring writeIndex back to readIndex with notEmpty set, and that is full.
template <typename Slot_t>
struct Ring_t {
    Slot_t slots[PTP_NET_RING_SLOTS];
    uint32_t writeIndex;
    uint32_t readIndex;
    bool notEmpty;
    pthread_mutex_t mutex;

    bool Full() const { return notEmpty && writeIndex == readIndex; }
    void Clear()
    {
        writeIndex = 0;
        readIndex = 0;
        notEmpty = false;
    }
    void Pushed()
    {
        // Wraps from 4 back to 0.
        writeIndex = (writeIndex + 1) % PTP_NET_RING_SLOTS;
        notEmpty = true;
    }
    void Popped()
    {
        readIndex = (readIndex + 1) % PTP_NET_RING_SLOTS;
        // The ring is empty again once readIndex catches up with writeIndex.
        notEmpty = readIndex != writeIndex;
    }
};

// Index 0 of mac and ip is port 0 and index 1 is every other port. groupSet keeps ptp_net_start
// from replacing a group that ptp_net_novu_set_multicast_address already chose. identification
// numbers the IPv4 frames and wraps at 65536.
struct Addresses_t {
    uint8_t mac[2][6];
    uint8_t ip[2][4];
    bool groupSet;
    uint32_t groupAddress;
    uint8_t groupMac[6];
    uint16_t eventPort;
    uint16_t generalPort;
    uint16_t identification;
};

// Static storage starts these zeroed, but the mutexes are usable only after ptp_net_novu_open.
Ring_t<RcvRecord_t> g_rcv_queue;
Ring_t<SndSlot_t> g_snd_queue;
Addresses_t g_Addr; // under the send mutex

// Failures are reported as the calling function's.
bool LockAt(pthread_mutex_t* mutex, const char* name, const char* function, unsigned line)
{
    // On failure the lock is not held, so callers must skip the matching Unlock.
    if (ptp_pthread_mutex_lock(mutex, name) != 0) {
        PTP_LOG_ERR_AT(function, line, "pthread_mutex_lock() error: %s\n", name);
        return false;
    }
    return true;
}

void UnlockAt(pthread_mutex_t* mutex, const char* name, const char* function, unsigned line)
{
    if (ptp_pthread_mutex_unlock(mutex, name) != 0) {
        PTP_LOG_ERR_AT(function, line, "pthread_mutex_unlock() error: %s\n", name);
    }
}

#define Lock(mutex, name) LockAt(mutex, name, __func__, __LINE__)
#define Unlock(mutex, name) UnlockAt(mutex, name, __func__, __LINE__)

uint8_t AccessorLength(uint32_t length)
{
    // Clamping keeps long lengths from wrapping: 300 becomes 255, where a plain cast would give
    // 44.
    return static_cast<uint8_t>(std::min(length, ACCESSOR_LENGTH_MAX));
}

void PutBe16(uint8_t* at, uint16_t value)
{
    // Network (big-endian) order: 0x0800 is written as 08 00.
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* at, uint32_t value)
{
    PutBe16(at, static_cast<uint16_t>(value >> 16));
    PutBe16(at + 2, static_cast<uint16_t>(value));
}

uint32_t HostOrder(const uint8_t ip[4])
{
    // Bytes 192, 168, 1, 2 give 0xC0A80102.
    return (static_cast<uint32_t>(ip[0]) << 24) | (ip[1] << 16) | (ip[2] << 8) | ip[3];
}

void SetGroupLocked(uint32_t groupAddress)
{
    // RFC 1112: 01-00-5E and the low 23 bits of the group.
    g_Addr.groupSet = true;
    g_Addr.groupAddress = groupAddress;
    const uint8_t mac[6] = {0x01,
                            0x00,
                            0x5E,
                            static_cast<uint8_t>((groupAddress >> 16) & 0x7F),
                            static_cast<uint8_t>(groupAddress >> 8),
                            static_cast<uint8_t>(groupAddress)};
    std::memcpy(g_Addr.groupMac, mac, sizeof(mac));
}

uint16_t Ipv4Checksum(const uint8_t* header)
{
    // One's-complement sum of the ten 16-bit header words; the carry-fold loop adds overflow back
    // in, and the result is inverted.
    uint32_t sum = 0;
    for (size_t i = 0; i < IP_HEADER_BYTES; i += 2) {
        sum += static_cast<uint32_t>((header[i] << 8) | header[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The frame of a message into a send slot; called with the send mutex held.
void BuildFrameLocked(SndSlot_t& slot, const uint8_t* message, uint32_t length, const ptp_net_addr_t* dest,
                      uint32_t ethNum, uint16_t udpPort)
{
    // A null dest sends to the multicast group's MAC and address. The source MAC follows ethNum in
    // the same way as ptp_net_get_mac_addr.
    uint8_t* f = slot.frame;
    std::memcpy(f + ETH_DST, dest ? dest->macAddress : g_Addr.groupMac, 6);
    std::memcpy(f + ETH_SRC, g_Addr.mac[ethNum == 0 ? 0 : 1], 6);
    PutBe16(f + ETH_TYPE, ETHERTYPE_IPV4);
    uint8_t* ip = f + IP;
    ip[0] = IP_VERSION_IHL;
    ip[1] = IP_TOS;
    // IPv4 total length: a 44-byte message gives 72.
    PutBe16(ip + 2, static_cast<uint16_t>(length + IP_HEADER_BYTES + UDP_HEADER_BYTES));
    PutBe16(ip + 4, g_Addr.identification++);
    PutBe16(ip + 6, IP_DONT_FRAGMENT);
    ip[8] = IP_TTL;
    ip[9] = IP_PROTO_UDP;
    // The checksum is summed over the whole header, so its field must be zero first; it is filled
    // in after the addresses.
    PutBe16(ip + 10, 0);
    std::memcpy(ip + 12, g_Addr.ip[0], 4);
    PutBe32(ip + 16, dest ? dest->ipAddress : g_Addr.groupAddress);
    PutBe16(ip + 10, Ipv4Checksum(ip));
    uint8_t* udp = f + UDP;
    // The same port is used for source and destination.
    PutBe16(udp, udpPort);
    PutBe16(udp + 2, udpPort);
    PutBe16(udp + 4, static_cast<uint16_t>(length + UDP_HEADER_BYTES));
    // A zero UDP checksum means no checksum over IPv4.
    PutBe16(udp + 6, 0);
    if (length > 0) {
        std::memcpy(f + PTP_NET_FRAME_HEADER, message, length);
    }
    // A 44-byte message gives a 86-byte frame.
    slot.length = static_cast<uint16_t>(length + PTP_NET_FRAME_HEADER);
    slot.ethNum = ethNum;
}

int snd_ptp_message(const uint8_t* message, uint32_t length, const ptp_net_addr_t* dest, uint32_t ethNum,
                    bool eventPort)
{
    if (length > PTP_NET_MESSAGE_MAX) {
        PTP_LOG_ERR("snd_ptp_message: length over!\n");
        return PTP_NET_ERR_MUTEX; // a message too long shares the mutex failure's code
    }
    if (!Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        return PTP_NET_ERR_MUTEX;
    }
    int rc = 0;
    // A full ring drops this message and leaves the queued frames untouched.
    if (g_snd_queue.Full()) {
        PTP_LOG_ERR("snd_ptp_message: overflow!\n");
        rc = PTP_NET_ERR_FULL;
    } else {
        const uint16_t port = eventPort ? g_Addr.eventPort : g_Addr.generalPort;
        BuildFrameLocked(g_snd_queue.slots[g_snd_queue.writeIndex], message, length, dest, ethNum, port);
        g_snd_queue.Pushed();
        // The event is raised while the mutex is still held. The send thread clears it under the
        // same mutex only when the ring is empty, so a wake-up cannot be lost.
        ptp_sys_set_event(PTP_EVENT_SND_MESSAGE);
    }
    Unlock(&g_snd_queue.mutex, SND_MUTEX);
    return rc;
}

// The receive time of a Sync or Delay_Req: nullptr when found, otherwise why not.
const char* LookUpRcvTime(const uint8_t* message, uint8_t length, uint8_t type, uint32_t ethNum, ptp_calc_t* time)
{
    // Source identity and sequence id, together with type and port, are what the device matches a
    // receive timestamp by. The strings name ptp_net_novu_set_rcv_ptp_pkt, the only caller.
    ptp_PortIdentity_t source = {};
    if (ptp_header_get_sourcePortIdentity(message, length, &source) != 0) {
        return "ptp_net_novu_set_rcv_ptp_pkt() source identity\n";
    }
    uint16_t sequenceId = 0;
    if (ptp_header_get_sequenceId(message, length, &sequenceId) != 0) {
        return "ptp_net_novu_set_rcv_ptp_pkt() Seq Id\n";
    }
    if (ptp_dev_novu_get_rcv_tod(time, &source, type, sequenceId, ethNum) != 0) {
        return "ptp_net_novu_set_rcv_ptp_pkt() no timestamp\n";
    }
    return nullptr;
}

// Failures are reported as the calling function's.
int QueueRcv(const uint8_t* message, uint32_t length, uint32_t ethNum, uint32_t srcAddress, bool valid,
             const ptp_calc_t& time, const char* function, unsigned line)
{
    if (!LockAt(&g_rcv_queue.mutex, RCV_MUTEX, function, line)) {
        return PTP_NET_ERR_MUTEX;
    }
    int rc = 0;
    if (g_rcv_queue.Full()) {
        PTP_LOG_ERR_AT(function, line, "ptp_net_novu_set_rcv_ptp_pkt(): overflow!\n");
        rc = PTP_NET_ERR_FULL;
    } else {
        RcvRecord_t& r = g_rcv_queue.slots[g_rcv_queue.writeIndex];
        // length is at most 512 here because the caller checks it.
        std::memcpy(r.message, message, length);
        r.length = length;
        r.timestampValid = valid ? 1 : 0;
        r.rcvTime = valid ? time : ptp_calc_t{};
        // The host passes only the IPv4 address, so the MAC stays zero.
        r.srcAddress = ptp_net_addr_t{srcAddress, {}};
        r.ethNum = ethNum;
        g_rcv_queue.Pushed();
        ptp_sys_set_event(PTP_EVENT_RCV_MESSAGE);
    }
    UnlockAt(&g_rcv_queue.mutex, RCV_MUTEX, function, line);
    return rc;
}

// Takes the oldest record into the caller's; false when the ring is empty. Failures are
// reported as the calling function's.
bool TakeRcv(ptp_net_rcv_t* record, int& rc, const char* function, unsigned line)
{
    // A lock failure returns true with rc -11, so the caller reports it instead of waiting.
    if (!LockAt(&g_rcv_queue.mutex, RCV_MUTEX, function, line)) {
        rc = PTP_NET_ERR_MUTEX;
        return true;
    }
    // When the ring is empty, rc keeps the caller's value.
    const bool any = g_rcv_queue.notEmpty;
    if (any) {
        const RcvRecord_t& r = g_rcv_queue.slots[g_rcv_queue.readIndex];
        std::memcpy(record->message, r.message, r.length);
        record->length = r.length;
        record->timestampValid = r.timestampValid;
        record->rcvTime = r.timestampValid ? r.rcvTime : ptp_calc_t{};
        record->srcAddress = r.srcAddress;
        record->ethNum = r.ethNum;
        g_rcv_queue.Popped();
        rc = 0;
    }
    UnlockAt(&g_rcv_queue.mutex, RCV_MUTEX, function, line);
    return any;
}

} // namespace

int ptp_net_novu_open(const uint8_t mac1[6], const uint8_t mac2[6], const uint8_t ip1[4], const uint8_t ip2[4])
{
    // The send mutex is created first; if the receive mutex then fails, it is destroyed again so
    // nothing is left half open.
    if (ptp_pthread_mutex_init(&g_snd_queue.mutex, SND_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error: g_snd_queue.mutex\n");
        return PTP_NET_ERR_MUTEX;
    }
    if (ptp_pthread_mutex_init(&g_rcv_queue.mutex, RCV_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error: g_rcv_queue.mutex\n");
        (void)ptp_pthread_mutex_destroy(&g_snd_queue.mutex, SND_MUTEX);
        return PTP_NET_ERR_MUTEX;
    }
    // This also clears groupSet, both UDP ports and identification, so a reopen starts afresh.
    g_Addr = Addresses_t{};
    std::memcpy(g_Addr.mac[0], mac1, 6);
    std::memcpy(g_Addr.mac[1], mac2, 6);
    std::memcpy(g_Addr.ip[0], ip1, 4);
    std::memcpy(g_Addr.ip[1], ip2, 4);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_net_novu_open()\n");
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     src_mac_1=0x%x:0x%x:0x%x:0x%x:0x%x:0x%x\n", mac1[0], mac1[1], mac1[2],
            mac1[3], mac1[4], mac1[5]);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     src_ip_1=%u.%u.%u.%u\n", ip1[0], ip1[1], ip1[2], ip1[3]);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     src_mac_2=0x%x:0x%x:0x%x:0x%x:0x%x:0x%x\n", mac2[0], mac2[1], mac2[2],
            mac2[3], mac2[4], mac2[5]);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     src_ip_2=%u.%u.%u.%u\n", ip2[0], ip2[1], ip2[2], ip2[3]);
    g_rcv_queue.Clear();
    g_snd_queue.Clear();
    return 0;
}

int ptp_net_novu_close()
{
    // Failures are logged only; the result is always 0.
    if (ptp_pthread_mutex_destroy(&g_snd_queue.mutex, SND_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error: g_snd_queue.mutex\n");
    }
    if (ptp_pthread_mutex_destroy(&g_rcv_queue.mutex, RCV_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error: g_rcv_queue.mutex\n");
    }
    return 0;
}

void ptp_net_novu_set_src_ip_address(const uint8_t ip[4])
{
    // Changes only port 0's address. If the lock fails, the address stays as it was and nothing is
    // reported.
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        std::memcpy(g_Addr.ip[0], ip, 4);
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
}

void ptp_net_novu_set_src_mac_address(const uint8_t mac[6])
{
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        std::memcpy(g_Addr.mac[0], mac, 6);
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
}

void ptp_net_get_mac_addr(uint8_t mac[6], uint32_t ethNum)
{
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        std::memcpy(mac, g_Addr.mac[ethNum == 0 ? 0 : 1], 6);
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
}

uint32_t ptp_net_get_ip_addr(uint32_t ethNum)
{
    uint32_t address = 0;
    // 0 comes back on a lock failure as well as for an unset address.
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        address = HostOrder(g_Addr.ip[ethNum == 0 ? 0 : 1]);
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
    return address;
}

int ptp_net_start(uint32_t groupAddress, uint16_t eventPort, uint16_t generalPort)
{
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        // The group is set once here; a later start keeps the one already set.
        if (!g_Addr.groupSet) {
            SetGroupLocked(groupAddress);
        }
        g_Addr.eventPort = eventPort;
        g_Addr.generalPort = generalPort;
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
    // 0 even if the lock failed and nothing was stored.
    return 0;
}

int ptp_net_stop()
{
    return 0;
}

void ptp_net_novu_set_multicast_address(uint32_t groupAddress)
{
    if (Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        // Always replaces the group, and a later ptp_net_start keeps this one.
        SetGroupLocked(groupAddress);
        Unlock(&g_snd_queue.mutex, SND_MUTEX);
    }
}

int ptp_net_novu_set_rcv_ptp_pkt(const uint8_t* message, uint32_t length, uint32_t ethNum, uint32_t srcAddress)
{
    // The record holds 512 bytes; a longer message would overrun it.
    if (length > PTP_NET_MESSAGE_MAX) {
        PTP_LOG_ERR("ptp_net_novu_set_rcv_ptp_pkt() length over!\n");
        return PTP_NET_ERR_MESSAGE;
    }
    // Header reads use the clamped length, but the full length is queued.
    const uint8_t accessorLength = AccessorLength(length);
    uint8_t type = 0;
    if (ptp_header_get_messageType(message, accessorLength, &type) != 0) {
        PTP_LOG_ERR("ptp_net_novu_set_rcv_ptp_pkt() msg type failed\n");
        return PTP_NET_ERR_MESSAGE;
    }
    ptp_calc_t time = {};
    bool valid = false;
    // A Sync without its receive time is useless to the servo, so it is dropped with -10.
    if (type == MSG_SYNC) {
        const char* missing = LookUpRcvTime(message, accessorLength, type, ethNum, &time);
        if (missing) {
            PTP_LOG_ERR("%s", missing);
            return PTP_NET_ERR_MESSAGE;
        }
        valid = true;
    } else if (type == MSG_DELAY_REQ) {
        // A master answers with this time; without one the message still goes up, marked.
        valid = LookUpRcvTime(message, accessorLength, type, ethNum, &time) == nullptr;
    }
    // __func__ and __LINE__ make QueueRcv's errors appear as this function's.
    return QueueRcv(message, length, ethNum, srcAddress, valid, time, __func__, __LINE__);
}

int ptp_net_rcv_message(ptp_net_rcv_t* record)
{
    uint32_t woken = 0;
    for (;;) {
        // Clearing before the check matters: a message pushed after TakeRcv looks sets the event
        // again, so the wait returns at once. Clearing after the check could miss it.
        ptp_sys_clear_event(PTP_EVENT_RCV_MESSAGE);
        int rc = 0;
        if (TakeRcv(record, rc, __func__, __LINE__)) {
            return rc;
        }
        // woken starts at 0, so the queue is always checked first. An interrupt yields length 0
        // only when nothing is queued; otherwise the interrupt event stays set for the next call.
        if (woken & PTP_EVENT_RCV_INTERRUPT) {
            ptp_sys_clear_event(PTP_EVENT_RCV_INTERRUPT);
            record->length = 0;
            return 0;
        }
        if (ptp_sys_wait_event(PTP_EVENT_RCV_MESSAGE | PTP_EVENT_RCV_INTERRUPT, &woken) != 0) {
            return PTP_SYS_ERR;
        }
    }
}

void ptp_net_interrupt_rcv_message()
{
    ptp_sys_set_event(PTP_EVENT_RCV_INTERRUPT);
}

int ptp_net_snd_event_message(const uint8_t* message, uint32_t length, ptp_calc_t* txTime, const ptp_net_addr_t* dest,
                              uint32_t ethNum, uint16_t* hwSequenceId)
{
    const uint8_t accessorLength = AccessorLength(length);
    uint8_t type = 0;
    uint16_t sequenceId = 0;
    // Type and sequence id are read before queuing so the timestamp search knows what to match.
    if (ptp_header_get_messageType(message, accessorLength, &type) != 0 ||
        ptp_header_get_sequenceId(message, accessorLength, &sequenceId) != 0) {
        return PTP_NET_ERR_MESSAGE;
    }
    // Every send failure, ring full included, comes back as -11 here.
    if (snd_ptp_message(message, length, dest, ethNum, true) != 0) {
        return PTP_NET_ERR_MUTEX;
    }
    // An entry of another sequence id is left by an earlier message of this type whose
    // timestamp was not read in time (its send thread ran late); taking it would stamp this
    // message with the earlier one's time, a whole Sync interval off. It is passed over, so
    // that the FIFO does not stay one message behind from then on.
    for (int read = 0; read < TX_FIFO_DEPTH; ++read) {
        if (ptp_dev_novu_get_snd_tod(txTime, type, sequenceId, ethNum, hwSequenceId) != 0) {
            return PTP_NET_ERR_MESSAGE;
        }
        if (*hwSequenceId == sequenceId) {
            return 0;
        }
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   stale tx_timestamp of seqid=%u passed over\n",
                static_cast<unsigned>(*hwSequenceId));
    }
    return PTP_NET_ERR_MESSAGE;
}

int ptp_net_snd_general_message(const uint8_t* message, uint32_t length, const ptp_net_addr_t* dest, uint32_t ethNum)
{
    // General messages carry no timestamp, so there is no FIFO wait.
    return snd_ptp_message(message, length, dest, ethNum, false);
}

int ptp_net_novu_get_snd_ptp_pkt(uint8_t* frame, uint16_t* length, uint32_t* ethNum)
{
    uint32_t woken = 0;
    // A failed wait or lock returns 0, the same as finding nothing.
    if (ptp_sys_wait_event(PTP_EVENT_SND_MESSAGE, &woken) != 0 || !Lock(&g_snd_queue.mutex, SND_MUTEX)) {
        return 0;
    }
    int copied = 0;
    if (g_snd_queue.notEmpty) {
        const SndSlot_t& slot = g_snd_queue.slots[g_snd_queue.readIndex];
        // frame must hold PTP_NET_FRAME_MAX bytes.
        std::memcpy(frame, slot.frame, slot.length);
        *length = slot.length;
        *ethNum = slot.ethNum;
        g_snd_queue.Popped();
        copied = 1;
    }
    // The event stays set while frames remain, so the next call returns without blocking.
    if (!g_snd_queue.notEmpty) {
        ptp_sys_clear_event(PTP_EVENT_SND_MESSAGE);
    }
    Unlock(&g_snd_queue.mutex, SND_MUTEX);
    return copied;
}

int ptp_net_clear_timestamp_buffer()
{
    // Returns the device port's result unchanged.
    return ptp_dev_novu_clear_rcv_tod_buffer();
}
