/*
 * Tests HdmiInputSource on a BasebandBench. HdmiInputSourceRig publishes the input-selection
 * values, sets a 1080p timing and HDMI hot plug on the input chip model, and pokes the MIPI port
 * and PCM rate registers. Start then builds the source against the bench's server, schedule and
 * hardware layers. Each test drives events by publishing values and moves the bench clock with
 * Advance. It then judges the source by register writes in the window log, the reset GPIO,
 * published status at instance .1, captured log lines and the schedule's pending count. Advance(0)
 * runs whatever is already due, such as the first commit.
 */
#include "video/HdmiInputSource.h"

// The HDMI/USB-C input on the baseband bench: commits per unit mode, the status tick with its
// chip reads, the hot-plug debounce, the restore process, economy mode, event values, and
// destruction with commits still pending. Registers and chip values are written out raw.
#include "core/CommonInterface.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace HdmiInputSourceTestFile {

namespace hdmi_input_source_test {

// Raw register addresses in the window that the source writes or reads; the tests only compare
// values at these addresses and do not depend on what the registers mean.
constexpr uint32_t MIPI_RX = 0x901AC;
constexpr uint32_t AUDIO_RX = 0x90688;
constexpr uint32_t MIPI_SIZE = 0x901D0;
constexpr uint32_t PATH_CONTROL = 0x90198;
constexpr uint32_t MIPI_PORT0 = 0x90180;
constexpr uint32_t MIPI_PORT1 = 0x90184;
constexpr uint32_t PCM_RATE = 0x906B4;
// GPIO index read through GpioValue: 1 while the input chip is enabled, 0 when the source disables
// it.
constexpr uint32_t CHIP_RESET_PIN = 0;
constexpr uint8_t BANK = 0xE0;
// Hot-plug registers in bank 0xE0 of the input chip model; HDMI is polled for primary input "1"
// and USB-C for "2".
constexpr uint8_t HDMI_HOT_PLUG = 0xA5;
constexpr uint8_t USBC_HOT_PLUG = 0x95;

// Defaults give a transmitter with primary input "1" and output state "1"; a test passes a
// different mode, input type or output state to reach the other commit paths.
struct HdmiInputSourceSetup_t {
    UnitMode_e mode = UNIT_MODE_TRANSMITTER;
    std::string inputType = "1";
    std::string outputState = "1";
};

// The bench with the input selection published as the input controller leaves it, and a
// 1080p60 HDMI source with hot plug on the input bridge.
class HdmiInputSourceRig {
public:
    explicit HdmiInputSourceRig(const HdmiInputSourceSetup_t& setup = {}) : m_Bench(setup.mode)
    {
        m_Bench.Publish("inputSelectionActive", ".0", "1");
        m_Bench.Publish("inputselectionPrimary", ".0", setup.inputType);
        m_Bench.Publish("inputselectionInputEnable", ".0", "1");
        m_Bench.Publish("inputselectionLoopBackEnable", ".0", "1");
        m_Bench.Publish("inputselectionActiveVideoChromaFormat", ".0", "3");
        m_Bench.Publish("inputselectionActiveVideoColorDepth", ".0", "2");
        m_Bench.Publish("outputState", ".0", setup.outputState);
        m_Bench.Publish("testmodedecodeEnable", ".1", "2");
        m_Bench.InputChip().SetTiming(1920, 1080, 2200, 1125, 148500);
        m_Bench.InputChip().Chip().Set(BANK, HDMI_HOT_PLUG, 1);
        // Both MIPI ports hold 42; a test that pokes one of them to 0 gets the port-without-format
        // case.
        m_Bench.Window().Poke(MIPI_PORT0, 42);
        m_Bench.Window().Poke(MIPI_PORT1, 42);
        // 47500 sits inside a PCM rate window, unlike the 60000 used in the audio test.
        m_Bench.Window().Poke(PCM_RATE, 47500);
    }

    void Start()
    {
        // Every source in these tests uses instance .1, which is why Status reads at .1 while the
        // selection values are published at .0.
        m_Source = std::make_unique<HdmiInputSource>(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule(),
                                                     m_Bench.Lt8668sx(), m_Bench.Mipi(), m_Bench.DigitalAudio());
    }
    std::string Status(const std::string& name) { return m_Bench.Get(name, ".1"); }

