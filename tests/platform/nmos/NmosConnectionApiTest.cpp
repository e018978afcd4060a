/*
 * Drives a node's IS-05 Connection API with real HTTP requests through NmosConnectionRig and
 * checks what shows in staged, in active, in the IS-04 resources and in the statuses the rig
 * collects. SetUp adds one video receiver and one video sender, which the API addresses by the
 * UUIDs the rig gives for their record ids. Tests with scheduled activations take a manual clock,
 * so virtual time moves only with CClock::Advance (milliseconds) and SleepVirtualUs
 * (microseconds), and WaitForStatuses(n) holds until n statuses have arrived. An activation due
 * earlier often serves as a marker that the activation thread has run everything due up to then.
 * TaiNs and TaiText convert the "<seconds>:<nanoseconds>" times.
 */
#include "nmos/NmosConfigurator.h"

// The IS-05 Connection API over HTTP: a receiver PATCH with a sender, an SDP and an immediate
// activation (active, the IS-04 subscription, one status with the dotted peer id, both legs
// and the SDP); a relative activation that reports only after its virtual time; master_enable
// false; a record update that rewrites active without a status; a newer PATCH and StopNmos
// cancelling a scheduled activation; bad input refused with staged unchanged; bulk requests;
// a burst of activations of one resource answered and reported each, logged a line an interval.
#include "nmos/NodeModel.h"
#include "support/LogCapture.h"
#include "support/NmosConnectionRig.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace NmosConnectionApiTestFile {

using nlohmann::json;

// Record ids; URLs use the UUIDs that m_Rig.Uuid derives from them.
const char* const RECEIVER = "Video_receiver.1";
const char* const SENDER = "Video_sender.1";
// A UUID that no resource of the node has: a receiver's peer, and an unknown id in the 404 cases.
const char* const PEER = "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01";

// A one-stream multicast SDP; given a size larger than the base, a padding attribute makes it
// exactly that long: the added line is "a=x-pad:" (8) plus the padding plus "\r\n" (2), hence the
// 10, so Sdp(4096) is 4096 bytes.
std::string Sdp(size_t size = 0)
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=peer\r\nt=0 0\r\n"
                      "m=video 5010 RTP/AVP 96\r\nc=IN IP4 239.9.9.1/64\r\n";
    if (size > sdp.size()) {
        sdp += "a=x-pad:" + std::string(size - sdp.size() - 10, 'p') + "\r\n";
    }
    return sdp;
}

json ReceiverPatch(const std::string& mode)
{
    // Two legs, the second without source_ip; immediate mode sends a null requested_time, any
    // other mode "0:200000000", i.e. 0 s + 200,000,000 ns = 200 ms, which the tests reach with
    // Advance(199) then Advance(1).
    return json{{"sender_id", PEER},
                {"master_enable", true},
                {"transport_file", {{"data", Sdp()}, {"type", "application/sdp"}}},
                {"transport_params",
                 json::array({{{"multicast_ip", "239.9.9.1"}, {"destination_port", 5010}, {"source_ip", "10.0.0.9"}},
                              {{"multicast_ip", "239.9.9.2"}, {"destination_port", 5012}}})},
                {"activation",
                 {{"mode", mode}, {"requested_time", mode == "activate_immediate" ? json() : json("0:200000000")}}}};
}

class NmosConnectionApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Rig.AddVideoReceiver(RECEIVER);
        m_Rig.AddVideoSender(SENDER);
    }

    // Appends "staged" to the path, so each path must end in a slash, as the rig's ReceiverPath
    // and SenderPath and the paths built below do.
    TestSupport::NmosHttpClient::Reply_t Patch(const std::string& path, const json& body)
    {
        return m_Rig.Http().Request("PATCH", m_Rig.Url(path + "staged"), body.dump());
    }
    json Get(const std::string& path)
    {
        const auto reply = m_Rig.Http().Get(m_Rig.Url(path));
        EXPECT_EQ(reply.status, 200) << path;
        // Parsed without exceptions, so a body that is not JSON fails the comparisons that follow
        // instead of throwing.
        return json::parse(reply.body, nullptr, false);
    }
    json Is04Receiver() { return Get("/x-nmos/node/v1.3/receivers/" + m_Rig.Uuid("receiver", RECEIVER)); }

    TestSupport::NmosConnectionRig m_Rig;
};

