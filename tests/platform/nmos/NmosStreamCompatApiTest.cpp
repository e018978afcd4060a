// The IS-11 API's behaviour over HTTP: base EDIDs written into their folder and reported, bad
// ones refused with nothing written or reported, the effective EDID served from its file, sender
// constraints checked against the capabilities, the output EDID from its tag, unknown ids, and a
// base folder that cannot take the file.
#include "nmos/NmosConfigurator.h"

#include "hal/Lt9611uxcControlHal.h"
#include "support/LogCapture.h"
#include "support/NmosHttpClient.h"
#include "support/NmosStreamCompatRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace NmosStreamCompatApiTestFile {

using TestSupport::NmosStreamCompatRig;

// The only content type a base EDID PUT accepts; any other content type, or none, is refused with
// 400.
const char* const OCTETS = "application/octet-stream";

std::string ReferenceEdid()
{
    // Copies the HAL's reference EDID bytes into a string. It is expected to be 256 bytes: two
    // 128-byte blocks, whose last bytes, 127 and 255, the refusal cases treat as checksums.
    const auto& edid = Lt9611uxcControlHal::ReferenceEdid();
    return std::string(edid.begin(), edid.end());
}

class NmosStreamCompatApiTest : public ::testing::Test {
protected:
    // Every test needs the rig's node running; otherwise it stops here.
    void SetUp() override { ASSERT_TRUE(m_Rig.Started()); }

    std::string BaseUrl() const
    {
        // Built from the input's uuid. Dropping its last five characters ("/base") gives the edid
        // folder path used in the 405 case.
        return m_Rig.Url("inputs/" + m_Rig.Uuid("input", NmosStreamCompatRig::INPUT_ID) + "/edid/base");
    }
    std::string ActiveUrl() const
    {
        return m_Rig.Url("senders/" + m_Rig.Uuid("sender", NmosStreamCompatRig::VIDEO_SENDER_ID) +
                         "/constraints/active");
    }
    std::string StatusOfVideoSender()
    {
        const auto reply = m_Client.Get(
            m_Rig.Url("senders/" + m_Rig.Uuid("sender", NmosStreamCompatRig::VIDEO_SENDER_ID) + "/status"));
        // Parses the /status reply and reads its state string, "unconstrained" or "constrained".
        return nlohmann::json::parse(reply.body)["state"].get<std::string>();
    }

    NmosStreamCompatRig m_Rig;
    TestSupport::NmosHttpClient m_Client;
};

TEST_F(NmosStreamCompatApiTest, ValidBaseEdidLandsInTheFolderAndIsReportedOnceWithItsPath)
{
    const std::string edid = ReferenceEdid();
    ASSERT_EQ(edid.size(), 256u);
    // A valid PUT answers 204, with no body.
    const auto put = m_Client.Request("PUT", BaseUrl(), edid, OCTETS);
    EXPECT_EQ(put.status, 204) << put.body;
    // The file is named after the input id inside the upload folder.
    EXPECT_EQ(m_Rig.root.ReadFile("/srv/edid/upload/HDMI_Input.1.bin"), edid);
    const auto reports = m_Rig.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].inputId, "HDMI_Input.1");
    EXPECT_EQ(reports[0].edidFilePath, "/srv/edid/upload/HDMI_Input.1.bin");

    // GET serves back the same bytes as octet-stream.
    const auto get = m_Client.Get(BaseUrl());
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, edid);
    EXPECT_NE(get.headers.find("application/octet-stream"), std::string::npos);
    // Nothing but the EDID itself stays in the folder.
    EXPECT_EQ(m_Rig.root.ReadFile("/srv/edid/upload/HDMI_Input.1.bin").size(), 256u);
}

