// Round trip of 64 bytes through the TCP library: TcpClient sends, the TcpServer's receive
// thread hands them to an observer that echoes them back, the client's receive thread hands
// them to the waiting caller. The reference in the same run is a bare blocking socket echo
// over the same loopback. Both run in a network namespace of their own (root needed), so the
// fixed port never meets the machine's.
#include "BriefRun.h"
#include "support/NetnsPair.h"
#include "tcp/TcpClient.h"
#include "tcp/TcpServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Both benchmarks listen on this port; the bare echo sets SO_REUSEADDR so it can bind it again
// after earlier runs.
constexpr int PORT = 65129;
constexpr size_t MESSAGE_SIZE = 64;

// Returns the namespace even when it failed to come up, with the skip already recorded; the caller
// checks IsUp and returns, and holds the pointer for the whole benchmark.
std::unique_ptr<TestSupport::NetnsPair> OwnNamespace(benchmark::State& state)
{
    TestSupport::NetnsPair::Options_t options;
    options.tag = "tcpbench";
    auto net = std::make_unique<TestSupport::NetnsPair>(options);
    if (!net->IsUp()) {
        state.SkipWithError(net->SkipReason().c_str());
    }
    return net;
}

void BM_TcpLibraryRoundTrip(benchmark::State& state)
{
    auto net = OwnNamespace(state);
    if (!net->IsUp()) {
        return;
    }
    TcpServer server;
    if (!server.start(PORT, 4, false).isSuccessful()) {
        state.SkipWithError("server did not start");
        return;
    }
    // The observer sends each received message to all clients; with the single client connected
    // here that is the echo back to the sender.
    server.subscribe({"",
                      [&server](const std::string&, uint16_t, const std::string& msg) {
                          (void)server.sendToAllClients(msg.data(), msg.size());
                      },
                      nullptr});
    // Counts echoed bytes, not messages, so an echo handed over in several pieces still adds up to
    // the expected total.
    std::atomic<size_t> received{0};
    TcpClient client;
    client.subscribe({"",
                      [&received](const char*, size_t size) {
                          received.fetch_add(size);
                          // Wakes the benchmark thread blocked in received.wait below.
                          received.notify_one();
                      },
                      nullptr});
    // acceptClient blocks, so it runs on its own thread while this one connects; it is joined
    // before the connect result is checked.
    std::thread accept([&server] { (void)server.acceptClient(5); });
    const bool connected = client.connectTo("127.0.0.1", PORT, 5, "").isSuccessful();
    accept.join();
    if (!connected) {
        state.SkipWithError("client did not connect");
        return;
    }
    const std::string message(MESSAGE_SIZE, 'x');
    size_t expected = 0;
    for (auto _ : state) {
        (void)client.sendMsg(message.data(), message.size());
        expected += MESSAGE_SIZE;
        // Waits until the running byte total reaches this iteration's target; wait returns once
        // the value differs from now and the loop rereads it, so a partial echo waits again.
        for (size_t now = received.load(); now < expected; now = received.load()) {
            received.wait(now);
        }
    }
    (void)client.close();
    (void)server.close();
}

// Opens a loopback connection to PORT and returns its descriptor, or -1 if connect fails.
int Connected()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_BareSocketEchoRoundTrip(benchmark::State& state)
{
    auto net = OwnNamespace(state);
    if (!net->IsUp()) {
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        state.SkipWithError("echo server did not start");
        return;
    }
    // Serves one connection: echoes whatever arrives until recv returns 0 or an error, that is
    // until the client side closes.
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0); n > 0; n = ::recv(fd, buffer, sizeof(buffer), 0)) {
            (void)::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    const int fd = Connected();
    const std::string message(MESSAGE_SIZE, 'x');
    char buffer[MESSAGE_SIZE];
    for (auto _ : state) {
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // Reads no more than the bytes still missing, so each iteration takes exactly its own
        // 64-byte echo; a closed or failed socket ends the wait early.
        for (size_t got = 0; got < MESSAGE_SIZE;) {
            const ssize_t n = ::recv(fd, buffer, MESSAGE_SIZE - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    // The client socket is closed just before, so the echo thread's recv returns 0 and this join
    // can finish.
    echo.join();
    ::close(listener);
}

// Each benchmark is registered twice, alternating, so the report holds two results for each in the
// order bare, library, bare, library.
BENCHMARK(BM_BareSocketEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));
BENCHMARK(BM_TcpLibraryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));
BENCHMARK(BM_BareSocketEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));
BENCHMARK(BM_TcpLibraryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));

} // namespace

BENCHMARK_MAIN();