TEST_F(NmosConnectionApiTest, ImmediateReceiverActivationShowsInActiveInIsFourAndInOneStatus)
{
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    // Read before the PATCH, to show that an activation changes the IS-04 version.
    const std::string versionBefore = Is04Receiver()["version"];
    const auto reply = Patch(path, ReceiverPatch("activate_immediate"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["activation"]["mode"], "activate_immediate");

    const json active = Get(path + "active");
    EXPECT_EQ(active["sender_id"], PEER);
    EXPECT_EQ(active["master_enable"], true);
    EXPECT_EQ(active["transport_file"]["data"], Sdp());
    EXPECT_EQ(active["transport_params"][0]["multicast_ip"], "239.9.9.1");
    EXPECT_EQ(active["transport_params"][1]["destination_port"], 5012);
    // Not in the PATCH: the node fills in its own interface address.
    EXPECT_EQ(active["transport_params"][0]["interface_ip"], "127.0.0.1");
    EXPECT_EQ(active["activation"]["mode"], "activate_immediate");
    EXPECT_TRUE(active["activation"]["activation_time"].is_string());
    // An immediate activation clears the staged activation mode.
    EXPECT_TRUE(Get(path + "staged")["activation"]["mode"].is_null());

    const json is04 = Is04Receiver();
    EXPECT_EQ(is04["subscription"], (json{{"sender_id", PEER}, {"active", true}}));
    EXPECT_NE(is04["version"], versionBefore);

    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    const auto statuses = m_Rig.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    const auto& status = statuses[0];
    EXPECT_EQ(status.id, RECEIVER);
    EXPECT_TRUE(status.masterEnable);
    // The status carries the peer in dotted form, and FromDotted gives back the UUID.
    EXPECT_EQ(status.peerId, Nmos::NodeModel::ToDotted(PEER));
    EXPECT_EQ(Nmos::NodeModel::FromDotted(status.peerId), PEER);
    ASSERT_EQ(status.receiverConnections.size(), 2u);
    EXPECT_EQ(status.receiverConnections[0].destinationIp, "239.9.9.1");
    EXPECT_EQ(status.receiverConnections[0].destinationPort, 5010);
    EXPECT_EQ(status.receiverConnections[0].sourceIp, "10.0.0.9");
    EXPECT_EQ(status.receiverConnections[1].destinationIp, "239.9.9.2");
    EXPECT_EQ(status.receiverConnections[1].destinationPort, 5012);
    // The PATCH gave the second leg no source, so its source comes back empty.
    EXPECT_EQ(status.receiverConnections[1].sourceIp, "");
    EXPECT_EQ(status.sdp, Sdp());
    EXPECT_TRUE(status.senderConnections.empty());
}

TEST_F(NmosConnectionApiTest, RelativeActivationReportsAfterItsVirtualTimeAndNotBefore)
{
    // With a manual clock, the 200 ms activation waits for the test's Advance calls.
    XP::CManualClockScope manual;
    // A scheduled activation is answered 202, an immediate one 200.
    ASSERT_EQ(Patch(m_Rig.ReceiverPath(RECEIVER), ReceiverPatch("activate_scheduled_relative")).status, 202);
    // A sender activation due halfway shows that the activation thread has run up to then.
    const json half{{"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", "0:100000000"}}}};
    // Due at 100 ms: its status after Advance(199) proves the thread has passed that point, so a
    // missing receiver status is not just a late one.
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), half).status, 202);
    const json staged = Get(m_Rig.ReceiverPath(RECEIVER) + "staged");
    EXPECT_EQ(staged["activation"]["mode"], "activate_scheduled_relative");
    EXPECT_EQ(staged["activation"]["requested_time"], "0:200000000");

    // 199 ms in: the sender's 100 ms activation is due, the receiver's 200 ms one is not.
    XP::CClock::Advance(199);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    auto statuses = m_Rig.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, SENDER);
    EXPECT_TRUE(Get(m_Rig.ReceiverPath(RECEIVER) + "active")["sender_id"].is_null());

    // The 200th millisecond: now the receiver activates, and its staged mode is cleared.
    XP::CClock::Advance(1);
    ASSERT_TRUE(m_Rig.WaitForStatuses(2));
    statuses = m_Rig.Statuses();
    EXPECT_EQ(statuses[1].id, RECEIVER);
    EXPECT_EQ(statuses[1].peerId, Nmos::NodeModel::ToDotted(PEER));
    EXPECT_EQ(Get(m_Rig.ReceiverPath(RECEIVER) + "active")["sender_id"], PEER);
    EXPECT_TRUE(Get(m_Rig.ReceiverPath(RECEIVER) + "staged")["activation"]["mode"].is_null());
}

TEST_F(NmosConnectionApiTest, NewerPatchAndStopCancelAPendingActivation)
{
    XP::CManualClockScope manual;
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    ASSERT_EQ(Patch(path, ReceiverPatch("activate_scheduled_relative")).status, 202);
    // A PATCH without activation (200, not 202) cancels the pending scheduled one and clears the
    // staged mode.
    ASSERT_EQ(Patch(path, json{{"master_enable", false}}).status, 200);
    EXPECT_TRUE(Get(path + "staged")["activation"]["mode"].is_null());
    const json later{{"master_enable", false},
                     {"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", "0:300000000"}}}};
    // Due at 300 ms; StopNmos below must cancel it before then.
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), later).status, 202);
    // Activates the staged master_enable false; the cancelled 200 ms receiver activation never
    // reports.
    ASSERT_EQ(Patch(path, json{{"activation", {{"mode", "activate_immediate"}}}}).status, 200);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    EXPECT_FALSE(m_Rig.Statuses()[0].masterEnable);

    m_Rig.Node().StopNmos();
    // Well past the sender's 300 ms, while the node is stopped.
    XP::CClock::Advance(1000);
    ASSERT_TRUE(m_Rig.Node().StartNmos());
    // After the restart nothing is pending, and there is still only the one status from before.
    EXPECT_TRUE(Get(m_Rig.SenderPath(SENDER) + "staged")["activation"]["mode"].is_null());
    // The stopped sender activation never ran: its master_enable false staged never got active.
    EXPECT_EQ(m_Rig.Statuses().size(), 1u);
}

