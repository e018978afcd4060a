// The LT9611UXC driver against its chip model on the shared fake banked chip: CEC frames byte
// for byte and their length limit, the downstream EDID against the built-in one and failed
// reads, the timing registers, packing and MIPI status, start-up with and without a bus, and
// serialisation of the bank sequences across threads.
#include "hal/Lt9611uxcControlHal.h"

#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/devices/FakeLontiumFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/devices/FakeLt9611uxc.h"
#include "support/I2cCollision.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Lt9611uxcControlHalTestFile {

namespace {

using TestSupport::FakeI2cBankedChip;
using TestSupport::FakeLt9611uxc;
using Hal = Lt9611uxcControlHal;
using Bytes = std::vector<uint8_t>;

// Passed to the rig as the GPIO line the driver pulses; TakeReset returns the levels recorded on
// it.
constexpr uint32_t RESET_PIN = 1; // MIO

// Builds a line in the format of the fake chip's Trace and Format so expected sequences can be
// computed in loops; for example, Line('W', 0xB0, 0x41, 2) gives "W B0:41=02".
std::string Line(char kind, uint8_t bank, uint8_t reg, uint8_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%c %02X:%02X=%02X", kind, bank, reg, value);
    return text;
}

// Copies a driver slice into a vector so gtest can compare it with expected bytes and print any
// difference.
Bytes ToBytes(const XP::CSlice<unsigned char>& slice)
{
    return Bytes(slice.begin(), slice.end());
}

// The rig, its banked chip and the LT9611UXC model share one chip object: m_Chip records every
// access, and m_Lt9611 answers the CEC, EDID and timing registers on it. The driver is built only
// when a test asks for it, because its constructor already talks to the chip.
class Lt9611uxcControlHalTest : public ::testing::Test {
protected:
    // The flash reports version 1.2.3; the start-up test puts a V1.2.4 image in /srv/lontium/, and
    // that image is then programmed.
    Lt9611uxcControlHalTest()
        : m_Rig(TestSupport::FakeLontiumFlash::LT9611UXC, 0, Hal::I2C_ADDRESS, RESET_PIN),
          m_Chip(m_Rig.ChipPtr()),
          m_Lt9611(m_Chip)
    {
        m_Root.MkDir("/tmp");
        m_Rig.Flash().SetVersion(1, 2, 3);
    }

    // The driver was given the rig's bus and GPIO, so it is destroyed first, before any other
    // member.
    ~Lt9611uxcControlHalTest() override { m_Hal.reset(); }

    // Construction itself pulses reset, reads the chip ID and may update firmware, so those
    // effects appear here.
    Hal& Build()
    {
        m_Hal = std::make_unique<Hal>(m_Rig.I2c(), m_Rig.Gpio());
        return *m_Hal;
    }

    // Clears the start-up reset record and the chip accesses, so a test's traces hold only its own
    // calls.
    Hal& Started()
    {
        Build();
        TakeReset();
        m_Chip->ClearAccesses();
        return *m_Hal;
    }

    // Returns the recorded reset levels and empties the record; ResetLine shows that start-up
    // pulses no longer appear after Started.
    std::string TakeReset() { return m_Rig.TakeResetLine(); }

    // Writes only, formatted like Trace, so the CEC checks ignore any reads the driver makes.
    std::vector<std::string> WriteTrace() const
    {
        std::vector<std::string> lines;
        for (const auto& w : m_Chip->Writes()) {
            lines.push_back(FakeI2cBankedChip::Format(w));
        }
        return lines;
    }

