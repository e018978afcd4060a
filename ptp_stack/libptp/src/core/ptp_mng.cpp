/*
 * Receives Management messages, checks that they are long enough and addressed to this clock and
 * port, and answers them unicast to the sender through the port they came in on.
 * ptp_mng_rcv_Management parses the body into a context and offers the TLV to an extension TLV
 * handler first. Otherwise it passes a MANAGEMENT TLV to HandleManagementTlv, which picks a GET,
 * SET or COMMAND handler from the built-in tables, then from the block's extension tables.
 * Handlers answer through send_response, send_acknowledge or send_error, which build the message
 * around a TLV at offset 48 and send it via SendReply. All of it reads the block that ptp_mng_open
 * stores in gp_mng and ptp_mng_close clears.
 */
#include "ptp_stack/libptp/src/core/ptp_mng.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_mng_get.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstring>

namespace {

// Body offsets (from the byte after the header).
constexpr uint32_t BODY_MIN = 14;     // targetPortIdentity, the two hop counts, actionField, reserved
constexpr uint32_t TLV_TYPE_END = 16; // the tlvType can be read
constexpr uint32_t TLV_BODY_MIN = 20; // tlvType, lengthField and managementId
// The TLV starts right after the 14 fixed body bytes, so OFFSET_TLV equals BODY_MIN. Its data
// follows tlvType, lengthField and managementId, 6 bytes later.
constexpr uint32_t OFFSET_TLV = 14;
constexpr uint32_t OFFSET_TLV_DATA = 20;
// Where TLV data starts in a whole message: 48 header-plus-Management bytes, then the 6 fixed TLV
// bytes.
constexpr uint32_t MESSAGE_TLV_DATA = PTP_MANAGEMENT_LENGTH + 6;

// An all-ones clockIdentity or portNumber 0xFFFF in targetPortIdentity addresses every clock or
// every port.
constexpr ptp_ClockIdentity_t ALL_CLOCKS = ~0ULL;
constexpr uint16_t ALL_PORTS = 0xFFFF;
// Actions from 5 up to this value are logged and dropped without a reply.
constexpr uint8_t ACTION_LAST = 15;

constexpr uint16_t ID_NULL_MANAGEMENT = 0x0000;
constexpr uint16_t ID_USER_DESCRIPTION = 0x0002;
constexpr uint16_t ID_SAVE_IN_NON_VOLATILE_STORAGE = 0x0003;
constexpr uint16_t ID_RESET_NON_VOLATILE_STORAGE = 0x0004;
constexpr uint16_t ID_INITIALIZE = 0x0005;
constexpr uint16_t ID_DOMAIN = 0x2007;
constexpr uint16_t ID_LOG_ANNOUNCE_INTERVAL = 0x2009;
constexpr uint16_t ID_ANNOUNCE_RECEIPT_TIMEOUT = 0x200A;
constexpr uint16_t ID_ENABLE_PORT = 0x200D;
constexpr uint16_t ID_DISABLE_PORT = 0x200E;

// Host events of the commands.
constexpr uint32_t EVENT_SAVE_IN_NON_VOLATILE_STORAGE = 23;
constexpr uint32_t EVENT_RESET_NON_VOLATILE_STORAGE = 24;
constexpr uint32_t EVENT_INITIALIZE = 25;
constexpr uint32_t EVENT_ENABLE_PORT = 26;
constexpr uint32_t EVENT_DISABLE_PORT = 27;

// Logged by each of the three body-length checks in ptp_mng_rcv_Management.
constexpr char LINE_LENGTH[] = "[LIBPTP](NOTICE)    --> Received Management: Incorrect messege length\n";

// The block between ptp_mng_open and ptp_mng_close, null otherwise. The public calls test it, and
// the handlers rely on ptp_mng_rcv_Management having done so.
ptp_mng_block_t* gp_mng = nullptr;

uint16_t Be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

ptp_net_addr_t Sender(const ptp_mng_context_t* context)
{
    const uint8_t* a = context->srcAddress;
    ptp_net_addr_t sender{};
    sender.ipAddress = (static_cast<uint32_t>(a[0]) << 24) | (static_cast<uint32_t>(a[1]) << 16) |
                       (static_cast<uint32_t>(a[2]) << 8) | a[3];
    std::memcpy(sender.macAddress, a + 4, sizeof(sender.macAddress));
    return sender;
}

// Builds the reply around the TLV already at offset 48 and sends it to the requester.
int SendReply(uint8_t* message, uint16_t tlvLength, uint8_t action, const ptp_mng_context_t* context)
{
    // Hops the request has already used: starting 5 and remaining 3 give 2, which the response
    // builder writes into both hop fields of the reply.
    const uint8_t hops = static_cast<uint8_t>(context->startingBoundaryHops - context->boundaryHops);
    const uint32_t length = ptp_message_create_Management_response(message, tlvLength, &context->header, hops, action);
    const ptp_net_addr_t sender = Sender(context);
    return ptp_net_snd_general_message(message, length, &sender, context->ethNum);
}

void LogErrTlvFailure(const ptp_mng_context_t* context)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG,
            "[LIBPTP](DEBUG)     --> Sent Management: Can't send Management message RESPONSE errTLV: id=%#06x\n",
            context->tlv.managementId);
}

