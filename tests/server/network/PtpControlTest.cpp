// The PTP host bridge on the simulated timing hardware: master records converted for the
// controller, the lock state 0/2/3, the log-level rules, multicast connections that fail or
// carry messages (rejected ones logged once until one is taken, quiet periods while locked once
// each), frames to unicast peers sent with a real MAC or as a kernel datagram, interface names
// that open no socket, the clock identity following the MAC, and a destruction that does not
// wait on the blocked send thread. Connection tests run in a namespace pair and skip without
// root.
#include "network/PtpControl.h"

#include "network/BrantelInterface.h"
#include "network/PtpControlKernelLink.h"
#include "ptp_stack/libptp/src/core/ptp_bmc_record.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/libptp/libptp.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/SimClock.h"
#include "support/FakeMemAdapter.h"
#include "support/FakePtpControlLink.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/PtpAnnounceSource.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace PtpControlTestFile {

using TestSupport::FakePtpControlLink;
using TestSupport::LogCapture;
using TestSupport::NetnsPair;
using TestSupport::WaitFor;

namespace {

constexpr uint64_t MASTER_CLOCK = 0x02AABBFFFE000001ULL;

// The stack's timing hardware behind a logic window, with the device root holding /var/log.
class SimulatedUnit {
public:
    SimulatedUnit()
    {
        m_Root.MkDir("/var/log");
        EXPECT_TRUE(m_Window.Attach(m_Mac));
        EXPECT_TRUE(m_Window.Attach(m_Timer));
        m_Link.AddInterface("eth0");
    }

