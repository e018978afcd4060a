// The broadcast profile on an opened stack: the SM TLV message as tshark reads it, SM TLVs
// received through management (rates mapped to codes, refused in MASTER and when malformed),
// video and audio alignment points, drop-frame time addresses, and a table of random times and
// jam settings checked against a Python oracle (tests/ptp_stack/ptp_st2059_oracle.py).
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059_internal.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPcap.h"
#include "support/PtpStackRig.h"
#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace PtpSt2059TestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpPcap;
using TestSupport::PtpStackRig;

namespace {

using Bytes = std::vector<uint8_t>;

// Offset of the PTP message inside a captured frame; the SM TLV frames checked below are PTP + 100
// bytes long, and the message is copied out from this offset.
constexpr size_t PTP = 42;

// Writes the low `bytes` bytes of value big-endian at `at`, last byte first, so PutBe(m, 2,
// 0x0102, 2) gives m[2] = 1 and m[3] = 2; `at()` throws if the range runs past the vector instead
// of writing beyond it.
void PutBe(Bytes& m, size_t at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        m.at(at + i) = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// The 52 bytes of an SM TLV carrying the rate.
Bytes SmTlv(uint32_t numerator, uint32_t denominator)
{
    // Bytes 0-1 and 2-3 hold the type and lengthField (48, the bytes after those four), 4-6 the
    // organizationId and 7-9 the organizationSubType, which is what the malformed cases change one
    // at a time.
    Bytes tlv(52, 0);
    PutBe(tlv, 0, 3, 2);
    PutBe(tlv, 2, 48, 2);
    tlv[4] = 0x68;
    tlv[5] = 0x97;
    tlv[6] = 0xE8;
    tlv[9] = 0x01;
    // The rate goes in as numerator then denominator, so 60000/1001 and 25/1 map to the frame rate
    // codes the tests read back (2 and 8).
    PutBe(tlv, 10, numerator, 4);
    PutBe(tlv, 14, denominator, 4);
    tlv[18] = 1;                          // masterLockingStatus
    tlv[19] = 0x01;                       // drop-frame
    PutBe(tlv, 20, 0xFFFF8F80, 4);        // currentLocalOffset -28800
    PutBe(tlv, 24, 3600, 4);              // jumpSeconds
    PutBe(tlv, 28, 0x0000659E2A80ULL, 6); // timeOfNextJump
    PutBe(tlv, 34, 0x00006A000000ULL, 6); // timeOfNextJam
    PutBe(tlv, 40, 0x000065000000ULL, 6); // timeOfPreviousJam
    PutBe(tlv, 46, 0xFFFF9D90, 4);        // previousJamLocalOffset -25200
    tlv[50] = 0x05;
    tlv[51] = 0x01;
    return tlv;
}

void ReceiveManagement(const Bytes& tlv, uint8_t action = 3)
{
    // A 48-byte management header with the TLV appended makes the 100-byte message that the stack
    // later sends back unchanged.
    Bytes m = PtpStackRig::Message(PTP_MSG_MANAGEMENT, 9, 48);
    // Clears everything after byte 33 before the target port identity (ten 0xFF bytes), the two
    // fields set to 32 and the action are written, so nothing from the rig's template survives
    // there.
    std::fill(m.begin() + 34, m.end(), 0);
    PutBe(m, 34, ~0ULL, 8);
    PutBe(m, 42, 0xFFFF, 2);
    m[44] = m[45] = 32;
    m[46] = action;
    m.insert(m.end(), tlv.begin(), tlv.end());
    // messageLength is patched only after the TLV is appended, so a shortened TLV such as the
    // 51-byte case gives a 99-byte message.
    PutBe(m, 2, m.size(), 2);
    ptp_net_rcv_t record = {};
    std::memcpy(record.message, m.data(), m.size());
    record.length = static_cast<uint32_t>(m.size());
    record.srcAddress.ipAddress = 0x7F000002;
    // The handler returns 0 for refused TLVs too; refusal shows only in the SM block and the log.
    EXPECT_EQ(ptp_rcv_handler(&record), 0);
}

// Nanoseconds to the stack's time type and back, both through the profile's own conversions, so
// expected values in the tests are plain nanosecond counts.
ptp_calc_t Ns(uint64_t ns)
{
    return ptp_st2059_calc(static_cast<ptp_st2059_ns_t>(ns));
}

uint64_t ToNs(const ptp_calc_t& t)
{
    return static_cast<uint64_t>(ptp_st2059_ns(t));
}

class PtpSt2059 : public ::testing::Test {
protected:
    PtpSt2059()
    {
        // Cleared so the stack is allowed to enter MASTER; every test starts from LISTENING and
        // moves on with Enter.
        gp_defaultDS->slaveOnly = 0;
        PtpStackRig::Enter(PTP_STATE_LISTENING);
    }

    // The profile's SM block that received TLVs are copied into and that the timecode and
    // alignment calls read.
    static ptp_st2059_sm_tlv_t& Sm() { return ptp_st2059_block()->sm; }

    PtpStackRig m_Stack;
};

TEST_F(PtpSt2059, SmTlvMessageCarriesTheReceivedMetadataAndTsharkReadsIt)
{
    TestSupport::TempRoot root;
    if (!root.LinkHostProgram("tshark")) {
        // Skips rather than fails, because the decoding check needs the host's tshark linked into
        // the temporary root.
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    PtpStackRig::Enter(PTP_STATE_SLAVE);
    (void)m_Stack.TakeQueuedFrames(); // the first Delay_Req
    const Bytes tlv = SmTlv(60000, 1001);
    ReceiveManagement(tlv);
    // 60000/1001 maps to code 2; asserting it first shows the TLV was accepted before anything is
    // sent.
    ASSERT_EQ(Sm().frameRateCode, 2U);
    ptp_st2059_cycle_send_sm_tlv();
    const Bytes frame = m_Stack.Net().TakeFrame();
    // 100 bytes: the 48-byte header plus the 52-byte TLV.
    ASSERT_EQ(frame.size(), PTP + 100);
    const Bytes m(frame.begin() + PTP, frame.end());
    EXPECT_EQ(m[0], 0x0D);
    EXPECT_EQ(m[2] * 256 + m[3], 100);
    EXPECT_EQ(m[32], 4);
    EXPECT_EQ(m[33], 0x7F);
    // Bytes 34-47 must mirror what ReceiveManagement wrote: ten 0xFF bytes, the two 32s, action 3
    // and a zero.
    EXPECT_EQ(Bytes(m.begin() + 34, m.begin() + 48),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 32, 32, 3, 0}));
    EXPECT_EQ(Bytes(m.begin() + 48, m.end()), tlv) << "every field as received";
    // Reads the 32-bit value at frame bytes 30-33 and pins the frame's destination to a fixed
    // multicast address.
    EXPECT_EQ(frame[30] * 0x1000000U + frame[31] * 0x10000U + frame[32] * 0x100U + frame[33], 0xE0000181U);

    const PtpPcap pcap({frame});
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(
        pcap.Fields({"ptp.v2.mm.action", "ptp.v2.oe.smpte.defaultsystemframerate.numerator",
                     "ptp.v2.oe.smpte.defaultsystemframerate.denominator", "ptp.v2.oe.smpte.masterlockingstatus",
                     "ptp.v2.oe.smpte.currentlocaloffset", "ptp.v2.oe.smpte.timeaddressflags.drop"},
                    &rows));
    ASSERT_EQ(rows.size(), 1U);
    // tshark must decode the same rate, locking status, offset and drop flag the TLV carried, with
    // no malformed-packet notice.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"3", "60000", "1001", "1", "-28800", "1"}));
    EXPECT_EQ(pcap.Malformed(), "");
}

TEST_F(PtpSt2059, SmTlvAtOpenCarriesNoRateAndLockingStatus1)
{
    ptp_st2059_cycle_send_sm_tlv();
    const Bytes frame = m_Stack.Net().TakeFrame();
    ASSERT_EQ(frame.size(), PTP + 100);
    // Message bytes 58-67 are TLV bytes 10-19: with no TLV received the rate's eight bytes are
    // zero, masterLockingStatus is 1 and the flags byte is 0.
    EXPECT_EQ(Bytes(frame.begin() + PTP + 58, frame.begin() + PTP + 68), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(PtpSt2059, EnteringMasterSendsTheSmTlvAtOnceUnlessItIsDisabled)
{
    PtpStackRig::Enter(PTP_STATE_MASTER);
    const std::vector<Bytes> frames = m_Stack.TakeQueuedFrames();
    ASSERT_FALSE(frames.empty());
    // Entering MASTER queues the SM TLV after any other frames, so only the last one is checked.
    EXPECT_EQ(frames.back().size(), PTP + 100);
    EXPECT_EQ(frames.back().at(PTP) & 0x0F, PTP_MSG_MANAGEMENT);

    // Then once a second of 8 ms ticks.
    const auto smTlvs = [this]() {
        // Counts queued frames that are 100-byte management messages, draining the queue on each
        // call so every tick sees only its own frames.
        size_t n = 0;
        for (const Bytes& f : m_Stack.TakeQueuedFrames()) {
            n += f.size() == PTP + 100 && (f.at(PTP) & 0x0F) == PTP_MSG_MANAGEMENT;
        }
        return n;
    };
    // 125 ticks of 8 ms make 1000 ms, so exactly the 125th tick must send the next SM TLV and
    // every earlier one none.
    for (int tick = 1; tick <= 125; ++tick) {
        ptp_cycle_callback(8);
        ptp_cycle_handler();
        EXPECT_EQ(smTlvs(), tick == 125 ? 1U : 0U) << "tick " << tick;
    }

    // With the TLV disabled a direct send queues no frame, and the capture at level 5 holds
    // exactly the two debug lines shown.
    ptp_st2059_block()->smTlvEnabled = 0;
    PtpLogCapture log(5);
    ptp_st2059_cycle_send_sm_tlv();
    EXPECT_TRUE(m_Stack.TakeQueuedFrames().empty());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[LIBPTP](DEBUG)   Sent message: Management SM_TLV\n",
                                                     "[LIBPTP](DEBUG)   Management SM_TLV is disabled\n"}));
}

