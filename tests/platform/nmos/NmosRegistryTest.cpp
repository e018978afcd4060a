// Registration with an IS-04 registry, against the mock registry (which checks every body with
// the public schemas and that parents come first): manual mode, order, heartbeats, a 404
// heartbeat, removals children first, a refused resource, failing and silent registries with
// DNS-SD priorities, the TXT a registry must offer, the node's own announcement without a
// registry, a manual name that resolves late, and StopNmos during a hanging POST.
#include "nmos/NmosConfigurator.h"

#include "support/FakeDnsSd.h"
#include "support/LogCapture.h"
#include "support/MockRegistry.h"
#include "support/NmosHttpClient.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace NmosRegistryTestFile {

using namespace std::chrono_literals;
using TestSupport::FakeDnsSd;
using TestSupport::MockRegistry;

const char* const REGISTER = "_nmos-register._tcp";
const char* const RESOURCE = "/x-nmos/registration/v1.3/resource";
const char* const HEALTH = "/x-nmos/registration/v1.3/health/nodes/";

Nmos::RegistrationClient::Options_t FastOptions()
{
    Nmos::RegistrationClient::Options_t options;
    options.heartbeat = 50ms;
    // Long enough for a registry on a loaded machine: a request that timed out would be sent
    // again, and the tests' counts of what the registry answered would no longer hold.
    options.requestTimeout = 5000ms;
    options.firstBackoff = 20ms;
    options.maxBackoff = 80ms;
    options.browseTime = 10ms;
    options.poll = 10ms;
    // Every DELETE answered, however slow the registry: the tests count them.
    options.stopBudget = 30000ms;
    return options;
}

// Waits on the registry (a Python process on a possibly loaded machine): a wide margin, and asked
// every 20 ms so that the questions do not crowd out the node's own requests.
template <typename Predicate>
bool Eventually(Predicate&& predicate)
{
    return TestSupport::WaitFor(std::forward<Predicate>(predicate), 30s, 20ms);
}

Nmos::ConnectionConfig_t Leg(const char* address)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = 112;
    leg.pathPort = 8000;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = 5004;
    return leg;
}

class NmosRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_Registry.IsRunning()) {
            GTEST_SKIP() << m_Registry.Why();
        }
        m_Config.name = "unit-1";
        m_Config.label = "unit-1";
        m_Config.port = 0;
        m_Config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")),
                          XP::CIpAddress(std::string("127.0.0.1"))}};
        m_Config.clocks = {{"clk0", 1}, {"clk1", 0}};
        m_Config.multicastDns = true;
        m_Config.unicastDns = false;
        Nmos::Device_t device;
        device.deviceName = "R-KTX-4";
        device.label = "unit-1";
        m_Node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
        for (int group : {1, 2}) {
            Nmos::VideoSender_t video;
            video.deviceName = "R-KTX-4";
            video.id = "Video_sender." + std::to_string(group);
            video.primary = Leg("239.1.1.1");
            video.primaryInterface = "eth0";
            m_Node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
        }
        Nmos::AudioReceiver_t audio;
        audio.deviceName = "R-KTX-4";
        audio.id = "Audio_receiver.1";
        audio.primary = Leg("239.3.1.1");
        audio.primaryInterface = "eth0";
        m_Node.UpdateAudioReceiver(Nmos::UPDATE_ADD, audio, false, false);
    }

    void Start(int32_t mode, const std::string& address = "127.0.0.1", uint16_t port = 0)
    {
        m_Config.registrationMode = mode;
        m_Config.registryAddress = address;
        m_Config.registryPort = port != 0 ? port : m_Registry.Port();
        m_Node.SetGeneralConfig(m_Config);
        m_Node.SetRegistrationSeams(m_DnsSd, m_Options);
        ASSERT_TRUE(m_Node.StartNmos());
    }

    // Registered: the node, one device, two sources, flows and senders, one receiver.
    static bool HoldsAll(const MockRegistry& registry)
    {
        return registry.Query("nodes").size() == 1 && registry.Query("devices").size() == 1 &&
               registry.Query("senders").size() == 2 && registry.Query("flows").size() == 2 &&
               registry.Query("sources").size() == 2 && registry.Query("receivers").size() == 1;
    }

    TestSupport::TempRoot m_Root;
    MockRegistry m_Registry;
    std::shared_ptr<FakeDnsSd> m_DnsSd = std::make_shared<FakeDnsSd>();
    Nmos::RegistrationClient::Options_t m_Options = FastOptions();
    Nmos::GeneralConfig_t m_Config;
    Nmos::NmosConfigurator m_Node;
};

