// The node served over HTTP: documents validated against the public IS-04 schemas for a
// transmitter and a receiver, the private-control endpoint fed by curl, the error answers,
// stop and start, a port that cannot be bound, and readers while records change.
#include "nmos/NmosConfigurator.h"

#include "support/ChildProcess.h"
#include "support/NmosHttpClient.h"
#include "support/NmosSchema.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace NmosServerTestFile {

const char* const VIDEO_CAPS = R"({"constraint_sets": [{
  "urn:x-nmos:cap:meta:label": "1080p Format Group as per VSF TR-05:2018",
  "urn:x-nmos:cap:meta:preference": 0, "urn:x-nmos:cap:meta:enabled": true,
  "urn:x-nmos:cap:format:media_type": {"enum": ["video/jxsv"]},
  "urn:x-nmos:cap:format:grain_rate": {"enum": [{"numerator": 25, "denominator": 1}]}}]})";

// Builds one transport leg with a fixed mediaCode of 112. The address is parsed from the dotted
// string, and pathPort is set apart from the media port, so the two legs from BothLegs share port
// 5004 and differ only in address and pathPort (8000 and 8001).
Nmos::ConnectionConfig_t Leg(const char* address, uint16_t port, uint16_t pathPort)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = 112;
    leg.pathPort = pathPort;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = port;
    return leg;
}

// Fills the fields that every sender and receiver record used here shares, so it works for any
// record type with these members. The device name matches the device added in SetUp, and both
// interfaces are set, which is why a sender's interface_bindings is expected as ["eth0","eth1"].
template <typename Record>
void BothLegs(Record& record)
{
    record.deviceName = "R-KTX-4";
    record.primary = Leg("239.1.1.1", 5004, 8000);
    record.secondary = Leg("239.2.1.1", 5004, 8001);
    record.primaryInterface = "eth0";
    record.secondaryInterface = "eth1";
    // The group hint tag value is a list of strings, and every record built through this helper
    // carries the same one.
    record.tags["urn:x-nmos:tag:grouphint/v1.0"] = {"group 1:Video"};
}

class NmosServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Nmos::GeneralConfig_t config;
        config.name = "unit-1";
        config.label = "unit-1";
        config.port = 0;
        Nmos::GeneralConfig_t::EthNic_t eth0{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")),
                                             XP::CIpAddress(std::string("127.0.0.1"))};
        Nmos::GeneralConfig_t::EthNic_t eth1{"eth1", "Port 2", XP::CMacAddress(std::string("00:1B:C5:00:00:02")),
                                             XP::CIpAddress(std::string("0.0.0.0"))};
        config.nics = {eth0, eth1};
        // The transmitter test expects the second clock to come out of /self as ref_type
        // "internal", and the first to carry the PTP status it sets.
        config.clocks = {{"clk0", 1}, {"clk1", 0}};
        m_Node.SetGeneralConfig(config);
        Nmos::Device_t device;
        device.deviceName = "R-KTX-4";
        device.label = "unit-1";
        device.tags["deviceType"] = {"TX"};
        // Only one device is ever added, so the transmitter test expects /devices to list exactly
        // one.
        m_Node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
        ASSERT_TRUE(m_Node.StartNmos());
        ASSERT_NE(m_Node.GetPort(), 0);
    }

    // Reads the port on every call because a restart can bind a different one, and GetPort is 0
    // while the node is stopped.
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Node.GetPort()) + path;
    }

    // Two groups of three senders give six senders. The transmitter test therefore expects six
    // sources, six flows and six senders. Group 1 and group 2 take different format and sampling
    // values, and the test expects group 2's flow to report media_type video/H264.
    void AddTransmitter()
    {
        for (int group : {1, 2}) {
            Nmos::VideoSender_t video;
            BothLegs(video);
            video.id = "Video_sender." + std::to_string(group);
            video.format = group == 1 ? 4 : 2;
            video.frameRate = 2;
            video.sampling = group == 1 ? 3 : 2;
            video.capabilities = VIDEO_CAPS;
            m_Node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
            Nmos::AudioSender_t audio;
            BothLegs(audio);
            audio.id = "Audio_sender." + std::to_string(group);
            audio.channelCount = 2;
            m_Node.UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);
            Nmos::AncSender_t anc;
            BothLegs(anc);
            anc.id = "Anc_sender." + std::to_string(group);
            // This capability text is not JSON, and the transmitter test expects this sender's
            // caps to come out as an empty object.
            anc.capabilities = "not json";
            m_Node.UpdateAncSender(Nmos::UPDATE_ADD, anc, false);
        }
    }

    // Every document of the list, each fetched by its id, queued for one run of the validator.
    void QueueList(const std::string& kind, const std::string& schema, size_t count)
    {
        TestSupport::NmosHttpClient client;
        // The list is fetched first, and each element's id then drives one single-resource
        // request.
        const auto list = client.Get(Url("/x-nmos/node/v1.3/" + kind + "/"));
        ASSERT_EQ(list.status, 200) << kind;
        const auto documents = nlohmann::json::parse(list.body);
        // An ASSERT inside this void helper returns from the helper only, so a wrong count ends
        // the queueing for this kind.
        ASSERT_EQ(documents.size(), count) << kind;
        for (const auto& document : documents) {
            const auto one = client.Get(Url("/x-nmos/node/v1.3/" + kind + "/" + document["id"].get<std::string>()));
            ASSERT_EQ(one.status, 200);
            // The single-resource reply must equal the element from the list, so both views of a
            // resource agree.
            EXPECT_EQ(nlohmann::json::parse(one.body), document);
            // The raw body is queued, so the validator sees exactly the text that was served.
            m_Checks.emplace_back(schema, one.body);
        }
    }

    static void SkipWithoutSchemas()
    {
        std::string why;
        // When the schema files cannot be used, Available fills why with the reason, and that
        // reason becomes the skip message.
        if (!TestSupport::NmosSchema::Available(&why)) {
            GTEST_SKIP() << why;
        }
    }

    // Declared before m_Node, so it is built first and torn down after the node. The log file and
    // the curl body file are written and read through it.
    TestSupport::TempRoot m_Root;
    Nmos::NmosConfigurator m_Node;
    // Pairs of schema path and served body, collected across a test and then validated together by
    // one CheckAll call. CheckAll is expected to return an empty string when every document
    // passes.
    std::vector<std::pair<std::string, std::string>> m_Checks;
};

