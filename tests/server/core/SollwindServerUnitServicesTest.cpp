#include "core/SollwindServer.h"
#include "core/DiscoverFeatures.h"
#include "csf/COp.h"
#include "csf/CServerOpts.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/ProductDefinitions.h"
#include "support/TempRoot.h"
#include "support/UnitSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The server's unit services on a whole server over a prepared root: the unit status from
// alarm sequences (also from two threads at once), unit-mode changes with and without a
// profile, the HTTP switch file, the time zone, the start-up repairs by features and unit
// mode, the boot-configuration partition through the recording mount, sync and umount, the
// factory reset, and the media controllers built in each unit mode.

namespace SollwindServerUnitServicesTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

struct Unit_t {
    const char* unitMode = "2";   // saved unitMode.0
    const char* link = "tx";      // logic image selected by the link
    bool jpegXs = true;           // feature 1
    bool avcHevc = true;          // feature 2
    int mountStatus = 0;          // exit status of the recording mount
    std::map<std::string, std::string> saved; // "name.inst" -> value, saved before start
};

std::string SavedFile(const std::map<std::string, std::string>& values)
{
    std::string vars;
    for (const auto& [key, value] : values) {
        const auto dot = key.find('.');
        vars += (vars.empty() ? "" : ", ") + ("\"" + key.substr(0, dot) + "\": {\"" + key.substr(dot) + "\": \"" +
                                              value + "\"}");
    }
    return "{\"version\": 1, \"vars\": {" + vars + "}, \"rows\": []}";
}

// A prepared root and a server built on it.
class SollwindServerUnitServicesTest : public ::testing::Test {
protected:
    void Prepare(const Unit_t& unit)
    {
        m_Root.MakeSparseFile("/dev/mem", 0xA0000000ull);
        m_Root.WriteFile("/usr/share/sollwind/parameters.json", TestSupport::ProductDefinitions());
        m_Root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(unit.jpegXs, unit.avcHevc));
        m_Root.MkDir("/rfs/active/var/config");
        TestSupport::LinkLogicImage(m_Root, unit.link);
        m_Root.WriteFile("/var/config/save/Unit.0", SavedFile({{"unitMode.0", unit.unitMode}}));
        if (!unit.saved.empty()) {
            m_Root.WriteFile("/var/config/save/Seed.0", SavedFile(unit.saved));
        }
        m_Root.WriteFile("/etc/zoneinfo/Europe/Berlin", "TZif");
        m_Root.WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        m_Root.MakeRecordingProgram("/bin/mount", unit.mountStatus);
        m_Root.MakeRecordingProgram("/bin/sync");
        m_Root.MakeRecordingProgram("/bin/umount");
        m_Root.MakeRecordingProgram("/usr/sbin/default");
    }

    void Start(const Unit_t& unit)
    {
        Prepare(unit);
        m_Server = std::make_unique<SollwindServer>(m_Options);
    }

    CSF::CServerDataEngine& Engine() { return m_Server->GetCsfServer().GetDataEngine(); }
    std::string Get(const std::string& name, const std::string& inst)
    {
        return Engine().GetVar("csf.server", name, inst, true).Val().ToString("");
    }
    void Event(const std::string& name, const std::string& oldVal, const std::string& newVal)
    {
        m_Server->HandleEvent(name, CSF::COid(".0"), oldVal, newVal, CSF::CParam(newVal));
    }
    // What the recording stand-in of the program was called with ("" when never).
    std::string Calls(const std::string& program)
    {
        const std::string log = "/tmp/" + program + ".calls";
        return m_Root.Exists(log) ? m_Root.ReadFile(log) : "";
    }

    // The server listens on fixed TCP ports (the serial bridge's 65129): in a namespace of its own.
    TestSupport::NetnsPair m_Net;
    TempRoot m_Root;
    CSF::CServerOpts m_Options{std::vector<std::string>{"sollwind-server", "-f"}};
    std::unique_ptr<SollwindServer> m_Server;
};

