#include "nmos/NmosConfigurator.h"

// Every answer of the IS-05 Connection API, fetched with curl, against the public IS-05 v1.1
// schemas: the listings, and for a two-leg video sender, a one-leg audio sender and a two-leg
// video receiver their constraints, staged, active and transport type, the PATCH answers
// (immediate and scheduled), the error bodies and the bulk answers; and the IS-04 documents
// that now point to the API (device controls, sender manifest, subscriptions). Skipped,
// saying why, without ../shared/nmos-schemas or python3-jsonschema.
#include "support/NmosConnectionRig.h"
#include "support/NmosSchema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace NmosConnectionSchemaTestFile {

using nlohmann::json;

class NmosConnectionSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!TestSupport::NmosSchema::Available(&why)) {
            GTEST_SKIP() << why;
        }
        m_Rig.AddVideoSender("Video_sender.1");
        m_Rig.AddAudioSender("Audio_sender.1");
        m_Rig.AddVideoReceiver("Video_receiver.1");
    }

    // Queues the answer of a request for the schema; the status must be the one expected.
    void Queue(const std::string& schema, const std::string& method, const std::string& path, long status,
               const std::string& body = "")
    {
        const auto reply = m_Rig.Http().Request(method, m_Rig.Url(path), body);
        ASSERT_EQ(reply.status, status) << method << " " << path << ": " << reply.body;
        m_Checks.emplace_back(schema, reply.body);
    }

    TestSupport::NmosConnectionRig m_Rig;
    std::vector<std::pair<std::string, std::string>> m_Checks;
};

TEST_F(NmosConnectionSchemaTest, EveryAnswerIsAValidIsFiveDocument)
{
    const std::string api = "/x-nmos/connection/v1.1/";
    Queue("is-05/connectionapi-base.json", "GET", api, 200);
    Queue("is-05/connectionapi-single.json", "GET", api + "single/", 200);
    Queue("is-05/connectionapi-bulk.json", "GET", api + "bulk/", 200);
    const json senders = json::parse(m_Rig.Http().Get(m_Rig.Url(api + "single/senders/")).body);
    EXPECT_EQ(senders.size(), 2u);
    EXPECT_EQ(json::parse(m_Rig.Http().Get(m_Rig.Url(api + "single/")).body), json::array({"senders/", "receivers/"}));

    const json scheduled{{"activation", {{"mode", "activate_scheduled_relative"}, {"requested_time", "5:0"}}}};
    const json immediate{
        {"master_enable", true},
        {"transport_params", json::array({{{"destination_port", 5020}}, {{"destination_ip", "auto"}}})},
        {"activation", {{"mode", "activate_immediate"}, {"requested_time", nullptr}}}};
    const json immediateOneLeg{{"receiver_id", "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01"},
                               {"activation", {{"mode", "activate_immediate"}}}};
    const json receiverPatch{
        {"sender_id", "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01"},
        {"transport_file", {{"data", "v=0\r\n"}, {"type", "application/sdp"}}},
        {"transport_params", json::array({{{"multicast_ip", "239.9.9.1"}, {"source_ip", "10.0.0.9"}}, json::object()})},
        {"activation", {{"mode", "activate_immediate"}}}};
    const struct {
        std::string path;
        const char* listing;
        const char* response;
        json patch;
    } resources[] = {
        {m_Rig.SenderPath("Video_sender.1"), "is-05/connectionapi-sender.json", "is-05/sender-response-schema.json",
         immediate},
        {m_Rig.SenderPath("Audio_sender.1"), "is-05/connectionapi-sender.json", "is-05/sender-response-schema.json",
         immediateOneLeg},
        {m_Rig.ReceiverPath("Video_receiver.1"), "is-05/connectionapi-receiver.json",
         "is-05/receiver-response-schema.json", receiverPatch},
    };
    for (const auto& r : resources) {
        Queue(r.listing, "GET", r.path, 200);
        Queue("is-05/constraints-schema.json", "GET", r.path + "constraints", 200);
        Queue("is-05/transporttype-response-schema.json", "GET", r.path + "transporttype", 200);
        Queue(r.response, "GET", r.path + "staged", 200);
        Queue(r.response, "GET", r.path + "active", 200);
        Queue(r.response, "PATCH", r.path + "staged", 202, scheduled.dump());
        Queue(r.response, "GET", r.path + "staged", 200);
        Queue(r.response, "PATCH", r.path + "staged", 200, r.patch.dump());
        Queue(r.response, "GET", r.path + "active", 200);
        Queue("is-05/error.json", "PATCH", r.path + "staged", 400, R"({"master_enable":"yes"})");
    }
    Queue("is-05/error.json", "PATCH", api + "single/senders/5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01/staged", 404, "{}");
    Queue("is-05/error.json", "GET", api + "bulk/senders", 405);
    const json bulk =
        json::array({{{"id", m_Rig.Uuid("sender", "Audio_sender.1")}, {"params", {{"master_enable", false}}}},
                     {{"id", "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01"}, {"params", json::object()}}});
    m_Checks.emplace_back("is-05/bulk-sender-post-schema.json", bulk.dump());
    Queue("is-05/bulk-response-schema.json", "POST", api + "bulk/senders", 200, bulk.dump());

    // The IS-04 side: the device lists the API, senders name their transport file, and the
    // subscriptions follow the activations above.
    const std::string node = "/x-nmos/node/v1.3/";
    Queue("is-04/device.json", "GET", node + "devices/" + m_Rig.Uuid("device", "R-KTX-4"), 200);
    Queue("is-04/sender.json", "GET", node + "senders/" + m_Rig.Uuid("sender", "Audio_sender.1"), 200);
    Queue("is-04/receiver.json", "GET", node + "receivers/" + m_Rig.Uuid("receiver", "Video_receiver.1"), 200);
    const json device = json::parse(m_Checks[m_Checks.size() - 3].second);
    // One IS-05 control at each of the rig's two addresses.
    std::vector<std::string> connectionHrefs;
    for (const auto& control : device["controls"]) {
        if (control["type"] == "urn:x-nmos:control:sr-ctrl/v1.1") {
            connectionHrefs.push_back(control["href"]);
        }
    }
    const std::string port = std::to_string(m_Rig.Node().GetPort());
    EXPECT_EQ(connectionHrefs, (std::vector<std::string>{"http://127.0.0.1:" + port + "/x-nmos/connection/v1.1/",
                                                         "http://127.0.0.2:" + port + "/x-nmos/connection/v1.1/"}));
    const json sender = json::parse(m_Checks[m_Checks.size() - 2].second);
    EXPECT_EQ(sender["subscription"]["receiver_id"], "5f2a8a72-3a35-4c4b-8a0e-8f9d4c0c1a01");
    EXPECT_EQ(m_Rig.Http().Get(sender["manifest_href"]).status, 200);

    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(m_Checks), "");
}

} // namespace NmosConnectionSchemaTestFile
