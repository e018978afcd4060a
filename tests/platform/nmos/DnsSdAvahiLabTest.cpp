// Multicast DNS-SD against a real avahi-daemon (root; skipped otherwise). The outer test starts
// this program again in new network and mount namespaces (unshare -n -m); the inner half brings
// up lo and a veth pair, mounts a tmpfs on /run, starts a dbus-daemon and an avahi-daemon kept to
// the veth there, and points DBUS_SYSTEM_BUS_ADDRESS at that bus, so the machine's daemon is never
// asked. A registry announced with avahi-publish gets our registration; with none, avahi-browse
// sees the node's own announcement with its port and TXT.
#include "nmos/AvahiDnsSd.h"

#include "nmos/NmosConfigurator.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MockRegistry.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

namespace DnsSdAvahiLabTestFile {

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

const char* const INNER = "SOLLWIND_AVAHI_LAB_INNER";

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
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    ASSERT_EQ(::setenv(INNER, "1", 1), 0);
    // Each inner test in namespaces of its own, so each starts from a clean lab.
    for (const char* inner : {"RegistryPublishedWithAvahiGetsTheRegistration", "WithoutARegistryAvahiBrowseSeesTheNode",
                              "NameAnnouncedByAnotherGivesTheNodeTheAlternativeName"}) {
        std::string output;
        const int status = ChildProcess::Run({"unshare", "-n", "-m", "--propagation", "private", "--", self,
                                              std::string("--gtest_filter=DnsSdAvahiLabInner.") + inner},
                                             &output, 60s);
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
        for (const auto& argv : std::vector<std::vector<std::string>>{
                 {"ip", "link", "set", "lo", "up"},
                 {"ip", "link", "add", "lab0", "type", "veth", "peer", "name", "lab1"},
                 {"ip", "addr", "add", "10.78.0.1/24", "dev", "lab0"},
                 {"ip", "link", "set", "lab0", "up", "multicast", "on"},
                 {"ip", "link", "set", "lab1", "up"}}) {
            ASSERT_EQ(ChildProcess::Run(argv), 0) << argv[1] << " " << argv[2];
        }
        ASSERT_EQ(::mount("lab", "/run", "tmpfs", 0, "mode=0755"), 0);
        ASSERT_EQ(ChildProcess::Run({"mkdir", "-p", "/run/dbus", "/run/avahi-daemon"}), 0);
        m_Bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--system", "--nofork", "--nopidfile"},
            m_Root.Path() + "/dbus.log");
        ASSERT_TRUE(TestSupport::WaitFor([] { return ::access("/run/dbus/system_bus_socket", F_OK) == 0; }, 10s));
        const std::string conf =
            m_Root.WriteFile("/tmp/avahi.conf", "[server]\nallow-interfaces=lab0\nuse-ipv6=no\nenable-dbus=yes\n"
                                                "[publish]\npublish-workstation=no\n[reflector]\n[rlimits]\n");
        m_Avahi = std::make_unique<ChildProcess>(
            std::vector<std::string>{"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", conf},
            m_Root.Path() + "/avahi.log");
        ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1), 0);
        ASSERT_TRUE(TestSupport::WaitFor([] { return Nmos::AvahiDnsSd().IsConnected(); }, 10s, 100ms));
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
    std::unique_ptr<ChildProcess> m_Bus;
    std::unique_ptr<ChildProcess> m_Avahi;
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
    auto browse = [] {
        std::string seen;
        (void)ChildProcess::Run({"avahi-browse", "-rpt", "_nmos-node._tcp"}, &seen, 10s);
        return seen;
    };
    std::string seen;
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = browse();
            return seen.find(";IPv4;unit-1;_nmos-node._tcp;local;") != std::string::npos;
        },
        20s, 200ms))
        << seen;
    TestSupport::LogCapture log("sw.nmos.avahidnssd");
    ASSERT_TRUE(m_Node.StartNmos());
    const std::string port = ";" + std::to_string(m_Node.GetPort()) + ";";
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            seen = browse();
            return seen.find(port) != std::string::npos;
        },
        20s, 200ms))
        << seen;
    // avahi-browse writes the space and the '#' of "unit-1 #2" as decimal escapes.
    EXPECT_NE(seen.find(";IPv4;unit-1\\032\\0352;_nmos-node._tcp;local;"), std::string::npos) << seen;
    EXPECT_EQ(log.Count("announced as \"unit-1 #2\""), 1u) << testing::PrintToString(log.Lines());
}

} // namespace DnsSdAvahiLabTestFile
