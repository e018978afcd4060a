// Multicast DNS-SD against a real avahi-daemon (root; skipped otherwise). The outer test starts
// this program again in new network and mount namespaces (unshare -n -m); the inner half mounts a
// tmpfs on /run, makes a veth link between the node's namespace and a peer's (NetnsPair), starts a
// dbus-daemon and an avahi-daemon kept to the node's end there, and points DBUS_SYSTEM_BUS_ADDRESS
// at that bus, so the machine's daemon is never asked. A registry announced with avahi-publish gets
// our registration; with none, avahi-browse sees the node's own announcement with its port and TXT.
// A name another program announces first is given up at once. A name another host announced
// while the node's link was down is given up when the link comes back and that host defends it;
// that host has a bus and daemon of its own in the peer's namespace (this program once more, as
// DnsSdAvahiLabOther).
#include "nmos/AvahiDnsSd.h"

#include "nmos/NmosConfigurator.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MockRegistry.h"
#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DnsSdAvahiLabTestFile {

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

const char* const INNER = "SOLLWIND_AVAHI_LAB_INNER";
// The directory the other host of the late collision shares with the case that starts it.
const char* const OTHER = "SOLLWIND_AVAHI_LAB_OTHER";
const char* const OTHER_PUBLISHED = "/publish-other.log";
const char* const OTHER_STOP = "/stop-other";
const char* const OTHER_BROWSED = "/browse-other.txt";

std::string Self()
{
    char self[4096] = {};
    return ::readlink("/proc/self/exe", self, sizeof(self) - 1) > 0 ? self : "";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Browse()
{
    std::string seen;
    (void)ChildProcess::Run({"avahi-browse", "-rpt", "_nmos-node._tcp"}, &seen, 10s);
    return seen;
}

// avahi-browse's resolved line ("=;...") for the instance, as avahi-browse escapes its name; "" when
// it is not there.
std::string Resolved(const std::string& seen, const std::string& name)
{
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("=;", 0) == 0 && line.find(";IPv4;" + name + ";_nmos-node._tcp;local;") != std::string::npos) {
            return line;
        }
    }
    return "";
}

// One host's system bus and avahi-daemon, on the /run that the caller mounted for that host, kept
// to one interface. Two hosts in one lab need different host names, or they collide on that name
// too. The daemon logs at debug level, so a failed case shows each conflict it found. Stopped
// (daemon first) when destroyed.
class LabDaemons {
public:
    ::testing::AssertionResult Start(const std::string& dir, const std::string& interface,
                                     const std::string& hostName = "")
    {
        const std::string bus = dir + "/dbus-" + interface + ".log";
        const std::string log = dir + "/avahi-" + interface + ".log";
        for (const char* path : {"/run/dbus", "/run/avahi-daemon"}) {
            if (::mkdir(path, 0755) != 0 && errno != EEXIST) {
                return ::testing::AssertionFailure() << "mkdir " << path;
            }
        }
        m_Bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--system", "--nofork", "--nopidfile"}, bus);
        if (!TestSupport::WaitFor([] { return ::access("/run/dbus/system_bus_socket", F_OK) == 0; }, 10s)) {
            return ::testing::AssertionFailure() << "no system bus: " << ReadText(bus);
        }
        const std::string conf = dir + "/avahi-" + interface + ".conf";
        std::ofstream(conf) << "[server]\nallow-interfaces=" << interface << "\nuse-ipv6=no\nenable-dbus=yes\n"
                            << (hostName.empty() ? "" : "host-name=" + hostName + "\n")
                            << "[publish]\npublish-workstation=no\n[reflector]\n[rlimits]\n";
        m_Avahi =
            std::make_unique<ChildProcess>(std::vector<std::string>{"avahi-daemon", "--no-drop-root", "--no-chroot",
                                                                    "--no-rlimits", "--debug", "-f", conf},
                                           log);
        if (::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1) != 0 ||
            !TestSupport::WaitFor([] { return Nmos::AvahiDnsSd().IsConnected(); }, 10s, 100ms)) {
            return ::testing::AssertionFailure() << "avahi-daemon not reached: " << ReadText(log);
        }
        return ::testing::AssertionSuccess();
    }

    ~LabDaemons()
    {
        m_Avahi.reset();
        m_Bus.reset();
    }

private:
    std::unique_ptr<ChildProcess> m_Bus;
    std::unique_ptr<ChildProcess> m_Avahi;
};

