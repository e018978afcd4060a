// The LT86121EX driver against the mailbox model on the shared fake banked chip: exact mailbox
// sequences, the poll limit, payload placement and limits, the InfoFrame bank, hot plug, the
// reset and 5 V lines, start-up with and without a bus, and serialisation across threads.
#include "hal/Lt86121exControlHal.h"

#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/devices/FakeLontiumFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/devices/FakeLt86121ex.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Lt86121exControlHalTestFile {

namespace {

using TestSupport::FakeI2cBankedChip;
using TestSupport::FakeLt86121ex;
using Hal = Lt86121exControlHal;

constexpr uint32_t RESET_PIN = 23; // MIO
constexpr uint32_t POWER_PIN = 22;

// Formats one entry the way the fake chip's Trace() prints it: kind, then bank:register=value in
// two-digit uppercase hex. For example, Line('W', 0xE0, 0xFF, 0xE0) gives "W E0:FF=E0".
std::string Line(char kind, uint8_t bank, uint8_t reg, uint8_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%c %02X:%02X=%02X", kind, bank, reg, value);
    return text;
}

class Lt86121exControlHalTest : public ::testing::Test {
protected:
    // The rig supplies the flash model, the bus and GPIO for bus 0, and the chip at the driver's
    // own I2C address, with reset on pin 23. The LT86121EX mailbox model attaches to that shared
    // chip. Flash version 1.5 is what the firmware file names are compared against, and recording
    // the power pin lets TakeLine report the 5 V line.
    Lt86121exControlHalTest()
        : m_Rig(TestSupport::FakeLontiumFlash::LT86121EX, 0, Hal::I2C_ADDRESS, RESET_PIN),
          m_Chip(m_Rig.ChipPtr()),
          m_Lt86(m_Chip)
    {
        m_Root.MkDir("/tmp");
        m_Rig.Flash().SetVersion(1, 5);
        m_Rig.RecordLine(POWER_PIN);
    }

    // Destroys the driver in the destructor body, before any member, including the rig whose bus
    // and GPIO it uses.
    ~Lt86121exControlHalTest() override { m_Hal.reset(); }

    // Construction alone performs the whole start-up: reset pulse, 5 V on, chip ID check and
    // firmware update.
    Hal& Build()
    {
        m_Hal = std::make_unique<Hal>(m_Rig.I2c(), m_Rig.Gpio());
        return *m_Hal;
    }

    // A driver after its start-up, with the recordings cleared.
    Hal& Started()
    {
        // Taking the reset and power recordings and clearing the chip's accesses discards
        // everything start-up did, so a test sees only its own traffic.
        Build();
        m_Rig.TakeResetLine();
        m_Rig.TakeLine(POWER_PIN);
        m_Chip->ClearAccesses();
        return *m_Hal;
    }

    // Keeps only writes to bank 0xE0 registers 0xB0 to 0xD1, the range that a command clears and
    // fills before handing it to the chip.
    std::vector<FakeI2cBankedChip::Access_t> MailboxWrites() const
    {
        std::vector<FakeI2cBankedChip::Access_t> writes;
        for (const auto& w : m_Chip->Writes()) {
            if (w.bank == 0xE0 && w.reg >= 0xB0 && w.reg <= 0xD1) {
                writes.push_back(w);
            }
        }
        return writes;
    }

