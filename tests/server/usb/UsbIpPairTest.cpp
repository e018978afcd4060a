// Both USB/IP sides in one process and one network namespace, the export side paired with the
// import side at the unit's own eth0 address (10.77.0.1), over the shared fakes (USB host, udev,
// hidapi, libuvc, the usbip kernel drivers with their vhci ports, GPIO): an offered device is
// announced, imported through the export side's daemon on 3240 and published once it shows up
// on the vhci bus; the device list reaches the subscriber at once, 3000 ms later while another
// import is not ready and 2000 ms after a removal; a second partner makes the export side hear
// "disconnect" and switch itself off while its devices leave the list; imports that never show
// up give their vhci ports back; a repeated announcement replaces the import. The vhci bus's
// reports are handed to the import side directly: the export side's monitor in the same process
// would otherwise take those devices for its own. A watcher of the rows may switch the import
// side off while a device is being published, and the device leaves at once.
#include "usb/UsbIpClient.h"

#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/FakeUsbipKernel.h"
#include "support/LogCapture.h"
#include "support/TcpTestPeer.h"
#include "support/UsbIpFixture.h"
#include "support/WaitFor.h"
#include "usb/UsbDeviceIdentity.h"
#include "usb/UsbIpServer.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <fstream>
#include <functional>
#include <mutex>

namespace UsbIpPairTestFile {

namespace {

using TestSupport::WaitFor;
using TestSupport::WaitForAdvancing;

constexpr const char* UNIT = "10.77.0.1";

// What the import side hands its subscribers, with the (manual) time of each delivery.
class ListRecorder {
public:
    struct Delivery_t {
        std::vector<UsbDeviceId_t> devices;
        uint64_t atMs = 0;
    };

    void OnList(const std::vector<UsbDeviceId_t>& devices)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Deliveries.push_back({devices, XP::CClock::NowMs()});
    }
    std::vector<Delivery_t> Deliveries() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Deliveries;
    }
    size_t Count() const { return Deliveries().size(); }

private:
    mutable std::mutex m_Lock;
    std::vector<Delivery_t> m_Deliveries;
};

// A watcher of the rows that runs an action, on the thread that publishes it, when the named
// device's row appears.
class RowWatcher : public CSF::IManagedEventSink {
public:
    RowWatcher(std::string busId, std::function<void()> action) : m_BusId(std::move(busId)), m_Action(std::move(action))
    {
    }
    void HandleEvent(const std::string& /*name*/, const CSF::COid& /*inst*/, const std::string& /*oldVal*/,
                     const std::string& newVal, const CSF::CParam& /*value*/) override
    {
        if (newVal == m_BusId && !m_Ran.exchange(true)) {
            m_Action();
        }
    }

private:
    const std::string m_BusId;
    const std::function<void()> m_Action;
    std::atomic<bool> m_Ran{false};
};

