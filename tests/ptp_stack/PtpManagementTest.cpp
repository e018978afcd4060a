// Management on an opened stack over the packet port rig: requests built here go through the
// receive dispatch, replies are taken from the send ring and checked byte for byte and through
// tshark. Covers GET of data sets and CLOCK_DESCRIPTION, the length and NOT_SUPPORTED errors,
// host commands with their switches, the target filter, the user description's padding, remote
// SET off at open and through the data-set setters when switched on, and malformed requests.
#include "ptp_stack/libptp/src/core/ptp_mng.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPcap.h"
#include "support/PtpStackRig.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace PtpManagementTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpNetPortRig;
using TestSupport::PtpPcap;
using TestSupport::PtpStackRig;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t PTP = 42; // Ethernet, IPv4 and UDP headers before the message
// Offset of the IPv4 destination address in a frame: 14 bytes of Ethernet header plus 16 into the
// IPv4 header.
constexpr size_t DEST_IP = 30;
constexpr uint32_t REQUESTER_IP = 0x7F000002;
// An all-ones target clock identity, together with port 0xFFFF, addresses every clock and every
// port, so the default request is answered by any stack.
constexpr uint64_t ALL = ~0ULL;
// The port MAC 00:11:22:33:44:55 with FF FE put between its third and fourth bytes.
constexpr uint64_t OWN_CLOCK = 0x001122FFFE334455ULL; // from the rig's port MAC

// One management request: the defaults make a GET of id 0 to every clock and port, carried in a
// MANAGEMENT TLV (type 1) whose lengthField counts the id plus the data.
struct Request_t {
    uint8_t action = 0;
    uint16_t id = 0;
    Bytes data = {};
    int lengthField = -1; // -1: 2 + data
    uint64_t targetClock = ALL;
    uint16_t targetPort = 0xFFFF;
    uint16_t tlvType = 1;
    size_t cut = 0; // bytes taken off the end
};

// Writes the low `bytes` bytes of value big-endian, filling from the last byte backwards; 0x2005
// with bytes 2 gives 0x20 then 0x05. at() throws instead of writing past the frame.
void PutBe(Bytes& m, size_t at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        m.at(at + i) = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Reads up to 4 bytes big-endian; a wider read would shift the high bytes out of the uint32_t.
uint32_t Be(const Bytes& m, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | m.at(at + i);
    }
    return v;
}

// Lays out the management body after the 34-byte common header: target port identity at 34..43,
// hops at 44 and 45, action at 46, TLV type at 48, lengthField at 50, id at 52, data from 54. A
// GET without data is 54 bytes with lengthField 2.
Bytes Message(const Request_t& r)
{
    Bytes m = PtpStackRig::Message(PTP_MSG_MANAGEMENT, 0x4242, 54 + r.data.size());
    // Clears whatever the rig put after the common header, so reserved bytes and the byte at 47
    // are zero.
    std::fill(m.begin() + 34, m.end(), 0);
    PutBe(m, 34, r.targetClock, 8);
    PutBe(m, 42, r.targetPort, 2);
    m[44] = 3; // startingBoundaryHops
    m[45] = 1; // boundaryHops: the reply carries 2 in both
    m[46] = r.action;
    PutBe(m, 48, r.tlvType, 2);
    // An explicit lengthField lets a case claim more or fewer bytes than the data holds; the
    // default counts the 2-byte id plus the data.
    PutBe(m, 50, r.lengthField < 0 ? 2 + r.data.size() : static_cast<uint64_t>(r.lengthField), 2);
    PutBe(m, 52, r.id, 2);
    std::copy(r.data.begin(), r.data.end(), m.begin() + 54);
    // The cut comes after the lengthField is written, so the TLV claims bytes the message no
    // longer has.
    m.resize(m.size() - r.cut);
    // messageLength is rewritten last so it matches the cut size; only the body, not the header,
    // is then inconsistent.
    PutBe(m, 2, m.size(), 2);
    return m;
}

class PtpManagement : public ::testing::Test {
protected:
    // m_Stack is constructed before this body runs, so the stack is already open when the port is
    // put into LISTENING.
    PtpManagement() { PtpStackRig::Enter(PTP_STATE_LISTENING); }