TEST_F(PtpSt2059, ReceivedRatesSetTheCodeOnlyInSlaveAndOnlyWhenTheyMatch)
{
    PtpStackRig::Enter(PTP_STATE_SLAVE);
    // In SLAVE 25/1 maps to code 8 and the other fields are copied as received, the offsets as
    // signed values and daylightSaving from byte 50.
    ReceiveManagement(SmTlv(25, 1));
    EXPECT_EQ(Sm().frameRateCode, 8U);
    EXPECT_EQ(Sm().currentLocalOffset, -28800);
    EXPECT_EQ(Sm().previousJamLocalOffset, -25200);
    EXPECT_EQ(Sm().timeOfNextJump, 0x659E2A80ULL);
    EXPECT_EQ(Sm().timeOfNextJam, 0x6A000000ULL);
    EXPECT_EQ(Sm().daylightSaving, 5);
    // 100/1 has no code, so the code received before stays at 8.
    ReceiveManagement(SmTlv(100, 1));
    EXPECT_EQ(Sm().frameRateCode, 8U) << "no code for 100/1";
    // Passing through LISTENING before MASTER, then a valid 30000/1001 TLV in MASTER leaves the
    // code at 8 and only logs that SM TLVs are disabled.
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    PtpStackRig::Enter(PTP_STATE_MASTER);
    PtpLogCapture log(5);
    ReceiveManagement(SmTlv(30000, 1001));
    EXPECT_EQ(Sm().frameRateCode, 8U);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)   Management SM_TLV is disabled\n")) << log.Text();
}