TEST(DnsSdAvahiLabTest, LabRunsTheInnerHalfInNamespacesOfItsOwn)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for its namespaces";
    }
    for (const char* program : {"unshare", "dbus-daemon", "avahi-daemon", "avahi-publish", "avahi-browse", "ip"}) {
        if (ChildProcess::FindProgram(program).empty()) {
            GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        }
    }
    const std::string self = Self();
    ASSERT_FALSE(self.empty());
    ASSERT_EQ(::setenv(INNER, "1", 1), 0);
    // Each inner test in namespaces of its own, so each starts from a clean lab.
    for (const char* inner : {"RegistryPublishedWithAvahiGetsTheRegistration", "WithoutARegistryAvahiBrowseSeesTheNode",
                              "NameAnnouncedByAnotherGivesTheNodeTheAlternativeName",
                              "NameAnnouncedLaterByAnotherHostGivesTheNodeTheAlternativeName"}) {
        std::string output;
        const int status = ChildProcess::Run({"unshare", "-n", "-m", "--propagation", "private", "--", self,
                                              std::string("--gtest_filter=DnsSdAvahiLabInner.") + inner},
                                             &output, 120s);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    (void)::unsetenv(INNER);
}

class DnsSdAvahiLabInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv(INNER) == nullptr) {
            GTEST_SKIP() << "the inner half; DnsSdAvahiLabTest runs it";
        }
        // /run first: the link's namespaces are named under it.
        ASSERT_EQ(::mount("lab", "/run", "tmpfs", 0, "mode=0755"), 0);
        TestSupport::NetnsPair::Options_t link;
        link.tag = "avahi";
        link.unitInterface = "lab0";
        link.unitAddress = "10.78.0.1/24";
        link.peerInterface = "lab1";
        link.peerAddress = "";
        m_Link = std::make_unique<TestSupport::NetnsPair>(link);
        ASSERT_TRUE(m_Link->IsUp()) << m_Link->SkipReason();
        ASSERT_TRUE(m_Daemons.Start(m_Root.Path(), "lab0"));
        m_Config.name = "unit-1";
        m_Config.label = "unit-1";
        m_Config.port = 0;
        m_Config.multicastDns = true;
        m_Config.unicastDns = false;
        m_Config.nics = {{"lab0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")),
                          XP::CIpAddress(std::string("10.78.0.1"))}};
        m_Node.SetGeneralConfig(m_Config);
        Nmos::Device_t device;
        device.deviceName = "R-KTX-4";
        device.label = "unit-1";
        m_Node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    }

    void TearDown() override { m_Node.StopNmos(); }

    TestSupport::TempRoot m_Root;
    std::unique_ptr<TestSupport::NetnsPair> m_Link; // the calling thread is in the node's namespace
    LabDaemons m_Daemons;
    Nmos::GeneralConfig_t m_Config;
    Nmos::NmosConfigurator m_Node;
};

TEST_F(DnsSdAvahiLabInner, RegistryPublishedWithAvahiGetsTheRegistration)
{
    TestSupport::MockRegistry registry("0.0.0.0");
    ASSERT_TRUE(registry.IsRunning()) << registry.Why();
    ChildProcess publish({"avahi-publish", "-s", "lab-registry", "_nmos-register._tcp", std::to_string(registry.Port()),
                          "api_proto=http", "api_ver=v1.2,v1.3", "api_auth=false", "pri=10"},
                         m_Root.Path() + "/publish.log");
    ASSERT_TRUE(publish.IsStarted());
    ASSERT_TRUE(m_Node.StartNmos());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return registry.Query("devices").size() == 1; }, 20s, 50ms));
    // The node names its registry once the POSTs are answered, a moment after the last one landed.
    const std::string expected = "10.78.0.1:" + std::to_string(registry.Port());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Node.GetRegistry() == expected; }, 20s, 50ms))
        << m_Node.GetRegistry();
}

TEST_F(DnsSdAvahiLabInner, WithoutARegistryAvahiBrowseSeesTheNode)
{
    ASSERT_TRUE(m_Node.StartNmos());
    std::string seen;
    const std::string port = std::to_string(m_Node.GetPort());
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            seen.clear();
            (void)ChildProcess::Run({"avahi-browse", "-rpt", "_nmos-node._tcp"}, &seen, 10s);
            return seen.find(";" + port + ";") != std::string::npos;
        },
        20s, 200ms))
        << seen;
    EXPECT_NE(seen.find(";IPv4;unit-1;_nmos-node._tcp;local;"), std::string::npos) << seen;
    EXPECT_NE(seen.find(";10.78.0.1;" + port + ";"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"api_ver=v1.3\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"api_proto=http\""), std::string::npos) << seen;
}

// Another program announces "unit-1" first: the node takes avahi's alternative, says so once,
// and is found under it.
TEST_F(DnsSdAvahiLabInner, NameAnnouncedByAnotherGivesTheNodeTheAlternativeName)
{
    ChildProcess other({"avahi-publish", "-s", "unit-1", "_nmos-node._tcp", "9", "api_ver=v1.3"},
                       m_Root.Path() + "/publish.log");
    ASSERT_TRUE(other.IsStarted());
    std::string seen;
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = Browse();
            return seen.find(";IPv4;unit-1;_nmos-node._tcp;local;") != std::string::npos;
        },
        20s, 200ms))
        << seen;
    TestSupport::LogCapture log("sw.nmos.avahidnssd");
    ASSERT_TRUE(m_Node.StartNmos());
    const std::string port = ";" + std::to_string(m_Node.GetPort()) + ";";
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = Browse();
            return seen.find(port) != std::string::npos;
        },
        20s, 200ms))
        << seen;
    // avahi-browse writes the space and the '#' of "unit-1 #2" as decimal escapes.
    EXPECT_NE(seen.find(";IPv4;unit-1\\032\\0352;_nmos-node._tcp;local;"), std::string::npos) << seen;
    EXPECT_EQ(log.Count("announced as \"unit-1 #2\""), 1u) << testing::PrintToString(log.Lines());
}