TEST_F(NmosConnectionApiTest, RemovedRecordTakesItsPendingActivationAlong)
{
    XP::CManualClockScope manual;
    const std::string path = m_Rig.SenderPath(SENDER);
    const json later{{"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", "0:100000000"}}}};
    ASSERT_EQ(Patch(path, later).status, 202);
    // Removing the record drops its staged endpoint, which now answers 404.
    m_Rig.Node().UpdateVideoSender(Nmos::UPDATE_REMOVE, m_Rig.VideoSender(SENDER), false, false);
    EXPECT_EQ(m_Rig.Http().Get(m_Rig.Url(path + "staged")).status, 404);
    // A receiver activation due after the sender's: the thread runs them in time order, so the
    // sender's would come first had it stayed.
    const json after{{"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", "0:150000000"}}}};
    ASSERT_EQ(Patch(m_Rig.ReceiverPath(RECEIVER), after).status, 202);
    // Past both 100 ms and 150 ms, so only the sender's removal explains the single status.
    XP::CClock::Advance(200);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    const auto statuses = m_Rig.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, RECEIVER);
}

TEST_F(NmosConnectionApiTest, ReceiverTakesTheStreamItsTransportFileDescribesUnlessParamsSayOtherwise)
{
    // Two legs: the session's address for the first, its own for the second, each with a source
    // filter; a third description has no leg to go to.
    const std::string file = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=peer\r\nc=IN IP4 239.9.8.1/64\r\nt=0 0\r\n"
                             "m=video 5020 RTP/AVP 96\r\na=source-filter: incl IN IP4 239.9.8.1 10.0.0.9\r\n"
                             "m=video 5022 RTP/AVP 96\r\nc=IN IP4 239.9.8.2/64\r\n"
                             "a=source-filter: incl IN IP4 239.9.8.2 10.0.0.10\r\n"
                             "m=video 5024 RTP/AVP 96\r\nc=IN IP4 239.9.8.3/64\r\n";
    const json withFile{{"sender_id", PEER},
                        {"master_enable", true},
                        {"transport_file", {{"data", file}, {"type", "application/sdp"}}},
                        {"activation", {{"mode", "activate_immediate"}}}};
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    ASSERT_EQ(Patch(path, withFile).status, 200);
    const json legs = Get(path + "active")["transport_params"];
    EXPECT_EQ(legs[0]["multicast_ip"], "239.9.8.1");
    EXPECT_EQ(legs[0]["destination_port"], 5020);
    EXPECT_EQ(legs[0]["source_ip"], "10.0.0.9");
    EXPECT_EQ(legs[1]["multicast_ip"], "239.9.8.2");
    EXPECT_EQ(legs[1]["destination_port"], 5022);
    EXPECT_EQ(legs[1]["source_ip"], "10.0.0.10");
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    EXPECT_EQ(m_Rig.Statuses()[0].receiverConnections[1].destinationIp, "239.9.8.2");

    // Parameters in the same PATCH win over the file; a unicast file leaves no multicast address.
    json both = withFile;
    // A unicast file with one description: leg 0 takes port 5030 and no multicast address or
    // source.
    both["transport_file"]["data"] = "v=0\r\ns=-\r\nt=0 0\r\nm=video 5030 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\n";
    both["transport_params"] = json::array({json::object(), {{"destination_port", 5040}}});
    ASSERT_EQ(Patch(path, both).status, 200);
    const json after = Get(path + "active")["transport_params"];
    EXPECT_TRUE(after[0]["multicast_ip"].is_null());
    EXPECT_TRUE(after[0]["source_ip"].is_null());
    EXPECT_EQ(after[0]["destination_port"], 5030);
    EXPECT_EQ(after[1]["multicast_ip"], "239.9.8.2");
    EXPECT_EQ(after[1]["destination_port"], 5040);
}

TEST_F(NmosConnectionApiTest, MasterEnableFalseReportsMasterEnableFalse)
{
    // Sender disabled with no receiver_id, so the status names no peer.
    const json patch{{"master_enable", false}, {"activation", {{"mode", "activate_immediate"}}}};
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), patch).status, 200);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    const auto status = m_Rig.Statuses()[0];
    EXPECT_EQ(status.id, SENDER);
    EXPECT_FALSE(status.masterEnable);
    EXPECT_EQ(status.peerId, "");
    ASSERT_EQ(status.senderConnections.size(), 2u);
    // The status still lists both legs with the sender record's addresses.
    EXPECT_EQ(status.senderConnections[0].destinationIp, "239.1.1.1");
    EXPECT_EQ(status.senderConnections[1].destinationPort, 5006);
    // In IS-04 the disabled sender's subscription is inactive.
    EXPECT_EQ(Get("/x-nmos/node/v1.3/senders/" + m_Rig.Uuid("sender", SENDER))["subscription"]["active"], false);
}

