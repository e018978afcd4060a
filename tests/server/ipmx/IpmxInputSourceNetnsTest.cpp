#include "ipmx/IpmxInputSource.h"

// The receiver's memberships against the kernel and an independent observer, in a namespace
// pair made for the test: with IGMP version 3 an enabled channel's group shows in the
// namespace's /proc/net/igmp and tshark on the peer's side reads a version 3 report changing to
// exclude mode for it, disabling the channel sends a change to include mode and the group goes;
// the gratuitous ARP arrives as one; with version 2 the namespace's forced version file holds
// 2 and tshark reads a version 2 report and a leave. Needs root (the namespaces, the captures).
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/NetnsPair.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TestSupport::NetnsPair;

constexpr const char* UNIT_MAC = "02:00:00:00:09:01";

NetnsPair::Options_t Pair()
{
    NetnsPair::Options_t options;
    options.tag = "ipmxin";
    options.unitInterface = "v0";
    options.unitAddress = "10.9.1.1/24";
    options.unitMac = UNIT_MAC;
    options.peerInterface = "v1";
    options.peerAddress = "10.9.1.2/24";
    return options;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

// "<device> <group as the kernel prints it>" for every group of /proc/net/igmp.
std::set<std::string> KernelGroups(const NetnsPair& net)
{
    std::string text;
    (void)net.RunInUnit({"cat", "/proc/net/igmp"}, &text);
    std::set<std::string> groups;
    std::string device;
    for (const std::string& line : Split(text, '\n')) {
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

class IpmxInputSourceNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Net = std::make_unique<NetnsPair>(Pair());
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
        m_Csf = std::make_unique<TestSupport::CsfFixture>(TestSupport::ProductDefinitions());
        // The forced version file of the namespace the writing thread is in.
        const std::string version = m_Csf->Root()(MulticastMembership::IGMP_VERSION_FILE);
        std::filesystem::create_directories(std::filesystem::path(version).parent_path());
        std::filesystem::create_symlink(MulticastMembership::IGMP_VERSION_FILE, version);
        CSF::CServerDataEngine& engine = m_Csf->Engine();
        (void)engine.CreateGroup("InputSelection", ".0", nullptr);
        (void)engine.CreateGroup("Igmp", ".1", nullptr);
        (void)engine.CreateGroup("Output", ".0", nullptr);
        (void)engine.CreateList("IpmxInput", ".0", nullptr);
        Set("unitMode", ".0", "1");
        TestSupport::LinkLogicImage(m_Csf->Root(), "rx");
        Set("networkadapterIndex", ".1", "0");
        Set("networkadapterName", ".1", "v0");
        Set("networkadapterIpAddress", ".1", "10.9.1.1");
        Set("networkadapterMacAddress", ".1", UNIT_MAC);
        Set("outputState", ".0", "1");
        Set("inputselectionIpGroup", ".0", "1");
        Set("inputselectionAudioIpGroup", ".0", "0");
    }
    void TearDown() override
    {
        m_Input.reset();
        m_Csf.reset();
        m_Net.reset();
    }

    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf->Engine().UpdateVar(name, CSF::COid(inst), value);
    }
    // tshark on the peer's side, once it captures.
    bool StartCapture()
    {
        m_Capture = m_Csf->Root().WriteFile("/tmp/capture.txt", "");
        const pid_t pid = m_Net->StartInPeer({"tshark",
                                              "-i",
                                              "v1",
                                              "-l",
                                              "-n",
                                              "-f",
                                              "igmp or arp",
                                              "-T",
                                              "fields",
                                              "-E",
                                              "separator=/t",
                                              "-e",
                                              "igmp.type",
                                              "-e",
                                              "igmp.record_type",
                                              "-e",
                                              "igmp.maddr",
                                              "-e",
                                              "arp.isgratuitous",
                                              "-e",
                                              "arp.src.proto_ipv4"},
                                             m_Capture);
        return pid > 0 && TestSupport::WaitFor([&] { return Captured().find("Capturing on") != std::string::npos; },
                                               std::chrono::seconds(20));
    }
    std::string Captured() const
    {
        std::ifstream in(m_Capture);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A captured IGMP message of the type carrying the group, with the record type when given.
    bool SawIgmp(const std::string& type, const std::string& group, const std::string& recordType = "") const
    {
        for (const std::string& line : Split(Captured(), '\n')) {
            const std::vector<std::string> f = Split(line, '\t');
            if (f.size() < 3 || f[0] != type) {
                continue;
            }
            const std::vector<std::string> records = Split(f[1], ',');
            const std::vector<std::string> groups = Split(f[2], ',');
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
    void StartInput()
    {
        m_Input = std::make_unique<IpmxInputSource>(m_Csf->Server(), CSF::COid(".0.1"), m_Schedule, m_Hal, m_St);
    }

    std::unique_ptr<NetnsPair> m_Net;
    std::unique_ptr<TestSupport::CsfFixture> m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpFpgaHal m_Hal{m_Mem};
    St20227FpgaHal m_St{m_Mem};
    std::unique_ptr<IpmxInputSource> m_Input;
    std::string m_Capture;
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
