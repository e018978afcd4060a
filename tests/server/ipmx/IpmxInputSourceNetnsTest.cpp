#include "ipmx/IpmxInputSource.h"

// The receiver's memberships against the kernel and an independent observer, in a namespace
// pair made for the test: with IGMP version 3 an enabled channel's group shows in the
// namespace's /proc/net/igmp and tshark on the peer's side reads a version 3 report changing to
// exclude mode for it, disabling the channel sends a change to include mode and the group goes;
// the gratuitous ARP arrives as one; with version 2 the namespace's forced version file holds
// 2 and tshark reads a version 2 report and a leave. Needs root (the namespaces, the captures).
#include "support/IpmxInputNetnsFixture.h"
#include "support/NetnsPair.h"
#include "support/SplitText.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace IpmxInputSourceNetnsTestFile {

namespace {

using TestSupport::NetnsPair;
using TestSupport::SplitText;

constexpr const char* UNIT_MAC = "02:00:00:00:09:01";

// "<device> <group as the kernel prints it>" for every group of /proc/net/igmp.
std::set<std::string> KernelGroups(const NetnsPair& net)
{
    std::string text;
    (void)net.RunInUnit({"cat", "/proc/net/igmp"}, &text);
    std::set<std::string> groups;
    std::string device;
    for (const std::string& line : SplitText(text, '\n')) {
        std::istringstream fields(line);
        std::string first;
        std::string second;
        fields >> first >> second;
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            device = second;
        } else if (!first.empty()) {
            groups.insert(device + " " + first);
        }
    }
    return groups;
}

// The kernel prints the group's network-order word as a number.
std::string KernelGroup(const char* address)
{
    in_addr in{};
    (void)inet_pton(AF_INET, address, &in);
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", in.s_addr);
    return text;
}

class IpmxInputSourceNetnsTest : public TestSupport::IpmxInputNetnsFixture {
protected:
    IpmxInputSourceNetnsTest() : IpmxInputNetnsFixture({"ipmxin", "10.9.1", UNIT_MAC}) {}

    // tshark on the peer's side, once it captures.
    bool StartCapture()
    {
        return IpmxInputNetnsFixture::StartCapture(
            "igmp or arp", {"igmp.type", "igmp.record_type", "igmp.maddr", "arp.isgratuitous", "arp.src.proto_ipv4"});
    }
    // A captured IGMP message of the type carrying the group, with the record type when given.
    bool SawIgmp(const std::string& type, const std::string& group, const std::string& recordType = "") const
    {
        for (const std::string& line : SplitText(Captured(), '\n')) {
            const std::vector<std::string> f = SplitText(line, '\t');
            if (f.size() < 3 || f[0] != type) {
                continue;
            }
            const std::vector<std::string> records = SplitText(f[1], ',');
            const std::vector<std::string> groups = SplitText(f[2], ',');
            for (size_t i = 0; i < groups.size(); ++i) {
                if (groups[i] == group && (recordType.empty() || (i < records.size() && records[i] == recordType))) {
                    return true;
                }
            }
        }
        return false;
    }
    bool Wait(const std::function<bool()>& condition) const
    {
        return TestSupport::WaitFor(condition, std::chrono::seconds(15));
    }
};

TEST_F(IpmxInputSourceNetnsTest, VersionThreeJoinReportsExcludeModeAnnouncesAndLeavesByChangingToInclude)
{
    Set("igmpVersion", ".1", "3");
    ASSERT_TRUE(StartCapture()) << Captured();
    StartInput();

    const std::string group = "v0 " + KernelGroup("239.192.1.1");
    EXPECT_TRUE(KernelGroups(*m_Net).count(group)) << "not in /proc/net/igmp";
    EXPECT_TRUE(Wait([&] { return SawIgmp("0x22", "239.192.1.1", "4"); })) << Captured();

    XP::CClock::Advance(IpmxInputSource::ARP_PERIOD_MS);
    while (m_Schedule.RunDue() > 0) {
    }
    EXPECT_TRUE(Wait([&] { return Captured().find("\t1\t10.9.1.1") != std::string::npos; })) << Captured();

    Set("inputselectionIpGroup", ".0", "2");
    EXPECT_TRUE(Wait([&] { return SawIgmp("0x22", "239.192.1.1", "3"); })) << Captured();
    EXPECT_FALSE(KernelGroups(*m_Net).count(group));
    EXPECT_TRUE(KernelGroups(*m_Net).count("v0 " + KernelGroup("239.192.1.3"))) << "data stays";
}

TEST_F(IpmxInputSourceNetnsTest, VersionTwoIsForcedInTheNamespaceAndReportsAndLeavesTheVersionTwoWay)
{
    Set("igmpVersion", ".1", "2");
    ASSERT_TRUE(StartCapture()) << Captured();
    StartInput();
    std::string forced;
    ASSERT_EQ(m_Net->RunInUnit({"cat", MulticastMembership::IGMP_VERSION_FILE}, &forced), 0);
    EXPECT_EQ(forced, "2\n");

    // The leave follows only a report the kernel has sent.
    ASSERT_TRUE(Wait([&] { return SawIgmp("0x16", "239.192.1.1"); })) << Captured();
    Set("inputselectionIpGroup", ".0", "2");
    EXPECT_TRUE(Wait([&] { return SawIgmp("0x17", "239.192.1.1"); })) << Captured();
    EXPECT_FALSE(KernelGroups(*m_Net).count("v0 " + KernelGroup("239.192.1.1")));
}

} // namespace

} // namespace IpmxInputSourceNetnsTestFile
