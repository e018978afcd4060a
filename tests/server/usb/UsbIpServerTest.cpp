// The USB/IP export side inside a network namespace pair with the shared fakes (USB host, udev,
// hidapi, libuvc, the usbip kernel drivers, GPIO): the budget over plugged devices with their
// rows, the pairing channel against socat in the peer (announcement at connect, "disconnect"
// switching the side off), the daemon closing a stranger's import unread, a device whose strings
// never read published after three power cycles, and connection attempts that do not pile up
// on the schedule while the partner does not answer; a silent partner dropped on the tenth tick;
// an early device never reported power-cycling the port while reports are dropped; the seventh
// bind failure in a row reloading the modules with a power cycle; an audio probe that throws.
#include "usb/UsbIpServer.h"

#include "support/GpioTrace.h"
#include "support/LogCapture.h"
#include "support/UsbIpFixture.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace UsbIpServerTestFile {

namespace {

using TestSupport::GpioTrace;
using TestSupport::WaitFor;
using TestSupport::WaitForAdvancing;

constexpr const char* PEER = "10.77.0.2";

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class UsbIpServerTest : public TestSupport::UsbIpFixture {
protected:
    void SetUp() override
    {
        UsbIpFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_ScheduleThread =
            std::make_unique<XP::CThread>([this] { return m_Schedule.ProcessSchedule(); }, "test-usb-schedule");
    }
    void TearDown() override
    {
        // As the subsystem does: the schedule stops before the side.
        m_Schedule.Stop();
        if (m_ScheduleThread) {
            m_ScheduleThread->Cancel();
        }
        m_Server.reset();
        UsbIpFixture::TearDown();
    }

    void Settings(const std::string& enable, const std::string& address)
    {
        ASSERT_TRUE(m_Csf->Set("usbipserverServerIpAddress", ".1", address).IsSuccess());
        ASSERT_TRUE(m_Csf->Set("usbipserverEnable", ".1", enable).IsSuccess());
    }
    void Start()
    {
        m_Server = std::make_unique<UsbIpServer>(m_Csf->Server(), m_Schedule);
        (void)m_ScheduleThread->Run();
        m_Server->StartServer();
    }
    // A keyboard of its own product id with this many HID interfaces, at "1-1.<port>"; without
    // strings every string read fails.
    int PlugKeyboard(uint8_t port, uint16_t productId, int interfaces, bool strings = true)
    {
        TestSupport::UsbFixture_t fixture = Keyboard(productId);
        if (!strings) {
            fixture.strings.clear();
        }
        for (int i = 0; i < interfaces; ++i) {
            m_Hid.AddInterface(0x046d, productId, i, "hid" + std::to_string(productId) + "." + std::to_string(i));
        }
        if (m_KernelDevices.insert(port).second) {
            AddKernelDevice(port, productId);
        }
        return m_Host.Plug(fixture, 1, {1, port});
    }
    std::string Row(const std::string& name, const std::string& busId)
    {
        return m_Csf->Get(name, ".1.1." + busId.substr(4));
    }

    TestSupport::LogCapture m_Log{"sw.usbipserver"};
    XP::CSchedule m_Schedule{"usb"};
    std::unique_ptr<XP::CThread> m_ScheduleThread;
    std::unique_ptr<UsbIpServer> m_Server;
    std::set<uint8_t> m_KernelDevices; // ports
};

TEST_F(UsbIpServerTest, BudgetOffersWhatFitsListsTheRestAndFreesScoreOnUnplug)
{
    Start();
    PlugKeyboard(1, 0x1001, 3);
    const int second = PlugKeyboard(2, 0x1002, 2);
    // The second one's own check already finds the budget full.
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("Usbip Maximum score reached"); }));
    EXPECT_EQ("usbip-host", m_Kernel->DriverOf("1-1.2"));
    m_Log.Clear();
    PlugKeyboard(3, 0x1003, 1);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("Usbip Maximum score reached"); }));

    EXPECT_EQ("usbip-host", m_Kernel->DriverOf("1-1.1"));
    // Listed and published, but not offered: not bound.
    EXPECT_EQ("1-1.3", Row("usbdeviceBusId", "1-1.3"));
    EXPECT_EQ("USB Keyboard", Row("usbdeviceProduct", "1-1.3"));
    EXPECT_EQ("usb", m_Kernel->DriverOf("1-1.3"));

    m_Host.Unplug(second);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("Usbip resource score :[4]"); }));
    EXPECT_EQ("", Row("usbdeviceBusId", "1-1.2"));
}

