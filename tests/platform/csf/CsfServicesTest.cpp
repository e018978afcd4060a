/*
 * Exercises several server services against a temporary file tree: command-line option parsing,
 * per-interface link state and MAC address files under /sys/class/net, the network settings
 * component that publishes adapters as rows and persists an apply, the utility's settings reset,
 * and a worker thread bound to the engine. MakePort builds fake interface directories inside the
 * temporary root, and the services are expected to read those. Most tests use a CsfFixture, which
 * supplies the engine, server and root. Its Restart reloads the engine, so a test can check what
 * actually reached the disk.
 */
#include "csf/CDbThread.h"
#include "csf/CNetworkInterface.h"
#include "csf/CNetworkSettings.h"
#include "csf/COpS.h"
#include "csf/CServerOpts.h"
#include "csf/CTxnS.h"
#include "csf/CUtility.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace CsfServicesTestFile {

using namespace CSF;

namespace {

// Writes the two files read for one port: the address line and the carrier flag, where 1 means the
// link is up and 0 means it is down.
void MakePort(const TestSupport::TempRoot& root, const std::string& name, const std::string& mac, bool up)
{
    root.WriteFile("/sys/class/net/" + name + "/address", mac + "\n");
    root.WriteFile("/sys/class/net/" + name + "/carrier", up ? "1\n" : "0\n");
}

} // namespace

TEST(CServerOptsTest, ParsesTheServerOptions)
{
    // One row per command line, without the program name: whether it parses, whether foreground
    // mode is on, and the expected log configuration path. Invalid rows still expect the default
    // path, so a failed parse leaves it untouched.
    struct Case {
        std::vector<std::string> args;
        bool valid;
        bool foreground;
        std::string log;
    } cases[] = {
        {{}, true, false, "/etc/log4cpp/server-log4cpp.init"},
        {{"-f"}, true, true, "/etc/log4cpp/server-log4cpp.init"},
        {{"--log-config", "/x.init", "--foreground"}, true, true, "/x.init"},
        {{"--log-config=/y.init"}, true, false, "/y.init"},
        {{"--log-config"}, false, false, "/etc/log4cpp/server-log4cpp.init"},
        {{"--bogus"}, false, false, "/etc/log4cpp/server-log4cpp.init"},
    };
    // Each case uses the vector constructor with a fixed daemon name, which must come back
    // unchanged. -f and --foreground both set foreground mode. --log-config takes its value either
    // from the next argument or after '='. A --log-config with no value, or an unknown option,
    // makes the options invalid.
    for (const auto& c : cases) {
        CServerOpts opts(c.args, "sollwind");
        EXPECT_EQ(opts.IsValid(), c.valid);
        EXPECT_EQ(opts.IsForeground(), c.foreground);
        EXPECT_EQ(opts.GetLogConfigPath(), c.log);
        EXPECT_EQ(opts.GetDaemonName(), "sollwind");
    }
    // The argc/argv constructor takes the daemon name from argv[0] without its directory, so
    // /usr/bin/sollwind-server yields sollwind-server. The -h flag requests help.
    const char* argv[] = {"/usr/bin/sollwind-server", "-h"};
    CServerOpts help(2, argv);
    EXPECT_TRUE(help.IsHelpRequested());
    EXPECT_EQ(help.GetDaemonName(), "sollwind-server");
}

TEST(CNetworkInterfaceTest, ReadsLinkAndMacAndRefusesPathsAsNames)
{
    TestSupport::TempRoot root;
    MakePort(root, "eth0", "00:11:22:33:44:55", true);
    MakePort(root, "eth1", "00:11:22:33:44:56", false);
    // The carrier file's content comes back as a number: 1 for eth0, 0 for eth1. An unknown
    // interface such as eth9 gives an empty MAC.
    EXPECT_EQ(CNetworkInterface::GetInterfaceLinkStatus("eth0"), 1);
    EXPECT_EQ(CNetworkInterface::GetInterfaceLinkStatus("eth1"), 0);
    EXPECT_EQ(CNetworkInterface::GetInterfaceMacAddress("eth0"), "00:11:22:33:44:55");
    EXPECT_EQ(CNetworkInterface::GetInterfaceMacAddress("eth9"), "");
    // A decoy address file one level above the interfaces. If '..' were taken as an interface
    // name, the lookup would reach this file and return its MAC. The empty results show that names
    // containing path parts are refused, including ../net/eth0, which would otherwise reach eth0's
    // real file.
    root.WriteFile("/sys/class/address", "66:66:66:66:66:66\n");
    EXPECT_EQ(CNetworkInterface::GetInterfaceMacAddress(".."), "");
    EXPECT_EQ(CNetworkInterface::GetInterfaceMacAddress("../net/eth0"), "");
}