class UsbIpPairTest : public TestSupport::UsbIpFixture {
protected:
    void SetUp() override
    {
        UsbIpFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Where the attach keeps its port records.
        m_Csf->Root().MkDir("/var/run");
        m_Kernel->OnAttach([this](const TestSupport::FakeUsbipKernel::Attach_t& attach) {
            std::function<void()> during;
            {
                std::lock_guard<std::mutex> lock(m_AttachLock);
                m_Attached.push_back(attach.localBusId);
                during = std::move(m_DuringAttach);
                m_DuringAttach = nullptr;
            }
            if (during) {
                during();
            }
        });
        m_ScheduleThread =
            std::make_unique<XP::CThread>([this] { return m_Schedule.ProcessSchedule(); }, "test-usb-schedule");
        ASSERT_TRUE(m_Csf->Set("usbipserverServerIpAddress", ".1", UNIT).IsSuccess());
        ASSERT_TRUE(m_Csf->Set("usbipserverEnable", ".1", "1").IsSuccess());
    }
    void TearDown() override
    {
        // As the subsystem does: the schedule stops before the sides.
        m_Schedule.Stop();
        if (m_ScheduleThread) {
            m_ScheduleThread->Cancel();
        }
        m_Client.reset();
        m_Server.reset();
        UsbIpFixture::TearDown();
    }
    void Start()
    {
        m_Client = std::make_unique<UsbIpClient>(m_Csf->Server(), m_Schedule);
        m_Client->SubscribeDeviceList(UsbIpClient::DeviceListSubscriber(&m_Lists, &ListRecorder::OnList));
        m_Server = std::make_unique<UsbIpServer>(m_Csf->Server(), m_Schedule);
        (void)m_ScheduleThread->Run();
        m_Client->StartClient();
        m_Server->StartServer();
    }
    // A keyboard of its own product id on the export side's port, at "1-1.<port>".
    void PlugKeyboard(uint8_t port, uint16_t productId)
    {
        m_Hid.AddInterface(0x046d, productId, 0, "hid" + std::to_string(productId));
        AddKernelDevice(port, productId);
        (void)m_Host.Plug(Keyboard(productId), 1, {1, port});
    }
    // Both sides started with a keyboard on the export side's port 1; true once the import side
    // holds it, not yet reported by the vhci bus.
    bool StartWithOneImport()
    {
        PlugKeyboard(1, 0x1001);
        Start();
        return WaitFor([&] { return m_Log.Contains("add unready dev 10.77.0.1/1-1.1("); }, std::chrono::seconds(10));
    }
    // The import's device as the vhci bus reports it.
    void Report(const std::string& localBusId, uint16_t productId, bool attached)
    {
        UsbDeviceNotifyMsg_t msg;
        msg.info.busId = localBusId;
        msg.info.busNumber = 3;
        msg.info.deviceAddress = 2;
        msg.info.type = USB_DEVICE_TYPE_HID_KEYBOARD;
        if (attached) {
            msg.info.id = {0x046d, productId};
        }
        msg.attached = attached;
        m_Client->GetDeviceNotifyMsg(msg);
    }
    std::string Row(const std::string& name, const std::string& busId)
    {
        return m_Csf->Get(name, GetOidFromBusid(busId).OidStr());
    }
    // Both sides' lines, for failure messages.
    std::string Logs() const
    {
        std::string text;
        for (const TestSupport::LogCapture* log : {&m_ServerLog, &m_Log}) {
            for (const std::string& line : log->Lines()) {
                text += line + "\n";
            }
        }
        return text;
    }
    std::vector<std::string> Attached()
    {
        std::lock_guard<std::mutex> lock(m_AttachLock);
        return m_Attached;
    }
    // Ports of the vhci driver that are taken, from its status file.
    size_t UsedPorts()
    {
        std::ifstream status(m_Csf->Root()("/sys/devices/platform/vhci_hcd.0/status"));
        std::string line;
        size_t used = 0;
        std::getline(status, line);
        while (std::getline(status, line)) {
            used += line.find(" 006 ") != std::string::npos ? 1 : 0;
        }
        return used;
    }

    TestSupport::LogCapture m_Log{"sw.usbipclient"};
    TestSupport::LogCapture m_ServerLog{"sw.usbipserver"};
    XP::CSchedule m_Schedule{"usb"};
    std::unique_ptr<XP::CThread> m_ScheduleThread;
    ListRecorder m_Lists;
    std::unique_ptr<UsbIpServer> m_Server;
    std::unique_ptr<UsbIpClient> m_Client;
    std::mutex m_AttachLock;
    std::vector<std::string> m_Attached;
    // Runs once inside the next attach, on the thread that attaches.
    std::function<void()> m_DuringAttach;
};