    // Hands the request to ptp_rcv_handler in a receive record, as the network side would, so it
    // passes header parsing and dispatch before reaching management.
    static void Receive(const Request_t& r)
    {
        const Bytes m = Message(r);
        ptp_net_rcv_t record = {};
        std::memcpy(record.message, m.data(), m.size());
        record.length = static_cast<uint32_t>(m.size());
        record.srcAddress.ipAddress = REQUESTER_IP;
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x02};
        std::memcpy(record.srcAddress.macAddress, mac, sizeof(mac));
        // The handler returns 0 also for requests it refuses or drops; tests tell them apart by
        // the reply alone.
        EXPECT_EQ(ptp_rcv_handler(&record), 0);
    }

    // The reply to the request, or an empty frame when nothing was sent.
    Bytes Ask(const Request_t& r)
    {
        // Any reply is queued on the rig's send ring during this call, so it is taken right after.
        Receive(r);
        const std::vector<Bytes> frames = m_Stack.TakeQueuedFrames();
        // More than one frame would mean the request caused extra sends; only the first is
        // returned.
        EXPECT_LE(frames.size(), 1U) << "one reply per request";
        if (frames.empty()) {
            return {};
        }
        // Kept so the tshark test can dissect every reply in the order it was sent.
        m_Replies.push_back(frames[0]);
        return frames[0];
    }

    // SLAVE sends its first Delay_Req at once; that is not what these tests look at.
    void EnterSlave()
    {
        PtpStackRig::Enter(PTP_STATE_SLAVE);
        (void)m_Stack.TakeQueuedFrames();
    }

    // The message's bytes from the TLV on.
    static Bytes Tlv(const Bytes& frame) { return Bytes(frame.begin() + PTP + 48, frame.end()); }

    // Owns the opened stack and its send ring for the test's lifetime.
    PtpStackRig m_Stack;
    // Every non-empty reply Ask returned, in order.
    std::vector<Bytes> m_Replies;
};

TEST_F(PtpManagement, GetDefaultDataSetIsAnsweredToTheSenderByteForByte)
{
    const Bytes reply = Ask({PTP_MNG_ACTION_GET, 0x2000});
    ASSERT_FALSE(reply.empty());
    // Read at DEST_IP, 30 bytes into the frame.
    EXPECT_EQ(Be(reply, DEST_IP, 4), REQUESTER_IP) << "unicast to the requester";
    const Bytes head(reply.begin() + PTP, reply.begin() + PTP + 48);
    // Low nibble 0x0D is the management messageType; the high nibble is 0.
    EXPECT_EQ(head[0], 0x0D);
    // messageLength 74 is the 48-byte management head plus a 26-byte TLV: 4 bytes of type and
    // length, the 2-byte id and 20 data bytes.
    EXPECT_EQ(Be(head, 2, 2), 74U);
    // The opened stack's domain, the same 127 other tests check in gp_defaultDS.
    EXPECT_EQ(head[4], 127) << "domain";
    EXPECT_EQ(Be(head, 30, 2), 0x4242U) << "the request's sequenceId";
    // controlField 4 and logMessageInterval 0x7F, the values a management message carries.
    EXPECT_EQ(head[32], 4);
    EXPECT_EQ(head[33], 0x7F);
    // The reply's target port identity is taken from the request's source port identity.
    const Bytes target(head.begin() + 34, head.begin() + 44);
    EXPECT_EQ(target, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x01})) << "the requester's port";
    EXPECT_EQ(head[44], 2);
    EXPECT_EQ(head[45], 2);
    EXPECT_EQ(head[46], PTP_MNG_ACTION_RESPONSE);
    // The 20 data bytes in order: a flags byte, a reserved byte, numberPorts 1, priority1, the
    // 4-byte clockQuality, priority2, the 8-byte clockIdentity, domainNumber 127 and a reserved
    // byte.
    const Bytes expected = {0x00, 0x01, 0x00, 0x16, 0x20, 0x00, // MANAGEMENT, 2 + 20, DEFAULT_DATA_SET
                            0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
                            0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55, 0x7F, 0x00};
    EXPECT_EQ(Tlv(reply), expected);
}

