// Every answer of the IS-11 API, read with curl's library, validated against the public IS-11
// v1.0 schemas; and the device's IS-04 controls naming the API.
#include "nmos/NmosConfigurator.h"

#include "support/NmosHttpClient.h"
#include "support/NmosSchema.h"
#include "support/NmosStreamCompatRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace NmosStreamCompatSchemaTestFile {

using TestSupport::NmosStreamCompatRig;

// Gives each test a running rig and an HTTP client, and collects every body it fetches with the
// IS-11 schema it must match, so one schema pass at the end reports all failures together.
class NmosStreamCompatSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // Without the schema set the whole test is skipped, not failed, with the reason reported
        // in why.
        if (!TestSupport::NmosSchema::Available(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(m_Rig.Started());
    }

    // Fetches the path, expects the status, and queues the body for the schema.
    std::string Check(const std::string& path, const std::string& schema, long status = 200,
                      const std::string& method = "GET", const std::string& body = "",
                      const std::string& contentType = "")
    {
        const auto reply = m_Client.Request(method, m_Rig.Url(path), body, contentType);
        // EXPECT rather than ASSERT keeps the test issuing requests after a wrong status, so one
        // run shows every failing path along with the body the API returned.
        EXPECT_EQ(reply.status, status) << method << " " << path << ": " << reply.body;
        // Only the status is checked here; the body is validated later by CheckAll. The "is-11/"
        // prefix lets callers pass bare file names such as error.json.
        m_Checks.emplace_back("is-11/" + schema, reply.body);
        return reply.body;
    }

    NmosStreamCompatRig m_Rig;
    TestSupport::NmosHttpClient m_Client;
    // Prefixed schema name and response body, in request order, filled by Check and consumed by
    // CheckAll.
    std::vector<std::pair<std::string, std::string>> m_Checks;
};

// One test walks the API from its root through inputs, outputs, senders, receivers and error
// answers, so the PUT of active constraints, the status read and the DELETE run in that order.
TEST_F(NmosStreamCompatSchemaTest, EveryAnswerIsAValidIsElevenDocument)
{
    const std::string input = m_Rig.Uuid("input", NmosStreamCompatRig::INPUT_ID);
    const std::string output = m_Rig.Uuid("output", NmosStreamCompatRig::OUTPUT_ID);
    const std::string sender = m_Rig.Uuid("sender", NmosStreamCompatRig::VIDEO_SENDER_ID);
    const std::string receiver = m_Rig.Uuid("receiver", NmosStreamCompatRig::RECEIVER_ID);

    Check("", "streamcompatibility-api-base.json");
    // The input list holds exactly this one input, written with a trailing slash.
    EXPECT_EQ(nlohmann::json::parse(Check("inputs/", "resource-list.json")), nlohmann::json::array({input + "/"}));
    Check("inputs/" + input, "input-output-base.json");
    const auto properties = nlohmann::json::parse(Check("inputs/" + input + "/properties", "input.json"));
    EXPECT_EQ(properties["connected"], true);
    EXPECT_EQ(properties["edid_support"], true);
    EXPECT_EQ(properties["base_edid_support"], true);
    EXPECT_EQ(properties["adjust_to_caps"], false);
    EXPECT_EQ(properties["status"]["state"], "signal_present");
    // The input's device_id must be the IS-04 id the node gives its R-KTX-4 device.
    EXPECT_EQ(properties["device_id"], m_Rig.node.GetResourceUuid("device", "R-KTX-4"));
    Check("inputs/" + input + "/edid", "input-edid-base.json");
    Check("outputs/", "resource-list.json");
    Check("outputs/" + output, "input-output-base.json");
    const auto out = nlohmann::json::parse(Check("outputs/" + output + "/properties", "output.json"));
    EXPECT_EQ(out["edid_support"], true);
    EXPECT_EQ(out["tags"]["edid_file_path"], nlohmann::json::array({"/var/config/edid/copy/"}));

    // Only the count is checked: two senders, of which the test then reads one.
    EXPECT_EQ(nlohmann::json::parse(Check("senders/", "resource-list.json")).size(), 2u);
    Check("senders/" + sender, "sender-base.json");
    Check("senders/" + sender + "/constraints", "constraints-base.json");
    Check("senders/" + sender + "/constraints/supported", "constraints_supported.json");
    Check("senders/" + sender + "/constraints/active", "constraints_active.json");
    Check("senders/" + sender + "/status", "sender-status.json");
    EXPECT_EQ(nlohmann::json::parse(Check("senders/" + sender + "/inputs", "uuid-list.json")),
              nlohmann::json::array({input}));
    const std::string constraints =
        R"({"constraint_sets":[{"urn:x-nmos:cap:format:media_type":{"enum":["video/jxsv"]}}]})";
    // A constraint set naming only video/jxsv is accepted with 200, and the following status read
    // happens while it is active.
    Check("senders/" + sender + "/constraints/active", "constraints_active.json", 200, "PUT", constraints,
          "application/json");
    Check("senders/" + sender + "/status", "sender-status.json");
    // DELETE answers with the empty active-constraints document and leaves the sender without
    // constraints for the requests below.
    Check("senders/" + sender + "/constraints/active", "empty_constraints_active.json", 200, "DELETE");

    Check("receivers/", "resource-list.json");
    Check("receivers/" + receiver, "receiver-base.json");
    Check("receivers/" + receiver + "/status", "receiver-status.json");
    EXPECT_EQ(nlohmann::json::parse(Check("receivers/" + receiver + "/outputs", "uuid-list.json")),
              nlohmann::json::array({output}));

    // A well-formed id that no resource of the rig carries.
    const std::string unknown = "0a1b2c3d-0000-5000-8000-000000000000";
    Check("inputs/" + unknown, "error.json", 404);
    // The body that the real sender accepted above must give 404 on an unknown sender.
    Check("senders/" + unknown + "/constraints/active", "error.json", 404, "PUT", constraints, "application/json");
    Check("inputs/" + input + "/edid/base", "error.json", 400, "PUT", "not an EDID", "application/octet-stream");
    Check("inputs/" + input + "/edid/effective", "error.json", 404);
    // An unsupported constraint value gives 400, and PUT on the status path gives 405; each answer
    // must still be a valid error document.
    Check("senders/" + sender + "/constraints/active", "error.json", 400, "PUT",
          R"({"constraint_sets":[{"urn:x-nmos:cap:format:sample_depth":{"enum":[24]}}]})", "application/json");
    Check("senders/" + sender + "/status", "error.json", 405, "PUT", "{}", "application/json");
    // An empty string means every queued body matched its schema; anything else is printed by the
    // failed expectation.
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(m_Checks), "");
}