// The action of an error reply: commands are acknowledged, the rest answered.
uint8_t ErrorAction(const ptp_mng_context_t* context)
{
    return context->actionField == PTP_MNG_ACTION_COMMAND ? PTP_MNG_ACTION_ACKNOWLEDGE : PTP_MNG_ACTION_RESPONSE;
}

// A NULL_MANAGEMENT SET changes nothing and answers an empty RESPONSE.
int SetNull(const ptp_mng_context_t* context)
{
    send_response(nullptr, 0, context);
    return 0;
}

int SetUserDescription(const ptp_mng_context_t* context)
{
    // The length byte must be there, and the text must fit both the TLV and the field.
    const uint32_t n = context->dataLength > 0 ? context->tlv.data[0] : 0;
    // Empty data fails. With dataLength 5, n 4 passes (the length byte plus 4 text bytes), while n
    // 5 fails because the text would run past the declared data.
    if (context->dataLength == 0 || n > PTP_MNG_USER_DESCRIPTION_MAX || n >= context->dataLength) {
        send_error(PTP_MNG_ACTION_RESPONSE, PTP_MNG_ERROR_WRONG_LENGTH, context);
        return 0;
    }
    gp_mng->userDescriptionLength = static_cast<uint8_t>(n);
    std::memcpy(gp_mng->userDescription, context->tlv.data + 1, n);
    // The reply is the same as a GET of USER_DESCRIPTION, so it echoes the text as now stored.
    return ptp_mng_get_user_description(context);
}

// A one-byte member set through its data-set setter and echoed back.
int SetMember(const ptp_mng_context_t* context, int (*setter)(uint8_t value))
{
    if (context->dataLength == 0) {
        send_error(PTP_MNG_ACTION_RESPONSE, PTP_MNG_ERROR_WRONG_LENGTH, context);
        return 0;
    }
    const uint8_t value = context->tlv.data[0];
    // The data-set setter decides what is valid; a refusal leaves the member unchanged and is
    // answered WRONG_VALUE.
    if (setter(value) != 0) {
        send_error(PTP_MNG_ACTION_RESPONSE, PTP_MNG_ERROR_WRONG_VALUE, context);
        return 0;
    }
    // The reply echoes the value and a reserved byte, the same 2-byte shape as the matching GET
    // reply.
    const uint8_t reply[2] = {value, 0};
    send_response(reply, sizeof(reply), context);
    return 0;
}

int SetDomain(const ptp_mng_context_t* context)
{
    return SetMember(context, ptp_set_domainNumber);
}

int SetLogAnnounceInterval(const ptp_mng_context_t* context)
{
    // The wire byte is read as signed, so 0xFE sets -2.
    return SetMember(context, [](uint8_t v) { return ptp_set_logAnnounceInterval(static_cast<int8_t>(v)); });
}