TEST_F(PtpManagement, GetPortDataSetWhileSlaveReportsState9)
{
    // EnterSlave clears the Delay_Req it sends, so the only frame Ask finds is the reply.
    EnterSlave();
    const Bytes reply = Ask({PTP_MNG_ACTION_GET, 0x2004});
    // clang-format off
    const Bytes expected = {0x00, 0x01, 0x00, 0x1C, 0x20, 0x04,                        // 2 + 26 data bytes
                            0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55, 0x00, 0x01, // portIdentity
                            0x09, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0,                         // SLAVE, -3, peer delay
                            0xFE, 0x03, 0xFD, 0x01, 0x00, 0x02};                        // -2, 3, -3, E2E, 0, 2
    // clang-format on
    EXPECT_EQ(Tlv(reply), expected);
}

TEST_F(PtpManagement, ClockDescriptionCarriesThePortsAddressesTextsAndProfileWithPadding)
{
    // Each setter takes the text and its length; the GET below shows both texts as length-prefixed
    // fields.
    ASSERT_EQ(ptp_set_productDescription("Sw", 2), 0);
    ASSERT_EQ(ptp_set_revisionData("1.0", 3), 0);
    const Bytes reply = Ask({PTP_MNG_ACTION_GET, 0x0001});
    // The data adds up to 47 bytes: 2 + 11 + 8 + 8 + 4 + 3 + 4 + 1 + 6. One pad byte makes 48, so
    // lengthField is 2 + 48 = 0x32.
    const Bytes expected = {0x00, 0x01, 0x00, 0x32, 0x00, 0x01,                            // 2 + 48 data bytes
                            0x80, 0x00,                                                    // ordinary clock
                            0x0A, 'I',  'E',  'E',  'E',  ' ',  '8',  '0',  '2', '.', '3', // physicalLayerProtocol
                            0x00, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,                // the port's MAC
                            0x00, 0x01, 0x00, 0x04, 192,  168,  1,    10,                  // UDP/IPv4 and its address
                            0x00, 0x11, 0x22, 0x00,                                        // manufacturer, reserved
                            0x02, 'S',  'w',  0x03, '1',  '.',  '0',  0x00,                // product, revision, user
                            0x68, 0x97, 0xE8, 0x00, 0x01, 0x00, 0x00};                     // profile, pad
    EXPECT_EQ(Tlv(reply), expected);
    // The over-long lengths are refused with -5; they run after the GET, so the expected bytes
    // above come only from the accepted texts.
    EXPECT_EQ(ptp_set_productDescription("x", 65), -5);
    EXPECT_EQ(ptp_set_revisionData("x", 33), -5);
}