TEST_F(NmosRegistryTest, SchemaManualModeRegistersParentsFirstWithValidBodiesAndSendsHeartbeats)
{
    TestSupport::LogCapture log("sw.nmos.registration");
    Start(1);
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); })) << testing::PrintToString(log.Lines());
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", HEALTH, 200) >= 2; }));
    EXPECT_EQ(m_Node.GetRegistry(), "127.0.0.1:" + std::to_string(m_Registry.Port()));
    std::vector<std::string> order;
    for (const auto& call : m_Registry.Calls()) {
        if (call["path"] == RESOURCE) {
            EXPECT_EQ(call["status"], 201) << call.dump();
            order.push_back(call["type"]);
        }
    }
    const std::vector<std::string> expected = {"node", "device", "source", "source",  "flow",
                                               "flow", "sender", "sender", "receiver"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(m_Registry.Query("nodes")[0]["id"], m_Node.GetResourceUuid("node", ""));
    EXPECT_FALSE(m_DnsSd->Published("_nmos-node._tcp").has_value());
}

TEST_F(NmosRegistryTest, ChangedRecordIsPostedAgainAndRemovedOneDeletedChildrenFirst)
{
    Start(1);
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); })) << m_Registry.Calls().dump(1);
    Nmos::VideoSender_t video;
    video.deviceName = "R-KTX-4";
    video.id = "Video_sender.2";
    video.primary = Leg("239.1.1.9");
    video.primaryInterface = "eth0";
    m_Node.UpdateVideoSender(Nmos::UPDATE_UPDATE, video, false, false);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", RESOURCE, 200) >= 1; }));
    m_Node.UpdateVideoSender(Nmos::UPDATE_REMOVE, video, false, false);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Query("senders").size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("DELETE", RESOURCE, 204) == 3; }));
    std::vector<std::string> deleted;
    for (const auto& call : m_Registry.Calls()) {
        if (call["method"] == "DELETE") {
            deleted.push_back(call["type"]);
        }
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"sender", "flow", "source"}));

    m_Node.StopNmos();
    deleted.clear();
    for (const auto& call : m_Registry.Calls()) {
        if (call["method"] == "DELETE") {
            EXPECT_EQ(call["status"], 204) << call.dump();
            deleted.push_back(call["type"]);
        }
    }
    const std::vector<std::string> expected = {"sender", "flow",   "source", "receiver", "sender",
                                               "flow",   "source", "device", "node"};
    EXPECT_EQ(deleted, expected);
    EXPECT_EQ(m_Registry.Query("nodes").size(), 0u);
}

TEST_F(NmosRegistryTest, HeartbeatAnswered404RegistersEverythingAgain)
{
    Start(1);
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); })) << m_Registry.Calls().dump(1);
    TestSupport::NmosHttpClient client;
    // The registry forgets the node, as one does whose garbage collection ran.
    ASSERT_EQ(
        client.Request("DELETE", m_Registry.Url(std::string(RESOURCE) + "/nodes/" + m_Node.GetResourceUuid("node", "")))
            .status,
        204);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", HEALTH, 404) >= 1; }));
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); })) << m_Registry.Calls().dump(1);
    EXPECT_EQ(m_Registry.Count("POST", RESOURCE, 201), 18u);
}

TEST_F(NmosRegistryTest, RefusedResourceIsLoggedWithItsTextAndTheRestRegistered)
{
    TestSupport::LogCapture log("sw.nmos.registration");
    m_Registry.Fault(R"({"method": "POST", "type": "receiver", "status": 400, "count": -1})");
    Start(1);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Query("senders").size() == 2; }));
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", HEALTH, 200) >= 3; }));
    EXPECT_EQ(m_Registry.Query("receivers").size(), 0u);
    // Refused once, not again at every heartbeat.
    EXPECT_EQ(m_Registry.Count("POST", RESOURCE, 400), 1u);
    EXPECT_TRUE(log.Contains("refused receiver")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("fault on request"));
    EXPECT_FALSE(m_Node.GetRegistry().empty());
}

