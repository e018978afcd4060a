#include "ipmx/ReceiverMonitor.h"

// The receiver monitor against a real neighbour in a namespace pair made for the test: it
// learns the peer's MAC, the same that arping prints, and a peer whose interface goes down is
// reported once as lost while the monitor keeps probing.
#include "cmf/PacketSocket.h"
#include "support/ArpingPeer.h"
#include "support/NetnsPair.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ReceiverMonitorNetnsTestFile {

namespace {

using TestSupport::NetnsPair;

// The kernel's sockets, counting the lookups that go through them.
class CountingSocket : public Cmf::PacketSocket {
public:
    CountingSocket() : m_Kernel(Cmf::PacketSocket::Get()) { m_Previous = Cmf::PacketSocket::Install(this); }
    ~CountingSocket() override { Cmf::PacketSocket::Install(m_Previous); }

    int Open(const std::string& name, Interface_t& info) override
    {
        ++m_Opens;
        return m_Kernel.Open(name, info);
    }
    bool Send(int handle, const std::vector<uint8_t>& frame) override { return m_Kernel.Send(handle, frame); }
    bool Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs) override
    {
        return m_Kernel.Receive(handle, frame, timeoutMs);
    }
    void Close(int handle) override { m_Kernel.Close(handle); }
    int Opens() const { return m_Opens.load(); }

private:
    Cmf::PacketSocket& m_Kernel;
    Cmf::PacketSocket* m_Previous = nullptr;
    std::atomic<int> m_Opens{0};
};

class Reports {
public:
    void OnMac(const XP::CMacAddress& mac, unsigned int tag)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.push_back((mac.IsValid() ? mac.ToString() : "invalid") + "/" + std::to_string(tag));
    }
    std::vector<std::string> Seen() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Seen;
};

TEST(ReceiverMonitorNetnsTest, LearnsThePeersMacAsArpingPrintsItAndReportsItsLossOnce)
{
    NetnsPair net(TestSupport::ArpingPairOptions("rxmon"));
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    const std::string peerMac = TestSupport::ArpingMac(net, "10.9.0.2");
    CountingSocket socket;
    Reports reports;
    // Born after the pair, so its thread probes from the unit's side.
    ReceiverMonitor monitor;
    const ReceiverMonitor::Subscriber_t functor(&reports, &Reports::OnMac);
    monitor.Subscribe(functor, 5);
    // A short slow period, so that the loss shows within the test.
    monitor.Configure({XP::CIpAddress("10.9.0.2"), "v0", 300, 100});
    monitor.Start();

    ASSERT_TRUE(TestSupport::WaitFor([&] { return reports.Seen().size() >= 1; }));
    EXPECT_EQ(reports.Seen()[0], peerMac + "/5");

    ASSERT_EQ(net.RunInPeer({"ip", "link", "set", "v1", "down"}), 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return reports.Seen().size() >= 2; }));
    const int opensAtLoss = socket.Opens();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return socket.Opens() >= opensAtLoss + 3; }));

    monitor.Stop();
    EXPECT_EQ(reports.Seen(), (std::vector<std::string>{peerMac + "/5", "invalid/5"}));
    monitor.Unsubscribe(functor, 5);
}

} // namespace

} // namespace ReceiverMonitorNetnsTestFile
