#include "ptp_stack/libptp/src/core/ptp_message.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"

namespace {

constexpr uint8_t OFFSET_SOURCE_PORT_IDENTITY = 20;
constexpr uint8_t OFFSET_SEQUENCE_ID = 30;
constexpr uint8_t LENGTH_MESSAGE_TYPE = 1;
constexpr uint8_t LENGTH_SOURCE_PORT_IDENTITY = 30;
constexpr uint8_t LENGTH_SEQUENCE_ID = 32;

uint16_t Be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

int ptp_header_get_messageType(const uint8_t* message, uint8_t length, uint8_t* messageType)
{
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
    ptp_conv_clockid_from_array(&identity->clockIdentity, message + OFFSET_SOURCE_PORT_IDENTITY);
    identity->portNumber = Be16(message + OFFSET_SOURCE_PORT_IDENTITY + 8);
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