TEST_F(NmosStreamCompatSchemaTest, TheDeviceListsTheApiAmongItsControls)
{
    TestSupport::NmosHttpClient client;
    const std::string port = std::to_string(m_Rig.node.GetPort());
    const auto device = client.Get("http://127.0.0.1:" + port + "/x-nmos/node/v1.3/devices/" +
                                   m_Rig.node.GetResourceUuid("device", "R-KTX-4"));
    ASSERT_EQ(device.status, 200);
    EXPECT_EQ(TestSupport::NmosSchema::Check("is-04/device.json", device.body), "");
    // Both APIs the node serves, at its one address.
    const std::string base = "http://127.0.0.1:" + port;
    // Comparing whole arrays also fails on extra or reordered controls: IS-05 first, then IS-11.
    const nlohmann::json controls = nlohmann::json::array(
        {{{"href", base + "/x-nmos/connection/v1.1/"}, {"type", "urn:x-nmos:control:sr-ctrl/v1.1"}},
         {{"href", base + "/x-nmos/streamcompatibility/v1.0/"}, {"type", "urn:x-nmos:control:stream-compat/v1.0"}}});
    EXPECT_EQ(nlohmann::json::parse(device.body)["controls"], controls);
    // The /x-nmos/ root must list exactly these three folders, and the IS-11 folder exactly one
    // version.
    const auto folders = client.Get("http://127.0.0.1:" + port + "/x-nmos/");
    EXPECT_EQ(nlohmann::json::parse(folders.body),
              nlohmann::json::array({"node/", "connection/", "streamcompatibility/"}));
    const auto versions = client.Get("http://127.0.0.1:" + port + "/x-nmos/streamcompatibility/");
    EXPECT_EQ(nlohmann::json::parse(versions.body), nlohmann::json::array({"v1.0/"}));
}

} // namespace NmosStreamCompatSchemaTestFile