    TestSupport::BasebandBench m_Bench;
    std::unique_ptr<HdmiInputSource> m_Source;
};

using Writes = std::vector<uint32_t>;

TEST(HdmiInputSourceTest, ReceiverSwitchingToTheIpStreamClosesTheReceiversAndDisablesTheChipAndBackEnablesIt)
{
    HdmiInputSourceRig rig({UNIT_MODE_RECEIVER, "1", "1"});
    rig.Start();
    // Runs the commit posted at construction: in receiver mode with output "1" it writes 3 to
    // MIPI_RX and drives the reset pin high.
    rig.m_Bench.Advance(0);
    auto& window = rig.m_Bench.Window();
    EXPECT_EQ(Writes{3}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(1, rig.m_Bench.GpioValue(CHIP_RESET_PIN));

    window.ClearLog();
    // Source 3 closes both receivers with 0 writes and takes the chip out of use, pin low.
    rig.m_Bench.Publish("inputselectionActiveSrc", ".0", "3");
    rig.m_Bench.Advance(10);
    EXPECT_EQ(Writes{0}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(Writes{0}, window.WritesTo(AUDIO_RX));
    EXPECT_EQ(0, rig.m_Bench.GpioValue(CHIP_RESET_PIN));

    // Format 42 is published while the chip is off, so the commit that comes back with source 1
    // carries it.
    rig.m_Bench.Publish("inputselectionActiveVideoFormat", ".0", "42");
    rig.m_Bench.Advance(10);
    window.ClearLog();
    rig.m_Bench.Publish("inputselectionActiveSrc", ".0", "1");
    rig.m_Bench.Advance(10);
    EXPECT_EQ(1, rig.m_Bench.GpioValue(CHIP_RESET_PIN));
    EXPECT_EQ(Writes{3}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(Writes{1}, window.WritesTo(AUDIO_RX));
    ASSERT_FALSE(window.WritesTo(PATH_CONTROL).empty());
    EXPECT_EQ(1u, window.WritesTo(PATH_CONTROL).back() & 1) << "bypass: the input loops back to the output";
    // The size packs width in the low 16 bits and height in the high 16: 1920 | 1080 << 16 =
    // 70780800.
    EXPECT_EQ(Writes{1920 | 1080 << 16}, window.WritesTo(MIPI_SIZE));
}

TEST(HdmiInputSourceTest, TransmitterWithOutputClosedClosesBothReceiversWhileThePollsRun)
{
    HdmiInputSourceRig rig({UNIT_MODE_TRANSMITTER, "1", "2"});
    rig.Start();
    rig.m_Bench.Advance(0);
    auto& window = rig.m_Bench.Window();
    EXPECT_EQ(Writes{0}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(Writes{0}, window.WritesTo(AUDIO_RX));
    // With output state "2" the transmitter closes both receivers and writes no size at all.
    EXPECT_TRUE(window.WritesTo(MIPI_SIZE).empty()) << "no receive configuration";

    // Five seconds covers the first chip read, so the statuses come from the polls even though the
    // receivers are closed.
    rig.m_Bench.Advance(5000);
    EXPECT_EQ("42", rig.Status("hdmiinputVideoFormat"));
    EXPECT_EQ("1", rig.Status("hdmiinputConnectionStatus"));
    EXPECT_EQ("1", rig.Status("hdmiinputHotPlugStatus"));
}

TEST(HdmiInputSourceTest, SeveralEventsPostSeveralCommitsAndOnlyTheFirstDoesTheWork)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    auto& window = rig.m_Bench.Window();
    window.ClearLog();
    const size_t before = rig.m_Bench.Schedule().PendingCount();
    rig.m_Bench.Publish("inputselectionActiveVideoChromaFormat", ".0", "1");
    rig.m_Bench.Publish("inputselectionActiveVideoColorDepth", ".0", "3");
    rig.m_Bench.Publish("inputselectionLoopBackEnable", ".0", "2");
    // Each published event posts its own commit, so three events add three pending tasks.
    EXPECT_EQ(before + 3, rig.m_Bench.Schedule().PendingCount());
    rig.m_Bench.Advance(0);
    // All three commits run in this Advance, yet only one MIPI_RX write and one size write appear;
    // the second and third commits write nothing.
    EXPECT_EQ(Writes{3}, window.WritesTo(MIPI_RX)) << "one configuration for three events";
    EXPECT_EQ(1u, window.WritesTo(MIPI_SIZE).size());
}

TEST(HdmiInputSourceTest, EdidUpdateFlagOneCommitsAndZeroDoesNot)
{
    struct Case_t {
        const char* value;
        size_t commits;
    };
    // Only the text "1" counts here: "true" makes no commit, although ParseEventValue below reads
    // "true" as 1.
    for (const Case_t& c : {Case_t{"1", 1}, Case_t{"0", 0}, Case_t{"true", 0}}) {
        HdmiInputSourceRig rig;
        rig.Start();
        rig.m_Bench.Advance(0);
        rig.m_Bench.Window().ClearLog();
        rig.m_Bench.Publish("edidUpdateFlag", ".1", c.value);
        rig.m_Bench.Advance(0);
        EXPECT_EQ(c.commits, rig.m_Bench.Window().WritesTo(MIPI_RX).size()) << c.value;
    }
}

TEST(HdmiInputSourceTest, EventValuesReadAsNumbersOrTrueAndFalse)
{
    struct Case_t {
        const char* text;
        uint32_t value;
    };
    // Case is ignored for true and false; leading digits are read and the rest dropped, so "3x"
    // gives 3; empty or non-numeric text gives 0.
    for (const Case_t& c : {Case_t{"1", 1}, Case_t{"true", 1}, Case_t{"TRUE", 1}, Case_t{"false", 0}, Case_t{"0", 0},
                            Case_t{"abc", 0}, Case_t{"12", 12}, Case_t{"3x", 3}, Case_t{"", 0}}) {
        EXPECT_EQ(c.value, HdmiInputSource::ParseEventValue(c.text)) << c.text;
    }
}

TEST(HdmiInputSourceTest, IgnoredZeroLeavesTheSettingAndTimingStandardZeroIsStored)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    auto& window = rig.m_Bench.Window();
    window.ClearLog();
    // "0", "false" and "abc" all read as 0. Each pass first sets format 23 so that the zero would
    // be a real change, then expects no size write for it.
    for (const char* zero : {"0", "false", "abc"}) {
        rig.m_Bench.Publish("inputselectionActiveVideoFormat", ".0", "23");
        rig.m_Bench.Advance(0);
        window.ClearLog();
        rig.m_Bench.Publish("inputselectionActiveVideoFormat", ".0", zero);
        rig.m_Bench.Advance(0);
        EXPECT_TRUE(window.WritesTo(MIPI_SIZE).empty()) << zero << " leaves the format as it was";
    }
    rig.m_Bench.Publish("inputselectionActiveVideoTimingStandard", ".0", "2");
    rig.m_Bench.Advance(0);
    window.ClearLog();
    // Timing standard 0 is stored like any other value, so the change from 2 causes a commit with
    // a size write.
    rig.m_Bench.Publish("inputselectionActiveVideoTimingStandard", ".0", "0");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(1u, window.WritesTo(MIPI_SIZE).size()) << "timing standard 0 is a change";
}

TEST(HdmiInputSourceTest, UsbcTogglingOnEveryPollGivesFiveFastPollsThenTheFlagFromTheLastRead)
{
    HdmiInputSourceRig rig({UNIT_MODE_TRANSMITTER, "2", "1"});
    std::vector<uint64_t> reads;
    uint8_t next = 1;
    // The hook logs the time of every USB-C hot-plug read and answers 1, 0, 1 and so on, so every
    // read differs from the one before.
    rig.m_Bench.InputChip().Chip().OnRead(BANK, USBC_HOT_PLUG, [&](auto&, uint8_t, uint8_t, uint8_t& v) {
        reads.push_back(XP::CClock::NowMs());
        v = next;
        next ^= 1;
        return SimChips::FakeI2cBankedChip::Hook_e::HANDLED;
    });
    // g_usbConnectStatus is global and lives across tests, so it is set before the run and put
    // back to true at the end.
    g_usbConnectStatus = true;
    rig.Start();
    rig.m_Bench.Advance(0);
    rig.m_Bench.Advance(3100);
    // Seven reads in the first 3100 ms: one normal read, five reads 200 ms apart while the value
    // keeps changing, then a read after the usual 1000 ms.
    ASSERT_EQ(7u, reads.size());
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < reads.size(); ++i) {
        gaps.push_back(reads[i] - reads[i - 1]);
    }
    EXPECT_EQ((std::vector<uint64_t>{200, 200, 200, 200, 200, 1000}), gaps);
    // The sixth read (0) ended the debounce; the seventh (1) started a new one.
    EXPECT_FALSE(g_usbConnectStatus);
    g_usbConnectStatus = true;
}

TEST(HdmiInputSourceTest, HdmiHotPlugBlipSeenOnceChangesTheHotPlugStatusOnly)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    auto& chip = rig.m_Bench.InputChip().Chip();
    auto& window = rig.m_Bench.Window();
    window.ClearLog();
    chip.Set(BANK, HDMI_HOT_PLUG, 0);
    rig.m_Bench.Advance(1000); // the first hot-plug run sees 0
    chip.Set(BANK, HDMI_HOT_PLUG, 1);
    // The status tick publishes the 0 seen by the first hot-plug run, even though the chip already
    // reads 1 again.
    rig.m_Bench.Advance(500); // status tick
    EXPECT_EQ("0", rig.Status("hdmiinputHotPlugStatus"));
    rig.m_Bench.Advance(500); // the second run sees 1 again
    rig.m_Bench.Advance(500);
    EXPECT_EQ("1", rig.Status("hdmiinputHotPlugStatus"));
    // The 0 was seen by only one run, so it changes the published hot-plug status and leaves the
    // receivers alone.
    EXPECT_TRUE(window.WritesTo(MIPI_RX).empty()) << "no commit";

    // Seen twice, the change commits.
    chip.Set(BANK, HDMI_HOT_PLUG, 0);
    rig.m_Bench.Advance(2000);
    EXPECT_EQ(Writes{3}, window.WritesTo(MIPI_RX));
}

TEST(HdmiInputSourceTest, NoPictureWithHotPlugRestoresTheChipFourTimesAndThenGivesUp)
{
    HdmiInputSourceRig rig;
    // All-zero timing is the no-picture case while hot plug stays 1.
    rig.m_Bench.InputChip().SetTiming(0, 0, 0, 0, 0);
    TestSupport::LogCapture log("sw.HdmiInputSource.1");
    rig.Start();
    // The first chip read (5 s) publishes format 0; twelve abnormal seconds later the chip is reset.
    rig.m_Bench.Advance(16500);
    EXPECT_EQ("0", rig.Status("hdmiinputVideoFormat"));
    EXPECT_EQ(0u, log.Count("Need to restore input, reset lt8668sx!"));
    rig.m_Bench.Advance(1500);
    EXPECT_EQ(1u, log.Count("Need to restore input, reset lt8668sx!"));
    rig.m_Bench.Advance(50000);
    // Within the next 50 s three more resets follow, giving four in all, and the give-up line is
    // logged once.
    EXPECT_EQ(4u, log.Count("Need to restore input, reset lt8668sx!"));
    EXPECT_EQ(1u, log.Count("Unable to restore the LT8668 for 120 seconds"));
    rig.m_Bench.Advance(30000);
    EXPECT_EQ(4u, log.Count("Need to restore input, reset lt8668sx!")) << "silent after giving up";

    // Opening the process again starts over.
    rig.m_Bench.Publish("inputselectionRestoreEnable", ".0", "1");
    rig.m_Bench.Advance(13000);
    EXPECT_EQ(5u, log.Count("Need to restore input, reset lt8668sx!"));
}

TEST(HdmiInputSourceTest, MipiPortWithoutFormatResetsTheMipiTransmitterAtMostSevenTimesPerOpening)
{
    HdmiInputSourceRig rig;
    // Port 1 reads 0 while port 0 still holds 42, which is the port-without-format case.
    rig.m_Bench.Window().Poke(MIPI_PORT1, 0);
    TestSupport::LogCapture log("sw.HdmiInputSource.1");
    rig.Start();
    rig.m_Bench.Advance(20000);
    EXPECT_EQ(7u, log.Count("The lt8668 input abnormal, reset mipi tx"));
    // Closing with "2" and reopening with "1" resets the limit: three more resets in 3500 ms bring
    // the count to 10.
    rig.m_Bench.Publish("inputselectionRestoreEnable", ".0", "2");
    rig.m_Bench.Publish("inputselectionRestoreEnable", ".0", "1");
    rig.m_Bench.Advance(3500);
    EXPECT_EQ(10u, log.Count("The lt8668 input abnormal, reset mipi tx"));
}

TEST(HdmiInputSourceTest, RateOutsideEveryWindowPublishesZeroSamplesAndTheNextChipReadAudioTypeOne)
{
    HdmiInputSourceRig rig;
    // 60000 lies outside every rate window, so the samples publish as 0 from the first status
    // tick.
    rig.m_Bench.Window().Poke(PCM_RATE, 60000);
    rig.Start();
    rig.m_Bench.Advance(600);
    EXPECT_EQ("0", rig.Status("hdmiinputAudioChannelSamples"));
    // The audio source type is only refreshed by a chip read, which comes at 5 s; until then the
    // kept "3" is published.
    EXPECT_EQ("3", rig.Status("hdmiinputAudioSourceType")) << "the kept status until the chip is read";
    rig.m_Bench.Advance(4500);
    EXPECT_EQ("1", rig.Status("hdmiinputAudioSourceType"));
    EXPECT_EQ("42", rig.Status("hdmiinputVideoFormat"));

    // Between chip reads the kept status goes out with the fresh rate.
    rig.m_Bench.InputChip().SetTiming(1280, 720, 1650, 750, 74250);
    // 43500 falls in the window published as 44100. It shows up at the next tick, while format and
    // audio type wait for the next chip read.
    rig.m_Bench.Window().Poke(PCM_RATE, 43500);
    rig.m_Bench.Advance(500);
    EXPECT_EQ("44100", rig.Status("hdmiinputAudioChannelSamples"));
    EXPECT_EQ("42", rig.Status("hdmiinputVideoFormat"));
    EXPECT_EQ("1", rig.Status("hdmiinputAudioSourceType"));
    rig.m_Bench.Advance(5000);
    // After the next chip read the 720p timing gives format 23 and audio type 3.
    EXPECT_EQ("23", rig.Status("hdmiinputVideoFormat"));
    EXPECT_EQ("3", rig.Status("hdmiinputAudioSourceType"));
}

TEST(HdmiInputSourceTest, SilentChipGivesTheEmptyStatusAndConnectionTwo)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    // With NACK on, every chip read fails, and the next chip read publishes the same status as an
    // empty Status_t.
    rig.m_Bench.InputChip().Chip().SetNack(true);
    rig.m_Bench.Advance(6000);
    EXPECT_EQ("0", rig.Status("hdmiinputVideoFormat"));
    EXPECT_EQ("2", rig.Status("hdmiinputConnectionStatus"));