TEST_F(NmosConnectionApiTest, RecordUpdateRewritesActiveWithoutAStatus)
{
    // A record change without any PATCH: active follows it, with the second leg disabled and its
    // source kept.
    auto sender = m_Rig.VideoSender(SENDER);
    sender.primary.address = XP::CIpAddress(std::string("239.7.7.7"));
    sender.primary.port = 6000;
    sender.secondary.enabled = false;
    m_Rig.Node().UpdateVideoSender(Nmos::UPDATE_UPDATE, sender, false, false);
    const json active = Get(m_Rig.SenderPath(SENDER) + "active");
    EXPECT_EQ(active["transport_params"][0]["destination_ip"], "239.7.7.7");
    EXPECT_EQ(active["transport_params"][0]["destination_port"], 6000);
    EXPECT_EQ(active["transport_params"][0]["source_ip"], "127.0.0.1");
    EXPECT_EQ(active["transport_params"][1]["source_ip"], "127.0.0.2");
    EXPECT_EQ(active["transport_params"][1]["rtp_enabled"], false);
    // An activation would report at once; a record update must not report at all.
    const json patch{{"activation", {{"mode", "activate_immediate"}}}};
    // A receiver activation as a marker: once its status arrives, a status from the record update
    // would have shown as well.
    ASSERT_EQ(Patch(m_Rig.ReceiverPath(RECEIVER), patch).status, 200);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    const auto statuses = m_Rig.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, RECEIVER);
}

TEST_F(NmosConnectionApiTest, AbsoluteTimeAlreadyPastActivatesAtOnce)
{
    // "1:0" is 1 s after the TAI epoch, long past; still 202, and it activates without the clock
    // being moved.
    const json patch{{"activation", {{"mode", "activate_scheduled_absolute"}, {"requested_time", "1:0"}}}};
    const auto reply = Patch(m_Rig.SenderPath(SENDER), patch);
    ASSERT_EQ(reply.status, 202) << reply.body;
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    EXPECT_EQ(Get(m_Rig.SenderPath(SENDER) + "active")["activation"]["mode"], "activate_scheduled_absolute");
}

TEST_F(NmosConnectionApiTest, BadInputIsRefusedWithAnErrorBodyAndStagedUnchanged)
{
    const std::string receiver = m_Rig.ReceiverPath(RECEIVER);
    const std::string sender = m_Rig.SenderPath(SENDER);
    // Each case names the check, the resource path, the raw body and the expected HTTP status,
    // which the error body's code must repeat.
    const struct {
        const char* what;
        std::string path;
        std::string body;
        long status;
    } cases[] = {
        {"port text", sender, R"({"transport_params":[{"destination_port":"x"},{}]})", 400},
        {"port range", sender, R"({"transport_params":[{"destination_port":70000},{}]})", 400},
        {"receiver port zero", receiver, R"({"transport_params":[{"destination_port":0},{}]})", 400},
        {"receiver port above range", receiver, R"({"transport_params":[{},{"destination_port":65536}]})", 400},
        {"address", receiver, R"({"transport_params":[{"multicast_ip":"239.1.1"},{}]})", 400},
        {"one leg of two", receiver, R"({"transport_params":[{"destination_port":5000}]})", 400},
        {"foreign source", sender, R"({"transport_params":[{"source_ip":"10.0.0.1"},{}]})", 400},
        {"foreign interface", receiver, R"({"transport_params":[{},{"interface_ip":"127.0.0.1"}]})", 400},
        {"unknown param", sender, R"({"transport_params":[{"fec_enabled":true},{}]})", 400},
        {"unknown key", sender, R"({"colour":"red"})", 400},
        {"transport file on a sender", sender, R"({"transport_file":{"data":"v=0","type":"application/sdp"}})", 400},
        {"master_enable text", sender, R"({"master_enable":"yes"})", 400},
        {"activation mode", sender, R"({"activation":{"mode":"activate_later"}})", 400},
        {"scheduled without time", sender, R"({"activation":{"mode":"activate_scheduled_relative"}})", 400},
        {"time shape", sender, R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"1.5"}})", 400},
        {"peer id", receiver, R"({"sender_id":"not-a-uuid"})", 400},
        {"file type", receiver, R"({"transport_file":{"data":"v=0","type":"text/plain"}})", 400},
        {"file size", receiver, json{{"transport_file", {{"data", Sdp(5000)}, {"type", "application/sdp"}}}}.dump(),
         400},
        {"no json", receiver, "{", 400},
        {"unknown id", "/x-nmos/connection/v1.1/single/senders/" + std::string(PEER) + "/", R"({})", 404},
        {"receiver id as sender", "/x-nmos/connection/v1.1/single/senders/" + m_Rig.Uuid("receiver", RECEIVER) + "/",
         R"({})", 404},
    };
    const json stagedSender = Get(sender + "staged");
    const json stagedReceiver = Get(receiver + "staged");
    // Bodies are sent raw rather than through Patch, since some are not valid JSON.
    for (const auto& c : cases) {
        const auto reply = m_Rig.Http().Request("PATCH", m_Rig.Url(c.path + "staged"), c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        const json error = json::parse(reply.body, nullptr, false);
        EXPECT_EQ(error.value("code", 0), c.status) << c.what;
        EXPECT_TRUE(error.contains("error") && error.contains("debug")) << c.what;
    }
    // No refused PATCH changed staged or produced a status.
    EXPECT_EQ(Get(sender + "staged"), stagedSender);
    EXPECT_EQ(Get(receiver + "staged"), stagedReceiver);
    EXPECT_TRUE(m_Rig.Statuses().empty());
    // A transport file of exactly the most the SDP input reads is taken.
    const json largest{{"transport_file", {{"data", Sdp(4096)}, {"type", "application/sdp"}}}};
    EXPECT_EQ(Patch(receiver, largest).status, 200);
}

