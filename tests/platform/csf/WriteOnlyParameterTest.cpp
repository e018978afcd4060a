#include "csf/CServerDataEngine.h"
#include "csf/CSocketClient.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Write-only parameters (secrets): clients write them and read "" through every read the
// engine and the socket offer, also when a socket client names itself as the owner; the
// owner reads the value; they are kept in the protected store, in files only the server's
// user may read, and come back after a restart.
// Download locations defined with "redact": "url-password" are read whole by their owner only:
// every other read shows each password of the location as "***".

namespace WriteOnlyParameterTestFile {

namespace {

const char* const DEFINITIONS = R"({
  "version": 1,
  "parameters": {
    "lockPin": {"default": "", "persistence": "protected", "access": "writeonly"},
    "lockName": {"default": "", "persistence": "saved"},
    "lockPath": {"default": "", "persistence": "status", "redact": "url-password"}
  }
})";

constexpr const char* SECRET = "1234-secret";
// A download location with a password for each of its two sources, and as clients see it.
constexpr const char* LOCATION = "{ftp://u:s3cret@a/f.bin,http://v:t0ken@b/f.bin}";
constexpr const char* SHOWN = "{ftp://u:***@a/f.bin,http://v:***@b/f.bin}";
constexpr const char* NOTE = "http://n:plain@c/f.bin";

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class WriteOnlyParameterTest : public ::testing::Test {
protected:
    WriteOnlyParameterTest() { Declare(); }

    void Declare() { (void)m_Csf.Engine().CreateGroup("Lock", CSF::COid(".1"), nullptr); }

    void Write()
    {
        ASSERT_TRUE(m_Csf.Engine()
                        .ExecuteTransaction("csf.client", {CSF::COp("lockPin", CSF::COid(".1"), SECRET),
                                                           CSF::COp("lockName", CSF::COid(".1"), "front")})
                        .IsSuccess());
    }

    void WriteLocation()
    {
        ASSERT_TRUE(m_Csf.Engine()
                        .ExecuteTransaction("csf.client", {CSF::COp("lockPath", CSF::COid(".1"), LOCATION),
                                                           CSF::COp("lockName", CSF::COid(".1"), NOTE)})
                        .IsSuccess());
    }

    // A request over the client socket; its reply.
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

TEST_F(WriteOnlyParameterTest, EveryReadButTheOwnersGivesAnEmptyValue)
{
    Write();
    CSF::CServerDataEngine& engine = m_Csf.Engine();
    for (const char* requester : {"csf.client", "csf.test", ""}) {
        SCOPED_TRACE(requester);
        EXPECT_EQ(engine.GetVar(requester, "lockPin", CSF::COid(".1")).Val().ToString("<none>"), "");
        EXPECT_EQ(engine.GetVarTable(requester, {"lock%"}).Val()["lockPin"][".1"].ToString("<none>"), "");
        EXPECT_EQ(engine.GetVarTable(requester, {"lock%"}).Val()["lockName"][".1"].ToString("<none>"), "front");
        EXPECT_EQ(engine.GetGroups(requester, {"Lock"}).Val()["Lock"][".1"]["lockPin"].ToString("<none>"), "");
        EXPECT_TRUE(engine.FindVarsByValue(requester, {"lock%"}, SECRET).Val().IsNull());
    }
    EXPECT_EQ(engine.GetVar("csf.server", "lockPin", CSF::COid(".1")).Val().ToString(), SECRET);
    EXPECT_EQ(engine.GetVarTable("csf.server", {"lockPin"}).Val()["lockPin"][".1"].ToString(), SECRET);
    EXPECT_EQ(engine.GetDefinition("lockPin")["access"].ToString(), "writeonly");
    EXPECT_FALSE(engine.GetVar("csf.client", "lockPin", CSF::COid(".7"), false).IsSuccess());
}

TEST_F(WriteOnlyParameterTest, SocketClientsReadAndWatchEmptyValuesEvenUnderTheOwnersName)
{
    CSF::CSocketClient client;
    ASSERT_TRUE(client.Connect(m_Csf.Server().GetSocketPath()));
    EXPECT_TRUE(Request(client, R"({"op": "watch", "patterns": ["lock%"]})")["ok"].ToBool(false));
    // Written by another client: events before a reply would be skipped on this connection.
    Write();
    std::string event;
    ASSERT_TRUE(client.ReadLine(event, 5000));
    EXPECT_NE(event.find("\"lockPin\""), std::string::npos) << event;
    EXPECT_EQ(event.find(SECRET), std::string::npos) << event;
    EXPECT_EQ(m_Csf.Get("lockPin", ".1"), SECRET);

    for (const char* requester : {"", R"(, "requester": "csf.server")", R"(, "requester": "web")"}) {
        SCOPED_TRACE(requester);
        const std::string get =
            Request(client, std::string(R"({"op": "get", "names": ["lock%"])") + requester + "}").Serialize();
        const std::string rows =
            Request(client, std::string(R"({"op": "rows", "groups": ["Lock"])") + requester + "}").Serialize();
        EXPECT_NE(get.find("lockPin"), std::string::npos) << get;
        EXPECT_EQ(get.find(SECRET), std::string::npos) << get;
        EXPECT_EQ(rows.find(SECRET), std::string::npos) << rows;
    }
}

TEST_F(WriteOnlyParameterTest, SecretsAreKeptInOwnerOnlyProtectedFilesAndComeBackAfterARestart)
{
    // A temporary a crash left readable by everyone does not pass its mode on.
    const std::string stale = m_Csf.Root().WriteFile("/var/config/protected/Lock.1.tmp", "{}");
    ASSERT_EQ(::chmod(stale.c_str(), 0644), 0);
    Write();
    const std::string protectedFile = m_Csf.Root()("/var/config/protected/Lock.1");
    ASSERT_TRUE(m_Csf.Root().Exists("/var/config/protected/Lock.1"));
    EXPECT_NE(m_Csf.Root().ReadFile("/var/config/protected/Lock.1").find("lockPin"), std::string::npos);
    EXPECT_EQ(m_Csf.Root().ReadFile("/var/config/save/Lock.1").find(SECRET), std::string::npos);
    EXPECT_EQ(ModeOf(protectedFile), 0600u);
    EXPECT_EQ(ModeOf(m_Csf.Root()("/var/config/save/Lock.1")), 0644u);

    m_Csf.Restart();
    Declare();
    EXPECT_EQ(m_Csf.Get("lockPin", ".1"), SECRET);
    EXPECT_EQ(m_Csf.Engine().GetVar("csf.client", "lockPin", CSF::COid(".1")).Val().ToString(), "");
}

TEST_F(WriteOnlyParameterTest, EveryReadButTheOwnersShowsThePasswordsAsStars)
{
    WriteLocation();
    CSF::CServerDataEngine& engine = m_Csf.Engine();
    const CSF::COid inst(".1");
    for (const char* requester : {"csf.client", ""}) {
        SCOPED_TRACE(requester);
        EXPECT_EQ(engine.GetVar(requester, "lockPath", inst).Val().ToString(), SHOWN);
        EXPECT_EQ(engine.GetVarTable(requester, {"lock%"}).Val()["lockPath"][".1"].ToString(), SHOWN);
        EXPECT_EQ(engine.GetGroups(requester, {"Lock"}).Val()["Lock"][".1"]["lockPath"].ToString(), SHOWN);
        EXPECT_EQ(engine.GetVar(requester, "lockName", inst).Val().ToString(), NOTE) << "not defined so";
    }
    EXPECT_EQ(engine.GetVar("csf.server", "lockPath", inst).Val().ToString(), LOCATION);
    EXPECT_EQ(engine.GetDefinition("lockPath")["redact"].ToString(), "url-password");
}

TEST_F(WriteOnlyParameterTest, SocketClientsReadAndWatchThePasswordsAsStars)
{
    CSF::CSocketClient client;
    ASSERT_TRUE(client.Connect(m_Csf.Server().GetSocketPath()));
    EXPECT_TRUE(Request(client, R"({"op": "watch", "patterns": ["lockPath"]})")["ok"].ToBool(false));
    WriteLocation();
    std::string event;
    ASSERT_TRUE(client.ReadLine(event, 5000));
    EXPECT_NE(event.find("u:***@a"), std::string::npos) << event;
    for (const std::string& text :
         {event, Request(client, R"({"op": "get", "names": ["lockPath"], "requester": "csf.server"})").Serialize(),
          Request(client, R"({"op": "rows", "groups": ["Lock"]})").Serialize()}) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("t0ken"), std::string::npos) << text;
        EXPECT_NE(text.find("v:***@b"), std::string::npos) << text;
    }
}

TEST(ProductWriteOnlyParameterTest, TheDownloadLocationsHideTheirPasswords)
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

} // namespace WriteOnlyParameterTestFile
