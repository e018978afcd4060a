// The MAC timestamp block fed from the wire: scripted frames reach the FIFOs only when the
// driver reads a status, in their direction, stamped with the epoch at their software time
// stamp; and the packet socket behind it, in a namespace pair, sees the unit's own frames as
// outgoing and the peer's as incoming with realtime stamps. The socket test needs root.
#include "simlogic/PacketStampTap.h"

#include "ptp_stack/src/arch/porvane_api_class.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/PacketStampTapSocket.h"
#include "simlogic/SimClock.h"
#include "support/FakeMemAdapter.h"
#include "support/NetnsPair.h"
#include "support/PtpRegisterWindow.h"
#include "support/PtpTestFrame.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PacketStampTapTestFile {

using SimLogic::PacketStampTapSource;
using TestSupport::PtpRegisterWindow;
using TestSupport::PtpTestFrame;
using TestSupport::PtpTestFrame_t;

namespace {

// MAC block offset given to the driver's init; registers in the tests are MAC_BASE plus their
// offset.
constexpr uint32_t MAC_BASE = 0x90400;
constexpr uint64_t NS_PER_S = 1000000000ULL;

// Hands out the queued frames in order and reports false once the queue is empty. It holds a
// reference to the fixture's deque, so tests can queue frames after the tap is built.
class ScriptedFrames : public PacketStampTapSource {
public:
    explicit ScriptedFrames(std::deque<Frame_t>& script) : m_Script(script) {}
    bool Next(Frame_t& frame) override
    {
        if (m_Script.empty()) {
            return false;
        }
        frame = m_Script.front();
        m_Script.pop_front();
        return true;
    }

private:
    std::deque<Frame_t>& m_Script;
};

// A PTP frame with a fixed clock identity and the given message type, sequence and UDP port.
std::vector<uint8_t> Frame(uint8_t type, uint16_t sequence, uint16_t port)
{
    PtpTestFrame_t fields;
    fields.messageType = type;
    fields.sequenceId = sequence;
    fields.clockIdentity = 0x0011223344556677ULL;
    fields.udpPort = port;
    return PtpTestFrame(fields);
}

class PacketStampTapScripted : public ::testing::Test {
protected:
    PacketStampTapScripted()
    {
        auto tap = std::make_shared<SimLogic::PacketStampTap>(m_Block, m_Timer, m_Clock,
                                                              std::make_unique<ScriptedFrames>(m_Script));
        // Raw pointer for the counters; ownership stays with the shared pointer the window holds.
        m_Tap = tap.get();
        EXPECT_TRUE(m_Window.Attach(tap));
        EXPECT_TRUE(m_Window.Attach(m_Timer));
        // The static PtpRegisterWindow callbacks reach m_Window through m_Callbacks, which is
        // built from it.
        m_Mac.init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, PtpRegisterWindow::ReadBlock, MAC_BASE, 0);
        // Capture enabled in both directions; with capture off the block refuses frames.
        EXPECT_EQ(m_Mac.enable_PTP_Capture_Rx(true), 0);
        EXPECT_EQ(m_Mac.enable_PTP_Capture_Tx(true), 0);
    }

    // Declaration order matters: m_Window needs m_Backing, m_Timer needs m_Clock, and the
    // constructor body uses all of them.
    std::deque<PacketStampTapSource::Frame_t> m_Script;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window{m_Backing};
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>();
    std::shared_ptr<SimLogic::MacTimestampBlock> m_Block = std::make_shared<SimLogic::MacTimestampBlock>();
    std::shared_ptr<SimLogic::PtpTimerBlock> m_Timer = std::make_shared<SimLogic::PtpTimerBlock>(m_Clock);
    SimLogic::PacketStampTap* m_Tap = nullptr;
    PtpRegisterWindow m_Callbacks{m_Window};
    porvane_api_class m_Mac;
};

