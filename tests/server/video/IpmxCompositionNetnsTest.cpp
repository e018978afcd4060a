#include "video/InputController.h"

// The receivers the input controller builds, against the kernel and tshark, in a namespace pair
// made for the test: with the row enabled, a client selecting IP group 1 makes the unit's
// namespace join 239.192.1.1 (its /proc/net/igmp lists "0101C0EF"), the peer's side captures the
// IGMP version 3 report for it, and the host's own /proc/net/igmp stays as it was. Needs root (the namespaces,
// the capture): skipped with the reason otherwise.
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "ipmx/MulticastMembership.h"
#include "support/BasebandBench.h"
#include "support/NetnsPair.h"
#include "support/SplitText.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace IpmxCompositionNetnsTestFile {

namespace {

constexpr const char* SUBNET = "10.9.5";
constexpr const char* UNIT_MAC = "02:00:00:00:09:05";
// 239.192.1.1 as the kernel prints the group's network-order word.
constexpr const char* GROUP_WORD = "0101C0EF";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The IGMP groups of the namespace held open as fd, read on a thread of its own that enters it.
std::string GroupsOf(int fd)
{
    std::string text;
    std::thread reader([&] {
        if (::setns(fd, CLONE_NEWNET) == 0) {
            text = ReadFile("/proc/thread-self/net/igmp");
        }
    });
    reader.join();
    return text;
}

class IpmxCompositionNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_HostNs = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        TestSupport::NetnsPair::Options_t options;
        options.tag = "ipmxcomp";
        options.unitInterface = "v0";
        options.unitAddress = std::string(SUBNET) + ".1/24";
        options.unitMac = UNIT_MAC;
        options.peerInterface = "v1";
        options.peerAddress = std::string(SUBNET) + ".2/24";
        m_Net = std::make_unique<TestSupport::NetnsPair>(options);
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
        ASSERT_GE(m_HostNs, 0);
        m_Bench = std::make_unique<TestSupport::BasebandBench>(UNIT_MODE_RECEIVER);
        // This test is in a namespace of its own: the receivers talk to the kernel.
        m_Bench->UseKernelMembership();
        // The forced version file of the namespace the writing thread is in.
        const std::string version = m_Bench->Root()(MulticastMembership::IGMP_VERSION_FILE);
        std::filesystem::create_directories(std::filesystem::path(version).parent_path());
        std::filesystem::create_symlink(MulticastMembership::IGMP_VERSION_FILE, version);
        for (const auto& [name, inst, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"networkadapterIndex", ".1", "0"},
                 {"networkadapterName", ".1", "v0"},
                 {"networkadapterIpAddress", ".1", std::string(SUBNET) + ".1"},
                 {"networkadapterMacAddress", ".1", UNIT_MAC},
                 {"outputState", ".0", "1"},
                 {"inputselectionPrimary", ".0", "3"},
                 // Group 1 selected: the group 0 receiver's video channel is off.
                 {"inputselectionIpGroup", ".0", "2"},
                 {"inputselectionAudioIpGroup", ".0", "0"},
                 {"igmpVersion", ".1", "3"},
             }) {
            m_Bench->Publish(name, inst, value);
        }
        m_Ip = std::make_unique<IpFpgaHal>(m_Bench->Window());
        m_St20227 = std::make_unique<St20227FpgaHal>(m_Bench->Window());
        m_Dante = std::make_unique<DanteAudioHal>(m_Bench->Window());
        m_VideoInput = std::make_unique<VideoInputFpgaHal>(m_Bench->Window());
        m_Controller = std::make_unique<InputController>(m_Bench->Server(), m_Bench->Schedule(), *m_Ip, *m_St20227,
                                                         m_Bench->Lt8668sx(), m_Bench->Mipi(), m_Bench->DigitalAudio(),
                                                         *m_Dante, *m_VideoInput);
    }

    void TearDown() override
    {
        m_Controller.reset();
        m_VideoInput.reset();
        m_Dante.reset();
        m_St20227.reset();
        m_Ip.reset();
        m_Bench.reset();
        m_Net.reset();
        if (m_HostNs >= 0) {
            (void)::close(m_HostNs);
        }
    }

    // tshark on the peer's side; true once it captures (the peer's echo requests show it live,
    // printed with icmp.type as the last field).
    bool StartCapture()
    {
        m_Capture = m_Bench->Root().WriteFile("/tmp/capture.txt", "");
        const pid_t pid =
            m_Net->StartInPeer({"tshark", "-i", "v1", "-l", "-n", "-f", "igmp or icmp[icmptype] == 8", "-T", "fields",
                                "-E", "separator=/t", "-e", "igmp.type", "-e", "igmp.maddr", "-e", "icmp.type"},
                               m_Capture);
        return pid > 0 && TestSupport::WaitFor(
                              [&] {
                                  (void)m_Net->RunInPeer({"ping", "-c", "1", "-W", "1", std::string(SUBNET) + ".1"});
                                  return ReadFile(m_Capture).find("\t8\n") != std::string::npos;
                              },
                              std::chrono::seconds(30));
    }
    bool SawReport(const std::string& group) const
    {
        for (const std::string& line : TestSupport::SplitText(ReadFile(m_Capture), '\n')) {
            const std::vector<std::string> f = TestSupport::SplitText(line, '\t');
            if (f.size() >= 2 && f[0] == "0x22") {
                for (const std::string& g : TestSupport::SplitText(f[1], ',')) {
                    if (g == group) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    std::string UnitGroups() const
    {
        std::string text;
        (void)m_Net->RunInUnit({"cat", "/proc/net/igmp"}, &text);
        return text;
    }

    int m_HostNs = -1;
    std::unique_ptr<TestSupport::NetnsPair> m_Net;
    std::unique_ptr<TestSupport::BasebandBench> m_Bench;
    // The drivers over the bench's register window, built with it.
    std::unique_ptr<IpFpgaHal> m_Ip;
    std::unique_ptr<St20227FpgaHal> m_St20227;
    std::unique_ptr<DanteAudioHal> m_Dante;
    std::unique_ptr<VideoInputFpgaHal> m_VideoInput;
    std::unique_ptr<InputController> m_Controller;
    std::string m_Capture;
};

TEST_F(IpmxCompositionNetnsTest, AClientSelectingTheGroupZeroVideoChannelJoinsInTheUnitsNamespaceOnly)
{
    const std::string hostBefore = GroupsOf(m_HostNs);
    ASSERT_EQ(UnitGroups().find(GROUP_WORD), std::string::npos) << "group 0 not selected: nothing joined yet";
    ASSERT_TRUE(StartCapture()) << ReadFile(m_Capture);

    // The row enabled alone does not receive: the IP group decides which receiver's video runs.
    CSF::CRet ret = m_Bench->Set("ipmxinputState", ".1.1.1.1", "1");
    ASSERT_TRUE(ret.IsSuccess()) << ret.Message();
    EXPECT_EQ(UnitGroups().find(GROUP_WORD), std::string::npos) << UnitGroups();
    // A client selecting IP group 1 reaches the receiver through the input selection.
    ret = m_Bench->Set("inputselectionIpGroup", ".0", "1");
    ASSERT_TRUE(ret.IsSuccess()) << ret.Message();

    EXPECT_TRUE(TestSupport::WaitFor([&] { return UnitGroups().find(GROUP_WORD) != std::string::npos; },
                                     std::chrono::seconds(15)))
        << UnitGroups();
    EXPECT_TRUE(TestSupport::WaitFor([&] { return SawReport("239.192.1.1"); }, std::chrono::seconds(15)))
        << ReadFile(m_Capture);
    const std::string hostAfter = GroupsOf(m_HostNs);
    EXPECT_EQ(hostAfter.find(GROUP_WORD), std::string::npos) << hostAfter;
    EXPECT_EQ(hostAfter, hostBefore);
}

} // namespace

} // namespace IpmxCompositionNetnsTestFile
