/*
 * HdrRig publishes the given variables, builds an HdrController over the bench chips and an
 * IpmxFpgaHal on the register window, and subscribes a recorder for the Hdr10 records it emits.
 * Tests feed HDR data from three places: the LT8668SX InfoFrame and state register, indexed reads
 * of the IPMX receive words, and ReceiveHdr10Meta. They then advance the bench clock and check the
 * hdrStatus values, the packet words written, the emitted records and the mailbox codes sent to
 * the LT86121EX. PackFrame, ParsePacket and both conversions are also checked as static functions.
 */
#include "video/HdrController.h"

// The HDR controller on the baseband bench: the nine-word packet and both conversions, the
// transmitter's refresh from the LT8668SX (status, packet, record, LT86121EX command), the
// receiver's refresh from the IPMX receive logic and the decoder, the lost-stream tolerance and
// the LT86121EX retries.
#include "hal/IpmxFpgaHal.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "support/VarRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace HdrControllerTestFile {

namespace {

using Values = std::map<std::string, std::string>;
using Bench = TestSupport::BasebandBench;

// The transmit reset and word registers take the packet the controller writes; the receive index
// and word registers are the pair that ReceivePacket answers.
constexpr uint32_t REG_HDR_TX_RESET = 0x91500;
constexpr uint32_t REG_HDR_TX_WORD = 0x91518;
constexpr uint32_t REG_HDR_RX_INDEX = 0x91D10;
constexpr uint32_t REG_HDR_RX_WORD = 0x91D14;
constexpr uint8_t LT8668SX_MAIN = 0xE0;
constexpr uint8_t LT8668SX_HDR_STATE = 0x93;

// A BT.2020 / ST 2084 InfoFrame with every field distinct, checksum filled.
LtCommon::HdrMetaData_t HdrFrame(uint8_t eotf = 2)
{
    LtCommon::HdrMetaData_t f;
    f.bytes[0] = 0x87;
    f.bytes[1] = 1;
    f.bytes[2] = 26;
    f.bytes[4] = eotf;
    // Bytes from 6 onward get 0x10 plus their index, so byte 6 is 0x16 and the last, byte 29, is
    // 0x2D.
    for (size_t i = 6; i < LtCommon::HdrMetaData_t::SIZE; ++i) {
        f.bytes[i] = static_cast<uint8_t>(0x10 + i);
    }
    // The checksum is computed last, after every other byte is set, and is stored in byte 3.
    f.bytes[3] = LtCommon::CalculateHdrDataCheckSum(f);
    return f;
}

std::vector<uint8_t> Bytes(const LtCommon::HdrMetaData_t& f)
{
    return {f.bytes, f.bytes + LtCommon::HdrMetaData_t::SIZE};
}

uint8_t ByteSum(const std::vector<uint8_t>& bytes)
{
    // The sum is taken as unsigned and cut to 8 bits; 0 means the checksum balances the other
    // bytes.
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

class HdrRig {
public:
    HdrRig(UnitMode_e mode, const Values& before) : m_Bench(mode), m_Ipmx(m_Bench.Window())
    {
        for (const auto& [name, value] : before) {
            const auto dot = name.find('.');
            // Each key is split at its first dot, so "ipmxinputConnectionStatus.1.1.1.1" publishes
            // the variable ipmxinputConnectionStatus on instance ".1.1.1.1".
            m_Bench.Publish(name.substr(0, dot), name.substr(dot), value);
        }
        // The controller is built only after the variables are published, and the subscriber is
        // attached before any time passes.
        m_Controller = std::make_unique<HdrController>(m_Bench.Server(), m_Bench.Schedule(), m_Bench.Lt8668sx(),
                                                       m_Bench.Lt86121ex(), m_Ipmx);
        m_Controller->SubscribeHdr10Meta(m_Subscriber);
    }
    ~HdrRig()
    {
        // Unsubscribed before the controller is destroyed, while m_Records is still alive.
        m_Controller->UnsubscribeHdr10Meta(m_Subscriber);
        m_Controller.reset();
    }

    // The LT8668SX holds this InfoFrame, with the HDR state register as given.
    void Source(const LtCommon::HdrMetaData_t& frame, uint8_t state)
    {
        m_Bench.InputChip().SetHdrInfoFrame(Bytes(frame));
        m_Bench.InputChip().Chip().Set(LT8668SX_MAIN, LT8668SX_HDR_STATE, state);
    }
    // The IPMX receive logic answers the indexed read with this packet (index 3 is word 0).
    void ReceivePacket(const XP::CSlice<uint32_t>& packet)
    {
        // The words are copied into the hook, so it does not depend on the caller's slice.
        std::vector<uint32_t> words(packet.Data(), packet.Data() + packet.Size());
        m_Bench.Window().OnRead(REG_HDR_RX_WORD, [this, words](uint32_t) {
            // The index register is read as last written; index 3 answers word 0, and indexes
            // below 3 or past the packet read 0.
            const uint32_t index = m_Bench.Window().Peek(REG_HDR_RX_INDEX);
            return index >= 3 && index - 3 < words.size() ? words[index - 3] : 0u;
        });
    }
    std::vector<uint32_t> Codes()
    {
        std::vector<uint32_t> codes;
        // Collects the code of each command the audio chip model received, in order.
        for (const auto& c : m_Bench.AudioChip().Commands()) {
            codes.push_back(c.code);
        }
        return codes;
    }

    Bench m_Bench;
    IpmxFpgaHal m_Ipmx;
    // Records each value published for hdrStatus on instance .0.
    TestSupport::VarRecorder m_Status{m_Bench.Engine(), "hdrStatus", ".0"};
    std::vector<Hdr10Meta_t> m_Records;
    HdrController::Hdr10MetaFunctor_t m_Subscriber =
        HdrController::Hdr10MetaFunctor_t::FromCallable([this](const Hdr10Meta_t& m) { m_Records.push_back(m); });
    std::unique_ptr<HdrController> m_Controller;
};

const Values HDMI_TRANSMITTER = {
    {"inputSelectionActive.0", "1"}, {"inputselectionPrimary.0", "1"}, {"hdmiinputConnectionStatus.1", "1"}};

Values IpReceiver(const std::string& group)
{
    // The named group's connection status is 1 and the other group's is 2.
    return {{"inputSelectionActive.0", "1"},
            {"inputselectionPrimary.0", "3"},
            {"inputselectionIpGroup.0", group},
            {"ipmxinputConnectionStatus.1.1.1.1", group == "1" ? "1" : "2"},
            {"ipmxinputConnectionStatus.2.1.1.1", group == "2" ? "1" : "2"}};
}

Hdr10Meta_t KnownRecord()
{
    Hdr10Meta_t m;
    m.masteringPresent = 1;
    // Each primary and the white point pack two distinct 16-bit halves, so byte order and half
    // order show in the frame.
    m.primaries[0] = 0x11112222;
    m.primaries[1] = 0x33334444;
    m.primaries[2] = 0x55556666;
    m.whitePoint = 0x77778888;
    m.maxLuminance = 1000;
    m.minLuminance = 50;
    m.lightLevelPresent = 1;
    m.maxCll = 0x0BB8;
    m.maxFall = 0x0190;
    return m;
}

} // namespace

TEST(HdrControllerTest, PacketCarriesTheFrameLessChecksumAndHighBitsAndParsesWithAFreshChecksum)
{
    LtCommon::HdrMetaData_t frame = HdrFrame();
    frame.bytes[4] = 0xFA; // EOTF 2 with bits 7-3 set
    frame.bytes[5] = 0xF9; // descriptor 1 with bits 7-3 set
    frame.bytes[3] = 0x55; // a stale checksum
    const XP::CSlice<uint32_t> packet = HdrController::PackFrame(frame);
    ASSERT_EQ(9u, packet.Size());
    // Word 0 holds the count of data words, 8.
    EXPECT_EQ(8u, packet[0]);
    // Word 1 is bytes 0, 1, 2 and 4, high byte first, skipping the checksum byte 3; byte 4 keeps
    // only bits 2-0, since 0xFA & 7 = 2.
    EXPECT_EQ(0x87011A02u, packet[1]);
    // Word 2 is byte 5 masked to 1 (0xF9 & 7), followed by bytes 6 to 8.
    EXPECT_EQ(0x01161718u, packet[2]);
    // Bytes 9 to 28 fill words 3 to 7, and word 8 carries byte 29 (0x2D) with three zero bytes of
    // padding.
    EXPECT_EQ(0x2D000000u, packet[8]);

    LtCommon::HdrMetaData_t parsed;
    HdrController::ParsePacket(packet, parsed);
    // Parsing restores the masked bytes and writes a freshly computed checksum in place of the
    // stale 0x55.
    LtCommon::HdrMetaData_t expected = frame;
    expected.bytes[4] = 2;
    expected.bytes[5] = 1;
    expected.bytes[3] = LtCommon::CalculateHdrDataCheckSum(expected);
    EXPECT_EQ(Bytes(expected), Bytes(parsed));
    EXPECT_EQ(0, ByteSum(Bytes(parsed)));

    XP::CSlice<uint32_t> wrongCount = packet;
    // Any word 0 other than 8 yields a default frame; 0x108 shows the whole word is compared, not
    // just its low byte.
    for (uint32_t word0 : {0u, 7u, 9u, 0x108u}) {
        wrongCount[0] = word0;
        HdrController::ParsePacket(wrongCount, parsed);
        EXPECT_EQ(Bytes(LtCommon::HdrMetaData_t()), Bytes(parsed)) << word0;
    }
}

TEST(HdrControllerTest, ConversionsSwapTheSecondAndThirdPrimariesAndFillTheChecksum)
{
    const LtCommon::HdrMetaData_t frame = HdrController::ConvertHdrMetaToLtHdr(KnownRecord());
    // Bytes 6-9 hold primaries[0], low half first and each half low byte first. Bytes 10-13 hold
    // primaries[2], 14-17 primaries[1] and 18-21 the white point. Bytes 22-25 are zeros despite
    // luminances of 1000 and 50, followed by max CLL 0x0BB8 and max FALL 0x0190, low byte first.
    const std::vector<uint8_t> expected = {0x87, 0x01, 0x1A, 0x00, 0x02, 0x00, 0x22, 0x22, 0x11, 0x11,
                                           0x66, 0x66, 0x55, 0x55, 0x44, 0x44, 0x33, 0x33, 0x88, 0x88,
                                           0x77, 0x77, 0x00, 0x00, 0x00, 0x00, 0xB8, 0x0B, 0x90, 0x01};
    std::vector<uint8_t> got = Bytes(frame);
    EXPECT_EQ(0, ByteSum(got)) << "the checksum makes the frame sum to 0";
    // Byte 3 is cleared before comparing, since the expected table leaves the checksum 0.
    got[3] = 0;
    EXPECT_EQ(expected, got);

    Hdr10Meta_t lightOnly;
    lightOnly.lightLevelPresent = 1;
    lightOnly.maxCll = 400;
    lightOnly.primaries[0] = 0x12345678; // ignored without the mastering flag
    const LtCommon::HdrMetaData_t light = HdrController::ConvertHdrMetaToLtHdr(lightOnly);
    // The light level alone is enough for the frame to count as an HDR source.
    EXPECT_TRUE(HdrController::IsHdrInputSource(light));
    EXPECT_EQ(0, light.bytes[6]);
    // A max CLL of 400 is 0x190, so byte 26 holds 0x90.
    EXPECT_EQ(400 & 0xFF, light.bytes[26]);
    EXPECT_EQ(0, ByteSum(Bytes(light)));

    Hdr10Meta_t noFlag = KnownRecord();
    noFlag.masteringPresent = 0;
    noFlag.lightLevelPresent = 0;
    EXPECT_EQ(Bytes(LtCommon::HdrMetaData_t()), Bytes(HdrController::ConvertHdrMetaToLtHdr(noFlag)));

    // Converting back with true restores the primaries to their original order.
    Hdr10Meta_t back = HdrController::ConvertLtHdrToHdrMeta(frame, true);
    Hdr10Meta_t want = KnownRecord();
    want.maxLuminance = 0; // the decoder path carries no mastering luminance
    want.minLuminance = 0;
    EXPECT_TRUE(want == back);
    // With false, the result is a default record whatever the frame holds.
    EXPECT_TRUE(Hdr10Meta_t() == HdrController::ConvertLtHdrToHdrMeta(frame, false));
    const Hdr10Meta_t fromSource = HdrController::ConvertLtHdrToHdrMeta(HdrFrame(), true);
    // Bytes 6-9 (0x16 to 0x19) read low byte first give 0x19181716. primaries[1] comes from bytes
    // 14-17 and primaries[2] from 10-13, and the luminances read from bytes 22-23 and 24-25 are
    // nonzero here.
    EXPECT_EQ(0x19181716u, fromSource.primaries[0]);
    EXPECT_EQ(0x21201F1Eu, fromSource.primaries[1]);
    EXPECT_EQ(0x1D1C1B1Au, fromSource.primaries[2]);
    EXPECT_EQ(0x2726u, fromSource.maxLuminance);
    EXPECT_EQ(0x2928u, fromSource.minLuminance);
}

TEST(HdrControllerTest, SteadyHdrSourcePublishesOnceAndSendsOnePacketRecordAndHdrOn)
{
    HdrRig rig(UNIT_MODE_TRANSMITTER, HDMI_TRANSMITTER);
    rig.Source(HdrFrame(), 2);
    rig.m_Bench.Advance(1990);
    EXPECT_TRUE(rig.m_Status.Values().empty()) << "the first refresh runs 2000 ms after construction";
    // A total of 10000 ms covers several refreshes, yet each effect checked below happens only
    // once.
    rig.m_Bench.Advance(8010);

    EXPECT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values());
    EXPECT_EQ(1u, rig.m_Bench.Window().WritesTo(REG_HDR_TX_RESET).size());
    EXPECT_EQ(HdrController::PackFrame(HdrFrame()).ToVector(), rig.m_Bench.Window().WritesTo(REG_HDR_TX_WORD));
    ASSERT_EQ(1u, rig.m_Records.size());
    EXPECT_TRUE(HdrController::ConvertLtHdrToHdrMeta(HdrFrame(), true) == rig.m_Records[0]);
    // Command 0x37 carries the 30 frame bytes unchanged as its payload.
    ASSERT_EQ(std::vector<uint32_t>{0x37}, rig.Codes());
    EXPECT_EQ(Bytes(HdrFrame()), rig.m_Bench.AudioChip().Commands()[0].payload);
}

