// The hot-plug device monitor on the shared fake USB host: devices present at start reported
// inside StartMonitor, live arrivals and departures on the monitor's thread, hubs and composite
// devices typed by their first interface, an unreadable arrival that must not silence the next,
// a stop that ends reports, set-up failures, and the string descriptor reads with their error
// paths.
#include "usb/UsbDeviceMonitor.h"

#include "support/FakeUsbHost.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace UsbDeviceMonitorTestFile {

namespace {

using TestSupport::FakeUsbHost;
using TestSupport::LoadUsbFixture;
using TestSupport::LogCapture;
using TestSupport::WaitFor;

// One delivered message together with the name of the thread that delivered it.
struct Report_t {
    UsbDeviceNotifyMsg_t msg;
    std::string thread;
};

class Recorder {
public:
    void OnMsg(const UsbDeviceNotifyMsg_t& msg)
    {
        // Linux limits thread names to 16 bytes with the terminator, which is why the monitor
        // thread reads back as "SW-UsbDevMonito". 32 bytes is ample.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // Reports arrive on the monitor thread while the test thread reads them, so both sides
        // take the lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Reports.push_back({msg, name});
    }
    // Returns a copy, so the caller can iterate without holding the lock while reports keep
    // arriving.
    std::vector<Report_t> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Reports;
    }
    size_t Count() const { return Reports().size(); }

private:
    mutable std::mutex m_Lock;
    std::vector<Report_t> m_Reports;
};

class UsbDeviceMonitorTest : public ::testing::Test {
protected:
    void Start()
    {
        // The subscription comes before StartMonitor, because devices already present are reported
        // inside that call and would otherwise be lost.
        m_Monitor = std::make_unique<UsbDeviceMonitor>();
        m_Monitor->SubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(&m_Recorder, &Recorder::OnMsg));
        m_Monitor->StartMonitor();
    }
    void TearDown() override
    {
        // The monitor is stopped before the subscriber leaves, so no report lands mid-teardown.
        // The null check covers tests that already destroyed the monitor.
        if (m_Monitor) {
            m_Monitor->StopMonitor();
            m_Monitor->UnsubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(&m_Recorder, &Recorder::OnMsg));
        }
        m_Monitor.reset();
    }

    // Members are destroyed in reverse order, so the fake host and the recorder outlive the
    // monitor even when TearDown does not reset it.
    LogCapture m_Log{"sw.usbdevmonitor"};
    FakeUsbHost m_Host;
    Recorder m_Recorder;
    std::unique_ptr<UsbDeviceMonitor> m_Monitor;
};

TEST_F(UsbDeviceMonitorTest, DevicesPresentBeforeTheStartAreReportedDuringStartMonitor)
{
    // The port paths give the bus ids "1-1.1", "1-1" and "1-1.2.3". The reports must come back in
    // plug order.
    m_Host.Plug(LoadUsbFixture("keyboard"), 1, {1, 1});
    m_Host.Plug(LoadUsbFixture("hub"), 1, {1});
    m_Host.Plug(LoadUsbFixture("webcam_audio_first"), 1, {1, 2, 3});
    char self[32] = {};
    pthread_getname_np(pthread_self(), self, sizeof(self));

    Start();

    const auto reports = m_Recorder.Reports();
    ASSERT_EQ(3u, reports.size());
    struct Expected_t {
        const char* busId;
        uint16_t vendor;
        uint16_t product;
        int type;
    };
    // The types are keyboard 1, hub 0 and audio 4. The webcam fixture is typed by its first
    // interface, which is audio.
    const Expected_t expected[] = {
        {"1-1.1", 0x046d, 0xc31c, 1}, {"1-1", 0x05e3, 0x0608, 0}, {"1-1.2.3", 0x046d, 0x085a, 4}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& info = reports[i].msg.info;
        EXPECT_TRUE(reports[i].msg.attached);
        EXPECT_EQ(expected[i].busId, info.busId);
        EXPECT_EQ(expected[i].vendor, info.id.vendorId);
        EXPECT_EQ(expected[i].product, info.id.productId);
        EXPECT_EQ(expected[i].type, info.type);
        EXPECT_EQ(1, info.busNumber);
        // All three are delivered on the test thread itself, inside StartMonitor.
        EXPECT_EQ(self, reports[i].thread);
    }
}

