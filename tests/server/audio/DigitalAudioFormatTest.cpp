/*
 * Checks the audio controller's digital audio step in two ways: static translation functions are
 * called directly on hand-built Config_t values, and whole runs on an AudioControllerRig are
 * driven by published variables. The rig tests read back three places: the register window through
 * Peek, the audio chip model's command log, and its InfoFrame registers. Each rig test builds its
 * own rig and calls Start, then Publish, then Settle before reading anything back. LastCommand and
 * InfoFrame are the read-back helpers that these tests share.
 */
#include "audio/AudioController.h"

#include "common/UnitTypes.h"
#include "support/AudioControllerRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The digital audio step: the IPMX record of each unit mode and source, the channel-pair
// layouts, the output mode and LT86121EX commands, the AES67 path, and the Audio InfoFrame
// as the LT86121EX model receives it (checksum, channel count 0).

namespace DigitalAudioFormatTestFile {

namespace {

using Config_t = AudioController::Config_t;
using TestSupport::AudioControllerRig;

// Register addresses the tests read back through the rig's window with Peek.
constexpr uint32_t REG_AUDIO_INPUT_WORDS = 0x91B14;
constexpr uint32_t REG_AUDIO_INPUT_WORD5 = 0x9210C;
constexpr uint32_t REG_AES67_ENABLE = 0x91B04;
constexpr uint32_t REG_AES67_WORD3 = 0x91B08;
constexpr uint32_t REG_DIGITAL_OUTPUT_MODE = 0x906C0;
// The InfoFrame helper reads INFOFRAME_SIZE consecutive registers in this bank, starting here, so
// frame byte i sits at REG_AUDIO_INFOFRAME + i.
constexpr uint8_t BANK_AUDIO_INFOFRAME = 0xEB;
constexpr uint8_t REG_AUDIO_INFOFRAME = 0xB1;
constexpr size_t INFOFRAME_SIZE = 14;
// Command codes that LastCommand looks for in the chip model's command log.
constexpr uint8_t COMMAND_AUDIO_MODE = 0x39;
constexpr uint8_t COMMAND_AUDIO_RATE = 0x33;

// Only the unit mode is set; each case overrides just the fields it exercises and leaves the rest
// at Config_t's defaults, so the 48 kHz receiver case sets no rate at all.
Config_t Transmitter()
{
    Config_t cfg;
    cfg.unitMode = UNIT_MODE_TRANSMITTER;
    return cfg;
}

Config_t Receiver()
{
    Config_t cfg;
    cfg.unitMode = UNIT_MODE_RECEIVER;
    return cfg;
}

TEST(DigitalAudioFormatTest, SourceTypesMapOntoAudioModes)
{
    // Types 0, 3 and 9 all expect PCM, so a code past 5 is checked to give PCM as well.
    const std::pair<uint32_t, AudioMode_e> cases[] = {{0, AUDIO_MODE_PCM},
                                                      {2, AUDIO_MODE_RAW},
                                                      {3, AUDIO_MODE_PCM},
                                                      {4, AUDIO_MODE_HBR},
                                                      {5, AUDIO_MODE_MULTICHANNEL_PCM},
                                                      {9, AUDIO_MODE_PCM}};
    for (const auto& [type, mode] : cases) {
        EXPECT_EQ(mode, AudioController::GetDigitalAudioMode(type)) << type;
    }
}

TEST(DigitalAudioFormatTest, RecordWordsFollowUnitModeRateAndLayout)
{
    struct Case_t {
        const char* what;
        Config_t cfg;
        AudioMode_e mode;
        AudioController::DigitalAudioConfig_t expected;
    };
    std::vector<Case_t> cases;
    Config_t rx441 = Receiver();
    rx441.ipSampleRate = 2;
    rx441.packetInterval = 2;
    // Rate code 2 gives 44100, and packetInterval 2 sets the fourth word to 1, where the 48 kHz
    // case has 0. The clock word here stays 2457600, the 48 kHz value, not 44100 × 51.2.
    cases.push_back({"receiver 44.1 kHz", rx441, AUDIO_MODE_PCM, {0, 44100, 1, 1, 1, 1, 2457600}});
    Config_t rx48 = Receiver();
    cases.push_back({"receiver 48 kHz", rx48, AUDIO_MODE_PCM, {0, 48000, 1, 0, 1, 1, 2457600}});
    Config_t rx32 = Receiver();
    rx32.ipSampleRate = 1;
    // The clock word is the rate times 51.2 in most cases: 32000 × 51.2 = 1638400, 192000 × 51.2 =
    // 9830400, 96000 × 51.2 = 4915200.
    cases.push_back({"receiver 32 kHz", rx32, AUDIO_MODE_PCM, {0, 32000, 1, 0, 1, 1, 1638400}});
    Config_t rx8ch = Receiver();
    rx8ch.ipChannelLayout = 19;
    rx8ch.ipChannelNumberLayout = 8;
    rx8ch.ipSampleRate = 7;
    cases.push_back({"receiver layout 19", rx8ch, AUDIO_MODE_PCM, {0, 192000, 1, 0, 15, 4, 9830400}});
    // Rate code 8 is past the codes used above; the expected rate and clock word are 0, while the
    // mask and pair count stay 1 and 1.
    Config_t rxBad = Receiver();
    rxBad.ipSampleRate = 8;
    cases.push_back({"receiver rate code 8", rxBad, AUDIO_MODE_PCM, {0, 0, 1, 0, 1, 1, 0}});
    // In transmitter HBR the rate comes from hdmiSampleRate (code 2 gives 44100, times 51.2 gives
    // 2257920), and the layout is four pairs with mask 15.
    Config_t txHbr = Transmitter();
    txHbr.hdmiSampleRate = 2;
    cases.push_back({"transmitter HBR from HDMI", txHbr, AUDIO_MODE_HBR, {0, 44100, 1, 0, 15, 4, 2257920}});
    Config_t txRawIp = Transmitter();
    txRawIp.selSource = 4;
    cases.push_back({"transmitter raw from IP", txRawIp, AUDIO_MODE_RAW, {0, 48000, 1, 0, 1, 1, 2457600}});
    Config_t txPcm = Transmitter();
    txPcm.selChannelLayout = 5;
    txPcm.selChannelNumberLayout = 6;
    // The mask has one bit per pair in every case here: 1 for 1 pair, 7 for 3 pairs, 15 for 4
    // pairs.
    cases.push_back({"transmitter PCM layout 5", txPcm, AUDIO_MODE_PCM, {0, 48000, 1, 0, 7, 3, 2457600}});
    // Even in HBR mode, sources 2 and 3 keep one pair; only source 2 takes danteInputSampleRate
    // (code 5 gives 96000), and source 3 stays at 48000.
    for (uint32_t source : {2u, 3u}) {
        Config_t txOne = txPcm;
        txOne.selSource = source;
        txOne.danteInputSampleRate = 5;
        cases.push_back({source == 2 ? "transmitter Dante HBR" : "transmitter analog HBR",
                         txOne,
                         AUDIO_MODE_HBR,
                         {0, source == 2 ? 96000u : 48000u, 1, 0, 1, 1, source == 2 ? 4915200u : 2457600u}});
    }
    // The tone source ignores the layout 5 with 6 channels that txPcm carries.
    Config_t txTone = txPcm;
    txTone.selSource = 5;
    cases.push_back({"transmitter tone keeps 1 and 1", txTone, AUDIO_MODE_PCM, {0, 48000, 1, 0, 1, 1, 2457600}});
    for (const Case_t& c : cases) {
        AudioController::DigitalAudioConfig_t got;
        AudioController::GetTranslateDigitalAudioConfig(c.cfg, c.mode, got);
        // Both structs are flattened to vectors so that a single EXPECT_EQ prints all seven words
        // on a failure.
        const std::vector<uint32_t> words = {got.reserved,    got.sampleRate,   got.one,      got.oneMs,
                                             got.channelMask, got.channelPairs, got.clockWord};
        const std::vector<uint32_t> expected = {c.expected.reserved, c.expected.sampleRate,  c.expected.one,
                                                c.expected.oneMs,    c.expected.channelMask, c.expected.channelPairs,
                                                c.expected.clockWord};
        EXPECT_EQ(expected, words) << c.what;
    }
}

TEST(DigitalAudioFormatTest, InfoFrameChannelFieldNeverReachesTheCodingType)
{
    // The expected field is the count minus 1 for counts 2 to 8 (2 gives 1, 8 gives 7), and 0 for
    // counts 0, 1 and 9.
    const std::pair<uint32_t, uint8_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {9, 0}};
    for (const auto& [count, field] : cases) {
        Config_t cfg = Transmitter();
        cfg.hdmiChannelNumber = count;
        const auto fields = AudioController::GetInfoFrameFields(cfg, AUDIO_MODE_PCM);
        EXPECT_EQ(1, fields.codingType) << count;
        EXPECT_EQ(field, fields.channelField) << count;
    }
    const auto hbr = AudioController::GetInfoFrameFields(Transmitter(), AUDIO_MODE_HBR);
    EXPECT_EQ(0, hbr.codingType);
    EXPECT_EQ(0, hbr.channelField);
    EXPECT_EQ(0, hbr.sampleRate);
}

// The last command of the code given, as the LT86121EX model took it.
int LastCommand(const AudioControllerRig& rig, uint8_t code)
{
    // Stays -1 when no command with this code and a non-empty payload was logged, so a missing
    // command fails against any expected mode; later matches overwrite earlier ones.
    int value = -1;
    for (const auto& command : const_cast<AudioControllerRig&>(rig).m_Bench.AudioChip().Commands()) {
        if (command.code == code && !command.payload.empty()) {
            value = command.payload[0];
        }
    }
    return value;
}

std::vector<uint8_t> InfoFrame(AudioControllerRig& rig)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < INFOFRAME_SIZE; ++i) {
        bytes.push_back(
            rig.m_Bench.AudioChip().Chip()->Get(BANK_AUDIO_INFOFRAME, static_cast<uint8_t>(REG_AUDIO_INFOFRAME + i)));
    }
    return bytes;
}