TEST(HdrControllerTest, ReplugReadsTheSourceAgainThoughTheChipReportsNoChange)
{
    HdrRig rig(UNIT_MODE_TRANSMITTER, HDMI_TRANSMITTER);
    // With state 0, the first refresh still reads the frame and publishes 1.
    rig.Source(HdrFrame(), 0);
    rig.m_Bench.Advance(2000);
    ASSERT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values());

    LtCommon::HdrMetaData_t other = HdrFrame();
    // Only byte 26, the low byte of max CLL, differs, and the checksum is recomputed to match.
    other.bytes[26] = 0x42;
    other.bytes[3] = LtCommon::CalculateHdrDataCheckSum(other);
    rig.Source(other, 0);
    rig.m_Bench.Advance(4000);
    EXPECT_EQ(1u, rig.m_Records.size()) << "no change reported, no re-read";

    // Disconnecting and reconnecting the HDMI input forces a fresh read within one bench step.
    rig.m_Bench.Publish("hdmiinputConnectionStatus", ".1", "2");
    rig.m_Bench.Publish("hdmiinputConnectionStatus", ".1", "1");
    rig.m_Bench.Advance(Bench::STEP_MS);
    ASSERT_EQ(2u, rig.m_Records.size());
    EXPECT_EQ(0x42u, rig.m_Records[1].maxCll & 0xFF);
    EXPECT_EQ(Bytes(other), Bytes(rig.m_Controller->GetCurrentFrame()));
}

