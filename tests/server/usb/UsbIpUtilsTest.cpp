/*
 * Tests the USB/IP helpers end to end: our importer attaches devices from our daemon across two
 * network namespaces on port 3240, with the fake kernel standing in for sysfs and vhci.
 * DaemonThread runs the real daemon loop in the peer namespace and records each import it served,
 * while ScriptedPeer replaces it with prepared reply bytes to drive the importer's refusal paths.
 * The fixture binds two devices and records vhci arrivals. Detach goes through the port records
 * under /var/run/vhci_hcd, unbind is timed on the manual clock, and the Linux usbip client and
 * tshark act as outside checks on the daemon's bytes.
 */
#include "usb/UsbIpUtils.h"

// Covers UsbIpUtils end to end: our importer against our daemon on port 3240 between two
// network namespaces with the fake kernel (served imports, refusals, busy and missing vhci ports,
// port records and remote information, detach), the unbind time limit on the manual clock, and
// the daemon checked by independent peers: the Linux usbip client and tshark's USB/IP dissector.
#include "support/ChildProcess.h"
#include "support/FakeUsbipKernel.h"
#include "support/NetnsPair.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "usb/usbip/usbip-utils/UsbipNetwork.h"
#include "xp/CClock.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace UsbIpUtilsTestFile {

namespace {

using TestSupport::FakeUsbipKernel;

// Our daemon on its own thread, in the given namespace (empty: the creating thread's): accepts
// connections and serves one request on each, keeping what it served.
class DaemonThread {
public:
    explicit DaemonThread(const std::string& netns = "")
    {
        // The constructor blocks until Run has set m_Listening to a listening fd or to -1, so
        // IsListening gives a settled answer straight after construction.
        m_Thread = std::thread([this, netns] { Run(netns); });
        (void)TestSupport::WaitFor([this] { return m_Listening.load() != 0; });
    }
    ~DaemonThread()
    {
        // Shutting down the listening socket ends the thread's accept loop, so the join below can
        // return; when m_Listening is -1 there is no socket and Run has already returned.
        const int listening = m_Listening.load();
        if (listening > 0) {
            shutdown(listening, SHUT_RDWR);
        }
        m_Thread.join();
        // The served sockets stay open for the daemon's lifetime and are closed only after the
        // join, when the thread can no longer append to m_Sockets.
        for (int fd : m_Sockets) {
            close(fd);
        }
        // DaemonUninit runs only after the thread has stopped, so no request can still be in
        // DaemonReceiveAttaching.
        UsbIpUtils::DaemonUninit();
    }
    bool IsListening() const { return m_Listening.load() > 0; }
    // Returns a copy taken under the lock, because the daemon thread keeps appending while the
    // test polls.
    std::vector<std::pair<bool, std::string>> Served() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Served;
    }

private:
    void Run(const std::string& netns)
    {
        if (!netns.empty()) {
            // setns changes the namespace of this thread only, so the daemon listens in the peer
            // namespace while the test thread stays in its own.
            const int fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                // -1 means setup failed; it also ends the constructor's wait.
                m_Listening = -1;
                return;
            }
            close(fd);
        }
        // The daemon listens only after DaemonInit succeeds; otherwise -1 reports the failure.
        const int listening = UsbIpUtils::DaemonInit() ? UsbIpUtils::DaemonListen() : -1;
        m_Listening = listening;
        // One request is served on each accepted connection, and the loop ends on the first failed
        // accept.
        for (int fd; listening >= 0 && (fd = UsbIpUtils::DaemonAccept(listening)) >= 0;) {
            // "none" is recorded when the receive does not fill in a bus id.
            std::string busId = "none";
            const bool served = UsbIpUtils::DaemonReceiveAttaching(fd, busId);
            // Only the recording is locked; serving happens outside the lock, so the reply can
            // reach the importer before the entry appears here.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Served.emplace_back(served, busId);
            m_Sockets.push_back(fd);
        }
        if (listening >= 0) {
            close(listening);
        }
    }

    std::thread m_Thread;
    // 0 means not yet started, -1 means setup failed, and a positive value is the listening fd.
    std::atomic<int> m_Listening{0};
    mutable std::mutex m_Lock;
    std::vector<std::pair<bool, std::string>> m_Served;
    std::vector<int> m_Sockets;
};

class UsbIpUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Root.MkDir("/var/run");
        m_Root.MkDir("/tmp");
        // Two devices on bus 1, so two imports can be attached side by side.
        m_Kernel.AddDevice({.busId = "1-1.2", .busnum = 1, .devnum = 4});
        m_Kernel.AddDevice({.busId = "1-1.3", .busnum = 1, .devnum = 6});
        // An accepted attach shows up as a device on the local vhci bus, as the kernel makes it.
        m_Kernel.OnAttach([this](const FakeUsbipKernel::Attach_t& attach) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Arrivals.push_back(attach.localBusId);
        });
        // The client side is set up for each test and torn down in TearDown.
        UsbIpUtils::ClientInit();
    }
    void TearDown() override { UsbIpUtils::ClientUninit(); }

    std::vector<std::string> Arrivals()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Arrivals;
    }

    TestSupport::TempRoot m_Root;
    FakeUsbipKernel m_Kernel;
    std::mutex m_Lock;
    std::vector<std::string> m_Arrivals;
};

TEST_F(UsbIpUtilsTest, NetnsImportOfABoundDeviceAttachesItAndRecordsWhereItCameFrom)
{
    TestSupport::NetnsPair net;
    if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.2"));
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.3"));
    DaemonThread daemon(net.PeerNamespace());
    ASSERT_TRUE(daemon.IsListening());

    const int first = UsbIpUtils::AttachDevice("10.77.0.2", "1-1.2", NETWORK_CONNECTOR_ETH0);
    const int second = UsbIpUtils::AttachDevice("10.77.0.2", "1-1.3", NETWORK_CONNECTOR_ETH0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The first two free vhci ports, 0 and 1, appear as local bus ids 3-1 and 3-2: port N gives
    // "3-(N+1)", which matches the port0 record and the detach of 3-1 below.
    EXPECT_EQ((std::vector<std::string>{"3-1", "3-2"}), Arrivals());
    // The daemon records an import after its reply is on the way: our side can be quicker.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return daemon.Served().size() == 2; }));
    EXPECT_EQ((std::vector<std::pair<bool, std::string>>{{true, "1-1.2"}, {true, "1-1.3"}}), daemon.Served());
    // The served connection was handed to the fake kernel as the export socket.
    EXPECT_GE(m_Kernel.ExportedSocket("1-1.2"), 0);
    // A port record is one line: remote host, port, remote bus id and the importer's socket, with
    // the socket here being the one AttachDevice returned.
    EXPECT_EQ("10.77.0.2 3240 1-1.2 " + std::to_string(first) + "\n", m_Root.ReadFile("/var/run/vhci_hcd/port0"));

    std::string host;
    std::string remoteBusId;
    int socket = -1;
    // 3-2 is read from the port1 record, so host, bus id and socket all belong to the second
    // import.
    ASSERT_TRUE(UsbIpUtils::GetRemoteInfo("3-2", host, remoteBusId, socket));
    EXPECT_EQ("10.77.0.2", host);
    EXPECT_EQ("1-1.3", remoteBusId);
    EXPECT_EQ(second, socket);

    EXPECT_TRUE(UsbIpUtils::DetachDevice("3-1"));
    EXPECT_FALSE(m_Root.Exists("/var/run/vhci_hcd/port0"));
    EXPECT_TRUE(m_Root.Exists("/var/run/vhci_hcd/port1"));
    std::string untouched = "untouched";
    // A lookup that fails leaves the output strings unchanged.
    EXPECT_FALSE(UsbIpUtils::GetRemoteInfo("3-1", untouched, untouched, socket));
    EXPECT_EQ("untouched", untouched);
    EXPECT_TRUE(UsbIpUtils::DetachDevice("3-2"));
    // The directory goes away once the last port record is removed.
    EXPECT_FALSE(m_Root.Exists("/var/run/vhci_hcd"));
    close(first);
    close(second);
}

TEST_F(UsbIpUtilsTest, NetnsRefusedImportsCloseTheSocketAndLeaveNoRecord)
{
    TestSupport::NetnsPair net;
    if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.2"));
    DaemonThread daemon(net.PeerNamespace());
    ASSERT_TRUE(daemon.IsListening());

    // 1-9.9 is not bound, so the daemon refuses it and the importer prints the daemon's reason.
    std::string out = TestSupport::StdoutOf(
        [] { EXPECT_EQ(-1, UsbIpUtils::AttachDevice("10.77.0.2", "1-9.9", NETWORK_CONNECTOR_ETH0)); });
    EXPECT_NE(out.find("usbip: error: Attach Request for 1-9.9 failed - Device not found\n"), std::string::npos) << out;
    // With ports 0 to 3 occupied there is no free vhci port for the next import.
    for (int port : {0, 1, 2, 3}) {
        m_Kernel.OccupyPort(port);
    }
    out = TestSupport::StdoutOf(
        [] { EXPECT_EQ(-1, UsbIpUtils::AttachDevice("10.77.0.2", "1-1.2", NETWORK_CONNECTOR_ETH0)); });
    EXPECT_NE(out.find("usbip: error: no free port\n"), std::string::npos) << out;
    EXPECT_TRUE(Arrivals().empty());
    EXPECT_FALSE(m_Root.Exists("/var/run/vhci_hcd"));
    // Both requests reached the daemon; the first, for the unknown bus id, was not served.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return daemon.Served().size() == 2; }));
    EXPECT_FALSE(daemon.Served()[0].first);
}

TEST_F(UsbIpUtilsTest, NetnsBusyPortMakesTheAttachTakeTheNextFreeOne)
{
    TestSupport::NetnsPair net;
    if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.2"));
    DaemonThread daemon(net.PeerNamespace());
    ASSERT_TRUE(daemon.IsListening());
    // Port 0 refuses the attach as busy, so the importer goes on to port 1: local bus id 3-2 and a
    // port1 record.
    m_Kernel.SetBusyPorts({0});
    const int socket = UsbIpUtils::AttachDevice("10.77.0.2", "1-1.2", NETWORK_CONNECTOR_ETH0);
    ASSERT_GE(socket, 0);
    EXPECT_EQ(std::vector<std::string>{"3-2"}, Arrivals());
    EXPECT_TRUE(m_Root.Exists("/var/run/vhci_hcd/port1"));
    close(socket);
}

// A peer that answers one import with prepared bytes from the peer's namespace, then reports
// whether the importer closed the connection.
class ScriptedPeer {
public:
    // hangUp: the peer closes right after its reply, as one that dies mid-record.
    ScriptedPeer(const std::string& netns, std::string reply, bool hangUp)
    {
        // The reply is moved into the thread's capture so it outlives the constructor argument.
        m_Thread = std::thread([this, netns, reply = std::move(reply), hangUp] { Run(netns, reply, hangUp); });
        (void)TestSupport::WaitFor([this] { return m_State.load() != 0; });
    }
    ~ScriptedPeer() { m_Thread.join(); }
    bool IsListening() const { return m_State.load() > 0; }
    // The 40 request bytes the importer sent (valid once SawClose returned).
    std::string Request() const { return m_Request; }
    // Joins Run so that m_Closed and m_Request can be read without a race, then installs an empty
    // thread so the destructor's join still has a joinable thread.
    bool SawClose()
    {
        m_Thread.join();
        m_Thread = std::thread([] {});
        return m_Closed;
    }

private:
    void Run(const std::string& netns, const std::string& reply, bool hangUp)
    {
        const int nsFd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        // The socket is created after setns, so it belongs to the peer namespace.
        const int listening = nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_STREAM, 0) : -1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(3240);
        const bool bound = listening >= 0 &&
                           bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                           listen(listening, 1) == 0;
        // 1 or -1 ends the constructor's wait, with 1 meaning the peer is listening.
        m_State = bound ? 1 : -1;
        const int fd = bound ? accept(listening, nullptr, nullptr) : -1;
        char request[40];
        // MSG_WAITALL waits for the full 40-byte import request, which is an 8-byte header
        // followed by a 32-byte bus id, before the reply goes out.
        if (fd >= 0 && recv(fd, request, sizeof(request), MSG_WAITALL) == sizeof(request) &&
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size()) && !hangUp) {
            // The request is kept only when the peer waits for the close, so a hang-up peer leaves
            // Request empty.
            m_Request.assign(request, sizeof(request));
            // The 10-second limit keeps a peer from blocking forever on an importer that never
            // closes.
            timeval timeout = {10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            // Unread reply bytes make the close a reset instead of an end of stream.
            const ssize_t received = recv(fd, request, sizeof(request), 0);
            m_Closed = received == 0 || (received < 0 && errno == ECONNRESET);
        }
        // Closes the connection, then the listener, then the namespace fd; -1 entries are skipped.
        for (int open : {fd, listening, nsFd}) {
            if (open >= 0) {
                close(open);
            }
        }
    }

    std::thread m_Thread;
    std::atomic<int> m_State{0};
    // A plain bool is enough because it is read only after SawClose's join.
    bool m_Closed = false;
    std::string m_Request;
};

