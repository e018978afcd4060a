/*
 * Tests DigitalAudioHal on two paths: direct register writes through a FakeMemAdapter that logs
 * each access and the lock hold it came in, and mailbox commands sent through Lt86121exControlHal
 * to a fake bridge chip on fake I2C bus 0. The fixture builds the chain bottom-up: one banked chip
 * shared by the bridge and flash models, attached to the bus at the bridge's address, then the
 * communicator, the control HAL and the audio HAL. Chip accesses made while building are cleared,
 * and TakeCommands hands out only commands not yet returned, so each case sees its own traffic.
 */
#include "hal/DigitalAudioHal.h"

#include "gpio/GpioController.h"
#include "hal/Lt86121exControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/devices/FakeLontiumFlash.h"
#include "support/devices/FakeLt86121ex.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace DigitalAudioHalTestFile {

using TestSupport::FakeI2cBankedChip;
using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

// Builders for expected log entries, a write or a read of an address and value.
constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

// The output bridge on the fake bus 0 with its mailbox model, started as the server does.
class DigitalAudioHalTest : public ::testing::Test {
protected:
    // All three device models wrap the same chip, so mailbox commands and flash reads share its
    // registers.
    DigitalAudioHalTest()
        : m_Chip(std::make_shared<FakeI2cBankedChip>()),
          m_Lt86(m_Chip),
          m_Flash(m_Chip, TestSupport::FakeLontiumFlash::LT86121EX)
    {
        m_Root.MkDir("/tmp");
        m_Flash.SetVersion(1, 5);
        // The chip goes on bus 0 at the bridge's address before the communicator opens
        // "/dev/i2c-0" and the HALs are built on it.
        m_Bus.Attach(0, Lt86121exControlHal::I2C_ADDRESS, m_Chip);
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-0");
        m_Lt86121ex = std::make_unique<Lt86121exControlHal>(*m_I2c, m_Gpio);
        m_Hal = std::make_unique<DigitalAudioHal>(m_Fake, *m_Lt86121ex);
        // Drops chip accesses made during construction so tests start from an empty record.
        m_Chip->ClearAccesses();
    }

    // Releases the HAL chain, each object before the one it holds a reference to, while the bus,
    // chip and clock models still exist.
    ~DigitalAudioHalTest() override
    {
        m_Hal.reset();
        m_Lt86121ex.reset();
        m_I2c.reset();
    }

    // Code and first payload byte of each mailbox command since the last call.
    std::vector<std::pair<uint8_t, uint8_t>> TakeCommands()
    {
        // Returns commands from index m_CommandsSeen on and then moves the index to the end;
        // payload.at(0) throws if a command carries no payload.
        std::vector<std::pair<uint8_t, uint8_t>> commands;
        const auto all = m_Lt86.Commands();
        for (size_t i = m_CommandsSeen; i < all.size(); ++i) {
            commands.emplace_back(all[i].code, all[i].payload.at(0));
        }
        m_CommandsSeen = all.size();
        return commands;
    }

    // Declared first, so the manual clock outlives every object built on it.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeI2c m_Bus;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    TestSupport::FakeLt86121ex m_Lt86;
    TestSupport::FakeLontiumFlash m_Flash;
    GpioController m_Gpio;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<Lt86121exControlHal> m_Lt86121ex;
    FakeMemAdapter m_Fake;
    std::unique_ptr<DigitalAudioHal> m_Hal;
    size_t m_CommandsSeen = 0;
};

} // namespace

