/*
 * Tests the simulated chip bus: a JSON file under the device root lists chips, SimChipBus::Install
 * reads it and returns the bus, and GPIO, I2C and chip HAL objects created afterwards talk to the
 * simulated chips. Each test writes or generates the file first, then installs, then builds
 * drivers, and keeps the bus alive while they are used. Setup messages are counted through
 * LogCapture, and the device root decides whether the file is configured at all. A separate test
 * drives a built-in logic model purely by register reads and writes.
 */
#include "simchips/SimChipBus.h"

// The simulated bridge chips a simulated root installs: the drivers over the bus built from the
// file scripts/sim-root writes pass their id checks and read the source's timing and the
// display's EDID; refused entries and unreadable files; a unit's root never installs anything;
// and the logic model that reports the source's format on the MIPI receive ports.
#include "gpio/GpioController.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt8668sxControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "i2c/I2cKernel.h"
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelRegistry.h"
#include "support/LogCapture.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"
#include "xp/CProgramRunner.h"
#include "xp/CSlice.h"
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace SimChipsTestFile {

namespace sim_chips_test {

// Written into the test's TempRoot with WriteFile and checked there with Exists.
constexpr const char* SIM_CHIPS_FILE = "/etc/sollwind/sim-chips.json";

// The drivers of a unit over the installed bus.
struct SimChipsDrivers_t {
    // Members are built in declaration order, so gpio and both I2C buses exist before the HALs
    // that take them by reference; the input bridge uses bus 1, output and audio bus 0.
    GpioController gpio;
    I2cCommunicator i2c0{"/dev/i2c-0"};
    I2cCommunicator i2c1{"/dev/i2c-1"};
    Lt8668sxControlHal input{i2c1, gpio};
    Lt9611uxcControlHal output{i2c0, gpio};
    Lt86121exControlHal audio{i2c0, gpio};
};

// The display's EDID is also checked by edid-decode, independent of this code base.
TEST(SimChipsTest, DriversOverTheBusOfTheSimRootFilePassTheirIdChecksAndEdidDecodePassesTheDisplay)
{
    XP::CManualClockScope clock;
    TestSupport::TempRoot root;
    std::string output;
    // Runs scripts/sim-root with default options into the temporary root; it must exit 0 and leave
    // a configured chip file.
    ASSERT_EQ(0, TestSupport::RunSimRoot(root.Path(), {}, &output)) << output;
    ASSERT_TRUE(SimChips::SimChipBus::IsConfigured());
    {
        TestSupport::LogCapture log("sw.simchips.setup");
        // The bus lives only inside this block, so it is gone before sim-root runs again below.
        auto bus = SimChips::SimChipBus::Install();
        ASSERT_NE(nullptr, bus);
        // The default file attaches seven chips, each logging one line on the setup channel.
        EXPECT_EQ(7u, log.Count("attached simulated chip"));
        SimChipsDrivers_t drivers;
        EXPECT_TRUE(drivers.input.VerifyChipId());
        EXPECT_TRUE(drivers.output.VerifyChipId());
        EXPECT_TRUE(drivers.audio.VerifyChipId());
        const Lt8668sxControlHal::Status_t status = drivers.input.GetStatus();
        // The default source: 1920x1080 at 60 over HDMI, with no USB-C hot plug.
        EXPECT_EQ(1920u, status.width);
        EXPECT_EQ(1080u, status.height);
        EXPECT_EQ(VIDEO_FRAME_RATE_60, status.frameRate);
        EXPECT_TRUE(drivers.input.GetHdmiHotPlugState());
        EXPECT_FALSE(drivers.input.GetUsbcHotPlugState());
        const XP::CSlice<unsigned char> edid = drivers.output.GetDownstreamEdid();
        // 256 bytes, a base block and one 128-byte extension, shows a display EDID is present.
        ASSERT_EQ(256u, edid.Size()) << "a display is attached";
        // The edid-decode check runs only when the host has the program; without it the checks
        // above are all that run.
        if (root.LinkHostProgram("edid-decode")) {
            const std::string path =
                root.WriteFile("/tmp/display.edid", std::string(edid.Data(), edid.Data() + edid.Size()));
            std::string decoded;
            EXPECT_EQ(0, XP::CProgramRunner::Run({"edid-decode", "-c", path}, &decoded)) << decoded;
            EXPECT_NE(std::string::npos, decoded.find("EDID conformity: PASS")) << decoded;
            EXPECT_NE(std::string::npos, decoded.find("VIC  97:  3840x2160")) << decoded;
        }
    }
    // With --no-chips sim-root must remove the file, after which IsConfigured reports false.
    ASSERT_EQ(0, TestSupport::RunSimRoot(root.Path(), {"--no-chips"}, &output)) << output;
    EXPECT_FALSE(root.Exists(SIM_CHIPS_FILE));
    EXPECT_FALSE(SimChips::SimChipBus::IsConfigured());
}

TEST(SimChipsTest, TheInputBridgeShowsTheSourceOfItsOptions)
{
    struct Case_t {
        const char* options;
        uint32_t width;
        bool hdmiHotPlug;
        bool usbcHotPlug;
    };
    XP::CManualClockScope clock;
    TestSupport::TempRoot root;
    // Each case rewrites the file and installs a new bus; bus and drivers are locals of the
    // iteration. The "none" source reports width 0 even though its options give 1920.
    for (const Case_t& c : {Case_t{R"("source": "hdmi", "width": 3840, "height": 2160, "h_total": 4400,
                                      "v_total": 2250, "pixel_clock_khz": 594000)",
                                   3840, true, false},
                            Case_t{R"("source": "usbc", "width": 1920, "height": 1080, "h_total": 2200,
                                      "v_total": 1125, "pixel_clock_khz": 148500)",
                                   1920, false, true},
                            Case_t{R"("source": "none", "width": 1920)", 0, false, false}}) {
        root.WriteFile(SIM_CHIPS_FILE,
                       std::string(R"({"chips": [{"name": "lt8668sx", "options": {)") + c.options + "}}]}");
        auto bus = SimChips::SimChipBus::Install();
        ASSERT_NE(nullptr, bus);
        ASSERT_NE(nullptr, bus->InputBridge()) << c.options;
        GpioController gpio;
        I2cCommunicator i2c1("/dev/i2c-1");
        Lt8668sxControlHal input(i2c1, gpio);
        EXPECT_EQ(c.width, input.GetStatus().width) << c.options;
        EXPECT_EQ(c.hdmiHotPlug, input.GetHdmiHotPlugState()) << c.options;
        EXPECT_EQ(c.usbcHotPlug, input.GetUsbcHotPlugState()) << c.options;
    }
}

