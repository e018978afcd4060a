#pragma once
// PTP message formats: the bytes of every message the stack builds, the reception checks and
// the parsing of received headers and bodies, and the common header's fields as the port
// layers read them. The builders and checks read the data sets (valid between OPEN and CLOSE)
// and run on the main loop under the application semaphore; the four sequence counters live
// as long as the process. The header accessors and body parsers are pure, any thread.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr int PTP_MESSAGE_ERR_PARAM = -5;

enum ptp_message_type_e : uint8_t {
    PTP_MSG_SYNC = 0,
    PTP_MSG_DELAY_REQ = 1,
    PTP_MSG_PDELAY_REQ = 2,
    PTP_MSG_PDELAY_RESP = 3,
    PTP_MSG_FOLLOW_UP = 8,
    PTP_MSG_DELAY_RESP = 9,
    PTP_MSG_PDELAY_RESP_FOLLOW_UP = 10,
    PTP_MSG_ANNOUNCE = 11,
    PTP_MSG_SIGNALING = 12,
    PTP_MSG_MANAGEMENT = 13,
};

constexpr uint32_t PTP_HEADER_LENGTH = 34;
constexpr uint32_t PTP_SYNC_LENGTH = 44;
constexpr uint32_t PTP_FOLLOW_UP_LENGTH = 44;
constexpr uint32_t PTP_DELAY_REQ_LENGTH = 44;
constexpr uint32_t PTP_DELAY_RESP_LENGTH = 54;
constexpr uint32_t PTP_ANNOUNCE_LENGTH = 64;
constexpr uint32_t PTP_MANAGEMENT_LENGTH = 48; // before the TLV
constexpr uint8_t PTP_LOG_INTERVAL_NONE = 0x7F;

enum ptp_management_action_e : uint8_t {
    PTP_MNG_ACTION_GET = 0,
    PTP_MNG_ACTION_SET = 1,
    PTP_MNG_ACTION_RESPONSE = 2,
    PTP_MNG_ACTION_COMMAND = 3,
    PTP_MNG_ACTION_ACKNOWLEDGE = 4,
};

// A received header in host form; flagField has octet 6 in its high byte.
struct ptp_header_t {
    uint8_t transportSpecific;
    uint8_t messageType;
    uint8_t versionPTP;
    uint16_t messageLength;
    uint8_t domainNumber;
    uint16_t flagField;
    int64_t correctionField;
    ptp_PortIdentity_t sourcePortIdentity;
    uint16_t sequenceId;
    uint8_t controlField;
    int8_t logMessageInterval;
};

// A received Announce body in host form, stored whole by the best-master module.
struct ptp_Announce_t {
    ptp_Timestamp_t originTimestamp;
    int16_t currentUtcOffset;
    uint8_t grandmasterPriority1;
    int32_t clockClass;
    uint8_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t grandmasterPriority2;
    ptp_ClockIdentity_t grandmasterIdentity;
    uint16_t stepsRemoved;
    uint32_t timeSource;
};

// Builders: each fills the message into buffer (room for its length) from the data sets and
// returns its length. Sync takes the Sync counter without advancing it, so that a Sync whose
// send fails leaves its number to the next one; Follow_Up takes it and advances it.
uint32_t ptp_message_create_Sync(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp);
uint32_t ptp_message_create_Follow_Up(uint8_t* buffer, const ptp_Timestamp_t* preciseOriginTimestamp);
uint32_t ptp_message_create_Delay_Req(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp, bool unicast);
// sequenceId and unicastFlag copied from the Delay_Req.
uint32_t ptp_message_create_Delay_Resp(uint8_t* buffer, const ptp_header_t* delayReq,
                                       const ptp_Timestamp_t* receiveTimestamp);
// originTimestamp may be null for zeros.
uint32_t ptp_message_create_Announce(uint8_t* buffer, const ptp_Timestamp_t* originTimestamp);
// Header and Management fields (both boundary-hop fields = boundaryHops) of a message carrying
// tlvLength TLV bytes from offset 48, which the caller writes; takes the Management counter.
uint32_t ptp_message_create_Management(uint8_t* buffer, uint16_t tlvLength, const ptp_PortIdentity_t* target,
                                       uint8_t boundaryHops, uint8_t action);
// A reply to request: its sequenceId, target = its sourcePortIdentity.
uint32_t ptp_message_create_Management_response(uint8_t* buffer, uint16_t tlvLength, const ptp_header_t* request,
                                                uint8_t boundaryHops, uint8_t action);
// The TLV of a Management message at offset 48, data (if any) written by the caller from offset
// 54; each returns the TLV's length for the builders above. MANAGEMENT: lengthField 2 + data.
uint16_t ptp_message_set_tlv_Management(uint8_t* buffer, uint16_t managementId, uint16_t dataLength);
// MANAGEMENT_ERROR_STATUS: lengthField 8, four reserved bytes 0 (a 60-byte message).
uint16_t ptp_message_set_tlv_error_status(uint8_t* buffer, uint16_t managementErrorId, uint16_t managementId);
// The 34 header bytes (1-33 zeroed first).
void create_header(uint8_t* buffer, uint8_t messageType, uint16_t length, uint16_t sequenceId, uint8_t control,
                   int8_t logInterval, bool unicast);

uint16_t ptp_message_get_sequenceId(const uint8_t* message);

// True when the message passes the reception checks, with header filled; the first failed
// check is logged at DEBUG. False outside OPEN..CLOSE.
bool ptp_message_check_and_get_header(ptp_header_t* header, const uint8_t* message, uint32_t length);

// Body parsers, from the byte after the header; callers check the body length first.
void ptp_message_get_body_Announce(ptp_Announce_t* announce, const uint8_t* body);
void ptp_message_get_body_Sync(ptp_Timestamp_t* originTimestamp, const uint8_t* body);
void ptp_message_get_body_Follow_Up(ptp_Timestamp_t* preciseOriginTimestamp, const uint8_t* body);
void ptp_message_get_body_Delay_Resp(ptp_Timestamp_t* receiveTimestamp, ptp_PortIdentity_t* requesting,
                                     const uint8_t* body);
void ptp_message_get_body_Management(ptp_PortIdentity_t* target, uint8_t* startingBoundaryHops, uint8_t* boundaryHops,
                                     uint8_t* actionField, const uint8_t* body);

// Each reads from a message of the given length (at most 255 counts: callers with longer
// messages pass 255) and returns 0, or -5 with the output untouched when it is too short.
// messageType: the low nibble of byte 0 (length at least 1).
int ptp_header_get_messageType(const uint8_t* message, uint8_t length, uint8_t* messageType);
// sourcePortIdentity: bytes 20-29 (length at least 30).
int ptp_header_get_sourcePortIdentity(const uint8_t* message, uint8_t length, ptp_PortIdentity_t* identity);
// sequenceId: bytes 30-31, big-endian (length at least 32).
int ptp_header_get_sequenceId(const uint8_t* message, uint8_t length, uint16_t* sequenceId);
