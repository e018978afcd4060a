// The serial bridge with real peers: a socat pseudo-terminal pair stands in for the UART (the
// bridge opens one end under the device root, the test the other) and socat TCP peers run in
// a namespace pair. Port bytes reach every peer and a row; peer bytes reach the port as they
// are; hexadecimal and plain commands, custom-command rows; the 201st burst drops the oldest
// row; server and client states; a receiver's client follows an address change; the SSH
// script gets the client port through the real sed; a port that hangs up adds no rows; the
// bridge stops in bounded time.
#include "services/SerialController.h"

#include "csf/COp.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/ProductDefinitions.h"
#include "support/SplitText.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace SerialControllerTestFile {

namespace {

using TestSupport::NetnsPair;
using TestSupport::WaitFor;

// The bridge's server is reached at UNIT_IP, while peers bind PEER_IP or SECOND_PEER_IP, so two
// peers show up in ss as different sources; SetUp adds the second address to the peer's interface.
constexpr char UNIT_IP[] = "10.77.0.1";
constexpr char PEER_IP[] = "10.77.0.2";
constexpr char SECOND_PEER_IP[] = "10.77.0.3";

// Each test gets a fresh namespace pair, a CSF fixture with its temporary root and a socat
// pseudo-terminal pair. The bridge itself is made only by StartBridge, so a test can save values
// before it exists.
class SerialControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetnsPair::Options_t options;
        options.tag = "serial";
        m_Net = std::make_unique<NetnsPair>(options);
        // Without the namespace pair none of these tests can run, so they are skipped with the
        // pair's reason rather than failed.
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
        // SECOND_PEER_IP goes on peer0 in the peer namespace so that a second client, or a second
        // listener, can bind its own address.
        ASSERT_EQ(m_Net->RunInPeer({"ip", "addr", "add", std::string(SECOND_PEER_IP) + "/24", "dev", "peer0"}), 0);
        m_Csf = std::make_unique<TestSupport::CsfFixture>(TestSupport::ProductDefinitions());
        Root().MkDir("/dev");
        Root().MkDir("/tmp");
        // socat runs in the peer namespace and joins two linked pseudo-terminals: the bridge opens
        // /dev/ttyUL2 under the root and the test uses the .peer end. raw,echo=0 keeps socat from
        // echoing or editing bytes.
        m_Uart = m_Net->StartInPeer({"socat", "PTY,link=" + Root()("/dev/ttyUL2") + ",raw,echo=0",
                                     "PTY,link=" + Root()("/dev/ttyUL2.peer") + ",raw,echo=0"},
                                    Root()("/tmp/socat-pty.out"));
        // socat makes its links some time after it starts, so both must exist before the peer end
        // is opened.
        ASSERT_TRUE(WaitFor([&] { return Root().Exists("/dev/ttyUL2") && Root().Exists("/dev/ttyUL2.peer"); }));
        // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
        m_PortPeer = ::open(Root()("/dev/ttyUL2.peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_PortPeer, 0);
        // Making the test's end raw as well stops its own line discipline from changing bytes such
        // as \r, \0 or \xff, or holding them back.
        termios raw{};
        ASSERT_EQ(::tcgetattr(m_PortPeer, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(m_PortPeer, TCSANOW, &raw), 0);
    }
    void TearDown() override
    {
        // The bridge was built on the fixture's server and reads the port, so it goes first. The
        // namespace pair goes last because socat and the peers run in it.
        m_Bridge.reset();
        if (m_PortPeer >= 0) {
            ::close(m_PortPeer);
        }
        m_Csf.reset();
        m_Net.reset();
    }

    // Every device and /tmp path in these tests is resolved under this temporary root.
    const TestSupport::TempRoot& Root() { return m_Csf->Root(); }

    void StartBridge(bool receiver)
    {
        // A receiver gets the rx logic image and unitMode 1, any other bridge unitMode 2. Both are
        // in place before the SerialController is constructed.
        if (receiver) {
            TestSupport::LinkLogicImage(Root(), "rx");
            (void)m_Csf->Engine().UpdateVar("unitMode", ".0", "1");
        } else {
            (void)m_Csf->Engine().UpdateVar("unitMode", ".0", "2");
        }
        m_Bridge = std::make_unique<SerialController>(m_Csf->Server(), m_Fake);
    }

    // The value is set as a client would set it, on instance .1 unless stated, and a refusal fails
    // the test with CSF's message.
    void Set(const std::string& name, const std::string& value, const std::string& inst = ".1")
    {
        const CSF::CRet ret = m_Csf->Set(name, inst, value);
        ASSERT_TRUE(ret.IsSuccess()) << name << "=" << value << ": " << ret.Message();
    }
    std::string Get(const std::string& name) { return m_Csf->Get(name, ".1"); }

    // A socat TCP peer of the bridge's server from the given address; what it receives lands in
    // its output file, and it sends what its command prints.
    pid_t ConnectPeer(const std::string& from, const std::string& name, const std::string& command = "cat >&2")
    {
        // The peer connects to port 65129 on the unit from the given address. The command's
        // standard output is sent to the bridge, and the default cat >&2 copies what arrives into
        // the output file.
        return m_Net->StartInPeer({"socat", std::string("TCP:") + UNIT_IP + ":65129,bind=" + from, "SYSTEM:" + command},
                                  Root()("/tmp/" + name + ".out"));
    }
    // How many of the peer's TCP sockets ss lists with text in their line (listening ones when
    // listening is set).
    size_t PeerSockets(bool listening, const std::string& text) const
    {
        std::string out;
        // If ss fails, the count is zero, so a WaitFor around this simply tries again.
        if (m_Net->RunInPeer({"ss", listening ? "-ltn" : "-tn"}, &out) != 0) {
            return 0;
        }
        size_t count = 0;
        for (const std::string& line : TestSupport::SplitText(out, '\n')) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    bool PeerReceived(const std::string& name, const std::string& bytes)
    {
        // The whole file must equal bytes, so extra or repeated bytes fail as surely as missing
        // ones.
        return WaitFor([&] { return Root().ReadFile("/tmp/" + name + ".out") == bytes; });
    }

    void WriteToPort(const std::string& bytes)
    {
        // A short write would leave part of the burst unsent, so one call must take the whole
        // string.
        ASSERT_EQ(::write(m_PortPeer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What arrives on the UART's far end within the time-out, until count bytes are there.
    std::string ReadFromPort(size_t count, int timeoutMs = 5000)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The loop polls in 50 ms steps and may return fewer than count bytes when the time-out
        // ends first; callers compare the result exactly.
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_PortPeer, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char buffer[256];
                const ssize_t n = ::read(m_PortPeer, buffer, sizeof(buffer));
                if (n > 0) {
                    got.append(buffer, static_cast<size_t>(n));
                }
            }
        }
        return got;
    }

    std::vector<std::string> DataRows()
    {
        // The rows are read in the group's order, so front() is the oldest message and back() the
        // newest.
        const CSF::CParam rows = m_Csf->Engine().GetGroups("test", {"SerialData"}).Val()["SerialData"];
        std::vector<std::string> messages;
        for (size_t i = 0; i < rows.Length(); ++i) {
            messages.push_back(rows[i]["serialdataMessage"].ToString());
        }
        return messages;
    }

    std::unique_ptr<NetnsPair> m_Net;
    std::unique_ptr<TestSupport::CsfFixture> m_Csf;
    TestSupport::FakeMemAdapter m_Fake;
    // The socat pid is kept so that a test can stop it and make the bridge's port hang up.
    pid_t m_Uart = -1;
    int m_PortPeer = -1;
    std::unique_ptr<SerialController> m_Bridge;
};

TEST_F(SerialControllerTest, NetnsPortBytesReachBothPeersAndARowAndPeerBytesReachThePortUnchanged)
{
    StartBridge(false);
    // With no TCP client yet, the server status is 2; it becomes 1 once a peer is connected.
    EXPECT_EQ(Get("serialConnectServerStatus"), "2");
    // The first peer sends "from-tcp" and two zero bytes, 10 bytes in all, and then echoes what it
    // receives. The zero bytes show that peer bytes reach the port unchanged.
    const pid_t first = ConnectPeer(PEER_IP, "first", "printf from-tcp; head -c 2 /dev/zero; cat >&2");
    ASSERT_TRUE(WaitFor([&] { return Get("serialConnectServerStatus") == "1"; }));
    EXPECT_EQ(ReadFromPort(10), std::string("from-tcp\0\0", 10));
    const pid_t second = ConnectPeer(SECOND_PEER_IP, "second");
    // The second peer is listed once the server worker took it; a burst then reaches both.
    ASSERT_TRUE(WaitFor([&] { return PeerSockets(false, "10.77.0.3:") > 0; }));
    // The wait lets the server worker take the second peer into its list before the port burst is
    // written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // at most one accept cycle
    // NUL and 0xFF in the burst show that it is passed on as bytes and not as text. The whole
    // burst should make exactly one row.
    WriteToPort(std::string("hello\0\xff", 7));
    EXPECT_TRUE(PeerReceived("first", std::string("hello\0\xff", 7))) << Root().ReadFile("/tmp/first.out");
    EXPECT_TRUE(PeerReceived("second", std::string("hello\0\xff", 7))) << Root().ReadFile("/tmp/second.out");
    EXPECT_TRUE(WaitFor([&] { return DataRows().size() == 1; }));

    // Once both peers have gone, the server status returns to 2.
    m_Net->StopPeer(first);
    m_Net->StopPeer(second);
    EXPECT_TRUE(WaitFor([&] { return Get("serialConnectServerStatus") == "2"; }));
}

TEST_F(SerialControllerTest, NetnsHexAndPlainCommandsAndCustomRowsGoToThePortAndThePeers)
{
    StartBridge(false);
    ConnectPeer(PEER_IP, "peer");
    ASSERT_TRUE(WaitFor([&] { return Get("serialConnectServerStatus") == "1"; }));
    Set("serialCmdHexMode", "1");
    // In hex mode 1, "414243" is sent as the three bytes ABC, to the port and to the peer.
    Set("serialRawCmd", "414243");
    EXPECT_EQ(ReadFromPort(3), "ABC");
    EXPECT_TRUE(PeerReceived("peer", "ABC"));
    Set("serialRawCmd", "41424"); // odd: nothing
    Set("serialRawCmd", "4G");    // converts up to the first non-digit: 0x04
    Set("serialCmdHexMode", "2");
    Set("serialRawCmd", "Z\x01\r");
    // Only four bytes arrive: 0x04 from "4G" followed by the plain-mode "Z\x01\r", which shows
    // that the odd-length "41424" sent nothing.
    EXPECT_EQ(ReadFromPort(4), std::string("\x04Z\x01\r"));

    TestSupport::LogCapture log("sollwind.serialContoller");
    // The custom row at .1.5 is made in one transaction with status 4, command 4F4B and hex mode
    // 1, so sending it puts "OK" on the port.
    const CSF::CRet created =
        m_Csf->Engine().ExecuteTransaction("test", {CSF::COp("serialcustomercmdRowStatus", ".1.5", "4"),
                                                    CSF::COp("serialcustomercmdRawCmd", ".1.5", "4F4B"),
                                                    CSF::COp("serialcustomercmdHexMode", ".1.5", "1")});
    ASSERT_TRUE(created.IsSuccess()) << created.Message();
    Set("serialControlCmd", ".1.5");
    EXPECT_EQ(ReadFromPort(2), "OK");
    Set("serialcustomercmdRawCmd", "4E4F", ".1.5");
    // .1.9 has no custom row, so the bridge logs it and sends nothing.
    Set("serialControlCmd", ".1.9");
    EXPECT_TRUE(log.Contains("Not found in the cmd map."));
    Set("serialControlCmd", ".1.5");
    // Only the row's command changed, and its earlier hex mode 1 still applies, so 4E4F arrives as
    // "NO".
    EXPECT_EQ(ReadFromPort(2), "NO"); // the row's hex mode stayed
    // The peer receives every command in the order it was sent.
    EXPECT_TRUE(PeerReceived("peer", std::string("ABC\x04Z\x01\rOKNO")));
}

TEST_F(SerialControllerTest, NetnsThe201stBurstDropsTheOldestRow)
{
    StartBridge(false);
    // With the read time-out at 0, each WriteToPort ends its own burst, so every burst becomes its
    // own row.
    Set("serialReadDataTimeout", "0");
    // i runs from 0 to 200, which makes 201 bursts. With 200 rows kept, b0 is dropped, and b1 to
    // b200 remain.
    for (int i = 0; i <= 200; ++i) {
        const std::string burst = "b" + std::to_string(i);
        WriteToPort(burst);
        ASSERT_TRUE(WaitFor([&] {
            const auto rows = DataRows();
            return !rows.empty() && rows.back() == burst;
        })) << burst;
    }
    const auto rows = DataRows();
    EXPECT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front(), "b1");
    EXPECT_EQ(rows.back(), "b200");
}

TEST_F(SerialControllerTest, NetnsThreeThousandBytesAtOnceAreSplitIntoBurstsOfAtMost1024)
{
    StartBridge(false);
    ConnectPeer(PEER_IP, "peer");
    ASSERT_TRUE(WaitFor([&] { return Get("serialConnectServerStatus") == "1"; }));
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
    }
    // 3000 bytes in bursts of at most 1024 need at least three rows (1024 + 1024 + 952), and
    // joined in order the rows give back the original bytes.
    WriteToPort(bytes);
    EXPECT_TRUE(PeerReceived("peer", bytes));
    std::string joined;
    ASSERT_TRUE(WaitFor([&] {
        joined.clear();
        for (const auto& row : DataRows()) {
            joined += row;
        }
        return joined.size() == bytes.size();
    }));
    EXPECT_EQ(joined, bytes);
    for (const auto& row : DataRows()) {
        EXPECT_LE(row.size(), 1024u);
    }
    EXPECT_GE(DataRows().size(), 3u);
}

TEST_F(SerialControllerTest, NetnsReceiverClientFollowsAnAddressChange)
{
    // Two listeners on port 65129, one per peer address, stand in for the remote ends. Both must
    // be listening before the receiver's client is pointed at one of them.
    const pid_t first = m_Net->StartInPeer(
        {"socat", std::string("TCP-LISTEN:65129,reuseaddr,bind=") + PEER_IP, "SYSTEM:cat >&2"}, Root()("/tmp/a.out"));
    const pid_t second = m_Net->StartInPeer(
        {"socat", std::string("TCP-LISTEN:65129,reuseaddr,bind=") + SECOND_PEER_IP, "SYSTEM:cat >&2"},
        Root()("/tmp/b.out"));
    ASSERT_TRUE(WaitFor([&] { return PeerSockets(true, ":65129") == 2; }));
    StartBridge(true);
    // A receiver that has not yet connected reports client status 2.
    EXPECT_EQ(Get("serialConnectClientStatus"), "2");
    Set("serialConnectNic", "1");
    Set("serialConnectIpAddress", PEER_IP);
    Set("serialConnectState", "1");
    // Connecting may take several attempts, so the wait here is longer than the default.
    ASSERT_TRUE(WaitFor([&] { return Get("serialConnectClientStatus") == "1"; }, std::chrono::seconds(10)));
    WriteToPort("one");
    EXPECT_TRUE(PeerReceived("a", "one"));

    Set("serialConnectIpAddress", SECOND_PEER_IP);
    // The old connection is closed (its socat ends), then the new one is made.
    EXPECT_EQ(m_Net->WaitForPeer(first, 10000), 0);
    ASSERT_TRUE(WaitFor([&] { return PeerSockets(false, "10.77.0.3:65129") > 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return Get("serialConnectClientStatus") == "1"; }, std::chrono::seconds(10)));
    WriteToPort("two");
    EXPECT_TRUE(PeerReceived("b", "two"));
    // "two" went only to the new peer, so the first peer's file still holds only "one".
    EXPECT_EQ(Root().ReadFile("/tmp/a.out"), "one");
    (void)second;
}

TEST_F(SerialControllerTest, NetnsSavedSettingsReachTheRegistersAndTheClientPortReachesTheSshScript)
{
    // The bridge edits the script with the host's real sed. SERIAL_CLIENT_PORT=22 appears twice in
    // the script, once in a comment, and each run of the script appends its arguments to
    // ssh.calls.
    ASSERT_TRUE(Root().LinkHostProgram("sed"));
    const std::string calls = Root()("/tmp/ssh.calls");
    Root().WriteFile("/etc/init.d/ssh", "#!/bin/sh\nSERIAL_CLIENT_PORT=22\necho \"$@\" >> " + calls +
                                            "\n# again: SERIAL_CLIENT_PORT=22\n");
    ASSERT_EQ(::chmod(Root()("/etc/init.d/ssh").c_str(), 0755), 0);
    // Speed code 4 is saved before the bridge exists, so 9600 in the rate register shows that
    // saved settings are applied at start.
    Set("serialSpeed", "4"); // saved before the bridge exists
    StartBridge(false);
    EXPECT_EQ(m_Fake.Peek(0x50101C), 9600u);
    Set("serialSpeed", "11");
    EXPECT_EQ(m_Fake.Peek(0x50101C), 921600u);
    EXPECT_EQ(Root().ReadFile("/tmp/ssh.calls"), "restart\n"); // the saved port, applied at start

    Set("serialClientPort", "2222");
    // Both occurrences of the assignment are rewritten, the commented one included, and the script
    // is run with restart once more.
    EXPECT_EQ(Root().ReadFile("/etc/init.d/ssh"),
              "#!/bin/sh\nSERIAL_CLIENT_PORT=2222\necho \"$@\" >> " + calls + "\n# again: SERIAL_CLIENT_PORT=2222\n");
    EXPECT_EQ(Root().ReadFile("/tmp/ssh.calls"), "restart\nrestart\n");

    TestSupport::LogCapture log("sollwind.serialContoller");
    // 70000 is above 65535 and 0 is not a port, so both values are refused: the script stays at
    // 2222, no restart is run and one log line is written for each.
    Set("serialClientPort", "70000");
    Set("serialClientPort", "0");
    EXPECT_NE(Root().ReadFile("/etc/init.d/ssh").find("SERIAL_CLIENT_PORT=2222\n"), std::string::npos);
    EXPECT_EQ(Root().ReadFile("/tmp/ssh.calls"), "restart\nrestart\n");
    EXPECT_EQ(log.Count("is not a TCP port"), 2u);
}

TEST_F(SerialControllerTest, NetnsPortThatHangsUpAddsNoRowsAndTheBridgeStopsInBoundedTime)
{
    StartBridge(false);
    WriteToPort("x");
    ASSERT_TRUE(WaitFor([&] { return DataRows().size() == 1; }));
    TestSupport::LogCapture log("sollwind.serialContoller");
    // Stopping socat closes the pseudo-terminal pair, so the bridge's port hangs up.
    m_Net->StopPeer(m_Uart);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // several read passes
    EXPECT_EQ(DataRows().size(), 1u);
    // Read passes on the hung-up port may log the failure at most once, and they add no rows.
    EXPECT_LE(log.Count("Rs232 read from"), 1u);
    const auto start = std::chrono::steady_clock::now();
    m_Bridge.reset();
    // Destroying the bridge must stop its workers well within four seconds, even with its port
    // gone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(SerialControllerTest, NetnsBridgeBlockedInAQuietPortReadStopsInBoundedTime)
{
    StartBridge(true);
    // The time-out is large enough that the read worker, woken by "y", would wait for the rest of
    // the burst far longer than the test. Destroying the bridge must still end within four
    // seconds.
    Set("serialReadDataTimeout", "4000000000");
    WriteToPort("y"); // the read worker now sleeps for the burst's rest
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    m_Bridge.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

} // namespace

} // namespace SerialControllerTestFile
