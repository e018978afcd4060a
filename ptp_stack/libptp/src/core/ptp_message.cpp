/*
 * Encodes and decodes PTP messages as big-endian byte buffers at fixed offsets. create_header
 * fills the common header from the live port, default and time-properties data sets, and each
 * create function adds its body and returns the length to send. Four process-wide counters supply
 * sequence ids, while replies echo the request's id. On receive, ptp_message_check_and_get_header
 * parses and filters the header, and the get_body functions read body fields given a pointer that
 * starts just past the header. Builders write into the caller's buffer, which must hold the full
 * message length.
 */
#include "ptp_stack/libptp/src/core/ptp_message.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"

#include <cstring>

namespace {

// Header offsets.
constexpr uint8_t OFFSET_VERSION = 1;
constexpr uint8_t OFFSET_LENGTH = 2;
constexpr uint8_t OFFSET_DOMAIN = 4;
constexpr uint8_t OFFSET_FLAGS = 6;
constexpr uint8_t OFFSET_CORRECTION = 8;
constexpr uint8_t OFFSET_SOURCE_PORT_IDENTITY = 20;
constexpr uint8_t OFFSET_SEQUENCE_ID = 30;
constexpr uint8_t OFFSET_CONTROL = 32;
constexpr uint8_t OFFSET_LOG_INTERVAL = 33;
constexpr uint8_t LENGTH_MESSAGE_TYPE = 1;
// These lengths are the end offsets of the fields they guard: 30 covers the port identity at
// 20..29, and 32 covers the sequence id at 30..31.
constexpr uint8_t LENGTH_SOURCE_PORT_IDENTITY = 30;
constexpr uint8_t LENGTH_SEQUENCE_ID = 32;
// ParseHeader reads up to octet 33, so a shorter buffer is rejected before any parsing.
constexpr uint32_t LENGTH_RECEIVED_MIN = 35;

// flagField, octet 6 and octet 7.
constexpr uint8_t FLAG_ALTERNATE_MASTER = 0x01;
constexpr uint8_t FLAG_TWO_STEP = 0x02;
constexpr uint8_t FLAG_UNICAST = 0x04;
constexpr uint8_t FLAG_LEAP61 = 0x01;
constexpr uint8_t FLAG_LEAP59 = 0x02;
constexpr uint8_t FLAG_UTC_OFFSET_VALID = 0x04;
constexpr uint8_t FLAG_PTP_TIMESCALE = 0x08;
constexpr uint8_t FLAG_TIME_TRACEABLE = 0x10;
constexpr uint8_t FLAG_FREQUENCY_TRACEABLE = 0x20;

// controlField per message.
constexpr uint8_t CONTROL_SYNC = 0;
constexpr uint8_t CONTROL_DELAY_REQ = 1;
constexpr uint8_t CONTROL_FOLLOW_UP = 2;
constexpr uint8_t CONTROL_DELAY_RESP = 3;
constexpr uint8_t CONTROL_MANAGEMENT = 4;
constexpr uint8_t CONTROL_ANNOUNCE = 5;

// Body offsets from the start of the message.
constexpr uint8_t OFFSET_BODY_TIMESTAMP = 34;
// The same octets mean different things in different messages: 44 is the requesting port in
// Delay_Resp and the UTC offset in Announce, and 34 is both the body timestamp and the management
// target port.
constexpr uint8_t OFFSET_REQUESTING_PORT = 44;
constexpr uint8_t OFFSET_UTC_OFFSET = 44;
constexpr uint8_t OFFSET_GM_PRIORITY1 = 47;
constexpr uint8_t OFFSET_GM_CLOCK_CLASS = 48;
constexpr uint8_t OFFSET_GM_ACCURACY = 49;
constexpr uint8_t OFFSET_GM_VARIANCE = 50;
constexpr uint8_t OFFSET_GM_PRIORITY2 = 52;
constexpr uint8_t OFFSET_GM_IDENTITY = 53;
constexpr uint8_t OFFSET_STEPS_REMOVED = 61;
constexpr uint8_t OFFSET_TIME_SOURCE = 63;
constexpr uint8_t OFFSET_TARGET_PORT = 34;
constexpr uint8_t OFFSET_STARTING_HOPS = 44;
constexpr uint8_t OFFSET_HOPS = 45;
constexpr uint8_t OFFSET_ACTION = 46;
// The TLV begins right after the management fields, which occupy octets 34 to 47.
constexpr uint8_t OFFSET_TLV = 48;
constexpr uint16_t TLV_MANAGEMENT = 1;
constexpr uint16_t TLV_MANAGEMENT_ERROR_STATUS = 2;
constexpr uint16_t TLV_HEADER_LENGTH = 4;
constexpr uint16_t ERROR_STATUS_LENGTH_FIELD = 8;

// Sequence counters of the process: never reset by CLOSE or OPEN.
uint16_t g_SyncSequenceId = 0;
uint16_t g_DelayReqSequenceId = 0;
uint16_t g_AnnounceSequenceId = 0;
uint16_t g_ManagementSequenceId = 0;

uint16_t Be16(const uint8_t* bytes)
{
    // Bytes {0x01, 0x40} give 0x0140.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void PutBe16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void PutPortIdentity(uint8_t* bytes, const ptp_PortIdentity_t* identity)
{
    // A port identity takes 10 bytes: 8 clock-identity bytes, then a 2-byte port number.
    ptp_conv_clockid_to_array(bytes, &identity->clockIdentity);
    PutBe16(bytes + 8, identity->portNumber);
}

void GetPortIdentity(ptp_PortIdentity_t* identity, const uint8_t* bytes)
{
    ptp_conv_clockid_from_array(&identity->clockIdentity, bytes);
    identity->portNumber = Be16(bytes + 8);
}

void PutTimestamp(uint8_t* bytes, const ptp_Timestamp_t* ts)
{
    if (ts) {
        (void)ptp_conv_Timestamp_to_array(bytes, ts);
    } else {
        // A null timestamp still fills the 10 bytes that a timestamp field takes, with zeros.
        std::memset(bytes, 0, 10);
    }
}

uint8_t TimePropertiesOctet()
{
    const ptp_timePropertiesDS_t& tp = *gp_timePropertiesDS;
    return static_cast<uint8_t>(
        (tp.leap61 ? FLAG_LEAP61 : 0) | (tp.leap59 ? FLAG_LEAP59 : 0) |
        (tp.currentUtcOffsetValid ? FLAG_UTC_OFFSET_VALID : 0) | (tp.ptpTimescale ? FLAG_PTP_TIMESCALE : 0) |
        (tp.timeTraceable ? FLAG_TIME_TRACEABLE : 0) | (tp.frequencyTraceable ? FLAG_FREQUENCY_TRACEABLE : 0));
}

void PutManagementFields(uint8_t* buffer, const ptp_PortIdentity_t* target, uint8_t boundaryHops, uint8_t action)
{
    PutPortIdentity(buffer + OFFSET_TARGET_PORT, target);
    buffer[OFFSET_STARTING_HOPS] = boundaryHops;
    buffer[OFFSET_HOPS] = boundaryHops;
    // Only the low nibble carries the action; the upper nibble and the following reserved octet
    // are written as zero.
    buffer[OFFSET_ACTION] = action & 0x0F;
    buffer[OFFSET_ACTION + 1] = 0;
}

bool Reject(const char* reason)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   ptp_message_check_and_get_header() false: %s\n", reason);
    return false;
}

void ParseHeader(ptp_header_t* header, const uint8_t* message)
{
    header->transportSpecific = message[0] >> 4;
    header->messageType = message[0] & 0x0F;
    header->versionPTP = message[OFFSET_VERSION] & 0x0F;
    header->messageLength = Be16(message + OFFSET_LENGTH);
    header->domainNumber = message[OFFSET_DOMAIN];
    header->flagField = Be16(message + OFFSET_FLAGS);
    uint64_t correction = 0;
    // Assembled big-endian over 8 bytes; the cast to int64 keeps the two's-complement sign, so
    // eight 0xFF bytes give -1.
    for (int i = 0; i < 8; ++i) {
        correction = (correction << 8) | message[OFFSET_CORRECTION + i];
    }
    header->correctionField = static_cast<int64_t>(correction);
    GetPortIdentity(&header->sourcePortIdentity, message + OFFSET_SOURCE_PORT_IDENTITY);
    header->sequenceId = Be16(message + OFFSET_SEQUENCE_ID);
    header->controlField = message[OFFSET_CONTROL];
    header->logMessageInterval = static_cast<int8_t>(message[OFFSET_LOG_INTERVAL]);
}

bool RefusesAlternateMaster(uint8_t messageType)
{
    return messageType == PTP_MSG_SYNC || messageType == PTP_MSG_FOLLOW_UP || messageType == PTP_MSG_DELAY_RESP ||
           messageType == PTP_MSG_ANNOUNCE;
}

} // namespace