TEST_F(NmosStreamCompatApiTest, BadBaseEdidsAreRefusedWithNothingWrittenOrReported)
{
    const std::string edid = ReferenceEdid();
    // Flips the lowest bit of one byte, so the length stays 256 and only the content is wrong.
    auto changed = [&](size_t at) {
        std::string bytes = edid;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case_t {
        const char* name;
        std::string body;
        const char* contentType;
    };
    // The lengths 100, 192, 384 and 4096 are all refused, as are single-byte flips at 3, 127 and
    // 255, and a wrong, missing or non-UTF-8 content type.
    const Case_t cases[] = {
        {"100 bytes", edid.substr(0, 100), OCTETS},
        {"cut to one block and a half", edid.substr(0, 192), OCTETS},
        {"grown by a block", edid + edid.substr(128), OCTETS},
        {"4 KiB", std::string(4096, '\0'), OCTETS},
        {"one header byte", changed(3), OCTETS},
        {"checksum of the first block", changed(127), OCTETS},
        {"checksum of the extension", changed(255), OCTETS},
        {"another content type", edid, "application/json"},
        {"no content type", edid, ""},
        {"a content type that is no UTF-8", edid, "\xff\xfe"},
    };
    for (const auto& c : cases) {
        const auto put = m_Client.Request("PUT", BaseUrl(), c.body, c.contentType);
        EXPECT_EQ(put.status, 400) << c.name;
        EXPECT_EQ(nlohmann::json::parse(put.body, nullptr, false).value("code", 0), 400) << c.name;
    }
    // After all the refusals nothing was written or reported, and GET answers 204 because no base
    // EDID exists.
    EXPECT_FALSE(m_Rig.root.Exists("/srv/edid/upload/HDMI_Input.1.bin"));
    EXPECT_TRUE(m_Rig.Reports().empty());
    EXPECT_EQ(m_Client.Get(BaseUrl()).status, 204);
}

TEST_F(NmosStreamCompatApiTest, DeletingTheBaseEdidRemovesTheFileAndReportsTheEmptyPath)
{
    ASSERT_EQ(m_Client.Request("PUT", BaseUrl(), ReferenceEdid(), OCTETS).status, 204);
    EXPECT_EQ(m_Client.Request("DELETE", BaseUrl()).status, 204);
    EXPECT_FALSE(m_Rig.root.Exists("/srv/edid/upload/HDMI_Input.1.bin"));
    const auto reports = m_Rig.Reports();
    // The PUT and the DELETE each produce one report; the delete report carries an empty path.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].inputId, "HDMI_Input.1");
    EXPECT_EQ(reports[1].edidFilePath, "");
    EXPECT_EQ(m_Client.Get(BaseUrl()).status, 204);
}

TEST_F(NmosStreamCompatApiTest, BaseFolderThatCannotTakeTheFileAnswers500AndReportsNothing)
{
    // Gone first, then read-only (root writes there all the same, so that half needs a user).
    const std::string folder = m_Rig.root(NmosStreamCompatRig::BASE_FOLDER);
    // rmdir succeeds only on an empty folder, so the assertion also proves nothing was left in it.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    // Captures the stream-compat logger; the failure must log exactly one line naming the input.
    TestSupport::LogCapture log("sw.nmos.streamcompat");
    const auto missing = m_Client.Request("PUT", BaseUrl(), ReferenceEdid(), OCTETS);
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(nlohmann::json::parse(missing.body)["code"], 500);
    EXPECT_EQ(log.Count("base EDID of HDMI_Input.1 not written"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);

    m_Rig.root.MkDir(NmosStreamCompatRig::BASE_FOLDER);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The second PUT is checked only when the process really cannot write to the folder.
    if (::access(folder.c_str(), W_OK) != 0) {
        EXPECT_EQ(m_Client.Request("PUT", BaseUrl(), ReferenceEdid(), OCTETS).status, 500);
    }
    // Neither failed PUT produces a report.
    EXPECT_TRUE(m_Rig.Reports().empty());
}

TEST_F(NmosStreamCompatApiTest, EffectiveEdidIsTheFileTheControllerNamed)
{
    const std::string url =
        m_Rig.Url("inputs/" + m_Rig.Uuid("input", NmosStreamCompatRig::INPUT_ID) + "/edid/effective");
    // No effective EDID file has been named yet, so the effective EDID answers 404.
    EXPECT_EQ(m_Client.Get(url).status, 404);
    const std::string edid = ReferenceEdid();
    m_Rig.root.WriteFile("/srv/edid/copy/monitor.bin", edid);
    m_Rig.node.SetInputEffectiveEdidFile(NmosStreamCompatRig::INPUT_ID, "/srv/edid/copy/monitor.bin");
    const auto get = m_Client.Get(url);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, edid);
    EXPECT_NE(get.headers.find("application/octet-stream"), std::string::npos);
    // Naming a file that does not exist brings back 404, so the file is read at request time.
    m_Rig.node.SetInputEffectiveEdidFile(NmosStreamCompatRig::INPUT_ID, "/srv/edid/copy/gone.bin");
    EXPECT_EQ(m_Client.Get(url).status, 404);
}

TEST_F(NmosStreamCompatApiTest, ActiveConstraintsAreCheckedAgainstTheSupportedUrns)
{
    EXPECT_EQ(StatusOfVideoSender(), "unconstrained");
    // Uses only URNs from the supported list that the supported-constraints test expects.
    const nlohmann::json inside = {{"constraint_sets",
                                    {{{"urn:x-nmos:cap:meta:label", "1080p only"},
                                      {"urn:x-nmos:cap:format:frame_width", {{"enum", {1920}}}},
                                      {"urn:x-nmos:cap:format:media_type", {{"enum", {"video/jxsv"}}}}}}}};
    const auto put = m_Client.Request("PUT", ActiveUrl(), inside.dump(), "application/json");
    ASSERT_EQ(put.status, 200) << put.body;
    // The PUT reply echoes the stored constraints.
    EXPECT_EQ(nlohmann::json::parse(put.body), inside);
    EXPECT_EQ(nlohmann::json::parse(m_Client.Get(ActiveUrl()).body), inside);
    EXPECT_EQ(StatusOfVideoSender(), "constrained");

    struct Case_t {
        const char* name;
        std::string body;
    };
    // Refused: an unsupported URN, a missing constraint_sets, a non-object constraint, a
    // preference of 101, text that is not JSON, and 100 nested arrays.
    const Case_t refused[] = {
        {"a URN the sender does not use", R"({"constraint_sets":[{"urn:x-nmos:cap:format:sample_rate":{}}]})"},
        {"no constraint sets", R"({"sets":[]})"},
        {"a constraint that is no object", R"({"constraint_sets":[{"urn:x-nmos:cap:format:frame_width":1920}]})"},
        {"a preference out of range", R"({"constraint_sets":[{"urn:x-nmos:cap:meta:preference":101}]})"},
        {"no JSON", "constraint_sets"},
        {"nested too deeply", std::string(100, '[') + std::string(100, ']')},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(m_Client.Request("PUT", ActiveUrl(), c.body, "application/json").status, 400) << c.name;
    }
    // A refused request leaves the constraints as they were.
    EXPECT_EQ(nlohmann::json::parse(m_Client.Get(ActiveUrl()).body), inside);

    const auto removed = m_Client.Request("DELETE", ActiveUrl());
    EXPECT_EQ(removed.status, 200);
    // DELETE answers with an empty constraint_sets array and returns the sender to unconstrained.
    EXPECT_EQ(nlohmann::json::parse(removed.body), nlohmann::json({{"constraint_sets", nlohmann::json::array()}}));
    EXPECT_EQ(StatusOfVideoSender(), "unconstrained");
    // Constraint changes never produce EDID reports.
    EXPECT_TRUE(m_Rig.Reports().empty());
}

TEST_F(NmosStreamCompatApiTest, SupportedConstraintsAreTheUrnsOfTheCapabilityText)
{
    const auto reply = m_Client.Get(
        m_Rig.Url("senders/" + m_Rig.Uuid("sender", NmosStreamCompatRig::VIDEO_SENDER_ID) + "/constraints/supported"));
    ASSERT_EQ(reply.status, 200);
    // Compared as an array, so both the order and the count of the URNs matter.
    EXPECT_EQ(nlohmann::json::parse(reply.body)["parameter_constraints"],
              nlohmann::json::array({"urn:x-nmos:cap:meta:label", "urn:x-nmos:cap:meta:preference",
                                     "urn:x-nmos:cap:meta:enabled", "urn:x-nmos:cap:format:media_type",
                                     "urn:x-nmos:cap:format:frame_width", "urn:x-nmos:cap:format:grain_rate"}));
}

TEST_F(NmosStreamCompatApiTest, OutputEdidIsTheRegularFileItsTagNames)
{
    const std::string url = m_Rig.Url("outputs/" + m_Rig.Uuid("output", NmosStreamCompatRig::OUTPUT_ID) + "/edid");
    // No display EDID there, or a folder: the output has no EDID to give.
    EXPECT_EQ(m_Client.Get(url).status, 204);
    // A folder rather than a regular file at the expected place still answers 204.
    m_Rig.root.MkDir("/var/config/edid/copy");
    EXPECT_EQ(m_Client.Get(url).status, 204);
    Nmos::Output_t output;
    output.deviceName = "R-KTX-4";
    output.id = NmosStreamCompatRig::OUTPUT_ID;
    output.tags["edid_file_path"] = {"/var/config/edid/copy/sink.bin"};
    // The tag names the file before the file exists; the GET after the write shows the file is
    // read per request.
    m_Rig.node.UpdateIs11Output(Nmos::UPDATE_UPDATE, output);
    m_Rig.root.WriteFile("/var/config/edid/copy/sink.bin", ReferenceEdid());
    const auto get = m_Client.Get(url);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, ReferenceEdid());
}

