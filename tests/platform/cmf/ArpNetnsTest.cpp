#include "cmf/Arp.h"

// Address resolution against real peers inside a namespace pair made for the test: a lookup
// gives the MAC that arping prints for the same neighbour, a silent address gives nothing, and
// tshark on the peer's side decodes our announcement as gratuitous, from our address and MAC.
#include "support/NetnsPair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using TestSupport::NetnsPair;

NetnsPair::Options_t Pair(const char* tag)
{
    NetnsPair::Options_t options;
    options.tag = tag;
    options.unitInterface = "v0";
    options.unitAddress = "10.9.0.1/24";
    options.peerInterface = "v1";
    options.peerAddress = "10.9.0.2/24";
    return options;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The MAC arping prints in its "reply from ... [MAC]" line, in our lower-case form.
std::string ArpingMac(const NetnsPair& net, const std::string& address)
{
    std::string out;
    if (net.RunInUnit({"arping", "-I", "v0", "-c", "1", address}, &out) != 0) {
        return "arping failed: " + out;
    }
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(reply from \S+ \[([0-9A-Fa-f:]{17})\])"))) {
        return "no reply line in: " + out;
    }
    std::string mac = match[1];
    for (char& c : mac) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return mac;
}

TEST(ArpNetnsTest, LookupGivesThePeersMacAsArpingPrintsIt)
{
    NetnsPair net(Pair("arplook"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    const XP::CMacAddress mac = Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.2"), "v0");

    ASSERT_TRUE(mac.IsValid());
    EXPECT_EQ(mac.ToString(), ArpingMac(net, "10.9.0.2"));
}

TEST(ArpNetnsTest, LookupOfAnAddressNobodyHoldsGivesAnInvalidMac)
{
    NetnsPair net(Pair("arpnone"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    EXPECT_FALSE(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.3"), "v0").IsValid());
    EXPECT_FALSE(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("10.9.0.2"), "nosuchif0").IsValid());
}

TEST(ArpNetnsTest, TsharkOnThePeerSeesAGratuitousAnnouncementFromOurAddressAndMac)
{
    NetnsPair net(Pair("garp"));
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