TEST(DigitalAudioFormatTest, TransmitterOutputModesAndInfoFrameOnTheChip)
{
    struct Case_t {
        const char* sourceType;
        const char* channels;
        uint32_t outputValue;
        int chipMode;
        uint8_t byte1;
    };
    const Case_t cases[] = {
        {"3", "2", 0, 1, 0x11}, // PCM, two channels
        {"3", "0", 0, 1, 0x10}, // count 0: refer to the stream header
        {"4", "8", 1, 2, 0x00}, // HBR: coding 0, zero fields
        {"2", "2", 3, 0, 0x00}, // raw: S/PDIF
    };
    for (const Case_t& c : cases) {
        // Each case gets a fresh rig, so a command left over from an earlier case cannot be the
        // one LastCommand finds.
        AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
        rig.Start();
        rig.m_Bench.Publish("hdmiinputAudioChannelNumber", ".1", c.channels);
        rig.m_Bench.Publish("hdmiinputAudioSourceType", ".1", c.sourceType);
        rig.Settle();
        EXPECT_EQ(c.outputValue, rig.m_Bench.Window().Peek(REG_DIGITAL_OUTPUT_MODE)) << c.sourceType;
        EXPECT_EQ(c.chipMode, LastCommand(rig, COMMAND_AUDIO_MODE)) << c.sourceType;
        const std::vector<uint8_t> frame = InfoFrame(rig);
        EXPECT_EQ(0x84, frame[0]);
        // Byte 4 packs the coding type in the high nibble and the channel field in the low one:
        // 0x11 is coding 1 with field 1 (two channels), and 0x10 is coding 1 with field 0.
        EXPECT_EQ(c.byte1, frame[4]) << c.sourceType << "/" << c.channels;
        uint8_t sum = 0;
        // The sum wraps at 8 bits; a frame passes when its 14 bytes add up to 0 mod 256.
        for (uint8_t b : frame) {
            sum = static_cast<uint8_t>(sum + b);
        }
        EXPECT_EQ(0, sum) << c.sourceType;
    }
}