// An HDR10 source (the options scripts/sim-root writes for --hdmi-source 2160p60-hdr10): the
// driver sees a changed HDR state and reads a mastering InfoFrame that says SMPTE ST 2084 and
// sums to 0; a plain source sends none.
TEST(SimChipsTest, AnHdr10SourceSendsItsMasteringInfoFrameAndAPlainOneNone)
{
    XP::CManualClockScope clock;
    TestSupport::TempRoot root;
    // The same 2160p HDMI source with and without "hdr": "hdr10"; the plain run expects no HDR
    // change and a zero first byte.
    for (const bool hdr10 : {true, false}) {
        root.WriteFile(SIM_CHIPS_FILE, std::string(R"({"chips": [{"name": "lt8668sx", "options": {"source": "hdmi",
            "width": 3840, "height": 2160, "h_total": 4400, "v_total": 2250, "pixel_clock_khz": 594000)") +
                                           (hdr10 ? R"(, "hdr": "hdr10")" : "") + "}}]}");
        auto bus = SimChips::SimChipBus::Install();
        ASSERT_NE(nullptr, bus);
        SimChipsDrivers_t drivers;
        EXPECT_EQ(hdr10, drivers.input.GetHdrChangedStatus());
        const LtCommon::HdrMetaData_t meta = drivers.input.GetHdrMetaData();
        if (!hdr10) {
            EXPECT_EQ(0, meta.bytes[0]);
            continue;
        }
        EXPECT_EQ(0x87, meta.bytes[0]);
        EXPECT_EQ(0x01, meta.bytes[1]);
        EXPECT_EQ(26, meta.bytes[2]);
        EXPECT_EQ(2, meta.bytes[4]) << "EOTF SMPTE ST 2084";
        // Bytes 22 and 23 form a little-endian 16-bit value.
        EXPECT_EQ(1000, meta.bytes[22] | meta.bytes[23] << 8) << "mastering display maximum, cd/m2";
        // All bytes summed modulo 256 must be 0; the uint8_t cast wraps the sum at each step.
        uint8_t sum = 0;
        for (const uint8_t byte : meta.bytes) {
            sum = static_cast<uint8_t>(sum + byte);
        }
        EXPECT_EQ(0, sum);
    }
}