// Eight bytes with version and code big-endian and status in the last byte of the 4-byte status
// field. For example, (0x0111, 0x0003, 4) gives 01 11 00 03 00 00 00 04.
std::string ReplyHeader(uint16_t version, uint16_t code, uint8_t status)
{
    return std::string{static_cast<char>(version >> 8),
                       static_cast<char>(version & 0xff),
                       static_cast<char>(code >> 8),
                       static_cast<char>(code & 0xff),
                       0,
                       0,
                       0,
                       static_cast<char>(status)};
}

std::string Record(const std::string& busId)
{
    // A 312-byte device record, zero filled so that the path at offset 0 and the bus id at offset
    // 256 end in NULs.
    std::string record(312, '\0');
    record.replace(0, 10, "/sys/x/1-1");
    record.replace(256, busId.size(), busId);
    record[299] = 3; // high speed
    return record;
}

TEST_F(UsbIpUtilsTest, NetnsBadImportRepliesCloseTheSocketAndAttachNothing)
{
    const struct {
        const char* name;
        std::string reply;
        const char* message;
        bool hangUp = false;
    } cases[] = {
        {"another bus id", ReplyHeader(0x0111, 0x0003, 0) + Record("1-1.3"), "recv different busid 1-1.3"},
        {"short record", ReplyHeader(0x0111, 0x0003, 0) + Record("1-1.2").substr(0, 100), "recv op_import_reply", true},
        {"export failed", ReplyHeader(0x0111, 0x0003, 1), "Attach Request for 1-1.2 failed - Request Rejected"},
        {"another code", ReplyHeader(0x0111, 0x0005, 0), "Attach Request for 1-1.2 failed - Unexpected response"},
        {"wrong version", ReplyHeader(0x0106, 0x0003, 0) + Record("1-1.2"), "version mismatch: 262 273"},
    };
    // Each case gets a new namespace pair and peer, so every import meets a fresh listener on port
    // 3240.
    for (const auto& c : cases) {
        TestSupport::NetnsPair net;
        if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
        ScriptedPeer peer(net.PeerNamespace(), c.reply, c.hangUp);
        ASSERT_TRUE(peer.IsListening()) << c.name;
        const std::string out = TestSupport::StdoutOf(
            [] { EXPECT_EQ(-1, UsbIpUtils::AttachDevice("10.77.0.2", "1-1.2", NETWORK_CONNECTOR_ETH0)); });
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // Hang-up peers do not wait for the close. "short record" sends only 8 + 100 bytes and
        // then closes. The version case expects 262, which is 0x0106, against 273, which is
        // 0x0111.
        EXPECT_TRUE(c.hangUp || peer.SawClose()) << c.name;
        EXPECT_TRUE(Arrivals().empty()) << c.name;
        EXPECT_FALSE(m_Root.Exists("/var/run/vhci_hcd")) << c.name;
    }
}

