#include "cmf/Arp.h"

// Address resolution against real peers inside a namespace pair made for the test: a lookup
// gives the MAC that arping prints for the same neighbour, a silent address gives nothing, and
// tshark on the peer's side decodes our announcement as gratuitous, from our address and MAC.
#include "support/ArpingPeer.h"
#include "support/NetnsPair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace ArpNetnsTestFile {

namespace {

using TestSupport::NetnsPair;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ArpNetnsTest, LookupGivesThePeersMacAsArpingPrintsIt)
{
    NetnsPair net(TestSupport::ArpingPairOptions("arplook"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    const XP::CMacAddress mac = Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.2"), "v0");

    ASSERT_TRUE(mac.IsValid());
    EXPECT_EQ(mac.ToString(), TestSupport::ArpingMac(net, "10.9.0.2"));
}

TEST(ArpNetnsTest, LookupOfAnAddressNobodyHoldsGivesAnInvalidMac)
{
    NetnsPair net(TestSupport::ArpingPairOptions("arpnone"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    EXPECT_FALSE(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.3"), "v0").IsValid());
    EXPECT_FALSE(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.2"), "nosuchif0").IsValid());
}

TEST(ArpNetnsTest, TsharkOnThePeerSeesAGratuitousAnnouncementFromOurAddressAndMac)
{
    NetnsPair net(TestSupport::ArpingPairOptions("garp"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    const std::string output = ::testing::TempDir() + "garp-tshark-" + std::to_string(::getpid()) + ".txt";
    const pid_t tshark =
        net.StartInPeer({"tshark", "-i", "v1", "-l", "-c", "1", "-f", "arp and ether src 02:00:00:00:00:77", "-T",
                         "fields", "-e", "arp.isgratuitous", "-e", "arp.src.proto_ipv4", "-e", "arp.src.hw_mac"},
                        output);
    ASSERT_GT(tshark, 0);
    // tshark needs a moment before it captures; announce until it has seen one.
    int status = -1;
    for (int i = 0; i < 100 && status < 0; ++i) {
        ASSERT_TRUE(Cmf::SendGratuitousArp(XP::CIpAddress("10.9.0.1"), "v0", XP::CMacAddress("02:00:00:00:00:77")));
        status = net.WaitForPeer(tshark, 200);
    }
    const std::string text = ReadAll(output);
    ::unlink(output.c_str());
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("1\t10.9.0.1\t02:00:00:00:00:77"), std::string::npos) << text;
}

} // namespace

} // namespace ArpNetnsTestFile