TEST_F(PtpSt2059, MalformedSmTlvsAreRefusedWithTheirNotice)
{
    PtpStackRig::Enter(PTP_STATE_SLAVE);
    // Each case names the defect, the TLV and action to send, and the notice line the refusal must
    // log.
    struct Case_t {
        const char* what;
        Bytes tlv;
        uint8_t action;
        const char* line;
    };
    Bytes shortTlv = SmTlv(25, 1);
    // One byte short of the 52 the receiver needs.
    shortTlv.resize(51);
    Bytes lowLength = SmTlv(25, 1);
    // Byte 3 is the low byte of lengthField, so 48 becomes 47 while the TLV keeps all 52 bytes.
    lowLength[3] = 47;
    Bytes otherOrganization = SmTlv(25, 1);
    otherOrganization[6] = 0xE9;
    Bytes otherSubtype = SmTlv(25, 1);
    otherSubtype[9] = 0x02;
    const std::vector<Case_t> cases = {
        {"51 bytes", shortTlv, 3, "--> Received SM TLV: Incorrect TLV length: 51\n"},
        {"GET", SmTlv(25, 1), 0, "--> Received SM TLV: unsupported actionField: 0\n"},
        {"lengthField 47", lowLength, 3, "--> Received SM TLV: Incorrect lengthField: 47\n"},
        {"organizationId", otherOrganization, 3, "--> Received SM TLV: Incorrect organizationId: 0x68.0x97.0xe9\n"},
        {"subtype", otherSubtype, 3, "--> Received SM TLV: Incorrect organizationSubType: 0x0.0x0.0x2\n"},
    };
    // The SM block is never filled, so code and offset must stay at their zero start after every
    // refused case; a log capture at level 3 is opened per case so each notice is looked for on
    // its own.
    for (const Case_t& c : cases) {
        PtpLogCapture log(3);
        ReceiveManagement(c.tlv, c.action);
        EXPECT_EQ(Sm().frameRateCode, 0U) << c.what;
        EXPECT_EQ(Sm().currentLocalOffset, 0) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
    }
}

