// The messages the stack builds, byte for byte against a table and through tshark after the
// packet port framed them, the sequence numbering, and the reception checks in their order with
// their DEBUG texts.
#include "ptp_stack/libptp/src/core/ptp_message.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPcap.h"
#include "support/PtpStackRig.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace PtpMessageTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpPcap;
using TestSupport::PtpStackRig;

namespace {

// The ten-byte sourcePortIdentity built messages carry at offset 20: eight bytes of clock identity
// (read back as 0x001122FFFE334455) followed by a big-endian port number of 1.
constexpr uint8_t OWN_IDENTITY[10] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55, 0x00, 0x01};
// managementId written into the MANAGEMENT TLV and echoed as the failing id inside the
// ERROR_STATUS reply.
constexpr uint16_t NULL_MANAGEMENT = 0x0000;
// Error id the reply carries; it shows up at offsets 52 and 53 of the reply next to the
// NULL_MANAGEMENT id.
constexpr uint16_t NOT_SUPPORTED = 0x0006;

// Reads the big-endian 16-bit field that starts at byte at, so at + 1 must lie inside m; the
// sequenceId at 30 and messageLength at 2 are read this way.
uint16_t Be16(const std::vector<uint8_t>& m, size_t at)
{
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

// Copies count bytes starting at at into a vector so a whole field can be compared in one EXPECT;
// at + count must not go past m.size().
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& m, size_t at, size_t count)
{
    return std::vector<uint8_t>(m.begin() + at, m.begin() + at + count);
}

// The builder writes into a 512-byte buffer prefilled with 0xEE, and the buffer is then cut to the
// length it returns; any byte inside that length the builder left unwritten still reads 0xEE, so
// gaps show up instead of passing as zeros.
std::vector<uint8_t> Build(const std::function<uint32_t(uint8_t*)>& build)
{
    std::vector<uint8_t> m(512, 0xEE);
    m.resize(build(m.data()));
    return m;
}

// Stands in for a received Delay_Req that Delay_Resp and the management reply answer: its
// sequenceId 0x1234 and port identity 0x0A0B0C0D0E0F1011/7 must reappear in those replies, and the
// unicast flag 0x0400 must appear as 0x04 in byte 6 of the Delay_Resp.
ptp_header_t DelayReqHeader(bool unicast)
{
    ptp_header_t h = {};
    h.messageType = PTP_MSG_DELAY_REQ;
    h.flagField = unicast ? 0x0400 : 0;
    h.sourcePortIdentity = {0x0A0B0C0D0E0F1011ULL, 7};
    h.sequenceId = 0x1234;
    return h;
}

// A MANAGEMENT TLV with an empty NULL_MANAGEMENT after the Management fields.
uint32_t NullManagement(uint8_t* buffer)
{
    // Every bit of the target identity is set, so the ten target bytes at offset 34 of the GET
    // read as 0xFF.
    const ptp_PortIdentity_t all = {0xFFFFFFFFFFFFFFFFULL, 0xFFFF};
    // The TLV goes into the buffer first, and its returned length is what create_Management needs
    // to place the fields in front of it and size the message; the order of the two calls is fixed
    // by that.
    const uint16_t tlvLength = ptp_message_set_tlv_Management(buffer, NULL_MANAGEMENT, 0);
    return ptp_message_create_Management(buffer, tlvLength, &all, 1, PTP_MNG_ACTION_GET);
}

// An ERROR_STATUS reply (NOT_SUPPORTED for NULL_MANAGEMENT) to the Delay_Req header's sender.
uint32_t ErrorReply(uint8_t* buffer)
{
    const ptp_header_t request = DelayReqHeader(false);
    const uint16_t tlvLength = ptp_message_set_tlv_error_status(buffer, NOT_SUPPORTED, NULL_MANAGEMENT);
    return ptp_message_create_Management_response(buffer, tlvLength, &request, 0, PTP_MNG_ACTION_RESPONSE);
}

// One expected header per builder: length is both the returned size and messageLength, control is
// byte 32, logInterval is the raw byte 33 (0xFD is -3 as int8), and flags6 is flag byte 6, where
// 0x02 is the two-step bit and 0x04 the unicast bit, as the tshark test reads them.
struct Built_t {
    const char* name;
    std::function<uint32_t(uint8_t*)> build;
    uint8_t type;
    size_t length;
    uint8_t control;
    uint8_t logInterval;
    uint8_t flags6;
};

