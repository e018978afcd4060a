// The kernel-event monitor on the shared fake udev source: its set-up (kernel source, usb device
// filter, close-on-exec descriptor), reports of "add" events only on its own thread, events
// without an action, failed set-up steps that release what they took and still let a stop end
// the thread, restarts, and release at destruction.
#include "usb/UsbEarlyMonitor.h"

#include "support/FakeUdev.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace UsbEarlyMonitorTestFile {

namespace {

using TestSupport::FakeUdev;
using TestSupport::LogCapture;
using TestSupport::WaitFor;

// Collects each message the monitor delivers and the name of the thread that delivered it, under
// one mutex so the test thread can read while the monitor thread writes.
class Recorder {
public:
    void OnMsg(const UsbEarlyNotifyMsg_t& msg)
    {
        char name[32] = {};
        // The 32-byte buffer is wider than the 16 bytes, terminator included, that Linux allows a
        // thread name, so the 15-character name checked below is never cut.
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Msgs.push_back(msg);
        m_Threads.push_back(name);
    }
    std::vector<UsbEarlyNotifyMsg_t> Msgs() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Msgs;
    }
    std::vector<std::string> Threads() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Threads;
    }
    size_t Count() const { return Msgs().size(); }

private:
    mutable std::mutex m_Lock;
    std::vector<UsbEarlyNotifyMsg_t> m_Msgs;
    std::vector<std::string> m_Threads;
};

class UsbEarlyMonitorTest : public ::testing::Test {
protected:
    // Binds the subscriber to this fixture's recorder, which outlives every monitor because each
    // monitor is a local of a test body.
    UsbEarlyMonitor::Subscriber Subscriber() { return UsbEarlyMonitor::Subscriber(&m_Recorder, &Recorder::OnMsg); }

    LogCapture m_Log{"sw.usbearlymonitor"};
    FakeUdev m_Udev;
    Recorder m_Recorder;
};

TEST_F(UsbEarlyMonitorTest, ListensToKernelUsbDeviceEventsOnACloseOnExecDescriptor)
{
    // The descriptor starts without close-on-exec, so the flag seen after construction was set by
    // the monitor's own set-up.
    const int before = ::fcntl(m_Udev.ReadFd(), F_GETFD);
    ASSERT_EQ(0, before & FD_CLOEXEC);
    UsbEarlyMonitor monitor;

    EXPECT_EQ("kernel", m_Udev.Source());
    EXPECT_EQ("usb", m_Udev.Subsystem());
    EXPECT_EQ("usb_device", m_Udev.DeviceType());
    EXPECT_TRUE(m_Udev.Receiving());
    EXPECT_NE(0, ::fcntl(m_Udev.ReadFd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(UsbEarlyMonitorTest, OnlyAddEventsAreReportedOnTheMonitorThread)
{
    UsbEarlyMonitor monitor;
    monitor.SubscribeNotifyMsg(Subscriber());
    monitor.StartMonitor();

    // Seven events, of which only the two "add" ones may be reported; the nullptr action is an
    // event without one, logged once and skipped.
    m_Udev.Emit("remove", "1-1.3");
    m_Udev.Emit("change", "1-1.3");
    m_Udev.Emit("bind", "1-1.3");
    m_Udev.Emit(nullptr, "1-1.3");
    m_Udev.Emit("add", "1-1.2");
    m_Udev.Emit("unbind", "1-1.2");
    m_Udev.Emit("add", "2-1");
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 2; }));
    // Waiting until the held count is again 2, as in a started monitor, keeps the stop from racing
    // events still being handled.
    ASSERT_TRUE(WaitFor([&] { return m_Udev.Held() == 2; }));
    monitor.StopMonitor();

    const auto msgs = m_Recorder.Msgs();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ("1-1.2", msgs[0].name);
    EXPECT_EQ("2-1", msgs[1].name);
    EXPECT_LE(msgs[0].time, msgs[1].time);
    EXPECT_GT(msgs[0].time, 0u);
    EXPECT_EQ("SW-UsbEarlyMoni", m_Recorder.Threads()[0]);
    EXPECT_EQ(1u, m_Log.Count("failed to get udev action"));
}