TEST_F(PtpManagement, RefusedRequestsGetTheirErrorInTheRightAction)
{
    // One refused request and what its reply must carry.
    struct Case_t {
        const char* what;
        Request_t request;
        uint8_t action;
        uint16_t error;
        bool notice; // the "unsupported" line of an id without a handler
    };
    // Errors from GET and SET come back with action 2 (RESPONSE), those from COMMAND with action 4
    // (ACKNOWLEDGE). Error 3 is WRONG_LENGTH: 6 claims an id plus 4 data bytes where 2 are
    // present, 1 cannot even hold the id, and the COMMAND claims 2 data bytes it lacks. Error 6
    // covers ids without a handler, host commands switched off and SETs while remote SET is off.
    // Only the first and last of those log the notice.
    const std::vector<Case_t> cases = {
        {"PRIORITY1 claiming 4 data bytes with 2", {PTP_MNG_ACTION_GET, 0x2005, {0, 0}, 6}, 2, 3, false},
        {"lengthField below 2", {PTP_MNG_ACTION_GET, 0x2005, {}, 1}, 2, 3, false},
        {"COMMAND claiming data it lacks", {PTP_MNG_ACTION_COMMAND, 0x0000, {}, 4}, 4, 3, false},
        {"FAULT_LOG", {PTP_MNG_ACTION_GET, 0x0006}, 2, 6, true},
        {"INITIALIZE while switched off", {PTP_MNG_ACTION_COMMAND, 0x0005}, 4, 6, false},
        {"DISABLE_PORT while switched off", {PTP_MNG_ACTION_COMMAND, 0x200E}, 4, 6, false},
        {"SET DOMAIN while remote SET is off", {PTP_MNG_ACTION_SET, 0x2007, {5, 0}}, 2, 6, true},
        {"SET USER_DESCRIPTION while remote SET is off", {PTP_MNG_ACTION_SET, 0x0002, {1, 'a'}}, 2, 6, true},
        {"unknown id", {PTP_MNG_ACTION_GET, 0x7777}, 2, 6, true},
    };
    for (const Case_t& c : cases) {
        // A fresh capture per case, so one case's notice cannot satisfy another's check.
        PtpLogCapture log(5);
        const Bytes reply = Ask(c.request);
        ASSERT_FALSE(reply.empty()) << c.what;
        EXPECT_EQ(reply.at(PTP + 46), c.action) << c.what;
        // A MANAGEMENT_ERROR_STATUS TLV: type 2 and lengthField 8, made of the 2-byte error, the
        // request's 2-byte id and 4 reserved bytes, with no display text after them.
        const Bytes expected = {0x00,
                                0x02,
                                0x00,
                                0x08,
                                0x00,
                                static_cast<uint8_t>(c.error),
                                static_cast<uint8_t>(c.request.id >> 8),
                                static_cast<uint8_t>(c.request.id),
                                0,
                                0,
                                0,
                                0};
        EXPECT_EQ(Tlv(reply), expected) << c.what;
        EXPECT_EQ(log.Contains("--> Received Management: unsupported: action="), c.notice) << c.what;
    }
    // None of the refused SETs reached the data set.
    EXPECT_EQ(gp_defaultDS->domainNumber, 127);
}

TEST_F(PtpManagement, UnsupportedIdLogsItsNotice)
{
    PtpLogCapture log(3);
    (void)Ask({PTP_MNG_ACTION_GET, 0x0006});
    // The whole line is checked: action 0 is GET and the id is printed as four hex digits. A
    // capture at level 3 still records the NOTICE.
    EXPECT_TRUE(log.Contains("[LIBPTP](NOTICE)    --> Received Management: unsupported: action=0 id=0x0006\n"))
        << log.Text();
}

TEST_F(PtpManagement, HostCommandSwitchedOnQueuesItsEventAndIsAcknowledged)
{
    // Only the third switch is set, and with that INITIALIZE (0x0005) is accepted.
    const ptp_mng_cmd_support_t on = {0, 0, 1, 0, 0};
    ptp_mng_set_cmd_support_table(&on);
    const uint32_t queued = ptp_callback_queued();
    const Bytes reply = Ask({PTP_MNG_ACTION_COMMAND, 0x0005});
    EXPECT_EQ(reply.at(PTP + 46), PTP_MNG_ACTION_ACKNOWLEDGE);
    // The acknowledgement is a MANAGEMENT TLV whose lengthField of 2 covers only the id.
    EXPECT_EQ(Tlv(reply), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x05}));
    ASSERT_EQ(ptp_callback_queued(), queued + 1);
    // Static because a lambda without captures is needed to convert to the plain function the
    // callback setter takes.
    static std::vector<uint32_t> events;
    events.clear();
    ptp_callback_set_fnc([](uint32_t code, uint32_t, uint32_t) { events.push_back(code); });
    // The queued event is delivered only when the queue is run.
    ptp_callback_execute_queue();
    // Cleared so a later queue run does not call into this test's lambda.
    ptp_callback_set_fnc(nullptr);
    ASSERT_FALSE(events.empty());
    // The event the command queued is the last one delivered.
    EXPECT_EQ(events.back(), 25U);
}