    // The manual clock is the first member, so every delay the driver makes during Build()
    // advances it instead of sleeping. This is what lets the elapsed-time checks use exact values.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeLontiumFlashRig m_Rig;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    FakeLt86121ex m_Lt86;
    std::unique_ptr<Hal> m_Hal;
};

TEST_F(Lt86121exControlHalTest, StartResetsPowersChecksIdAndUpdatesFirmware)
{
    // Version 1.6 in the file name against 1.5 in flash makes start-up program this image.
    const std::vector<uint8_t> image = TestSupport::FakeLontiumFlashRig::RandomImage(100, 3);
    m_Root.WriteFile("/srv/lontium/LT86121EX_V1.6_x.hex", TestSupport::FakeLontiumFlashRig::IntelHex(image));
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    const uint64_t start = XP::CClock::NowMs();
    Build();

    // The start-up pulse, then the one after programming.
    EXPECT_EQ("0101", m_Rig.TakeResetLine());
    EXPECT_EQ("1", m_Rig.TakeLine(POWER_PIN));
    EXPECT_EQ(1u, log.Count("Set HDMI 5V type:1, num:22, enabled"));
    EXPECT_EQ(1u, log.Count("LT86121EX chip ID = 0x1901e2 is correct"));
    const std::vector<uint8_t> flash = m_Rig.Flash().Contents(0, image.size());
    EXPECT_EQ(image, flash);
    // At least 400 ms, which covers the two reset pulses counted by "0101".
    EXPECT_GE(XP::CClock::NowMs() - start, 400u);
    // The temporary binary written during the update is gone once start-up returns.
    EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
}

// The reset pulse and the connector supply are GPIO lines and happen with or without the bus;
// only the chip's identification and firmware update need it.
TEST_F(Lt86121exControlHalTest, UnitWithoutTheBusDrivesTheLinesAndLeavesTheChipAlone)
{
    // The rig reopens its bus with bus 0 marked absent, so the driver's I2C side is unusable from
    // the start. Stdout is captured to keep the open failure's printout out of the test output.
    m_Rig.Bus().SetBusPresent(0, false);
    TestSupport::StdoutOf([&] { m_Rig.ReopenBus(); });
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    const uint64_t start = XP::CClock::NowMs();
    TestSupport::StdoutOf([&] { Build(); });
    // Exactly 200 ms: one reset pulse, with no identification or programming time added.
    EXPECT_EQ(start + 200, XP::CClock::NowMs());
    EXPECT_EQ(1u, log.Count("i2c-0 is not open"));
    EXPECT_TRUE(m_Chip->Accesses().empty());
    EXPECT_EQ("01", m_Rig.TakeResetLine());
    EXPECT_EQ("1", m_Rig.TakeLine(POWER_PIN));
}

TEST_F(Lt86121exControlHalTest, ChipIdIsReadThroughBankE1)
{
    struct Case {
        uint8_t last;
        bool correct;
        const char* text;
    };
    // Only the last ID byte (bank 0xE1, register 0x02) differs between the two cases. The first
    // two bytes are 0x19 and 0x01 in both.
    const Case cases[] = {
        {0xE2, true, "LT86121EX chip ID = 0x1901e2 is correct"},
        {0xE3, false, "LT86121EX chip ID = 0x1901e3 is incorrect, check with Reset timing or I2C communication"},
    };
    Hal& hal = Started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_Chip->Set(0xE1, 0x02, c.last);
        m_Chip->ClearAccesses();
        TestSupport::LogCapture log("sw.lt86121excontrolhal");
        EXPECT_EQ(c.correct, hal.VerifyChipId());
        EXPECT_EQ(1u, log.Count(c.text));
        // Identification enables access through 0xEE=01 and switches to bank 0xE1 through 0xFF. It
        // reads three bytes, then restores bank 0xE0 and 0xEE=00 whether or not the ID matched.
        const std::vector<std::string> expected = {
            "W E0:FF=E0", "W E0:EE=01", "W E0:FF=E1",
            "R E1:00=19", "R E1:01=01", Line('R', 0xE1, 0x02, c.last),
            "W E1:FF=E0", "W E0:EE=00",
        };
        EXPECT_EQ(expected, m_Chip->Trace());
    }
}