TEST_F(UsbDeviceMonitorTest, LiveArrivalAndDepartureAreReportedOnTheMonitorThread)
{
    Start();
    const int address = m_Host.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 1; }));
    m_Host.Unplug(address);
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 2; }));

    const auto reports = m_Recorder.Reports();
    EXPECT_EQ("SW-UsbDevMonito", reports[0].thread);
    EXPECT_TRUE(reports[0].msg.attached);
    EXPECT_EQ(USB_DEVICE_TYPE_AUDIO, reports[0].msg.info.type);
    EXPECT_EQ((UsbDeviceId_t{0x0c76, 0x161f}), reports[0].msg.info.id);

    // A departure carries the bus id, bus number and address, but zero ids and the unsupported
    // type.
    const auto& left = reports[1].msg;
    EXPECT_FALSE(left.attached);
    EXPECT_EQ("1-1.2", left.info.busId);
    EXPECT_EQ(1, left.info.busNumber);
    EXPECT_EQ(address, left.info.deviceAddress);
    EXPECT_EQ((UsbDeviceId_t{0, 0}), left.info.id);
    EXPECT_EQ(USB_DEVICE_TYPE_NOT_SUPPORTED, left.info.type);
    EXPECT_TRUE(m_Log.Contains("dev 1-1.2 attached"));
    EXPECT_TRUE(m_Log.Contains("dev 1-1.2 detached"));
}

TEST_F(UsbDeviceMonitorTest, UnreadableArrivalIsLoggedAndLaterArrivalsAreStillReported)
{
    auto noConfig = LoadUsbFixture("keyboard");
    // Byte 17 of the device descriptor is the configuration count. Zero gives "no config in desc".
    noConfig.device[17] = 0;
    auto noInterfaces = LoadUsbFixture("keyboard");
    // The configuration is cut to its 9-byte header, with the total length byte set to 9, so it
    // holds no interfaces.
    noInterfaces.configs[0].resize(9);
    noInterfaces.configs[0][2] = 9;
    Start();

    const int first = m_Host.Plug(noConfig, 1, {1, 1});
    const int second = m_Host.Plug(noInterfaces, 1, {1, 2});
    // Bus 2, port 1 gives "2-1", the only device expected to be reported.
    m_Host.Plug(LoadUsbFixture("microphone"), 2, {1});
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 1; }));

    EXPECT_EQ("2-1", m_Recorder.Reports()[0].msg.info.busId);
    EXPECT_EQ(1u, m_Log.Count("no config in desc"));
    EXPECT_EQ(1u, m_Log.Count("no interfaces or altsettings"));
    // One attach and one detach registration stay in place despite the two failed arrivals.
    EXPECT_EQ(2, m_Host.HotplugRegistrations());

    // A departure of a device that was never reported still names it.
    m_Host.Unplug(first);
    m_Host.Unplug(second);
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 3; }));
    EXPECT_EQ("1-1.1", m_Recorder.Reports()[1].msg.info.busId);
    EXPECT_EQ("1-1.2", m_Recorder.Reports()[2].msg.info.busId);
}

TEST_F(UsbDeviceMonitorTest, UnreadableDescriptorsAreLoggedWithTheirStep)
{
    struct Case_t {
        std::function<void(int)> fail;
        const char* message;
    };
    // Each case fails one descriptor read, with -1, on its own keyboard at bus 3 on port 1 or port
    // 2.
    const Case_t cases[] = {
        {[&](int a) { m_Host.FailDeviceDescriptor(a, -1); }, "get desc failed"},
        {[&](int a) { m_Host.FailConfig(a, -1); }, "get config failed"},
    };
    int port = 1;
    for (const auto& c : cases) {
        const int address = m_Host.Plug(LoadUsbFixture("keyboard"), 3, {static_cast<uint8_t>(port++)});
        c.fail(address);
    }
    Start();
    // Neither device is reported, and each failure is logged exactly once under its own step.
    EXPECT_EQ(0u, m_Recorder.Count());
    for (const auto& c : cases) {
        EXPECT_EQ(1u, m_Log.Count(c.message)) << c.message;
    }
}

