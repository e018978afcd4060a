/*
 * Answers GET requests: each handler writes one data set, member or description big-endian into a
 * Writer_t and sends it to the requester with send_response. ptp_mng.cpp searches the table from
 * ptp_mng_get_table before any extension GET table, so these ids can't be overridden. The handlers
 * read the data sets through the gp_ pointers and the management block through ptp_mng_block. They
 * run only from the Management dispatch, which has already checked that the block exists.
 * ptp_mng_get_user_description also serves as the reply to a user-description SET.
 */
#include "ptp_stack/libptp/src/core/ptp_mng_get.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstring>

namespace {

// managementId values of the GET table.
constexpr uint16_t ID_NULL_MANAGEMENT = 0x0000;
constexpr uint16_t ID_CLOCK_DESCRIPTION = 0x0001;
constexpr uint16_t ID_USER_DESCRIPTION = 0x0002;
constexpr uint16_t ID_DEFAULT_DATA_SET = 0x2000;
constexpr uint16_t ID_CURRENT_DATA_SET = 0x2001;
constexpr uint16_t ID_PARENT_DATA_SET = 0x2002;
constexpr uint16_t ID_TIME_PROPERTIES_DATA_SET = 0x2003;
constexpr uint16_t ID_PORT_DATA_SET = 0x2004;
constexpr uint16_t ID_PRIORITY1 = 0x2005;
constexpr uint16_t ID_PRIORITY2 = 0x2006;
constexpr uint16_t ID_DOMAIN = 0x2007;
constexpr uint16_t ID_SLAVE_ONLY = 0x2008;
constexpr uint16_t ID_LOG_ANNOUNCE_INTERVAL = 0x2009;
constexpr uint16_t ID_ANNOUNCE_RECEIPT_TIMEOUT = 0x200A;
constexpr uint16_t ID_LOG_SYNC_INTERVAL = 0x200B;
constexpr uint16_t ID_VERSION_NUMBER = 0x200C;
constexpr uint16_t ID_TIME = 0x200F;
constexpr uint16_t ID_CLOCK_ACCURACY = 0x2010;
constexpr uint16_t ID_UTC_PROPERTIES = 0x2011;
constexpr uint16_t ID_TRACEABILITY_PROPERTIES = 0x2012;
constexpr uint16_t ID_TIMESCALE_PROPERTIES = 0x2013;
constexpr uint16_t ID_DELAY_MECHANISM = 0x6000;

constexpr uint16_t CLOCK_TYPE_ORDINARY = 0x8000;
constexpr uint16_t NETWORK_PROTOCOL_UDP_IPV4 = 1;
// Sent as length-prefixed text without its terminating NUL, so 10 bytes.
constexpr char PHYSICAL_LAYER_PROTOCOL[] = "IEEE 802.3";

// Flag octets of the data sets.
constexpr uint8_t FLAG_TWO_STEP = 0x01;
constexpr uint8_t FLAG_SLAVE_ONLY = 0x02;
constexpr uint8_t FLAG_LEAP61 = 0x01;
constexpr uint8_t FLAG_LEAP59 = 0x02;
constexpr uint8_t FLAG_UTC_OFFSET_VALID = 0x04;
constexpr uint8_t FLAG_PTP_TIMESCALE = 0x08;
constexpr uint8_t FLAG_TIME_TRACEABLE = 0x10;
constexpr uint8_t FLAG_FREQUENCY_TRACEABLE = 0x20;

// Room for the longest reply, CLOCK_DESCRIPTION with full texts.
constexpr uint32_t DATA_MAX = 300;

// Appends big-endian fields to a reply's data.
struct Writer_t {
    // Writes are not bounded by DATA_MAX, so a new reply must stay within it. The longest here,
    // CLOCK_DESCRIPTION with full texts, is 2 + 11 + 16 + 4 + 65 + 33 + 129 + 6 = 266 bytes.
    uint8_t bytes[DATA_MAX] = {};
    uint16_t length = 0;

