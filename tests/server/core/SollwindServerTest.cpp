#include "core/SollwindServer.h"
#include "csf/CServerOpts.h"
#include "csf/COpS.h"
#include "csf/internal/CSocketClient.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/NmosHttpClient.h"
#include "support/ServerProcess.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace SollwindServerTestFile {

namespace {

class SollwindServerTest : public ::testing::Test {
protected:
    SollwindServerTest()
    {
        m_Root.MakeSparseFile("/dev/mem", 0xA0000000ull);
        m_Root.MkDir("/tmp");
        std::ifstream definitions(std::string(SOLLWIND_SOURCE_DIR) + "/data/parameters.json");
        std::stringstream text;
        text << definitions.rdbuf();
        m_Root.WriteFile("/usr/share/sollwind/parameters.json", text.str());
    }
    CSF::CServerOpts Options() { return CSF::CServerOpts(std::vector<std::string>{"sollwind-server", "-f"}); }

    // The server listens on fixed TCP ports (the serial bridge's 65129): in a namespace of its own.
    TestSupport::NetnsPair m_Net;
    TestSupport::TempRoot m_Root;
};

TEST_F(SollwindServerTest, StartsPublishesStatusServesClientsAndStops)
{
    CSF::CServerOpts options = Options();
    auto server = std::make_unique<SollwindServer>(options);
    CSF::CServerDataEngine& engine = server->GetCsfServer().GetDataEngine();
    EXPECT_EQ(engine.GetVar("csf.server", "unitServerStatus", ".0").Val().ToString(), "1");
    EXPECT_EQ(engine.GetVar("csf.server", "unitStatus", ".0").Val().ToString(), "1");

    const auto versions = server->GetCsfServer().GetVersions().GetAll();
    ASSERT_GE(versions.size(), 2u);
    bool csf = false;
    bool svn = false;
    for (const auto& v : versions) {
        csf |= v.name == "CSF" && v.displayName == "CSF" && v.version == "sollwind.r8984";
        svn |= v.name == "CSFSVN" && v.displayName == "CSF SVN#" && v.version == "b'8984'";
    }
    EXPECT_TRUE(csf);
    EXPECT_TRUE(svn);

    CSF::internal::CSocketClient client;
    ASSERT_TRUE(client.Connect(XP::DeviceRoot::Resolve("/tmp/CSF.in")));
    CSF::CParam request;
    ASSERT_TRUE(request.Deserialize(R"({"op":"get","names":["unitStatus.0"]})"));
    CSF::CParam reply;
    std::string error;
    ASSERT_TRUE(client.Request(request, reply, 5000, &error)) << error;
    EXPECT_NE(reply.Serialize().find("unitStatus"), std::string::npos) << reply.Serialize();
    client.Close();

    server.reset();
    EXPECT_FALSE(m_Root.Exists("/tmp/CSF.in") && CSF::internal::CSocketClient().Connect(m_Root("/tmp/CSF.in")));
}

TEST_F(SollwindServerTest, RestApiSwitchesAreStoredAndLogged)
{
    CSF::CServerOpts options = Options();
    SollwindServer server(options);
    CSF::CServerDataEngine& engine = server.GetCsfServer().GetDataEngine();
    TestSupport::LogCapture log("sw.RestApiAuthController");
    CSF::CRet ret = engine.ExecuteTransaction("test", {CSF::COp("restapiauthDisableAuthentication", ".0", "1")});
    EXPECT_TRUE(ret.Ok());
    EXPECT_EQ(engine.GetVar("csf.server", "restapiauthDisableAuthentication", ".0").Val().ToString(), "1");
    EXPECT_EQ(log.Count("RestApiAuth setting updated: restapiauthDisableAuthentication = 1"), 1u);
    ret = engine.ExecuteTransaction("test", {CSF::COp("restapiauthIgnoreSid", ".0", "true")});
    EXPECT_TRUE(ret.Ok());
    EXPECT_EQ(log.Count("RestApiAuth setting updated"), 2u);

    // A value that is no switch is refused with a message and leaves the stored value.
    ret = engine.ExecuteTransaction("test", {CSF::COp("restapiauthDisableAuthentication", ".0", "banana")});
    EXPECT_FALSE(ret.Ok());
    EXPECT_NE(ret.Message().find("not a switch value"), std::string::npos) << ret.Message();
    EXPECT_EQ(engine.GetVar("csf.server", "restapiauthDisableAuthentication", ".0").Val().ToString(), "1");
    EXPECT_EQ(log.Count("RestApiAuth setting updated"), 2u);
}

// The NMOS controller joins the composition: with carrier on eth0 its event thread runs and the
// node answers on its configured port; the server takes both down.
TEST_F(SollwindServerTest, NmosControllerServesTheNodeAndStopsWithTheServer)
{
    if (!m_Net.IsUp()) {
        GTEST_SKIP() << "the node serves on the fixed port 8181: " << m_Net.SkipReason();
    }
    m_Root.WriteFile("/sys/class/net/eth0/carrier", "1\n");
    CSF::CServerOpts options = Options();
    auto server = std::make_unique<SollwindServer>(options);
    EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed("NMOS-EVENT-PROC") == 1; }));
    TestSupport::NmosHttpClient http;
    const auto reply = http.Get("http://127.0.0.1:8181/x-nmos/node/v1.3/self");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\"api\""), std::string::npos) << reply.body;
    server.reset();
    EXPECT_EQ(TestSupport::CountThreadsNamed("NMOS-EVENT-PROC"), 0u);
    EXPECT_EQ(TestSupport::NmosHttpClient().Get("http://127.0.0.1:8181/x-nmos/node/v1.3/self").status, 0);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The network namespace of a process, as the kernel names it.
