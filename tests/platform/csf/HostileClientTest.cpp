// The client socket against clients that misbehave: requests nested too deep, control
// characters, floods of patterns, clients that connect and say nothing, a stop while requests
// wait, and a second server taking the socket path over.
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CSocketClient.h"
#include "csf/CValidator.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace HostileClientTestFile {

using namespace CSF;

namespace {

// Two parameters for the Lamp group. lampLevel has no named validator, while lampLabel uses the
// test.anytext validator registered below; this is how the control-character test tells them
// apart.
const char* const DEFINITIONS = R"({
  "version": 1,
  "parameters": {
    "lampLevel": {"default": "0"},
    "lampLabel": {"default": "", "validator": "test.anytext"}
  }
})";

// A validator that lets every text through, control characters included.
class AnyText : public CValidator {
public:
    // Accepts every op. Because AllowsControlCharacters returns true, a tab can pass for
    // lampLabel.
    CRet ValidateOp(COpS&, CTxnS&, const CParam&, const CDataEngine&) const override { return CRet(); }
    bool AllowsControlCharacters() const override { return true; }
};
// A global object, so the validator is registered before any test's fixture loads the definitions
// that name it.
CConcreteValidatorCreator<AnyText> g_AnyText("test.anytext");

// Owns "Gate" at .1: ExecuteOp blocks until opened, so a transaction stays in progress.
struct Gate : ICsfHandler {
    // Sets m_Entered so the test knows the transaction has reached this op, then blocks until Open
    // is called. The predicate makes the wait survive spurious wake-ups and also an Open that
    // happened first.
    CRet ExecuteOp(COpS&, CTxnS&, CServerDataEngine&) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Entered = true;
        m_Cond.wait(lock, [this] { return m_Open; });
        return CRet();
    }
    // Sets the flag under the lock before notifying, so a waiter cannot miss it.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Open = true;
        m_Cond.notify_all();
    }
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_Open = false;
    std::atomic<bool> m_Entered{false};
};

// A plain connect that bypasses CSocketClient, so the connection never sends a byte. Returns -1 if
// the socket or the connect fails. The path is copied with its terminator, so it must fit within
// sun_path.
int RawConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection: whatever it sent first, then the end of the
// stream within the time-out.
bool ClosedByServer(int fd, int timeoutMs)
{
    // SO_RCVTIMEO bounds each recv call: 3000 ms becomes {3, 0}, and 1500 ms would become {1,
    // 500000}.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buffer[65536];
    ssize_t n = 0;
    // Discards whatever the server sent. The loop ends on 0, meaning end of stream, or -1, meaning
    // time-out or error, and only the 0 case counts as a close.
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
    }
    return n == 0;
}

class HostileClientTest : public ::testing::Test {
protected:
    // The tests connect to /tmp/CSF.in, relying on the fixture built with true to have a server
    // listening there. The Lamp .1 group gives both parameters a row.
    HostileClientTest() : m_Csf(DEFINITIONS, true) { m_Csf.Engine().CreateGroup("Lamp", COid(".1"), nullptr); }

    // One request per fresh connection: send a line, wait up to timeoutMs for one reply line, and
    // parse it. Failures are recorded as test failures, and the possibly empty reply is still
    // returned.
    CParam Ask(const std::string& line, uint32_t timeoutMs = 5000)
    {
        CSocketClient client;
        CParam reply;
        EXPECT_TRUE(client.Connect("/tmp/CSF.in"));
        EXPECT_TRUE(client.SendLine(line));
        std::string text;
        EXPECT_TRUE(client.ReadLine(text, timeoutMs)) << line.substr(0, 80);
        EXPECT_TRUE(reply.Deserialize(text)) << text;
        return reply;
    }

    static std::string SetLine(const std::string& name, const std::string& jsonValue)
    {
        // jsonValue is spliced in raw, so callers must pass it already quoted as JSON. For
        // example, the value "3" with quotes yields a set of lampLevel at .1 to 3.
        return R"({"op": "set", "ops": [{"name": ")" + name + R"(", "inst": ".1", "value": )" + jsonValue + "}]}";
    }

    // Connects the client and has it watch "lampLevel.%": true once the server took the watch.
    static bool WatchLampLevel(CSocketClient& client)
    {
        CParam watch(CParam::TYPE_OBJECT);
        watch["op"] = CParam("watch");
        watch["patterns"].AddParam(CParam("lampLevel.%"));
        CParam reply;
        // Short-circuits: no request is sent without a connection, and ok is read only from a
        // reply that arrived.
        return client.Connect("/tmp/CSF.in") && client.Request(watch, reply, 5000) && reply["ok"].ToBool();
    }

    TestSupport::CsfFixture m_Csf;
};

} // namespace