int SetAnnounceReceiptTimeout(const ptp_mng_context_t* context)
{
    return SetMember(context, ptp_set_announceReceiptTimeout);
}

int CommandNull(const ptp_mng_context_t* context)
{
    // A NULL_MANAGEMENT COMMAND only acknowledges.
    send_acknowledge(context);
    return 0;
}

// A command the host takes as an event when it switched the command on.
int HostCommand(const ptp_mng_context_t* context, uint8_t supported, uint32_t event)
{
    // A flag left 0 in cmdSupport answers NOT_SUPPORTED without raising the event.
    if (!supported) {
        send_error(PTP_MNG_ACTION_ACKNOWLEDGE, PTP_MNG_ERROR_NOT_SUPPORTED, context);
        return 0;
    }
    // The host's event runs before the acknowledge is built, so the command has already been taken
    // even if the send then fails.
    ptp_callback_execute(event, 0, 0);
    send_acknowledge(context);
    return 0;
}

// clang-format off
const ptp_mng_handler_t SET_TABLE[] = {
    {ID_NULL_MANAGEMENT,          SetNull},
    {ID_USER_DESCRIPTION,         SetUserDescription},
    {ID_DOMAIN,                   SetDomain},
    {ID_LOG_ANNOUNCE_INTERVAL,    SetLogAnnounceInterval},
    {ID_ANNOUNCE_RECEIPT_TIMEOUT, SetAnnounceReceiptTimeout},
};

const ptp_mng_handler_t COMMAND_TABLE[] = {
    {ID_NULL_MANAGEMENT,              CommandNull},
    {ID_SAVE_IN_NON_VOLATILE_STORAGE, [](const ptp_mng_context_t* c) {
         // These lambdas read cmdSupport when called, so a later ptp_mng_set_cmd_support_table
         // takes effect on the next command.
         return HostCommand(c, gp_mng->cmdSupport.saveInNonVolatileStorage, EVENT_SAVE_IN_NON_VOLATILE_STORAGE); }},
    {ID_RESET_NON_VOLATILE_STORAGE,   [](const ptp_mng_context_t* c) {
         return HostCommand(c, gp_mng->cmdSupport.resetNonVolatileStorage, EVENT_RESET_NON_VOLATILE_STORAGE); }},
    {ID_INITIALIZE,                   [](const ptp_mng_context_t* c) {
         return HostCommand(c, gp_mng->cmdSupport.initialize, EVENT_INITIALIZE); }},
    {ID_ENABLE_PORT,                  [](const ptp_mng_context_t* c) {
         return HostCommand(c, gp_mng->cmdSupport.enablePort, EVENT_ENABLE_PORT); }},
    {ID_DISABLE_PORT,                 [](const ptp_mng_context_t* c) {
         return HostCommand(c, gp_mng->cmdSupport.disablePort, EVENT_DISABLE_PORT); }},
};
// clang-format on

constexpr uint32_t SET_COUNT = sizeof(SET_TABLE) / sizeof(SET_TABLE[0]);
constexpr uint32_t COMMAND_COUNT = sizeof(COMMAND_TABLE) / sizeof(COMMAND_TABLE[0]);

ptp_mng_handler_fnc_t Find(const ptp_mng_handler_t* table, uint32_t count, uint16_t managementId)
{
    // A null table or a zero count finds nothing. When ids repeat, the first entry wins.
    for (uint32_t i = 0; table && i < count; ++i) {
        if (table[i].managementId == managementId) {
            return table[i].handler;
        }
    }
    return nullptr;
}

ptp_mng_tlv_handler_fnc_t FindTlv(uint16_t tlvType)
{
    // Extension TLV handlers match on tlvType alone, and ptp_mng_rcv_Management consults them
    // before its own MANAGEMENT handling, so an entry for type 1 takes over every MANAGEMENT TLV.
    for (uint32_t i = 0; gp_mng->tlvTable && i < gp_mng->tlvCount; ++i) {
        if (gp_mng->tlvTable[i].tlvType == tlvType) {
            return gp_mng->tlvTable[i].handler;
        }
    }
    return nullptr;
}