std::string NetworkOf(pid_t pid)
{
    char target[64] = {};
    const std::string link = pid > 0 ? "/proc/" + std::to_string(pid) + "/ns/net" : "/proc/self/ns/net";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The built binary on a root prepared by scripts/sim-root, queried with csfctl. Where the test
// may, the server runs in a network of its own holding the unit's ports.
TEST(SollwindServerProcessTest, RunsOnSimulatedUnitAnswersCsfctlAndExitsCleanly)
{
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    std::string out;
    ASSERT_EQ(TestSupport::RunSimRoot(sim, {"--mode", "tx"}, &out), 0) << out;
    const std::string logPath = root.Path() + "/server.log";

    TestSupport::ServerProcess server;
    ASSERT_TRUE(server.Start(sim, logPath));
    int rc = -1;
    for (int i = 0; i < 200 && rc != 0; ++i) {
        usleep(50000);
        rc = TestSupport::RunCsfctl(sim, {"get", "unitServerStatus.0", "unitStatus.0"}, &out);
    }
    EXPECT_EQ(rc, 0) << out << ReadAll(logPath);
    EXPECT_NE(out.find("unitServerStatus"), std::string::npos) << out;
    EXPECT_NE(out.find("unitStatus"), std::string::npos) << out;
    if (server.HasOwnNetwork()) {
        EXPECT_NE(NetworkOf(server.Pid()), NetworkOf(0));
        const std::string devices = ReadAll("/proc/" + std::to_string(server.Pid()) + "/net/dev");
        for (const char* port : {"eth0:", "eth1:", "eth2:", "lo:"}) {
            EXPECT_NE(devices.find(port), std::string::npos) << port << "\n" << devices;
        }
        // The server's default address on eth0, which the root's saved settings do not change.
        const std::string addresses = ReadAll("/proc/" + std::to_string(server.Pid()) + "/net/fib_trie");
        EXPECT_NE(addresses.find("10.0.0.61"), std::string::npos) << addresses;
    }

    ASSERT_TRUE(server.Signal(SIGTERM));
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadAll(logPath).find("exiting"), std::string::npos);
}

