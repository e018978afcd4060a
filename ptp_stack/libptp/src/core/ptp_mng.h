#pragma once
// Management messages addressed to this clock: GET of the data sets and single members, a few
// SETs and the COMMANDs the host takes as events, answered unicast to the sender through the
// network port the request came in on. Other modules add handlers through extension tables (the
// profile adds its TLV-type handler there). Main loop, under the application semaphore; the
// stack interface's setters take the same semaphore. The block lives in the stack context
// between ptp_mng_open and ptp_mng_close; every call does nothing without it.
//
// Remote SET is off at open: a host on the PTP network must not be able to move the unit off
// its domain or out of the intervals it was configured with. While off, every SET is answered
// NOT_SUPPORTED. When the host switches it on, the members go through the data-set setters, so
// a value they refuse is answered WRONG_VALUE and changes nothing.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

constexpr int PTP_MNG_ERR_PARAM = -5;
constexpr uint32_t PTP_MNG_PRODUCT_DESCRIPTION_MAX = 64;
constexpr uint32_t PTP_MNG_REVISION_DATA_MAX = 32;
constexpr uint32_t PTP_MNG_USER_DESCRIPTION_MAX = 128;

enum ptp_mng_tlv_type_e : uint16_t {
    PTP_TLV_MANAGEMENT = 1,
    PTP_TLV_MANAGEMENT_ERROR_STATUS = 2,
    PTP_TLV_ORGANIZATION_EXTENSION = 3,
};

enum ptp_mng_error_e : uint16_t {
    PTP_MNG_ERROR_RESPONSE_TOO_BIG = 1,
    PTP_MNG_ERROR_NO_SUCH_ID = 2,
    PTP_MNG_ERROR_WRONG_LENGTH = 3,
    PTP_MNG_ERROR_WRONG_VALUE = 4,
    PTP_MNG_ERROR_NOT_SETABLE = 5,
    PTP_MNG_ERROR_NOT_SUPPORTED = 6,
};

// The parsed MANAGEMENT TLV; data points into the received message.
struct ptp_mng_tlv_t {
    uint16_t tlvType;
    uint16_t lengthField;
    uint16_t managementId;
    const uint8_t* data;
};

// What every management handler gets.
struct ptp_mng_context_t {
    ptp_header_t header;
    ptp_PortIdentity_t targetPortIdentity;
    uint8_t startingBoundaryHops;
    uint8_t boundaryHops;
    uint8_t actionField;
    ptp_mng_tlv_t tlv;
    uint32_t dataLength;    // the data bytes declared by lengthField, all present
    uint8_t srcAddress[10]; // IPv4 address, then MAC
    uint32_t ethNum;
};

// Returns 0; a handler answers through the reply builders below.
typedef int (*ptp_mng_handler_fnc_t)(const ptp_mng_context_t* context);
// tlv points at the TLV's type; length counts the bytes from there to the end of the message.
typedef int (*ptp_mng_tlv_handler_fnc_t)(uint8_t actionField, const uint8_t* tlv, uint32_t length);

struct ptp_mng_handler_t {
    uint16_t managementId;
    ptp_mng_handler_fnc_t handler;
};

struct ptp_mng_tlv_handler_t {
    uint16_t tlvType;
    ptp_mng_tlv_handler_fnc_t handler;
};

// Which of the commands the host takes; 0 answers NOT_SUPPORTED.
struct ptp_mng_cmd_support_t {
    uint8_t saveInNonVolatileStorage;
    uint8_t resetNonVolatileStorage;
    uint8_t initialize;
    uint8_t enablePort;
    uint8_t disablePort;
};

struct ptp_mng_block_t {
    uint8_t enabled;
    ptp_mng_cmd_support_t cmdSupport;
    uint8_t productDescriptionLength;
    char productDescription[PTP_MNG_PRODUCT_DESCRIPTION_MAX];
    uint8_t revisionDataLength;
    char revisionData[PTP_MNG_REVISION_DATA_MAX];
    uint8_t userDescriptionLength;
    char userDescription[PTP_MNG_USER_DESCRIPTION_MAX];
    uint32_t manufacturerIdentity; // low 24 bits
    const ptp_mng_handler_t* getTable;
    uint32_t getCount;
    const ptp_mng_handler_t* setTable;
    uint32_t setCount;
    const ptp_mng_handler_t* commandTable;
    uint32_t commandCount;
    const ptp_mng_tlv_handler_t* tlvTable;
    uint32_t tlvCount;
    uint8_t setEnabled; // remote SET, 0 at open
};

// Stores the block, enables the responder and takes the manufacturer identity from port 0's
// MAC; 0.
int ptp_mng_open(ptp_mng_block_t* block);
void ptp_mng_close();
void ptp_mng_enable(uint8_t enable);
// Remote SET of the members the table offers; off at open.
void ptp_mng_enable_set(uint8_t enable);
void ptp_mng_set_cmd_support_table(const ptp_mng_cmd_support_t* table);
void ptp_mng_set_manufacturerIdentity(uint32_t identity);
uint32_t ptp_mng_get_manufacturerIdentity();
// 0, or -5 for a text longer than the field (nothing changed).
int ptp_set_productDescription(const char* text, uint32_t length);
int ptp_set_revisionData(const char* text, uint32_t length);
// Replaces all four tables at once; the tables must outlive their use.
void ptp_mng_set_handler_extension_table(const ptp_mng_handler_t* getTable, uint32_t getCount,
                                         const ptp_mng_handler_t* setTable, uint32_t setCount,
                                         const ptp_mng_handler_t* commandTable, uint32_t commandCount,
                                         const ptp_mng_tlv_handler_t* tlvTable, uint32_t tlvCount);

// The dispatch's handler; 0 always.
int ptp_mng_rcv_Management(const ptp_rcv_arg_t* arg);

// Reply builders, each sent to the request's sender through its port; a failed send is logged.
void send_response(const uint8_t* data, uint16_t length, const ptp_mng_context_t* context);
void send_acknowledge(const ptp_mng_context_t* context);
void send_error(uint8_t actionField, uint16_t managementErrorId, const ptp_mng_context_t* context);
