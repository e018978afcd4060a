// Receive dispatch: each message type reaches its handler only in the port states that process
// it (seen through the handlers' first DEBUG lines), types without a handler and unknown types
// are dropped without a line, and a header the checks refuse goes no further.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "support/PtpLogCapture.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace PtpRcvDispatchTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpStackRig;

namespace {

ptp_net_rcv_t Record(uint8_t type, size_t length)
{
    const std::vector<uint8_t> m = PtpStackRig::Message(type, 5, length);
    ptp_net_rcv_t record = {};
    std::memcpy(record.message, m.data(), m.size());
    record.length = static_cast<uint32_t>(m.size());
    record.srcAddress.ipAddress = 0xC0A80105;
    return record;
}

class PtpRcvDispatch : public ::testing::Test {
protected:
    // The DEBUG lines handling the message wrote in the state.
    static std::vector<std::string> Dispatch(uint8_t state, uint8_t type, size_t length)
    {
        PtpStackRig::Enter(state);
        const ptp_net_rcv_t record = Record(type, length);
        // The capture starts after Enter, so lines logged while entering the state are not
        // counted.
        PtpLogCapture log(5);
        EXPECT_EQ(ptp_rcv_handler(&record), 0);
        return log.Lines();
    }

    PtpStackRig m_Stack;
};

TEST_F(PtpRcvDispatch, EachTypeReachesItsHandlerOnlyInItsStates)
{
    // One dispatch case; lengths follow the type: 44 for Sync, Delay_Req, Follow_Up and Signaling,
    // 54 for Delay_Resp, Management and the peer-delay types, 64 for Announce.
    struct Case_t {
        uint8_t state;
        uint8_t type;
        size_t length;
        const char* line; // null: dropped without a line
    };
    // Sync and Follow_Up reach their handlers only in SLAVE, Delay_Req only in MASTER, Announce in
    // LISTENING, PASSIVE, MASTER and SLAVE, and Management everywhere shown except INITIALIZING;
    // peer-delay, Signaling and types 5 and 15 never reach one.
    const std::vector<Case_t> cases = {
        {PTP_STATE_LISTENING, PTP_MSG_SYNC, 44, nullptr},
        {PTP_STATE_SLAVE, PTP_MSG_SYNC, 44, "Sync"},
        {PTP_STATE_MASTER, PTP_MSG_SYNC, 44, nullptr},
        {PTP_STATE_SLAVE, PTP_MSG_DELAY_REQ, 44, nullptr},
        {PTP_STATE_MASTER, PTP_MSG_DELAY_REQ, 44, "Delay_Req"},
        {PTP_STATE_SLAVE, PTP_MSG_FOLLOW_UP, 44, "Follow_Up"},
        {PTP_STATE_LISTENING, PTP_MSG_FOLLOW_UP, 44, nullptr},
        {PTP_STATE_SLAVE, PTP_MSG_DELAY_RESP, 54, "Delay_Resp"},
        {PTP_STATE_MASTER, PTP_MSG_DELAY_RESP, 54, nullptr},
        {PTP_STATE_INITIALIZING, PTP_MSG_ANNOUNCE, 64, nullptr},
        {PTP_STATE_DISABLED, PTP_MSG_ANNOUNCE, 64, nullptr},
        {PTP_STATE_LISTENING, PTP_MSG_ANNOUNCE, 64, "Announce"},
        {PTP_STATE_PASSIVE, PTP_MSG_ANNOUNCE, 64, "Announce"},
        {PTP_STATE_MASTER, PTP_MSG_ANNOUNCE, 64, "Announce"},
        {PTP_STATE_SLAVE, PTP_MSG_ANNOUNCE, 64, "Announce"},
        {PTP_STATE_INITIALIZING, PTP_MSG_MANAGEMENT, 54, nullptr},
        {PTP_STATE_DISABLED, PTP_MSG_MANAGEMENT, 54, "Management"},
        {PTP_STATE_FAULTY, PTP_MSG_MANAGEMENT, 54, "Management"},
        {PTP_STATE_SLAVE, PTP_MSG_MANAGEMENT, 54, "Management"},
        {PTP_STATE_SLAVE, PTP_MSG_PDELAY_REQ, 54, nullptr},
        {PTP_STATE_MASTER, PTP_MSG_PDELAY_RESP, 54, nullptr},
        {PTP_STATE_SLAVE, PTP_MSG_PDELAY_RESP_FOLLOW_UP, 54, nullptr},
        {PTP_STATE_SLAVE, PTP_MSG_SIGNALING, 44, nullptr},
        {PTP_STATE_MASTER, PTP_MSG_SIGNALING, 44, nullptr},
        {PTP_STATE_SLAVE, 5, 44, nullptr}, // unknown types
        {PTP_STATE_MASTER, 15, 44, nullptr},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " in state " + std::to_string(c.state));
        const std::vector<std::string> lines = Dispatch(c.state, c.type, c.length);
        // A handled message's first DEBUG line names its type; a dropped one writes no line at
        // all.
        if (c.line) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], std::string("[LIBPTP](DEBUG)   Received message: ") + c.line + "\n");
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{});
        }
    }
}