TEST_F(UsbIpServerTest, ChannelAnnouncesInBusIdOrderAtConnectAndReportsConnected)
{
    const std::string out = m_Csf->Root()("/tmp/socat.out");
    ASSERT_GT(m_Net.StartInPeer({"socat", "-u", "TCP-LISTEN:65128,reuseaddr", "STDOUT"}, out), 0);
    PlugKeyboard(2, 0x1002, 1);
    PlugKeyboard(1, 0x1001, 1);
    Settings("1", PEER);
    Start();
    ASSERT_TRUE(WaitFor([&] { return ReadAll(out).find("[export:1-1.1][export:1-1.2]") != std::string::npos; },
                        std::chrono::seconds(10)))
        << ReadAll(out);
    EXPECT_EQ("1", m_Csf->Get("usbipserverConnectStatus", ".1"));
}

TEST_F(UsbIpServerTest, HeartbeatWithoutDevicesAndDisconnectSwitchesTheSideOff)
{
    // The partner says "disconnect" as soon as the side connects, then hangs up. One way only:
    // a two-way socat that reads the side's first heartbeat after printf has gone fails on
    // that write and exits before passing "disconnect" on.
    ASSERT_GT(m_Net.StartInPeer({"socat", "-u", "-t", "5", "EXEC:printf disconnect", "TCP-LISTEN:65128,reuseaddr"},
                                m_Csf->Root()("/tmp/socat.out")),
              0);
    Settings("1", PEER);
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Csf->Get("usbipserverEnable", ".1") == "2"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(m_Log.Contains("Disconnect message"));
    ASSERT_TRUE(WaitFor([&] { return m_Csf->Get("usbipserverConnectStatus", ".1") == "2"; }));
}

TEST_F(UsbIpServerTest, DaemonClosesAnImportFromAnotherAddressUnread)
{
    PlugKeyboard(1, 0x1001, 1);
    Settings("2", PEER);
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Kernel->DriverOf("1-1.1") == "usbip-host"; }));

    // From the unit's own loopback, which is not the partner.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in daemon{};
    daemon.sin_family = AF_INET;
    daemon.sin_port = htons(3240);
    daemon.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(WaitFor([&] { return ::connect(socket, reinterpret_cast<sockaddr*>(&daemon), sizeof(daemon)) == 0; }));
    // OP_REQ_IMPORT for 1-1.1.
    uint8_t request[40] = {0x01, 0x11, 0x80, 0x03};
    std::memcpy(request + 8, "1-1.1", 5);
    (void)::send(socket, request, sizeof(request), MSG_NOSIGNAL);
    timeval wait{5, 0};
    (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    uint8_t reply[8];
    EXPECT_LE(::recv(socket, reply, sizeof(reply), 0), 0);
    ::close(socket);
    for (const std::string& write : m_Kernel->Trace()) {
        EXPECT_EQ(std::string::npos, write.find("usbip_sockfd")) << write;
    }
}

TEST_F(UsbIpServerTest, DeviceWhoseStringsNeverReadIsPublishedWithoutThemAfterThreeResets)
{
    Start();
    (void)m_Gpio->Take();
    for (uint32_t cycle = 0; cycle < UsbIpServer::STRING_READ_RESET_LIMIT; ++cycle) {
        const int address = PlugKeyboard(1, 0x1001, 1, false);
        // Off, then on again a second later; reports meanwhile are dropped.
        std::vector<GpioTrace::Write_t> writes;
        ASSERT_TRUE(WaitFor([&] {
            for (const GpioTrace::Write_t& write : m_Gpio->Take()) {
                writes.push_back(write);
            }
            return writes.size() >= 2;
        })) << cycle;
        EXPECT_EQ((std::vector<GpioTrace::Write_t>{{VBUS_GPIO, false}, {VBUS_GPIO, true}}), writes);
        m_Host.Unplug(address);
    }
    PlugKeyboard(1, 0x1001, 1, false);
    ASSERT_TRUE(WaitFor([&] { return Row("usbdeviceBusId", "1-1.1") == "1-1.1"; }));
    EXPECT_EQ("", Row("usbdeviceManufacturer", "1-1.1"));
    EXPECT_EQ("", Row("usbdeviceProduct", "1-1.1"));
    EXPECT_TRUE(m_Gpio->Take().empty());
}

TEST_F(UsbIpServerTest, AudioProbeThatThrowsCountsAsNoAudio)
{
    Start();
    // From now on the audio class library cannot make its context and throws.
    m_Host.FailCreate(true);
    PlugKeyboard(1, 0x1001, 1);
    ASSERT_TRUE(WaitFor([&] { return m_Kernel->DriverOf("1-1.1") == "usbip-host"; }));
    EXPECT_EQ("1-1.1", Row("usbdeviceBusId", "1-1.1"));
    EXPECT_TRUE(m_Log.Contains("audio probe of 046d:1001 failed"));
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("Usbip resource score :[1]"); }));
}

TEST_F(UsbIpServerTest, ConnectionAttemptsToAnAbsentPartnerDoNotPileUpOnTheSchedule)
{
    // Nobody has this address: each attempt holds the schedule for its 2 s time-out while the
    // main loop ticks every second.
    Settings("1", "10.77.0.99");
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("connect to 10.77.0.99 failed"); }));
    EXPECT_FALSE(WaitFor([&] { return m_Schedule.PendingCount() > 1; }, std::chrono::seconds(5)));
    // Only the first failure since the start is logged.
    EXPECT_EQ(1u, m_Log.Count("connect to 10.77.0.99 failed"));
}