TEST_F(NmosServerFixture, SchemaTransmitterDocumentsAreValidIsFourDocuments)
{
    SkipWithoutSchemas();
    AddTransmitter();
    // The grandmaster id is given upper case, and /self is expected to report it lower case.
    m_Node.SetPtpStatus({true, "00-1B-C5-FF-FE-0A-0B-0C"});
    TestSupport::NmosHttpClient client;
    const auto base = client.Get(Url("/x-nmos/node/v1.3/"));
    ASSERT_EQ(base.status, 200);
    m_Checks.emplace_back("is-04/nodeapi-base.json", base.body);
    const auto self = client.Get(Url("/x-nmos/node/v1.3/self"));
    ASSERT_EQ(self.status, 200);
    m_Checks.emplace_back("is-04/node.json", self.body);
    const auto node = nlohmann::json::parse(self.body);
    EXPECT_EQ(node["clocks"][0]["gmid"], "00-1b-c5-ff-fe-0a-0b-0c");
    EXPECT_EQ(node["clocks"][0]["locked"], true);
    EXPECT_EQ(node["clocks"][1]["ref_type"], "internal");
    // port_id is derived from eth1's MAC: colons become dashes and letters are lowered, so
    // "00:1B:C5:00:00:02" gives "00-1b-c5-00-00-02".
    EXPECT_EQ(node["interfaces"][1]["port_id"], "00-1b-c5-00-00-02");
    // The advertised endpoint must carry the port actually bound, not the configured 0.
    EXPECT_EQ(node["api"]["endpoints"][0]["port"], m_Node.GetPort());

    QueueList("devices", "is-04/device.json", 1);
    QueueList("sources", "is-04/source.json", 6);
    QueueList("flows", "is-04/flow.json", 6);
    QueueList("senders", "is-04/sender.json", 6);
    // One validator run covers the base, self and every list element queued above.
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(m_Checks), "");

    // GetResourceUuid maps a record id such as "Video_sender.2" to the uuid the API serves it
    // under.
    const auto flow = nlohmann::json::parse(
        client.Get(Url("/x-nmos/node/v1.3/flows/" + m_Node.GetResourceUuid("flow", "Video_sender.2"))).body);
    EXPECT_EQ(flow["media_type"], "video/H264");
    EXPECT_EQ(flow["grain_rate"]["numerator"], 25);
    const auto sender = nlohmann::json::parse(
        client.Get(Url("/x-nmos/node/v1.3/senders/" + m_Node.GetResourceUuid("sender", "Video_sender.1"))).body);
    EXPECT_EQ(sender["interface_bindings"], nlohmann::json::array({"eth0", "eth1"}));
    EXPECT_EQ(sender["caps"]["constraint_sets"][0]["urn:x-nmos:cap:format:media_type"]["enum"][0], "video/jxsv");
    const auto anc = nlohmann::json::parse(
        client.Get(Url("/x-nmos/node/v1.3/senders/" + m_Node.GetResourceUuid("sender", "Anc_sender.1"))).body);
    // The unparsable capability text of the anc sender yields an empty caps object rather than an
    // error.
    EXPECT_EQ(anc["caps"], nlohmann::json::object());
}