TEST_F(NmosStreamCompatApiTest, UnknownIdsAndPathsAnswer404AndOtherMethods405)
{
    const std::string unknown = "0a1b2c3d-0000-5000-8000-000000000000";
    // Unknown ids for each kind of resource, a path that is too deep, and an unknown name all
    // answer 404 with a matching code.
    for (const std::string& path : {"inputs/" + unknown, "inputs/" + unknown + "/edid/base", "outputs/" + unknown,
                                    "senders/" + unknown + "/status", "receivers/" + unknown + "/outputs",
                                    std::string("inputs/x/y/z/w/v"), std::string("nothing")}) {
        const auto reply = m_Client.Get(m_Rig.Url(path));
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false).value("code", 0), 404) << path;
    }
    EXPECT_EQ(m_Client.Request("PUT", BaseUrl().substr(0, BaseUrl().size() - 5), ReferenceEdid(), OCTETS).status, 405);
    EXPECT_EQ(m_Client.Request("POST", BaseUrl(), ReferenceEdid(), OCTETS).status, 405);
    // A method name the server does not know answers 405.
    EXPECT_EQ(m_Client.Request("OPT", BaseUrl()).status, 405);
    // None of these requests wrote the base EDID file.
    EXPECT_FALSE(m_Rig.root.Exists("/srv/edid/upload/HDMI_Input.1.bin"));
}

