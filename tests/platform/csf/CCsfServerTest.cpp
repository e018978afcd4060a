/*
 * Runs a CSF server that listens on a Unix socket under a temporary root, and talks to it the way
 * outside clients do: one JSON request per line, with one JSON reply line back. The fixture
 * defines two parameters and gives the Lamp group at .1 to a handler that counts operations and
 * commits and refuses levels over 100. Ask sends a line and parses the reply. The tests cover the
 * socket's mode, the set, get, rows and list requests, malformed and half-sent requests, watch
 * streams, many concurrent clients, CCsfClient both in-process and over the socket, and uploads
 * handed to a registered consumer.
 */
#include "csf/CCsfClient.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/IManagedEventSink.h"
#include "csf/CSocketClient.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

namespace CCsfServerTestFile {

using namespace CSF;
using CSF::CSocketClient;

namespace {

// lampLevel takes any value and is checked only by the handler; lampStatus starts at off, which
// the watch test sees as the first old value.
const char* const DEFINITIONS = R"({
  "version": 1,
  "parameters": {
    "lampLevel": {"default": "0", "validator": ""},
    "lampStatus": {"default": "off", "persistence": "status", "access": "readonly"}
  }
})";

// Owns "Lamp" at .1 and refuses levels above 100.
struct Lamp : ICsfHandler {
    CRet ExecuteOp(COpS& op, CTxnS&, CServerDataEngine&) override
    {
        ++m_Ops;
        // A value that is not a number reads as 0 and is accepted, while 101 and up fail with the
        // message the tests compare against.
        return op.Value().ToInt32(0) > 100 ? CRet::Fail("level out of range") : CRet();
    }
    void HandleCsfEvent(CsfEvent_e event) override
    {
        // Only commits are counted, so one accepted set request adds one commit however many ops
        // it carries.
        if (event == CSF_EVENT_COMMIT) {
            ++m_Commits;
        }
    }
    std::atomic<int> m_Ops{0};
    std::atomic<int> m_Commits{0};
};

class SocketTest : public ::testing::Test {
protected:
    SocketTest() : m_Csf(DEFINITIONS, true)
    {
        m_Csf.Engine().CreateGroup("Lamp", COid(".1"), &m_Lamp);
        m_Csf.Server().RegCsfEventHandler(m_Lamp);
    }

    // A failed send, read or parse is recorded as a test failure and returns an empty reply.
    CParam Ask(CSocketClient& client, const std::string& line)
    {
        CParam reply;
        EXPECT_TRUE(client.SendLine(line));
        std::string text;
        EXPECT_TRUE(client.ReadLine(text, 5000)) << line;
        EXPECT_TRUE(reply.Deserialize(text)) << text;
        return reply;
    }

    // Declared before m_Csf, so it is built first and destroyed last, outliving the fixture it was
    // handed to through CreateGroup and RegCsfEventHandler.
    Lamp m_Lamp;
    TestSupport::CsfFixture m_Csf;
};

} // namespace

TEST_F(SocketTest, SocketIsCreatedWithMode0660)
{
    struct stat st{};
    ASSERT_EQ(::stat(m_Csf.Root()("/tmp/CSF.in").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner and the group may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    m_Csf.Server().StopListening();
    // Stopping also removes the socket file.
    EXPECT_FALSE(m_Csf.Root().Exists("/tmp/CSF.in"));
}

TEST_F(SocketTest, SetGetRowsAndListOverTheSocket)
{
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    // lampColor is not among the definitions yet is stored anyway; both ops reach the handler, and
    // the request commits once.
    CParam set = Ask(client, R"({"id": 1, "op": "set", "requester": "web", "ops": [)"
                             R"({"name": "lampLevel", "inst": ".1", "value": "40"},)"
                             R"({"name": "lampColor", "inst": ".1", "value": "red"}]})");
    EXPECT_TRUE(set["ok"].ToBool()) << set.Serialize();
    EXPECT_EQ(set["id"].ToInt32(), 1);
    EXPECT_EQ(m_Lamp.m_Ops.load(), 2);
    EXPECT_EQ(m_Lamp.m_Commits.load(), 1);

    // The % acts as a wildcard, so lamp%.1 picks up both parameters at .1.
    CParam get = Ask(client, R"({"op": "get", "names": ["lamp%.1"]})");
    EXPECT_EQ(get["values"]["lampLevel"][".1"].ToString(), "40");
    EXPECT_EQ(get["values"]["lampColor"][".1"].ToString(), "red");

    // The rows reply nests group, then instance, then parameter name.
    CParam rows = Ask(client, R"({"op": "rows", "groups": ["Lamp"]})");
    EXPECT_EQ(rows["rows"]["Lamp"][".1"]["lampLevel"].ToString(), "40");

    CParam list = Ask(client, R"({"op": "list"})");
    bool found = false;
    for (size_t i = 0; i < list["groups"].Length(); ++i) {
        // Upload is the group that the upload test below feeds through CCsfServer::UPLOAD_LIST.
        found = found || list["groups"][i]["name"].ToString() == "Upload";
    }
    EXPECT_TRUE(found);

    CParam refused = Ask(client, R"({"op": "set", "ops": [{"name": "lampLevel", "inst": ".1", "value": "400"}]})");
    // With true as the default, a reply that has no ok field also fails this check.
    EXPECT_FALSE(refused["ok"].ToBool(true));
    EXPECT_EQ(refused["error"].ToString(), "level out of range");
    // The refused set leaves the earlier value of 40 in place.
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "40");
}

TEST_F(SocketTest, BadRequestsGetAnErrorAndTheConnectionStaysUsable)
{
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    const std::string oversized = "{\"op\": \"get\", \"names\": [\"" + std::string(70 * 1024, 'x') + "\"]}";
    // Each case fails for a different reason: not JSON, not an object, an unknown op, no op, a
    // malformed instance, no ops, a get without names, and a line of over 70 KiB.
    const std::string cases[] = {
        "{not json",
        "[1, 2]",
        R"({"op": "explode"})",
        R"({"names": ["a"]})",
        R"({"op": "set", "ops": [{"name": "lampLevel", "inst": "x.y", "value": "1"}]})",
        R"({"op": "set", "ops": []})",
        R"({"op": "get"})",
        oversized,
    };
    for (const auto& line : cases) {
        CParam reply = Ask(client, line);
        EXPECT_FALSE(reply["ok"].ToBool(true)) << line.substr(0, 60);
        EXPECT_FALSE(reply["error"].ToString().empty()) << line.substr(0, 60);
    }
    // The same connection still serves a good request after all the errors.
    CParam ok = Ask(client, R"({"op": "set", "ops": [{"name": "lampLevel", "inst": ".1", "value": "7"}]})");
    EXPECT_TRUE(ok["ok"].ToBool());
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "7");
}