TEST_F(NmosServerFixture, SchemaReceiverDocumentsAreValidIsFourDocuments)
{
    SkipWithoutSchemas();
    Nmos::VideoReceiver_t video;
    BothLegs(video);
    video.id = "Video_receiver.1";
    m_Node.UpdateVideoReceiver(Nmos::UPDATE_ADD, video, false, false);
    Nmos::AudioReceiver_t audio;
    BothLegs(audio);
    audio.id = "Audio_receiver.1";
    m_Node.UpdateAudioReceiver(Nmos::UPDATE_ADD, audio, false, false);
    Nmos::AncReceiver_t anc;
    BothLegs(anc);
    anc.id = "Anc_receiver.1";
    m_Node.UpdateAncReceiver(Nmos::UPDATE_ADD, anc, false);
    TestSupport::NmosHttpClient client;
    // The /self body is queued without a status check, so a failing request shows up as a schema
    // failure.
    m_Checks.emplace_back("is-04/node.json", client.Get(Url("/x-nmos/node/v1.3/self")).body);
    QueueList("receivers", "is-04/receiver.json", 3);
    // No senders were added here, so the list must be empty. Passing 0 still checks that the list
    // answers 200 and parses.
    QueueList("senders", "is-04/sender.json", 0);
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(m_Checks), "");
}

// Collects private-control callbacks. lock guards received, and calls is atomic so other threads
// can poll it without taking the lock.
struct PrivateCtlSubscriber {
    std::mutex lock;
    std::vector<Nmos::NmosBroadcaster::PrivateCtlStatus_t> received;
    std::atomic<int> calls{0};
    void On(const Nmos::NmosBroadcaster::PrivateCtlStatus_t& status)
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(status);
        ++calls;
    }
};

TEST_F(NmosServerFixture, CurlPostOfPrivateControlReachesTheSubscriberWithTextAndAddress)
{
    PrivateCtlSubscriber subscriber;
    // The subscription is a pair of object pointer and member function; unsubscribing later uses
    // the same pair.
    m_Node.SubscribePrivateCtl({&subscriber, &PrivateCtlSubscriber::On});
    std::string output;
    // curl writes only the HTTP status via -w and drops the body with -o /dev/null; Run must
    // return 0 for the exit status of curl.
    ASSERT_EQ(TestSupport::ChildProcess::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                                              "ReStartVcuGop", Url("/x-nmos-ext/privateCtl")},
                                             &output),
              0);
    EXPECT_EQ(output, "200");
    {
        std::lock_guard<std::mutex> guard(subscriber.lock);
        // Checked right after curl returns, with no wait, so the subscriber must have been called
        // before the reply was sent.
        ASSERT_EQ(subscriber.received.size(), 1u);
        EXPECT_EQ(subscriber.received[0].message, "ReStartVcuGop");
        // senderAddress is the peer address of the request, here loopback.
        EXPECT_EQ(subscriber.received[0].senderAddress, "127.0.0.1");
    }
    // A 2048-byte body is expected to be refused with 413, and calls staying at 1 shows an
    // oversized body never reaches the subscriber.
    const std::string big = m_Root.WriteFile("/tmp/big.bin", std::string(2048, 'x'));
    ASSERT_EQ(TestSupport::ChildProcess::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                                              "@" + big, Url("/x-nmos-ext/privateCtl")},
                                             &output),
              0);
    EXPECT_EQ(output, "413");
    EXPECT_EQ(subscriber.calls.load(), 1);
    m_Node.UnsubscribePrivateCtl({&subscriber, &PrivateCtlSubscriber::On});
}

// One error request: method, path, and the status expected both in the reply and in the body's
// "code" field.
struct ErrorCase {
    const char* method;
    const char* path;
    long status;
};