    SimLogic::LogicWindow& Window() { return m_Window; }
    FakePtpControlLink& Link() { return m_Link; }

private:
    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window{m_Backing};
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>();
    std::shared_ptr<SimLogic::MacTimestampBlock> m_Mac = std::make_shared<SimLogic::MacTimestampBlock>();
    std::shared_ptr<SimLogic::PtpTimerBlock> m_Timer = std::make_shared<SimLogic::PtpTimerBlock>(m_Clock);
    FakePtpControlLink m_Link;
};

// An Announce of MASTER_CLOCK in the domain, as it travels in a UDP payload.
std::vector<uint8_t> Announce(uint8_t domain, uint16_t sequence, uint8_t priority1)
{
    std::vector<uint8_t> m(34, 0);
    m[0] = 0x0B;
    m[1] = 2;
    m[3] = 64;
    m[4] = domain;
    for (int i = 0; i < 8; ++i) {
        m[20 + i] = static_cast<uint8_t>(MASTER_CLOCK >> (56 - 8 * i));
    }
    m[29] = 1;
    m[30] = static_cast<uint8_t>(sequence >> 8);
    m[31] = static_cast<uint8_t>(sequence);
    m[32] = 5;
    m[33] = 0xFE;
    TestSupport::PtpAnnounceData data;
    data.priority1 = priority1;
    data.grandmaster = MASTER_CLOCK;
    const std::vector<uint8_t> body = TestSupport::PtpAnnounceSource::Body(data);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

uint8_t StackDomain()
{
    uint8_t domain = 0;
    (void)libptp_get_domainNumber(&domain);
    return domain;
}

struct Seen_t {
    std::mutex lock;
    std::vector<std::pair<IBrantelInterface::BrantePtpMasterInfo_t, uint32_t>> events;

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
};

void Record(void* context, IBrantelInterface::BrantePtpMasterInfo_t& info,
            IBrantelInterface::BrantelPtpMasterEventType_e event)
{
    auto* seen = static_cast<Seen_t*>(context);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->events.emplace_back(info, event);
}

TEST(PtpControlBrantel, MasterRecordsReachTheCallbackConvertedAndNothingWithoutCallbackOrContext)
{
    ptp_master_record_t record = {};
    record.domainNumber = 127;
    const uint8_t address[10] = {10, 77, 0, 2, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(record.srcAddress, address, sizeof(address));
    record.announce.grandmasterPriority1 = 100;
    record.announce.grandmasterPriority2 = 101;
    record.announce.grandmasterIdentity = 0x0011223344556677ULL;
    record.announce.clockClass = 248;
    record.announce.clockAccuracy = 0xFE;
    record.announce.timeSource = 0xA0;
    record.selected = 1;

    BrantelInterface facade;
    Seen_t seen;
    BrantelInterface::PtpMasterCbFunc(&facade, &record, 0); // nothing stored yet
    facade.SetBrantelMasterCbFunc(Record, nullptr);
    BrantelInterface::PtpMasterCbFunc(&facade, &record, 0);
    EXPECT_EQ(seen.Count(), 0u);

    facade.SetBrantelMasterCbFunc(Record, &seen);
    BrantelInterface::PtpMasterCbFunc(&facade, &record, 2);
    ASSERT_EQ(seen.Count(), 1u);
    const auto& [info, event] = seen.events[0];
    EXPECT_EQ(event, 2u);
    EXPECT_EQ(info.domainNumber, 127);
    EXPECT_EQ(info.ptpmasterSrcIpAddress, 0x0A4D0002u);
    EXPECT_EQ(info.ptpmasterSrcMacAddress, 0x021122334455ULL);
    EXPECT_EQ(info.priority1, 100);
    EXPECT_EQ(info.priority2, 101);
    EXPECT_EQ(info.clockIdentity, 0x0011223344556677ULL);
    EXPECT_EQ(info.clockClass, 248);
    EXPECT_EQ(info.clockAccuracy, 0xFE);
    EXPECT_EQ(info.timeSource, 0xA0);
    EXPECT_EQ(info.isSyncMaster, 1);
}

TEST(PtpControl, LevelsAboveSevenAreIgnoredByTheBridgeAndSetTwoOnTheFacade)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    EXPECT_EQ(ptp_get_log_level(), 5u); // the bridge's own start level
    struct Case_t {
        bool onFacade;
        unsigned level;
        uint32_t expected;
    };
    const Case_t cases[] = {{false, 6, 6}, {false, 8, 6}, {false, 0, 0}, {true, 9, 2}, {true, 7, 7}};
    BrantelInterface facade;
    for (const Case_t& c : cases) {
        if (c.onFacade) {
            facade.SetLogLevel(static_cast<IBrantelInterface::BrantelLogLevel_e>(c.level));
        } else {
            control.SetBrantelLogLevel(c.level);
        }
        EXPECT_EQ(ptp_get_log_level(), c.expected) << c.level;
    }
}

TEST(PtpControl, LockStateIsZeroBeforeStartTwoWhileListeningAndThreeAsSlave)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    BrantelInterface facade;
    EXPECT_EQ(facade.GetPtpState(), 0u);
    EXPECT_FALSE(control.GetPtpPresence());

    control.StartSynchronization("eth0", 0);
    EXPECT_EQ(unit.Link().OpenInterface(), "eth0");
    EXPECT_EQ(facade.GetPtpState(), 2u);
    EXPECT_FALSE(control.GetPtpPresence());

    // A better master's Announces, as the receive thread hands them over.
    uint16_t sequence = 0;
    const bool slave = WaitFor([&] {
        const std::vector<uint8_t> m = Announce(StackDomain(), sequence++, 1);
        (void)facade.PtpRcvPkt(m.data(), static_cast<uint32_t>(m.size()), 0, 0x0A4D0002);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return control.GetPtpPresence();
    });
    EXPECT_TRUE(slave);
    EXPECT_EQ(facade.GetPtpState(), 3u);

    control.StopSynchronization();
    EXPECT_EQ(facade.GetPtpState(), 0u);
    EXPECT_FALSE(control.GetPtpPresence());
}

TEST(PtpControl, WithoutAnyMulticastConnectionTenErrorsAreLoggedAndTheThreadsStayPaused)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    LogCapture log("sw.PtpControl");
    // No interface holds this address, so no group can be joined on it.
    control.SetIpAddress(XP::CIpAddress("10.253.0.1"), XP::CMacAddress("02:00:00:00:00:01"));
    EXPECT_EQ(log.Count("Failed to create PTP socket for "), 10u);
    EXPECT_EQ(log.Count("Failed to create PTP socket for 224.0.0.107:320("), 1u);
    EXPECT_TRUE(control.GetConnections().empty());
    EXPECT_FALSE(control.IsReceiving());
    EXPECT_FALSE(log.Contains("PTP packet receiving thread started"));
}

