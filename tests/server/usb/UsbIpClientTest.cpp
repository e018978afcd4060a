// The USB/IP import side alone inside the USB/IP tests' namespace pair, with their shared fakes
// (it uses the USB host and the vhci driver) and partners the test holds itself on loopback: a
// second partner makes the first hear "disconnect", a reconnect from a recorded address is
// refused once, a silent partner is dropped on the ninth tick, blocks from anyone but the
// partner are dropped, the switch turns partners away; socat as an independent partner and a
// listener on 3240 see the attaches in announcement order; full queues, local devices on
// another bus or without a port record, and an arrival whose recorded socket is not this
// side's to close.
#include "usb/UsbIpClient.h"

#include "support/LogCapture.h"
#include "support/TcpTestPeer.h"
#include "support/UsbIpFixture.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace UsbIpClientTestFile {

namespace {

using TestSupport::TcpTestPeer;
using TestSupport::WaitFor;
using TestSupport::WaitForAdvancing;

constexpr uint16_t CHANNEL_PORT = 65128;

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class UsbIpClientTest : public TestSupport::UsbIpFixture {
protected:
    void SetUp() override
    {
        UsbIpFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_ScheduleThread =
            std::make_unique<XP::CThread>([this] { return m_Schedule.ProcessSchedule(); }, "test-usb-schedule");
        m_Client = std::make_unique<UsbIpClient>(m_Csf->Server(), m_Schedule);
    }
    void TearDown() override
    {
        // As the subsystem does: the schedule stops before the side.
        m_Schedule.Stop();
        if (m_ScheduleThread) {
            m_ScheduleThread->Cancel();
        }
        m_Client.reset();
        UsbIpFixture::TearDown();
    }
    void Start()
    {
        (void)m_ScheduleThread->Run();
        m_Client->StartClient();
    }
    // A partner from this loopback address, once the side has recorded it.
    std::unique_ptr<TcpTestPeer> Partner(const std::string& source)
    {
        const size_t before = m_Log.Count("add client " + source + ":");
        auto peer =
            std::make_unique<TcpTestPeer>(source, source.rfind("127.", 0) == 0 ? "127.0.0.1" : source, CHANNEL_PORT);
        EXPECT_TRUE(peer->IsConnected()) << source;
        EXPECT_TRUE(WaitFor([&] { return m_Log.Count("add client " + source + ":") > before; })) << source;
        return peer;
    }
    std::string Status() { return m_Csf->Get("usbipclientConnectStatus", ".1"); }

    TestSupport::LogCapture m_Log{"sw.usbipclient"};
    XP::CSchedule m_Schedule{"usb"};
    std::unique_ptr<XP::CThread> m_ScheduleThread;
    std::unique_ptr<UsbIpClient> m_Client;
};

TEST_F(UsbIpClientTest, SecondPartnerMakesTheFirstHearDisconnectAndTakesItsPlace)
{
    Start();
    EXPECT_EQ("2", Status());
    auto first = Partner("127.0.0.2");
    EXPECT_TRUE(WaitFor([&] { return Status() == "1"; }));
    auto second = Partner("127.0.0.3");
    EXPECT_TRUE(first->WaitForText("disconnect"));
    EXPECT_TRUE(first->WaitForClose());
    // The new partner hears heartbeats, never "disconnect".
    EXPECT_TRUE(second->WaitForText("[hbeat]"));
    EXPECT_EQ(std::string::npos, second->Received().find("disconnect")) << second->Received();
    EXPECT_EQ("1", Status());
}

TEST_F(UsbIpClientTest, ReconnectFromARecordedAddressIsRefusedOnceThenAccepted)
{
    Start();
    auto first = Partner("127.0.0.2");
    TcpTestPeer again("127.0.0.2", "127.0.0.1", CHANNEL_PORT);
    ASSERT_TRUE(again.IsConnected());
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("remove exist client [127.0.0.2]"); }));
    // Both connections end and the side is left without a partner, so the next attempt is new.
    EXPECT_TRUE(again.WaitForClose());
    EXPECT_TRUE(first->WaitForClose());
    EXPECT_EQ(std::string::npos, first->Received().find("disconnect")) << first->Received();
    EXPECT_TRUE(WaitFor([&] { return Status() == "2"; }));
    auto third = Partner("127.0.0.2");
    EXPECT_TRUE(WaitFor([&] { return Status() == "1"; }));
    EXPECT_TRUE(third->WaitForText("[hbeat]"));
}