TEST_F(PtpSt2059, VideoAndAudioAlignmentPoints)
{
    // Code 2 on channel 0, the rate whose 60 frames last 1001 ms.
    ASSERT_EQ(ptp_st2059_set_video_frame_rate(2, 0), 0);
    ptp_calc_t next{};
    uint32_t code = 0;
    const ptp_calc_t zero{};
    // From time zero with 0 frames ahead the next point is one frame on: 1001000000 / 60 =
    // 16683333.33 ns, given as 16683334.
    ASSERT_EQ(ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, &code, nullptr, &zero, 0, 0), 0);
    EXPECT_EQ(ToNs(next), 16683334U);
    EXPECT_EQ(code, 2U);
    // 59 ahead moves 59 frames past the first point, 60 frames in all: exactly 1001000000 ns.
    ASSERT_EQ(ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, nullptr, nullptr, &zero, 59, 0), 0);
    EXPECT_EQ(ToNs(next), 1001000000U) << "60 frames on";

    ASSERT_EQ(ptp_st2059_set_audio_sample_rate(48000, 1), 0);
    uint8_t flag = 0;
    const ptp_calc_t t = Ns(5000000);
    // At 48000 samples per second on channel 1, the next audio point after 5 ms is 8 ms and the
    // flag is set.
    ASSERT_EQ(ptp_st2059_get_next_audio_alignment_point(&next, &flag, &t, 0, 1), 0);
    EXPECT_EQ(ToNs(next), 8000000U);
    EXPECT_EQ(flag, 1);
    // Two points ahead of that lands at 16 ms.
    ASSERT_EQ(ptp_st2059_get_next_audio_alignment_point(&next, nullptr, &t, 2, 1), 0);
    EXPECT_EQ(ToNs(next), 16000000U);

    // Codes 11 and 12 can be set on channels 2 and 3, but asking either for a point is refused
    // below.
    ASSERT_EQ(ptp_st2059_set_video_frame_rate(11, 2), 0);
    ASSERT_EQ(ptp_st2059_set_video_frame_rate(12, 3), 0);
    struct Refused_t {
        const char* what;
        int ret;
    };
    // Each call runs while the vector is built, so the cases record return codes in order; every
    // one must be -5.
    const std::vector<Refused_t> refused = {
        {"code 11 before any SM TLV",
         ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, nullptr, nullptr, &zero, 0, 2)},
        {"code 12", ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, nullptr, nullptr, &zero, 0, 3)},
        {"empty channel",
         ptp_st2059_get_next_video_alignment_point(nullptr, nullptr, nullptr, nullptr, nullptr, &zero, 0, 4)},
        {"audio channel",
         ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, nullptr, nullptr, &zero, 0, 1)},
        {"channel 16",
         ptp_st2059_get_next_video_alignment_point(&next, nullptr, nullptr, nullptr, nullptr, &zero, 0, 16)},
        {"video channel for audio", ptp_st2059_get_next_audio_alignment_point(&next, nullptr, &zero, 0, 0)},
        {"audio channel 16", ptp_st2059_get_next_audio_alignment_point(&next, nullptr, &zero, 0, 16)},
        {"set video 16", ptp_st2059_set_video_frame_rate(2, 16)},
        {"set audio 16", ptp_st2059_set_audio_sample_rate(48000, 16)},
        {"disable 16", ptp_profile_disable_pulse(16)},
    };
    for (const Refused_t& r : refused) {
        EXPECT_EQ(r.ret, -5) << r.what;
    }
    // Channel 15 is accepted where 16 is refused, so channels run 0 to 15.
    EXPECT_EQ(ptp_st2059_set_video_frame_rate(2, 15), 0) << "channel 15 is accepted";
}