TEST(DigitalAudioFormatTest, IpStreamActiveSelectsOutputValue4)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    // Only the active source is published here, with no source type, and that alone selects output
    // value 4.
    rig.m_Bench.Publish("inputselectionActiveSrc", ".0", "3");
    rig.Settle();
    EXPECT_EQ(4u, rig.m_Bench.Window().Peek(REG_DIGITAL_OUTPUT_MODE));
}

TEST(DigitalAudioFormatTest, ReceiverTakesTheAes67PathWhenEnabled)
{
    AudioControllerRig rig(UNIT_MODE_RECEIVER, false);
    rig.m_Bench.Engine().UpdateVar("inputselectionAudioSource", CSF::COid(".0"), "4");
    rig.Start();
    EXPECT_EQ(2457600u, rig.m_Bench.Window().Peek(REG_AUDIO_INPUT_WORD5)); // IPMX input at 48 kHz
    rig.m_Bench.Publish("st2110inputaudioAes67ChannelMask", ".1", "3");
    rig.m_Bench.Publish("st2110inputaudioAes67SampleRate", ".1", "5");
    rig.m_Bench.Publish("st2110inputaudioAes67Enable", ".1", "1");
    rig.Settle();
    EXPECT_EQ(1u, rig.m_Bench.Window().Peek(REG_AES67_ENABLE));
    EXPECT_EQ(3u, rig.m_Bench.Window().Peek(REG_AES67_WORD3));
    EXPECT_EQ(96000u, rig.m_Bench.Window().Peek(REG_AUDIO_INPUT_WORDS));
    EXPECT_EQ(0xAB, LastCommand(rig, COMMAND_AUDIO_RATE)); // 96 kHz, the AES67 rate
    const std::vector<uint8_t> frame = InfoFrame(rig);
    EXPECT_EQ(5 << 2 | 3, frame[5]); // the AES67 rate and size codes
    EXPECT_EQ(0, frame[7]);          // allocation 0
}

TEST(DigitalAudioFormatTest, ResetConfigReappliesTheDigitalAudio)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    // ResetConfig must log new commands; the last mode command is expected to be 1, the chip mode
    // the case table gives for PCM.
    const size_t before = rig.m_Bench.AudioChip().Commands().size();
    rig.Controller().ResetConfig();
    rig.Settle();
    EXPECT_GT(rig.m_Bench.AudioChip().Commands().size(), before);
    EXPECT_EQ(1, LastCommand(rig, COMMAND_AUDIO_MODE));
}

} // namespace

} // namespace DigitalAudioFormatTestFile
