#include "ipmx/IpmxInputSource.h"

// The receiver's source filter against the kernel and an independent observer, in a namespace
// pair made for the test: two filter rows created by a client on the enabled path-1 video
// channel put its group in include mode with both sources into the namespace's
// /proc/net/mcfilter, and tshark on the peer's side reads an IGMPv3 report carrying both
// sources for the group. Needs root (the namespaces, the capture).
#include "csf/COp.h"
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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TestSupport::NetnsPair;

NetnsPair::Options_t Pair()
{
    NetnsPair::Options_t options;
    options.tag = "igmpflt";
    options.unitInterface = "v0";
    options.unitAddress = "10.9.2.1/24";
    options.unitMac = "02:00:00:00:09:02";
    options.peerInterface = "v1";
    options.peerAddress = "10.9.2.2/24";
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

// "<device> <group> <source> <include count> <exclude count>" per line of /proc/net/mcfilter,
// addresses as the kernel prints them (0x + host-order hex).
std::set<std::string> KernelFilters(const NetnsPair& net)
{
    std::string text;
    (void)net.RunInUnit({"cat", "/proc/net/mcfilter"}, &text);
    std::set<std::string> filters;
    for (const std::string& line : Split(text, '\n')) {
        std::istringstream fields(line);
        std::string index, device, group, source, include, exclude;
        if (fields >> index >> device >> group >> source >> include >> exclude && group.rfind("0x", 0) == 0) {
            filters.insert(device + " " + group + " " + source + " " + include + " " + exclude);
        }
    }
    return filters;
}

class IpmxInputSourceFilterNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Net = std::make_unique<NetnsPair>(Pair());
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
        m_Csf = std::make_unique<TestSupport::CsfFixture>(TestSupport::ProductDefinitions());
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
        Set("networkadapterIpAddress", ".1", "10.9.2.1");
        Set("networkadapterMacAddress", ".1", "02:00:00:00:09:02");
        Set("outputState", ".0", "1");
        Set("inputselectionIpGroup", ".0", "1");
        Set("inputselectionAudioIpGroup", ".0", "0");
        Set("igmpVersion", ".1", "3");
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
    bool StartCapture()
    {
        m_Capture = m_Csf->Root().WriteFile("/tmp/capture.txt", "");
        const pid_t pid =
            m_Net->StartInPeer({"tshark", "-i", "v1", "-l", "-n", "-f", "igmp", "-T", "fields", "-E", "separator=/t",
                                "-e", "igmp.type", "-e", "igmp.maddr", "-e", "igmp.num_src", "-e", "igmp.saddr"},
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
    // An IGMPv3 report whose record of the group counts two sources, and both sources in it.
    bool SawReportWithSources(const std::string& group, const std::set<std::string>& sources) const
    {
        for (const std::string& line : Split(Captured(), '\n')) {
            const std::vector<std::string> f = Split(line, '\t');
            if (f.size() < 4 || f[0] != "0x22") {
                continue;
            }
            const std::vector<std::string> groups = Split(f[1], ',');
            const std::vector<std::string> counts = Split(f[2], ',');
            const std::vector<std::string> seen = Split(f[3], ',');
            const std::set<std::string> seenSet(seen.begin(), seen.end());
            for (size_t i = 0; i < groups.size() && i < counts.size(); ++i) {
                if (groups[i] == group && counts[i] == std::to_string(sources.size()) &&
                    std::includes(seenSet.begin(), seenSet.end(), sources.begin(), sources.end())) {
                    return true;
                }
            }
        }
        return false;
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

TEST_F(IpmxInputSourceFilterNetnsTest, TwoFilterRowsIncludeBothSourcesInTheKernelAndTheReport)
{
    ASSERT_TRUE(StartCapture()) << Captured();
    m_Input = std::make_unique<IpmxInputSource>(m_Csf->Server(), CSF::COid(".0.1"), m_Schedule, m_Hal, m_St);
    const CSF::CRet ret = m_Csf->Engine().ExecuteTransaction(
        "client", {CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.9.2.7", "4"),
                   CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.9.2.7", "10.9.2.7"),
                   CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.9.2.8", "4"),
                   CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.9.2.8", "10.9.2.8")});
    ASSERT_TRUE(ret.IsSuccess()) << ret.Message();

    // 239.192.1.1 in include mode with each source once, nothing excluded.
    const std::set<std::string> filters = KernelFilters(*m_Net);
    EXPECT_TRUE(filters.count("v0 0xefc00101 0x0a090207 1 0")) << ::testing::PrintToString(filters);
    EXPECT_TRUE(filters.count("v0 0xefc00101 0x0a090208 1 0")) << ::testing::PrintToString(filters);
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            return SawReportWithSources("239.192.1.1", {"10.9.2.7", "10.9.2.8"});
        },
        std::chrono::seconds(15)))
        << Captured();
}

} // namespace