void create_header(uint8_t* buffer, uint8_t messageType, uint16_t length, uint16_t sequenceId, uint8_t control,
                   int8_t logInterval, bool unicast)
{
    // Only header octets 1 to PTP_HEADER_LENGTH-1 are cleared and body bytes are left alone, so a
    // management TLV can be written before or after the header. Octet 0 is set next with its upper
    // nibble zero.
    std::memset(buffer + 1, 0, PTP_HEADER_LENGTH - 1);
    buffer[0] = messageType & 0x0F;
    buffer[OFFSET_VERSION] = gp_portDS->versionNumber & 0x0F;
    PutBe16(buffer + OFFSET_LENGTH, length);
    buffer[OFFSET_DOMAIN] = gp_defaultDS->domainNumber;
    // The two-step flag goes only on Sync and Pdelay_Resp, and only when the default data set is
    // two-step.
    const bool twoStep =
        (messageType == PTP_MSG_SYNC || messageType == PTP_MSG_PDELAY_RESP) && gp_defaultDS->twoStepFlag;
    // Octet 6 holds the message flags and octet 7 the time properties, so a flagField read
    // big-endian has octet 6 in its high byte.
    buffer[OFFSET_FLAGS] = static_cast<uint8_t>((twoStep ? FLAG_TWO_STEP : 0) | (unicast ? FLAG_UNICAST : 0));
    buffer[OFFSET_FLAGS + 1] = TimePropertiesOctet();
    PutPortIdentity(buffer + OFFSET_SOURCE_PORT_IDENTITY, &gp_portDS->portIdentity);
    PutBe16(buffer + OFFSET_SEQUENCE_ID, sequenceId);
    buffer[OFFSET_CONTROL] = control;
    buffer[OFFSET_LOG_INTERVAL] = static_cast<uint8_t>(logInterval);
}