TEST_F(UsbIpServerTest, SilentPartnerIsDroppedOnTheTenthTick)
{
    XP::CManualClockScope clock;
    const std::string out = m_Csf->Root()("/tmp/socat.out");
    ASSERT_GT(m_Net.StartInPeer({"socat", "-u", "TCP-LISTEN:65128,reuseaddr", "STDOUT"}, out), 0);
    Settings("1", PEER);
    Start();
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Csf->Get("usbipserverConnectStatus", ".1") == "1"; }));
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Csf->Get("usbipserverConnectStatus", ".1") == "2"; }));
    EXPECT_EQ(1u, m_Log.Count("disconnect because heartbeat timeout"));
    // The one at connect and nine ticks without an answer.
    const std::string sent = ReadAll(out);
    size_t beats = 0;
    for (size_t at = sent.find("[hbeat]"); at != std::string::npos; at = sent.find("[hbeat]", at + 1)) {
        ++beats;
    }
    EXPECT_EQ(10u, beats) << sent;
}

TEST_F(UsbIpServerTest, EarlyDeviceNeverReportedPowerCyclesThePortAndReportsMeanwhileAreDropped)
{
    XP::CManualClockScope clock;
    Start();
    (void)m_Gpio->Take();
    m_Udev.Emit("add", "1-1.5");
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("add early dev 1-1.5"); }));
    XP::CClock::Advance(UsbIpServer::USB_ENUMERATION_TIMEOUT_MS - 10);
    (void)m_Schedule.RunDue();
    EXPECT_TRUE(m_Gpio->Take().empty());

    std::vector<GpioTrace::Write_t> writes;
    const auto collect = [&](size_t count) {
        for (const GpioTrace::Write_t& write : m_Gpio->Take()) {
            writes.push_back(write);
        }
        return writes.size() >= count;
    };
    ASSERT_TRUE(WaitForAdvancing([&] { return collect(1); }));
    const uint64_t off = XP::CClock::NowMs();
    PlugKeyboard(2, 0x1002, 1);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("drop dev 1-1.2 attach msg during vbus resetting"); }));
    ASSERT_TRUE(WaitForAdvancing([&] { return collect(2); }));
    EXPECT_GE(XP::CClock::NowMs() - off, UsbIpServer::USB_VBUS_TURN_OFF_MS - 20);
    EXPECT_EQ((std::vector<GpioTrace::Write_t>{{VBUS_GPIO, false}, {VBUS_GPIO, true}}), writes);
    EXPECT_EQ("", Row("usbdeviceBusId", "1-1.2"));
}

TEST_F(UsbIpServerTest, SeventhBindFailureInARowReloadsTheModulesAndRestartsTheDaemon)
{
    XP::CManualClockScope clock;
    const std::string out = m_Csf->Root()("/tmp/socat.out");
    ASSERT_GT(m_Net.StartInPeer({"socat", "-u", "TCP-LISTEN:65128,reuseaddr", "STDOUT"}, out), 0);
    // Time runs by hand here: a partner still starting would miss the connect and its retries.
    ASSERT_TRUE(m_Net.WaitForPeerListening(65128));
    m_Kernel->FailWrites("usbip-host/bind");
    PlugKeyboard(1, 0x1001, 1);
    Settings("1", PEER);
    Start();
    const std::string modprobe = m_Csf->Root()("/tmp/modprobe.calls");
    const std::string loaded = "usbip-core\n--\nusbip-host\n--\n";
    ASSERT_EQ(loaded, ReadAll(modprobe));
    (void)m_Gpio->Take();

    // One failure at insertion, one at the announcement at connect, then one a tick.
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Log.Contains("reset usbip modules"); }));
    EXPECT_EQ(1u, m_Log.Count("connect to 10.77.0.2 success"));
    const std::string sent = ReadAll(out);
    EXPECT_EQ(std::string::npos, sent.find("export:")) << sent;
    const std::string reloaded = loaded + "-r\nusbip-host\n--\n-r\nusbip-core\n--\n" + loaded;
    EXPECT_TRUE(WaitForAdvancing([&] { return ReadAll(modprobe) == reloaded; })) << ReadAll(modprobe);
    std::vector<GpioTrace::Write_t> writes;
    ASSERT_TRUE(WaitForAdvancing([&] {
        for (const GpioTrace::Write_t& write : m_Gpio->Take()) {
            writes.push_back(write);
        }
        return writes.size() >= 2;
    }));
    EXPECT_EQ((std::vector<GpioTrace::Write_t>{{VBUS_GPIO, false}, {VBUS_GPIO, true}}), writes);
}

} // namespace

} // namespace UsbIpServerTestFile