TEST_F(UsbIpUtilsTest, NetnsOverLongBusIdIsSentCutTo31CharactersAndTerminated)
{
    TestSupport::NetnsPair net;
    if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
    // Status 4 refuses the import, so the attach fails once the request is on the wire.
    ScriptedPeer peer(net.PeerNamespace(), ReplyHeader(0x0111, 0x0003, 4), false);
    ASSERT_TRUE(peer.IsListening());
    const std::string busId(40, '7');
    (void)TestSupport::StdoutOf(
        [&] { EXPECT_EQ(-1, UsbIpUtils::AttachDevice("10.77.0.2", busId, NETWORK_CONNECTOR_ETH0)); });
    ASSERT_TRUE(peer.SawClose());
    // The request header matches ReplyHeader with code 0x8003 and status 0. The 40 '7's are cut to
    // 31 and followed by a NUL, filling the 32-byte field: 8 + 32 = 40 bytes.
    EXPECT_EQ(ReplyHeader(0x0111, 0x8003, 0) + std::string(31, '7') + std::string(1, '\0'), peer.Request());
}

TEST_F(UsbIpUtilsTest, NetnsBusIdsWithOtherThanBusIdCharactersAreRefusedBeforeTheWire)
{
    // A partner that echoes the bus id in its record: taken, such an id would split the port
    // record into another bus id and socket.
    for (const std::string busId : {"1-1.2 7", "1-1.2\n9.9.9.9 3240 1-1.3 7", "1-1.2\t7"}) {
        TestSupport::NetnsPair net;
        if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
        ScriptedPeer peer(net.PeerNamespace(), ReplyHeader(0x0111, 0x0003, 0) + Record(busId), false);
        ASSERT_TRUE(peer.IsListening());
        int socket = -2;
        const std::string out = TestSupport::StdoutOf(
            [&] { socket = UsbIpUtils::AttachDevice("10.77.0.2", busId, NETWORK_CONNECTOR_ETH0); });
        // The importer refused before connecting, so no socket is returned.
        EXPECT_EQ(-1, socket) << out;
        EXPECT_NE(out.find("usbip: error: refused a bus id that is no kernel bus id\n"), std::string::npos) << out;
        EXPECT_TRUE(Arrivals().empty());
        EXPECT_FALSE(m_Root.Exists("/var/run/vhci_hcd"));
        if (socket >= 0) {
            close(socket);
        }
        // The peer still waits for an importer: a stand-in's request lets it finish.
        const int standIn = usbip_net_tcp_connect("10.77.0.2", "3240", nullptr);
        if (standIn >= 0) {
            char request[40] = {};
            (void)send(standIn, request, sizeof(request), MSG_NOSIGNAL);
            close(standIn);
        }
        ASSERT_TRUE(peer.SawClose());
        EXPECT_EQ(std::string(40, '\0'), peer.Request());
    }
}