TEST_F(UsbIpPairTest, OfferedDeviceIsImportedThroughTheDaemonAndPublishedOnceItShowsUp)
{
    ASSERT_TRUE(StartWithOneImport()) << Logs();
    // Served by the export side's daemon: the device went to usbip-host with the connection.
    EXPECT_GE(m_Kernel->ExportedSocket("1-1.1"), 0);
    ASSERT_EQ(std::vector<std::string>{"3-1"}, Attached());
    EXPECT_EQ("1", m_Csf->Get("usbipclientConnectStatus", ".1"));
    EXPECT_EQ("1", m_Csf->Get("usbipserverConnectStatus", ".1"));
    EXPECT_EQ(0u, m_Lists.Count());

    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return m_Lists.Count() == 1; }));
    EXPECT_EQ((std::vector<UsbDeviceId_t>{{0x046d, 0x1001}}), m_Lists.Deliveries()[0].devices);
    EXPECT_EQ("3-1", Row("usbdeviceBusId", "3-1"));
    EXPECT_EQ("USB Keyboard", Row("usbdeviceProduct", "3-1"));
    EXPECT_EQ("1", Row("usbdeviceType", "3-1"));
    EXPECT_TRUE(m_Log.Contains("add remote dev 3-1("));
}

TEST_F(UsbIpPairTest, ListWaitsForUnreadyImportsAndFollowsARemovalAfterTwoSeconds)
{
    XP::CManualClockScope clock;
    PlugKeyboard(1, 0x1001);
    PlugKeyboard(2, 0x1002);
    Start();
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Log.Contains("add unready dev 10.77.0.1/1-1.2("); }));
    ASSERT_EQ((std::vector<std::string>{"3-1", "3-2"}), Attached());

    // 1-1.2 is still not ready: the list waits 3000 ms.
    const uint64_t arrived = XP::CClock::NowMs();
    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("add remote dev 3-1("); }));
    // A millisecond a step, so that a schedule thread slowed by a loaded machine lags little.
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Lists.Count() == 1; }, std::chrono::seconds(30), 1));
    const ListRecorder::Delivery_t first = m_Lists.Deliveries()[0];
    EXPECT_GE(first.atMs - arrived, UsbIpClient::UNREADY_LIST_DELAY_MS);
    EXPECT_LT(first.atMs - arrived, UsbIpClient::UNREADY_LIST_DELAY_MS + 1000);
    EXPECT_EQ((std::vector<UsbDeviceId_t>{{0x046d, 0x1001}}), first.devices);

    // With nothing unready any more, a removal reaches the list 2000 ms later.
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Log.Contains("remove unready dev 10.77.0.1/1-1.2 after timeout"); }));
    const uint64_t removed = XP::CClock::NowMs();
    Report("3-1", 0, false);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("remove dev 3-1"); }));
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Lists.Count() == 2; }, std::chrono::seconds(30), 1));
    const ListRecorder::Delivery_t second = m_Lists.Deliveries()[1];
    EXPECT_GE(second.atMs - removed, UsbIpClient::REMOVAL_LIST_DELAY_MS);
    // Not the 3000 ms of a list with an unready device.
    EXPECT_LT(second.atMs - removed, UsbIpClient::UNREADY_LIST_DELAY_MS);
    EXPECT_TRUE(second.devices.empty());
    EXPECT_EQ("", Row("usbdeviceBusId", "3-1"));
}

// The watcher switches the import side off and waits, at most 10 s, for the partner's imports to
// be closed: that happens on the schedule thread while the device is still being published on
// the notification thread, which must not hold the side's lock through the row's watchers.
TEST_F(UsbIpPairTest, RowWatcherMaySwitchTheImportSideOffWhileTheDeviceIsPublished)
{
    ASSERT_TRUE(StartWithOneImport()) << Logs();
    enum Watch_e { WATCH_PENDING, WATCH_CLOSED, WATCH_TIMED_OUT };
    std::atomic<Watch_e> watched{WATCH_PENDING};
    RowWatcher watcher("3-1", [&] {
        (void)m_Csf->Set("usbipclientEnable", ".1", "2");
        const bool closed = WaitFor([&] { return m_Log.Contains("close 10.77.0.1/1-1.1("); }, std::chrono::seconds(10));
        watched = closed ? WATCH_CLOSED : WATCH_TIMED_OUT;
    });
    ASSERT_TRUE(m_Csf->Server().GetDataEngine().RegisterVarSink("usbdeviceBusId", &watcher, "%").IsSuccess());
    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return watched.load() != WATCH_PENDING; }, std::chrono::seconds(20)));
    EXPECT_EQ(WATCH_CLOSED, watched.load()) << Logs();
    // Published after the partner went: the row goes again, and nothing is left imported.
    EXPECT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-1").empty(); })) << Logs();
    EXPECT_TRUE(WaitFor([&] { return m_Csf->Get("usbipclientConnectStatus", ".1") == "2"; }));
    EXPECT_TRUE(WaitFor([&] { return UsedPorts() == 0; }));
}