    const auto empty = HdmiInputSource::GetTranslateStatus(Lt8668sxControlHal::Status_t{});
    EXPECT_EQ(0u, empty.videoFormat);
    EXPECT_EQ(2u, empty.connectionStatus);
}

TEST(HdmiInputSourceTest, EconomyModeDisablesTheChipAndStopsThePollsAndLeavingItCommitsAgain)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Advance(600);
    auto& window = rig.m_Bench.Window();
    window.ClearLog();
    // Economy mode "1" disables the chip, closes both receivers and stops the status tick.
    rig.m_Bench.Publish("unitEconomyMode", ".0", "1");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(0, rig.m_Bench.GpioValue(CHIP_RESET_PIN));
    EXPECT_EQ(Writes{0}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(Writes{0}, window.WritesTo(AUDIO_RX));
    window.ClearLog();
    rig.m_Bench.Advance(3000);
    // Three seconds would hold several ticks, so zero PCM rate reads shows the tick is stopped.
    EXPECT_EQ(0u, window.ReadCount(PCM_RATE)) << "no status tick in economy mode";

    // "2" leaves economy mode: the chip is enabled, a commit writes MIPI_RX 3, and within 600 ms
    // one tick reads the rate again.
    rig.m_Bench.Publish("unitEconomyMode", ".0", "2");
    rig.m_Bench.Advance(600);
    EXPECT_EQ(1, rig.m_Bench.GpioValue(CHIP_RESET_PIN));
    EXPECT_EQ(Writes{3}, window.WritesTo(MIPI_RX));
    EXPECT_EQ(1u, window.ReadCount(PCM_RATE));
}