TEST_F(UsbIpUtilsTest, DetachOfAnUnknownBusIdSucceeds)
{
    std::string out;
    // The detach still counts as success although it prints the invalid-busid error.
    out = TestSupport::StdoutOf([] { EXPECT_TRUE(UsbIpUtils::DetachDevice("3-7")); });
    EXPECT_NE(out.find("usbip: error: Invalid busid 3-7\n"), std::string::npos) << out;
}

TEST_F(UsbIpUtilsTest, UnbindTakingOver5000MsCountsAsFailed)
{
    // Under the manual clock, time moves only through Advance, so each unbind takes exactly the
    // time its hook adds.
    XP::CManualClockScope clock;
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.2"));
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.3"));
    m_Kernel.OnUnbind([] { XP::CClock::Advance(5000); });
    // Exactly 5000 ms still passes.
    EXPECT_TRUE(UsbIpUtils::UnbindDevice("1-1.2"));
    m_Kernel.OnUnbind([] { XP::CClock::Advance(5001); });
    EXPECT_FALSE(UsbIpUtils::UnbindDevice("1-1.3"));
    // The unbind that ran past the limit reports failure even though the device is back on the
    // ordinary driver.
    EXPECT_EQ("usb", m_Kernel.DriverOf("1-1.3"));
}

// Debian installs the client as /usr/sbin/usbip; kernel tool packages put it under
// /usr/lib/linux-tools*.
std::string LinuxUsbipClient()
{
    // A usbip on the program path wins; otherwise the first linux-tools* directory under /usr/lib
    // found with an executable usbip is taken.
    std::string found = TestSupport::ChildProcess::FindProgram("usbip");
    std::error_code error;
    // The error_code overload keeps a missing /usr/lib from throwing; the loop then simply yields
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
        const std::string candidate = entry.path().string() + "/usbip";
        if (found.empty() && entry.path().filename().string().rfind("linux-tools", 0) == 0 &&
            access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
        }
    }
    return found;
}