// 48-bit seconds and 32-bit nanoseconds; written big-endian they become the ten body bytes 00 12
// 34 56 78 9A 0B CD EF 01 checked for Follow_Up.
const ptp_Timestamp_t STAMP = {0x0000123456789ALL, 0x0BCDEF01};

// Each call builds the rows again; because the builders advance the stack's sequence counters, two
// calls give the same header fields but not the same sequenceIds.
std::vector<Built_t> Messages()
{
    return {
        {"Sync", [](uint8_t* b) { return ptp_message_create_Sync(b, nullptr); }, 0, 44, 0, 0xFD, 0x02},
        {"Follow_Up", [](uint8_t* b) { return ptp_message_create_Follow_Up(b, &STAMP); }, 8, 44, 2, 0xFD, 0x00},
        {"Delay_Req", [](uint8_t* b) { return ptp_message_create_Delay_Req(b, nullptr, false); }, 1, 44, 1, 0x7F, 0},
        {"Delay_Req unicast", [](uint8_t* b) { return ptp_message_create_Delay_Req(b, nullptr, true); }, 1, 44, 1, 0x7F,
         0x04},
        {"Delay_Resp",
         [](uint8_t* b) {
             const ptp_header_t h = DelayReqHeader(false);
             return ptp_message_create_Delay_Resp(b, &h, &STAMP);
         },
         9, 54, 3, 0xFD, 0x00},
        {"Delay_Resp unicast",
         [](uint8_t* b) {
             const ptp_header_t h = DelayReqHeader(true);
             return ptp_message_create_Delay_Resp(b, &h, &STAMP);
         },
         9, 54, 3, 0xFD, 0x04},
        {"Announce", [](uint8_t* b) { return ptp_message_create_Announce(b, nullptr); }, 11, 64, 5, 0xFE, 0x00},
        {"Management", NullManagement, 13, 54, 4, 0x7F, 0x00},
        {"Management error reply", ErrorReply, 13, 60, 4, 0x7F, 0x00},
    };
}

// Every test gets a fresh PtpStackRig; the builders take no identity or domain, so the identity at
// offset 20 and the domain 127 come from the stack that rig sets up.
class PtpMessage : public ::testing::Test {
protected:
    PtpStackRig m_Stack;
};

// Each row of Messages() is built into a fresh 0xEE-filled buffer, and the returned length must
// match both the row and the messageLength field at bytes 2 and 3, so a builder that stops short
// or reports the wrong size fails here.
TEST_F(PtpMessage, EachBuiltMessageCarriesItsHeaderFields)
{
    for (const Built_t& row : Messages()) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> m = Build(row.build);
        ASSERT_EQ(m.size(), row.length);
        EXPECT_EQ(m[0], row.type); // transportSpecific 0
        EXPECT_EQ(m[1], 2);
        EXPECT_EQ(Be16(m, 2), row.length);
        // domainNumber comes from the stack, not the builder, so every row expects 127.
        EXPECT_EQ(m[4], 127);
        EXPECT_EQ(m[5], 0);
        EXPECT_EQ(m[6], row.flags6);
        EXPECT_EQ(m[7], 0x08); // ptpTimescale only
        // Bytes 8 to 19 are correctionField and the reserved field, which no builder fills, so
        // they must be zero rather than 0xEE.
        EXPECT_EQ(Bytes(m, 8, 12), std::vector<uint8_t>(12, 0));
        EXPECT_EQ(Bytes(m, 20, 10), std::vector<uint8_t>(OWN_IDENTITY, OWN_IDENTITY + 10));
        EXPECT_EQ(m[32], row.control);
        EXPECT_EQ(m[33], row.logInterval);
    }
}

