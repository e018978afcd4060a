// Peer discovery between two nodes in one process on loopback, seeing each other through
// FakeDnsSd, rounds moved by virtual time: what A reports of B, B going, a report for every
// subscribe, a silent socket skipped, a peer that stops answering dropped after three rounds, an
// answer over the limit refused, and peers taken from the registry's Query API once registered.
#include "nmos/NodeModel.h"
#include "support/FirmwareHttpServer.h"
#include "support/LogCapture.h"
#include "support/MockRegistry.h"
#include "support/NmosPeerNode.h"
#include "support/NmosPeerRig.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NmosPeerDiscoveryTestFile {

using nlohmann::json;
using Nmos::NmosBroadcaster::DeviceInfo_t;
using Nmos::NmosBroadcaster::StreamInfo_t;
using TestSupport::NmosPeerRig;
using namespace std::chrono_literals;

// A TCP socket on 127.0.0.1 that takes connections (the kernel does) and never answers.
class SilentSocket {
public:
    SilentSocket()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_Fd, 16) == 0 && ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_Port = ntohs(address.sin_port);
        }
    }
    ~SilentSocket()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

class NmosPeerDiscoveryTest : public ::testing::Test {
protected:
    const StreamInfo_t* Find(const std::vector<StreamInfo_t>& streams, const std::string& id)
    {
        for (const auto& stream : streams) {
            if (stream.id == id) {
                return &stream;
            }
        }
        return nullptr;
    }
    bool ListsB() { return rig.LastReport().devices.count(rig.NodeId(rig.B())) == 1; }

    XP::CManualClockScope clock;
    NmosPeerRig rig;
};

TEST_F(NmosPeerDiscoveryTest, ReportListsPeerWithDevicesStreamsTransportsAndTags)
{
    rig.Start();
    ASSERT_TRUE(rig.NextRound());
    const auto report = rig.LastReport();
    ASSERT_EQ(report.devices.size(), 1u) << "A leaves itself out";
    ASSERT_EQ(report.devices.count(rig.NodeId(rig.B())), 1u);
    const DeviceInfo_t& b = report.devices.at(rig.NodeId(rig.B()));
    EXPECT_EQ(b.ip, "127.0.0.1");
    EXPECT_EQ(b.port, rig.B().GetPort());
    EXPECT_EQ(b.name, "unit-b");
    const std::string deviceId = rig.B().GetResourceUuid("device", "R-KTX-4");
    ASSERT_EQ(b.deviceIds, std::vector<std::string>{deviceId});
    EXPECT_EQ(b.senderCount, 2);
    EXPECT_EQ(b.receiverCount, 1);

    const std::string videoId = rig.Dotted(rig.B(), "sender", "Video_sender.1");
    const std::string audioId = rig.Dotted(rig.B(), "sender", "Audio_sender.1");
    const std::string receiverId = rig.Dotted(rig.B(), "receiver", "Video_receiver.1");
    struct Case_t {
        const std::vector<StreamInfo_t>* list;
        std::string id;
        int32_t mediaType;
        int32_t format;
        std::string ip;
        int32_t port;
    };
    const Case_t cases[] = {
        {&b.senders, videoId, Nmos::MEDIA_TYPE_VIDEO, 4, "239.10.0.1", 5004},
        {&b.senders, audioId, Nmos::MEDIA_TYPE_AUDIO, 7, "239.10.0.2", 5006},
        {&b.receivers, receiverId, Nmos::MEDIA_TYPE_VIDEO, 4, "127.0.0.1", 5010},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(std::count(c.id.begin(), c.id.end(), '.'), 3) << "dotted";
        const StreamInfo_t* stream = Find(*c.list, c.id);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->deviceId, deviceId);
        EXPECT_EQ(stream->mediaType, c.mediaType);
        EXPECT_EQ(stream->format, c.format);
        ASSERT_EQ(stream->transports.size(), 1u);
        EXPECT_EQ(stream->transports[0].destinationIp, c.ip);
        EXPECT_EQ(stream->transports[0].destinationPort, c.port);
        EXPECT_EQ(stream->transports[0].macAddress, "00:1b:c5:00:00:0b");
        ASSERT_EQ(b.tags.count(c.id), 1u);
    }
    EXPECT_EQ(json::parse(b.tags.at(deviceId)),
              json::parse(R"({"deviceNmosName": ["unit-b-dev"], "deviceSupportKvm": ["1"]})"));
    EXPECT_EQ(json::parse(b.tags.at(videoId)), json::parse(R"({"streamMode": ["2"], "streamInst": [".1.1.1.1"]})"));
    EXPECT_EQ(json::parse(b.tags.at(audioId)), json::object());
}