    void U8(uint32_t v) { bytes[length++] = static_cast<uint8_t>(v); }
    void U16(uint32_t v)
    {
        U8(v >> 8);
        U8(v);
    }
    // U32(0x01020304) appends 01 02 03 04, most significant byte first.
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Raw(const void* data, uint32_t n)
    {
        std::memcpy(bytes + length, data, n);
        length = static_cast<uint16_t>(length + n);
    }
    // Writes a one-byte length, then the text. A length above 255 would wrap the length byte; the
    // text fields here hold at most 128.
    void Text(const char* text, uint32_t n)
    {
        U8(n);
        Raw(text, n);
    }
    void PortIdentity(const ptp_PortIdentity_t& id)
    {
        U64(id.clockIdentity);
        U16(id.portNumber);
    }
    // TLV data must have even length. A 4-byte user description gives 5 bytes and gets one pad
    // byte; a 5-byte one gives 6 and gets none.
    void PadToEven()
    {
        if (length % 2 != 0) {
            U8(0);
        }
    }
};

int Reply(const Writer_t& w, const ptp_mng_context_t* context)
{
    send_response(w.bytes, w.length, context);
    return 0;
}

// A single member: the value and a reserved byte.
int ReplyMember(uint8_t value, const ptp_mng_context_t* context)
{
    Writer_t w;
    w.U8(value);
    w.U8(0);
    return Reply(w, context);
}

// Sends an empty RESPONSE.
int GetNull(const ptp_mng_context_t* context)
{
    return Reply(Writer_t{}, context);
}

void PutProtocolAddress(Writer_t& w, uint32_t ethNum)
{
    // Writes two address parts for the port the request came in on, 16 bytes in all: the MAC with
    // length 6, then protocol 1 with length 4 and the IPv4 address.
    uint8_t mac[6] = {};
    ptp_net_get_mac_addr(mac, ethNum);
    w.U16(sizeof(mac));
    w.Raw(mac, sizeof(mac));
    w.U16(NETWORK_PROTOCOL_UDP_IPV4);
    w.U16(4);
    w.U32(ptp_net_get_ip_addr(ethNum));
}

int GetClockDescription(const ptp_mng_context_t* context)
{
    const ptp_mng_block_t& b = *ptp_mng_block();
    Writer_t w;
    // Clock type ordinary, then the physical-layer text.
    w.U16(CLOCK_TYPE_ORDINARY);
    w.Text(PHYSICAL_LAYER_PROTOCOL, sizeof(PHYSICAL_LAYER_PROTOCOL) - 1);
    PutProtocolAddress(w, context->ethNum);
    // manufacturerIdentity goes out as three bytes, high byte first, followed by one reserved
    // byte.
    w.U8(b.manufacturerIdentity >> 16);
    w.U16(b.manufacturerIdentity);
    w.U8(0);
    w.Text(b.productDescription, b.productDescriptionLength);
    w.Text(b.revisionData, b.revisionDataLength);
    w.Text(b.userDescription, b.userDescriptionLength);
    uint8_t profile[6] = {};
    // The 6-byte profile identifier comes from the profile module.
    ptp_profile_get_profile_identifier(profile);
    w.Raw(profile, sizeof(profile));
    w.PadToEven();
    return Reply(w, context);
}

int GetDefaultDataSet(const ptp_mng_context_t* context)
{
    const ptp_defaultDS_t& d = *gp_defaultDS;
    Writer_t w;
    // The flags byte holds two-step 0x01 and slave-only 0x02. The whole reply is 20 bytes.
    w.U8((d.twoStepFlag ? FLAG_TWO_STEP : 0) | (d.slaveOnly ? FLAG_SLAVE_ONLY : 0));
    w.U8(0);
    w.U16(d.numberPorts);
    w.U8(d.priority1);
    w.U8(static_cast<uint32_t>(d.clockQuality.clockClass));
    w.U8(d.clockQuality.clockAccuracy);
    w.U16(d.clockQuality.offsetScaledLogVariance);
    w.U8(d.priority2);
    w.U64(d.clockIdentity);
    w.U8(d.domainNumber);
    w.U8(0);
    return Reply(w, context);
}

int GetCurrentDataSet(const ptp_mng_context_t* context)
{
    const ptp_currentDS_t& c = *gp_currentDS;
    Writer_t w;
    w.U16(c.stepsRemoved);
    // Signed values go out as their two's-complement bits; the reply is 18 bytes.
    w.U64(static_cast<uint64_t>(c.offsetFromMaster));
    w.U64(static_cast<uint64_t>(c.meanPathDelay));
    return Reply(w, context);
}

int GetParentDataSet(const ptp_mng_context_t* context)
{
    const ptp_parentDS_t& p = *gp_parentDS;
    Writer_t w;
    // Writes 32 bytes in all.
    w.PortIdentity(p.parentPortIdentity);
    w.U8(p.parentStats);
    w.U8(0);
    w.U16(p.observedParentOffsetScaledLogVariance);
    w.U32(static_cast<uint32_t>(p.observedParentClockPhaseChangeRate));
    w.U8(p.grandmasterPriority1);
    w.U8(static_cast<uint32_t>(p.grandmasterClockQuality.clockClass));
    w.U8(p.grandmasterClockQuality.clockAccuracy);
    w.U16(p.grandmasterClockQuality.offsetScaledLogVariance);
    w.U8(p.grandmasterPriority2);
    w.U64(p.grandmasterIdentity);
    return Reply(w, context);
}

uint8_t UtcFlags(const ptp_timePropertiesDS_t& t)
{
    return static_cast<uint8_t>((t.leap61 ? FLAG_LEAP61 : 0) | (t.leap59 ? FLAG_LEAP59 : 0) |
                                (t.currentUtcOffsetValid ? FLAG_UTC_OFFSET_VALID : 0));
}

uint8_t TraceabilityFlags(const ptp_timePropertiesDS_t& t)
{
    return static_cast<uint8_t>((t.timeTraceable ? FLAG_TIME_TRACEABLE : 0) |
                                (t.frequencyTraceable ? FLAG_FREQUENCY_TRACEABLE : 0));
}

uint8_t TimescaleFlags(const ptp_timePropertiesDS_t& t)
{
    return t.ptpTimescale ? FLAG_PTP_TIMESCALE : 0;
}

int GetTimePropertiesDataSet(const ptp_mng_context_t* context)
{
    const ptp_timePropertiesDS_t& t = *gp_timePropertiesDS;
    Writer_t w;
    w.U16(static_cast<uint16_t>(t.currentUtcOffset));
    // All three flag groups share one byte: leap61, UTC offset valid and PTP timescale give 0x01 |
    // 0x04 | 0x08 = 0x0D.
    w.U8(UtcFlags(t) | TraceabilityFlags(t) | TimescaleFlags(t));
    w.U8(t.timeSource);
    return Reply(w, context);
}

int GetPortDataSet(const ptp_mng_context_t* context)
{
    const ptp_portDS_t& p = *gp_portDS;
    Writer_t w;
    // The reply is 26 bytes. Signed log intervals are sent as their raw byte, so -2 goes out as
    // 0xFE.
    w.PortIdentity(p.portIdentity);
    w.U8(p.portState + 1U); // the wire numbering starts at 1
    w.U8(static_cast<uint8_t>(p.logMinDelayReqInterval));
    w.U64(static_cast<uint64_t>(p.peerMeanPathDelay));
    w.U8(static_cast<uint8_t>(p.logAnnounceInterval));
    w.U8(p.announceReceiptTimeout);
    w.U8(static_cast<uint8_t>(p.logSyncInterval));
    w.U8(p.delayMechanism);
    w.U8(static_cast<uint8_t>(p.logMinPdelayReqInterval));
    w.U8(p.versionNumber);
    return Reply(w, context);
}

int GetTime(const ptp_mng_context_t* context)
{
    ptp_calc_t now{};
    // A failed clock read answers a zero time rather than sending no reply.
    if (ptp_dev_get_epoch(&now) != 0) {
        now = {};
    }
    ptp_Timestamp_t ts{};
    ptp_calc_conv_to_Timestamp(&ts, &now);
    Writer_t w;
    // The conversion writes straight into the buffer, and the count it returns becomes the reply
    // length.
    w.length = static_cast<uint16_t>(ptp_conv_Timestamp_to_array(w.bytes, &ts));
    return Reply(w, context);
}

int GetUtcProperties(const ptp_mng_context_t* context)
{
    const ptp_timePropertiesDS_t& t = *gp_timePropertiesDS;
    Writer_t w;
    w.U16(static_cast<uint16_t>(t.currentUtcOffset));
    // Writes the leap and UTC-valid flags only, then a reserved byte: 4 bytes.
    w.U8(UtcFlags(t));
    w.U8(0);
    return Reply(w, context);
}

int GetTraceabilityProperties(const ptp_mng_context_t* context)
{
    return ReplyMember(TraceabilityFlags(*gp_timePropertiesDS), context);
}

int GetTimescaleProperties(const ptp_mng_context_t* context)
{
    Writer_t w;
    // Writes the timescale flag and the time source, 2 bytes.
    w.U8(TimescaleFlags(*gp_timePropertiesDS));
    w.U8(gp_timePropertiesDS->timeSource);
    return Reply(w, context);
}

// clang-format off
const ptp_mng_handler_t GET_TABLE[] = {
    {ID_NULL_MANAGEMENT,          GetNull},
    {ID_CLOCK_DESCRIPTION,        GetClockDescription},
    {ID_USER_DESCRIPTION,         ptp_mng_get_user_description},
    {ID_DEFAULT_DATA_SET,         GetDefaultDataSet},
    {ID_CURRENT_DATA_SET,         GetCurrentDataSet},
    {ID_PARENT_DATA_SET,          GetParentDataSet},
    {ID_TIME_PROPERTIES_DATA_SET, GetTimePropertiesDataSet},
    {ID_PORT_DATA_SET,            GetPortDataSet},
    {ID_PRIORITY1,                [](const ptp_mng_context_t* c) { return ReplyMember(gp_defaultDS->priority1, c); }},
    {ID_PRIORITY2,                [](const ptp_mng_context_t* c) { return ReplyMember(gp_defaultDS->priority2, c); }},
    {ID_DOMAIN,                   [](const ptp_mng_context_t* c) { return ReplyMember(gp_defaultDS->domainNumber, c); }},
    {ID_SLAVE_ONLY,               [](const ptp_mng_context_t* c) { return ReplyMember(gp_defaultDS->slaveOnly, c); }},
    {ID_LOG_ANNOUNCE_INTERVAL,    [](const ptp_mng_context_t* c) {
                                      return ReplyMember(static_cast<uint8_t>(gp_portDS->logAnnounceInterval), c); }},
    {ID_ANNOUNCE_RECEIPT_TIMEOUT, [](const ptp_mng_context_t* c) {
                                      return ReplyMember(gp_portDS->announceReceiptTimeout, c); }},
    {ID_LOG_SYNC_INTERVAL,        [](const ptp_mng_context_t* c) {
                                      return ReplyMember(static_cast<uint8_t>(gp_portDS->logSyncInterval), c); }},
    {ID_VERSION_NUMBER,           [](const ptp_mng_context_t* c) { return ReplyMember(gp_portDS->versionNumber, c); }},
    {ID_TIME,                     GetTime},
    {ID_CLOCK_ACCURACY,           [](const ptp_mng_context_t* c) {
                                      return ReplyMember(gp_defaultDS->clockQuality.clockAccuracy, c); }},
    {ID_UTC_PROPERTIES,           GetUtcProperties},
    {ID_TRACEABILITY_PROPERTIES,  GetTraceabilityProperties},
    {ID_TIMESCALE_PROPERTIES,     GetTimescaleProperties},
    {ID_DELAY_MECHANISM,          [](const ptp_mng_context_t* c) { return ReplyMember(gp_portDS->delayMechanism, c); }},
};
// clang-format on

} // namespace

// count receives the number of entries. The table is static and lives as long as the process.
const ptp_mng_handler_t* ptp_mng_get_table(uint32_t* count)
{
    *count = sizeof(GET_TABLE) / sizeof(GET_TABLE[0]);
    return GET_TABLE;
}

int ptp_mng_get_user_description(const ptp_mng_context_t* context)
{
    // Also answers a successful user-description SET, so it returns what was just stored.
    const ptp_mng_block_t& b = *ptp_mng_block();
    Writer_t w;
    w.Text(b.userDescription, b.userDescriptionLength);
    w.PadToEven();
    return Reply(w, context);
}
