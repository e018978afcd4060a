#include "csf/CServerDataEngine.h"
#include "csf/CSocketClient.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <string>

// Download locations that may carry a password ("redact": "url-password"): every read but the
// owner's shows each password of the location as "***", through the engine and the socket
// (get, rows, watch events); the owner reads the whole location; the product defines the
// firmware, EDID and NMOS profile locations so.

namespace RedactedParameterTestFile {

namespace {

const char* const DEFINITIONS = R"({
  "version": 1,
  "parameters": {
    "fetchPath": {"default": "", "persistence": "status", "redact": "url-password"},
    "fetchNote": {"default": "", "persistence": "status"}
  }
})";

constexpr const char* LOCATION = "{ftp://u:s3cret@a/f.bin,http://v:t0ken@b/f.bin}";
constexpr const char* SHOWN = "{ftp://u:***@a/f.bin,http://v:***@b/f.bin}";
constexpr const char* NOTE = "http://n:plain@c/f.bin";

class RedactedParameterTest : public ::testing::Test {
protected:
    RedactedParameterTest() { (void)m_Csf.Engine().CreateGroup("Fetch", CSF::COid(".1"), nullptr); }

    void Write()
    {
        ASSERT_TRUE(m_Csf.Engine()
                        .ExecuteTransaction("csf.client", {CSF::COp("fetchPath", CSF::COid(".1"), LOCATION),
                                                           CSF::COp("fetchNote", CSF::COid(".1"), NOTE)})
                        .IsSuccess());
    }

    CSF::CParam Request(CSF::CSocketClient& client, const std::string& json)
    {
        CSF::CParam request;
        CSF::CParam reply;
        EXPECT_TRUE(request.Deserialize(json)) << json;
        EXPECT_TRUE(client.Request(request, reply, 5000));
        return reply;
    }

    TestSupport::CsfFixture m_Csf{DEFINITIONS, true};
};

TEST_F(RedactedParameterTest, EveryReadButTheOwnersShowsThePasswordsAsStars)
{
    Write();
    CSF::CServerDataEngine& engine = m_Csf.Engine();
    const CSF::COid inst(".1");
    for (const char* requester : {"csf.client", ""}) {
        SCOPED_TRACE(requester);
        EXPECT_EQ(engine.GetVar(requester, "fetchPath", inst).Val().ToString(), SHOWN);
        EXPECT_EQ(engine.GetVarTable(requester, {"fetch%"}).Val()["fetchPath"][".1"].ToString(), SHOWN);
        EXPECT_EQ(engine.GetGroups(requester, {"Fetch"}).Val()["Fetch"][".1"]["fetchPath"].ToString(), SHOWN);
        EXPECT_EQ(engine.GetVar(requester, "fetchNote", inst).Val().ToString(), NOTE) << "not defined so";
    }
    EXPECT_EQ(engine.GetVar("csf.server", "fetchPath", inst).Val().ToString(), LOCATION);
    EXPECT_EQ(engine.GetDefinition("fetchPath")["redact"].ToString(), "url-password");
}

TEST_F(RedactedParameterTest, SocketClientsReadAndWatchThePasswordsAsStars)
{
    CSF::CSocketClient client;
    ASSERT_TRUE(client.Connect(m_Csf.Server().GetSocketPath()));
    EXPECT_TRUE(Request(client, R"({"op": "watch", "patterns": ["fetchPath"]})")["ok"].ToBool(false));
    Write();
    std::string event;
    ASSERT_TRUE(client.ReadLine(event, 5000));
    EXPECT_NE(event.find("u:***@a"), std::string::npos) << event;
    for (const std::string& text :
         {event, Request(client, R"({"op": "get", "names": ["fetchPath"], "requester": "csf.server"})").Serialize(),
          Request(client, R"({"op": "rows", "groups": ["Fetch"]})").Serialize()}) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("t0ken"), std::string::npos) << text;
        EXPECT_NE(text.find("v:***@b"), std::string::npos) << text;
    }
}

TEST(ProductRedactedParameterTest, TheDownloadLocationsHideTheirPasswords)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    for (const char* name : {"updateRemoteFtpPath", "edidRemoteFtpPath", "nmosRemoteProfileFtpPath"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(csf.Engine().GetDefinition(name)["redact"].ToString(), "url-password");
        const CSF::COid inst = CSF::COid(std::string(name) == "edidRemoteFtpPath" ? ".1" : ".0");
        (void)csf.Engine().UpdateVar(name, inst, "ftp://user:s3cret@10.0.0.9/x.bin");
        EXPECT_EQ(csf.Engine().GetVar("csf.client", name, inst).Val().ToString(), "ftp://user:***@10.0.0.9/x.bin");
        EXPECT_EQ(csf.Engine().GetVar("csf.server", name, inst).Val().ToString(), "ftp://user:s3cret@10.0.0.9/x.bin");
    }
}

} // namespace

} // namespace RedactedParameterTestFile