// Setting 48 kHz: claim, clear, header, payload, hand over, response.
TEST_F(Lt86121exControlHalTest, SampleRateCommandRunsTheMailboxByteForByte)
{
    Hal& hal = Started();
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    const Hal::Lt86121exAudioSampleRate_e rate = Hal::LT86121EX_AUDIO_SAMPLE_RATE_48K;
    EXPECT_TRUE(hal.Config(Hal::LT86121EX_COMMAND_AUDIO_SAMPLE_RATE, &rate));

    // The claim: write 0x01 to 0xDE and poll 0xAE until the chip echoes 0x01. The 34 registers
    // 0xB0 to 0xD1 are then zeroed one by one.
    std::vector<std::string> expected = {"W E0:FF=E0", "W E0:DE=01", "R E0:AE=01", "W E0:FF=E0"};
    for (unsigned reg = 0xB0; reg <= 0xD1; ++reg) {
        expected.push_back(Line('W', 0xE0, static_cast<uint8_t>(reg), 0));
    }
    // The header goes to 0xB0 to 0xB3, with the command code at 0xB2, and the one-byte payload
    // 0x2B for 48 kHz goes to 0xB4. The hand-over writes 0x02 to 0xDE and waits for 0x02 at 0xAE.
    // Bank 0xE0 is reselected through 0xFF before each stage.
    for (const char* line : {"W E0:FF=E0", "W E0:B0=57", "W E0:B1=46", "W E0:B2=33", "W E0:B3=3A", "W E0:FF=E0",
                             "W E0:B4=2B", "W E0:FF=E0", "W E0:DE=02", "R E0:AE=02", "W E0:FF=E0"}) {
        expected.push_back(line);
    }
    // The response is read from 0x85 onward, one register per byte of the model's reply.
    const std::vector<uint8_t> response = FakeLt86121ex::Response();
    for (size_t i = 0; i < response.size(); ++i) {
        expected.push_back(Line('R', 0xE0, static_cast<uint8_t>(0x85 + i), response[i]));
    }
    EXPECT_EQ(expected, m_Chip->Trace());
    EXPECT_EQ(1u, log.Count("Config LT86121EX success, get the response data:"));
    EXPECT_EQ(1u, log.Count("A0 A1 A2 A3"));
}

TEST_F(Lt86121exControlHalTest, UnansweredClaimGivesUpAfter51PollsWithoutTouchingTheMailbox)
{
    Hal& hal = Started();
    m_Lt86.SetEchoAfterPolls(FakeLt86121ex::NEVER);
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    const uint64_t start = XP::CClock::NowMs();
    const Hal::ColorFormatConvert_e format = Hal::COLOR_FORMAT_YUV444_8BIT;
    EXPECT_FALSE(hal.Config(Hal::LT86121EX_COMMAND_COLOR_FORMAT, &format));

    // 51 polls taking 510 ms in total means 10 ms per poll on the manual clock.
    EXPECT_EQ(51, m_Lt86.Polls());
    EXPECT_EQ(510u, XP::CClock::NowMs() - start);
    EXPECT_TRUE(MailboxWrites().empty());
    // On failure, 0xDE keeps the claim value 0x01 and no header, payload or clearing write is
    // made.
    EXPECT_EQ(0x01, m_Chip->Get(0xE0, 0xDE));
    EXPECT_TRUE(m_Lt86.Commands().empty());
    // The location in front names the function once; the message itself follows it.
    ASSERT_EQ(1u, log.Count(": Lt86121ex i2c not ready[value=0], return."));
    const std::string line = log.Lines().back();
    EXPECT_NE(std::string::npos, line.find("SetI2cCommunication()")) << line;
    EXPECT_EQ(line.find("SetI2cCommunication"), line.rfind("SetI2cCommunication")) << line;
}

TEST_F(Lt86121exControlHalTest, UnansweredHandOverFailsWithoutReadingTheResponse)
{
    Hal& hal = Started();
    // The firmware takes the mailbox but never acknowledges the command.
    m_Chip->OnRead(0xE0, 0xAE, [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t& value) {
        value = 1;
        return FakeI2cBankedChip::Hook_e::HANDLED;
    });
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    EXPECT_FALSE(hal.Config(Hal::LT86121EX_COMMAND_HDR_OFF, nullptr));
    EXPECT_EQ(1u, log.Count("Lt86121ex i2c not ready[value=1], return."));
    for (const auto& r : m_Chip->Reads()) {
        EXPECT_EQ(0xAE, r.reg);
    }
    // One read for the claim plus 51 for the failed hand-over. All 52 are of 0xAE, so no response
    // register at 0x85 onward is read.
    EXPECT_EQ(1u + 51u, m_Chip->Reads().size());
}