TEST_F(PacketStampTapScripted, FramesReachTheirFifoAtAStatusReadStampedWithTheEpochOfTheirStamp)
{
    m_Clock->Advance(5 * NS_PER_S);                                       // the epoch runs at the nominal rate from 0
    // Stamped 1500 ns before 5 s: 4999998500 ns splits into 4 s and 999998500 ns.
    m_Script.push_back({Frame(0x0, 7, 319), 5 * NS_PER_S - 1500, false}); // Sync in
    // Outgoing, so it lands in the transmit FIFO, stamped 4 s 999999999 ns.
    m_Script.push_back({Frame(0x1, 9, 319), 4 * NS_PER_S + 999999999, true}); // Delay_Req out
    // Port 320 is not timestamped: it counts as seen but not stamped, giving 3 seen and 2 stamped.
    m_Script.push_back({Frame(0xB, 3, 320), 5 * NS_PER_S, false});            // Announce: no stamp
    EXPECT_EQ(m_Block->RxCount(), 0u);                                        // nothing is drained before a status read

    uint32_t status = 0;
    // The status read drains all three scripted frames: two are stamped, one of them to the
    // transmit side.
    ASSERT_EQ(m_Mac.get_PTP_Status_Rx(&status), 1);
    EXPECT_EQ(m_Tap->FramesSeen(), 3u);
    EXPECT_EQ(m_Tap->FramesStamped(), 2u);
    EXPECT_EQ(m_Block->TxCount(), 1u);

    uint32_t identity[3] = {};
    uint16_t sequence = 0;
    uint8_t type = 0xFF;
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    ASSERT_EQ(m_Mac.get_PTP_Rx(identity, &sequence, &type, &seconds, &nanoseconds), 1);
    EXPECT_EQ(type, 0x0);
    EXPECT_EQ(sequence, 7);
    EXPECT_EQ(seconds, 4u);
    EXPECT_EQ(nanoseconds, 999998500u);
    ASSERT_EQ(m_Mac.get_PTP_Tx(identity, &sequence, &type, &seconds, &nanoseconds), 1);
    EXPECT_EQ(type, 0x1);
    EXPECT_EQ(sequence, 9);
    EXPECT_EQ(seconds, 4u);
    EXPECT_EQ(nanoseconds, 999999999u);
}

TEST_F(PacketStampTapScripted, OtherRegistersPassToTheBlockUntouched)
{
    // 0x30 is not a status register, so the write reads back and no frame is drained.
    m_Window.Write(MAC_BASE + 0x30, 3);
    EXPECT_EQ(m_Window.Read(MAC_BASE + 0x30), 3u);
    EXPECT_EQ(m_Tap->FramesSeen(), 0u);
}

// Realtime clock in nanoseconds, comparable with the stamps the socket gives.
uint64_t RealtimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}

TEST(PacketStampTapSocketNetns, SeesTheUnitsFramesOutgoingAndThePeersIncomingWithRealtimeStamps)
{
    TestSupport::NetnsPair net;
    if (!net.IsUp()) {
        // The pair can only be made with enough privilege; otherwise the test is skipped with the
        // reason.
        GTEST_SKIP() << net.SkipReason();
    }
    EXPECT_FALSE(SimLogic::PacketStampTapSocket("nosuchif0").IsOpen());
    // An unknown interface and a name longer than Linux's 16-byte interface name both fail to
    // open.
    EXPECT_FALSE(SimLogic::PacketStampTapSocket("eth0-but-much-too-long").IsOpen());
    // Taken before the tap opens: the new link's own traffic (neighbour discovery, say) can reach
    // the tap before the test sends anything.
    const uint64_t before = RealtimeNs();
    SimLogic::PacketStampTapSocket tap("eth0");
    ASSERT_TRUE(tap.IsOpen());

    // A UDP datagram to port 319 at the peer address, which the tap should see leaving eth0.
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(319);
    ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
    ASSERT_EQ(::sendto(out, "stamp", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 5);
    ::close(out);
    ASSERT_EQ(net.RunInPeer({"ping", "-c", "1", "-W", "2", "10.77.0.1"}), 0);
    const uint64_t after = RealtimeNs();

    bool sawOutgoingUdp = false;
    bool sawIncoming = false;
    PacketStampTapSource::Frame_t frame;
    // Drains every captured frame; each stamp must fall between the two realtime readings.
    while (tap.Next(frame)) {
        EXPECT_GE(frame.realtimeNs, before);
        EXPECT_LE(frame.realtimeNs, after);
        const bool udp319 =
            frame.bytes.size() >= 42 && frame.bytes[23] == 17 && frame.bytes[36] == 0x01 && frame.bytes[37] == 0x3F;
        sawOutgoingUdp |= frame.outgoing && udp319;
        sawIncoming |= !frame.outgoing;
    }
    EXPECT_TRUE(sawOutgoingUdp);
    EXPECT_TRUE(sawIncoming);
}

} // namespace

} // namespace PacketStampTapTestFile