TEST(CNetworkSettingsTest, PublishesPortsAndApplyPersistsTheHostName)
{
    TestSupport::CsfFixture csf;
    MakePort(csf.Root(), "eth1", "00:11:22:33:44:56", false);
    MakePort(csf.Root(), "eth0", "00:11:22:33:44:55", true);
    MakePort(csf.Root(), "lo", "00:00:00:00:00:00", true);
    XP::CSchedule schedule;
    {
        CNetworkSettings settings(csf.Server(), schedule, XP::CIpAddress("10.0.0.61"));
        // The adapters are expected sorted by name, with lo left out, even though eth1 was created
        // first. Rows are numbered from .1 in that order, so row .2 (eth1) carries index 1. The IP
        // given to the constructor appears on row .1.
        ASSERT_EQ(settings.GetAdapters(), (std::vector<std::string>{"eth0", "eth1"}));
        // networkadapterIndex% is a pattern that selects the whole index column. The resulting
        // table is keyed first by variable name and then by instance.
        CRet table = csf.Engine().GetVarTable("csf.server", {"networkadapterIndex%", "networkadapterName"});
        EXPECT_EQ(table.Val()["networkadapterIndex"][".2"].ToString(), "1");
        EXPECT_EQ(table.Val()["networkadapterName"][".1"].ToString(), "eth0");
        EXPECT_EQ(csf.Get("networkadapterIpAddress", ".1"), "10.0.0.61");
        EXPECT_EQ(csf.Get("networkadapterMacAddress", ".1"), "00:11:22:33:44:55");
        EXPECT_EQ(csf.Get("networkinterfaceRefInst", ".2"), ".2");

        // An octet above 255 and a host name containing ';' are both expected to be refused.
        EXPECT_FALSE(csf.Set("networkadapterIpAddress", ".1", "10.0.0.300").IsSuccess());
        EXPECT_FALSE(csf.Set("networksettingsHostnameNew", ".0", "a;reboot").IsSuccess());
        // The host name and the IP are stored together in one transaction, before the apply that
        // follows.
        ASSERT_TRUE(csf.Engine()
                        .ExecuteTransaction("t", {COp("networksettingsHostnameNew", COid(".0"), "unit-7"),
                                                  COp("networkadapterIpAddress", COid(".1"), "192.168.5.5")})
                        .IsSuccess());
        // The apply of a component, as a locally built operation.
        csf.Engine().UpdateVar("networkadapterAlias", COid(".1"), "ETH1/POE+");
        // The apply is called directly with an empty transaction, and the schedule finishes it.
        // Only after RunDue is the trigger expected back at 0, with the saved group file and
        // settings.json on disk.
        COpS apply(COp("networksettingsApplyNew", COid(0u), "1"));
        CTxnS txn;
        settings.ExecuteOp(apply, txn, csf.Engine());
        schedule.RunDue();
        EXPECT_EQ(csf.Get("networksettingsApplyNew", ".0"), "0");
        EXPECT_TRUE(csf.Root().Exists("/var/config/save/NetworkSettings.0"));
        EXPECT_TRUE(csf.Root().Exists("/var/config/network/settings.json"));
    }
    csf.Restart();
    CNetworkSettings again(csf.Server(), schedule, XP::CIpAddress("10.0.0.61"));
    EXPECT_EQ(csf.Get("networksettingsHostnameNew", ".0"), "unit-7");
    EXPECT_EQ(csf.Get("networkadapterAlias", ".1"), "ETH1/POE+");
    EXPECT_EQ(csf.Get("networkadapterIpAddress", ".1"), "192.168.5.5");
}