TEST_F(UsbEarlyMonitorTest, FailedSetUpReleasesWhatItTookAndAStopStillEndsTheThread)
{
    struct Case_t {
        FakeUdev::Step_e step;
        const char* message;
    };
    const Case_t cases[] = {
        {FakeUdev::STEP_NEW, "could not create udev context"},
        {FakeUdev::STEP_MONITOR, "could not initialize udev monitor"},
        {FakeUdev::STEP_FILTER, "could not initialize udev monitor filter for \"usb\" subsystem"},
        {FakeUdev::STEP_ENABLE, "failed to enable the udev monitor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The log is cleared so each case checks only its own message; the recorder is not, so its
        // count of 0 covers every case so far.
        m_Log.Clear();
        m_Udev.FailStep(c.step);
        UsbEarlyMonitor monitor;
        // A held count of 0 right after construction shows that whatever the earlier steps took
        // was released.
        EXPECT_EQ(0, m_Udev.Held());
        EXPECT_TRUE(m_Log.Contains(c.message));

        monitor.SubscribeNotifyMsg(Subscriber());
        // Start and stop on a monitor whose set-up failed must still return, and the emitted "add"
        // must reach nobody.
        monitor.StartMonitor();
        m_Udev.Emit("add", "1-1.2");
        monitor.StopMonitor();
        EXPECT_EQ(0u, m_Recorder.Count());
    }
}

TEST_F(UsbEarlyMonitorTest, MonitorStartedAgainAfterAStopReportsAgain)
{
    UsbEarlyMonitor monitor;
    monitor.SubscribeNotifyMsg(Subscriber());
    monitor.StartMonitor();
    // Stopping and starting the same object again must give a running thread that reports again.
    monitor.StopMonitor();
    monitor.StartMonitor();
    m_Udev.Emit("add", "1-1.1");
    EXPECT_TRUE(WaitFor([&] { return m_Recorder.Count() == 1; }));
    EXPECT_TRUE(m_Log.Contains("start usb early monitor"));
    EXPECT_TRUE(m_Log.Contains("stop usb early monitor"));
}

TEST_F(UsbEarlyMonitorTest, DestructionStopsAndReleasesTheMonitor)
{
    {
        UsbEarlyMonitor monitor;
        // The destructor alone, with no StopMonitor call, must bring the held count from 2 to 0.
        monitor.StartMonitor();
        EXPECT_EQ(2, m_Udev.Held());
    }
    EXPECT_EQ(0, m_Udev.Held());
}

TEST(UsbEarlyMonitorLibudevTest, KernelSourceOfLibudevSetsUpAndStops)
{
    // With no fake in this test, set-up goes to the system's libudev, and a refused kernel socket
    // skips the test rather than failing it.
    LogCapture log("sw.usbearlymonitor");
    {
        UsbEarlyMonitor monitor;
        monitor.StartMonitor();
        monitor.StopMonitor();
    }
    if (log.Contains("could not initialize udev monitor")) {
        GTEST_SKIP() << "the kernel's device event socket is refused here (needs root)";
    }
    EXPECT_EQ(0u, log.Count("could not")) << "set-up failed";
    EXPECT_EQ(0u, log.Count("failed"));
    EXPECT_TRUE(log.Contains("stop usb early monitor"));
}

} // namespace

// The export side sets the monitor up once more after construction: the second set-up
// replaces the first, and destruction releases everything.
TEST_F(UsbEarlyMonitorTest, ASecondSetUpReplacesTheFirstWithoutLeakingIt)
{
    {
        UsbEarlyMonitor monitor;
        // Re-running set-up returns 0 and leaves the held count at 2, not 4, so the first set-up's
        // references were let go.
        ASSERT_EQ(0, monitor.InitUdevMonitor());
        EXPECT_EQ(2, m_Udev.Held());
    }
    EXPECT_EQ(0, m_Udev.Held());
}

} // namespace UsbEarlyMonitorTestFile
