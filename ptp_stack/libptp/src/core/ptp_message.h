#pragma once
// PTP message formats: the common header's fields as the port layers read them from a
// received or built message, without checking the rest of the message. Pure functions, any
// thread.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr int PTP_MESSAGE_ERR_PARAM = -5;

// Each reads from a message of the given length (at most 255 counts: callers with longer
// messages pass 255) and returns 0, or -5 with the output untouched when it is too short.
// messageType: the low nibble of byte 0 (length at least 1).
int ptp_header_get_messageType(const uint8_t* message, uint8_t length, uint8_t* messageType);
// sourcePortIdentity: bytes 20-29 (length at least 30).
int ptp_header_get_sourcePortIdentity(const uint8_t* message, uint8_t length, ptp_PortIdentity_t* identity);
// sequenceId: bytes 30-31, big-endian (length at least 32).
int ptp_header_get_sequenceId(const uint8_t* message, uint8_t length, uint16_t* sequenceId);