// A unicast frame of the stack (peer MAC zero) to 10.77.0.2 from 10.77.0.1, UDP 320 -> 320.
std::vector<unsigned char> UnicastFrame(const std::vector<unsigned char>& destMac, uint32_t destination)
{
    std::vector<unsigned char> f(42 + 4, 0);
    std::copy(destMac.begin(), destMac.end(), f.begin());
    const unsigned char source[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::copy(source, source + 6, f.begin() + 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[23] = 17;
    const uint32_t from = 0x0A4D0001;
    for (int i = 0; i < 4; ++i) {
        f[26 + i] = static_cast<unsigned char>(from >> (24 - 8 * i));
        f[30 + i] = static_cast<unsigned char>(destination >> (24 - 8 * i));
    }
    f[34] = 0x01;
    f[35] = 0x40;
    f[36] = 0x01;
    f[37] = 0x40;
    f[42] = 0x0D;
    f[43] = 0x02;
    return f;
}

TEST(PtpControl, UnicastFramesGetTheNeighboursMacOrGoOutAsAKernelDatagram)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    const std::vector<unsigned char> zero(6, 0);
    const std::vector<unsigned char> group = {0x01, 0x00, 0x5E, 0x00, 0x01, 0x81};
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(UnicastFrame(zero, 0x0A4D0002))), 0u); // no socket yet

    control.StartSynchronization("eth0", 0);
    // Not yet in the neighbour table: the payload goes as a datagram from the own address and port.
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(UnicastFrame(zero, 0x0A4D0002))), 46u);
    ASSERT_EQ(unit.Link().Datagrams().size(), 1u);
    EXPECT_EQ(unit.Link().Datagrams()[0].from, "10.77.0.1:320");
    EXPECT_EQ(unit.Link().Datagrams()[0].to, "10.77.0.2:320");
    EXPECT_EQ(unit.Link().Datagrams()[0].payload, (std::vector<uint8_t>{0x0D, 0x02, 0, 0}));
    EXPECT_TRUE(unit.Link().Frames().empty());

    unit.Link().SetNeighbour("10.77.0.2", {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(UnicastFrame(zero, 0x0A4D0002))), 46u);
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(UnicastFrame(group, 0xE0000181))), 46u);
    const auto frames = unit.Link().Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::vector<unsigned char>(frames[0].begin(), frames[0].begin() + 6),
              (std::vector<unsigned char>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    const std::vector<unsigned char> built = UnicastFrame(zero, 0x0A4D0002);
    EXPECT_EQ(std::vector<unsigned char>(frames[0].begin() + 6, frames[0].end()),
              std::vector<unsigned char>(built.begin() + 6, built.end()));
    EXPECT_EQ(frames[1], UnicastFrame(group, 0xE0000181)); // group frames go as the stack built them

    LogCapture log("sw.PtpControl");
    unit.Link().FailSends(true);
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(UnicastFrame(group, 0xE0000181))), 0u);
    EXPECT_TRUE(log.Contains("Send packet failed ")) << log.Count("Send");
}

TEST(PtpControl, UnknownInterfaceStartsTheProtocolButOpensNoSocket)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    LogCapture log("sw.PtpControl");
    control.StartSynchronization("eth9", 0);
    EXPECT_TRUE(log.Contains("Raw socket SIOCGIFINDEX failed"));
    EXPECT_EQ(unit.Link().OpenInterface(), "");
    EXPECT_EQ(BrantelInterface().GetPtpState(), 2u);
    EXPECT_EQ(control.Write(XP::CSlice<unsigned char>(std::vector<unsigned char>(60, 1))), 0u);
}

uint64_t ClockIdentity()
{
    ptp_sys_get_sem_app();
    const uint64_t identity = gp_defaultDS ? gp_defaultDS->clockIdentity : 0;
    ptp_sys_put_sem_app();
    return identity;
}

TEST(PtpControl, AProtocolStartedBeforeTheMacIsKnownRestartsOnceSoItsIdentityFollowsTheMac)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    control.StartSynchronization("eth0", 0);
    const uint64_t placeholder = ClockIdentity();
    EXPECT_NE(placeholder, 0u);
    const XP::CIpAddress nowhere("10.253.0.1"); // no connection opens; the address still goes to the stack
    control.SetIpAddress(nowhere, XP::CMacAddress("02:11:22:33:44:55"));
    EXPECT_EQ(ClockIdentity(), 0x021122FFFE334455ULL);
    EXPECT_EQ(BrantelInterface().GetPtpState(), 2u);
    control.SetIpAddress(nowhere, XP::CMacAddress("02:11:22:33:44:55")); // same MAC: no restart
    EXPECT_EQ(ClockIdentity(), 0x021122FFFE334455ULL);

    // Stopped, the MAC only takes effect at the next start.
    control.StopSynchronization();
    control.SetIpAddress(nowhere, XP::CMacAddress("02:11:22:33:44:66"));
    EXPECT_EQ(BrantelInterface().GetPtpState(), 0u);
    control.StartSynchronization("eth0", 0);
    EXPECT_EQ(ClockIdentity(), 0x021122FFFE334466ULL);
}

class PtpControlNetns : public ::testing::Test {
protected:
    static NetnsPair::Options_t Options()
    {
        NetnsPair::Options_t options;
        options.tag = "ptpctl";
        options.unitInterface = "ptpunitlink0123"; // 15 characters, the longest name there is
        return options;
    }
    void SetUp() override
    {
        if (!m_Net.IsUp()) {
            GTEST_SKIP() << m_Net.SkipReason();
        }
    }

    NetnsPair m_Net{Options()};
};