// The built-in handler of the action, then the extension's; none for a SET while remote SET is
// off.
ptp_mng_handler_fnc_t FindHandler(uint8_t action, uint16_t managementId)
{
    ptp_mng_handler_fnc_t handler = nullptr;
    // Built-in tables are searched first, so an extension entry that reuses a built-in id is never
    // reached.
    if (action == PTP_MNG_ACTION_GET) {
        uint32_t count = 0;
        const ptp_mng_handler_t* table = ptp_mng_get_table(&count);
        handler = Find(table, count, managementId);
        return handler ? handler : Find(gp_mng->getTable, gp_mng->getCount, managementId);
    }
    if (action == PTP_MNG_ACTION_SET) {
        if (!gp_mng->setEnabled) {
            return nullptr;
        }
        handler = Find(SET_TABLE, SET_COUNT, managementId);
        return handler ? handler : Find(gp_mng->setTable, gp_mng->setCount, managementId);
    }
    // Any action other than GET and SET is looked up in the COMMAND tables.
    handler = Find(COMMAND_TABLE, COMMAND_COUNT, managementId);
    return handler ? handler : Find(gp_mng->commandTable, gp_mng->commandCount, managementId);
}

bool ForThisPort(const ptp_mng_context_t& c)
{
    const ptp_PortIdentity_t& own = gp_portDS->portIdentity;
    // Clock and port must each match this port's identity or be the wildcard; a mismatch is logged
    // at DEBUG and dropped without a reply.
    if (c.targetPortIdentity.clockIdentity != ALL_CLOCKS && c.targetPortIdentity.clockIdentity != own.clockIdentity) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Received Management: for another clock\n");
        return false;
    }
    if (c.targetPortIdentity.portNumber != ALL_PORTS && c.targetPortIdentity.portNumber != own.portNumber) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Received Management: for another port\n");
        return false;
    }
    return true;
}

void FillContext(ptp_mng_context_t* c, const ptp_rcv_arg_t* arg)
{
    c->header = arg->header;
    // Reads the 14 fixed body bytes, which the caller has already checked are present.
    ptp_message_get_body_Management(&c->targetPortIdentity, &c->startingBoundaryHops, &c->boundaryHops, &c->actionField,
                                    arg->body);
    std::memcpy(c->srcAddress, arg->srcAddress, sizeof(c->srcAddress));
    c->ethNum = arg->ethNum;
}

// Steps 8 to 11: the MANAGEMENT TLV by its action.
void HandleManagementTlv(ptp_mng_context_t* c, const ptp_rcv_arg_t* arg)
{
    // tlvType, lengthField and managementId are read big-endian; data points into the received
    // body and is valid only during this call.
    const uint8_t* tlv = arg->body + OFFSET_TLV;
    c->tlv = {Be16(tlv), Be16(tlv + 2), Be16(tlv + 4), arg->body + OFFSET_TLV_DATA};
    const uint8_t action = c->actionField;
    // Responses and acknowledges from other nodes are not answered.
    if (action == PTP_MNG_ACTION_RESPONSE || action == PTP_MNG_ACTION_ACKNOWLEDGE) {
        return;
    }
    if (action > PTP_MNG_ACTION_ACKNOWLEDGE && action <= ACTION_LAST) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Received Management: unrecognized actionField: %#06x\n",
                action);
        return;
    }
    // The handler is looked up before the length is checked, so an unknown id is answered
    // NOT_SUPPORTED whatever its length.
    const ptp_mng_handler_fnc_t handler = FindHandler(action, c->tlv.managementId);
    if (!handler) {
        send_error(ErrorAction(c), PTP_MNG_ERROR_NOT_SUPPORTED, c);
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received Management: unsupported: action=%d id=%#06x\n",
                action, c->tlv.managementId);
        return;
    }
    // Compared unsigned: a lengthField below 2 claims more data than any message holds.
    const uint32_t present = arg->bodyLength - TLV_BODY_MIN;
    const uint32_t declared = static_cast<uint32_t>(c->tlv.lengthField) - 2U;
    // With bodyLength 24 and lengthField 6, 4 bytes are present and 4 declared, so the TLV is
    // accepted with dataLength 4. lengthField 8 declares 6 and is answered WRONG_LENGTH.
    if (present < declared) {
        send_error(ErrorAction(c), PTP_MNG_ERROR_WRONG_LENGTH, c);
        return;
    }
    // dataLength counts only the declared bytes; any bytes present beyond them are accepted and
    // not counted.
    c->dataLength = declared;
    (void)handler(c);
}

} // namespace