TEST(SimChipsTest, RefusedEntriesAreLoggedAndTheOthersAttached)
{
    TestSupport::TempRoot root;
    // Eight entries, of which only two attach; each of the other six logs one refusal without
    // stopping the rest.
    root.WriteFile(SIM_CHIPS_FILE, R"({"chips": [
        {"name": "lt86121ex"},
        {"name": "toaster"},
        {"name": "register-file", "bus": 1},
        {"name": "register-file", "bus": 2, "address": "0x35"},
        {"name": "lt8668sx", "options": {"source": "vga"}},
        {"name": "lt8668sx", "options": {"source": "hdmi", "hdr": "hlg"}},
        {"name": "lt9611uxc", "options": {"display_edid": "00ff"}},
        {"name": "register-file", "bus": 1, "address": "0x35"}]})");
    TestSupport::LogCapture log("sw.simchips.setup");
    auto bus = SimChips::SimChipBus::Install();
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ((std::vector<std::string>{"lt86121ex", "register-file"}), bus->Chips());
    EXPECT_EQ(6u, log.Count("simulated chip not attached"));
    // Neither lt8668sx entry attached, so the bus has no input bridge.
    EXPECT_EQ(nullptr, bus->InputBridge());
}

TEST(SimChipsTest, AnUnreadableFileIsLoggedAndInstallsNothing)
{
    TestSupport::TempRoot root;
    // The I2C kernel object in use before; every failed install must leave this very object in
    // place.
    I2cKernel* const before = &I2cKernel::Get();
    // Not JSON, a chips value that is no list, and a top-level array all fail with the same logged
    // message.
    for (const char* text : {"not json", R"({"chips": 3})", "[]"}) {
        root.WriteFile(SIM_CHIPS_FILE, text);
        TestSupport::LogCapture log("sw.simchips.setup");
        EXPECT_EQ(nullptr, SimChips::SimChipBus::Install()) << text;
        EXPECT_TRUE(log.Contains("is not an object with a \"chips\" list")) << text;
        EXPECT_EQ(before, &I2cKernel::Get());
    }
}

TEST(SimChipsTest, AUnitsRootIgnoresTheFile)
{
    // Saves the root so the global device root is restored; the EXPECT does not abort, so
    // Set(previous) always runs.
    const std::string previous = XP::DeviceRoot::Get();
    // With the root at "/", IsConfigured must report false.
    XP::DeviceRoot::Set("/");
    EXPECT_FALSE(SimChips::SimChipBus::IsConfigured());
    XP::DeviceRoot::Set(previous);
}

TEST(SimChipsTest, MipiRxStatusReportsTheSourcesFormatWhileTheReceiverIsOpen)
{
    std::string error;
    // error receives the reason when Create returns null.
    auto model = SimLogic::ModelRegistry::BuiltIn().Create("mipi-rx-status", nlohmann::json{{"format", 42u}}, error);
    ASSERT_NE(nullptr, model) << error;
    // Both status registers read 0 until the control register at 0x901AC is written.
    EXPECT_EQ(0u, model->Read(0x90180));
    EXPECT_EQ(0u, model->Read(0x90184));
    // A written 3 reads back unchanged and makes both status registers report the configured 42;
    // writing 0 makes them read 0 again.
    model->Write(0x901AC, 3);
    EXPECT_EQ(3u, model->Read(0x901AC));
    EXPECT_EQ(42u, model->Read(0x90180));
    EXPECT_EQ(42u, model->Read(0x90184));
    model->Write(0x901AC, 0);
    EXPECT_EQ(0u, model->Read(0x90180));
    // A format that is not a number makes Create return null.
    EXPECT_EQ(nullptr,
              SimLogic::ModelRegistry::BuiltIn().Create("mipi-rx-status", nlohmann::json{{"format", "abc"}}, error));
}

} // namespace sim_chips_test

} // namespace SimChipsTestFile