TEST_F(NmosPeerDiscoveryTest, PeerThatGoesIsMissingFromTheNextReportAndEverySubscribeBringsOne)
{
    rig.Start();
    ASSERT_TRUE(rig.NextRound());
    ASSERT_TRUE(ListsB());
    const size_t before = rig.Reports().size();
    // Nothing changed: a round without a subscribe reports nothing.
    XP::CClock::Advance(NmosPeerRig::INTERVAL_MS);
    ASSERT_TRUE(rig.NextRound()) << "a subscribe brings a report though nothing changed";
    EXPECT_EQ(rig.Reports().size(), before + 1);
    EXPECT_EQ(rig.Reports().back(), rig.Reports()[before - 1]);

    rig.OnlyA();
    XP::CClock::Advance(NmosPeerRig::INTERVAL_MS);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !ListsB(); }));
    EXPECT_TRUE(rig.LastReport().devices.empty());
}

TEST_F(NmosPeerDiscoveryTest, SilentPeerIsSkippedAfterTheTimeOutAndAMuteOneDroppedAfterThreeRounds)
{
    SilentSocket silent;
    ASSERT_NE(silent.Port(), 0);
    rig.Start();
    rig.Announce("silent", silent.Port());
    for (int round = 0; round < 3; ++round) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(rig.NextRound());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "one time-out a round";
        EXPECT_TRUE(ListsB());
        EXPECT_EQ(rig.LastReport().devices.size(), 1u);
    }

    rig.B().StopNmos(); // still announced, no longer answering
    ASSERT_TRUE(rig.NextRound());
    EXPECT_TRUE(ListsB()) << "kept after one missed round";
    ASSERT_TRUE(rig.NextRound());
    EXPECT_TRUE(ListsB()) << "kept after two";

    ASSERT_TRUE(rig.NextRound());
    EXPECT_FALSE(ListsB()) << "dropped after three";
}

TEST_F(NmosPeerDiscoveryTest, AnswerOverTheLimitIsRefusedWithOneLine)
{
    const TestSupport::TempRoot files;
    const std::string self = files("/www/x-nmos/node/v1.3/self");
    std::filesystem::create_directories(std::filesystem::path(self).parent_path());
    std::ofstream(self) << std::string(2 * 1024 * 1024, ' ') << "{}";
    TestSupport::FirmwareHttpServer big(files("/www"));
    ASSERT_NE(big.Port(), 0);
    TestSupport::LogCapture log("sw.nmos.peers");
    rig.Start();
    rig.Announce("big", static_cast<uint16_t>(big.Port()));
    ASSERT_TRUE(rig.NextRound());
    EXPECT_TRUE(ListsB());
    EXPECT_EQ(rig.LastReport().devices.size(), 1u);
    ASSERT_TRUE(rig.NextRound());
    ASSERT_TRUE(rig.NextRound());
    EXPECT_GE(big.Requests(), 3);
    // Three rounds of A's, and B reads the large answer too: one line from each node at most.
    EXPECT_GE(log.Count("self refused: answer over 1048576 bytes"), 1u);
    EXPECT_LE(log.Count("self refused: answer over 1048576 bytes"), 2u) << "repeats held back";
}

TEST_F(NmosPeerDiscoveryTest, RegisteredNodesTakeThePeersFromTheQueryApi)
{
    TestSupport::MockRegistry registry;
    ASSERT_TRUE(registry.IsRunning()) << registry.Why();
    rig.DnsSd().Add("_nmos-register._tcp", "local",
                    TestSupport::FakeDnsSd::Registry("r1", "127.0.0.1", registry.Port(), 20));
    rig.Start();
    // No node announcements: B can only be found through the registry.
    rig.DnsSd().Clear();
    rig.DnsSd().Add("_nmos-register._tcp", "local",
                    TestSupport::FakeDnsSd::Registry("r1", "127.0.0.1", registry.Port(), 20));
    // Two nodes registering with a Python registry: on a loaded machine that takes seconds.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !rig.A().GetRegistry().empty() && !rig.B().GetRegistry().empty(); },
                                     30s, 20ms));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return registry.Query("senders").size() >= 4; }, 30s, 20ms));
    ASSERT_TRUE(rig.NextRound());
    EXPECT_TRUE(ListsB());
    EXPECT_EQ(rig.LastReport().devices.size(), 1u);
}