TEST_F(UsbIpClientTest, SilentPartnerIsDroppedOnTheNinthTick)
{
    XP::CManualClockScope clock;
    Start();
    auto partner = Partner("127.0.0.2");
    ASSERT_TRUE(WaitForAdvancing([&] { return m_Log.Contains("because heartbeat timeout"); }));
    EXPECT_TRUE(partner->WaitForClose());
    EXPECT_EQ(9u, CountOf(partner->Received(), "[hbeat]")) << partner->Received();
    EXPECT_TRUE(WaitFor([&] { return m_Log.Contains("remove client 127.0.0.2:"); }));
    EXPECT_TRUE(WaitFor([&] { return Status() == "2"; }));
}

TEST_F(UsbIpClientTest, PartnerThatAnswersEveryTickIsKept)
{
    XP::CManualClockScope clock;
    Start();
    // From the unit's own eth0 address, which the attach reaches through eth0 and is refused at
    // once, so that every block is done with before the next tick.
    auto partner = Partner("10.77.0.1");
    for (size_t tick = 0; tick < 2 * UsbIpClient::HEARTBEAT_MISS_LIMIT; ++tick) {
        const size_t beats = CountOf(partner->Received(), "[hbeat]");
        ASSERT_TRUE(WaitForAdvancing([&] {
            (void)partner->ReadFor(std::chrono::milliseconds(1));
            return CountOf(partner->Received(), "[hbeat]") > beats;
        })) << tick;
        // An empty bus id goes to the attach, which fails; its log line says the block was read
        // before the next tick.
        ASSERT_TRUE(partner->Send("[export:]"));
        ASSERT_TRUE(WaitFor([&] { return m_Log.Count("try to attach 10.77.0.1/") == tick + 1; })) << tick;
    }
    EXPECT_FALSE(m_Log.Contains("because heartbeat timeout"));
    EXPECT_FALSE(m_Log.Contains("add unready dev"));
    EXPECT_EQ("1", Status());
}

TEST_F(UsbIpClientTest, BlocksFromAnyoneButThePartnerAreDropped)
{
    Start();
    auto partner = Partner("127.0.0.2");
    // Another address, and the partner's address with another port.
    m_Client->IncomingMsg("127.0.0.9", partner->LocalPort(), "[export:1-1.1]");
    m_Client->IncomingMsg("127.0.0.2", static_cast<uint16_t>(partner->LocalPort() + 1), "[export:1-1.1]");
    ASSERT_TRUE(WaitFor([&] { return m_Log.Count("drop msg from unknown client") == 2; }));
    EXPECT_FALSE(m_Log.Contains("try to attach"));

    // The partner's own block is used; nothing listens on 3240, so the attach fails.
    ASSERT_TRUE(partner->Send("[export:1-1.1]"));
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("try to attach 127.0.0.2/1-1.1"); }));
    EXPECT_FALSE(m_Log.Contains("add unready dev"));
}

TEST_F(UsbIpClientTest, TokensCutByAReadAndBadBusIdsImportNothing)
{
    Start();
    auto partner = Partner("10.77.0.1");
    const uint16_t port = partner->LocalPort();
    // Each call is one read's block, as the TCP server hands them on.
    const std::string longId(40, '1');
    for (const std::string& block : {std::string("[export:1-1"), std::string(".2]"), "[export:" + longId + "]",
                                     std::string("[export:]"), std::string("export:1-9]")}) {
        m_Client->IncomingMsg("10.77.0.1", port, block);
    }
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("try to attach 10.77.0.1/1-9"); }));
    // The cut token is lost; the rest reach the attach, which the daemon-less partner refuses.
    EXPECT_FALSE(m_Log.Contains("try to attach 10.77.0.1/1-1"));
    EXPECT_TRUE(m_Log.Contains("try to attach 10.77.0.1/" + longId));
    // The over-long id, the empty one and 1-9.
    EXPECT_EQ(3u, m_Log.Count("try to attach 10.77.0.1/"));
    EXPECT_FALSE(m_Log.Contains("add unready dev"));
    EXPECT_EQ("1", Status());
}

TEST_F(UsbIpClientTest, SwitchedOffTheSideDropsItsPartnerAndTurnsConnectionsAwayUntilSwitchedOn)
{
    Start();
    auto partner = Partner("127.0.0.2");
    ASSERT_TRUE(m_Csf->Set("usbipclientEnable", ".1", "2").IsSuccess());
    EXPECT_TRUE(partner->WaitForClose());
    // Closed without a word, so the partner does not switch itself off for good.
    EXPECT_EQ(std::string::npos, partner->Received().find("disconnect")) << partner->Received();
    EXPECT_TRUE(WaitFor([&] { return Status() == "2"; }));

    TcpTestPeer stranger("127.0.0.3", "127.0.0.1", CHANNEL_PORT);
    ASSERT_TRUE(stranger.IsConnected());
    EXPECT_TRUE(stranger.WaitForClose());
    EXPECT_FALSE(m_Log.Contains("add client 127.0.0.3"));

    ASSERT_TRUE(m_Csf->Set("usbipclientEnable", ".1", "1").IsSuccess());
    auto back = Partner("127.0.0.3");
    EXPECT_TRUE(WaitFor([&] { return Status() == "1"; }));
}