TEST_F(PtpSt2059, DropFrameSkipsTheFirstTwoFramesOfAMinute)
{
    // Bit 0 of timeAddressFlags turns drop-frame counting on for the timecode calls.
    Sm().timeAddressFlags = 0x01;
    // 1001000000 ns per 30 frames, so frame n starts at n * period / 30 ns, rounded up by adding
    // 29 before dividing.
    const int64_t period = 1001000000;
    struct Case_t {
        int64_t frame;
        ptp_st2059_time_address_t expected;
    };
    // Frame 1799 is 0:00:59;29 and frame 1800 becomes 0:01:00;02, skipping ;00 and ;01; at frame
    // 17982 minute 10 starts on ;00 because every tenth minute keeps both, and 107892 frames make
    // one hour.
    const std::vector<Case_t> cases = {
        {1799, {0, 0, 59, 29}}, {1800, {0, 1, 0, 2}},      {17981, {0, 9, 59, 29}},
        {17982, {0, 10, 0, 0}}, {107891, {0, 59, 59, 29}}, {107892, {1, 0, 0, 0}},
    };
    for (const Case_t& c : cases) {
        const ptp_calc_t t = Ns(static_cast<uint64_t>((c.frame * period + 29) / 30));
        ptp_st2059_time_address_t ta{};
        // Code 7 with drop 1 reads the time as a drop-frame count; the second pointer stays null
        // because no date is wanted.
        ASSERT_EQ(ptp_st2059_calc_timecode(&ta, nullptr, &t, 7, 1), 0);
        EXPECT_EQ((std::vector<int>{ta.hours, ta.minutes, ta.seconds, ta.frames}),
                  (std::vector<int>{c.expected.hours, c.expected.minutes, c.expected.seconds, c.expected.frames}))
            << "frame " << c.frame;
    }
    ptp_st2059_time_address_t ta{};
    const ptp_calc_t t = Ns(static_cast<uint64_t>((1800 * period + 29) / 30));
    // With drop 0 the same frame 1800 reads 0:01:00;00, and with code 0 the call is refused with
    // -5.
    ASSERT_EQ(ptp_st2059_calc_timecode(&ta, nullptr, &t, 7, 0), 0);
    EXPECT_EQ((std::vector<int>{ta.minutes, ta.seconds, ta.frames}), (std::vector<int>{1, 0, 0})) << "without the flag";
    EXPECT_EQ(ptp_st2059_calc_timecode(&ta, nullptr, &t, 0, 1), -5);

    // Through the alignment point: at 59.94 the time address counts 29.97 frames.
    ASSERT_EQ(ptp_st2059_set_video_frame_rate(2, 0), 0);
    // One nanosecond before frame 1800 of the 30-frame count, so one frame ahead at code 2 lands
    // exactly on that frame's time address.
    const ptp_calc_t before = Ns(static_cast<uint64_t>(1800 * period / 30 - 1));
    uint8_t drop = 0;
    uint32_t code = 0;
    ASSERT_EQ(ptp_st2059_get_next_video_alignment_point(nullptr, &ta, nullptr, &code, &drop, &before, 1, 0), 0);
    EXPECT_EQ((std::vector<int>{ta.minutes, ta.seconds, ta.frames, drop, static_cast<int>(code)}),
              (std::vector<int>{1, 0, 2, 1, 2}));
}