TEST_F(PtpManagement, OnlyRequestsForThisClockAndPortAreAnswered)
{
    EXPECT_FALSE(Ask({PTP_MNG_ACTION_GET, 0x2007}).empty()) << "all clocks, all ports";
    // Port 1 is this stack's only port.
    EXPECT_FALSE(Ask({PTP_MNG_ACTION_GET, 0x2007, {}, -1, OWN_CLOCK, 1}).empty()) << "own clock and port";
    PtpLogCapture log(5);
    // A request for another clock gets no reply, only a log line.
    EXPECT_TRUE(Ask({PTP_MNG_ACTION_GET, 0x2007, {}, -1, 0x0102030405060708ULL}).empty());
    EXPECT_TRUE(log.Contains("--> Received Management: for another clock\n"));
    // The right clock but port 2 is also dropped.
    EXPECT_TRUE(Ask({PTP_MNG_ACTION_GET, 0x2007, {}, -1, OWN_CLOCK, 2}).empty());
    EXPECT_TRUE(log.Contains("--> Received Management: for another port\n"));
}

TEST_F(PtpManagement, UserDescriptionIsPaddedToAnEvenLength)
{
    // Remote SET is off at open and must be switched on for these SETs to apply.
    ptp_mng_enable_set(1);
    // "abcde" with its length byte is 6 bytes and needs no pad; "abcd" is 5 and gets one.
    for (const std::string text : {"abcde", "abcd"}) {
        Bytes data = {static_cast<uint8_t>(text.size())};
        data.insert(data.end(), text.begin(), text.end());
        // Adds a zero byte when the length byte plus text is odd.
        data.resize(data.size() + data.size() % 2);
        const Bytes set = Ask({PTP_MNG_ACTION_SET, 0x0002, data});
        const Bytes get = Ask({PTP_MNG_ACTION_GET, 0x0002});
        // Both replies have lengthField 8, the id plus 6 padded data bytes. expected is resized to
        // 12, 4 + 2 + 6, so "abcd" ends in a zero pad byte.
        Bytes expected = {0x00, 0x01, 0x00, 0x08, 0x00, 0x02, static_cast<uint8_t>(text.size())};
        expected.insert(expected.end(), text.begin(), text.end());
        expected.resize(12);
        // The reply to a SET carries the stored value, exactly as a GET does.
        EXPECT_EQ(Tlv(set), expected) << text;
        EXPECT_EQ(Tlv(get), expected) << text;
    }
}

TEST_F(PtpManagement, UserDescriptionLongerThanTheFieldOrTheTlvIsRefused)
{
    ptp_mng_enable_set(1);
    // A length byte of 129 followed by 129 characters fits in the TLV but not in the field.
    // overrun claims 10 characters where 3 follow, and the empty data lacks even the length byte.
    Bytes longText(130, 'x');
    longText[0] = 129;
    Bytes overrun = {10, 'a', 'b', 'c'};
    for (const Bytes& data : {longText, overrun, Bytes{}}) {
        const Bytes reply = Ask({PTP_MNG_ACTION_SET, 0x0002, data});
        ASSERT_FALSE(reply.empty());
        // TLV type 2 is the error status, and its error at PTP + 52 is 3.
        EXPECT_EQ(Be(reply, PTP + 48, 2), 2U);
        EXPECT_EQ(Be(reply, PTP + 52, 2), 3U) << "WRONG_LENGTH";
    }
    // None of the refused SETs stored anything: the description is still empty, a zero length byte
    // plus one pad byte, so lengthField is 4.
    EXPECT_EQ(Tlv(Ask({PTP_MNG_ACTION_GET, 0x0002})), (Bytes{0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00}));
}