TEST_F(UsbIpPairTest, SecondPartnerSwitchesTheExportSideOffAndItsDevicesLeaveTheList)
{
    ASSERT_TRUE(StartWithOneImport()) << Logs();
    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return m_Lists.Count() == 1; }));

    TestSupport::TcpTestPeer second("127.0.0.2", "127.0.0.1", 65128);
    ASSERT_TRUE(second.IsConnected());
    ASSERT_TRUE(WaitFor([&] { return m_Csf->Get("usbipserverEnable", ".1") == "2"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(m_ServerLog.Contains("Disconnect message"));
    EXPECT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-1").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return m_Lists.Count() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(m_Lists.Deliveries()[1].devices.empty());
    EXPECT_TRUE(second.WaitForText("[hbeat]"));
    EXPECT_EQ("1", m_Csf->Get("usbipclientConnectStatus", ".1"));
    EXPECT_TRUE(WaitFor([&] { return m_Csf->Get("usbipserverConnectStatus", ".1") == "2"; }));
}

TEST_F(UsbIpPairTest, ConnectionFromTheRecordedAddressDropsEveryImportAndThePartnerConnectsAfresh)
{
    ASSERT_TRUE(StartWithOneImport()) << Logs();
    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-1") == "3-1"; }));

    TestSupport::TcpTestPeer again(UNIT, UNIT, 65128);
    ASSERT_TRUE(again.IsConnected());
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("remove exist client [10.77.0.1]"); }));
    EXPECT_TRUE(again.WaitForClose());
    EXPECT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-1").empty(); }));
    EXPECT_TRUE(WaitFor([&] { return UsedPorts() == 0; }));
    // The export side finds its channel gone and is taken as a new partner; it stays enabled.
    ASSERT_TRUE(WaitFor([&] { return m_Log.Count("add client 10.77.0.1:") == 2; }, std::chrono::seconds(10))) << Logs();
    EXPECT_EQ("1", m_Csf->Get("usbipserverEnable", ".1"));
    EXPECT_FALSE(m_ServerLog.Contains("Disconnect message"));
}

TEST_F(UsbIpPairTest, ImportsThatNeverShowUpGiveTheirVhciPortsBack)
{
    XP::CManualClockScope clock;
    PlugKeyboard(1, 0x1001);
    Start();
    // Eight ports: without the release the ninth import would find none free.
    for (size_t round = 1; round <= 9; ++round) {
        ASSERT_TRUE(WaitForAdvancing([&] { return m_Log.Count("add unready dev 10.77.0.1/1-1.1(") == round; }))
            << round;
        const uint64_t attached = XP::CClock::NowMs();
        EXPECT_EQ(1u, UsedPorts()) << round;
        EXPECT_TRUE(m_Csf->Root().Exists("/var/run/vhci_hcd/port0")) << round;
        ASSERT_TRUE(WaitForAdvancing([&] { return UsedPorts() == 0; })) << round << Logs();
        // The test sees the import up to one advance step (10 ms) after the client started
        // its wait.
        EXPECT_GE(XP::CClock::NowMs() - attached + 10, UsbIpClient::UNREADY_TIMEOUT_MS) << round;
        EXPECT_FALSE(m_Csf->Root().Exists("/var/run/vhci_hcd/port0")) << round;
        // The export side's kernel offers the device again once the import's connection ends.
        std::ofstream(m_Csf->Root()("/sys/bus/usb/devices/1-1.1/usbip_status")) << "1\n";
    }
    EXPECT_EQ(std::vector<std::string>(9, "3-1"), Attached());
}