TEST_F(PtpMessage, BodiesCarryTimestampsIdentitiesAndTheParentDataSet)
{
    const std::vector<uint8_t> followUp = Build([](uint8_t* b) { return ptp_message_create_Follow_Up(b, &STAMP); });
    EXPECT_EQ(Bytes(followUp, 34, 10),
              (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B, 0xCD, 0xEF, 0x01}));

    const std::vector<uint8_t> resp = Build([](uint8_t* b) {
        const ptp_header_t h = DelayReqHeader(false);
        return ptp_message_create_Delay_Resp(b, &h, &STAMP);
    });
    // Delay_Resp copies the request's sequenceId 0x1234 rather than using its own counter.
    EXPECT_EQ(Be16(resp, 30), 0x1234);
    // requestingPortIdentity at offset 44 repeats the request's sender: the clock identity bytes
    // 0A..11 followed by port 7 as 00 07.
    EXPECT_EQ(Bytes(resp, 44, 10), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x00, 0x07}));

    // With a null origin timestamp the Announce body starts with ten zero bytes, and the
    // grandmaster identity is the stack's own clock identity.
    const std::vector<uint8_t> announce = Build([](uint8_t* b) { return ptp_message_create_Announce(b, nullptr); });
    const std::vector<uint8_t> body = {0,    0,    0,    0,    0,    0,    0,    0,    0,   0, // originTimestamp
                                       0,    0,    0,    255,  255,  0xFE, 0xFF, 0xFF, 255,    // utc .. priority2
                                       0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55,         // grandmaster
                                       0,    0,    0xA0};
    EXPECT_EQ(Bytes(announce, 34, 30), body);

    // The Management fields start at 34 with the all-ones target, and the TLV follows at 48.
    const std::vector<uint8_t> get = Build(NullManagement);
    EXPECT_EQ(Bytes(get, 34, 20), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        1,    1,    0,    0,    0x00, 0x01, 0x00, 0x02, 0x00, 0x00}));

    const std::vector<uint8_t> reply = Build(ErrorReply);
    // The ERROR_STATUS TLV sits after the fourteen Management bytes at 48, carrying NOT_SUPPORTED
    // and then the NULL_MANAGEMENT id, padded with zeros to the reply's 60 bytes.
    EXPECT_EQ(Bytes(reply, 48, 12), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x08, 0x00, 0x06, 0x00, 0x00, 0, 0, 0, 0}));
    // The reply is addressed to the request's sender (0x0A..0x11, port 7) and, like Delay_Resp,
    // reuses its sequenceId.
    EXPECT_EQ(Bytes(reply, 34, 14),
              (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x00, 0x07, 0, 0, 2, 0}));
    EXPECT_EQ(Be16(reply, 30), 0x1234);
}

// The Sync counter advances only once a Follow_Up has gone out. Starting at n: Sync gives n, a
// second Sync with no Follow_Up between gives n again, Follow_Up gives n, and the next Sync gives
// n + 1. Announce advances on every build; the uint16_t casts let n + 1 wrap from 65535 to 0.
TEST_F(PtpMessage, SyncAndItsFollowUpShareTheNumberAndAFailedSyncLeavesItToTheNext)
{
    // 64 bytes is the largest of these messages, the Announce.
    std::vector<uint8_t> buffer(64);
    (void)ptp_message_create_Sync(buffer.data(), nullptr);
    const uint16_t first = ptp_message_get_sequenceId(buffer.data());
    (void)ptp_message_create_Sync(buffer.data(), nullptr); // the first one's send failed: no Follow_Up
    EXPECT_EQ(ptp_message_get_sequenceId(buffer.data()), first);
    (void)ptp_message_create_Follow_Up(buffer.data(), &STAMP);
    EXPECT_EQ(ptp_message_get_sequenceId(buffer.data()), first);
    (void)ptp_message_create_Sync(buffer.data(), nullptr);
    EXPECT_EQ(ptp_message_get_sequenceId(buffer.data()), static_cast<uint16_t>(first + 1));

    (void)ptp_message_create_Announce(buffer.data(), nullptr);
    const uint16_t announce = ptp_message_get_sequenceId(buffer.data());
    (void)ptp_message_create_Announce(buffer.data(), nullptr);
    EXPECT_EQ(ptp_message_get_sequenceId(buffer.data()), static_cast<uint16_t>(announce + 1));
}

