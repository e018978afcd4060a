// DNS-SD against real servers, in a network namespace of the test's own (root; skipped
// otherwise): dnsmasq serves the PTR, SRV, TXT and A records of a registry in "sim.local" on
// the namespace's 127.0.0.1:53, the resolver configuration names it, and the node finds the mock
// registry through unicast DNS-SD and registers there.
#include "nmos/UnicastDnsSd.h"

#include "nmos/NmosConfigurator.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MockRegistry.h"
#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace DnsSdLabTestFile {

using namespace std::chrono_literals;

class DnsSdLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for its network namespace";
        }
        if (TestSupport::ChildProcess::FindProgram("dnsmasq").empty()) {
            GTEST_SKIP() << "dnsmasq is not installed (scripts/setup installs dnsmasq-base)";
        }
        TestSupport::NetnsPair::Options_t options;
        options.tag = "dnssd";
        m_Net = std::make_unique<TestSupport::NetnsPair>(options);
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
        m_Registry = std::make_unique<TestSupport::MockRegistry>();
        if (!m_Registry->IsRunning()) {
            GTEST_SKIP() << m_Registry->Why();
        }
        const std::string instance = "reg1._nmos-register._tcp.sim.local";
        // A file, as dnsmasq keeps quotes (the version list holds a comma) only there.
        const std::string conf = m_Root.WriteFile(
            "/tmp/dnsmasq.conf", "no-resolv\nno-hosts\nlisten-address=127.0.0.1\nbind-interfaces\nport=53\n"
                                 "ptr-record=_nmos-register._tcp.sim.local," +
                                     instance + "\n" + "srv-host=" + instance + ",registry.sim.local," +
                                     std::to_string(m_Registry->Port()) + ",0,0\n" + "txt-record=" + instance +
                                     ",api_proto=http,\"api_ver=v1.2,v1.3\",api_auth=false,pri=10\n"
                                     "host-record=registry.sim.local,127.0.0.1\n" +
                                     BigService());
        m_Dns = std::make_unique<TestSupport::ChildProcess>(
            std::vector<std::string>{"dnsmasq", "--keep-in-foreground", "--pid-file=", "--conf-file=" + conf},
            m_Root.Path() + "/dnsmasq.log");
        ASSERT_TRUE(m_Dns->IsStarted());
        m_Root.WriteFile("/etc/resolv.conf", "search sim.local\nnameserver 127.0.0.1\n");
        ASSERT_TRUE(TestSupport::WaitFor(
            [] { return !Nmos::UnicastDnsSd({"127.0.0.1"}).Resolve("registry.sim.local", 200ms).empty(); }, 10s, 20ms));
    }

    // "_big._tcp": one instance whose TXT answer (40 records of 250 bytes) is larger than the
    // resolver's buffer.
    static std::string BigService()
    {
        const std::string instance = "big._big._tcp.sim.local";
        std::string conf =
            "ptr-record=_big._tcp.sim.local," + instance + "\nsrv-host=" + instance + ",registry.sim.local,8080,0,0\n";
        for (int i = 0; i < 40; ++i) {
            conf += "txt-record=" + instance + ",k" + std::to_string(i) + "=" + std::string(250, 'v') + "\n";
        }
        return conf;
    }

    TestSupport::TempRoot m_Root;
    std::unique_ptr<TestSupport::NetnsPair> m_Net;
    std::unique_ptr<TestSupport::MockRegistry> m_Registry;
    std::unique_ptr<TestSupport::ChildProcess> m_Dns;
};

TEST_F(DnsSdLabTest, UnicastBrowseFindsTheRegistryWithItsTxt)
{
    Nmos::UnicastDnsSd dnsSd;
    const auto found = dnsSd.Browse("_nmos-register._tcp", "sim.local", 1000ms);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "reg1");
    EXPECT_EQ(found[0].host, "registry.sim.local");
    EXPECT_EQ(found[0].address, "127.0.0.1");
    EXPECT_EQ(found[0].port, m_Registry->Port());
    const std::map<std::string, std::string> txt = {
        {"api_proto", "http"}, {"api_ver", "v1.2,v1.3"}, {"api_auth", "false"}, {"pri", "10"}};
    EXPECT_EQ(found[0].txt, txt);
    EXPECT_TRUE(dnsSd.Browse("_nmos-register._tcp", "other.local", 500ms).empty());
}

TEST_F(DnsSdLabTest, NodeFindsTheMockRegistryThroughUnicastDnsSdAndRegisters)
{
    Nmos::GeneralConfig_t config;
    config.name = "unit-1";
    config.label = "unit-1";
    config.port = 0;
    config.multicastDns = false;
    config.unicastDns = true;
    config.unicastDomain = "sim.local";
    config.registrationMode = 0;
    config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")),
                    XP::CIpAddress(std::string("127.0.0.1"))}};
    Nmos::NmosConfigurator node;
    node.SetGeneralConfig(config);
    Nmos::Device_t device;
    device.deviceName = "R-KTX-4";
    device.label = "unit-1";
    node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    ASSERT_TRUE(node.StartNmos());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Registry->Query("devices").size() == 1; }, 10s, 20ms));
    EXPECT_EQ(m_Registry->Query("nodes")[0]["id"], node.GetResourceUuid("node", ""));
    // Named once the registration's run has ended, a moment after the registry holds the device.
    const std::string expected = "127.0.0.1:" + std::to_string(m_Registry->Port());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return node.GetRegistry() == expected; }, 10s, 20ms)) << node.GetRegistry();
    node.StopNmos();
    EXPECT_EQ(m_Registry->Query("nodes").size(), 0u);
}

// An answer larger than the resolver's buffer is read no further than the buffer: the instance
// is found without its TXT, and the cut is logged.
TEST_F(DnsSdLabTest, AnswerLargerThanTheBufferIsCutToIt)
{
    TestSupport::LogCapture log("sw.nmos.unicastdnssd");
    Nmos::UnicastDnsSd dnsSd;
    const auto found = dnsSd.Browse("_big._tcp", "sim.local", 2000ms);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, 8080);
    EXPECT_TRUE(found[0].txt.empty()) << found[0].txt.size() << " TXT entries";
    EXPECT_TRUE(log.Contains("cut to 8192")) << testing::PrintToString(log.Lines());
    // The registry next to it is found as ever.
    EXPECT_EQ(dnsSd.Browse("_nmos-register._tcp", "sim.local", 1000ms).size(), 1u);
}

} // namespace DnsSdLabTestFile