TEST_F(DigitalAudioHalTest, SourceRegistersFollowTheUnitMode)
{
    struct Case {
        const char* name;
        UnitMode_e unitMode;
        InputAudioSource_e source;
        AudioCodecType_e codec;
        Log writes;
    };
    // A transmitter writes the same value to both registers, 0x908A0 first; any other unit mode
    // writes 0x906C4 (1 only for HDMI) then the source value to 0x906C8, which is 5 for a
    // compressed IP stream.
    const Case cases[] = {
        {"transmitter: both copies, first 0x908A0", UNIT_MODE_TRANSMITTER, INPUT_AUDIO_SOURCE_ANALOG,
         AUDIO_CODEC_UNCOMPRESSED, {W(0x908A0, 3), W(0x90608, 3)}},
        {"receiver, HDMI source flagged first", UNIT_MODE_RECEIVER, INPUT_AUDIO_SOURCE_HDMI, AUDIO_CODEC_UNCOMPRESSED,
         {W(0x906C4, 1), W(0x906C8, 0)}},
        {"receiver, compressed IP stream", UNIT_MODE_RECEIVER, INPUT_AUDIO_SOURCE_IP, AUDIO_CODEC_COMPRESSED,
         {W(0x906C4, 0), W(0x906C8, 5)}},
        {"unknown unit mode is a receiver", UNIT_MODE_INVALID, INPUT_AUDIO_SOURCE_DANTE, AUDIO_CODEC_UNCOMPRESSED,
         {W(0x906C4, 0), W(0x906C8, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        m_Hal->SetAudioSource(c.unitMode, c.source, c.codec);
        EXPECT_EQ(m_Fake.Log(), c.writes);
        // Each case's two writes must come within a single hold of the adapter's lock.
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(DigitalAudioHalTest, MeasuredPcmRateSnapsWithinInclusiveWindows)
{
    struct Case {
        uint32_t measured;
        uint32_t rate;
    };
    // The reading comes from 0x906B4; around 32000 and the higher rates the edges are inclusive
    // (31000 and 33000 give 32000, 30999 and 33001 give 0), and 0 and 0xFFFFFFFF lie outside every
    // window.
    const Case cases[] = {
        {0, 0},           {30999, 0},       {31000, 32000},   {33000, 32000},   {33001, 0},
        {43099, 0},       {44100, 44100},   {45100, 44100},   {45101, 0},       {46999, 0},
        {47000, 48000},   {48000, 48000},   {49000, 48000},   {87200, 88200},   {89200, 88200},
        {95000, 96000},   {97000, 96000},   {97001, 0},       {175400, 176400}, {177400, 176400},
        {191000, 192000}, {193000, 192000}, {193001, 0},      {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        m_Fake.Poke(0x906B4, c.measured);
        EXPECT_EQ(m_Hal->GetNonStandardPcmSampleRate(), c.rate) << c.measured;
    }
}

TEST_F(DigitalAudioHalTest, ModeSwitchAndVolumeRegisters)
{
    m_Hal->SetAudioInputMode(DigitalAudioHal::DIGITAL_AUDIO_MODE_3);
    m_Hal->SetAudioOutputMode(DigitalAudioHal::DIGITAL_AUDIO_MODE_4);
    m_Hal->OpenAudioRx();
    m_Hal->CloseAudioRx();
    m_Hal->OpenI2sInput();
    m_Hal->CloseI2sInput();
    m_Hal->SetOutput(2);
    m_Hal->SetOutputVolume(0x80);
    // One write per call in call order; OpenAudioRx/CloseAudioRx write 1 then 0 to 0x90688, while
    // OpenI2sInput writes 0 and CloseI2sInput 1 to 0x9068C.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x90680, 3), W(0x906C0, 4), W(0x90688, 1), W(0x90688, 0), W(0x9068C, 0),
                                 W(0x9068C, 1), W(0x906CC, 2), W(0x906D4, 0x80)}));

    m_Fake.ClearLog();
    // SetInput pulses 0x9068C to 1 and back to 0 within one lock hold.
    m_Hal->SetInput();
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9068C, 1), W(0x9068C, 0)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
}

TEST_F(DigitalAudioHalTest, AudioModeCommands)
{
    struct Case {
        uint32_t mode;
        const char* text;
        int code; // -1: no command
    };
    // Modes 0 and 5 only log "auto" and send nothing; the others send command 0x39 with the code
    // shown, and 6 or any value out of range is handled as iis pcm.
    const Case cases[] = {
        {0, "SetLontiumAudioMode() audio mode: auto", -1},
        {1, "SetLontiumAudioMode() audio mode: iis pcm", 1},
        {2, "SetLontiumAudioMode() audio mode: iis pcm multichannel", 3},
        {3, "SetLontiumAudioMode() audio mode: iis raw hbr", 2},
        {4, "SetLontiumAudioMode() audio mode: spdif raw", 0},
        {5, "SetLontiumAudioMode() audio mode: auto", -1},
        {6, "SetLontiumAudioMode() audio mode: iis pcm", 1},
        {0xFFFFFFFF, "SetLontiumAudioMode() audio mode: iis pcm", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TestSupport::LogCapture log("sollwind.digitalAudioHal");
        m_Hal->SetLontiumAudioMode(static_cast<AudioMode_e>(c.mode));
        const auto commands = TakeCommands();
        if (c.code < 0) {
            EXPECT_TRUE(commands.empty());
        } else {
            EXPECT_EQ(commands, (std::vector<std::pair<uint8_t, uint8_t>>{{0x39, c.code}}));
        }
        // Every call, with or without a command, logs exactly one line.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_TRUE(log.Lines()[0].ends_with(c.text)) << log.Lines()[0];
    }
}

TEST_F(DigitalAudioHalTest, SampleRateCommandsCarryTheChannelStatusCode)
{
    // Indexed by the rate's enum value; each rate sends one command 0x33 whose first payload byte
    // is listed here, and rates 0, 3, 8 and 9 share 0x2B.
    const uint8_t expected[] = {0x2B, 0x3B, 0x0B, 0x2B, 0x8B, 0xAB, 0xCB, 0xEB, 0x2B, 0x2B};
    for (uint32_t rate = 0; rate < 10; ++rate) {
        m_Hal->SetLontiumAudioSampleRate(static_cast<AudioSampleRate_e>(rate));
        EXPECT_EQ(TakeCommands(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x33, expected[rate]}})) << rate;
    }
}

TEST_F(DigitalAudioHalTest, AudioInfoFrameBytesReachBankEB)
{
    struct Case {
        uint8_t coding, channels, frequency, size, allocation;
        uint8_t bytes[14];
    };
    // The fourteen bytes land in bank 0xEB registers 0xB1 to 0xBE and add to 0 mod 256: in the
    // first row 0x84 + 0x01 + 0x0A + 0x53 + 0x11 + 0x0D = 0x100.
    const Case cases[] = {
        {1, 1, 3, 1, 0, {0x84, 0x01, 0x0A, 0x53, 0x11, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 7, 7, 3, 0x13, {0x84, 0x01, 0x0A, 0x38, 0x07, 0x1F, 0, 0x13, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        m_Chip->ClearAccesses();
        m_Hal->SetOutputAudioInfoFrame(c.coding, c.channels, c.frequency, c.size, c.allocation);
        uint8_t sum = 0;
        for (size_t i = 0; i < 14; ++i) {
            EXPECT_EQ(m_Chip->Get(0xEB, static_cast<uint8_t>(0xB1 + i)), c.bytes[i]) << "byte " << i;
            sum = static_cast<uint8_t>(sum + c.bytes[i]);
        }
        EXPECT_EQ(sum, 0) << "checksum";
        // The info frame goes straight into chip registers, so no mailbox command may appear.
        EXPECT_TRUE(TakeCommands().empty()) << "not a mailbox command";
    }
}

} // namespace DigitalAudioHalTestFile