// The cases are ordered so that each one clears every earlier check and trips exactly the next
// one. For example, a 34-byte version-1 Sync reports "length", not "versionNumber", because the
// length check runs first. Exactly one DEBUG line naming the failing check must be logged.
TEST_F(PtpMessage, ReceptionChecksRejectInOrderWithTheirTexts)
{
    struct Case_t {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        uint8_t type;
        size_t length;
        const char* reason; // null: passes
    };
    // The table also pins each edge: 34 bytes fail but 35 pass, only the low nibble of byte 1 must
    // equal 2, a foreign domain is refused for Management but accepted for Announce, only the full
    // ten-byte own identity is refused, and the alternate master flag is refused for every type
    // except Delay_Req.
    const std::vector<Case_t> cases = {
        {"bare header", [](auto&) {}, PTP_MSG_SYNC, 34, "length"},
        {"version 1 and short", [](auto& m) { m[1] = 1; }, PTP_MSG_SYNC, 34, "length"},
        {"version 1", [](auto& m) { m[1] = 1; }, PTP_MSG_SYNC, 44, "versionNumber"},
        {"version 2.1: the minor version is the high nibble", [](auto& m) { m[1] = 0x12; }, PTP_MSG_SYNC, 44, nullptr},
        {"other domain", [](auto& m) { m[4] = 0; }, PTP_MSG_MANAGEMENT, 54, "domainNumber"},
        {"Announce of another domain", [](auto& m) { m[4] = 0; }, PTP_MSG_ANNOUNCE, 64, nullptr},
        {"own port identity", [](auto& m) { std::copy(OWN_IDENTITY, OWN_IDENTITY + 10, m.begin() + 20); },
         PTP_MSG_ANNOUNCE, 64, "same port"},
        {"own clock, other port",
         [](auto& m) {
             std::copy(OWN_IDENTITY, OWN_IDENTITY + 10, m.begin() + 20);
             m[29] = 2;
         },
         PTP_MSG_SYNC, 44, nullptr},
        {"alternate master Sync", [](auto& m) { m[6] = 0x01; }, PTP_MSG_SYNC, 44, "alternate master"},
        {"alternate master Follow_Up", [](auto& m) { m[6] = 0x01; }, PTP_MSG_FOLLOW_UP, 44, "alternate master"},
        {"alternate master Delay_Resp", [](auto& m) { m[6] = 0x01; }, PTP_MSG_DELAY_RESP, 54, "alternate master"},
        {"alternate master Announce", [](auto& m) { m[6] = 0x01; }, PTP_MSG_ANNOUNCE, 64, "alternate master"},
        {"alternate master Delay_Req", [](auto& m) { m[6] = 0x01; }, PTP_MSG_DELAY_REQ, 44, nullptr},
        {"35 bytes", [](auto&) {}, PTP_MSG_SYNC, 35, nullptr},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log(5);
        // Sequence 9 is later read back from the parsed header to show that a passing message was
        // parsed, not just accepted.
        std::vector<uint8_t> m = PtpStackRig::Message(c.type, 9, c.length);
        c.change(m);
        ptp_header_t header = {};
        const bool passed = ptp_message_check_and_get_header(&header, m.data(), static_cast<uint32_t>(m.size()));
        EXPECT_EQ(passed, c.reason == nullptr);
        if (c.reason) {
            std::string line = "[LIBPTP](DEBUG)   ptp_message_check_and_get_header() false: ";
            line.append(c.reason).append("\n");
            EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
        } else {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{});
            EXPECT_EQ(header.messageType, c.type);
            EXPECT_EQ(header.sequenceId, 9);
        }
    }
}