TEST_F(SocketTest, AClientLeavingMidRequestLeavesNothingApplied)
{
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    // This set is the only op the handler sees in this test.
    Ask(client, R"({"op": "set", "ops": [{"name": "lampLevel", "inst": ".1", "value": "9"}]})");
    {
        // A whole request but for its newline, then the client is gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = m_Csf.Root()("/tmp/CSF.in");
        // The rooted path and its terminating NUL must fit in sun_path.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        const std::string partial = R"({"op": "set", "ops": [{"name": "lampLevel", "inst": ".1", "value": "55"}]})";
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
        ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
        ::close(fd);
    }
    // Gives the server time to see the close before the checks run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "9");
    // The request without its newline never reached the handler.
    EXPECT_EQ(m_Lamp.m_Ops.load(), 1);
    CParam still = Ask(client, R"({"op": "get", "names": ["lampLevel.1"]})");
    EXPECT_EQ(still["values"]["lampLevel"][".1"].ToString(), "9");
}

TEST_F(SocketTest, WatchStreamsChangesOnly)
{
    CSocketClient watcher;
    ASSERT_TRUE(watcher.Connect("/tmp/CSF.in"));
    CParam ok = Ask(watcher, R"({"op": "watch", "patterns": ["lampStatus.%"]})");
    ASSERT_TRUE(ok["ok"].ToBool());
    auto& engine = m_Csf.Engine();
    // The first update changes off to on and gives an event; the second repeats on and gives none;
    // lampLevel does not match the pattern; the change at .2 gives the second event.
    engine.UpdateVar("lampStatus", COid(".1"), "on");
    engine.UpdateVar("lampStatus", COid(".1"), "on");
    engine.UpdateVar("lampLevel", COid(".1"), "3");
    engine.UpdateVar("lampStatus", COid(".2"), "dim");
    std::string line;
    CParam event;
    ASSERT_TRUE(watcher.ReadLine(line, 5000));
    ASSERT_TRUE(event.Deserialize(line));
    EXPECT_EQ(event["event"].ToString(), "change");
    EXPECT_EQ(event["inst"].ToString(), ".1");
    EXPECT_EQ(event["old"].ToString(), "off");
    EXPECT_EQ(event["new"].ToString(), "on");
    ASSERT_TRUE(watcher.ReadLine(line, 5000));
    ASSERT_TRUE(event.Deserialize(line));
    EXPECT_EQ(event["inst"].ToString(), ".2");
    // A short wait that brings nothing more shows that no event was sent for the repeated value or
    // for lampLevel.
    EXPECT_FALSE(watcher.ReadLine(line, 200));
}