// A registry that fails (5xx or silence) gives way to the next by priority; one of priority 100
// and up is used only when it is alone.
TEST_F(NmosRegistryTest, FailingOrSilentRegistryGivesWayToTheNextByPriority)
{
    struct Case_t {
        const char* fault;
        bool alone;
    };
    const Case_t cases[] = {{R"({"method": "POST", "status": 500, "count": -1})", false},
                            {R"({"method": "POST", "status": 0, "delay": 1.0, "count": -1})", false},
                            {"{}", true}};
    MockRegistry second;
    MockRegistry development;
    ASSERT_TRUE(second.IsRunning() && development.IsRunning());
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.fault);
        m_Registry.Fault(c.fault);
        m_DnsSd->Clear();
        m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("dev", "127.0.0.1", development.Port(), 100));
        if (!c.alone) {
            m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("second", "127.0.0.1", second.Port(), 20));
            m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("first", "127.0.0.1", m_Registry.Port(), 10));
        }
        Start(0);
        MockRegistry& taker = c.alone ? development : second;
        ASSERT_TRUE(Eventually([&] { return HoldsAll(taker); }));
        // The node names its registry once the registration's run has ended, a moment after the
        // registry holds everything.
        const std::string expected = "127.0.0.1:" + std::to_string(taker.Port());
        EXPECT_TRUE(Eventually([&] { return m_Node.GetRegistry() == expected; })) << m_Node.GetRegistry();
        if (!c.alone) {
            EXPECT_GE(m_Registry.Count("POST", RESOURCE), 1u);
            EXPECT_EQ(development.Calls().size(), 0u);
        }
        m_Node.StopNmos();
        EXPECT_EQ(taker.Query("nodes").size(), 0u);
        m_Registry.Fault("{}");
    }
}

TEST_F(NmosRegistryTest, RegistryWithoutV13OverPlainHttpIsSkippedAndTheNodeAnnouncesItself)
{
    const std::vector<std::map<std::string, std::string>> txts = {
        {{"api_proto", "http"}, {"api_auth", "false"}, {"pri", "10"}},
        {{"api_proto", "http"}, {"api_ver", "v1.2"}, {"api_auth", "false"}, {"pri", "10"}},
        {{"api_proto", "https"}, {"api_ver", "v1.3"}, {"api_auth", "false"}, {"pri", "10"}},
        {{"api_proto", "http"}, {"api_ver", "v1.3"}, {"api_auth", "true"}, {"pri", "10"}},
    };
    for (const auto& txt : txts) {
        auto instance = FakeDnsSd::Registry("r", "127.0.0.1", m_Registry.Port(), 10);
        instance.txt = txt;
        m_DnsSd->Add(REGISTER, "local", instance);
    }
    Start(0);
    ASSERT_TRUE(Eventually([&] { return m_DnsSd->Published("_nmos-node._tcp").has_value(); }));
    const auto node = *m_DnsSd->Published("_nmos-node._tcp");
    EXPECT_EQ(node.name, "unit-1");
    EXPECT_EQ(node.port, m_Node.GetPort());
    EXPECT_EQ(node.txt.at("api_proto"), "http");
    EXPECT_EQ(node.txt.at("api_ver"), "v1.3");
    EXPECT_EQ(node.txt.at("api_auth"), "false");
    EXPECT_EQ(node.txt.count("ver_snd"), 1u);
    ASSERT_TRUE(Eventually([&] { return m_DnsSd->Browsed().size() >= 3; }));
    EXPECT_EQ(m_Registry.Calls().size(), 0u);

    // A registry that appears is used, and the announcement goes.
    m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("good", "127.0.0.1", m_Registry.Port(), 50));
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); })) << m_Registry.Calls().dump(1);
    EXPECT_TRUE(Eventually([&] { return !m_DnsSd->Published("_nmos-node._tcp").has_value(); }));
}

TEST_F(NmosRegistryTest, ManualNameThatResolvesToNothingIsRetriedUntilItResolves)
{
    TestSupport::LogCapture log("sw.nmos.registration");
    Start(1, "registry.sim.local");
    ASSERT_TRUE(Eventually([&] { return log.Count("resolves to no address") >= 2; }));
    m_DnsSd->AddHost("registry.sim.local", "127.0.0.1");
    EXPECT_TRUE(Eventually([&] { return HoldsAll(m_Registry); }));
}

TEST_F(NmosRegistryTest, StopNmosDuringAHangingPostReturnsWithinThreeSeconds)
{
    m_Options = Nmos::RegistrationClient::Options_t{};
    m_Registry.Fault(R"({"method": "POST", "status": 0, "delay": 10.0, "count": -1})");
    Start(1);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", RESOURCE) >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    m_Node.StopNmos();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// The registries of one cluster (one mock, several ports) with the node's priorities: the first
// front as the last choice, since it also answers the test's own requests.
class NmosRegistryFailoverTest : public NmosRegistryTest {
protected:
    void Announce(const MockRegistry& cluster)
    {
        m_DnsSd->Clear();
        m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("first", "127.0.0.1", cluster.Port(1), 10));
        m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("second", "127.0.0.1", cluster.Port(2), 20));
        m_DnsSd->Add(REGISTER, "local", FakeDnsSd::Registry("third", "127.0.0.1", cluster.Port(0), 30));
    }
    static std::string At(const MockRegistry& cluster, size_t front)
    {
        return "127.0.0.1:" + std::to_string(cluster.Port(front));
    }
};