TEST(HdrControllerTest, SwitchingAwayPublishesNotHdrAZeroPacketAndAZeroRecordOnce)
{
    HdrRig rig(UNIT_MODE_TRANSMITTER, HDMI_TRANSMITTER);
    rig.Source(HdrFrame(), 2);
    rig.m_Bench.Advance(2000);
    rig.m_Bench.Window().ClearLog();

    // Primary input 3 takes the transmitter off the HDMI source.
    rig.m_Bench.Publish("inputselectionPrimary", ".0", "3");
    rig.m_Bench.Advance(6000);
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), rig.m_Status.Values());
    EXPECT_EQ(1u, rig.m_Bench.Window().WritesTo(REG_HDR_TX_RESET).size());
    // The zero packet keeps the word count 8, followed by eight zero data words.
    EXPECT_EQ((std::vector<uint32_t>{8, 0, 0, 0, 0, 0, 0, 0, 0}), rig.m_Bench.Window().WritesTo(REG_HDR_TX_WORD));
    ASSERT_EQ(2u, rig.m_Records.size());
    EXPECT_TRUE(Hdr10Meta_t() == rig.m_Records[1]);
    EXPECT_EQ((std::vector<uint32_t>{0x37, 0x38}), rig.Codes());
}

TEST(HdrControllerTest, AnEotfOtherThanSt2084IsNotHdrAndSwitchesTheOutputOff)
{
    HdrRig rig(UNIT_MODE_TRANSMITTER, HDMI_TRANSMITTER);
    rig.Source(HdrFrame(3), 2);
    rig.m_Bench.Advance(2000);
    EXPECT_EQ("2", rig.m_Bench.Get("hdrStatus", ".0"));
    EXPECT_FALSE(rig.m_Controller->IsCurrentHdr());
    // The only command is 0x38, and the single record emitted is the default one.
    EXPECT_EQ(std::vector<uint32_t>{0x38}, rig.Codes());
    ASSERT_EQ(1u, rig.m_Records.size());
    EXPECT_TRUE(Hdr10Meta_t() == rig.m_Records[0]);
}

