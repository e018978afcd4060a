/*
 * Adapts the PTP stack's C interface to the IBrantelInterface calls, mostly by forwarding. PtpInit
 * and PtpOpen hand the register accessors to the stack's low-level layer and task, and PtpStart
 * sets the PTP port before starting the task. Packets pass in through PtpRcvPkt and out through
 * PtpSndPkt, which WakePtpSndPkt signals. The stack holds one master callback; g_Registered
 * records which facade owns it, and PtpMasterCbFunc turns each master record into a
 * BrantePtpMasterInfo_t for the stored user callback.
 */
#include "network/BrantelInterface.h"

#include "ptp_stack/libptp/src/core/ptp_bmc_mlist.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/libptp/libptp.h"
#include "ptp_stack/src/app/ptp_task_novu.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include <atomic>

namespace {

// GetPtpState reports 0 when the stack state cannot be read, 3 when the stack is a slave, and 2 in
// any other state.
constexpr unsigned STATE_NOT_OPEN = 0;
constexpr unsigned STATE_NOT_LOCKED = 2;
constexpr unsigned STATE_LOCKED = 3;
// Levels 8 and above are replaced by level 2.
constexpr uint32_t FALLBACK_LOG_LEVEL = 2;
constexpr uint32_t LOG_LEVEL_LIMIT = 8;
constexpr uint32_t MAC_BLOCK_INDEX = 0;

// The facade the stack's master callback is registered with; only that one unregisters it.
std::atomic<BrantelInterface*> g_Registered{nullptr};

// The first byte is the most significant, so {10, 0, 0, 1} gives 0x0A000001.
uint32_t HostOrderAddress(const uint8_t bytes[4])
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The six bytes fill the low 48 bits, first byte highest.
uint64_t MacValue(const uint8_t bytes[6])
{
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

BrantelInterface::~BrantelInterface()
{
    BrantelInterface* self = this;
    // The stack callback is removed only if this object is still the registered one; a facade
    // registered later keeps its callback.
    if (g_Registered.compare_exchange_strong(self, nullptr)) {
        ptp_set_master_callback_fn(nullptr, nullptr);
    }
}

void BrantelInterface::PtpInit(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, uint32_t timerBase,
                               uint32_t macBase)
{
    brantel_ll_api.porvane[0].init(read, write, readBlock, macBase, MAC_BLOCK_INDEX);
    brantel_ll_api.ptp.init(read, write, timerBase);
}

unsigned BrantelInterface::GetPtpState()
{
    uint32_t state = 0;
    if (libptp_get_ptp_state(&state) != 0) {
        return STATE_NOT_OPEN;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   *p_state = %d\n", static_cast<int>(state));
    return state == PTP_STATE_SLAVE ? STATE_LOCKED : STATE_NOT_LOCKED;
}

void BrantelInterface::SetLogLevel(BrantelLogLevel_e level)
{
    ptp_set_log_level(level < LOG_LEVEL_LIMIT ? static_cast<uint32_t>(level) : FALLBACK_LOG_LEVEL);
}

int BrantelInterface::SetGrandMasterDomain(uint8_t domain)
{
    return libptp_set_domainNumber(domain);
}

int BrantelInterface::SetPtpLogAnnounceInterval(int8_t interval)
{
    return libptp_set_logAnnounceInterval(interval);
}

void BrantelInterface::SetPtpIpAddress(const uint8_t address[4], const uint8_t mac[6])
{
    ptp_net_novu_set_src_ip_address(address);
    ptp_net_novu_set_src_mac_address(mac);
}

int BrantelInterface::PtpOpen(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, const uint8_t mac1[6],
                              const uint8_t address1[4], const uint8_t mac2[6], const uint8_t address2[4], uint8_t flag)
{
    return ptp_task_novu_open(read, write, readBlock, mac1, mac2, address1, address2, flag);
}

int BrantelInterface::PtpStart(uint32_t port)
{
    (void)brantel_ll_api.porvane[0].SetPtpPort(port);
    return ptp_task_novu_start();
}

int BrantelInterface::PtpStop()
{
    return ptp_task_novu_stop();
}

int BrantelInterface::PtpClose()
{
    return ptp_task_novu_close();
}

int BrantelInterface::PtpRcvPkt(const uint8_t* message, uint32_t length, uint32_t port, uint32_t sourceAddress)
{
    return ptp_net_novu_set_rcv_ptp_pkt(message, length, port, sourceAddress);
}

int BrantelInterface::PtpSndPkt(uint8_t* frame, uint16_t* length, uint32_t* port)
{
    // The stack returns 1 when a frame was taken; that is mapped to 0, and every other result to
    // -1.
    return ptp_net_novu_get_snd_ptp_pkt(frame, length, port) == 1 ? 0 : -1;
}

void BrantelInterface::GetPtpSampleOffset(int32_t* seconds, int32_t* nanoseconds)
{
    brantel_ll_api.ptp.get_sample_offset(seconds, nanoseconds);
}

void BrantelInterface::SetBrantelMasterCbFunc(MasterCb_t callback, void* context)
{
    // The stack callback is installed before m_Callback is stored, so a report arriving in between
    // finds no callback and is dropped. The last caller replaces any earlier registration.
    ptp_set_master_callback_fn(PtpMasterCbFunc, this);
    g_Registered = this;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Callback = callback;
    m_Context = context;
}

void BrantelInterface::WakePtpSndPkt()
{
    ptp_sys_set_event(PTP_EVENT_SND_MESSAGE);
}

IBrantelInterface::BrantePtpMasterInfo_t BrantelInterface::ToMasterInfo(const ptp_master_record_t& master)
{
    BrantePtpMasterInfo_t info = {};
    info.domainNumber = master.domainNumber;
    info.ptpmasterSrcIpAddress = HostOrderAddress(master.srcAddress);
    // The MAC bytes are read from the four bytes following the IPv4 address in srcAddress.
    info.ptpmasterSrcMacAddress = MacValue(master.srcAddress + 4);
    info.priority1 = master.announce.grandmasterPriority1;
    info.priority2 = master.announce.grandmasterPriority2;
    info.clockIdentity = master.announce.grandmasterIdentity;
    info.clockClass = master.announce.clockClass;
    info.clockAccuracy = master.announce.clockAccuracy;
    info.timeSource = static_cast<int32_t>(master.announce.timeSource);
    info.isSyncMaster = master.selected;
    return info;
}

void BrantelInterface::PtpMasterCbFunc(void* context, const ptp_master_record_t* master, uint32_t event)
{
    auto* self = static_cast<BrantelInterface*>(context);
    if (!self || !master) {
        return;
    }
    MasterCb_t callback = nullptr;
    void* callbackContext = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->m_Lock);
        callback = self->m_Callback;
        callbackContext = self->m_Context;
    }
    // Reports are dropped while either the callback or its context is null.
    if (!callback || !callbackContext) {
        return;
    }
    BrantePtpMasterInfo_t info = ToMasterInfo(*master);
    callback(callbackContext, info, static_cast<BrantelPtpMasterEventType_e>(event));
}