ptp_mng_block_t* ptp_mng_block()
{
    return gp_mng;
}

int ptp_mng_open(ptp_mng_block_t* block)
{
    // Apart from enabled, setEnabled and manufacturerIdentity, open leaves the block's fields as
    // the caller filled them.
    gp_mng = block;
    gp_mng->enabled = 1;
    gp_mng->setEnabled = 0;
    uint8_t mac[6] = {};
    ptp_net_get_mac_addr(mac, 0);
    // Built from the first three MAC bytes of port 0: 12:34:56:... gives 0x123456.
    ptp_mng_set_manufacturerIdentity((static_cast<uint32_t>(mac[0]) << 16) | (static_cast<uint32_t>(mac[1]) << 8) |
                                     mac[2]);
    return 0;
}

void ptp_mng_close()
{
    // After close, every setter here does nothing, ptp_mng_get_manufacturerIdentity returns 0, and
    // received Management messages are dropped.
    gp_mng = nullptr;
}

void ptp_mng_enable(uint8_t enable)
{
    if (gp_mng) {
        gp_mng->enabled = enable;
    }
}

void ptp_mng_enable_set(uint8_t enable)
{
    if (gp_mng) {
        gp_mng->setEnabled = enable;
    }
}

void ptp_mng_set_cmd_support_table(const ptp_mng_cmd_support_t* table)
{
    if (gp_mng && table) {
        gp_mng->cmdSupport = *table;
    }
}

void ptp_mng_set_manufacturerIdentity(uint32_t identity)
{
    if (gp_mng) {
        // Only the low 24 bits are kept, so 0x12345678 is stored as 0x345678.
        gp_mng->manufacturerIdentity = identity & 0xFFFFFF;
    }
}

uint32_t ptp_mng_get_manufacturerIdentity()
{
    return gp_mng ? gp_mng->manufacturerIdentity : 0;
}

namespace {

int SetText(char* field, uint8_t* fieldLength, uint32_t max, const char* text, uint32_t length)
{
    // A zero length clears the text even with a null pointer. The length byte carries the size and
    // no terminator is written.
    if (length > max || (length > 0 && !text)) {
        return PTP_MNG_ERR_PARAM;
    }
    std::memcpy(field, text, length);
    *fieldLength = static_cast<uint8_t>(length);
    return 0;
}

} // namespace

int ptp_set_productDescription(const char* text, uint32_t length)
{
    if (!gp_mng) {
        return PTP_MNG_ERR_PARAM;
    }
    return SetText(gp_mng->productDescription, &gp_mng->productDescriptionLength, PTP_MNG_PRODUCT_DESCRIPTION_MAX, text,
                   length);
}

int ptp_set_revisionData(const char* text, uint32_t length)
{
    if (!gp_mng) {
        return PTP_MNG_ERR_PARAM;
    }
    return SetText(gp_mng->revisionData, &gp_mng->revisionDataLength, PTP_MNG_REVISION_DATA_MAX, text, length);
}

void ptp_mng_set_handler_extension_table(const ptp_mng_handler_t* getTable, uint32_t getCount,
                                         const ptp_mng_handler_t* setTable, uint32_t setCount,
                                         const ptp_mng_handler_t* commandTable, uint32_t commandCount,
                                         const ptp_mng_tlv_handler_t* tlvTable, uint32_t tlvCount)
{
    if (!gp_mng) {
        return;
    }
    // A null table with count 0 removes that kind of extension. The block keeps the pointers, so
    // the tables must stay valid while registered.
    gp_mng->getTable = getTable;
    gp_mng->getCount = getCount;
    gp_mng->setTable = setTable;
    gp_mng->setCount = setCount;
    gp_mng->commandTable = commandTable;
    gp_mng->commandCount = commandCount;
    gp_mng->tlvTable = tlvTable;
    gp_mng->tlvCount = tlvCount;
}