uint32_t ptp_message_create_Sync(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp)
{
    // Sync reads the counter without advancing it, and the Follow_Up built next takes the same id
    // and then increments it. For example, both carry 5 and the next Sync carries 6, so each Sync
    // must be followed by its Follow_Up before the next Sync.
    create_header(buffer, PTP_MSG_SYNC, PTP_SYNC_LENGTH, g_SyncSequenceId, CONTROL_SYNC, gp_portDS->logSyncInterval,
                  false);
    PutTimestamp(buffer + OFFSET_BODY_TIMESTAMP, originTimestamp);
    return PTP_SYNC_LENGTH;
}

uint32_t ptp_message_create_Follow_Up(uint8_t* buffer, const ptp_Timestamp_t* preciseOriginTimestamp)
{
    create_header(buffer, PTP_MSG_FOLLOW_UP, PTP_FOLLOW_UP_LENGTH, g_SyncSequenceId++, CONTROL_FOLLOW_UP,
                  gp_portDS->logSyncInterval, false);
    PutTimestamp(buffer + OFFSET_BODY_TIMESTAMP, preciseOriginTimestamp);
    return PTP_FOLLOW_UP_LENGTH;
}

uint32_t ptp_message_create_Delay_Req(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp, bool unicast)
{
    create_header(buffer, PTP_MSG_DELAY_REQ, PTP_DELAY_REQ_LENGTH, g_DelayReqSequenceId++, CONTROL_DELAY_REQ,
                  static_cast<int8_t>(PTP_LOG_INTERVAL_NONE), unicast);
    PutTimestamp(buffer + OFFSET_BODY_TIMESTAMP, originTimestamp);
    return PTP_DELAY_REQ_LENGTH;
}