TEST_F(HostileClientTest, DeeplyNestedRequestIsMalformedAndTheServerLives)
{
    // 28000 '[' followed by 28000 ']' forms a well-balanced but very deeply nested array.
    const std::string deep = R"({"op": "get", "names": )" + std::string(28000, '[') + std::string(28000, ']') + "}";
    CParam reply = Ask(deep);
    // ToBool(true) makes a reply without ok count as success, so a missing field fails this check.
    EXPECT_FALSE(reply["ok"].ToBool(true));
    // rfind starting at position 0 tests for a prefix: the error must begin with "malformed
    // request". The set that follows proves the server still answers.
    EXPECT_EQ(reply["error"].ToString().rfind("malformed request", 0), 0u) << reply.Serialize();
    EXPECT_TRUE(Ask(SetLine("lampLevel", R"("3")"))["ok"].ToBool());
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "3");
}

TEST_F(HostileClientTest, ControlCharactersAreRefusedUnlessTheValidatorTakesThem)
{
    const struct {
        std::string line;
        bool ok;
    } cases[] = {
        {SetLine("lampLevel", R"("UTC\u0000evil")"), false},
        {SetLine("lampLevel", R"("two\nlines")"), false},
        {SetLine(R"(lamp\u001fLevel)", R"("1")"), false},
        {SetLine("lampLabel", R"("tab\there")"), true},
        {SetLine("lampLevel", R"("plain text")"), true},
        {R"({"op": "get", "names": ["lamp\u0000%"]})", false},
        {R"({"op": "watch", "patterns": ["lamp\u0007%"]})", false},
        {R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/a.bin", "name": "a\u0000.bin"})", false},
    };
    for (const auto& c : cases) {
        CParam reply = Ask(c.line);
        // The default for ok is the opposite of the expected result, so a reply that lacks ok
        // always fails the check.
        EXPECT_EQ(reply["ok"].ToBool(!c.ok), c.ok) << c.line << " -> " << reply.Serialize();
        if (!c.ok) {
            EXPECT_NE(reply["error"].ToString().find("Control characters"), std::string::npos) << reply.Serialize();
        }
    }
    // Only the accepted sets changed anything. lampLevel holds the plain text, and lampLabel keeps
    // the tab its validator allowed.
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "plain text");
    EXPECT_EQ(m_Csf.Get("lampLabel", ".1"), "tab\there");
}

TEST_F(HostileClientTest, PatternsAreCappedPerRequestAndRepeatsCountOnce)
{
    m_Csf.Set("lampLevel", ".1", "5");
    std::string distinct = R"({"op": "get", "names": [)";
    std::string repeated = distinct;
    // 6000 different names, %0 to %5999, must hit the per-request cap. 12000 copies of one pattern
    // must count once and be answered.
    for (int i = 0; i < 6000; ++i) {
        distinct += (i ? ",\"%" : "\"%") + std::to_string(i) + "\"";
    }
    for (int i = 0; i < 12000; ++i) {
        repeated += i ? ",\"%\"" : "\"%\"";
    }
    distinct += "]}";
    repeated += "]}";
    CParam refused = Ask(distinct);
    EXPECT_FALSE(refused["ok"].ToBool(true));
    EXPECT_NE(refused["error"].ToString().find("too many names"), std::string::npos) << refused.Serialize();
    CParam answered = Ask(repeated);
    EXPECT_TRUE(answered["ok"].ToBool());
    // '%' matches every name, so the answer includes lampLevel at .1 with the value set above.
    EXPECT_EQ(answered["values"]["lampLevel"][".1"].ToString(), "5");
}