ptp_rcv_arg_t g_Seen;
int g_SeenCount = 0;

// The dispatch hook keeps a copy of the last argument and counts its calls, so a test can see what
// a handler would receive and how often.
int See(const ptp_rcv_arg_t* arg)
{
    g_Seen = *arg;
    ++g_SeenCount;
    return 0;
}

TEST_F(PtpRcvDispatch, TheHandlerGetsTheHeaderBodySenderAndPort)
{
    PtpStackRig::Enter(PTP_STATE_SLAVE);
    // 54 bytes of Delay_Resp give a 34-byte header and a 20-byte body that starts right after it.
    ptp_net_rcv_t record = Record(PTP_MSG_DELAY_RESP, 54);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(record.srcAddress.macAddress, mac, 6);
    record.ethNum = 1;
    record.timestampValid = 1;
    g_SeenCount = 0;
    ptp_rcv_set_dispatch_hook(See);
    EXPECT_EQ(ptp_rcv_handler(&record), 0);
    ptp_rcv_set_dispatch_hook(nullptr);
    ASSERT_EQ(g_SeenCount, 1);
    EXPECT_EQ(g_Seen.header.messageType, PTP_MSG_DELAY_RESP);
    EXPECT_EQ(g_Seen.header.sequenceId, 5);
    // The sender's clock identity comes from the header the rig built, not from the record's
    // addresses.
    EXPECT_EQ(g_Seen.header.sourcePortIdentity.clockIdentity, TestSupport::PtpNetPortRig::CLOCK);
    EXPECT_EQ(g_Seen.body, record.message + 34);
    EXPECT_EQ(g_Seen.bodyLength, 20U);
    // The receive time is passed by pointer into the record, so equality with its address is
    // checked.
    EXPECT_EQ(g_Seen.rcvTime, &record.rcvTime);
    EXPECT_EQ(g_Seen.rcvTimeValid, record.timestampValid);
    // The sender is packed as the four IPv4 bytes, most significant first, followed by the six MAC
    // bytes.
    const uint8_t sender[10] = {192, 168, 1, 5, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(g_Seen.srcAddress, sender, 10), 0);
    EXPECT_EQ(g_Seen.ethNum, 1U);

    // In MASTER a Delay_Resp is not dispatched, so the hook is not called and the count stays 1.
    PtpStackRig::Enter(PTP_STATE_MASTER); // out of its states: no handler, no hook
    EXPECT_EQ(ptp_rcv_handler(&record), 0);
    EXPECT_EQ(g_SeenCount, 1);
}

TEST_F(PtpRcvDispatch, ARefusedHeaderGoesNoFurther)
{
    // A 34-byte Sync holds only the header, shorter than the 44 a Sync needs, so the length check
    // refuses it and that is the only line.
    EXPECT_EQ(Dispatch(PTP_STATE_SLAVE, PTP_MSG_SYNC, 34),
              std::vector<std::string>{"[LIBPTP](DEBUG)   ptp_message_check_and_get_header() false: length\n"});
}

} // namespace

} // namespace PtpRcvDispatchTestFile