TEST_F(NmosConnectionApiTest, WrongMethodsAndPathsAnswer405And404)
{
    const std::string sender = m_Rig.SenderPath(SENDER);
    // active is read-only, staged takes no POST, and bulk takes no GET: 405 each.
    EXPECT_EQ(m_Rig.Http().Request("PATCH", m_Rig.Url(sender + "active"), "{}").status, 405);
    EXPECT_EQ(m_Rig.Http().Request("POST", m_Rig.Url(sender + "staged"), "{}").status, 405);
    EXPECT_EQ(m_Rig.Http().Get(m_Rig.Url("/x-nmos/connection/v1.1/bulk/senders")).status, 405);
    // Only senders have a transport file; a receiver's path answers 404.
    EXPECT_EQ(m_Rig.Http().Get(m_Rig.Url(m_Rig.ReceiverPath(RECEIVER) + "transportfile")).status, 404);
    // An API version the node does not serve, and a path one segment too deep, answer 404.
    EXPECT_EQ(m_Rig.Http().Get(m_Rig.Url("/x-nmos/connection/v1.0/")).status, 404);
    EXPECT_EQ(m_Rig.Http().Get(m_Rig.Url(sender + "staged/more")).status, 404);
}

TEST_F(NmosConnectionApiTest, BulkPatchesEachResourceAndAnswersPerId)
{
    // Answered in order with a code each: the sender's patch (200), an unknown id (404), and the
    // same sender with a text master_enable (400), which does not undo the first.
    const json body =
        json::array({{{"id", m_Rig.Uuid("sender", SENDER)},
                      {"params", {{"master_enable", false}, {"activation", {{"mode", "activate_immediate"}}}}}},
                     {{"id", PEER}, {"params", json::object()}},
                     {{"id", m_Rig.Uuid("sender", SENDER)}, {"params", {{"master_enable", "no"}}}}});
    const auto reply = m_Rig.Http().Request("POST", m_Rig.Url("/x-nmos/connection/v1.1/bulk/senders"), body.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json results = json::parse(reply.body);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["code"], 200);
    EXPECT_EQ(results[1]["code"], 404);
    EXPECT_EQ(results[2]["code"], 400);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    EXPECT_FALSE(m_Rig.Statuses()[0].masterEnable);
    // A body that is not an array is refused as a whole.
    EXPECT_EQ(m_Rig.Http().Request("POST", m_Rig.Url("/x-nmos/connection/v1.1/bulk/receivers"), "{}").status, 400);
}

// "<seconds>:<nanoseconds>" as nanoseconds.
uint64_t TaiNs(const json& text)
{
    // A non-string value, such as null, counts as "0:0"; e.g. "0:199200000" gives 0 × 10^9 +
    // 199,200,000 ns.
    const std::string value = text.is_string() ? text.get<std::string>() : "0:0";
    const size_t colon = value.find(':');
    return std::stoull(value.substr(0, colon)) * 1000000000ull + std::stoull(value.substr(colon + 1));
}

std::string TaiText(uint64_t ns)
{
    // The inverse of TaiNs: 2,000,000,123 ns gives "2:123".
    return std::to_string(ns / 1000000000ull) + ":" + std::to_string(ns % 1000000000ull);
}

json Relative(const char* requested)
{
    return json{{"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", requested}}}};
}

TEST_F(NmosConnectionApiTest, ScheduledActivationNeverTakesEffectBeforeTheTimeItAnnounced)
{
    XP::CManualClockScope manual;
    // 0.9 ms into a millisecond of the clock: the receiver's activation is announced for 0.1 ms
    // past the millisecond its whole-millisecond delay would end in.
    XP::CClock::SleepVirtualUs((1900 - XP::CClock::NowUs() % 1000) % 1000);
    const std::string receiver = m_Rig.ReceiverPath(RECEIVER);
    json patch = ReceiverPatch("activate_scheduled_relative");
    // 0.9 ms + 199.2 ms = 200.1 ms: 0.1 ms past the 200th millisecond, which a whole-millisecond
    // delay would end in.
    patch["activation"]["requested_time"] = "0:199200000";
    const auto reply = Patch(receiver, patch);
    ASSERT_EQ(reply.status, 202) << reply.body;
    const uint64_t announced = TaiNs(json::parse(reply.body)["activation"]["activation_time"]);
    // Due on the millisecond itself, and queued after the receiver's: it shows the activation
    // thread has run everything due up to then.
    const auto marker = Patch(m_Rig.SenderPath(SENDER), Relative("0:199100000"));
    ASSERT_EQ(marker.status, 202) << marker.body;
    const uint64_t markerAnnounced = TaiNs(json::parse(marker.body)["activation"]["activation_time"]);
    EXPECT_EQ(announced - markerAnnounced, 100000u);

    XP::CClock::Advance(199);
    // 199.1 ms in total: the marker's time, yet still 0.1 ms short of the receiver's announced
    // time.
    XP::CClock::SleepVirtualUs(100);
    ASSERT_TRUE(m_Rig.WaitForStatuses(1));
    ASSERT_EQ(m_Rig.Statuses().front().id, SENDER);
    EXPECT_GE(TaiNs(Get(m_Rig.SenderPath(SENDER) + "active")["activation"]["activation_time"]), markerAnnounced);
    EXPECT_TRUE(Get(receiver + "active")["sender_id"].is_null());

    // 0.9 ms past the announced time, so the receiver must be active now, and within 1 ms of the
    // announcement.
    XP::CClock::SleepVirtualUs(1000);
    ASSERT_TRUE(m_Rig.WaitForStatuses(2));
    EXPECT_EQ(m_Rig.Statuses()[1].id, RECEIVER);
    const json active = Get(receiver + "active");
    EXPECT_EQ(active["sender_id"], PEER);
    const uint64_t took = TaiNs(active["activation"]["activation_time"]);
    EXPECT_GE(took, announced);
    EXPECT_LE(took - announced, 1000000u);
}