// The Linux client attaches from the peer: our reply passes its checks, so it stops only where it
// needs a vhci driver of its own, which the test machine does not have.
TEST_F(UsbIpUtilsTest, NetnsLinuxClientAcceptsOurImportReplyAndTsharkDecodesTheExchange)
{
    const std::string client = LinuxUsbipClient();
    const std::string tshark = TestSupport::ChildProcess::FindProgram("tshark");
    if (client.empty() || tshark.empty()) GTEST_SKIP() << "usbip or tshark is not installed (scripts/setup)";
    TestSupport::NetnsPair net;
    if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
    ASSERT_TRUE(UsbIpUtils::BindDevice("1-1.2"));
    // The daemon stays in the test's own namespace while the client runs in the peer.
    DaemonThread daemon;
    ASSERT_TRUE(daemon.IsListening());
    // tshark runs in the peer on peer0 and decodes port 3240 as USB/IP. It prints version,
    // operation, status and bus id as tab-separated fields, one line per message, into the log.
    const pid_t dumper = net.StartInPeer({tshark,
                                          "-i",
                                          "peer0",
                                          "-l",
                                          "-n",
                                          "-f",
                                          "tcp port 3240",
                                          "-d",
                                          "tcp.port==3240,usbip",
                                          "-Y",
                                          "usbip",
                                          "-T",
                                          "fields",
                                          "-e",
                                          "usbip.version",
                                          "-e",
                                          "usbip.operation",
                                          "-e",
                                          "usbip.status",
                                          "-e",
                                          "usbip.busid"},
                                         m_Root("/tmp/tshark.log"));
    ASSERT_GT(dumper, 0);
    const auto captured = [&] { return m_Root.ReadFile("/tmp/tshark.log"); };
    ASSERT_TRUE(TestSupport::WaitFor([&] { return captured().find("Capturing on") != std::string::npos; },
                                     std::chrono::seconds(20)));

    // tshark reports that it captures a moment before it does: refused attaches go first until
    // one shows up in the capture. Each of them also checks the client's reading of status 4.
    std::string out;
    // Counts the refused attaches, so the daemon's served list must hold refused + 1 entries after
    // the real one.
    size_t refused = 0;
    const bool seen = TestSupport::WaitFor(
        [&] {
            ++refused;
            EXPECT_NE(0, net.RunInPeer({client, "attach", "-r", "10.77.0.1", "-b", "1-9.9"}, &out));
            EXPECT_NE(out.find("Attach Request for 1-9.9 failed - Device not found"), std::string::npos) << out;
            // Capturing may begin between one attach's request and its reply: both must show.
            return TestSupport::WaitFor(
                [&] {
                    const std::string seenSoFar = captured();
                    // Each message is looked for as a request line (0x8003, bus id 1-9.9) and as a
                    // reply line (0x0003, status 4).
                    return seenSoFar.find("0x0111\t0x8003\t0\t1-9.9") != std::string::npos &&
                           seenSoFar.find("0x0111\t0x0003\t4") != std::string::npos;
                },
                std::chrono::milliseconds(500));
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(seen) << captured();
    EXPECT_NE(captured().find("0x0111\t0x8003\t0\t1-9.9"), std::string::npos) << captured();

    // The real attach fails at opening the client's own vhci driver, which comes after our reply;
    // no "Attach Request" error shows that the reply was accepted.
    EXPECT_NE(0, net.RunInPeer({client, "attach", "-r", "10.77.0.1", "-b", "1-1.2"}, &out));
    EXPECT_NE(out.find("open vhci_driver"), std::string::npos) << out;
    EXPECT_EQ(std::string::npos, out.find("Attach Request")) << out;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return daemon.Served().size() == refused + 1; }));
    EXPECT_EQ((std::pair<bool, std::string>{true, "1-1.2"}), daemon.Served().back());
    // The first entry is one of the refused attaches of 1-9.9.
    EXPECT_FALSE(daemon.Served().front().first);
    for (const std::string line : {"0x0111\t0x8003\t0\t1-1.2", "0x0111\t0x0003\t0\t1-1.2"}) {
        EXPECT_TRUE(TestSupport::WaitFor([&] { return captured().find(line) != std::string::npos; }))
            << line << " in:\n"
            << captured();
    }
}

} // namespace

} // namespace UsbIpUtilsTestFile