TEST_F(SocketTest, ManyClientsAtOnce)
{
    constexpr int CLIENTS = 16;
    constexpr int WRITES = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < CLIENTS; ++c) {
        // Each client gets its own instance, so no two threads write the same row.
        m_Csf.Engine().CreateGroup("Lamp", COid(".1." + std::to_string(c)), &m_Lamp);
    }
    for (int c = 0; c < CLIENTS; ++c) {
        threads.emplace_back([&, c] {
            CSocketClient client;
            if (!client.Connect("/tmp/CSF.in")) {
                return;
            }
            for (int i = 0; i < WRITES; ++i) {
                CParam request(CParam::TYPE_OBJECT);
                request["op"] = CParam("set");
                CParam op(CParam::TYPE_OBJECT);
                op["name"] = CParam("lampCounter");
                op["inst"] = CParam(".1." + std::to_string(c));
                op["value"] = CParam(std::to_string(i));
                request["ops"].AddParam(op);
                CParam reply;
                // Each request waits up to 10000 for its reply, and only replies with ok count as
                // good.
                if (client.Request(request, reply, 10000) && reply["ok"].ToBool()) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(good.load(), CLIENTS * WRITES);
    // Each client writes 0 to 19 in order on one connection, so its row ends at 19.
    EXPECT_EQ(m_Csf.Get("lampCounter", ".1.15"), std::to_string(WRITES - 1));
}

TEST_F(SocketTest, ClientRunsOperationsInProcessAndOverTheSocket)
{
    // Without UseSocket, the client runs the operation in the same process.
    CCsfClient local("csf.webservice", 240000);
    EXPECT_TRUE(local.SendOp("csf.server", "lampLevel", COid(".1"), "11").IsSuccess());
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "11");
    CCsfClient remote("csf.webservice", 5000);
    remote.UseSocket("/tmp/CSF.in");
    // Over the socket, the requester argument is left empty.
    EXPECT_TRUE(remote.SendOp("", "lampLevel", COid(".1"), "12").IsSuccess());
    CRet refused = remote.SendOp("", "lampLevel", COid(".1"), "1000");
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.Message(), "level out of range");
    EXPECT_EQ(remote.GetVars({"lampLevel.1"}).Val()["lampLevel"][".1"].ToString(), "12");
    // The two commits come from the local set and the remote set to 12; the refused 1000 adds
    // none.
    EXPECT_EQ(m_Lamp.m_Commits.load(), 2);

    m_Csf.Server().StopListening();
    CRet unreachable = remote.SendOp("", "lampLevel", COid(".1"), "13");
    EXPECT_FALSE(unreachable.IsSuccess());
    // Once the server stops listening, the socket client reports that it cannot reach it.
    EXPECT_NE(unreachable.Message().find("cannot reach"), std::string::npos);
}

namespace {

// A consumer of the upload facility: accepts ".bin" files.
struct Consumer : IManagedEventSink {
    Consumer(CServerDataEngine& engine) : m_Engine(engine)
    {
        // Puts a row named Edid, which upload requests name as their target, into the upload list
        // at .0, and listens for uploadProcessFile on that row.
        m_Row = COid::Str2Oid("Edid", false);
        m_Engine.InsertRow(CCsfServer::UPLOAD_LIST, COid(".0"), m_Row);
        m_Engine.RegisterVarSink("uploadProcessFile", this, m_Row);
    }
    void HandleEvent(const std::string&, const COid& inst, const std::string&, const std::string& newVal,
                     const CParam&) override
    {
        // Only the value 1 asks the consumer to process the file.
        if (newVal != "1") {
            return;
        }
        const std::string path = m_Engine.GetVar("csf.server", "uploadFilePath", inst, true).Val().ToString();
        m_Path = path;
        const bool bin = path.size() > 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
        // Status 1 accepts a .bin file, and status 4 refuses anything else.
        m_Engine.UpdateVar("uploadFileStatus", inst, bin ? "1" : "4");
    }
    CServerDataEngine& m_Engine;
    COid m_Row;
    std::string m_Path;
};

} // namespace

TEST_F(SocketTest, UploadsReachTheirConsumerOnlyFromTheUploadDirectory)
{
    Consumer consumer(m_Csf.Engine());
    m_Csf.Root().WriteFile("/mnt/upload/a.bin", "edid");
    m_Csf.Root().WriteFile("/mnt/upload/a.txt", "text");
    m_Csf.Root().WriteFile("/etc/secret.bin", "no");
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    struct Case {
        std::string request;
        bool ok;
        int status;
    } cases[] = {
        {R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/a.bin", "name": "a.bin"})", true, 1},
        {R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/a.txt", "name": "a.txt"})", false, 4},
        {R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/../../etc/secret.bin"})", false, 3},
        {R"({"op": "upload", "target": "Edid", "path": "/etc/secret.bin"})", false, 3},
        {R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/missing.bin"})", false, 3},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a refused path shows up as an empty m_Path.
        consumer.m_Path.clear();
        CParam reply = Ask(client, c.request);
        // Defaulting to the opposite of the expected value makes a missing ok field fail the
        // check.
        EXPECT_EQ(reply["ok"].ToBool(!c.ok), c.ok) << c.request;
        EXPECT_EQ(reply["status"].ToInt32(-1), c.status) << c.request;
        // Status 3 covers a path outside /mnt/upload, a path that escapes it through .., and a
        // missing file; none of them reach HandleEvent.
        if (c.status == 3) {
            EXPECT_TRUE(consumer.m_Path.empty()) << "the consumer must not see a refused path";
        }
    }
    // A target with no row in the upload list is refused.
    CParam unknown = Ask(client, R"({"op": "upload", "target": "Nobody", "path": "/mnt/upload/a.bin"})");
    EXPECT_FALSE(unknown["ok"].ToBool(true));
}

} // namespace CCsfServerTestFile
