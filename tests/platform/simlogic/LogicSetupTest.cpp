// A simulated root's model list: which roots are configured, what gets attached and logged,
// how unknown models, bad options and broken files are reported; the free-running counter.
#include "simlogic/LogicSetup.h"

#include "simlogic/FreeRunningCounter.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace LogicSetupTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using TestSupport::LogCapture;
using TestSupport::TempRoot;

// Path of the model list under the device root.
constexpr char CONFIG[] = "/etc/sollwind/sim-logic.json";

TEST(LogicSetupTest, OnlyASimulatedRootWithTheFileIsConfigured)
{
    {
        // While this TempRoot lives it is the device root, so the file written below makes that
        // root configured.
        TempRoot root;
        EXPECT_FALSE(SimLogic::LogicSetup::IsConfigured());
        root.WriteFile(CONFIG, R"({"models": []})");
        EXPECT_TRUE(SimLogic::LogicSetup::IsConfigured());
    }
    // The device root is saved and put back, so later tests keep the root they expect. "/" is not
    // a simulated root, so it is not configured.
    const std::string previous = XP::DeviceRoot::Get();
    XP::DeviceRoot::Set("/");
    EXPECT_FALSE(SimLogic::LogicSetup::IsConfigured());
    XP::DeviceRoot::Set(previous);
}

TEST(LogicSetupTest, AttachesTheNamedModelsAndLogsEach)
{
    TempRoot root;
    // Of six entries, two attach: 0x1000 at 1 kHz, and 8192 at the default rate. The others fail
    // on an unknown name, 4098 not being a multiple of 4, 4096 being 0x1000 again, and −4.
    root.WriteFile(CONFIG, R"({"models": [
        {"name": "free-running-counter", "options": {"offset": "0x1000", "hz": 1000}},
        {"name": "no-such-model"},
        {"name": "free-running-counter", "options": {"offset": 4098}},
        {"name": "free-running-counter", "options": {"offset": 4096}},
        {"name": "free-running-counter", "options": {"offset": -4}},
        {"name": "free-running-counter", "options": {"offset": 8192}}
    ]})");
    // A manual clock, so Advance moves time by exactly the amount given.
    XP::CManualClockScope clock;
    FakeMemAdapter real;
    LogCapture log("sw.simlogic");
    auto window = SimLogic::LogicSetup::Build(real, SimLogic::ModelRegistry::BuiltIn());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ModelNames(), (std::vector<std::string>{"free-running-counter", "free-running-counter"}));
    EXPECT_EQ(log.Count("attached logic model free-running-counter"), 2u);
    // The logged options are the JSON as given, with keys in sorted order and "0x1000" still a
    // string.
    EXPECT_TRUE(log.Contains(R"(attached logic model free-running-counter {"hz":1000,"offset":"0x1000"})"));
    EXPECT_TRUE(log.Contains("logic model not attached: unknown logic model \"no-such-model\""));
    EXPECT_TRUE(log.Contains("\"offset\" must be a multiple of 4"));
    EXPECT_TRUE(log.Contains("logic model not attached: free-running-counter claims registers already taken"));
    EXPECT_TRUE(log.Contains("option \"offset\" is not an unsigned 32-bit number: -4"));

    const uint32_t first = window->Read(0x1000);
    XP::CClock::Advance(250);
    // Advance(250) gives 250 ticks at 1 kHz.
    EXPECT_EQ(window->Read(0x1000) - first, 250u); // 1 kHz
    window->Write(0x2000, 0xFFFFFFFF);
    XP::CClock::Advance(3);
    // The write sets the counter to 0xFFFFFFFF. Three more units at 1 MHz add 3000, which wraps to
    // 2999.
    EXPECT_EQ(window->Read(0x2000), 2999u); // 1 MHz, wrapped
    // Reads and writes at claimed offsets never reach the real adapter.
    EXPECT_TRUE(real.Log().empty());
}