    // Time moves only when the code sleeps, so the 400 ms measured in ResetLine is exact.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeLontiumFlashRig m_Rig;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    FakeLt9611uxc m_Lt9611;
    std::unique_ptr<Hal> m_Hal;
};

// With a bus, start-up records two reset pulses ("0101") and logs the ID as correct. It programs
// the 200-byte V1.2.4 image from offset 0, and the temporary /tmp/lt9611uxc.bin is removed.
TEST_F(Lt9611uxcControlHalTest, StartResetsChecksIdAndUpdatesFirmware)
{
    const Bytes image = TestSupport::FakeLontiumFlashRig::RandomImage(200, 9);
    m_Root.WriteFile("/srv/lontium/LT9611UXC_DSI_V1.2.4_x.hex", TestSupport::FakeLontiumFlashRig::IntelHex(image));
    TestSupport::LogCapture log("sw.lt9611uxccontrolhal");
    TestSupport::StdoutOf([&] { Build(); });

    EXPECT_EQ("0101", TakeReset());
    EXPECT_EQ(1u, log.Count("LT9611UX Chip ID = 0x170493 is correct"));
    EXPECT_EQ(image, m_Rig.Flash().Contents(0, image.size()));
    EXPECT_FALSE(m_Root.Exists("/tmp/lt9611uxc.bin"));
}

// The reset pulse is a GPIO line and happens with or without the bus; only the chip's
// identification and firmware update need it.
TEST_F(Lt9611uxcControlHalTest, UnitWithoutTheBusPulsesResetAndLeavesTheChipAlone)
{
    // Bus 0 is marked absent and reopened so the communicator starts without it; the driver then
    // logs that i2c-0 is not open.
    m_Rig.Bus().SetBusPresent(0, false);
    TestSupport::StdoutOf([&] { m_Rig.ReopenBus(); });
    TestSupport::LogCapture log("sw.lt9611uxccontrolhal");
    TestSupport::StdoutOf([&] { Build(); });
    EXPECT_EQ(1u, log.Count("i2c-0 is not open"));
    EXPECT_TRUE(m_Chip->Accesses().empty());
    EXPECT_EQ("01", TakeReset());
}

// Every sequence has the same frame: select bank 0x80, write 01 to register EE, select the working
// bank, do its work, select 0x80 again, then write 00 to EE. The three ID bytes 17, 04 and 93,
// read from bank 0x81, make up 0x170493.
TEST_F(Lt9611uxcControlHalTest, ChipIdIsReadThroughBank81)
{
    Hal& hal = Started();
    EXPECT_TRUE(hal.VerifyChipId());
    const std::vector<std::string> expected = {"W 80:FF=80", "W 80:EE=01", "W 80:FF=81", "R 81:00=17",
                                               "R 81:01=04", "R 81:02=93", "W 81:FF=80", "W 80:EE=00"};
    EXPECT_EQ(expected, m_Chip->Trace());

    // With the first ID byte changed to 18, the ID reads 0x180493; VerifyChipId returns false and
    // logs that value.
    m_Chip->Set(0x81, 0x00, 0x18);
    TestSupport::LogCapture log("sw.lt9611uxccontrolhal");
    EXPECT_FALSE(hal.VerifyChipId());
    EXPECT_EQ(1u, log.Count(
                      "LT9611UX Chip ID = 0x180493 is incorrect, check with Reset timing or I2C communication"));
}

// A frame is written as its length at B0:41, its bytes from B0:42 onward, then 40 at B0:24; the
// model collects each frame sent.
TEST_F(Lt9611uxcControlHalTest, CecFramesAreWrittenByteForByte)
{
    Hal& hal = Started();
    hal.SetCecPower(Hal::LT9611UXC_ENABLE);
    const std::vector<std::string> expected = {"W 80:FF=80", "W 80:EE=01", "W 80:FF=B0", "W B0:41=02", "W B0:42=40",
                                               "W B0:43=04", "W B0:24=40", "W B0:FF=80", "W 80:EE=00"};
    EXPECT_EQ(expected, WriteTrace());

    Bytes sixteen;
    // Sixteen distinct bytes, 0x4F to 0x5E, so a shifted or cut frame shows in the comparison.
    for (uint8_t i = 0; i < 16; ++i) {
        sixteen.push_back(static_cast<uint8_t>(0x4F + i));
    }
    struct Case {
        const char* name;
        std::function<void()> send;
        Bytes frame;
    };
    // Any Enable_e value other than LT9611UXC_ENABLE, here 7, sends the same frame as
    // LT9611UXC_DISABLE.
    const Case cases[] = {
        {"power on", [&] { hal.SetCecPower(Hal::LT9611UXC_ENABLE); }, {0x40, 0x04}},
        {"standby", [&] { hal.SetCecPower(Hal::LT9611UXC_DISABLE); }, {0x40, 0x36}},
        {"standby for any other value", [&] { hal.SetCecPower(static_cast<Hal::Enable_e>(7)); }, {0x40, 0x36}},
        {"mute", [&] { hal.SetCecAudioMute(Hal::LT9611UXC_ENABLE); }, {0x40, 0x44, 0x65}},
        {"restore volume", [&] { hal.SetCecAudioMute(Hal::LT9611UXC_DISABLE); }, {0x40, 0x44, 0x66}},
        {"polling message", [&] { hal.SetCecCustomCommand({0x40}); }, {0x40}},
        {"16 bytes", [&] { hal.SetCecCustomCommand(sixteen); }, sixteen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Chip->ClearAccesses();
        // Counting frames before the call checks that each call sends exactly one.
        const size_t before = m_Lt9611.CecFrames().size();
        c.send();
        ASSERT_EQ(before + 1, m_Lt9611.CecFrames().size());
        EXPECT_EQ(c.frame, m_Lt9611.CecFrames().back());
        // Length, the frame bytes and nothing past them.
        std::vector<std::string> frameWrites = {Line('W', 0xB0, 0x41, static_cast<uint8_t>(c.frame.size()))};
        for (size_t i = 0; i < c.frame.size(); ++i) {
            frameWrites.push_back(Line('W', 0xB0, static_cast<uint8_t>(0x42 + i), c.frame[i]));
        }
        frameWrites.push_back("W B0:24=40");
        const std::vector<std::string> trace = WriteTrace();
        EXPECT_EQ(frameWrites, std::vector<std::string>(trace.begin() + 3, trace.end() - 2));
    }
}

// The long text and the 17 bytes both exceed the 16-byte limit. Each is logged and refused before
// any bus access, so the model receives no frame.
TEST_F(Lt9611uxcControlHalTest, CecFrameOver16BytesIsRefused)
{
    Hal& hal = Started();
    TestSupport::LogCapture log("sw.lt9611uxccontrolhal");
    const std::string text = "a client's text that runs on and on into the bank register";
    hal.SetCecCustomCommand(std::vector<unsigned char>(text.begin(), text.end()));
    hal.SetCecCustomCommand(std::vector<unsigned char>(17, 0x40));
    EXPECT_EQ(2u, log.Count("is longer than 16, not sent"));
    EXPECT_TRUE(m_Chip->Accesses().empty());
    EXPECT_TRUE(m_Lt9611.CecFrames().empty());
}

// With no sink set, the model answers with its built-in EDID. The driver treats an EDID equal to
// its reference copy as none and returns length 0.
TEST_F(Lt9611uxcControlHalTest, DownstreamEdidAgainstTheBuiltInOne)
{
    Hal& hal = Started();
    // The driver's copy and the model's, typed separately, agree.
    const auto& reference = Hal::ReferenceEdid();
    EXPECT_EQ(FakeLt9611uxc::BuiltInEdid(), Bytes(reference.begin(), reference.end()));

    // No sink: the chip's own EDID reads as none.
    XP::CSlice<unsigned char> edid = hal.GetDownstreamEdid();
    EXPECT_EQ(0u, edid.GetLength());

    // The reads: bank B0, 0x0B = 0x10, then per offset 0x0A = offset and a read of 0xB0.
    const auto accesses = m_Chip->Trace();
    ASSERT_EQ(4u + 2 * 256 + 2, accesses.size());
    EXPECT_EQ((std::vector<std::string>{"W 80:FF=80", "W 80:EE=01", "W 80:FF=B0", "W B0:0B=10"}),
              std::vector<std::string>(accesses.begin(), accesses.begin() + 4));
    for (size_t offset = 0; offset < 256; ++offset) {
        ASSERT_EQ(Line('W', 0xB0, 0x0A, static_cast<uint8_t>(offset)), accesses[4 + 2 * offset]);
        ASSERT_EQ(Line('R', 0xB0, 0xB0, reference[offset]), accesses[5 + 2 * offset]);
    }
    EXPECT_EQ("W B0:FF=80", accesses[accesses.size() - 2]);
    EXPECT_EQ("W 80:EE=00", accesses.back());

    // One byte different is a sink's EDID, returned whole: the first, one inside, the last.
    for (size_t at : {size_t{0}, size_t{0x71}, size_t{255}}) {
        SCOPED_TRACE(at);
        Bytes sink = FakeLt9611uxc::BuiltInEdid();
        sink[at] ^= 0x01;
        m_Lt9611.SetSinkEdid(sink);
        EXPECT_EQ(sink, ToBytes(hal.GetDownstreamEdid()));
    }
}

// Byte 8 differs, so an uninterrupted read would return the sink. A failure at byte 0, 100 or 255
// gives length 0 and one log line naming the byte, and the last access is still the closing write.
TEST_F(Lt9611uxcControlHalTest, FailedEdidReadGivesNoEdid)
{
    Hal& hal = Started();
    Bytes sink = FakeLt9611uxc::BuiltInEdid();
    sink[0x08] = 0x10;
    m_Lt9611.SetSinkEdid(sink);
    for (int at : {0, 100, 255}) {
        SCOPED_TRACE(at);
        m_Lt9611.FailEdidReadAt(at);
        TestSupport::LogCapture log("sw.lt9611uxccontrolhal");
        m_Chip->ClearAccesses();
        XP::CSlice<unsigned char> edid;
        TestSupport::StdoutOf([&] { edid = hal.GetDownstreamEdid(); });
        EXPECT_EQ(0u, edid.GetLength());
        EXPECT_EQ(1u, log.Count("reading the downstream EDID failed at byte " + std::to_string(at)));
        // The bank is closed again.
        const auto trace = m_Chip->Trace();
        EXPECT_EQ("W 80:EE=00", trace.back());
    }
    // With the failure cleared, the same sink reads whole again.
    m_Lt9611.FailEdidReadAt(FakeLt9611uxc::NONE);
    EXPECT_EQ(sink, ToBytes(hal.GetDownstreamEdid()));
}

// The 15 bytes hold the fields in order, high byte first, with vs as a single byte: vtotal 1125 =
// 04 65, vact 1080 = 04 38, htotal 2200 = 08 98, hact 1920 = 07 80, vs 5 = 05, hs 44 = 00 2C, vfp
// 4 = 00 04, hfp 88 = 00 58.
TEST_F(Lt9611uxcControlHalTest, TimingOf1080p60)
{
    Hal& hal = Started();
    Hal::VideoTiming_t timing;
    timing.htotal = 2200;
    timing.hact = 1920;
    timing.hfp = 88;
    timing.hs = 44;
    timing.vtotal = 1125;
    timing.vact = 1080;
    timing.vfp = 4;
    timing.vs = 5;
    const Bytes expected = {0x04, 0x65, 0x04, 0x38, 0x08, 0x98, 0x07, 0x80, 0x05, 0x00, 0x2C, 0x00, 0x04, 0x00, 0x58};
    const std::vector<unsigned char> data = hal.TranslateTimingToRegData(timing);
    EXPECT_EQ(expected, Bytes(data.begin(), data.end()));

    // SetVideoTiming writes them to D0:0D through D0:1B in one sequence, then writes 80 to B0:28
    // in a second one; the model records one applied timing.
    hal.SetVideoTiming(timing);
    std::vector<std::string> trace = {"W 80:FF=80", "W 80:EE=01", "W 80:FF=D0"};
    for (size_t i = 0; i < expected.size(); ++i) {
        trace.push_back(Line('W', 0xD0, static_cast<uint8_t>(0x0D + i), expected[i]));
    }
    for (const char* line : {"W D0:FF=80", "W 80:EE=00", "W 80:FF=80", "W 80:EE=01", "W 80:FF=B0", "W B0:28=80",
                             "W B0:FF=80", "W 80:EE=00"}) {
        trace.push_back(line);
    }
    EXPECT_EQ(trace, m_Chip->Trace());
    ASSERT_EQ(1u, m_Lt9611.AppliedTimings().size());
    EXPECT_EQ(expected, m_Lt9611.AppliedTimings()[0]);
}

// Fields lose their upper bits: vs 0x0155 gives 55, hs 0xF0AB gives 00 AB and hfp 0x1234 gives 02
// 34. vtotal 0xABCD and vfp 0x0FFF come through whole.
TEST_F(Lt9611uxcControlHalTest, TimingFieldsKeepOnlyTheirWidth)
{
    Hal& hal = Started();
    Hal::VideoTiming_t timing;
    timing.hfp = 0x1234;
    timing.hs = 0xF0AB;
    timing.vfp = 0x0FFF;
    timing.vs = 0x0155;
    timing.vtotal = 0xABCD;
    const std::vector<unsigned char> data = hal.TranslateTimingToRegData(timing);
    ASSERT_EQ(15u, data.size());
    EXPECT_EQ(0xAB, data[0]);
    EXPECT_EQ(0xCD, data[1]);
    EXPECT_EQ(0x55, data[8]);                          // 0x15: vs, 8 bits
    EXPECT_EQ((Bytes{0x00, 0xAB}), Bytes(data.begin() + 9, data.begin() + 11));  // 0x16, 0x17: hs
    EXPECT_EQ((Bytes{0x0F, 0xFF}), Bytes(data.begin() + 11, data.begin() + 13)); // 0x18, 0x19: vfp
    EXPECT_EQ((Bytes{0x02, 0x34}), Bytes(data.begin() + 13, data.end()));        // 0x1A, 0x1B: hfp
}

// Packing writes 01 or 00 to B0:2B, each in its own sequence. The CRC FIFO status is the value
// read at D0:97, and clearing it writes 3F and then 03 to D0:0A.
TEST_F(Lt9611uxcControlHalTest, PackingAndMipiStatus)
{
    Hal& hal = Started();
    hal.PackageYuv444ToRgb888(Hal::LT9611UXC_ENABLE);
    EXPECT_EQ(1, m_Chip->Get(0xB0, 0x2B));
    hal.PackageYuv444ToRgb888(Hal::LT9611UXC_DISABLE);
    EXPECT_EQ(0, m_Chip->Get(0xB0, 0x2B));
    const std::vector<std::string> packing = {"W 80:FF=80", "W 80:EE=01", "W 80:FF=B0", "W B0:2B=01",
                                              "W B0:FF=80", "W 80:EE=00", "W 80:FF=80", "W 80:EE=01",
                                              "W 80:FF=B0", "W B0:2B=00", "W B0:FF=80", "W 80:EE=00"};
    EXPECT_EQ(packing, m_Chip->Trace());

    m_Chip->Set(0xD0, 0x97, 0xA5);
    m_Chip->ClearAccesses();
    EXPECT_EQ(0xA5, hal.GetMipiRxCrcFifoStatus());
    hal.ClearMipiRxCrcFifoStatus();
    const std::vector<std::string> status = {"W 80:FF=80", "W 80:EE=01", "W 80:FF=D0", "R D0:97=A5",
                                             "W D0:FF=80", "W 80:EE=00", "W 80:FF=80", "W 80:EE=01",
                                             "W 80:FF=D0", "W D0:0A=3F", "W D0:0A=03", "W D0:FF=80",
                                             "W 80:EE=00"};
    EXPECT_EQ(status, m_Chip->Trace());
}

// Enable and Reset together advance the manual clock by exactly 400 ms. With Disable, the three
// calls record the levels 01010, and none of them touches I2C.
TEST_F(Lt9611uxcControlHalTest, ResetLine)
{
    Hal& hal = Started();
    const uint64_t start = XP::CClock::NowMs();
    hal.Enable();
    hal.Reset();
    EXPECT_EQ(400u, XP::CClock::NowMs() - start);
    hal.Disable();
    EXPECT_EQ("01010", TakeReset());
    EXPECT_TRUE(m_Chip->Accesses().empty());
}

// Every access of a thread must happen in the bank its own sequence selected: the EDID read in
// bank 0xB0, the timing in 0xD0 and its apply in 0xB0. The bus delay makes unserialised
// sequences interleave.
TEST_F(Lt9611uxcControlHalTest, BankSequencesNeverInterleave)
{
    // The sink differs at 0x10, so every read must return it whole. The 20 µs delay on each
    // transfer gives one thread's sequence time to run into the other's when the two are not
    // serialised.
    Hal& hal = Started();
    Bytes sink = FakeLt9611uxc::BuiltInEdid();
    sink[0x10] = 0x99;
    m_Lt9611.SetSinkEdid(sink);
    m_Rig.Bus().SetIoctlDelay(std::chrono::microseconds(20));
    Hal::VideoTiming_t timing;
    timing.htotal = 2200;
    timing.hact = 1920;
    timing.vtotal = 1125;
    timing.vact = 1080;

    std::atomic<bool> done{false};
    std::thread::id edidThread;
    std::thread edid([&] {
        edidThread = std::this_thread::get_id();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sink, ToBytes(hal.GetDownstreamEdid()));
        }
        done = true;
    });
    std::thread settings([&] {
        // Runs until the EDID thread is done, for at most 1000 rounds.
        for (int i = 0; i < 1000 && !done; ++i) {
            hal.SetVideoTiming(timing);
            hal.PackageYuv444ToRgb888(Hal::LT9611UXC_ENABLE);
        }
    });
    edid.join();
    settings.join();