TEST_F(UsbIpClientTest, SocatPartnerAnnouncementAttachesInTokenOrderSeenByAListenerOn3240)
{
    // The partner connects first and sends only when the test writes the fifo, so its tokens
    // arrive once it is recorded. The listener takes each import request and hangs up, so
    // every attach fails at once and the next one starts.
    const std::string fifo = m_Csf->Root()("/tmp/partner.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string requests = m_Csf->Root()("/tmp/requests.bin");
    ASSERT_GT(m_Net.StartInPeer(
                  {"socat", "-u", "TCP-LISTEN:3240,reuseaddr,fork,readbytes=40", "OPEN:" + requests + ",creat,append"},
                  m_Csf->Root()("/tmp/listener.out")),
              0);
    Start();
    ASSERT_GT(
        m_Net.StartInPeer({"socat", "-U", "TCP:10.77.0.1:65128", "OPEN:" + fifo}, m_Csf->Root()("/tmp/partner.out")),
        0);
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("add client 10.77.0.2:"); }, std::chrono::seconds(10)));
    {
        std::ofstream tokens(fifo);
        tokens << "[export:1-1.2][export:1-1.1]";
    }
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("try to attach 10.77.0.2/1-1.1"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string seen = ReadAll(requests);
            return seen.find("1-1.1") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << ReadAll(m_Csf->Root()("/tmp/listener.out"));
    const std::string seen = ReadAll(requests);
    ASSERT_NE(std::string::npos, seen.find("1-1.2"));
    EXPECT_LT(seen.find("1-1.2"), seen.find("1-1.1"));
    // OP_REQ_IMPORT of version 1.1.1 opens each request.
    EXPECT_EQ(std::string("\x01\x11\x80\x03", 4), seen.substr(0, 4));
    EXPECT_FALSE(m_Log.Contains("add unready dev"));
}

TEST_F(UsbIpClientTest, ReportsAndBlocksFindingNoRoomAreDroppedAfterTheWait)
{
    // Nothing takes from the queues before the start.
    UsbDeviceNotifyMsg_t report;
    report.info.busId = "3-1";
    report.attached = true;
    for (size_t i = 0; i < UsbIpClient::NOTIFY_QUEUE_SIZE; ++i) {
        m_Client->GetDeviceNotifyMsg(report);
    }
    EXPECT_FALSE(m_Log.Contains("enqueue device notify msg failed"));
    m_Client->GetDeviceNotifyMsg(report);
    EXPECT_EQ(1u, m_Log.Count("enqueue device notify msg failed"));

    for (size_t i = 0; i < UsbIpClient::RX_QUEUE_SIZE; ++i) {
        m_Client->IncomingMsg("127.0.0.2", 4000, "[hbeat]");
    }
    EXPECT_FALSE(m_Log.Contains("enqueue tcp rx msg"));
    m_Client->IncomingMsg("127.0.0.2", 4000, "[hbeat]");
    EXPECT_EQ(1u, m_Log.Count("enqueue tcp rx msg from 127.0.0.2:4000 failed"));
}

TEST_F(UsbIpClientTest, LocalDevicesOffTheVhciBusOrWithoutAPortRecordAreLeftAlone)
{
    Start();
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("ignore local dev 1-1.2"); }));
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 3, {1});
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("get remote info failed for 3-1, will re-attach it later"); }));
    EXPECT_EQ("", m_Csf->Get("usbdeviceBusId", ".3.1"));
    EXPECT_EQ("", m_Csf->Get("usbdeviceBusId", ".1.1.2"));
}

TEST_F(UsbIpClientTest, ArrivalOfAnErasedPartnersDeviceIsDetachedWithoutClosingTheRecordedSocketNumber)
{
    Start();
    // Another import's port whose record names a socket number that here belongs to someone
    // else (a pipe of the test).
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(0, ::pipe(pipeEnds));
    m_Kernel->OccupyPort(2);
    (void)m_Csf->Root().WriteFile("/var/run/vhci_hcd/port2",
                                  "127.0.0.5 3240 1-1.7 " + std::to_string(pipeEnds[0]) + "\n");
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 3, {3});
    ASSERT_TRUE(WaitFor([&] { return m_Log.Contains("ignore adding dev 3-3, the tcp client has been erased"); }));
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& write : m_Kernel->Trace()) {
            if (write == "W /sys/devices/platform/vhci_hcd.0/detach 2") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(m_Csf->Root().Exists("/var/run/vhci_hcd/port2"));
    EXPECT_NE(-1, ::fcntl(pipeEnds[0], F_GETFD));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace

} // namespace UsbIpClientTestFile