// The packet tap stamps with the epoch of the timer block attached before it, so it is refused
// without one and takes the one named earlier in the list.
TEST(LogicSetupTest, PacketTapIsBuiltOnTheTimerBlockBeforeIt)
{
    TempRoot root;
    // The first tap comes before any timer and is refused, and the second lacks an interface. Only
    // the fourth can attach.
    root.WriteFile(CONFIG, R"({"models": [
        {"name": "packet-stamp-tap", "options": {"interface": "lo"}},
        {"name": "ptp-timer"},
        {"name": "packet-stamp-tap", "options": {}},
        {"name": "packet-stamp-tap", "options": {"interface": "lo"}}
    ]})");
    FakeMemAdapter real;
    LogCapture log("sw.simlogic");
    auto window = SimLogic::LogicSetup::Build(real, SimLogic::ModelRegistry::BuiltIn());
    ASSERT_TRUE(window);
    EXPECT_TRUE(log.Contains("logic model not attached: packet-stamp-tap: needs a \"ptp-timer\" model before it"));
    EXPECT_TRUE(log.Contains("packet-stamp-tap: \"interface\" must name a network interface"));
    // Without the right to capture, the fourth tap fails too and only the timer is left.
    if (log.Contains("packet-stamp-tap: cannot capture on lo")) {
        EXPECT_EQ(window->ModelNames(), (std::vector<std::string>{"ptp-timer"}));
        GTEST_SKIP() << "capturing packets needs CAP_NET_RAW";
    }
    EXPECT_EQ(window->ModelNames(), (std::vector<std::string>{"ptp-timer", "packet-stamp-tap"}));
    EXPECT_TRUE(log.Contains(R"(attached logic model packet-stamp-tap {"interface":"lo"})"));
}

TEST(LogicSetupTest, UnreadableOrMalformedFilesAttachNothing)
{
    // Empty text, text that is not JSON, an array, and models given as an object are all reported
    // the same way.
    for (const char* text : {"", "not json", "[]", R"({"models": {}})"}) {
        TempRoot root;
        root.WriteFile(CONFIG, text);
        FakeMemAdapter real;
        LogCapture log("sw.simlogic");
        EXPECT_FALSE(SimLogic::LogicSetup::Build(real, SimLogic::ModelRegistry::BuiltIn())) << text;
        EXPECT_TRUE(log.Contains("is not an object with a \"models\" list")) << text;
    }
    TempRoot root;
    FakeMemAdapter real;
    LogCapture log("sw.simlogic");
    // With no file at all, Build fails and logs the path it could not read.
    EXPECT_FALSE(SimLogic::LogicSetup::Build(real, SimLogic::ModelRegistry::BuiltIn()));
    EXPECT_TRUE(log.Contains("cannot read " + root(CONFIG)));
}

TEST(ModelRegistryTest, NamesAreUniqueAndOptionsMustBeAnObject)
{
    SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    // The names come back sorted, one for each built-in model.
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"audio-pcm", "audio-ring", "frame-write-engine",
                                                          "free-running-counter", "mac-timestamp", "mipi-rx-status",
                                                          "ptp-timer", "rx-ring-writer", "tx-ring-reader"}));
    // Register refuses a name already taken, and it refuses the empty name.
    EXPECT_FALSE(registry.Register("free-running-counter", &SimLogic::FreeRunningCounter::Create));
    EXPECT_FALSE(registry.Register("", &SimLogic::FreeRunningCounter::Create));
    std::string error;
    EXPECT_FALSE(registry.Create("free-running-counter", nlohmann::json::array(), error));
    EXPECT_EQ(error, "options of logic model \"free-running-counter\" are not an object");
    error.clear();
    EXPECT_FALSE(registry.Create("free-running-counter", nlohmann::json::object(), error));
    EXPECT_EQ(error, "free-running-counter: option \"offset\" is missing");
}

} // namespace

} // namespace LogicSetupTestFile