TEST_F(NmosServerFixture, UnknownPathsAndIdsAre404OtherMethods405WithErrorBodiesAndCors)
{
    // These cover an unknown uuid, another version, another API, an extra path segment and a path
    // outside the API, all 404. They also cover wrong methods on existing paths, which answer 405.
    const ErrorCase cases[] = {
        {"GET", "/x-nmos/node/v1.3/senders/00000000-0000-5000-8000-000000000000", 404},
        {"GET", "/x-nmos/node/v1.2/", 404},
        {"GET", "/x-nmos/query/v1.3/", 404},
        {"GET", "/x-nmos/node/v1.3/senders/a/b", 404},
        {"GET", "/etc/passwd", 404},
        {"DELETE", "/x-nmos/node/v1.3/self", 405},
        {"PUT", "/x-nmos/node/v1.3/senders/", 405},
        {"POST", "/x-nmos/node/v1.3/devices", 405},
        {"GET", "/x-nmos-ext/privateCtl", 405},
    };
    TestSupport::NmosHttpClient client;
    for (const auto& c : cases) {
        const auto reply = client.Request(c.method, Url(c.path));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_EQ(body.value("code", 0), c.status) << reply.body;
        // Error replies carry the CORS header as well, not only successful ones.
        EXPECT_NE(reply.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
    }
    const auto options = client.Request("OPTIONS", Url("/x-nmos/node/v1.3/senders/"));
    EXPECT_EQ(options.status, 200);
    // A browser's preflight must allow IS-05's PATCH and IS-11's PUT and DELETE too.
    EXPECT_NE(options.headers.find("Access-Control-Allow-Methods: GET, HEAD, OPTIONS, POST, PATCH, PUT, DELETE"),
              std::string::npos)
        << options.headers;
    const auto head = client.Request("HEAD", Url("/x-nmos/node/v1.3/self"));
    EXPECT_EQ(head.status, 200);
    // HEAD answers like GET but with an empty body.
    EXPECT_TRUE(head.body.empty());
    const auto listing = client.Get(Url("/x-nmos/node"));
    // Without a trailing slash, the node API root lists its only version.
    EXPECT_EQ(listing.body, R"(["v1.3/"])");
}

TEST_F(NmosServerFixture, RequestsAreLoggedOneLineEachEvenWithLineBreaksInThePath)
{
    // The log file path is resolved through the temporary root, which ReadFile below uses too.
    m_Node.EnableLibNmosPrintFunc("/var/log/server/nmos.log", 1 << 20);
    m_Node.SetNmosLogLevel(Nmos::NMOS_LOG_INFO);
    TestSupport::NmosHttpClient client;
    EXPECT_EQ(client.Get(Url("/x-nmos/node/v1.3/self")).status, 200);
    // %0A is an encoded line break. The log must show it as "?" and never start a new line with
    // the injected text.
    EXPECT_EQ(client.Get(Url("/x%0Ainjected%20200")).status, 404);
    const std::string log = m_Root.ReadFile("/var/log/server/nmos.log");
    // One line per request: method, path, peer address and status.
    EXPECT_NE(log.find("request GET /x-nmos/node/v1.3/self from 127.0.0.1 200"), std::string::npos) << log;
    EXPECT_NE(log.find("request GET /x?injected"), std::string::npos) << log;
    EXPECT_EQ(log.find("\ninjected"), std::string::npos) << log;
}

TEST_F(NmosServerFixture, StopAndStartTwiceKeepTheRecordsAndAPortInUseLeavesASecondNodeStopped)
{
    AddTransmitter();
    // Two rounds check that a stop and a start can repeat. After each stop the node reports not
    // started and port 0, and after each start all six senders are still served.
    for (int round = 0; round < 2; ++round) {
        m_Node.StopNmos();
        EXPECT_FALSE(m_Node.IsStarted());
        EXPECT_EQ(m_Node.GetPort(), 0);
        ASSERT_TRUE(m_Node.StartNmos());
        TestSupport::NmosHttpClient client;
        const auto senders = client.Get(Url("/x-nmos/node/v1.3/senders"));
        ASSERT_EQ(senders.status, 200);
        EXPECT_EQ(nlohmann::json::parse(senders.body).size(), 6u);
    }
    // A second node configured with the first node's bound port cannot bind it. StartNmos returns
    // false, and the second node stays stopped with port 0.
    Nmos::NmosConfigurator second;
    Nmos::GeneralConfig_t config;
    config.port = m_Node.GetPort();
    second.SetGeneralConfig(config);
    EXPECT_FALSE(second.StartNmos());
    EXPECT_FALSE(second.IsStarted());
    EXPECT_EQ(second.GetPort(), 0);
}

TEST_F(NmosServerFixture, FourReadersWhileRecordsChangeAndASubscriberLeavesMidFiring)
{
    AddTransmitter();
    auto subscriber = std::make_unique<PrivateCtlSubscriber>();
    m_Node.SubscribePrivateCtl({subscriber.get(), &PrivateCtlSubscriber::On});
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    // Four readers loop until stop is set. Each reply that is not 200 or not parsable JSON counts
    // as a failure.
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            TestSupport::NmosHttpClient client;
            while (!stop) {
                const auto reply = client.Get(Url("/x-nmos/node/v1.3/senders/"));
                if (reply.status != 200 || !nlohmann::json::accept(reply.body)) {
                    ++failures;
                }
                ++reads;
            }
        });
    }
    // The poster keeps calling the private-control endpoint, so callbacks are in flight when the
    // subscriber leaves.
    std::thread poster([&] {
        TestSupport::NmosHttpClient client;
        while (!stop) {
            (void)client.Request("POST", Url("/x-nmos-ext/privateCtl"), "ReStartVcuGop");
        }
    });
    // Only id and bitrate are set, and UPDATE_UPDATE replaces Video_sender.1 200 times while the
    // readers run.
    Nmos::VideoSender_t video;
    video.id = "Video_sender.1";
    for (int i = 0; i < 200; ++i) {
        video.bitrate = static_cast<uint32_t>(i);
        m_Node.UpdateVideoSender(Nmos::UPDATE_UPDATE, video, false, false);
        if (i == 100) {
            // Waiting for at least one call makes sure the subscriber leaves while it is actually
            // being fired.
            ASSERT_TRUE(TestSupport::WaitFor([&] { return subscriber->calls.load() > 0; }));
            m_Node.UnsubscribePrivateCtl({subscriber.get(), &PrivateCtlSubscriber::On});
            subscriber.reset(); // a late call would now touch freed memory
        }
    }
    // At least 40 reads make sure the readers really overlapped the updates.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return reads.load() >= 40; }));
    // Each thread checks stop at the top of its loop, so it finishes its current request before it
    // can be joined.
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    poster.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(NmosServerFixture, DeprecatedReceiverTargetIsKnownAndNotImplemented)
{
    Nmos::VideoReceiver_t video;
    BothLegs(video);
    video.id = "Video_receiver.1";
    m_Node.UpdateVideoReceiver(Nmos::UPDATE_ADD, video, false, false);
    const std::string target =
        "/x-nmos/node/v1.3/receivers/" + m_Node.GetResourceUuid("receiver", "Video_receiver.1") + "/target";
    const std::string body = R"({"id":"5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01"})";
    TestSupport::NmosHttpClient client;
    const auto options = client.Request("OPTIONS", Url(target));
    EXPECT_EQ(options.status, 200);
    // OPTIONS on an existing receiver's target answers 200 and lists only PUT and OPTIONS.
    EXPECT_NE(options.headers.find("Allow: PUT, OPTIONS"), std::string::npos) << options.headers;
    // PUT on the target is known but answers 501. GET answers 405. An unknown receiver gives 404
    // for PUT and OPTIONS, and so does a receiver's uuid placed under senders.
    const struct {
        const char* method;
        std::string path;
        long status;
    } cases[] = {
        {"PUT", target, 501},
        {"GET", target, 405},
        {"PUT", "/x-nmos/node/v1.3/receivers/00000000-0000-5000-8000-000000000000/target", 404},
        {"OPTIONS", "/x-nmos/node/v1.3/receivers/00000000-0000-5000-8000-000000000000/target", 404},
        {"PUT", "/x-nmos/node/v1.3/senders/" + m_Node.GetResourceUuid("receiver", "Video_receiver.1") + "/target", 404},
    };
    for (const auto& c : cases) {
        const auto reply = client.Request(c.method, Url(c.path), body, "application/json");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false).value("code", 0), c.status) << reply.body;
    }
    // The 405 reply to GET also carries the Allow header.
    EXPECT_NE(client.Request("GET", Url(target)).headers.find("Allow: PUT, OPTIONS"), std::string::npos);
}

TEST_F(NmosServerFixture, VideoFlowCarriesItsBitRateUnderBitRate)
{
    Nmos::VideoSender_t video;
    BothLegs(video);
    video.id = "Video_sender.1";
    video.format = 2;
    video.bitrate = 25000;
    m_Node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
    TestSupport::NmosHttpClient client;
    const auto reply = client.Get(Url("/x-nmos/node/v1.3/flows/" + m_Node.GetResourceUuid("flow", "Video_sender.1")));
    ASSERT_EQ(reply.status, 200);
    const auto flow = nlohmann::json::parse(reply.body);
    // The bitrate field is served as bit_rate, and neither other spelling appears in the flow.
    EXPECT_EQ(flow.value("bit_rate", 0), 25000);
    EXPECT_FALSE(flow.contains("bitrate"));
    EXPECT_FALSE(flow.contains("bitRate"));
}

} // namespace NmosServerTestFile