TEST_F(SollwindServerUnitServicesTest, UnitStatusFollowsAlarmSequences)
{
    Start({});
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> steps; // alarm instance, new value
        std::vector<const char*> status;                          // unitStatus after each step
    } cases[] = {
        {"two alarms rise and clear", {{".1", "3"}, {".2", "3"}, {".1", "1"}, {".2", "1"}}, {"2", "2", "2", "1"}},
        {"other values change nothing", {{".1", "2"}, {".1", "0"}, {".1", "3"}, {".1", "2"}}, {"1", "1", "2", "2"}},
        {"a cleared alarm with none active", {{".1", "1"}, {".3", "3"}, {".3", "1"}}, {"1", "2", "1"}},
        {"texts read as numbers", {{".4", "3abc"}, {".4", "true"}}, {"2", "1"}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.steps.size(); ++i) {
            (void)Engine().UpdateVar("alarmState", c.steps[i].first, c.steps[i].second);
            EXPECT_EQ(Get("unitStatus", ".0"), c.status[i]) << c.name << ", step " << i;
        }
    }
}

// Two alarms changing on two threads at once: once both are settled the unit status agrees
// with them. While one thread clears its alarm and searches for active ones (long, among many
// quiet alarms), the other raises its own at a varying moment.
TEST_F(SollwindServerUnitServicesTest, UnitStatusAgreesWithTheAlarmsAfterConcurrentChanges)
{
    Start({});
    for (int i = 10; i < 800; ++i) {
        (void)Engine().UpdateVar("alarmState", "." + std::to_string(i), "1");
    }
    for (int round = 0; round < 200; ++round) {
        (void)Engine().UpdateVar("alarmState", ".1", "1");
        (void)Engine().UpdateVar("alarmState", ".2", "1");
        ASSERT_EQ(Get("unitStatus", ".0"), "1");
        std::atomic<bool> go{false};
        std::thread raiser([&] {
            while (!go) {
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100 * 10);
            while (std::chrono::steady_clock::now() < until) {
            }
            (void)Engine().UpdateVar("alarmState", ".2", "3");
        });
        go = true;
        (void)Engine().UpdateVar("alarmState", ".1", "3");
        (void)Engine().UpdateVar("alarmState", ".1", "1");
        raiser.join();
        ASSERT_EQ(Get("unitStatus", ".0"), "2") << "round " << round;
    }
}