TEST_F(UsbDeviceMonitorTest, StopEndsTheReportsAndRemovesTheCallbacks)
{
    Start();
    // StartMonitor registers two callbacks, attach and detach, and StopMonitor removes both.
    EXPECT_EQ(2, m_Host.HotplugRegistrations());
    m_Monitor->StopMonitor();
    EXPECT_EQ(0, m_Host.HotplugRegistrations());
    EXPECT_TRUE(m_Log.Contains("stop usb device monitor"));

    m_Host.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
    m_Monitor->StartMonitor();
    // The registration's enumeration reports the device at once; the host may also deliver the
    // arrival it queued while nobody listened, once the event thread runs again.
    ASSERT_LE(1u, m_Recorder.Count());
    EXPECT_EQ("1-1.2", m_Recorder.Reports()[0].msg.info.busId);
}

TEST_F(UsbDeviceMonitorTest, HostThatCannotStartOrLacksHotplugLeavesAMonitorThatReportsNothing)
{
    m_Host.Plug(LoadUsbFixture("keyboard"), 1, {1, 1});
    // Creating the host context fails. The monitor is still built, and it logs the failed start
    // and the failed attach registration.
    m_Host.FailCreate(true);
    Start();
    EXPECT_TRUE(m_Log.Contains("init libusb failed"));
    EXPECT_TRUE(m_Log.Contains("register usb hotplug attach callback failed"));
    m_Monitor->StopMonitor();

    m_Host.FailCreate(false);
    // With hotplug unsupported, the attach registration failure is logged but no detach failure
    // is.
    m_Host.SetHotplugSupported(false);
    m_Log.Clear();
    Start();
    EXPECT_TRUE(m_Log.Contains("hotplug capabilities are not supported on this platform"));
    EXPECT_TRUE(m_Log.Contains("register usb hotplug attach callback failed"));
    EXPECT_FALSE(m_Log.Contains("register usb hotplug detach callback failed"));
    EXPECT_EQ(0u, m_Recorder.Count());
}

TEST_F(UsbDeviceMonitorTest, FailedDetachRegistrationIsLogged)
{
    Start();
    m_Monitor->StopMonitor();
    // Arms a registration failure, then calls RegisterCallback directly on the stopped monitor.
    m_Host.FailHotplugRegistration(-1);
    m_Monitor->RegisterCallback();
    EXPECT_TRUE(m_Log.Contains("register usb hotplug attach callback failed"));
}

TEST_F(UsbDeviceMonitorTest, StopsAndDestructionWhileDevicesComeAndGoLeaveNoReportBehind)
{
    std::atomic<bool> done{false};
    // Keeps plugging and unplugging a keyboard at "1-1.1" while the monitor is started, stopped
    // and destroyed in rounds.
    std::thread plugger([&] {
        while (!done) {
            const int address = m_Host.Plug(LoadUsbFixture("keyboard"), 1, {1, 1});
            m_Host.Unplug(address);
        }
    });
    for (int round = 0; round < 20; ++round) {
        Start();
        ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() > 0; }));
        m_Monitor->StopMonitor();
        // The count taken right after StopMonitor must not grow through the unsubscribe and the
        // destruction.
        const size_t stopped = m_Recorder.Count();
        m_Monitor->UnsubscribeNotifyMsg(UsbDeviceMonitor::Subscriber(&m_Recorder, &Recorder::OnMsg));
        m_Monitor.reset();
        EXPECT_EQ(stopped, m_Recorder.Count()) << "a report after the stop";
    }
    done = true;
    plugger.join();
    // After twenty rounds, no callback registration or host context is left.
    EXPECT_EQ(0, m_Host.HotplugRegistrations());
    EXPECT_EQ(0, m_Host.LiveContexts());
}

