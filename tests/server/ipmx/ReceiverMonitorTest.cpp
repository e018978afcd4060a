/*
 * Drives the receiver monitor on virtual time against the fake packet socket. The fixture adds
 * eth0 with the unit's own addresses and subscribes one Reports under tag 7 for the whole test.
 * Each test sets or removes the receiver's neighbour entry, then configures and starts the
 * monitor. It then steps the manual clock with AdvanceToRequest until the fake socket has counted
 * enough requests, and checks the virtual times of those requests and the ordered MAC/tag pairs
 * reported. The last test has no manual clock scope and uses one-millisecond periods, so the
 * monitor thread and the reconfiguring loop really overlap.
 */
#include "ipmx/ReceiverMonitor.h"

// Covers the receiver monitor on virtual time with the fake packet socket: the first answer
// reported once and then probed every slow period, silence reported once and probed fast again,
// a new configuration that reports the same MAC again and returns to the slow period, one probe
// for two starts, subscribers that stop, reconfigure or restart the monitor from its own thread,
// the tag of the last (un)subscription, and configuration changes from another thread while it
// probes.
#include "support/FakePacketSocket.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ReceiverMonitorTestFile {

namespace {

// The slow period is used once the receiver has answered, the fast one while it is unknown or
// silent; the gap between them lets a test tell the two apart by the time alone.
constexpr uint64_t SLOW_MS = 180000;
constexpr uint64_t FAST_MS = 2000;
constexpr const char* RECEIVER = "192.168.1.50";
constexpr const char* RECEIVER_MAC = "02:00:00:00:00:50";

// What subscribers were told, in order; the hook runs inside the call.
class Reports {
public:
    // The hook is copied under the lock and run after the lock is released, so a hook that makes
    // the monitor report again does not block on m_Lock inside the same call.
    void OnMac(const XP::CMacAddress& mac, unsigned int tag)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Seen.emplace_back(mac.IsValid() ? mac.ToString() : "invalid", tag);
            hook = m_Hook;
        }
        if (hook) {
            hook();
        }
    }
    std::vector<std::pair<std::string, unsigned>> Seen() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }
    size_t Count() const { return Seen().size(); }
    void SetHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Hook = std::move(hook);
    }
    // Every call builds a new functor from this object and the same member, and the fixture's
    // constructor and destructor each build their own, so subscribing and unsubscribing match by
    // those two parts.
    ReceiverMonitor::Subscriber_t Functor() { return ReceiverMonitor::Subscriber_t(this, &Reports::OnMac); }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<std::string, unsigned>> m_Seen;
    std::function<void()> m_Hook;
};

// Member order matters: the manual clock scope is set before the monitor reads any time, and the
// monitor, declared last, is destroyed first, before the reports and fake socket it uses.
class ReceiverMonitorTest : public ::testing::Test {
protected:
    ReceiverMonitorTest()
    {
        // The unit's own interface; the monitor probes through it by the name "eth0" given in
        // Config.
        m_Net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100");
        m_Monitor.Subscribe(m_Reports.Functor(), 7);
    }
    ~ReceiverMonitorTest() override { m_Monitor.Unsubscribe(m_Reports.Functor(), 7); }

    static ReceiverMonitor::ReceiverMonitorConfig_t Config()
    {
        return {XP::CIpAddress(RECEIVER), "eth0", SLOW_MS, FAST_MS};
    }
    // Moves virtual time a second at a time until the receiver was asked n times, and gives
    // the virtual time then. A thread that runs late only ever delays a probe, so the time
    // given is never earlier than the probe was due.
    uint64_t AdvanceToRequest(size_t n)
    {
        // Each step moves virtual time by 1000 ms, so a reported time can be up to one step past
        // the moment the request was sent.
        EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Net.RequestCount(RECEIVER) >= n; },
                                                  std::chrono::seconds(30), 1000))
            << "request " << n;
        return XP::CClock::NowMs();
    }

    XP::CManualClockScope m_Clock;
    TestSupport::FakePacketSocket m_Net;
    Reports m_Reports;
    ReceiverMonitor m_Monitor;
};

