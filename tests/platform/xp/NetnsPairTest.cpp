// The network-namespace pair the network tests run in: the calling thread is moved to the unit's
// side and back, peer programs run on the other side and reach it (ping, a datagram to socat),
// static neighbours stay silent, and nothing is left behind, also after a failed assertion.
#include "support/NetnsPair.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace NetnsPairTestFile {

namespace {

using TestSupport::NetnsPair;

NetnsPair::Options_t Tagged(const char* tag)
{
    NetnsPair::Options_t options;
    options.tag = tag;
    return options;
}

ino_t ThreadNamespace()
{
    struct stat st{};
    return ::stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

bool NamespaceExists(const std::string& name)
{
    struct stat st{};
    return !name.empty() && ::stat(("/run/netns/" + name).c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(NetnsPairTest, PeerPingsTheUnitWhoseSideHoldsTheCallingThread)
{
    // Taken before the pair exists, so it can be compared once the pair's destructor has run.
    const ino_t before = ThreadNamespace();
    std::string unitNs;
    // Both names are copied out of the scope so their removal can still be checked after the pair
    // is gone.
    std::string peerNs;
    {
        NetnsPair::Options_t options = Tagged("ping");
        options.unitMac = "02:00:00:00:00:01";
        NetnsPair net(options);
        // GTEST_SKIP returns from the test body, and the destructor of net still runs on the way
        // out.
        if (!net.IsUp()) {
            GTEST_SKIP() << net.SkipReason();
        }
        unitNs = net.UnitNamespace();
        peerNs = net.PeerNamespace();
        EXPECT_NE(ThreadNamespace(), before);
        // A nonzero index shows that name lookups made from this thread now resolve in the unit's
        // namespace.
        EXPECT_NE(::if_nametoindex("eth0"), 0u); // the veth end, seen from this thread
        std::string out;
        EXPECT_EQ(net.RunInPeer({"ping", "-c", "1", "-W", "5", "10.77.0.1"}, &out), 0) << out;
        // The unitMac given in the options must appear on the unit's end of the link.
        EXPECT_EQ(net.RunInUnit({"ip", "-br", "link", "show", "eth0"}, &out), 0);
        EXPECT_NE(out.find("02:00:00:00:00:01"), std::string::npos) << out;
        // Threads started now are born on the unit's side too.
        ino_t worker = 0;
        // A thread created after the switch inherits its creator's namespace, so the inode it
        // reads equals this thread's.
        std::thread([&] { worker = ThreadNamespace(); }).join();
        EXPECT_EQ(worker, ThreadNamespace());
    }
    // Once the pair is destroyed, this thread must be back where it started and both named
    // namespaces must be deleted.
    EXPECT_EQ(ThreadNamespace(), before);
    EXPECT_FALSE(NamespaceExists(unitNs));
    EXPECT_FALSE(NamespaceExists(peerNs));
}

TEST(NetnsPairTest, DatagramFromTheUnitReachesAPeerProgram)
{
    NetnsPair net(Tagged("udp"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards dir holds the path it created.
    char dir[] = "/tmp/sollwind-netns-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string outPath = std::string(dir) + "/socat.out";
    const pid_t socat = net.StartInPeer({"socat", "-u", "UDP4-RECVFROM:47001", "STDOUT"}, outPath);
    ASSERT_GT(socat, 0);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(47001);
    ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
    // Sent until socat, which takes one datagram, has it: it may not be listening yet.
    int status = -1;
    // The loop runs at most 100 rounds of one datagram and a 50 ms wait, about five seconds in
    // all. A negative status keeps it going, and the first non-negative status ends it.
    for (int i = 0; i < 100 && status < 0; ++i) {
        (void)::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        status = net.WaitForPeer(socat, 50);
    }
    ::close(fd);
    EXPECT_EQ(status, 0);
    // The file holds exactly the five bytes of one datagram, even when several were sent.
    EXPECT_EQ(ReadAll(outPath), "hello");
    ::unlink(outPath.c_str());
    ::rmdir(dir);
}

TEST(NetnsPairTest, SilentNeighbourIsStaticAndNeverAnswers)
{
    NetnsPair::Options_t options = Tagged("neigh");
    // A fixed MAC is given for an address that no host owns.
    options.silentNeighbours = {{"10.77.0.9", "02:00:00:00:00:99"}};
    NetnsPair net(options);
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    std::string out;
    ASSERT_EQ(net.RunInUnit({"ip", "neigh", "show", "10.77.0.9", "dev", "eth0"}, &out), 0);
    EXPECT_NE(out.find("lladdr 02:00:00:00:00:99 PERMANENT"), std::string::npos) << out;
    // With -W 1 the ping gives up after a second; a zero status would mean that something replied.
    EXPECT_NE(net.RunInUnit({"ping", "-c", "1", "-W", "1", "10.77.0.9"}, &out), 0) << out;
}

// The statement passed to EXPECT_FATAL_FAILURE cannot refer to the test's local variables, so the
// names are passed out through namespace-scope strings.
std::string g_LeftUnit;
std::string g_LeftPeer;

TEST(NetnsPairTest, FailedAssertionStillRemovesEverything)
{
    const ino_t before = ThreadNamespace();
    // This test builds the pair without checking IsUp, so it checks for root beforehand.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    // ASSERT_TRUE(false) returns from the block, and leaving the block destroys net. The macro
    // then requires exactly one fatal failure whose message contains "deliberate".
    EXPECT_FATAL_FAILURE(
        {
            NetnsPair net(Tagged("fail"));
            g_LeftUnit = net.UnitNamespace();
            g_LeftPeer = net.PeerNamespace();
            ASSERT_TRUE(false) << "deliberate";
        },
        "deliberate");
    // NamespaceExists returns false for an empty name, so the two checks after this one would pass
    // even if no name had been captured.
    EXPECT_FALSE(g_LeftUnit.empty());
    EXPECT_FALSE(NamespaceExists(g_LeftUnit));
    EXPECT_FALSE(NamespaceExists(g_LeftPeer));
    EXPECT_EQ(ThreadNamespace(), before);
}

} // namespace

} // namespace NetnsPairTestFile