TEST_F(Lt86121exControlHalTest, PayloadsLandFrom0xB4OverAClearedMailbox)
{
    std::vector<unsigned char> avi17;
    for (unsigned char i = 1; i <= 17; ++i) {
        avi17.push_back(i);
    }
    std::vector<unsigned char> avi30(30);
    for (size_t i = 0; i < avi30.size(); ++i) {
        avi30[i] = static_cast<unsigned char>(0x80 + i);
    }
    // Distinct byte values 0x40 + i make any misplaced or truncated HDR byte visible in the
    // payload check.
    LtCommon::HdrMetaData_t hdr;
    for (size_t i = 0; i < hdr.SIZE; ++i) {
        hdr.bytes[i] = static_cast<uint8_t>(0x40 + i);
    }
    const Hal::Lt86121exAudioSampleRate_e rate = Hal::LT86121EX_AUDIO_SAMPLE_RATE_176K4;
    const Hal::Lt86121exAudioMode_e mode = Hal::LT86121EX_AUDIO_MODE_I2S_PCM_MULTICHANNEL;
    const Hal::ColorFormatConvert_e format = Hal::COLOR_FORMAT_YUV420_10BIT;

    struct Case {
        const char* name;
        Hal::Lt86121exCommand_e command;
        const void* payload;
        // The expected payload starts at 0xB4 and is padded with zeros to 30 bytes, the size the
        // model records.
        std::vector<uint8_t> bytes; // from 0xB4, the rest 0
    };
    const Case cases[] = {
        {"sample rate", Hal::LT86121EX_COMMAND_AUDIO_SAMPLE_RATE, &rate, {0xCB}},
        {"audio mode", Hal::LT86121EX_COMMAND_AUDIO_MODE, &mode, {0x03}},
        {"colour format", Hal::LT86121EX_COMMAND_COLOR_FORMAT, &format, {0x03}},
        {"AVI 17 bytes", Hal::LT86121EX_COMMAND_AVI_INFOFRAME, &avi17, {avi17.begin(), avi17.end()}},
        {"AVI 30 bytes", Hal::LT86121EX_COMMAND_AVI_INFOFRAME, &avi30, {avi30.begin(), avi30.end()}},
        {"HDR on", Hal::LT86121EX_COMMAND_HDR_ON, &hdr, {hdr.bytes, hdr.bytes + hdr.SIZE}},
        {"HDR off", Hal::LT86121EX_COMMAND_HDR_OFF, nullptr, {}},
    };
    Hal& hal = Started();
    const std::vector<unsigned char> dirty(30, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full mailbox left by the command before.
        ASSERT_TRUE(hal.Config(Hal::LT86121EX_COMMAND_AVI_INFOFRAME, &dirty));
        ASSERT_TRUE(hal.Config(c.command, c.payload));
        const FakeLt86121ex::Command_t sent = m_Lt86.Commands().back();
        // The header is 0x57, 0x46, the command code and 0x3A for every command.
        EXPECT_EQ((std::vector<uint8_t>{0x57, 0x46, static_cast<uint8_t>(c.command), 0x3A}), sent.header);
        std::vector<uint8_t> expected = c.bytes;
        // A 17-byte AVI frame, a one-byte value and an empty HDR-off payload must all be followed
        // by zeros up to 30 bytes.
        expected.resize(30, 0x00);
        EXPECT_EQ(expected, sent.payload);
    }
}