TEST_F(PtpControlNetns, KernelLinkOpensOnlyWholeNamesOfExistingInterfaces)
{
    PtpControlKernelLink link;
    EXPECT_GE(link.Open("ptpunitlink0123"), 0);
    EXPECT_TRUE(link.IsOpen());
    // Cut to 15 characters this would name the interface above.
    EXPECT_EQ(link.Open("ptpunitlink01234"), PtpControlLink::OPEN_NO_INTERFACE);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Open("nosuchif0"), PtpControlLink::OPEN_NO_INTERFACE);
    EXPECT_EQ(link.Open(""), PtpControlLink::OPEN_NO_INTERFACE);
}

// Sends a datagram from the unit's own address to the group's general port, looped back to the
// unit's own sockets, so nothing leaves the namespace.
void SendToGroup(const std::vector<uint8_t>& payload)
{
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    const int loop = 1;
    in_addr interface {
    };
    ::inet_pton(AF_INET, "10.77.0.1", &interface);
    ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(320);
    ::inet_pton(AF_INET, "224.0.1.129", &to.sin_addr);
    EXPECT_EQ(::sendto(out, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(payload.size()));
    ::close(out);
}

TEST_F(PtpControlNetns, RejectedMessagesLogOnceUntilOneIsTakenAndTenConnectionsOpen)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    Seen_t seen;
    control.SubscribeMasterCbFunc(Record, &seen);
    (void)BrantelInterface().GetPtpState(); // another facade comes and goes: the subscription stays
    control.StartSynchronization("eth0", 0);
    LogCapture log("sw.PtpControl");
    control.SetIpAddress(XP::CIpAddress("10.77.0.1"), XP::CMacAddress("02:00:00:00:00:01"));
    EXPECT_EQ(control.GetConnections().size(), 10u);
    EXPECT_TRUE(control.IsReceiving());

    const uint8_t domain = StackDomain();
    std::vector<uint8_t> junk(44, 0); // a Sync of another clock the timing hardware never stamped
    junk[1] = 2;
    junk[3] = 44;
    junk[20] = 0x02;
    junk[29] = 1;
    junk[30] = 0x12;
    const std::vector<uint8_t> tooLong(600, 0x0B);
    // Datagrams of one socket are handled in order: the Announce after them shows that the
    // rejected ones before it were handled.
    for (int i = 0; i < 4; ++i) {
        SendToGroup(i % 2 ? junk : tooLong);
    }
    SendToGroup(Announce(domain, 1, 100));
    ASSERT_TRUE(WaitFor([&] { return seen.Count() >= 1; }));
    EXPECT_EQ(log.Count("Ptp Handling failed: "), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(seen.events[0].second, 0u);
    EXPECT_EQ(seen.events[0].first.ptpmasterSrcIpAddress, 0x0A4D0001u);
    EXPECT_EQ(seen.events[0].first.ptpmasterSrcMacAddress, 0u);

    SendToGroup(junk);
    SendToGroup(junk);
    SendToGroup(Announce(domain, 2, 90)); // changed data: a second event
    ASSERT_TRUE(WaitFor([&] { return seen.Count() >= 2; }));
    EXPECT_EQ(log.Count("Ptp Handling failed: "), 2u);
}

TEST_F(PtpControlNetns, QuietPeriodsWhileLockedLogOneDebugLineEach)
{
    SimulatedUnit unit;
    PtpControl control(unit.Window(), unit.Link());
    control.StartSynchronization("eth0", 0);
    control.SetIpAddress(XP::CIpAddress("10.77.0.1"), XP::CMacAddress("02:00:00:00:00:01"));
    BrantelInterface facade;
    uint16_t sequence = 0;
    // Announces handed over directly: the sockets stay quiet.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint8_t> m = Announce(StackDomain(), sequence++, 1);
        (void)facade.PtpRcvPkt(m.data(), static_cast<uint32_t>(m.size()), 0, 0x0A4D0002);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return control.GetPtpPresence();
    }));
    LogCapture log("sw.PtpControl");
    ASSERT_TRUE(WaitFor([&] { return log.Count("HandlePtp() PTP socket timeout") >= 2; }, std::chrono::seconds(8)));
    EXPECT_EQ(log.Lines().size(), log.Count("HandlePtp() PTP socket timeout")) << ::testing::PrintToString(log.Lines());
}

TEST_F(PtpControlNetns, DestructionWithTheSendThreadBlockedReturnsWithinASecond)
{
    SimulatedUnit unit;
    auto control = std::make_unique<PtpControl>(unit.Window(), unit.Link());
    control->StartSynchronization("eth0", 0);
    control->SetIpAddress(XP::CIpAddress("10.77.0.1"), XP::CMacAddress("02:00:00:00:00:01"));
    ASSERT_TRUE(control->IsReceiving());
    // Listening sends nothing, so the send thread waits for the stack's next frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    control.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace

} // namespace PtpControlTestFile