TEST(HdmiInputSourceTest, StatusEqualityIgnoresTimingColorimetryAndConnection)
{
    using Status = HdmiInputSource::HdmiInputStatus_t;
    const Status base;
    Status other = base;
    other.timingStandard = 2;
    other.colorimetry = 5;
    other.connectionStatus = 1;
    // Timing standard, colorimetry and connection status are outside the comparison, so the
    // statuses stay equal.
    EXPECT_TRUE(base == other);
    other.audioChannelSamples = 44100;
    // Audio samples are part of the comparison, so a different rate makes the statuses unequal.
    EXPECT_TRUE(base != other);
}

TEST(HdmiInputSourceTest, DestructionCancelsTheCommitsEventsPosted)
{
    HdmiInputSourceRig rig;
    rig.Start();
    rig.m_Bench.Publish("inputselectionActiveVideoChromaFormat", ".0", "1");
    // Destroys the source while the commit posted by the publish is still pending.
    rig.m_Source.reset();
    rig.m_Bench.Window().ClearLog();
    rig.m_Bench.Advance(2000);
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(MIPI_RX).empty());
    // No commit runs after destruction, and the schedule ends up with nothing pending, so the
    // polls are gone as well.
    EXPECT_EQ(0u, rig.m_Bench.Schedule().PendingCount());
}

} // namespace hdmi_input_source_test

} // namespace HdmiInputSourceTestFile