TEST_F(Lt86121exControlHalTest, PayloadThatDoesNotFitIsRefusedBeforeTheChipIsTouched)
{
    Hal& hal = Started();
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    // One byte more than the 30 that fit from 0xB4.
    const std::vector<unsigned char> avi31(31, 0x11);
    EXPECT_FALSE(hal.Config(Hal::LT86121EX_COMMAND_AVI_INFOFRAME, &avi31));
    EXPECT_EQ(1u, log.Count("AVI InfoFrame of 31 bytes does not fit"));
    // A command that needs a payload and is given nullptr is also refused without touching the
    // bus.
    EXPECT_FALSE(hal.Config(Hal::LT86121EX_COMMAND_AUDIO_MODE, nullptr));
    EXPECT_TRUE(m_Chip->Accesses().empty());
    EXPECT_TRUE(m_Lt86.Commands().empty());
    // The building block refuses too.
    EXPECT_FALSE(hal.WriteAviPacket(&avi31));
    EXPECT_TRUE(m_Chip->Accesses().empty());
}

TEST_F(Lt86121exControlHalTest, AudioInfoFrameGoesToBankEB)
{
    Hal& hal = Started();
    LtCommon::AudioInfoFrame_u frame;
    const uint8_t bytes[14] = {0x84, 0x01, 0x0A, 0x5F, 0x01, 0x0F, 0x00, 0x13, 0, 0, 0, 0, 0, 0x0E};
    std::copy(bytes, bytes + 14, frame.bytes);
    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    hal.WriteAudioInfoFrame(frame);

    // The audio InfoFrame bypasses the mailbox. It enables access through 0xEE=01, switches to
    // bank 0xEB and writes the 14 bytes to 0xB1 to 0xBE, then restores bank 0xE0 and 0xEE=00.
    std::vector<std::string> expected = {"W E0:FF=E0", "W E0:EE=01", "W E0:FF=EB"};
    for (size_t i = 0; i < 14; ++i) {
        expected.push_back(Line('W', 0xEB, static_cast<uint8_t>(0xB1 + i), bytes[i]));
    }
    expected.push_back("W EB:FF=E0");
    expected.push_back("W E0:EE=00");
    EXPECT_EQ(expected, m_Chip->Trace());
    EXPECT_EQ(1u, log.Count("Config LT86121EX audio infoframe success, EBB1=0x84"));
    // The last byte, 0x0E at register 0xBE, is logged in lowercase hex alongside the first.
    EXPECT_EQ(1u, log.Count("Config LT86121EX audio infoframe success, EBBe=0xe"));
}

TEST_F(Lt86121exControlHalTest, HotPlugIsBitZeroOfA7)
{
    struct Case {
        uint8_t value;
        bool plugged;
    };
    Hal& hal = Started();
    // Only bit 0 counts: 0xFE reads as unplugged and 0xFF as plugged.
    for (const Case c : {Case{0x01, true}, Case{0xFE, false}, Case{0xFF, true}, Case{0x00, false}}) {
        SCOPED_TRACE(c.value);
        m_Chip->Set(0xE0, 0xA7, c.value);
        m_Chip->ClearAccesses();
        EXPECT_EQ(c.plugged, hal.GetHotPlugStatus());
        EXPECT_EQ((std::vector<std::string>{"W E0:FF=E0", Line('R', 0xE0, 0xA7, c.value)}), m_Chip->Trace());
    }
    // A read that fails reads as no sink.
    m_Chip->Set(0xE0, 0xA7, 0x01);
    // A NACK on 0xA7 makes the read fail even though the stored value says plugged, and the result
    // is false.
    m_Chip->OnRead(0xE0, 0xA7, [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t&) {
        return FakeI2cBankedChip::Hook_e::NACK;
    });
    EXPECT_FALSE(hal.GetHotPlugStatus());
}