TEST(CNetworkSettingsTest, AnApplyWhoseSettingsFileCannotBeWrittenIsRefused)
{
    TestSupport::CsfFixture csf;
    MakePort(csf.Root(), "eth0", "00:11:22:33:44:55", true);
    XP::CSchedule schedule;
    CNetworkSettings settings(csf.Server(), schedule, XP::CIpAddress("10.0.0.61"));
    // The IP change and the apply travel in the same transaction.
    const std::vector<COp> change = {COp("networkadapterIpAddress", COid(".1"), "192.168.5.5"),
                                     COp("networksettingsApplyNew", COid(".0"), "1")};

    // A file where the settings directory belongs: nothing can be saved there.
    csf.Root().WriteFile("/var/config/network", "in the way\n");
    // With a regular file where the settings directory should be, the whole transaction must fail.
    // Its message must mention the network settings.
    const CRet refused = csf.Engine().ExecuteTransaction("t", change);
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_NE(refused.Message().find("network settings"), std::string::npos) << refused.Message();
    COpS local(COp("networksettingsApplyNew", COid(".0"), "1"));
    CTxnS none;
    // Calling the apply op directly must also fail.
    EXPECT_FALSE(settings.ExecuteOp(local, none, csf.Engine()).IsSuccess());
    schedule.RunDue();
    // After the scheduled work runs, the IP is still the constructor's value and the trigger reads
    // 0, so the refused transaction stored nothing.
    EXPECT_EQ(csf.Get("networkadapterIpAddress", ".1"), "10.0.0.61");
    EXPECT_EQ(csf.Get("networksettingsApplyNew", ".0"), "0");

    // Once the file can be written, the same change is accepted and the file holds the values
    // the transaction sets before the apply itself has run.
    ASSERT_TRUE(std::filesystem::remove(csf.Root()("/var/config/network")));
    ASSERT_TRUE(csf.Engine().ExecuteTransaction("t", change).IsSuccess());
    CParam file;
    // The file is keyed by adapter name rather than by instance: adapters, then eth0, then
    // ipAddress.
    ASSERT_TRUE(file.DeserializeFile(CNetworkSettings::SETTINGS_FILE));
    EXPECT_EQ(file["adapters"]["eth0"]["ipAddress"].ToString(), "192.168.5.5");
    schedule.RunDue();
    EXPECT_EQ(csf.Get("networkadapterIpAddress", ".1"), "192.168.5.5");
    EXPECT_EQ(csf.Get("networksettingsApplyNew", ".0"), "0");
}

TEST(CUtilityTest, ResetSettingsKeepsProtectedValuesAndIsPublished)
{
    // gadgetLevel has default 1. gadgetKey is marked protected, which the reset must leave alone.
    TestSupport::CsfFixture csf(R"({"version": 1, "parameters": {
        "gadgetLevel": {"default": "1"}, "gadgetKey": {"default": "", "persistence": "protected"}}})");
    // A handler that overrides nothing; it serves only as the owner of the Gadget .0 group.
    struct Owner : ICsfHandler {
    } owner;
    csf.Engine().CreateGroup("Gadget", COid(".0"), &owner);
    CUtility utility(csf.Engine());
    ASSERT_TRUE(csf.Set("gadgetLevel", ".0", "5").IsSuccess());
    ASSERT_TRUE(csf.Set("gadgetKey", ".0", "k").IsSuccess());
    struct Watch : IManagedEventSink {
        void HandleEvent(const std::string&, const COid&, const std::string&, const std::string& v, const CParam&) override
        {
            m_Heard = v;
        }
        std::string m_Heard;
    } watch;
    // The pattern ".%" covers every instance of the trigger.
    csf.Engine().RegisterVarSink("utilityResetSettings", &watch, ".%");
    COpS op(COp("utilityResetSettings", COid("0"), "1"));
    CTxnS txn;
    // The reset runs directly through ExecuteOp. The sink must hear the trigger value 1, and the
    // saved Gadget.0 file must be gone.
    utility.ExecuteOp(op, txn, csf.Engine());
    EXPECT_EQ(watch.m_Heard, "1");
    EXPECT_FALSE(csf.Root().Exists("/var/config/save/Gadget.0"));
    csf.Restart();
    // After restarting, gadgetLevel is back at its default of 1, while the protected gadgetKey
    // still holds k.
    EXPECT_EQ(csf.Get("gadgetLevel", ".0"), "1");
    EXPECT_EQ(csf.Get("gadgetKey", ".0"), "k");
}

TEST(CDbThreadTest, AttachesRunsAndRunsAgainAfterItsBodyEnded)
{
    TestSupport::CsfFixture csf;
    std::atomic<int> runs{0};
    // The body counts its runs and returns false. Each Run is then expected to execute it exactly
    // once.
    CDbThread thread(csf.Engine(), [&] {
        ++runs;
        // Attached: detaching succeeds once inside the body.
        return false;
    });
    ASSERT_TRUE(thread.Run());
    // Polls for up to about one second, in 10 ms steps, until the first run is counted.
    for (int i = 0; i < 100 && runs.load() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(runs.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A second Run is expected to succeed after the body has ended, and to execute the body again.
    ASSERT_TRUE(thread.Run());
    for (int i = 0; i < 100 && runs.load() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(runs.load(), 2);
    // Cancel stops the thread before the engine and counter it captures go out of scope.
    thread.Cancel();
}

} // namespace CsfServicesTestFile