// The node announces "unit-1"; its link goes down, and another host on that link announces
// "unit-1" meanwhile. When the link comes back the node's daemon probes the name again there, the
// other host defends it, and the daemon reports the collision for a name the node had long
// announced. The node takes the alternative, says so once, and both hosts are found.
TEST_F(DnsSdAvahiLabInner, NameAnnouncedLaterByAnotherHostGivesTheNodeTheAlternativeName)
{
    TestSupport::LogCapture log("sw.nmos.avahidnssd");
    ASSERT_TRUE(m_Node.StartNmos());
    const std::string port = ";" + std::to_string(m_Node.GetPort()) + ";";
    std::string seen;
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = Browse();
            return Resolved(seen, "unit-1").find(";10.78.0.1" + port) != std::string::npos;
        },
        20s, 200ms))
        << seen;

    // With the node's end down, the peer's end has no carrier: the other host announces alone.
    ASSERT_EQ(ChildProcess::Run({"ip", "link", "set", "lab0", "down"}), 0);
    std::string output;
    ASSERT_EQ(m_Link->RunInPeer({"ip", "addr", "add", "10.78.0.2/24", "dev", "lab1"}, &output), 0) << output;
    const std::string dir = m_Root.Path();
    ASSERT_EQ(::setenv(OTHER, dir.c_str(), 1), 0);
    // A PID namespace of its own, ended with its first process: no daemon of the other host
    // outlives the case, even when the case fails half-way.
    const pid_t other = m_Link->StartInPeer({"unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation",
                                             "private", "--", Self(), "--gtest_filter=DnsSdAvahiLabOther.*"},
                                            dir + "/other.log");
    (void)::unsetenv(OTHER);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return ReadText(dir + OTHER_PUBLISHED).find("Established under name 'unit-1'") != std::string::npos; },
        30s, 100ms))
        << ReadText(dir + "/other.log") << ReadText(dir + OTHER_PUBLISHED);
    EXPECT_FALSE(log.Contains("announced as")) << testing::PrintToString(log.Lines());

    ASSERT_EQ(ChildProcess::Run({"ip", "link", "set", "lab0", "up"}), 0);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return log.Contains("announced as \"unit-1 #2\""); }, 30s, 50ms))
        << ReadText(dir + "/avahi-lab0.log");
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = Browse();
            return Resolved(seen, "unit-1\\032\\0352").find(";10.78.0.1" + port) != std::string::npos &&
                   Resolved(seen, "unit-1").find(";10.78.0.2;9;") != std::string::npos;
        },
        20s, 200ms))
        << seen;
    EXPECT_EQ(log.Count("announced as \"unit-1 #2\""), 1u) << testing::PrintToString(log.Lines());

    std::ofstream(dir + OTHER_STOP) << "stop\n";
    EXPECT_EQ(m_Link->WaitForPeer(other, 30000), 0) << ReadText(dir + "/other.log");
    // The other host's view: its own "unit-1", and the node under the alternative.
    const std::string theirs = ReadText(dir + OTHER_BROWSED);
    EXPECT_NE(Resolved(theirs, "unit-1").find(";10.78.0.2;9;"), std::string::npos) << theirs;
    EXPECT_NE(Resolved(theirs, "unit-1\\032\\0352").find(";10.78.0.1" + port), std::string::npos) << theirs;
}

// The other host of the case above, started by it in the link's peer namespace: its own /run,
// bus and avahi-daemon on the peer's end, and "unit-1" announced there until the case asks it
// to stop (or a bound passes). It leaves what it then browses for the case to read.
TEST(DnsSdAvahiLabOther, AnnouncesTheNodesNameUntilAskedToStop)
{
    const char* shared = std::getenv(OTHER);
    if (shared == nullptr) {
        GTEST_SKIP() << "the other host of DnsSdAvahiLabInner; that case runs it";
    }
    const std::string dir = shared;
    ASSERT_EQ(::mount("other", "/run", "tmpfs", 0, "mode=0755"), 0);
    LabDaemons daemons;
    ASSERT_TRUE(daemons.Start(dir, "lab1", "lab-other"));
    ChildProcess publish({"avahi-publish", "-s", "unit-1", "_nmos-node._tcp", "9", "api_ver=v1.3"},
                         dir + OTHER_PUBLISHED);
    ASSERT_TRUE(publish.IsStarted());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return ::access((dir + OTHER_STOP).c_str(), F_OK) == 0; }, 100s, 100ms));
    std::ofstream(dir + OTHER_BROWSED) << Browse();
}

} // namespace DnsSdAvahiLabTestFile