TEST_F(NmosConnectionApiTest, AbsoluteActivationInTheFutureTakesEffectAtItsTimeNotBeforeAndNotNever)
{
    XP::CManualClockScope manual;
    // The node's TAI time now, as an immediate activation stamps it.
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), json{{"activation", {{"mode", "activate_immediate"}}}}).status, 200);
    // An immediate activation stamps the node's TAI now, the base for the absolute time below.
    const uint64_t now = TaiNs(Get(m_Rig.SenderPath(SENDER) + "active")["activation"]["activation_time"]);
    const std::string at = TaiText(now + 2000000000ull);
    json patch = ReceiverPatch("activate_scheduled_absolute");
    patch["activation"]["requested_time"] = at;
    const auto reply = Patch(m_Rig.ReceiverPath(RECEIVER), patch);
    ASSERT_EQ(reply.status, 202) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["activation"]["activation_time"], at);
    // Due at 1.999 s, 1 ms before the receiver: the marker for the first Advance.
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), Relative("1:999000000")).status, 202);

    XP::CClock::Advance(1999);
    // Two statuses: the immediate sender activation and the marker.
    ASSERT_TRUE(m_Rig.WaitForStatuses(2));
    ASSERT_EQ(m_Rig.Statuses().back().id, SENDER);
    EXPECT_TRUE(Get(m_Rig.ReceiverPath(RECEIVER) + "active")["sender_id"].is_null());

    XP::CClock::Advance(1);
    ASSERT_TRUE(m_Rig.WaitForStatuses(3));
    EXPECT_EQ(m_Rig.Statuses().back().id, RECEIVER);
    const json active = Get(m_Rig.ReceiverPath(RECEIVER) + "active");
    EXPECT_EQ(active["sender_id"], PEER);
    EXPECT_EQ(active["transport_params"][0]["multicast_ip"], "239.9.9.1");
    // Taken at the requested time itself, stamped with exactly the announced text.
    EXPECT_EQ(active["activation"]["activation_time"], at);
}

TEST_F(NmosConnectionApiTest, SubscriptionNamesNoPeerWhileInactive)
{
    // A second peer UUID, differing from PEER in its last digit.
    const std::string other = "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a02";
    const json receiverOff{
        {"sender_id", PEER}, {"master_enable", false}, {"activation", {{"mode", "activate_immediate"}}}};
    const json senderOff{
        {"receiver_id", other}, {"master_enable", false}, {"activation", {{"mode", "activate_immediate"}}}};
    ASSERT_EQ(Patch(m_Rig.ReceiverPath(RECEIVER), receiverOff).status, 200);
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), senderOff).status, 200);
    const std::string senderPath = "/x-nmos/node/v1.3/senders/" + m_Rig.Uuid("sender", SENDER);
    // With master_enable false, IS-04 names no peer, in either direction, and shows inactive.
    EXPECT_EQ(Is04Receiver()["subscription"], (json{{"sender_id", nullptr}, {"active", false}}));
    EXPECT_EQ(Get(senderPath)["subscription"], (json{{"receiver_id", nullptr}, {"active", false}}));
    // IS-05 itself keeps what the client staged.
    EXPECT_EQ(Get(m_Rig.ReceiverPath(RECEIVER) + "active")["sender_id"], PEER);

    // Enabling again, with no receiver_id in this PATCH, restores the staged peer in IS-04.
    ASSERT_EQ(
        Patch(m_Rig.SenderPath(SENDER), json{{"master_enable", true}, {"activation", {{"mode", "activate_immediate"}}}})
            .status,
        200);
    EXPECT_EQ(Get(senderPath)["subscription"], (json{{"receiver_id", other}, {"active", true}}));
}