// One random case of the oracle table.
struct OracleCase_t {
    // Frame rate code, 1 to 10.
    uint32_t code;
    // Frames ahead passed to the alignment call, 0 to 999.
    uint32_t ahead;
    // Time in nanoseconds; the jam and jump times below are in seconds.
    uint64_t time;
    uint64_t previousJam;
    int32_t previousJamLocalOffset;
    int32_t currentLocalOffset;
    int32_t jumpSeconds;
    uint64_t timeOfNextJump;
    uint64_t timeOfNextJam;
    uint8_t flags;
};

std::vector<OracleCase_t> RandomCases(size_t count)
{
    // Fixed seed so every run builds the same 3000 cases and a failing case number can be
    // reproduced.
    std::mt19937_64 random(2059);
    const uint64_t base = 1700000000ULL * 1000000000ULL;
    std::vector<OracleCase_t> cases;
    for (size_t i = 0; i < count; ++i) {
        OracleCase_t c{};
        c.code = 1 + random() % 10;
        c.ahead = random() % 1000;
        // Up to 400 days after a base near the present, in nanoseconds.
        c.time = base + random() % (400ULL * 86400 * 1000000000ULL);
        c.previousJam = c.time / 1000000000ULL - random() % (3 * 86400);
        // Offsets from -50400 to 50399 seconds, fourteen hours either side.
        c.previousJamLocalOffset = static_cast<int32_t>(random() % 100800) - 50400;
        c.currentLocalOffset = static_cast<int32_t>(random() % 100800) - 50400;
        c.jumpSeconds = (random() % 2) ? 3600 : -3600;
        // In two cases of three a next jump within an hour either side of the case time, else 0;
        // the unsigned subtraction wraps, but the sum still lands within that hour because the
        // time in seconds is far above 3600.
        c.timeOfNextJump = (random() % 3) ? c.time / 1000000000ULL + random() % 7200 - 3600 : 0;
        c.timeOfNextJam = (random() % 3) ? c.time / 1000000000ULL + random() % 7200 - 3600 : 0;
        c.flags = random() % 2;
        // The first four cases replace the random jam with one at time 0 and a time within five
        // days of it.
        if (i < 4) {
            c.previousJam = 0; // a jam at the epoch, and a negative local time a day on
            c.previousJamLocalOffset = -3600;
            c.time = random() % (5ULL * 86400 * 1000000000ULL);
            c.timeOfNextJump = 0;
            c.timeOfNextJam = 0;
        }
        cases.push_back(c);
    }
    return cases;
}