TEST_F(HostileClientTest, WatchedPatternsAreCappedPerConnectionAndRepeatsCountOnce)
{
    // Builds a watch request for prefix0.% through prefix(count-1).%.
    const auto watchLine = [](const std::string& prefix, int count) {
        std::string line = R"({"op": "watch", "patterns": [)";
        for (int i = 0; i < count; ++i) {
            line += (i ? ",\"" : "\"") + prefix + std::to_string(i) + ".%\"";
        }
        return line + "]}";
    };
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    // Traced against a limit of 256 per connection. 257 flood patterns are refused outright,
    // leaving 0. lampLevel.% makes 1, and lamp0 to lamp198 make 200. Repeating those 199 adds
    // nothing. 57 "other" patterns would make 257 and are refused, while 56 reach exactly 256. One
    // more is then refused.
    const struct {
        std::string line;
        bool ok;
    } steps[] = {
        // clang-format off
        {watchLine("flood", 257), false},
        {R"({"op": "watch", "patterns": ["lampLevel.%"]})", true},
        {watchLine("lamp", 199), true},
        {watchLine("lamp", 199), true},
        {watchLine("other", 57), false},
        {watchLine("other", 56), true},
        {watchLine("more", 1), false},
        // clang-format on
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(client.SendLine(step.line));
        std::string text;
        CParam reply;
        ASSERT_TRUE(client.ReadLine(text, 5000));
        ASSERT_TRUE(reply.Deserialize(text)) << text;
        EXPECT_EQ(reply["ok"].ToBool(!step.ok), step.ok) << step.line.substr(0, 60) << " -> " << text;
        if (!step.ok) {
            EXPECT_NE(reply["error"].ToString().find("too many patterns"), std::string::npos) << text;
        }
    }
    // A refused watch adds nothing, and the watches taken before it still report.
    m_Csf.Engine().CreateGroup("Flood", COid(".1"), nullptr);
    m_Csf.Engine().UpdateVar("flood0", COid(".1"), "1");
    m_Csf.Engine().UpdateVar("lampLevel", COid(".1"), "9");
    std::string line;
    // The first line must be lampLevel's event; an event for flood0 would mean the refused watch
    // had been kept.
    ASSERT_TRUE(client.ReadLine(line, 3000));
    EXPECT_NE(line.find("\"name\":\"lampLevel\""), std::string::npos) << line;
}

TEST_F(HostileClientTest, SilentClientsAreClosedAfterTheIdleTimeButWatchersStay)
{
    // A short idle time. The silent connection must be closed within the 3 s ClosedByServer
    // allows, while the watcher, idle after its watch, must keep receiving events.
    m_Csf.Server().SetClientIdleTimeout(300);
    const int silent = RawConnect(m_Csf.Root()("/tmp/CSF.in"));
    ASSERT_GE(silent, 0);
    CSocketClient watcher;
    ASSERT_TRUE(WatchLampLevel(watcher));
    EXPECT_TRUE(ClosedByServer(silent, 3000));
    ::close(silent);
    m_Csf.Engine().UpdateVar("lampLevel", COid(".1"), "8");
    std::string line;
    ASSERT_TRUE(watcher.ReadLine(line, 3000)) << "the watcher must still be served";
    EXPECT_NE(line.find("\"new\":\"8\""), std::string::npos) << line;
}

TEST_F(HostileClientTest, SixtyFourSilentClientsDoNotLockOthersOut)
{
    std::vector<int> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(RawConnect(m_Csf.Root()("/tmp/CSF.in")));
        ASSERT_GE(silent.back(), 0);
    }
    // Older than a client that has just connected and is about to speak.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        CSocketClient fresh;
        CParam reply;
        CParam request(CParam::TYPE_OBJECT);
        request["op"] = CParam("list");
        ASSERT_TRUE(fresh.Connect("/tmp/CSF.in"));
        ASSERT_TRUE(fresh.Request(request, reply, 1000));
        EXPECT_TRUE(reply["ok"].ToBool()) << reply.Serialize();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    for (int fd : silent) {
        ::close(fd);
    }
}

TEST_F(HostileClientTest, StoppingDoesNotWaitForATransactionWaitingItsTurn)
{
    Gate gate;
    m_Csf.Engine().CreateGroup("Gate", COid(".1"), &gate);
    // The holder transaction blocks inside Gate's op, so the set sent over the socket has to wait
    // its turn.
    std::thread holder([&] { m_Csf.Engine().ExecuteTransaction("t", {COp("gateOpen", COid(".1"), "1")}); });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return gate.m_Entered.load(); }));
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    ASSERT_TRUE(client.SendLine(SetLine("lampLevel", R"("4")")));
    // Gives the server time to read the set and queue it behind the held transaction.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    // Stopping must not wait for the queued set. With Gate still closed, it must return within 2
    // s.
    m_Csf.Server().StopListening();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    gate.Open();
    holder.join();
    // lampLevel keeps its default 0, so the set that was waiting at the stop was never applied.
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "0");
}

TEST_F(HostileClientTest, StoppingDoesNotWaitForAnUploadWhoseConsumerNeverAnswers)
{
    struct Mute : IManagedEventSink {
        void HandleEvent(const std::string&, const COid&, const std::string&, const std::string& newVal,
                         const CParam&) override
        {
            m_Asked = m_Asked || newVal == "1";
        }
        std::atomic<bool> m_Asked{false};
    } mute;
    // Inserting the Edid row into the upload list makes it a valid upload target. Mute hears
    // uploadProcessFile switch to 1 but never answers.
    const COid row = COid::Str2Oid("Edid", false);
    m_Csf.Engine().InsertRow(CCsfServer::UPLOAD_LIST, COid(".0"), row);
    m_Csf.Engine().RegisterVarSink("uploadProcessFile", &mute, row);
    m_Csf.Root().WriteFile("/mnt/upload/a.bin", "edid");
    CSocketClient client;
    ASSERT_TRUE(client.Connect("/tmp/CSF.in"));
    ASSERT_TRUE(client.SendLine(
        R"({"op": "upload", "target": "Edid", "path": "/mnt/upload/a.bin", "timeout_ms": 600000})"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return mute.m_Asked.load(); }));
    const auto start = std::chrono::steady_clock::now();
    m_Csf.Server().StopListening();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    m_Csf.Engine().UnregisterVarSink("uploadProcessFile", &mute, row);
}