TEST_F(NmosConnectionApiTest, TransportFileOfOneStreamDisablesTheSecondLegAndOfTwoEnablesIt)
{
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    auto withFile = [](const std::string& sdp) {
        return json{{"master_enable", true},
                    {"transport_file", {{"data", sdp}, {"type", "application/sdp"}}},
                    {"activation", {{"mode", "activate_immediate"}}}};
    };
    ASSERT_EQ(Patch(path, withFile(Sdp())).status, 200);
    // The leg settings the file leads to show in staged as well as in active.
    for (const char* leaf : {"staged", "active"}) {
        const json legs = Get(path + leaf)["transport_params"];
        EXPECT_EQ(legs[0]["rtp_enabled"], true) << leaf;
        EXPECT_EQ(legs[0]["multicast_ip"], "239.9.9.1") << leaf;
        EXPECT_EQ(legs[1]["rtp_enabled"], false) << leaf;
    }
    // A second description turns the second leg on, with its own address.
    const std::string two = Sdp() + "m=video 5012 RTP/AVP 96\r\nc=IN IP4 239.9.9.2/64\r\n";
    ASSERT_EQ(Patch(path, withFile(two)).status, 200);
    const json legs = Get(path + "active")["transport_params"];
    EXPECT_EQ(legs[1]["rtp_enabled"], true);
    EXPECT_EQ(legs[1]["multicast_ip"], "239.9.9.2");
    // Parameters of the same PATCH still win over the file.
    json both = withFile(Sdp());
    // An explicit rtp_enabled in the same PATCH overrides the one-stream file.
    both["transport_params"] = json::array({json::object(), {{"rtp_enabled", true}}});
    ASSERT_EQ(Patch(path, both).status, 200);
    EXPECT_EQ(Get(path + "active")["transport_params"][1]["rtp_enabled"], true);
}

TEST_F(NmosConnectionApiTest, ActiveKeepsTheSourceFilterAcrossTheUnitsOwnRecordUpdate)
{
    const std::string file = "v=0\r\no=- 1 1 IN IP4 10.77.0.2\r\ns=peer\r\nt=0 0\r\n"
                             "m=video 5020 RTP/AVP 96\r\nc=IN IP4 239.9.8.1/64\r\n"
                             "a=source-filter: incl IN IP4 239.9.8.1 10.77.0.2\r\n"
                             "m=video 5022 RTP/AVP 96\r\nc=IN IP4 239.9.8.2/64\r\n"
                             "a=source-filter: incl IN IP4 239.9.8.2 10.77.0.3\r\n";
    const json patch{{"sender_id", PEER},
                     {"master_enable", true},
                     {"transport_file", {{"data", file}, {"type", "application/sdp"}}},
                     {"activation", {{"mode", "activate_immediate"}}}};
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    ASSERT_EQ(Patch(path, patch).status, 200);
    // The unit mirrors what it took into its record, which has no source field.
    auto record = m_Rig.VideoReceiver(RECEIVER);
    record.primary.address = XP::CIpAddress(std::string("239.9.8.1"));
    record.primary.port = 5020;
    record.secondary.address = XP::CIpAddress(std::string("239.9.8.2"));
    record.secondary.port = 5022;
    m_Rig.Node().UpdateVideoReceiver(Nmos::UPDATE_UPDATE, record, false, false);
    json legs = Get(path + "active")["transport_params"];
    EXPECT_EQ(legs[0]["source_ip"], "10.77.0.2");
    EXPECT_EQ(legs[1]["source_ip"], "10.77.0.3");
    EXPECT_EQ(legs[0]["multicast_ip"], "239.9.8.1");

    // The unit follows its sender to another group, still filtering on the sender's address.
    record.primary.address = XP::CIpAddress(std::string("239.9.8.7"));
    m_Rig.Node().UpdateVideoReceiver(Nmos::UPDATE_UPDATE, record, false, false);
    legs = Get(path + "active")["transport_params"];
    EXPECT_EQ(legs[0]["multicast_ip"], "239.9.8.7");
    EXPECT_EQ(legs[0]["source_ip"], "10.77.0.2");

    // A leg the unit parked (taken off every group) has no source filter left.
    record.primary.address = XP::CIpAddress(std::string("255.255.255.254"));
    m_Rig.Node().UpdateVideoReceiver(Nmos::UPDATE_UPDATE, record, false, false);
    legs = Get(path + "active")["transport_params"];
    EXPECT_TRUE(legs[0]["source_ip"].is_null());
    EXPECT_EQ(legs[1]["source_ip"], "10.77.0.3");
}