// A simulated root that names a logic model: the server attaches it before its drivers and says
// so in its log.
TEST(SollwindServerProcessTest, LogsTheLogicModelsItsRootNames)
{
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    std::string output;
    ASSERT_EQ(TestSupport::RunSimRoot(sim, {}, &output), 0) << output;
    EXPECT_NE(ReadAll(sim + "/etc/sollwind/sim-logic.json").find("\"name\": \"tx-ring-reader\""),
              std::string::npos);
    std::ofstream(sim + "/etc/sollwind/sim-logic.json")
        << R"({"models": [{"name": "free-running-counter", "options": {"offset": "0x1ff0"}}]})";
    const std::string logPath = root.Path() + "/server.log";
    TestSupport::ServerProcess server;
    ASSERT_TRUE(server.Start(sim, logPath));
    // Once it answers, it is built; its console log reaches the file when it ends.
    int rc = -1;
    for (int i = 0; i < 200 && rc != 0; ++i) {
        usleep(50000);
        rc = TestSupport::RunCsfctl(sim, {"get", "unitStatus.0"}, &output);
    }
    EXPECT_EQ(rc, 0) << output;
    ASSERT_TRUE(server.Signal(SIGTERM));
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(logPath);
    const std::string log = ReadAll(logPath);
    EXPECT_NE(log.find("attached logic model free-running-counter {\"offset\":\"0x1ff0\"}"), std::string::npos) << log;
}

// scripts/run, started like a terminal would (its own process group): the server runs in a
// named network namespace of its own, a second run on the same root refuses to start and leaves
// that namespace alone, and Ctrl-C (SIGINT to the group) stops the server and removes it.
TEST(SollwindServerProcessTest, RunScriptNetnsHoldsTheServerAndCtrlCRemovesIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "scripts/run names its network namespace only as root";
    }
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    const std::string script = std::string(SOLLWIND_SOURCE_DIR) + "/scripts/run";
    const std::string binaryDir = SOLLWIND_BINARY_DIR;
    std::vector<std::string> env = {"SOLLWIND_ROOT=" + sim, "SOLLWIND_BUILD=" + binaryDir, "SOLLWIND_NO_BUILD=1"};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SOLLWIND_", 9) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    auto start = [&](const std::string& logPath) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            char* const argv[] = {const_cast<char*>("run"), nullptr};
            ::execve(script.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(fd);
        return pid;
    };
    const std::string firstLog = root.Path() + "/first.log";
    const pid_t first = start(firstLog);
    ASSERT_GT(first, 0);
    // A failed assertion below must not leave the script, its server and namespace running.
    struct GroupStopper {
        pid_t group;
        bool done = false;
        std::string netns;
        ~GroupStopper()
        {
            for (int sig : {SIGINT, SIGKILL}) {
                for (int i = 0; i < 100 && !done; ++i) {
                    (void)::kill(-group, i == 0 ? sig : 0);
                    done = ::waitpid(group, nullptr, WNOHANG) == group;
                    usleep(50000);
                }
            }
            if (!netns.empty() && ::access(("/run/netns/" + netns).c_str(), F_OK) == 0) {
                (void)TestSupport::ChildProcess::Run({"ip", "netns", "del", netns});
            }
        }
    } stopper{first, false, ""};
    std::string answer;
    const auto ask = [&sim, &answer] { return TestSupport::RunCsfctl(sim, {"get", "unitStatus.0"}, &answer); };
    int rc = -1;
    for (int i = 0; i < 300 && rc != 0; ++i) {
        usleep(50000);
        rc = ask();
    }
    std::string log = ReadAll(firstLog);
    ASSERT_EQ(rc, 0) << answer << log;
    const size_t at = log.find("network namespace sollwind-");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string netns = log.substr(at + 18, log.find(':', at) - at - 18);
    stopper.netns = netns;
    EXPECT_EQ(::access(("/run/netns/" + netns).c_str(), F_OK), 0) << netns;
    // The server is the only process in it, and not in this test's namespace.
    std::string identify;
    ASSERT_EQ(TestSupport::ChildProcess::Run({"ip", "netns", "pids", netns}, &identify), 0) << identify;
    const pid_t server = static_cast<pid_t>(std::atoi(identify.c_str()));
    ASSERT_GT(server, 0) << identify;
    EXPECT_NE(NetworkOf(server), NetworkOf(0));

    const std::string secondLog = root.Path() + "/second.log";
    const pid_t second = start(secondLog);
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << ReadAll(secondLog);
    EXPECT_NE(ReadAll(secondLog).find("already"), std::string::npos) << ReadAll(secondLog);
    EXPECT_EQ(::access(("/run/netns/" + netns).c_str(), F_OK), 0);
    EXPECT_EQ(ask(), 0) << answer;

    ASSERT_EQ(::kill(-first, SIGINT), 0);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    stopper.done = true;
    EXPECT_NE(::access(("/run/netns/" + netns).c_str(), F_OK), 0) << "namespace left behind";
    EXPECT_NE(::kill(server, 0), 0) << "server left running";
    EXPECT_NE(ReadAll(firstLog).find("exiting"), std::string::npos) << ReadAll(firstLog);
}