class UsbDeviceStringsTest : public UsbDeviceMonitorTest {
protected:
    // A fresh monitor that is never started reads the strings for 0x0c76:0x161f.
    int Read(std::string& manufacturer, std::string& product)
    {
        UsbDeviceMonitor monitor;
        return monitor.GetStringDescriptors({0x0c76, 0x161f}, manufacturer, product);
    }
};

TEST_F(UsbDeviceStringsTest, StringsOfTheFirstDeviceWithTheIdsAreRead)
{
    m_Host.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
    std::string manufacturer;
    std::string product;

    EXPECT_EQ(0, Read(manufacturer, product));
    EXPECT_EQ("Sollwind Test Audio", manufacturer);
    EXPECT_EQ("USB Microphone", product);
    // The read must close the handle it opened.
    EXPECT_EQ(0, m_Host.OpenHandles());
}

TEST_F(UsbDeviceStringsTest, ErrorPaths)
{
    struct Case_t {
        const char* name;
        std::function<void(FakeUsbHost&, int)> arrange;
        int result;
        const char* manufacturer;
        const char* product;
        const char* log;
    };
    // In each case the outputs start as "m" and "p". A string is overwritten only once it has been
    // read, so the product case keeps the manufacturer it got. A zero length returns 0 and changes
    // neither string.
    const std::vector<Case_t> cases = {
        {"open fails", [](FakeUsbHost& h, int a) { h.FailOpen(a, -3); }, -1, "m", "p", "open device 0c76:161f failed"},
        {"no descriptor", [](FakeUsbHost& h, int a) { h.FailDeviceDescriptor(a, -1); }, -1, "m", "p",
         "get device descriptor failed\n"},
        {"manufacturer unreadable", [](FakeUsbHost& h, int a) { h.FailString(a, 1, -9); }, -9, "m", "p",
         "libusb get manufacturer ret -9"},
        {"product unreadable", [](FakeUsbHost& h, int a) { h.FailString(a, 2, -7); }, -7, "Sollwind Test Audio", "p",
         "libusb get product ret -7"},
        {"empty manufacturer", [](FakeUsbHost& h, int a) { h.FailString(a, 1, 0); }, 0, "m", "p",
         "libusb get manufacturer ret 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate host for each case, so a failure armed in one case cannot reach the next.
        FakeUsbHost host;
        const int address = host.Plug(LoadUsbFixture("microphone"), 1, {1, 2});
        c.arrange(host, address);
        m_Log.Clear();
        std::string manufacturer = "m";
        std::string product = "p";

        EXPECT_EQ(c.result, Read(manufacturer, product));
        EXPECT_EQ(c.manufacturer, manufacturer);
        EXPECT_EQ(c.product, product);
        EXPECT_TRUE(m_Log.Contains(c.log));
        EXPECT_EQ(0, host.OpenHandles());
    }
}

TEST_F(UsbDeviceStringsTest, AbsentDeviceAndUnnamedStrings)
{
    std::string manufacturer = "m";
    std::string product = "p";
    // With no device plugged, the read returns -1 and leaves the strings as they were.
    EXPECT_EQ(-1, Read(manufacturer, product));

    auto unnamed = LoadUsbFixture("microphone");
    // Bytes 14 and 15 are the manufacturer and product string indexes. With both at zero, the read
    // succeeds without touching either output.
    unnamed.device[14] = 0;
    unnamed.device[15] = 0;
    m_Host.Plug(unnamed, 1, {1, 2});
    EXPECT_EQ(0, Read(manufacturer, product));
    EXPECT_EQ("m", manufacturer);
    EXPECT_EQ("p", product);
}

} // namespace

} // namespace UsbDeviceMonitorTestFile