using Seen = std::vector<std::pair<std::string, unsigned>>;

TEST_F(ReceiverMonitorTest, FirstAnswerIsReportedOnceThenProbedEverySlowPeriod)
{
    m_Net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    const uint64_t start = XP::CClock::NowMs();
    m_Monitor.Configure(Config());
    m_Monitor.Start();

    const uint64_t third = AdvanceToRequest(3);

    // Fast probe first, then two slow ones once answered: at least 2000 + 2 × 180000 = 362000 ms.
    EXPECT_GE(third - start, FAST_MS + 2 * SLOW_MS);
    // Exactly three requests: the answered probe arms no extra fast probe beside the slow one.
    EXPECT_EQ(m_Net.RequestCount(RECEIVER), 3u);
    EXPECT_EQ(m_Reports.Seen(), (Seen{{RECEIVER_MAC, 7}}));
}

TEST_F(ReceiverMonitorTest, SilenceIsReportedOnceAsInvalidThenProbedFastAgain)
{
    m_Net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    const uint64_t start = XP::CClock::NowMs();
    m_Monitor.Configure(Config());
    m_Monitor.Start();
    (void)AdvanceToRequest(1);
    // The report is awaited before the neighbour goes, so the first probe is surely answered.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Reports.Count() == 1; }));
    m_Net.RemoveNeighbour("eth0", RECEIVER);

    const uint64_t lost = AdvanceToRequest(2);
    const uint64_t fifth = AdvanceToRequest(5);

    EXPECT_GE(lost - start, FAST_MS + SLOW_MS) << "known: slow";
    // Three fast probes after the loss fit well within half a slow period (90000 ms); slow probing
    // would need 540000 ms.
    EXPECT_LT(fifth - lost, SLOW_MS / 2) << "lost: fast again";
    EXPECT_EQ(m_Reports.Seen(), (Seen{{RECEIVER_MAC, 7}, {"invalid", 7}}));
}

TEST_F(ReceiverMonitorTest, ConfigureReportsTheSameMacAgainAndReturnsToTheSlowPeriod)
{
    m_Net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    m_Monitor.Configure(Config());
    m_Monitor.Start();
    (void)AdvanceToRequest(1);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Reports.Count() == 1; }));

    const uint64_t configured = XP::CClock::NowMs();
    m_Monitor.Configure(Config());
    const uint64_t second = AdvanceToRequest(2);
    const uint64_t third = AdvanceToRequest(3);

    // A new configuration forgets the known MAC and probes at the fast period again, well within
    // 90000 ms.
    EXPECT_LT(second - configured, SLOW_MS / 2) << "restarted at the fast period";
    EXPECT_GE(third - configured, FAST_MS + SLOW_MS) << "known again: slow";
    EXPECT_EQ(m_Reports.Seen(), (Seen{{RECEIVER_MAC, 7}, {RECEIVER_MAC, 7}}));
}

TEST_F(ReceiverMonitorTest, StartTwiceArmsOneProbeAndStopWhenIdleDoesNothing)
{
    // Stopping a monitor that never started leaves it idle and must not fail.
    m_Monitor.Stop();
    EXPECT_FALSE(m_Monitor.IsRunning());
    const uint64_t start = XP::CClock::NowMs();
    m_Monitor.Configure(Config());
    m_Monitor.Start();
    m_Monitor.Start();

    const uint64_t fourth = AdvanceToRequest(4);

    // One probe chain at the fast period gives at least 4 × 2000 = 8000 ms to the fourth request;
    // a second chain would halve the gaps and bring it sooner.
    EXPECT_GE(fourth - start, 4 * FAST_MS);
    // No neighbour was set, so four silent probes yield a single invalid report.
    EXPECT_EQ(m_Reports.Seen(), (Seen{{"invalid", 7}}));
}