TEST(HdrControllerTest, ReceiverTakesIpGroupOnePacketsAndToleratesTwoRefreshesWithoutAStream)
{
    HdrRig rig(UNIT_MODE_RECEIVER, IpReceiver("1"));
    rig.ReceivePacket(HdrController::PackFrame(HdrFrame()));
    rig.m_Bench.Advance(2000);
    EXPECT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values());
    EXPECT_EQ(Bytes(HdrFrame()), Bytes(rig.m_Controller->GetCurrentFrame()));
    ASSERT_EQ(std::vector<uint32_t>{0x37}, rig.Codes());
    EXPECT_EQ(Bytes(HdrFrame()), rig.m_Bench.AudioChip().Commands()[0].payload);
    // The receiver emits no records, although it sends the frame on to the LT86121EX.
    EXPECT_TRUE(rig.m_Records.empty()) << "the receiver feeds no encoder";

    // Group 1's stream is reported lost.
    rig.m_Bench.Publish("ipmxinputConnectionStatus", ".1.1.1.1", "2");
    rig.m_Bench.Advance(4000);
    // Two refreshes 2000 ms apart keep the old state; the third switches to not HDR and sends
    // 0x38.
    EXPECT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values()) << "two refreshes without a stream";
    rig.m_Bench.Advance(2000);
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), rig.m_Status.Values());
    EXPECT_EQ((std::vector<uint32_t>{0x37, 0x38}), rig.Codes());
}