// The first word with the next registry is a heartbeat: a registry that still holds the node
// gets no POST; one that forgot it answers 404 and gets everything, parents first.
TEST_F(NmosRegistryFailoverTest, FailoverStartsWithAHeartbeatAndOnlyA404RegistersAgain)
{
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "the cluster forgot the node" : "the cluster holds the node");
        MockRegistry cluster("127.0.0.1", 3);
        ASSERT_TRUE(cluster.IsRunning()) << cluster.Why();
        Announce(cluster);
        Start(0);
        ASSERT_TRUE(Eventually([&] { return HoldsAll(cluster); }));
        ASSERT_TRUE(Eventually([&] { return m_Node.GetRegistry() == At(cluster, 1); }));
        const std::string first = std::to_string(cluster.Port(1));
        if (forgotten) {
            // The first front keeps answering the heartbeats while the cluster forgets the node, so
            // that the node learns of it only from the second, however late the test's DELETE is.
            cluster.Fault(R"({"method": "POST", "path": ")" + std::string(HEALTH) +
                          R"(", "status": 200, "body": "{\"health\": \"0\"}", "count": -1, "port": )" + first + "}");
            TestSupport::NmosHttpClient client;
            ASSERT_EQ(client
                          .Request("DELETE",
                                   cluster.Url(std::string(RESOURCE) + "/nodes/" + m_Node.GetResourceUuid("node", "")))
                          .status,
                      204);
        }
        cluster.Fault(R"({"status": 503, "count": -1, "port": )" + first + "}");
        ASSERT_TRUE(Eventually([&] { return m_Node.GetRegistry() == At(cluster, 2); }));
        ASSERT_TRUE(Eventually([&] { return HoldsAll(cluster); }));
        const nlohmann::json calls = cluster.CallsAt(cluster.Port(2));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0]["path"], HEALTH + m_Node.GetResourceUuid("node", "")) << calls.dump(1);
        EXPECT_EQ(calls[0]["status"], forgotten ? 404 : 200) << calls.dump(1);
        std::vector<std::string> posted;
        for (const auto& call : calls) {
            if (call["path"] == RESOURCE) {
                EXPECT_EQ(call["status"], 201) << call.dump();
                posted.push_back(call["type"]);
            }
        }
        const std::vector<std::string> all = {"node", "device", "source", "source",  "flow",
                                              "flow", "sender", "sender", "receiver"};
        EXPECT_EQ(posted, forgotten ? all : std::vector<std::string>{});
        for (const auto& call : cluster.CallsAt(cluster.Port(0))) {
            EXPECT_NE(call["method"], "POST") << "the node stays with the second: " << call.dump();
        }
        m_Node.StopNmos();
    }
}

// A heartbeat that fails in any way moves the node on; it does not stay with a dead registry.
TEST_F(NmosRegistryFailoverTest, FailingHeartbeatMovesTheNodeToTheNextRegistry)
{
    const std::string health = HEALTH;
    const struct {
        const char* name;
        std::string fault; // empty: the registry stops listening
    } cases[] = {
        {"500", R"({"method": "POST", "path": ")" + health + R"(", "status": 500, "count": -1, "port": )"},
        {"time-out",
         R"({"method": "POST", "path": ")" + health + R"(", "status": 0, "delay": 3.0, "count": -1, "port": )"},
        {"refused", ""},
    };
    m_Options.requestTimeout = 1000ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockRegistry cluster("127.0.0.1", 3);
        ASSERT_TRUE(cluster.IsRunning()) << cluster.Why();
        Announce(cluster);
        Start(0);
        ASSERT_TRUE(Eventually([&] { return m_Node.GetRegistry() == At(cluster, 1); }));
        ASSERT_TRUE(Eventually([&] { return cluster.Count("POST", HEALTH, 200) >= 1; }));
        if (c.fault.empty()) {
            cluster.Close(cluster.Port(1));
        } else {
            cluster.Fault(c.fault + std::to_string(cluster.Port(1)) + "}");
        }
        EXPECT_TRUE(Eventually([&] { return m_Node.GetRegistry() == At(cluster, 2); })) << m_Node.GetRegistry();
        EXPECT_TRUE(Eventually([&] {
            size_t beats = 0;
            for (const auto& call : cluster.CallsAt(cluster.Port(2))) {
                beats += call["path"].get<std::string>().rfind(HEALTH, 0) == 0 && call["status"] == 200 ? 1 : 0;
            }
            return beats >= 2;
        })) << "heartbeats go to the second";
        m_Node.StopNmos();
    }
}

