// Load on the client socket (Unix socket only, bounded in count and time): 24 clients flood
// large requests and never read the replies, 32 more connect and say nothing. The server's
// memory stays bounded (each connection holds back its requests once about 1 MiB of replies
// waits) and a fresh client is answered throughout: its requests are served between the
// flooders' ones, not after them, so a wait bounded well below the test's run time tells a
// client locked out from one that shares a loaded machine.
#include "csf/CSocketClient.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace SocketLoadTestFile {

namespace {

constexpr int FLOODERS = 24;
constexpr int SILENT = 32;
constexpr int REQUESTS_EACH = 200;
constexpr int VALUES = 1000;
// Peak memory growth allowed: the replies held back (about 1 MiB and one reply per
// connection, and the replies being built) with room to spare; without the bound the flood
// alone queues about 200 MB within the test and more the longer it runs.
constexpr long PEAK_GROWTH_KB = 128 * 1024;
// A fresh client's answer comes within tens of milliseconds on an idle machine; while the
// flooders' first requests are served on a machine loaded several times over, within about
// one second. A client locked out would wait for as long as the flooders stay connected.
constexpr int FRESH_REPLY_MS = 10000;

// Sanitizers multiply memory and time, so the bounds hold for the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool INSTRUMENTED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool INSTRUMENTED = true;
#else
constexpr bool INSTRUMENTED = false;
#endif
#else
constexpr bool INSTRUMENTED = false;
#endif

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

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

} // namespace

TEST(SocketLoadTest, FloodingAndSilentClientsNeitherExhaustMemoryNorLockOthersOut)
{
    if (INSTRUMENTED) {
        GTEST_SKIP() << "memory and time bounds apply to the build without sanitizers";
    }
    TestSupport::CsfFixture csf("", true);
    auto& engine = csf.Engine();
    engine.CreateGroup("Bulk", CSF::COid(".1"), nullptr);
    for (int i = 0; i < VALUES; ++i) {
        engine.UpdateVar("bulkValue" + std::to_string(i), CSF::COid(".1"), std::string(100, 'v'));
    }
    const long baseline = PeakRssKb();
    const std::string path = csf.Root()("/tmp/CSF.in");

    std::vector<int> clients;
    const std::string flood = [] {
        std::string lines;
        for (int i = 0; i < REQUESTS_EACH; ++i) {
            lines += R"({"op": "get", "names": ["bulk%"]})"
                     "\n";
        }
        return lines;
    }();
    for (int i = 0; i < FLOODERS + SILENT; ++i) {
        const int fd = RawConnect(path);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        if (i < FLOODERS) {
            // Whatever the socket takes now; these clients never read.
            (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    CSF::CParam request(CSF::CParam::TYPE_OBJECT);
    request["op"] = CSF::CParam("get");
    request["names"].AddParam(CSF::CParam("bulkValue7.1"));
    for (int probe = 0; probe < 10; ++probe) {
        const auto start = std::chrono::steady_clock::now();
        CSF::CSocketClient fresh;
        CSF::CParam reply;
        ASSERT_TRUE(fresh.Connect("/tmp/CSF.in"));
        ASSERT_TRUE(fresh.Request(request, reply, FRESH_REPLY_MS)) << "probe " << probe;
        EXPECT_EQ(reply["values"]["bulkValue7"][".1"].ToString(), std::string(100, 'v'));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(FRESH_REPLY_MS))
            << "probe " << probe;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const long growth = PeakRssKb() - baseline;
    EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak memory grew by " << growth / 1024 << " MB";
    for (int fd : clients) {
        ::close(fd);
    }
}

} // namespace SocketLoadTestFile