TEST(HdrControllerTest, ABurstOfDecoderRecordsGivesOneRefreshWithTheLatestAndAValidChecksum)
{
    // Group 2 is selected and no packet is answered, so the first refresh sends nothing.
    HdrRig rig(UNIT_MODE_RECEIVER, IpReceiver("2"));
    rig.m_Bench.Advance(2000);
    ASSERT_TRUE(rig.Codes().empty());

    Hdr10Meta_t latest = KnownRecord();
    latest.maxCll = 777;
    // Three records arrive before the clock moves, yet only one command follows, carrying the
    // conversion of the last.
    rig.m_Controller->ReceiveHdr10Meta(Hdr10Meta_t());
    rig.m_Controller->ReceiveHdr10Meta(KnownRecord());
    rig.m_Controller->ReceiveHdr10Meta(latest);
    rig.m_Bench.Advance(Bench::STEP_MS);

    EXPECT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values());
    ASSERT_EQ(std::vector<uint32_t>{0x37}, rig.Codes());
    const std::vector<uint8_t> sent = rig.m_Bench.AudioChip().Commands()[0].payload;
    EXPECT_EQ(Bytes(HdrController::ConvertHdrMetaToLtHdr(latest)), sent);
    EXPECT_EQ(0, ByteSum(sent)) << "the display drops an InfoFrame whose bytes do not sum to 0";
}

TEST(HdrControllerTest, FiveFailedConfigurationsLogOneErrorAndTryNoSixthTime)
{
    TestSupport::LogCapture log("sw.hdrController");
    HdrRig rig(UNIT_MODE_RECEIVER, IpReceiver("2"));
    // The LT86121EX model never echoes, so each attempt polls until it gives up.
    rig.m_Bench.AudioChip().SetEchoAfterPolls(SimChips::FakeLt86121ex::NEVER);
    rig.m_Controller->ReceiveHdr10Meta(KnownRecord());
    rig.m_Bench.Advance(5000);
    EXPECT_EQ(1u, log.Count("Failed to configure HDR ON/OFF."));
    // A poll count divisible by 5 shows five attempts of equal length.
    const int polls = rig.m_Bench.AudioChip().Polls();
    EXPECT_GT(polls, 0);
    EXPECT_EQ(0, polls % 5) << "five attempts of the same length";
    // No further polls arrive in the next 3000 ms.
    rig.m_Bench.Advance(3000);
    EXPECT_EQ(polls, rig.m_Bench.AudioChip().Polls()) << "no sixth attempt";
    EXPECT_EQ(std::vector<std::string>{"1"}, rig.m_Status.Values()) << "the status reflects the metadata";
}

} // namespace HdrControllerTestFile