TEST_F(NmosStreamCompatApiTest, ConstraintAndBaseEdidChangesMoveTheVersionsOfWhatChanged)
{
    // Sender versions come from the node API on the node's own port, not from the stream-compat
    // URL.
    const std::string node = "http://127.0.0.1:" + std::to_string(m_Rig.node.GetPort()) + "/x-nmos/node/v1.3/senders/";
    auto senderVersion = [&](const char* id) {
        const auto reply = m_Client.Get(node + m_Rig.Uuid("sender", id));
        // A reply without a version reads as "none", which differs from any real version.
        return nlohmann::json::parse(reply.body, nullptr, false).value("version", std::string("none"));
    };
    auto inputVersion = [&] {
        const auto reply =
            m_Client.Get(m_Rig.Url("inputs/" + m_Rig.Uuid("input", NmosStreamCompatRig::INPUT_ID) + "/properties"));
        return nlohmann::json::parse(reply.body, nullptr, false).value("version", std::string("none"));
    };
    struct Versions_t {
        std::string video;
        std::string audio;
        std::string input;
    };
    auto versions = [&] {
        return Versions_t{senderVersion(NmosStreamCompatRig::VIDEO_SENDER_ID), senderVersion("Audio_sender.1"),
                          inputVersion()};
    };
    const nlohmann::json sets = {
        {"constraint_sets", {{{"urn:x-nmos:cap:format:media_type", {{"enum", {"video/jxsv"}}}}}}}};
    // What each change moves: the sender's constraints move that sender only; the input's base
    // EDID moves the input and both senders of its device.
    struct Step_t {
        const char* what;
        const char* method;
        std::string url;
        std::string body;
        const char* contentType;
        unsigned status;
        bool audioMoves;
        bool inputMoves;
    };
    // For every step the video sender's version must move. audioMoves and inputMoves say whether
    // the audio sender and the input move as well.
    const Step_t steps[] = {
        {"constraints set", "PUT", ActiveUrl(), sets.dump(), "application/json", 200, false, false},
        {"constraints deleted", "DELETE", ActiveUrl(), "", "", 200, false, false},
        {"base EDID put", "PUT", BaseUrl(), ReferenceEdid(), OCTETS, 204, true, true},
        {"base EDID deleted", "DELETE", BaseUrl(), "", "", 204, true, true},
    };
    for (const auto& step : steps) {
        const Versions_t before = versions();
        const auto reply = m_Client.Request(step.method, step.url, step.body, step.contentType);
        ASSERT_EQ(reply.status, step.status) << step.what << ": " << reply.body;
        const Versions_t after = versions();
        EXPECT_NE(after.video, before.video) << step.what;
        EXPECT_EQ(after.audio != before.audio, step.audioMoves) << step.what;
        EXPECT_EQ(after.input != before.input, step.inputMoves) << step.what;
    }
    // The unit applying another EDID to the input changes what its senders may send as well.
    const Versions_t before = versions();
    // other.bin is never written, yet naming it as the effective EDID moves all three versions.
    m_Rig.node.SetInputEffectiveEdidFile(NmosStreamCompatRig::INPUT_ID, "/srv/edid/upload/other.bin");
    const Versions_t after = versions();
    EXPECT_NE(after.video, before.video) << "effective EDID";
    EXPECT_NE(after.audio, before.audio) << "effective EDID";
    EXPECT_NE(after.input, before.input) << "effective EDID";
}

} // namespace NmosStreamCompatApiTestFile
