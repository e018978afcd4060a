#include "ipmx/IpmxInputSource.h"

// The receiver's source filter against the kernel and an independent observer, in a namespace
// pair made for the test: two filter rows created by a client on the enabled path-1 video
// channel put its group in include mode with both sources into the namespace's
// /proc/net/mcfilter, and tshark on the peer's side reads an IGMPv3 report carrying both
// sources for the group. Needs root (the namespaces, the capture).
#include "csf/COp.h"
#include "support/IpmxInputNetnsFixture.h"
#include "support/NetnsPair.h"
#include "support/SplitText.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace IpmxInputSourceFilterNetnsTestFile {

namespace {

using TestSupport::NetnsPair;
using TestSupport::SplitText;

// "<device> <group> <source> <include count> <exclude count>" per line of /proc/net/mcfilter,
// addresses as the kernel prints them (0x + host-order hex).
std::set<std::string> KernelFilters(const NetnsPair& net)
{
    std::string text;
    (void)net.RunInUnit({"cat", "/proc/net/mcfilter"}, &text);
    std::set<std::string> filters;
    for (const std::string& line : SplitText(text, '\n')) {
        std::istringstream fields(line);
        std::string index, device, group, source, include, exclude;
        if (fields >> index >> device >> group >> source >> include >> exclude && group.rfind("0x", 0) == 0) {
            filters.insert(device + " " + group + " " + source + " " + include + " " + exclude);
        }
    }
    return filters;
}

class IpmxInputSourceFilterNetnsTest : public TestSupport::IpmxInputNetnsFixture {
protected:
    IpmxInputSourceFilterNetnsTest() : IpmxInputNetnsFixture({"igmpflt", "10.9.2", "02:00:00:00:09:02"}) {}

    void SetUp() override
    {
        IpmxInputNetnsFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        Set("igmpVersion", ".1", "3");
    }
    bool StartCapture()
    {
        return IpmxInputNetnsFixture::StartCapture("igmp", {"igmp.type", "igmp.maddr", "igmp.num_src", "igmp.saddr"});
    }
    // An IGMPv3 report whose record of the group counts two sources, and both sources in it.
    bool SawReportWithSources(const std::string& group, const std::set<std::string>& sources) const
    {
        for (const std::string& line : SplitText(Captured(), '\n')) {
            const std::vector<std::string> f = SplitText(line, '\t');
            if (f.size() < 4 || f[0] != "0x22") {
                continue;
            }
            const std::vector<std::string> groups = SplitText(f[1], ',');
            const std::vector<std::string> counts = SplitText(f[2], ',');
            const std::vector<std::string> seen = SplitText(f[3], ',');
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
};

TEST_F(IpmxInputSourceFilterNetnsTest, TwoFilterRowsIncludeBothSourcesInTheKernelAndTheReport)
{
    ASSERT_TRUE(StartCapture()) << Captured();
    StartInput();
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

} // namespace IpmxInputSourceFilterNetnsTestFile