TEST_F(ReceiverMonitorTest, SubscriberMayStopReconfigureOrRestartTheMonitorFromItsOwnThread)
{
    struct Case {
        const char* what;
        std::function<void(ReceiverMonitor&)> inside;
        bool runningAfter;
    };
    const Case cases[] = {
        {"stop", [](ReceiverMonitor& m) { m.Stop(); }, false},
        {"configure", [](ReceiverMonitor& m) { m.Configure(Config()); }, true},
        {"stop and start",
         [](ReceiverMonitor& m) {
             m.Stop();
             m.Configure(Config());
             m.Start();
         },
         true},
    };
    m_Net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    for (const Case& c : cases) {
        Reports reports;
        ReceiverMonitor monitor;
        monitor.Subscribe(reports.Functor(), 3);
        std::atomic<int> calls{0};
        std::atomic<bool> insideDone{false};
        reports.SetHook([&] {
            // Only the first report runs the case's action, so a restarted monitor's later reports
            // do not repeat it.
            if (calls++ == 0) {
                c.inside(monitor);
                insideDone = true;
            }
        });
        monitor.Configure(Config());
        monitor.Start();

        ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return reports.Count() >= 1; }, std::chrono::seconds(30), 500))
            << c.what;
        // A report is counted before the subscriber acts on it.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return insideDone.load(); }, std::chrono::seconds(30))) << c.what;
        // Only the cases that leave the monitor running can produce the second report.
        if (c.runningAfter) {
            // Forgotten by the reconfiguration: the same MAC comes again.
            EXPECT_TRUE(
                TestSupport::WaitForAdvancing([&] { return reports.Count() >= 2; }, std::chrono::seconds(30), 500))
                << c.what;
        }
        EXPECT_EQ(monitor.IsRunning(), c.runningAfter) << c.what;
    }
}

TEST_F(ReceiverMonitorTest, UnsubscribingAStrangerRemovesNothingButTakesItsTag)
{
    Reports stranger;
    // The stranger was never subscribed, so nothing is removed, yet its tag 9 replaces 7 on the
    // reports to the fixture's subscriber.
    m_Monitor.Unsubscribe(stranger.Functor(), 9);
    m_Net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    m_Monitor.Configure(Config());
    m_Monitor.Start();

    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Reports.Count() >= 1; }, std::chrono::seconds(30), 500));

    EXPECT_EQ(m_Reports.Seen(), (Seen{{RECEIVER_MAC, 9}}));
    EXPECT_EQ(stranger.Count(), 0u);
}

TEST(ReceiverMonitorThreadsTest, ReconfiguringFromAnotherThreadWhileItProbesIsSafe)
{
    TestSupport::FakePacketSocket net;
    net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100");
    net.SetNeighbour("eth0", RECEIVER, RECEIVER_MAC);
    Reports reports;
    ReceiverMonitor monitor;
    monitor.Subscribe(reports.Functor(), 1);
    // Both periods are one millisecond, so probes run nearly back to back while the loop below
    // reconfigures.
    ReceiverMonitor::ReceiverMonitorConfig_t config{XP::CIpAddress(RECEIVER), "eth0", 1, 1};
    monitor.Configure(config);
    monitor.Start();
    for (int i = 0; i < 300; ++i) {
        // Odd passes target the receiver that has a neighbour entry, even ones an address with
        // none.
        config.address = XP::CIpAddress(i % 2 ? RECEIVER : "192.168.1.51");
        monitor.Configure(config);
        if (i % 3 == 0) {
            monitor.Stop();
            monitor.Start();
        }
    }
    // At least one probe of the answering receiver got out among the reconfigurations.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return net.RequestCount(RECEIVER) > 0; }));
    monitor.Stop();
    EXPECT_FALSE(monitor.IsRunning());
    monitor.Unsubscribe(reports.Functor(), 1);
}

} // namespace

} // namespace ReceiverMonitorTestFile
