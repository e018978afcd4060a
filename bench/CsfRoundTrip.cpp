// Round trip of one client write through the parameter server (socket -> validation ->
// ExecuteOp -> store -> commit event -> reply), against a bare Unix-socket echo of a line
// of the same size in the same run. The ratio of the two is the server's own cost.
#include "BriefRun.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerOpts.h"
#include "csf/ICsfHandler.h"
#include "csf/internal/CSocketClient.h"
#include "support/TempRoot.h"
#include "xp/DeviceRoot.h"

#include <benchmark/benchmark.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const DEFINITIONS = R"({"version": 1, "parameters": {
  "benchLevel": {"default": "0", "persistence": "status"},
  "benchSaved": {"default": "0", "persistence": "saved"}}})";

struct Owner : CSF::ICsfHandler {
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        m_Last = op.Value().ToUInt32(0);
        op.MarkExecuted();
        return CSF::CRet();
    }
    void HandleCsfEvent(CsfEvent_e event) override
    {
        if (event == CSF_EVENT_COMMIT) {
            ++m_Commits;
        }
    }
    uint32_t m_Last = 0;
    std::atomic<uint64_t> m_Commits{0};
};

std::string SetLine(const char* name, int64_t value)
{
    return std::string(R"({"op":"set","ops":[{"name":")") + name + R"(","inst":".1","value":")" + std::to_string(value) +
           R"("}]})";
}

// Sets up a temporary root, a server with the "Bench" group, a listening socket and one client,
// then makes each iteration one set of `name` and one wait of up to 5000 for its reply. Each
// iteration sends the next value of `i`, so no two sets carry the same value.
void RunSet(benchmark::State& state, const char* name)
{
    // Logging below FATAL is turned off so that the server's log output does not enter the
    // measured round trips.
    log4cpp::Category::getRoot().setPriority(log4cpp::Priority::FATAL);
    TestSupport::TempRoot root;
    // The definitions are written before the server is built, at the path the server reads them
    // from under the temporary root.
    root.WriteFile("/usr/share/sollwind/parameters.json", DEFINITIONS);
    CSF::CServerOpts opts(std::vector<std::string>{"--foreground"}, "bench");
    CSF::CCsfServer server(opts);
    Owner owner;
    // The group is registered with its handler before the server starts and listens, so the first
    // set already finds the parameters.
    server.GetDataEngine().CreateGroup("Bench", CSF::COid(".1"), &owner);
    server.RegCsfEventHandler(owner);
    server.StartServer();
    if (!server.StartListening().IsSuccess()) {
        state.SkipWithError("cannot listen");
        return;
    }
    CSF::internal::CSocketClient client;
    if (!client.Connect("/tmp/CSF.in")) {
        state.SkipWithError("cannot connect");
        return;
    }
    int64_t i = 0;
    std::string reply;
    for (auto _ : state) {
        client.SendLine(SetLine(name, ++i));
        // A reply that times out or lacks "ok":true ends the run with an error instead of timing a
        // failed set.
        if (!client.ReadLine(reply, 5000) || reply.find("\"ok\":true") == std::string::npos) {
            state.SkipWithError("set failed");
            break;
        }
    }
    // The commit count covers every set of the run, so it can be checked against the iteration
    // count.
    state.counters["commits"] = static_cast<double>(owner.m_Commits.load());
}

void BM_CsfSetStatus(benchmark::State& state)
{
    RunSet(state, "benchLevel");
}

// The same with a saved parameter: the group's file is written (and synced) every time.
void BM_CsfSetSaved(benchmark::State& state)
{
    RunSet(state, "benchSaved");
}

// The baseline sends lines built by SetLine with the same name and the same rising values, so each
// round trip moves as many bytes as a status set, with no server work in between.
void BM_UnixSocketEcho(benchmark::State& state)
{
    TestSupport::TempRoot root;
    // The socket path lies under the temporary root, and its directory is made before bind needs
    // it.
    const std::string path = root("/tmp/echo.sock");
    root.MkDir("/tmp");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 1) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    // A line-echo server: reads until a newline, sends the line back.
    std::thread echo([listener] {
        // Serves the one client connection; the loop ends when recv returns 0 because the client
        // closed, or fails.
        const int fd = ::accept(listener, nullptr, nullptr);
        std::string buffer;
        char chunk[4096];
        while (true) {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            size_t nl;
            // Only complete lines are echoed; a partial line stays in `buffer` until later data
            // completes it.
            while ((nl = buffer.find('\n')) != std::string::npos) {
                ::send(fd, buffer.data(), nl + 1, MSG_NOSIGNAL);
                buffer.erase(0, nl + 1);
            }
        }
        ::close(fd);
    });
    CSF::internal::CSocketClient client;
    if (!client.Connect(path)) {
        state.SkipWithError("cannot connect");
        ::close(listener);
        echo.join();
        return;
    }
    int64_t i = 0;
    std::string reply;
    for (auto _ : state) {
        client.SendLine(SetLine("benchLevel", ++i));
        // The reply is not checked: only the time of the round trip counts here.
        client.ReadLine(reply, 5000);
    }
    // Closing the client makes the echo thread's recv return 0, so the thread leaves its loop and
    // the join returns.
    client.Close();
    echo.join();
    ::close(listener);
}

} // namespace

// Real time is used because most of the work happens on other threads: the echo thread here and
// the server below.
BENCHMARK(BM_UnixSocketEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CsfSetStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Each saved set writes the group's file, so the run is held to 500 iterations, or 10 in a brief
// run.
BENCHMARK(BM_CsfSetSaved)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(Bench::FullOrBrief(500, 10));

BENCHMARK_MAIN();