TEST_F(HostileClientTest, StopLeavesTheSocketOfAServerThatBoundThePathMeanwhile)
{
    const std::string path = m_Csf.Root()("/tmp/CSF.in");
    // Removes this server's socket file, then binds a different socket at the same path.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    m_Csf.Server().StopListening();
    struct stat st{};
    // lstat inspects the path itself, so it confirms the other server's socket file is still there
    // after the stop.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the other server's socket was removed";
    ::close(other);
}

TEST_F(HostileClientTest, AWatcherThatDoesNotReadIsDroppedOnceItsEventsOverflow)
{
    CSocketClient watcher;
    ASSERT_TRUE(WatchLampLevel(watcher));
    // About 3 MiB of events while the client reads none of them.
    for (int i = 0; i < 10000; ++i) {
        // Each value is the number plus 300 'x', about 304 bytes. 10000 events therefore come to
        // roughly 3 MB that are never read.
        m_Csf.Engine().UpdateVar("lampLevel", COid(".1"), std::to_string(i) + std::string(300, 'x'));
    }
    std::string line;
    // Drains until a read fails or times out. By then the server must have closed the connection.
    while (watcher.ReadLine(line, 3000)) {
    }
    EXPECT_FALSE(watcher.IsConnected()) << "the server kept a watcher whose events overflowed";
}

TEST_F(HostileClientTest, AWatcherWithManySmallRepliesWaitingKeepsItsEvents)
{
    CSocketClient client;
    ASSERT_TRUE(WatchLampLevel(client));
    // Far more small replies than the event lines a watcher may leave unread, far less than
    // the bytes that hold requests back; the last request's change is the one event.
    constexpr int REQUESTS = 30000;
    std::string burst;
    for (int i = 0; i < REQUESTS; ++i) {
        burst += R"({"op": "get", "names": ["noSuchName"]})"
                 "\n";
    }
    // The set goes last in the same burst, so its reply is the 30001st and its change is the only
    // event.
    burst += SetLine("lampLevel", R"("9")");
    ASSERT_TRUE(client.SendLine(burst));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Csf.Get("lampLevel", ".1") == "9"; }, std::chrono::seconds(10)));
    int replies = 0;
    int events = 0;
    std::string line;
    // Stops after 30002 lines: 30001 replies plus one event.
    while (replies + events < REQUESTS + 2 && client.ReadLine(line, 3000)) {
        if (line.find("\"event\"") != std::string::npos) {
            ++events;
        } else {
            ++replies;
        }
    }
    EXPECT_EQ(replies, REQUESTS + 1);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(HostileClientTest, AWatcherWaitingForALargeReplyKeepsItsEvents)
{
    m_Csf.Engine().CreateGroup("Bulk", COid(".1"), nullptr);
    for (int i = 0; i < 1000; ++i) {
        // 1000 values of 1500 bytes each make the bulk% reply about 1.5 MB.
        m_Csf.Engine().UpdateVar("bulkValue" + std::to_string(i), COid(".1"), std::string(1500, 'v'));
    }
    CSocketClient client;
    ASSERT_TRUE(WatchLampLevel(client));
    // A reply above 1 MiB waits for the client while events arrive.
    ASSERT_TRUE(client.SendLine(R"({"op": "get", "names": ["bulk%"]})"));
    // Gives the server time to start the large reply before the events are produced.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 20; ++i) {
        // The values 1 to 20 are all different, so each update yields one event, and all 20 are
        // expected alongside the table.
        m_Csf.Engine().UpdateVar("lampLevel", COid(".1"), std::to_string(i + 1));
    }
    int events = 0;
    bool table = false;
    std::string line;
    // Under the sanitizers on a loaded machine the 1.5 MB reply alone can take seconds to build
    // and send; the loop ends as soon as both have come.
    while (client.ReadLine(line, 10000)) {
        events += line.find("\"event\"") != std::string::npos;
        table = table || line.find("bulkValue999") != std::string::npos;
        if (events == 20 && table) {
            break;
        }
    }
    EXPECT_TRUE(table);
    EXPECT_EQ(events, 20);
    EXPECT_TRUE(client.IsConnected());
}

} // namespace HostileClientTestFile