// Builds the messages, parses them again, and compares each parsed field with the value that was
// written, including the signed interval and the Announce dataset fields.
TEST_F(PtpMessage, ParsedHeaderAndAnnounceRoundTripTheBuiltBytes)
{
    const std::vector<uint8_t> m = Build([](uint8_t* b) { return ptp_message_create_Announce(b, &STAMP); });
    ptp_header_t h = {};
    h.sourcePortIdentity = {};
    // Parsing our own message: the port identity check would refuse it, so read it as another port's.
    std::vector<uint8_t> other = m;
    // Byte 29 is the low byte of the port number (offset 20 + 8 + 1), so the port changes from 1
    // to 9 while the clock identity stays the same.
    other[29] = 9;
    ASSERT_TRUE(ptp_message_check_and_get_header(&h, other.data(), static_cast<uint32_t>(other.size())));
    EXPECT_EQ(h.messageType, PTP_MSG_ANNOUNCE);
    EXPECT_EQ(h.versionPTP, 2);
    EXPECT_EQ(h.messageLength, 64);
    EXPECT_EQ(h.domainNumber, 127);
    // 0x0008 is byte 7 on its own, the ptpTimescale bit that every built header carries.
    EXPECT_EQ(h.flagField, 0x0008);
    EXPECT_EQ(h.sourcePortIdentity.clockIdentity, 0x001122FFFE334455ULL);
    EXPECT_EQ(h.sourcePortIdentity.portNumber, 9);
    EXPECT_EQ(h.controlField, 5);
    // Byte 33 of an Announce is 0xFE, which must be read as a signed -2.
    EXPECT_EQ(h.logMessageInterval, -2);

    ptp_Announce_t a = {};
    // The body is read from the unmodified copy; the port number change affects only the header.
    ptp_message_get_body_Announce(&a, m.data() + 34);
    EXPECT_EQ(a.originTimestamp.secondsField, STAMP.secondsField);
    EXPECT_EQ(a.originTimestamp.nanosecondsField, STAMP.nanosecondsField);
    EXPECT_EQ(a.grandmasterPriority1, 255);
    EXPECT_EQ(a.clockClass, 255);
    EXPECT_EQ(a.clockAccuracy, 0xFE);
    EXPECT_EQ(a.offsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(a.grandmasterIdentity, 0x001122FFFE334455ULL);
    EXPECT_EQ(a.timeSource, 0xA0U);
    // The parsed struct must stay 48 bytes, separate from the 30 body bytes on the wire.
    EXPECT_EQ(sizeof(ptp_Announce_t), 48U);

    const std::vector<uint8_t> reply = Build(ErrorReply);
    ptp_PortIdentity_t target = {};
    // The 0xFF starting values make it visible if the call leaves action unwritten.
    uint8_t starting = 0xFF, hops = 0xFF, action = 0xFF;
    ptp_message_get_body_Management(&target, &starting, &hops, &action, reply.data() + 34);
    EXPECT_EQ(target.clockIdentity, 0x0A0B0C0D0E0F1011ULL);
    EXPECT_EQ(target.portNumber, 7);
    EXPECT_EQ(action, PTP_MNG_ACTION_RESPONSE);
}

// Sends every built message through the packet port so that tshark sees the frames the stack
// actually produces, then checks that tshark reads each header field as the table states.
TEST_F(PtpMessage, TsharkDissectsEveryBuiltTypeAsBuilt)
{
    TestSupport::TempRoot root;
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    std::vector<std::vector<uint8_t>> frames;
    for (const Built_t& row : Messages()) {
        const std::vector<uint8_t> m = Build(row.build);
        // A null destination on network port 0 queues a framed copy in the rig's send ring;
        // TakeFrame removes it, and an empty result means nothing was queued.
        ASSERT_EQ(ptp_net_snd_general_message(m.data(), static_cast<uint32_t>(m.size()), nullptr, 0), 0) << row.name;
        frames.push_back(m_Stack.Net().TakeFrame());
        ASSERT_FALSE(frames.back().empty()) << row.name;
    }
    const PtpPcap pcap(frames);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(
        pcap.Fields({"ptp.v2.messagetype", "ptp.v2.messagelength", "ptp.v2.controlfield", "ptp.v2.logmessageperiod",
                     "ptp.v2.flags.twostep", "ptp.v2.flags.unicast", "ptp.v2.domainnumber", "ptp.v2.clockidentity"},
                    &rows));
    // The rows are compared with the table, not with the bytes sent, so the different sequenceIds
    // of this second build play no part.
    const std::vector<Built_t> built = Messages();
    ASSERT_EQ(rows.size(), built.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(built[i].name);
        ASSERT_EQ(rows[i].size(), 8U);
        // Base 0 lets stoul read the field whether tshark prints it in hex or in decimal.
        EXPECT_EQ(std::stoul(rows[i][0], nullptr, 0), built[i].type);
        EXPECT_EQ(rows[i][1], std::to_string(built[i].length));
        EXPECT_EQ(std::stoul(rows[i][2], nullptr, 0), built[i].control);
        // The raw byte is cast to int8_t because tshark prints the signed period, e.g. 0xFD as -3.
        EXPECT_EQ(std::stoi(rows[i][3]), static_cast<int8_t>(built[i].logInterval));
        // Depending on the tshark version, a flag is printed as 1 or as True, so either counts as
        // set.
        EXPECT_EQ(rows[i][4] == "1" || rows[i][4] == "True", (built[i].flags6 & 0x02) != 0);
        EXPECT_EQ(rows[i][5] == "1" || rows[i][5] == "True", (built[i].flags6 & 0x04) != 0);
        EXPECT_EQ(rows[i][6], "127");
        EXPECT_EQ(rows[i][7], "0x001122fffe334455");
    }
    // An empty string means tshark reported no malformed or expert-error packets across the whole
    // capture.
    EXPECT_EQ(pcap.Malformed(), "") << "tshark found malformed or erroneous packets";
}

} // namespace

} // namespace PtpMessageTestFile