TEST_F(Lt86121exControlHalTest, ResetAndPowerLines)
{
    Hal& hal = Started();
    uint64_t start = XP::CClock::NowMs();
    hal.Enable();
    // Enable and Reset each drive reset low then high, 200 ms apart. Disable only drives it low.
    EXPECT_EQ(200u, XP::CClock::NowMs() - start);
    EXPECT_EQ("01", m_Rig.TakeResetLine());
    hal.Disable();
    EXPECT_EQ("0", m_Rig.TakeResetLine());
    start = XP::CClock::NowMs();
    hal.Reset();
    EXPECT_EQ(200u, XP::CClock::NowMs() - start);
    EXPECT_EQ("01", m_Rig.TakeResetLine());

    TestSupport::LogCapture log("sw.lt86121excontrolhal");
    hal.SetHdmi5vPower(ENABLE_NONE);
    hal.SetHdmi5vPower(ENABLE_ON);
    hal.SetHdmi5vPower(ENABLE_OFF);
    // ENABLE_NONE drives the line low like ENABLE_OFF and logs "disabled", so the three calls
    // record 0, 1 and 0.
    EXPECT_EQ("010", m_Rig.TakeLine(POWER_PIN));
    EXPECT_EQ(2u, log.Count("Set HDMI 5V type:1, num:22, disabled"));
    EXPECT_EQ(1u, log.Count("Set HDMI 5V type:1, num:22, enabled"));
    EXPECT_TRUE(m_Chip->Accesses().empty());
}

// Each thread's accesses must stay in its own bank: a mailbox command in bank 0xE0, the audio
// InfoFrame in bank 0xEB. The bus delay makes unserialised sequences interleave.
TEST_F(Lt86121exControlHalTest, MailboxAndInfoFrameNeverInterleave)
{
    Hal& hal = Started();
    // A 20 µs delay per bus transfer widens the window in which the two threads' sequences could
    // interleave.
    m_Rig.Bus().SetIoctlDelay(std::chrono::microseconds(20));
    std::vector<unsigned char> avi(18);
    for (size_t i = 0; i < avi.size(); ++i) {
        avi[i] = static_cast<unsigned char>(0x10 + i);
    }
    LtCommon::AudioInfoFrame_u frame;
    for (size_t i = 0; i < frame.SIZE; ++i) {
        frame.bytes[i] = static_cast<uint8_t>(0xC0 + i);
    }
    // Six mailbox commands, each with an 18-byte AVI payload.
    constexpr int ROUNDS = 6;
    std::atomic<bool> done{false};
    std::thread::id mailboxThread;
    std::thread mailbox([&] {
        mailboxThread = std::this_thread::get_id();
        for (int i = 0; i < ROUNDS; ++i) {
            EXPECT_TRUE(hal.Config(Hal::LT86121EX_COMMAND_AVI_INFOFRAME, &avi));
        }
        done = true;
    });
    // Runs for as long as the commands do.
    std::thread infoFrame([&] {
        // The loop stops when the mailbox thread finishes, and the cap of 1000 bounds it
        // otherwise.
        for (int i = 0; i < 1000 && !done; ++i) {
            hal.WriteAudioInfoFrame(frame);
        }
    });
    mailbox.join();
    infoFrame.join();

    // Each mailbox-thread access must be in bank 0xE0. Writes from the other thread to 0xB1 to
    // 0xBE must be in bank 0xEB, because in bank 0xE0 they would land on the mailbox payload.
    for (const auto& a : m_Chip->Accesses()) {
        if (a.thread == mailboxThread) {
            ASSERT_EQ(0xE0, a.bank) << FakeI2cBankedChip::Format(a);
        } else if (a.kind == FakeI2cBankedChip::Kind_e::WRITE && a.reg >= 0xB1 && a.reg <= 0xBE) {
            ASSERT_EQ(0xEB, a.bank) << FakeI2cBankedChip::Format(a);
        }
    }
    const auto commands = m_Lt86.Commands();
    ASSERT_EQ(static_cast<size_t>(ROUNDS), commands.size());
    std::vector<uint8_t> expected(avi.begin(), avi.end());
    expected.resize(30, 0x00);
    // Each of the six commands reached the model with the AVI bytes intact, padded with zeros to
    // 30.
    for (const auto& c : commands) {
        EXPECT_EQ(expected, c.payload);
    }
    // The last InfoFrame written left all of its bytes in bank 0xEB.
    for (size_t i = 0; i < frame.SIZE; ++i) {
        EXPECT_EQ(frame.bytes[i], m_Chip->Get(0xEB, static_cast<uint8_t>(0xB1 + i)));
    }
}

} // namespace

} // namespace Lt86121exControlHalTestFile