uint32_t ptp_message_create_Delay_Resp(uint8_t* buffer, const ptp_header_t* delayReq,
                                       const ptp_Timestamp_t* receiveTimestamp)
{
    // The request's octet 6 is the high byte of its parsed flagField, so the reply is unicast
    // exactly when the request was.
    const bool unicast = ((delayReq->flagField >> 8) & FLAG_UNICAST) != 0;
    // Echoes the request's sequence id so the slave can match the reply to its request.
    create_header(buffer, PTP_MSG_DELAY_RESP, PTP_DELAY_RESP_LENGTH, delayReq->sequenceId, CONTROL_DELAY_RESP,
                  gp_portDS->logMinDelayReqInterval, unicast);
    PutTimestamp(buffer + OFFSET_BODY_TIMESTAMP, receiveTimestamp);
    PutPortIdentity(buffer + OFFSET_REQUESTING_PORT, &delayReq->sourcePortIdentity);
    return PTP_DELAY_RESP_LENGTH;
}

uint32_t ptp_message_create_Announce(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp)
{
    create_header(buffer, PTP_MSG_ANNOUNCE, PTP_ANNOUNCE_LENGTH, g_AnnounceSequenceId++, CONTROL_ANNOUNCE,
                  gp_portDS->logAnnounceInterval, false);
    PutTimestamp(buffer + OFFSET_BODY_TIMESTAMP, originTimestamp);
    const ptp_parentDS_t& parent = *gp_parentDS;
    // Every octet from 34 to 63 is written here, with octet 46 as a reserved zero, so no earlier
    // buffer content leaks into the Announce body.
    PutBe16(buffer + OFFSET_UTC_OFFSET, static_cast<uint16_t>(gp_timePropertiesDS->currentUtcOffset));
    buffer[OFFSET_UTC_OFFSET + 2] = 0;
    buffer[OFFSET_GM_PRIORITY1] = parent.grandmasterPriority1;
    buffer[OFFSET_GM_CLOCK_CLASS] = static_cast<uint8_t>(parent.grandmasterClockQuality.clockClass);
    buffer[OFFSET_GM_ACCURACY] = parent.grandmasterClockQuality.clockAccuracy;
    PutBe16(buffer + OFFSET_GM_VARIANCE, parent.grandmasterClockQuality.offsetScaledLogVariance);
    buffer[OFFSET_GM_PRIORITY2] = parent.grandmasterPriority2;
    ptp_conv_clockid_to_array(buffer + OFFSET_GM_IDENTITY, &parent.grandmasterIdentity);
    PutBe16(buffer + OFFSET_STEPS_REMOVED, gp_currentDS->stepsRemoved);
    buffer[OFFSET_TIME_SOURCE] = static_cast<uint8_t>(gp_timePropertiesDS->timeSource);
    return PTP_ANNOUNCE_LENGTH;
}