TEST_F(UsbIpPairTest, ImportsWhosePortCannotBeRecordedGiveThePortBackAtOnce)
{
    // No directory for the port records: every attach fails after the kernel took the port.
    std::filesystem::remove_all(m_Csf->Root()("/var/run"));
    m_Csf->Root().WriteFile("/var/run", "");
    PlugKeyboard(1, 0x1001);
    Start();
    ASSERT_TRUE(WaitFor([&] { return !Attached().empty(); }, std::chrono::seconds(10))) << Logs();
    ASSERT_TRUE(WaitFor([&] { return UsedPorts() == 0; })) << Logs();
    EXPECT_FALSE(m_Log.Contains("add unready dev"));
}

TEST_F(UsbIpPairTest, RepeatedAnnouncementReplacesTheReadyImport)
{
    ASSERT_TRUE(StartWithOneImport()) << Logs();
    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-1") == "3-1"; }));

    // The partner announces the device again, as after losing its side of the import; its
    // kernel offers the device afresh.
    std::ofstream(m_Csf->Root()("/sys/bus/usb/devices/1-1.1/usbip_status")) << "1\n";
    uint16_t port = 0;
    for (const std::string& line : m_Log.Lines()) {
        const size_t at = line.find("add client 10.77.0.1:");
        if (at != std::string::npos) {
            port = static_cast<uint16_t>(std::stoi(line.substr(at + 21)));
        }
    }
    ASSERT_NE(0, port);
    m_Client->IncomingMsg(UNIT, port, "[export:1-1.1]");
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("remove old ready dev 10.77.0.1/1-1.1("); }));
    ASSERT_TRUE(WaitFor([&] { return m_Log.Count("add unready dev 10.77.0.1/1-1.1(") == 2; }));
    EXPECT_EQ("", Row("usbdeviceBusId", "3-1"));
    // The new import came first; the old one's port was given back after it.
    EXPECT_EQ((std::vector<std::string>{"3-1", "3-2"}), Attached());
    EXPECT_EQ(1u, UsedPorts());
    Report("3-2", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "3-2") == "3-2"; }));
}

TEST_F(UsbIpPairTest, ImportWhosePartnerWentDuringTheAttachIsClosedWhenItShowsUp)
{
    // While the export side's import is being attached, another partner takes its place.
    std::unique_ptr<TestSupport::TcpTestPeer> second;
    m_DuringAttach = [&] {
        second = std::make_unique<TestSupport::TcpTestPeer>("127.0.0.2", "127.0.0.1", 65128);
        EXPECT_TRUE(WaitFor([&] { return m_Log.Contains("add client 127.0.0.2:"); }));
    };
    PlugKeyboard(1, 0x1001);
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("of an erased client"); }, std::chrono::seconds(10))) << Logs();
    std::string held;
    for (const std::string& line : m_Log.Lines()) {
        const size_t at = line.find("keep dev 10.77.0.1/1-1.1(");
        if (at != std::string::npos) {
            held = line.substr(at + 25, line.find(')', at) - at - 25);
        }
    }
    ASSERT_FALSE(held.empty()) << Logs();

    Report("3-1", 0x1001, true);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("ignore adding dev 3-1, the tcp client has been erased"); }));
    // The socket this side still held for that attach is closed, and only that one.
    EXPECT_TRUE(WaitFor([&] { return m_Log.Contains("close held sockfd " + held + " of 10.77.0.1/1-1.1"); })) << Logs();
    EXPECT_TRUE(WaitFor([&] { return UsedPorts() == 0; }));
    EXPECT_EQ("", Row("usbdeviceBusId", "3-1"));
}

} // namespace

} // namespace UsbIpPairTestFile