    // EDID registers used by the EDID thread must be in bank B0. From the other thread, the timing
    // registers 0D to 1B must be in D0, and 28 and 2B in B0.
    for (const auto& a : m_Chip->Accesses()) {
        const bool edidRegister = a.reg == 0x0A || a.reg == 0x0B || a.reg == 0xB0;
        if (a.thread == edidThread && edidRegister) {
            ASSERT_EQ(0xB0, a.bank) << FakeI2cBankedChip::Format(a);
        } else if (a.thread != edidThread && a.reg >= 0x0D && a.reg <= 0x1B) {
            ASSERT_EQ(0xD0, a.bank) << FakeI2cBankedChip::Format(a);
        } else if (a.thread != edidThread && (a.reg == 0x28 || a.reg == 0x2B)) {
            ASSERT_EQ(0xB0, a.bank) << FakeI2cBankedChip::Format(a);
        }
    }
    // Only the four fields that were set are nonzero, so any applied timing that differs from this
    // one was written piecemeal.
    const Bytes expected = {0x04, 0x65, 0x04, 0x38, 0x08, 0x98, 0x07, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const Bytes& applied : m_Lt9611.AppliedTimings()) {
        ASSERT_EQ(expected, applied);
    }
}

// Each sequence runs whole under the driver's lock: a call that comes in the middle of another
// waits for its end, every time (not only when the threads happen to meet).
TEST_F(Lt9611uxcControlHalTest, CallInTheMiddleOfASequenceWaitsForItsEnd)
{
    // The collision starts the competing call on another thread at the fifth transfer on bus 0.
    // RanThrough being false shows that the call waited until the sequence ended.
    Hal& hal = Started();
    Bytes sink = FakeLt9611uxc::BuiltInEdid();
    sink[0x10] = 0x99;
    m_Lt9611.SetSinkEdid(sink);
    Hal::VideoTiming_t timing;
    timing.htotal = 2200;
    timing.hact = 1920;
    timing.vtotal = 1125;
    timing.vact = 1080;
    struct Case {
        const char* name;
        std::function<void()> sequence;
        std::function<void()> competing;
    };
    const Case cases[] = {
        {"EDID read, then timing", [&] { EXPECT_EQ(sink, ToBytes(hal.GetDownstreamEdid())); },
         [&] { hal.SetVideoTiming(timing); }},
        {"CEC frame, then CRC status", [&] { hal.SetCecPower(Hal::LT9611UXC_ENABLE); },
         [&] { hal.ClearMipiRxCrcFifoStatus(); }},
        {"timing, then packing", [&] { hal.SetVideoTiming(timing); },
         [&] { hal.PackageYuv444ToRgb888(Hal::LT9611UXC_ENABLE); }},
        {"chip id, then CRC status", [&] { EXPECT_TRUE(hal.VerifyChipId()); },
         [&] { hal.GetMipiRxCrcFifoStatus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Chip->ClearAccesses();
        // The fifth transfer: the sequence has selected its bank and is at work in it.
        TestSupport::I2cCollision collision(m_Rig.Bus(), 0, 5, c.competing);
        c.sequence();
        collision.Join();
        EXPECT_TRUE(collision.Happened());
        EXPECT_FALSE(collision.RanThrough()) << "the second call ran in the middle of the first";
    }
    // Timings applied while another call competed must still be whole, and only the one CEC case
    // sends a frame.
    const Bytes expected = {0x04, 0x65, 0x04, 0x38, 0x08, 0x98, 0x07, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const Bytes& applied : m_Lt9611.AppliedTimings()) {
        EXPECT_EQ(expected, applied);
    }
    EXPECT_EQ(1u, m_Lt9611.CecFrames().size());
}

// edid-decode, independent of this code base, parses the built-in EDID with valid checksums.
TEST(Lt9611uxcReferenceEdidTest, EdidDecodeAcceptsBothBlocks)
{
    // Skipped unless edid-decode is on the host. The reference EDID is written to a file and must
    // parse as a base block plus a CTA-861 extension, with checksums 0x7a and 0xea and no checksum
    // complaint.
    TestSupport::TempRoot root;
    if (!root.LinkHostProgram("edid-decode")) {
        GTEST_SKIP() << "edid-decode is not installed";
    }
    const auto& edid = Lt9611uxcControlHal::ReferenceEdid();
    const std::string path = root.WriteFile("/work/reference.edid", std::string(edid.begin(), edid.end()));
    std::string out;
    EXPECT_EQ(0, XP::CProgramRunner::Run({"edid-decode", path}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Block 0, Base EDID:")) << out;
    EXPECT_NE(std::string::npos, out.find("Block 1, CTA-861 Extension Block:")) << out;
    EXPECT_NE(std::string::npos, out.find("Display Product Name: 'AAA'")) << out;
    EXPECT_NE(std::string::npos, out.find("Checksum: 0x7a\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Checksum: 0xea\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("should be")) << out;
    EXPECT_EQ(std::string::npos, out.find("Invalid checksum")) << out;
}

} // namespace

} // namespace Lt9611uxcControlHalTestFile