// A peer whose answer nests 120,000 deep (240 KB, well under the size limit) is skipped with one
// line; the rounds go on and the other peer stays listed.
TEST_F(NmosPeerDiscoveryTest, PeerAnsweringDeepNestingIsSkippedWithOneLine)
{
    const TestSupport::TempRoot files;
    const std::string base = files("/www/x-nmos/node/v1.3/");
    for (const char* list : {"devices", "flows", "senders", "receivers"}) {
        std::filesystem::create_directories(base + list);
        std::ofstream(base + list + "/index.html") << "[]";
    }
    std::ofstream(base + "self") << R"({"id": "0f0e0d0c-0b0a-4908-8706-050403020100", "label": "deep"})";
    std::ofstream(base + "devices/index.html") << R"([{"id": "1f0e0d0c-0b0a-4908-8706-050403020100", "tags": {"deep": )"
                                               << std::string(120000, '[') << std::string(120000, ']') << "}}]";
    TestSupport::FirmwareHttpServer deep(files("/www"));
    ASSERT_NE(deep.Port(), 0);
    TestSupport::LogCapture log("sw.nmos.peers");
    rig.Start();
    rig.Announce("deep", static_cast<uint16_t>(deep.Port()));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(rig.NextRound());
        EXPECT_TRUE(ListsB());
        EXPECT_EQ(rig.LastReport().devices.size(), 1u) << "the deep peer left out";
    }
    EXPECT_GE(deep.Requests(), 6);
    // A's rounds and B's read the deep answer: one line from each node at most.
    const char* const line = "devices refused: nested deeper than 64 levels";
    EXPECT_GE(log.Count(line), 1u) << testing::PrintToString(log.Lines());
    EXPECT_LE(log.Count(line), 2u) << "repeats held back";
}

// A peer that answers nothing useful for three rounds leaves the report; it is still tried now
// and then, and is listed again within eight rounds of answering again.
TEST_F(NmosPeerDiscoveryTest, DroppedPeerIsListedAgainWithinEightRoundsOfAnsweringAgain)
{
    const TestSupport::TempRoot files;
    const std::string base = files("/www/x-nmos/node/v1.3/");
    for (const char* list : {"devices", "flows", "senders", "receivers"}) {
        std::filesystem::create_directories(base + list);
        std::ofstream(base + list + "/index.html") << "[]";
    }
    const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020101";
    const std::string self = R"({"id": ")" + id + R"(", "label": "back"})";
    std::ofstream(base + "self") << self;
    TestSupport::FirmwareHttpServer peer(files("/www"));
    ASSERT_NE(peer.Port(), 0);
    rig.Start();
    rig.Announce("back", static_cast<uint16_t>(peer.Port()));
    auto listed = [&] { return rig.LastReport().devices.count(id) == 1; };
    ASSERT_TRUE(rig.NextRound());
    ASSERT_TRUE(listed());

    std::filesystem::remove(base + "self"); // answers 404 from now on
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(rig.NextRound());
        EXPECT_EQ(listed(), round < 3) << "round " << round;
    }
    std::ofstream(base + "self") << self;
    int rounds = 0;
    while (!listed() && rounds < 8) {
        ASSERT_TRUE(rig.NextRound());
        ++rounds;
    }
    EXPECT_TRUE(listed()) << "not listed again after " << rounds << " rounds";
    EXPECT_TRUE(ListsB());
}

// 33 peers announced: 32 are read and reported, and the limit is logged once, not every round.
// A round reads them one request after another, and A and B both read them: on a loaded machine
// a request takes more than the rig's half second and a round many seconds.
TEST_F(NmosPeerDiscoveryTest, AtMostThirtyTwoPeersAreReadAndTheLimitLoggedOnce)
{
    TestSupport::LogCapture log("sw.nmos.peers");
    rig.SetRequestTimeout(5s);
    rig.Start();
    // B and 32 more.
    std::vector<std::unique_ptr<TestSupport::NmosPeerNode>> more;
    for (int i = 0; i < 32; ++i) {
        more.push_back(std::make_unique<TestSupport::NmosPeerNode>(std::make_shared<TestSupport::FakeDnsSd>()));
        ASSERT_TRUE(more.back()->Start());
        rig.Announce("more-" + std::to_string(i), more.back()->Node().GetPort());
    }
    const char* const line = "more than 32 peers: the rest left out";
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(rig.NextRound(60s));
        EXPECT_EQ(rig.LastReport().devices.size(), 32u) << "round " << round;
    }
    // B reads the same announcements in rounds of its own, which the test does not wait for: one
    // line from each node once B's round got past the limit too.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return log.Count(line) >= 2; }, 60s)) << testing::PrintToString(log.Lines());
    const size_t logged = log.Count(line);
    EXPECT_EQ(logged, 2u);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(rig.NextRound(60s));
    }
    EXPECT_EQ(log.Count(line), logged) << "not again at every round";
}

} // namespace NmosPeerDiscoveryTestFile