uint32_t ptp_message_create_Management(uint8_t* buffer, uint16_t tlvLength, const ptp_PortIdentity_t* target,
                                       uint8_t boundaryHops, uint8_t action)
{
    // tlvLength is the value ptp_message_set_tlv_Management or ptp_message_set_tlv_error_status
    // returned, so the message length covers the TLV.
    const uint16_t length = static_cast<uint16_t>(PTP_MANAGEMENT_LENGTH + tlvLength);
    create_header(buffer, PTP_MSG_MANAGEMENT, length, g_ManagementSequenceId++, CONTROL_MANAGEMENT,
                  static_cast<int8_t>(PTP_LOG_INTERVAL_NONE), false);
    PutManagementFields(buffer, target, boundaryHops, action);
    return length;
}

uint32_t ptp_message_create_Management_response(uint8_t* buffer, uint16_t tlvLength, const ptp_header_t* request,
                                                uint8_t boundaryHops, uint8_t action)
{
    const uint16_t length = static_cast<uint16_t>(PTP_MANAGEMENT_LENGTH + tlvLength);
    // Reuses the request's sequence id and addresses the request's source port.
    create_header(buffer, PTP_MSG_MANAGEMENT, length, request->sequenceId, CONTROL_MANAGEMENT,
                  static_cast<int8_t>(PTP_LOG_INTERVAL_NONE), false);
    PutManagementFields(buffer, &request->sourcePortIdentity, boundaryHops, action);
    return length;
}

uint16_t ptp_message_set_tlv_Management(uint8_t* buffer, uint16_t managementId, uint16_t dataLength)
{
    uint8_t* tlv = buffer + OFFSET_TLV;
    PutBe16(tlv, TLV_MANAGEMENT);
    // The length field counts the managementId and the data, so a dataLength of 4 gives 6 and the
    // return adds the 4-byte TLV header to give 10.
    PutBe16(tlv + 2, static_cast<uint16_t>(2 + dataLength));
    PutBe16(tlv + 4, managementId);
    return static_cast<uint16_t>(TLV_HEADER_LENGTH + 2 + dataLength);
}

uint16_t ptp_message_set_tlv_error_status(uint8_t* buffer, uint16_t managementErrorId, uint16_t managementId)
{
    uint8_t* tlv = buffer + OFFSET_TLV;
    PutBe16(tlv, TLV_MANAGEMENT_ERROR_STATUS);
    // The 8 bytes are the error id, the managementId and 4 zero bytes; the return is 12 with the
    // TLV header.
    PutBe16(tlv + 2, ERROR_STATUS_LENGTH_FIELD);
    PutBe16(tlv + 4, managementErrorId);
    PutBe16(tlv + 6, managementId);
    std::memset(tlv + 8, 0, 4);
    return TLV_HEADER_LENGTH + ERROR_STATUS_LENGTH_FIELD;
}

uint16_t ptp_message_get_sequenceId(const uint8_t* message)
{
    return Be16(message + OFFSET_SEQUENCE_ID);
}

bool ptp_message_check_and_get_header(ptp_header_t* header, const uint8_t* message, uint32_t length)
{
    // Null data-set pointers reject every message without a log line.
    if (!gp_portDS || !gp_defaultDS) {
        return false;
    }
    if (length < LENGTH_RECEIVED_MIN) {
        return Reject("length");
    }
    ParseHeader(header, message);
    if (header->versionPTP != gp_portDS->versionNumber) {
        return Reject("versionNumber");
    }
    // An Announce from another domain passes this check.
    if (header->domainNumber != gp_defaultDS->domainNumber && header->messageType != PTP_MSG_ANNOUNCE) {
        return Reject("domainNumber");
    }
    // A message carrying this port's own identity is dropped, which covers a multicast send looped
    // back to this port.
    if (ptp_cmp_PortIdentity(&header->sourcePortIdentity, &gp_portDS->portIdentity) == 0) {
        return Reject("same port");
    }
    // The alternate-master bit sits in octet 6, the high byte of flagField.
    if (RefusesAlternateMaster(header->messageType) && ((header->flagField >> 8) & FLAG_ALTERNATE_MASTER)) {
        return Reject("alternate master");
    }
    return true;
}