TEST_F(NmosConnectionApiTest, SourceAndTransportFileNameOneClockAndChangeTogether)
{
    // The source is found by the sender's record id.
    const std::string sourcePath = "/x-nmos/node/v1.3/sources/" + m_Rig.Uuid("source", SENDER);
    const std::string filePath = m_Rig.SenderPath(SENDER) + "transportfile";
    auto fileOf = [&] { return m_Rig.Http().Get(m_Rig.Url(filePath)).body; };
    // Takes the second field after "o=- ", the session version: "o=- 1 1 IN IP4" gives "1".
    auto originVersion = [](const std::string& sdp) {
        const size_t origin = sdp.find("o=- ");
        const size_t first = sdp.find(' ', origin + 4);
        return sdp.substr(first + 1, sdp.find(' ', first + 1) - first - 1);
    };
    // No PTP status yet: the file names the sender's own clock, and so does the source.
    json source = Get(sourcePath);
    std::string sdp = fileOf();
    EXPECT_NE(sdp.find("a=ts-refclk:localmac="), std::string::npos) << sdp;
    // Without a PTP status, the file names the sender's local clock and the source names clk1.
    EXPECT_EQ(source["clock_name"], "clk1");

    Nmos::NmosBroadcaster::PtpStatus_t ptp;
    ptp.locked = true;
    ptp.clockIdentity = "00-1B-C5-FF-FE-00-00-07";
    m_Rig.Node().SetPtpStatus(ptp);
    const json locked = Get(sourcePath);
    const std::string lockedSdp = fileOf();
    EXPECT_NE(lockedSdp.find("a=ts-refclk:ptp=IEEE1588-2008:00-1B-C5-FF-FE-00-00-07:127"), std::string::npos)
        << lockedSdp;
    EXPECT_EQ(locked["clock_name"], "clk0");
    EXPECT_NE(locked["version"], source["version"]);
    // Locking changes clock_name, the source version and the SDP's origin version together.
    EXPECT_NE(originVersion(lockedSdp), originVersion(sdp));

    ptp.locked = false;
    m_Rig.Node().SetPtpStatus(ptp);
    const json unlocked = Get(sourcePath);
    const std::string unlockedSdp = fileOf();
    EXPECT_NE(unlockedSdp.find("a=ts-refclk:localmac="), std::string::npos) << unlockedSdp;
    EXPECT_EQ(unlocked["clock_name"], "clk1");
    EXPECT_NE(unlocked["version"], locked["version"]);
    // Unlocking moves all three back, each to a new version.
    EXPECT_NE(originVersion(unlockedSdp), originVersion(lockedSdp));

    // Locked again to another grandmaster: the file names it, and the sender tells of it.
    const std::string senderPath = "/x-nmos/node/v1.3/senders/" + m_Rig.Uuid("sender", SENDER);
    m_Rig.Node().SetPtpStatus(ptp = {true, "00-1B-C5-FF-FE-00-00-07"});
    const std::string before = Get(senderPath)["version"];
    // Only the grandmaster changes: the file names the new one, the sender's version moves, and
    // clock_name stays clk0.
    m_Rig.Node().SetPtpStatus(ptp = {true, "00-1B-C5-FF-FE-00-00-08"});
    EXPECT_NE(fileOf().find("00-1B-C5-FF-FE-00-00-08:127"), std::string::npos);
    EXPECT_NE(Get(senderPath)["version"], before);
    EXPECT_EQ(Get(sourcePath)["clock_name"], "clk0");
}

// A controller activating one receiver over and over: every PATCH is answered and reported as
// IS-05 has it, but the log takes the first activation and then one line per 10 s of the toolkit
// clock, which says how many it held back. Another resource's activation has its own line.
TEST_F(NmosConnectionApiTest, BurstOfActivationsOfOneResourceIsAnsweredEachAndLoggedOnceAnInterval)
{
    XP::CManualClockScope manual;
    TestSupport::LogCapture log("sw.nmos.connection");
    // The PATCH count; each uses a different port, 6000, 6002, ..., 6098, so the last status can
    // be told apart.
    constexpr int BURST = 50;
    const std::string path = m_Rig.ReceiverPath(RECEIVER);
    for (int i = 0; i < BURST; ++i) {
        json body = ReceiverPatch("activate_immediate");
        body["transport_params"][0]["destination_port"] = 6000 + 2 * i;
        ASSERT_EQ(Patch(path, body).status, 200) << i;
    }
    ASSERT_TRUE(m_Rig.WaitForStatuses(BURST));
    EXPECT_EQ(m_Rig.Statuses().back().receiverConnections.at(0).destinationPort, 6000 + 2 * (BURST - 1));
    // Of the 50 activations, only the first is logged.
    EXPECT_EQ(log.Count("receiver Video_receiver.1 activated"), 1u);
    json sender{{"master_enable", true}, {"activation", {{"mode", "activate_immediate"}}}};
    ASSERT_EQ(Patch(m_Rig.SenderPath(SENDER), sender).status, 200);
    // Another resource has its own throttle, so the sender gets its own line.
    EXPECT_EQ(log.Count("sender Video_sender.1 activated"), 1u);

    // 9999 ms is still inside the 10 s interval, so this activation is held back as well.
    XP::CClock::Advance(9999);
    ASSERT_EQ(Patch(path, ReceiverPatch("activate_immediate")).status, 200);
    EXPECT_EQ(log.Count("receiver Video_receiver.1 activated"), 1u);
    // At 10,000 ms a line is due, counting 49 from the burst plus 1 at 9999 ms: 50 held back.
    XP::CClock::Advance(1);
    ASSERT_EQ(Patch(path, ReceiverPatch("activate_immediate")).status, 200);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(log.Count("receiver Video_receiver.1 activated"), 2u) << ::testing::PrintToString(lines);
    const std::string& last = lines.back();
    EXPECT_NE(last.find("(50 more held back)"), std::string::npos) << last;
    // One location in front of the text, not two.
    EXPECT_EQ(last.find("Activate()"), last.rfind("Activate()")) << last;
}

} // namespace NmosConnectionApiTestFile