std::string Ours(const OracleCase_t& c)
{
    // Loads the case into the SM block, the same fields the oracle receives, then asks channel 5
    // for the point.
    ptp_st2059_sm_tlv_t& sm = ptp_st2059_block()->sm;
    sm.timeOfPreviousJam = c.previousJam;
    sm.previousJamLocalOffset = c.previousJamLocalOffset;
    sm.currentLocalOffset = c.currentLocalOffset;
    sm.jumpSeconds = c.jumpSeconds;
    sm.timeOfNextJump = c.timeOfNextJump;
    sm.timeOfNextJam = c.timeOfNextJam;
    sm.timeAddressFlags = c.flags;
    EXPECT_EQ(ptp_st2059_set_video_frame_rate(c.code, 5), 0);
    ptp_calc_t next{};
    ptp_st2059_time_address_t ta{};
    ptp_st2059_date_t date{};
    const ptp_calc_t time = Ns(c.time);
    // A refusal is reported as the word the oracle must also print, so refused cases are compared
    // like any other.
    if (ptp_st2059_get_next_video_alignment_point(&next, &ta, &date, nullptr, nullptr, &time, c.ahead, 5) != 0) {
        return "refused";
    }
    std::ostringstream out;
    // Nanoseconds of the point, then hours, minutes, seconds and frames, then MJD, year, month and
    // day, space-separated; the oracle's lines must use this layout.
    out << ToNs(next) << " " << int(ta.hours) << " " << int(ta.minutes) << " " << int(ta.seconds) << " "
        << int(ta.frames) << " " << date.mjd << " " << date.year << " " << int(date.month) << " " << int(date.day);
    return out.str();
}

TEST_F(PtpSt2059, RandomTimesAndJamsMatchThePythonOracle)
{
    TestSupport::TempRoot root;
    // Unlike the tshark test this fails instead of skipping, so a missing python3 cannot pass
    // unnoticed.
    ASSERT_TRUE(root.LinkHostProgram("python3")) << "python3 is missing (scripts/setup installs it)";
    const std::vector<OracleCase_t> cases = RandomCases(3000);
    char path[] = "/tmp/sw-st2059-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::ostringstream input;
    for (const OracleCase_t& c : cases) {
        // One case per line, fields in struct order, flags written as a number rather than a
        // character.
        input << c.code << " " << c.ahead << " " << c.time << " " << c.previousJam << " " << c.previousJamLocalOffset
              << " " << c.currentLocalOffset << " " << c.jumpSeconds << " " << c.timeOfNextJump << " "
              << c.timeOfNextJam << " " << int(c.flags) << "\n";
    }
    const std::string text = input.str();
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    std::string output;
    const int ret = XP::CProgramRunner::Run(
        {"python3", SOLLWIND_SOURCE_DIR "/tests/ptp_stack/ptp_st2059_oracle.py", path}, &output);
    ::unlink(path);
    ASSERT_EQ(ret, 0) << output;
    std::istringstream lines(output);
    std::string line;
    size_t index = 0;
    size_t failures = 0;
    // Lines past the case count are ignored, and a short answer is caught after the loop.
    while (std::getline(lines, line) && index < cases.size()) {
        const std::string ours = Ours(cases[index]);
        // Every mismatch counts, but only the first ten are printed.
        if (ours != line && ++failures <= 10) {
            ADD_FAILURE() << "case " << index << ": ours " << ours << ", oracle " << line;
        }
        ++index;
    }
    EXPECT_EQ(index, cases.size()) << "the oracle answered fewer cases than asked";
    EXPECT_EQ(failures, 0U);
}

} // namespace

} // namespace PtpSt2059TestFile