void ptp_message_get_body_Announce(ptp_Announce_t* announce, const uint8_t* body)
{
    // body must lie exactly PTP_HEADER_LENGTH bytes into the message buffer, since the
    // message-start offsets are applied to m.
    const uint8_t* m = body - PTP_HEADER_LENGTH; // offsets below count from the message start
    ptp_conv_Timestamp_from_array(&announce->originTimestamp, m + OFFSET_BODY_TIMESTAMP);
    announce->currentUtcOffset = static_cast<int16_t>(Be16(m + OFFSET_UTC_OFFSET));
    announce->grandmasterPriority1 = m[OFFSET_GM_PRIORITY1];
    announce->clockClass = m[OFFSET_GM_CLOCK_CLASS];
    announce->clockAccuracy = m[OFFSET_GM_ACCURACY];
    announce->offsetScaledLogVariance = Be16(m + OFFSET_GM_VARIANCE);
    announce->grandmasterPriority2 = m[OFFSET_GM_PRIORITY2];
    ptp_conv_clockid_from_array(&announce->grandmasterIdentity, m + OFFSET_GM_IDENTITY);
    announce->stepsRemoved = Be16(m + OFFSET_STEPS_REMOVED);
    announce->timeSource = m[OFFSET_TIME_SOURCE];
}

void ptp_message_get_body_Sync(ptp_Timestamp_t* originTimestamp, const uint8_t* body)
{
    ptp_conv_Timestamp_from_array(originTimestamp, body);
}

void ptp_message_get_body_Follow_Up(ptp_Timestamp_t* preciseOriginTimestamp, const uint8_t* body)
{
    ptp_conv_Timestamp_from_array(preciseOriginTimestamp, body);
}

void ptp_message_get_body_Delay_Resp(ptp_Timestamp_t* receiveTimestamp, ptp_PortIdentity_t* requesting,
                                     const uint8_t* body)
{
    ptp_conv_Timestamp_from_array(receiveTimestamp, body);
    // Body-relative offsets are the message offsets minus PTP_HEADER_LENGTH.
    GetPortIdentity(requesting, body + (OFFSET_REQUESTING_PORT - PTP_HEADER_LENGTH));
}

void ptp_message_get_body_Management(ptp_PortIdentity_t* target, uint8_t* startingBoundaryHops, uint8_t* boundaryHops,
                                     uint8_t* actionField, const uint8_t* body)
{
    GetPortIdentity(target, body);
    *startingBoundaryHops = body[OFFSET_STARTING_HOPS - PTP_HEADER_LENGTH];
    *boundaryHops = body[OFFSET_HOPS - PTP_HEADER_LENGTH];
    *actionField = body[OFFSET_ACTION - PTP_HEADER_LENGTH] & 0x0F;
}

int ptp_header_get_messageType(const uint8_t* message, uint8_t length, uint8_t* messageType)
{
    // Each ptp_header_get_ function checks that length reaches the end of the field it reads, and
    // returns PTP_MESSAGE_ERR_PARAM without writing the output if it does not.
    if (length < LENGTH_MESSAGE_TYPE) {
        return PTP_MESSAGE_ERR_PARAM;
    }
    *messageType = message[0] & 0x0F;
    return 0;
}

int ptp_header_get_sourcePortIdentity(const uint8_t* message, uint8_t length, ptp_PortIdentity_t* identity)
{
    if (length < LENGTH_SOURCE_PORT_IDENTITY) {
        return PTP_MESSAGE_ERR_PARAM;
    }
    GetPortIdentity(identity, message + OFFSET_SOURCE_PORT_IDENTITY);
    return 0;
}

int ptp_header_get_sequenceId(const uint8_t* message, uint8_t length, uint16_t* sequenceId)
{
    if (length < LENGTH_SEQUENCE_ID) {
        return PTP_MESSAGE_ERR_PARAM;
    }
    *sequenceId = Be16(message + OFFSET_SEQUENCE_ID);
    return 0;
}