// A 200 to the node's first POST shows a registration left from before: the node is deleted
// (and with it what was left under it) and everything registered again.
TEST_F(NmosRegistryTest, NodeHeldFromBeforeIsDeletedAndRegisteredAgainWithItsChildren)
{
    Start(1);
    ASSERT_TRUE(Eventually([&] { return HoldsAll(m_Registry); }));
    // Gone without unregistering, as after a power cut; one sender less when it comes back.
    m_Registry.Fault(R"({"method": "DELETE", "status": 500, "count": -1})");
    m_Node.StopNmos();
    m_Registry.Fault("{}");
    ASSERT_EQ(m_Registry.Query("senders").size(), 2u);
    Nmos::VideoSender_t video;
    video.deviceName = "R-KTX-4";
    video.id = "Video_sender.2";
    m_Node.UpdateVideoSender(Nmos::UPDATE_REMOVE, video, false, false);
    const size_t before = m_Registry.Calls().size();
    ASSERT_TRUE(m_Node.StartNmos());
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", RESOURCE, 201) >= 9 + 6; }))
        << m_Registry.Calls().dump(1);
    // One reading of the calls: the node's heartbeats keep adding to them, and a loop that asked
    // the registry for the whole list at each step could fall behind them for good.
    const nlohmann::json calls = m_Registry.Calls();
    std::vector<std::string> after;
    for (size_t i = before; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call["path"].get<std::string>().rfind(HEALTH, 0) != 0) {
            after.push_back(call["method"].get<std::string>() + " " + call["type"].get<std::string>() + " " +
                            std::to_string(call["status"].get<int>()));
        }
    }
    const std::vector<std::string> expected = {"POST node 200",   "DELETE node 204",  "POST node 201",
                                               "POST device 201", "POST source 201",  "POST flow 201",
                                               "POST sender 201", "POST receiver 201"};
    EXPECT_EQ(after, expected);
    EXPECT_EQ(m_Registry.Query("senders").size(), 1u) << "nothing stale left";
    EXPECT_EQ(m_Registry.Query("flows").size(), 1u);
}

// Heartbeats and DELETEs have no body and name no type for it; registrations are JSON.
TEST_F(NmosRegistryTest, RequestsWithoutABodyNameNoContentType)
{
    Start(1);
    ASSERT_TRUE(Eventually([&] { return m_Registry.Count("POST", HEALTH, 200) >= 1; }));
    m_Node.StopNmos();
    std::map<std::string, std::set<std::string>> types; // what each kind of request named
    for (const auto& call : m_Registry.Calls()) {
        const std::string path = call["path"];
        const std::string kind = call["method"].get<std::string>() + (path.rfind(HEALTH, 0) == 0 ? " health" : "");
        std::string type = "(none)";
        for (const auto& [name, value] : call["headers"].items()) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower == "content-type") {
                type = value;
            }
        }
        types[kind].insert(type);
    }
    using Set_t = std::set<std::string>;
    EXPECT_EQ(types["POST"], Set_t{"application/json"});
    EXPECT_EQ(types["POST health"], Set_t{"(none)"});
    EXPECT_EQ(types["DELETE"], Set_t{"(none)"});
}

// A registry's text reaches the log as one short line, whatever it holds.
TEST_F(NmosRegistryTest, RegistryTextIsLoggedAsOneShortLine)
{
    TestSupport::LogCapture log("sw.nmos.registration");
    const nlohmann::json fault = {{"method", "POST"},
                                  {"type", "receiver"},
                                  {"status", 400},
                                  {"count", -1},
                                  {"body", "bad\nFORGED LINE\r\x1b[2J" + std::string(60000, 'x') + "END"}};
    m_Registry.Fault(fault.dump());
    Start(1);
    ASSERT_TRUE(Eventually([&] { return log.Contains("refused receiver"); }));
    for (const std::string& line : log.Lines()) {
        if (line.find("refused receiver") == std::string::npos) {
            continue;
        }
        EXPECT_LT(line.size(), 1000u);
        EXPECT_NE(line.find("bad?FORGED LINE??[2J"), std::string::npos) << line;
        EXPECT_EQ(line.find("END"), std::string::npos) << "cut short";
        EXPECT_NE(line.find("(60023 bytes)"), std::string::npos) << line;
    }
}

} // namespace NmosRegistryTestFile