// A stop asked for while the server is still being built, and repeated during shutdown, ends
// in the same orderly stop.
TEST(SollwindServerProcessTest, StopDuringConstructionAndASecondSignalExitCleanly)
{
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    std::string output;
    ASSERT_EQ(TestSupport::RunSimRoot(sim, {}, &output), 0) << output;
    const std::string logPath = root.Path() + "/server.log";
    TestSupport::ServerProcess server;
    ASSERT_TRUE(server.Start(sim, logPath));
    const pid_t pid = server.Pid();
    // Signal as soon as main holds the stop signals back: the bridge-chip resets alone keep the
    // constructor busy for a few hundred milliseconds after that. (A signal before main runs
    // at all would simply end the process; so would one to the script that sets up the server's
    // network first, which holds signals back for moments of its own.)
    // The wait is for that state, not a count of polls: on a loaded machine the network set-up
    // and the start of main may take many seconds. A process that has ended (a zombie keeps its
    // name) never gets there, so that ends the wait at once.
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool held = false;
    bool ended = false;
    while (!held && !ended && std::chrono::steady_clock::now() < deadline) {
        std::string stat;
        std::getline(std::ifstream(proc + "/stat"), stat);
        const size_t afterName = stat.rfind(')');
        ended = afterName == std::string::npos || afterName + 2 >= stat.size() || stat[afterName + 2] == 'Z' ||
                stat[afterName + 2] == 'X';
        std::string name;
        std::ifstream(proc + "/comm") >> name;
        if (!ended && name == "sollwind-server") {
            std::ifstream status(proc + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigBlk:", 0) == 0) {
                    held = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
                }
            }
        }
        if (!held && !ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_FALSE(ended) << "the server ended before it held the stop signals back\n" << ReadAll(logPath);
    ASSERT_TRUE(held) << "the server did not hold the stop signals back within a minute\n" << ReadAll(logPath);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    usleep(20000);
    kill(pid, SIGINT);
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status)) << ReadAll(logPath);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadAll(logPath).find("exiting"), std::string::npos);
}

// A unitMode outside the enumeration that a damaged save file brings back is named in one error
// line at start, by the first component that reads it, not once by each of them.
TEST_F(SollwindServerTest, ASavedValueOutsideTheEnumerationIsNamedOnceAtStart)
{
    CSF::CServerOpts options = Options();
    std::string saveFile;
    {
        auto server = std::make_unique<SollwindServer>(options);
        CSF::CServerDataEngine& engine = server->GetCsfServer().GetDataEngine();
        ASSERT_TRUE(engine.ExecuteTransaction("test", {CSF::COp("unitMode", ".0", "2")}).IsSuccess());
    }
    // The save file as a damaged one would hold it.
    for (const auto& entry : std::filesystem::directory_iterator(m_Root("/var/config/save"))) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("\"unitMode\"") != std::string::npos) {
            saveFile = entry.path().string();
            std::string body = text.str();
            const size_t at = body.find("\"2\"", body.find("\"unitMode\""));
            ASSERT_NE(at, std::string::npos) << body;
            body.replace(at, 3, "\"99\"");
            std::ofstream(saveFile) << body;
        }
    }
    ASSERT_FALSE(saveFile.empty()) << "no save file holds unitMode";

    TestSupport::LogCapture log(""); // every category: the first component to read the mode reports it
    auto server = std::make_unique<SollwindServer>(options);
    EXPECT_EQ(server->GetCsfServer().GetDataEngine().GetVar("csf.server", "unitMode", ".0").Val().ToString(), "99");
    size_t named = 0;
    size_t reads = 0;
    for (const std::string& line : log.Lines()) {
        named += line.find("\"99\"") != std::string::npos ? 1 : 0;
        reads += line.find("GetUnitMode(") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(named, 1u) << testing::PrintToString(log.Lines());
    EXPECT_EQ(reads, 1u) << "every component that reads the mode said so";
}

} // namespace

} // namespace SollwindServerTestFile