TEST_F(SollwindServerUnitServicesTest, UnitModeEventsRepairSettingsAndAskForARebootOnlyAfterAProfileChangedTheMode)
{
    Start({});
    const std::vector<std::string> settings = {"analogaudioDirection.1", "analogaudioInputAudioSource.1",
                                               "inputselectionPrimary.0", "inputselectionAudioSource.0",
                                               "danteaudiooutputAudioSource.1"};
    const struct {
        const char* event; // "unitMode" (old -> new) or "profileApplyProfile"
        const char* oldVal;
        const char* newVal;
        std::vector<const char*> repaired; // the settings above afterwards; empty: not looked at
        const char* reboot;                // profileApplyProfileReboot.0 afterwards
    } steps[] = {
        {"unitMode", "0", "2", {"1", "1", "1", "1", "1"}, "0"}, // from 0: repaired, no flag
        {"unitMode", "2", "2", {"1", "1", "1", "1", "1"}, "0"}, // the same value: repaired again
        {"profileApplyProfile", "0", "1", {}, "0"},             // a profile alone asks nothing
        {"unitMode", "2", "1", {"2", "4", "3", "4", "4"}, "1"}, // ... until it changes the mode
        {"unitMode", "1", "2", {}, "0"},                        // flag set, no profile yet
        {"profileApplyProfile", "1", "0", {}, "1"},             // whichever comes first
        {"unitMode", "2", "abc", {"2", "4", "3", "4", "4"}, "0"}, // not a mode: no flag
        {"profileApplyProfile", "0", "1", {}, "0"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        (void)Engine().UpdateVar("profileApplyProfileReboot", ".0", "0");
        for (const char* id : {"nmosLastConnectId", "nmosLastConnectAudioId", "nmosLastConnectAncId"}) {
            (void)Engine().UpdateVar(id, ".0", "peer");
        }
        Event(s.event, s.oldVal, s.newVal);
        for (size_t k = 0; k < s.repaired.size(); ++k) {
            const std::string& key = settings[k];
            const auto dot = key.find('.');
            EXPECT_EQ(Get(key.substr(0, dot), key.substr(dot)), s.repaired[k]) << "step " << i << " " << key;
        }
        if (std::string(s.event) == "unitMode") {
            for (const char* id : {"nmosLastConnectId", "nmosLastConnectAudioId", "nmosLastConnectAncId"}) {
                EXPECT_EQ(Get(id, ".0"), "") << "step " << i << " " << id;
            }
        }
        EXPECT_EQ(Get("profileApplyProfileReboot", ".0"), s.reboot) << "step " << i;
    }
}

TEST_F(SollwindServerUnitServicesTest, HttpSwitchFileHoldsOneForOneAndTrueAndZeroForEverythingElse)
{
    Start({});
    EXPECT_EQ(m_Root.ReadFile("/rfs/active/var/config/container_shared_msg"), "1"); // the default, at start
    const std::pair<const char*, const char*> cases[] = {
        {"1", "1"}, {"true", "1"}, {"TRUE", "1"}, {"0", "0"}, {"2", "0"}, {"false", "0"}, {"", "0"}, {"abc", "0"},
    };
    for (const auto& [value, written] : cases) {
        Event("unitHttpEnable", "", value);
        EXPECT_EQ(m_Root.ReadFile("/rfs/active/var/config/container_shared_msg"), written) << "\"" << value << "\"";
    }
    // A client's write reaches the file through the server's watch of the variable.
    CSF::CRet ret = Engine().ExecuteTransaction("test", {CSF::COp("unitHttpEnable", ".0", "TRUE")});
    ASSERT_TRUE(ret.IsSuccess()) << ret.Message();
    EXPECT_EQ(m_Root.ReadFile("/rfs/active/var/config/container_shared_msg"), "1");

    std::filesystem::remove_all(m_Root("/rfs/active/var/config"));
    LogCapture log("sw.SollwindServer");
    Event("unitHttpEnable", "", "1");
    EXPECT_EQ(log.Count("ProcessUnitHttpEnable: failed to open /rfs/active/var/config/container_shared_msg for write"),
              1u);
}

TEST_F(SollwindServerUnitServicesTest, TimeZoneNeedsItsFileInsideTheZoneDirectory)
{
    Start({});
    LogCapture log("sw.SollwindServer");
    Event("datetimeTimeZone", "", "Europe/Berlin");
    EXPECT_EQ(m_Root.ReadFile("/etc/timezone"), "/etc/zoneinfo/Europe/Berlin\n");

    const struct {
        const char* zone;
        const char* logged;
    } refused[] = {
        {"../passwd", "does not name a file in /etc/zoneinfo/"},
        {"Europe/../../passwd", "does not name a file in /etc/zoneinfo/"},
        {"", "does not name a file in /etc/zoneinfo/"},
    };
    for (const auto& c : refused) {
        log.Clear();
        Event("datetimeTimeZone", "", c.zone);
        EXPECT_EQ(m_Root.ReadFile("/etc/timezone"), "/etc/zoneinfo/Europe/Berlin\n") << c.zone;
        EXPECT_EQ(log.Count(c.logged), 1u) << c.zone;
    }
    log.Clear();
    Event("datetimeTimeZone", "", "Mars/Olympus");
    EXPECT_EQ(log.Count("SetTimeZone("), 1u);
    EXPECT_EQ(log.Count("The /etc/zoneinfo/Mars/Olympus file is not exist."), 1u);
}

TEST_F(SollwindServerUnitServicesTest, FactoryResetRunsTheResetProgramAndLinksTheReceiverImage)
{
    Start({});
    (void)Engine().UpdateVar("utilityResetSettings", ".0", "1");
    EXPECT_EQ(Calls("default"), "--\n");
    EXPECT_EQ(std::filesystem::read_symlink(m_Root("/rfs/active/boot/system.bit")), "vesk_receive.bit");
}

// Start-up by unit mode and features: the media controllers and their test-mode group, the
// repairs of settings that cannot hold, and the boot-failure counter on the boot partition.
TEST_F(SollwindServerUnitServicesTest, StartUpInEachUnitModeBuildsItsControllersRepairsSettingsAndClearsTheBootCounter)
{
    struct Case_t {
        const char* name;
        Unit_t unit;
        const char* group; // test-mode group built, or null
        std::map<std::string, std::string> expected;
    };
    // clang-format off
    const std::vector<Case_t> cases = {
        {"transmitter without JPEG XS",
         {"2", "tx", false, true, 0,
          {{"inputselectionPrimary.0", "3"}, {"inputselectionAudioSource.0", "4"},
           {"analogaudioInputAudioSource.1", "4"}, {"danteaudiooutputAudioSource.1", "2"}, {"outputVideoMode.0", "4"}}},
         "TestModeEncode",
         {{"inputselectionIpGroup.0", "2"}, {"inputselectionAudioIpGroup.0", "2"}, {"inputselectionPrimary.0", "1"},
          {"inputselectionAudioSource.0", "1"}, {"analogaudioInputAudioSource.1", "1"},
          {"danteaudiooutputAudioSource.1", "2"}, {"outputVideoMode.0", "4"}}},
        {"transmitter without H.264",
         {"2", "tx", true, false, 0, {{"inputselectionPrimary.0", "2"}, {"outputVideoMode.0", "0"}}},
         "TestModeEncode",
         {{"inputselectionIpGroup.0", "1"}, {"inputselectionAudioIpGroup.0", "1"}, {"inputselectionPrimary.0", "2"},
          {"outputVideoMode.0", "1"}}},
        {"receiver with every feature",
         {"1", "rx", true, true, 0,
          {{"inputselectionIpGroup.0", "7"}, {"inputselectionPrimary.0", "3"}, {"outputVideoMode.0", "0"}}},
         "TestModeDecode",
         {{"inputselectionIpGroup.0", "7"}, {"inputselectionPrimary.0", "3"}, {"outputVideoMode.0", "0"}}},
        {"unit mode against the link, mount failing",
         {"1", "tx", true, true, 1, {{"outputVideoMode.0", "0"}}},
         nullptr,
         {{"outputVideoMode.0", "0"}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Server.reset();
        std::filesystem::remove_all(m_Root.Path());
        std::filesystem::create_directories(m_Root.Path());
        LogCapture log("");
        Start(c.unit);
        for (const auto& [key, value] : c.expected) {
            const auto dot = key.find('.');
            EXPECT_EQ(Get(key.substr(0, dot), key.substr(dot)), value) << key;
        }
        const std::string groups = Engine().DescribeGroups().Serialize();
        for (const std::string group : {"TestModeEncode", "TestModeDecode"}) {
            EXPECT_EQ(groups.find(group) != std::string::npos, c.group && group == c.group) << group;
        }

        // The controllers come after the unit model and before the REST API settings.
        const std::vector<std::string> lines = log.Lines();
        auto at = [&](const std::string& text) {
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].find(text) != std::string::npos) {
                    return static_cast<long>(i);
                }
            }
            return -1L;
        };
        const long features = at("sw.SollwindServer: RegisterFeatures");
        const long built = at("media controllers built in unit mode");
        const long restApi = at("RestApiAuthController initialized");
        EXPECT_LT(features, built);
        EXPECT_LT(built, restApi);
        EXPECT_NE(at(std::string("media controllers built in unit mode ") + (c.group ? c.unit.unitMode : "0")), -1);

        const std::string device = m_Root("/dev/mmcblk0p2");
        const std::string mountPoint = m_Root("/media/bootconf/");
        EXPECT_EQ(Calls("mount"), device + "\n" + mountPoint + "\n--\n");
        if (c.unit.mountStatus == 0) {
            EXPECT_EQ(Calls("sync"), "--\n");
            EXPECT_EQ(Calls("umount"), mountPoint + "\n--\n");
            EXPECT_EQ(m_Root.ReadFile("/media/bootconf/boot_failure_cnt"), "boot_failure_cnt=0\n\n");
        } else {
            EXPECT_EQ(Calls("umount"), "");
            EXPECT_EQ(log.Count("Mount /dev/mmcblk0p2 to /media/bootconf/ failed(1)!"), 1u);
        }

        log.Clear();
        m_Server.reset();
        EXPECT_EQ(log.Count("releasing the media controllers"), 1u);
    }
}

} // namespace

} // namespace SollwindServerUnitServicesTestFile