// The length byte counts itself out: a text as long as the whole TLV data ends one byte past it.
// The body sits in a buffer of exactly its size, so the sanitizer build sees that byte read.
TEST_F(PtpManagement, UserDescriptionAsLongAsItsTlvDataIsRefusedWithoutReadingPastIt)
{
    ptp_mng_enable_set(1);
    // The length byte says 4, but only 3 characters follow in the 4 data bytes.
    const Bytes message = Message({PTP_MNG_ACTION_SET, 0x0002, {4, 'a', 'b', 'c'}});
    // The body is the message without its 34-byte common header: 54 - 34 + 4 = 24.
    const Bytes body(message.begin() + 34, message.end());
    ASSERT_EQ(body.size(), 24U) << "the TLV ends where the body ends";
    // The request is built as an argument here and sent straight to the management handler, so the
    // body pointer points into the exactly sized vector rather than into the receive record's
    // buffer.
    ptp_rcv_arg_t arg{};
    arg.header.messageType = PTP_MSG_MANAGEMENT;
    arg.header.sourcePortIdentity = {PtpNetPortRig::CLOCK, 1};
    arg.body = body.data();
    arg.bodyLength = static_cast<uint32_t>(body.size());
    arg.srcAddress[0] = 127;
    arg.srcAddress[3] = 2;
    EXPECT_EQ(ptp_mng_rcv_Management(&arg), 0);
    const std::vector<Bytes> replies = m_Stack.TakeQueuedFrames();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(Tlv(replies[0]), (Bytes{0x00, 0x02, 0x00, 0x08, 0x00, 0x03, 0x00, 0x02, 0, 0, 0, 0})) << "WRONG_LENGTH";
    EXPECT_EQ(Tlv(Ask({PTP_MNG_ACTION_GET, 0x0002})), (Bytes{0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(PtpManagement, RemoteSetSwitchedOnGoesThroughTheDataSetSetters)
{
    EnterSlave();
    // With remote SET off at open, the SET is refused with error 6 at PTP + 52.
    EXPECT_EQ(Be(Ask({PTP_MNG_ACTION_SET, 0x2007, {5, 0}}), PTP + 52, 2), 6U) << "off at open";
    EXPECT_EQ(gp_defaultDS->domainNumber, 127);
    // The refused SET left the port in SLAVE.
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);

    ptp_mng_enable_set(1);
    // The reply echoes the domain 5 and its pad byte.
    EXPECT_EQ(Tlv(Ask({PTP_MNG_ACTION_SET, 0x2007, {5, 0}})), (Bytes{0x00, 0x01, 0x00, 0x04, 0x20, 0x07, 5, 0}));
    EXPECT_EQ(gp_defaultDS->domainNumber, 5);
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING) << "the setter sends the port back for a new decision";

    struct Case_t {
        uint16_t id;
        uint8_t value;
        uint16_t error; // 0: applied
    };
    // 0x2009 sets logAnnounceInterval and 0x200A sets announceReceiptTimeout. Out-of-range values
    // are refused with error 4. The last case for each id is accepted, so it sets the final values
    // checked below.
    const std::vector<Case_t> cases = {
        {0x2009, 127, 4}, {0x2009, 0xFC, 4}, {0x2009, 0, 0}, {0x200A, 1, 4}, {0x200A, 11, 4}, {0x200A, 6, 0},
    };
    for (const Case_t& c : cases) {
        // Taken before each case so a refused one can be shown to change neither field.
        const int8_t interval = gp_portDS->logAnnounceInterval;
        const uint8_t timeout = gp_portDS->announceReceiptTimeout;
        const Bytes reply = Ask({PTP_MNG_ACTION_SET, c.id, {c.value, 0}});
        if (c.error != 0) {
            EXPECT_EQ(Tlv(reply), (Bytes{0x00, 0x02, 0x00, 0x08, 0x00, 0x04, static_cast<uint8_t>(c.id >> 8),
                                         static_cast<uint8_t>(c.id), 0, 0, 0, 0}))
                << c.id << " " << int(c.value);
            EXPECT_EQ(gp_portDS->logAnnounceInterval, interval);
            EXPECT_EQ(gp_portDS->announceReceiptTimeout, timeout);
        } else {
            // An accepted SET echoes its value as the first data byte, at PTP + 54.
            EXPECT_EQ(Be(reply, PTP + 54, 1), c.value);
        }
    }
    EXPECT_EQ(gp_portDS->logAnnounceInterval, 0);
    EXPECT_EQ(gp_portDS->announceReceiptTimeout, 6);
    // logAnnounceInterval 0 means 2^0 s, so the Announce timer is re-armed at 1000 ms.
    EXPECT_EQ(ptp_cycle_block()->timer[PTP_TIMER_SEND_ANNOUNCE].intervalMs, 1000U) << "re-timed";
    // An empty SET has lengthField 2 and no value byte, so it gets error 3.
    EXPECT_EQ(Be(Ask({PTP_MNG_ACTION_SET, 0x2007, {}}), PTP + 52, 2), 3U) << "a SET without its value";
}

TEST_F(PtpManagement, MalformedRequestsGoUnansweredAndChangeNothing)
{
    // One request that must get no reply, and the log line it must leave, if any.
    struct Case_t {
        const char* what;
        Request_t request;
        const char* line;
    };
    // A GET without data has a 20-byte body after the 34-byte header; cuts of 7, 5 and 1 leave 13,
    // 15 and 19. RESPONSE and ACKNOWLEDGE are replies and are ignored. Unknown actions are logged
    // in hex, 15 as 0x000f.
    const std::vector<Case_t> cases = {
        {"body of 13", {PTP_MNG_ACTION_GET, 0x2000, {}, -1, ALL, 0xFFFF, 1, 7}, "Incorrect messege length"},
        {"body of 15", {PTP_MNG_ACTION_GET, 0x2000, {}, -1, ALL, 0xFFFF, 1, 5}, "Incorrect messege length"},
        {"body of 19", {PTP_MNG_ACTION_GET, 0x2000, {}, -1, ALL, 0xFFFF, 1, 1}, "Incorrect messege length"},
        {"RESPONSE", {PTP_MNG_ACTION_RESPONSE, 0x2000}, nullptr},
        {"ACKNOWLEDGE", {PTP_MNG_ACTION_ACKNOWLEDGE, 0x2000}, nullptr},
        {"actionField 5", {5, 0x2000}, "unrecognized actionField: 0x0005"},
        {"actionField 15", {15, 0x2000}, "unrecognized actionField: 0x000f"},
        {"tlvType 2", {PTP_MNG_ACTION_GET, 0x2000, {}, -1, ALL, 0xFFFF, 2}, "unsupported tlvType: 2"},
    };
    for (const Case_t& c : cases) {
        PtpLogCapture log(5);
        EXPECT_TRUE(Ask(c.request).empty()) << c.what;
        // The cases with a null line are only checked for having no reply.
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
        }
    }
    // With the responder switched off, even a well-formed GET gets no reply; it is switched back
    // on so the stack is left answering again.
    ptp_mng_enable(0);
    EXPECT_TRUE(Ask({PTP_MNG_ACTION_GET, 0x2000}).empty()) << "responder off";
    ptp_mng_enable(1);
    // No malformed request changed the domain.
    EXPECT_EQ(gp_defaultDS->domainNumber, 127);
}

// Bodies of random length and content, in a buffer of exactly that size so that the sanitizer
// sees any read past the received bytes, with every switch on and the profile's TLV handler in.
TEST_F(PtpManagement, RandomBodiesAreReadOnlyWithinTheirBytes)
{
    // SLAVE, remote SET and every host command are switched on, so as many handlers as possible
    // can be reached.
    EnterSlave();
    ptp_mng_enable_set(1);
    const ptp_mng_cmd_support_t on = {1, 1, 1, 1, 1};
    ptp_mng_set_cmd_support_table(&on);
    // Among the ids are 0x0006, which has no handler, and 0xFFFF, which matches none.
    const std::vector<uint16_t> ids = {0x0000, 0x0001, 0x0002, 0x0003, 0x0005, 0x2000, 0x2004, 0x2007,
                                       0x2009, 0x200A, 0x200E, 0x200F, 0x2011, 0x6000, 0x0006, 0xFFFF};
    // A fixed seed makes every run send the same 3000 bodies, so a failure can be replayed.
    std::mt19937 random(1588);
    for (int i = 0; i < 3000; ++i) {
        // Lengths from 0 to 79 cover bodies shorter than the 20 bytes up to the id, as well as
        // bodies with data.
        Bytes body(random() % 80);
        for (uint8_t& b : body) {
            b = static_cast<uint8_t>(random());
        }
        // Every clock and port, a real action, TLV type and id, as far as the body reaches.
        const uint16_t id = ids[random() % ids.size()];
        // The first 20 body bytes are padded to 20 and overwritten. Bytes 0..9 (0xFF) target every
        // clock and port, 12 is the action from 0 to 15, 14..15 the TLV type from 1 to 3 and
        // 18..19 the id. The lengthField at 16..17 stays random.
        Bytes head(body.begin(), body.begin() + std::min<size_t>(body.size(), 20));
        head.resize(20);
        std::fill(head.begin(), head.begin() + 10, 0xFF);
        head[12] = static_cast<uint8_t>(random() % 16);
        head[14] = 0;
        head[15] = static_cast<uint8_t>(1 + random() % 3);
        head[18] = static_cast<uint8_t>(id >> 8);
        head[19] = static_cast<uint8_t>(id);
        // Only as many bytes as the body holds are copied back, so short bodies stay short.
        std::copy(head.begin(), head.begin() + std::min<size_t>(body.size(), 20), body.begin());
        ptp_rcv_arg_t arg{};
        arg.header.messageType = PTP_MSG_MANAGEMENT;
        arg.header.sourcePortIdentity = {PtpNetPortRig::CLOCK, 1};
        arg.body = body.data();
        arg.bodyLength = static_cast<uint32_t>(body.size());
        arg.srcAddress[0] = 127;
        arg.srcAddress[3] = 2;
        EXPECT_EQ(ptp_mng_rcv_Management(&arg), 0);
        // Whatever a body holds, it causes at most one reply.
        EXPECT_LE(m_Stack.TakeQueuedFrames().size(), 1U);
    }
    // Runs the events the accepted commands queued, with a callback that does nothing, so none are
    // left for later tests.
    ptp_callback_set_fnc([](uint32_t, uint32_t, uint32_t) {});
    ptp_callback_execute_queue();
    ptp_callback_set_fnc(nullptr);
}

TEST_F(PtpManagement, TsharkReadsTheRepliesIdsActionsAndErrors)
{
    TestSupport::TempRoot root;
    // The test is skipped, not failed, where tshark cannot be linked.
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    const ptp_mng_cmd_support_t on = {0, 0, 1, 0, 0};
    ptp_mng_set_cmd_support_table(&on);
    (void)Ask({PTP_MNG_ACTION_GET, 0x2000});
    (void)Ask({PTP_MNG_ACTION_GET, 0x0001});
    (void)Ask({PTP_MNG_ACTION_GET, 0x2005, {0, 0}, 6});
    (void)Ask({PTP_MNG_ACTION_COMMAND, 0x0005});
    (void)Ask({PTP_MNG_ACTION_SET, 0x2007, {5, 0}});
    // Runs the event INITIALIZE queued, so it is not left for later tests.
    ptp_callback_set_fnc([](uint32_t, uint32_t, uint32_t) {});
    ptp_callback_execute_queue();
    ptp_callback_set_fnc(nullptr);
    // All five requests got a reply, including the three refused ones.
    ASSERT_EQ(m_Replies.size(), 5U);
    const PtpPcap pcap(m_Replies);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(pcap.Fields({"ptp.v2.mm.action", "ptp.v2.mm.managementId", "ptp.v2.mm.managementErrorId",
                             "ptp.v2.mm.domainNumber", "ptp.v2.mm.profileIdentity"},
                            &rows));
    ASSERT_EQ(rows.size(), 5U);
    for (std::vector<std::string>& row : rows) {
        row.resize(5); // empty trailing columns are not split off
    }
    // 8192 is 0x2000 with domain 127, and 1 is CLOCK_DESCRIPTION with the profile bytes 68 97 E8
    // 00 01 00. 8197 is 0x2005 with WRONG_LENGTH 3, 4 is the ACKNOWLEDGE to command 5, and 8199 is
    // 0x2007 refused with 6.
    const std::vector<std::vector<std::string>> expected = {
        {"2", "8192", "", "127", ""}, {"2", "1", "", "", "6897e8000100"}, {"2", "8197", "3", "", ""},
        {"4", "5", "", "", ""},       {"2", "8199", "6", "", ""},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(pcap.Malformed(), "");
}

} // namespace

} // namespace PtpManagementTestFile