int ptp_mng_rcv_Management(const ptp_rcv_arg_t* arg)
{
    // With no block, or with the responder disabled, the message is dropped silently.
    if (!gp_mng || !gp_mng->enabled) {
        return 0;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Management\n");
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n", arg->header.sequenceId);
    // Below 14 bytes, the target identity, hop counts and action can't be parsed.
    if (arg->bodyLength < BODY_MIN) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, LINE_LENGTH);
        return 0;
    }
    ptp_mng_context_t context{};
    FillContext(&context, arg);
    // Addressing is checked before the TLV, so a message for another clock is dropped even when
    // its TLV is short.
    if (!ForThisPort(context)) {
        return 0;
    }
    // A body that ends before its tlvType has none to read.
    if (arg->bodyLength < TLV_TYPE_END) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, LINE_LENGTH);
        return 0;
    }
    const uint16_t tlvType = Be16(arg->body + OFFSET_TLV);
    // The extension handler gets the TLV from its type to the end of the body. Its return value is
    // ignored and nothing more is done with the message.
    if (const ptp_mng_tlv_handler_fnc_t handler = FindTlv(tlvType)) {
        (void)handler(context.actionField, arg->body + OFFSET_TLV, arg->bodyLength - OFFSET_TLV);
        return 0;
    }
    // Other TLV types with no extension handler are dropped without a reply.
    if (tlvType != PTP_TLV_MANAGEMENT) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Received Management: unsupported tlvType: %u\n", tlvType);
        return 0;
    }
    // A MANAGEMENT TLV needs its 6 fixed bytes before HandleManagementTlv reads them.
    if (arg->bodyLength < TLV_BODY_MIN) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, LINE_LENGTH);
        return 0;
    }
    HandleManagementTlv(&context, arg);
    return 0;
}

void send_response(const uint8_t* data, uint16_t length, const ptp_mng_context_t* context)
{
    // The buffer is zeroed so reserved bytes go out as 0.
    uint8_t message[PTP_NET_MESSAGE_MAX] = {};
    // Data that would not fit after offset 54 is dropped without sending or logging.
    if (length > PTP_NET_MESSAGE_MAX - MESSAGE_TLV_DATA) {
        return;
    }
    const uint16_t tlvLength = ptp_message_set_tlv_Management(message, context->tlv.managementId, length);
    if (length > 0) {
        std::memcpy(message + MESSAGE_TLV_DATA, data, length);
    }
    // A reply built here is always a RESPONSE, whichever action the handler is serving.
    if (SendReply(message, tlvLength, PTP_MNG_ACTION_RESPONSE, context) != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG,
                "[LIBPTP](DEBUG)     --> Sent Management: Can't send Management message RESPONSE: id=%#06x\n",
                context->tlv.managementId);
    }
}

void send_acknowledge(const ptp_mng_context_t* context)
{
    uint8_t message[PTP_NET_MESSAGE_MAX] = {};
    // An acknowledge carries the request's managementId and no data.
    const uint16_t tlvLength = ptp_message_set_tlv_Management(message, context->tlv.managementId, 0);
    if (SendReply(message, tlvLength, PTP_MNG_ACTION_ACKNOWLEDGE, context) != 0) {
        LogErrTlvFailure(context);
    }
}

void send_error(uint8_t actionField, uint16_t managementErrorId, const ptp_mng_context_t* context)
{
    uint8_t message[PTP_NET_MESSAGE_MAX] = {};
    // The error TLV carries the request's managementId. The action comes from the caller, either
    // from ErrorAction or stated directly by the SET and COMMAND handlers.
    const uint16_t tlvLength = ptp_message_set_tlv_error_status(message, managementErrorId, context->tlv.managementId);
    if (SendReply(message, tlvLength, actionField, context) != 0) {
        LogErrTlvFailure(context);
    }
}
