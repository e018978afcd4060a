/*
 * Drives IpmxInputSource instances against recorded register traffic and membership calls, and
 * checks what each commit writes and in what order. The fixture wires up a parameter server, a
 * memory adapter that both HAL objects reach through the FPGA window, a membership recorder and a
 * packet socket, and all of them outlive the receivers it starts. Events hooks the receive-table
 * strobe so that each programmed entry becomes a text line, merged in call order with the
 * membership trace and any notes. Tests change parameters with Set or Write and advance virtual
 * time with Run so that scheduled status and announcement work fires. They then compare the lines
 * taken from Events, or the recorded register writes.
 */
#include "ipmx/IpmxInputSource.h"

// Covers the IPMX receiver on a parameter server with the product's definitions and the network
// settings service, the recording register window, the recording membership fake, the fake
// packet socket and virtual time: rows, labels and default addresses, the ST 2022-7 cache,
// the effective state, commits that touch nothing, moving a channel to another port, stream
// mode 2, the membership report request, stream-changed notifications, address changes, the
// 2 s status, one gratuitous ARP per channel every 180 s, unit mode 2, the bytes of membership
// requests and filters, IGMP versions, bad input and failures, and status and announcements
// running beside commits.
#include "csf/CNetworkSettings.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeMulticastMembership.h"
#include "support/FakePacketSocket.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace IpmxInputSourceTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using TestSupport::FakeMulticastMembership;

// Receive table of the network block: port select, entry, four words, strobe.
constexpr uint32_t RX_PORT = 0x90310;
// Holds the channel number of the entry being written; OnEntry also checks that word 0 bits 12-30
// carry the same number.
constexpr uint32_t RX_ENTRY = 0x90344;
constexpr uint32_t RX_WORD0 = 0x90348;
constexpr uint32_t RX_ADDRESS_HIGH = 0x90350;
constexpr uint32_t RX_ADDRESS_LOW_PORT = 0x90354;
// Writing 1 here commits the staged entry, and only that value makes Events record a line.
constexpr uint32_t RX_STROBE = 0x90340;

// Every receive entry written, as "nic<n> ch<c> on|off <address>:<port> codes 0x<low 12 bits>",
// interleaved with the membership calls made before it and the stream-changed notifications.
class Events {
public:
    // Hooks the strobe at construction, so entries written by any receiver started later are
    // captured.
    Events(FakeMemAdapter& mem, FakeMulticastMembership& igmp) : m_Mem(mem), m_Igmp(igmp)
    {
        m_Mem.OnWrite(RX_STROBE, [this](uint32_t value) {
            if (value == 1) {
                OnEntry();
            }
        });
    }
    // Removes the hook so the memory adapter never calls into a destroyed Events; m_Mem is
    // declared earlier in the fixture and is still alive at this point.
    ~Events() { m_Mem.OnWrite(RX_STROBE, nullptr); }

    // Pulls pending membership trace lines first, so every membership call made before this point
    // lands ahead of the new line; this is what interleaves the two sources in call order.
    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        TakeMembership();
        m_Lines.push_back(line);
    }
    // Returns and empties everything recorded so far. m_Seen is kept, so trace lines already
    // returned are not returned again by the next call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        TakeMembership();
        std::vector<std::string> lines;
        lines.swap(m_Lines);
        return lines;
    }
    // Keeps only receive-table lines and drops membership calls and notes. Because it goes through
    // Take, the dropped lines are consumed too.
    std::vector<std::string> Entries()
    {
        std::vector<std::string> entries;
        for (const std::string& line : Take()) {
            // rfind from position 0 works as a prefix test for "nic".
            if (line.rfind("nic", 0) == 0) {
                entries.push_back(line);
            }
        }
        return entries;
    }

private:
    // Runs inside the strobe write and reads back the words the driver staged before strobing. Bit
    // 31 of word 0 gives on/off and its low 12 bits give the codes.
    void OnEntry()
    {
        const uint32_t word0 = m_Mem.Peek(RX_WORD0);
        const uint32_t high = m_Mem.Peek(RX_ADDRESS_HIGH);
        const uint32_t lowPort = m_Mem.Peek(RX_ADDRESS_LOW_PORT);
        const uint32_t address = high << 16 | lowPort >> 16;
        char text[128];
        std::snprintf(text, sizeof(text), "nic%u ch%u%s %u.%u.%u.%u:%u codes 0x%03x", m_Mem.Peek(RX_PORT),
                      m_Mem.Peek(RX_ENTRY), (word0 >> 31) ? " on" : " off", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF, lowPort & 0xFFFF, word0 & 0xFFF);
        // Reported through gtest rather than asserted, so a mismatch still records the line.
        EXPECT_EQ((word0 >> 12) & 0x7FFFF, m_Mem.Peek(RX_ENTRY)) << "channel field";
        Note(text);
    }
    // Caller must hold m_Lock. Copies only the trace entries added since the last call, which
    // relies on the recorder's trace only ever growing.
    void TakeMembership()
    {
        const std::vector<std::string> trace = m_Igmp.Trace();
        for (size_t i = m_Seen; i < trace.size(); ++i) {
            m_Lines.push_back(trace[i]);
        }
        m_Seen = trace.size();
    }

    FakeMemAdapter& m_Mem;
    FakeMulticastMembership& m_Igmp;
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
    // Number of trace entries already copied into m_Lines.
    size_t m_Seen = 0;
};

// Builds a receiver unit with three adapters and both input selections on group 1, then starts
// receivers on demand.
class IpmxInputSourceTest : public ::testing::Test {
protected:
    // Gives eth0-eth2 MAC files whose last digit is the name's digit, so eth0 reads
    // 02:00:00:00:00:00, the MAC the applied state and announcements later report.
    IpmxInputSourceTest() : m_Csf(TestSupport::ProductDefinitions()), m_Window(m_Mem), m_Hal(m_Mem), m_St(m_Mem)
    {
        for (const char* name : {"eth0", "eth1", "eth2"}) {
            m_Csf.Root().WriteFile(std::string("/sys/class/net/") + name + "/address",
                                   std::string("02:00:00:00:00:0") + name[3] + "\n");
        }
        // The network settings service shares the test's schedule. Adapters .1 and .2 then get the
        // addresses that tests expect on eth0 and that the address-change test alters.
        m_Settings = std::make_unique<CSF::CNetworkSettings>(m_Csf.Server(), m_Schedule, XP::CIpAddress("10.0.0.61"));
        Set("networkadapterIpAddress", ".1", "192.168.1.100");
        Set("networkadapterIpAddress", ".2", "192.168.2.100");
        // Interface indexes 2-4. Index 2 is the value expected in eth0's membership request bytes.
        m_Igmp.AddInterface("eth0", 2);
        m_Igmp.AddInterface("eth1", 3);
        m_Igmp.AddInterface("eth2", 4);
        // Only eth0 can send frames, so announcements for channels on other interfaces cannot
        // appear.
        m_Net.AddInterface("eth0", "02:00:00:00:00:00", "192.168.1.100");
        CSF::CServerDataEngine& engine = m_Csf.Engine();
        (void)engine.CreateGroup("InputSelection", ".0", nullptr);
        (void)engine.CreateGroup("Igmp", ".1", nullptr);
        (void)engine.CreateGroup("Output", ".0", nullptr);
        (void)engine.CreateList("IpmxInput", ".0", nullptr);
        // Defaults every test starts from: receiver unit, output on, both selections on group 1
        // and IGMP version 3, which the first commit writes as "version 3".
        SetUnit("1", "rx");
        Set("outputState", ".0", "1");
        Set("inputselectionIpGroup", ".0", "1");
        Set("inputselectionAudioIpGroup", ".0", "1");
        Set("igmpVersion", ".1", "3");
    }
    // Destroys the receivers in the destructor body, before any member they reference is torn
    // down.
    ~IpmxInputSourceTest() override { m_Inputs.clear(); }

    void SetUnit(const std::string& mode, const std::string& link)
    {
        Set("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
    }
    // Writes straight into the engine and ignores the result; used for values set up around the
    // receiver.
    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(inst), value);
    }
    // Goes through the fixture's set path and fails the test with the value and message when it is
    // refused.
    void Write(const std::string& name, const std::string& inst, const std::string& value)
    {
        const CSF::CRet ret = m_Csf.Set(name, inst, value);
        ASSERT_TRUE(ret.IsSuccess()) << name << inst << "=" << value << ": " << ret.Message();
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Csf.Get(name, inst); }
    // Each receiver is held by unique_ptr, so the returned reference stays valid as m_Inputs
    // grows.
    IpmxInputSource& Start(const char* inst = ".0.1")
    {
        m_Inputs.push_back(
            std::make_unique<IpmxInputSource>(m_Csf.Server(), CSF::COid(inst), m_Schedule, m_Hal, m_St, m_Igmp));
        return *m_Inputs.back();
    }
    // Repeats RunDue until a pass runs nothing, so work that becomes due or is rescheduled during
    // a pass also runs.
    void Run(uint64_t ms)
    {
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }
    // Counts every gratuitous ARP sent so far, meaning frames that decode with sender and target
    // address equal; the count is cumulative across calls.
    size_t Announcements() const
    {
        size_t count = 0;
        for (const auto& sent : m_Net.Sent()) {
            Cmf::ArpFrame frame;
            // The bool adds 0 or 1.
            count += Cmf::ArpFrame::Decode(sent.bytes, frame) && frame.senderAddress == frame.targetAddress;
        }
        return count;
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window;
    IpFpgaHal m_Hal;
    St20227FpgaHal m_St;
    FakeMulticastMembership m_Igmp;
    TestSupport::FakePacketSocket m_Net;
    // Built after m_Mem and m_Igmp and destroyed before them, so its hook and trace reads always
    // see live objects.
    Events m_Events{m_Mem, m_Igmp};
    std::unique_ptr<CSF::CNetworkSettings> m_Settings;
    std::vector<std::unique_ptr<IpmxInputSource>> m_Inputs;
};

// Instances read as .<receiver>.<path>.<type>.1. Default groups follow
// 239.(191+receiver).<path>.<type>, except .1.1.2.1, whose address is stored before Start and
// survives.
TEST_F(IpmxInputSourceTest, BothReceiversCreateLabelledRowsWithDefaultGroupsAndKeepAStoredAddress)
{
    Set("ipmxinputIpAddress", ".1.1.2.1", "239.1.1.1");
    Start(".0.1");
    Start(".0.2");
    struct Row {
        const char* inst;
        const char* label;
        const char* address;
    };
    const Row rows[] = {
        {".1.1.1.1", "Video", "239.192.1.1"}, {".1.2.1.1", "Video", "239.192.2.1"}, {".1.1.2.1", "Audio", "239.1.1.1"},
        {".1.2.2.1", "Audio", "239.192.2.2"}, {".1.1.3.1", "Data", "239.192.1.3"},  {".1.2.3.1", "Data", "239.192.2.3"},
        {".2.1.1.1", "Video", "239.193.1.1"}, {".2.2.2.1", "Audio", "239.193.2.2"}, {".2.1.3.1", "Data", "239.193.1.3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Get("ipmxinputLabel", r.inst), r.label) << r.inst;
        EXPECT_EQ(Get("ipmxinputIpAddress", r.inst), r.address) << r.inst;
    }
    const CSF::CParam list = m_Csf.Engine().DescribeGroups();
    size_t rowCount = 0;
    for (size_t i = 0; i < list.Length(); ++i) {
        if (list[i]["name"].ToString() == "IpmxInput" && list[i]["inst"].ToString() == ".0") {
            rowCount = list[i]["rows"].Length();
        }
    }
    // Two receivers × two paths × three types = 12 rows.
    EXPECT_EQ(rowCount, 12u);
}

// Four cache writes in all: channels 0 and 1 carry nonzero high words, 3 and 4 carry zero.
TEST_F(IpmxInputSourceTest, CacheWordsMergeTheFirstGroupAndBypassTheSecond)
{
    Start(".0.1");
    Start(".0.2");
    // Channel, high word, then bits 0-19 low field, 16 essence, 21 enable, 22 bypass.
    EXPECT_EQ(m_Mem.WritesTo(0x92024), (std::vector<uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(m_Mem.WritesTo(0x92028), (std::vector<uint32_t>{0x70000000, 0x5F000000, 0, 0}));
    // 0x217FFF decodes as enable (bit 21) + essence (bit 16) + low field 0x7FFF. 0x610000 adds
    // bypass (bit 22) to enable and essence and has an empty low field.
    EXPECT_EQ(m_Mem.WritesTo(0x9202C), (std::vector<uint32_t>{0x217FFF, 0x2003FF, 0x610000, 0x600000}));
}

// Only the selections and output state decide the applied state: data follows the output alone,
// and video and audio go to the receiver whose number is selected.
TEST_F(IpmxInputSourceTest, OutputStateAndSelectionsDecideWhichChannelsReceive)
{
    struct Case {
        const char* output;
        const char* video;
        const char* audio;
        // Video, audio, data of group 0, then of group 1 (path 1).
        const char* expected;
    };
    // Selections 0 and 3 match neither receiver, output 2 turns every channel off, and
    // "true"/"TRUE" count as 1.
    const Case cases[] = {
        {"1", "1", "1", "on on on | off off on"},     {"1", "2", "1", "off on on | on off on"},
        {"1", "2", "2", "off off on | on on on"},     {"1", "0", "3", "off off on | off off on"},
        {"2", "1", "2", "off off off | off off off"}, {"true", "TRUE", "2", "on off on | off on on"},
    };
    Start(".0.1");
    Start(".0.2");
    for (const Case& c : cases) {
        Set("outputState", ".0", c.output);
        Set("inputselectionIpGroup", ".0", c.video);
        Set("inputselectionAudioIpGroup", ".0", c.audio);
        std::string states;
        // Stream ids 4, 7 and 10 are path 1 video, audio and data.
        for (unsigned id : {4u, 7u, 10u}) {
            states += std::string(states.empty() ? "" : " ") +
                      (m_Inputs[0]->GetStreamConfig(id).applied.state == 1 ? "on" : "off");
        }
        states += " |";
        for (unsigned id : {4u, 7u, 10u}) {
            states += std::string(" ") + (m_Inputs[1]->GetStreamConfig(id).applied.state == 1 ? "on" : "off");
        }
        EXPECT_EQ(states, c.expected) << c.output << " " << c.video << " " << c.audio;
    }
    // The last case on the wire: group 0's video and data, group 1's audio and data.
    m_Events.Take();
    Set("outputState", ".0", "2");
    const std::vector<std::string> entries = m_Events.Entries();
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "nic0 ch0 off 239.192.1.1:5004 codes 0x551", "nic0 ch1 off 239.192.1.2:5004 codes 0x551",
                           "nic0 ch2 off 239.192.1.3:5004 codes 0x551", "nic0 ch3 off 239.193.1.1:5004 codes 0x551",
                           "nic0 ch4 off 239.193.1.2:5004 codes 0x551", "nic0 ch5 off 239.193.1.3:5004 codes 0x551"}));
}

// Per channel the order is entry written, join, then an exclude filter with no sources; "open" and
// the version come first, once.
TEST_F(IpmxInputSourceTest, FirstCommitProgramsPathOneAndJoinsEveryEnabledGroupOnItsInterface)
{
    Start();
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{
                                   "open", "version 3",
                                   // No earlier port to clear: each channel is programmed at once.
                                   "nic0 ch0 on 239.192.1.1:5004 codes 0x551", "join eth0 239.192.1.1",
                                   "filter eth0 239.192.1.1 exclude {}", "nic0 ch1 on 239.192.1.2:5004 codes 0x551",
                                   "join eth0 239.192.1.2", "filter eth0 239.192.1.2 exclude {}",
                                   "nic0 ch2 on 239.192.1.3:5004 codes 0x551", "join eth0 239.192.1.3",
                                   "filter eth0 239.192.1.3 exclude {}"}));
    // The channel's configuration as the commit left it: the report request done, the group joined.
    const IpmxInputSource::StreamConfig_t video = m_Inputs[0]->GetStreamConfig(4);
    // The interface, address and MAC come from eth0's MAC file and adapter .1, not from the row.
    EXPECT_EQ(video.applied.ifaceName, "eth0");
    EXPECT_EQ(video.applied.ifaceIp.ToString(), "192.168.1.100");
    EXPECT_EQ(video.applied.ifaceMac.ToString(), "02:00:00:00:00:00");
    EXPECT_EQ(video.applied.rowInst, ".1.1.1.1");
    EXPECT_TRUE(video.applied.igmpJoined);
    EXPECT_EQ(video.applied.sendIgmpReport, 0);
    EXPECT_EQ(video.desired.sendIgmpReport, 0);
    EXPECT_FALSE(video.changed);
}

// The row's state parameter is not what enables a channel: writing it changes no register and no
// membership, and the applied state stays 1.
TEST_F(IpmxInputSourceTest, AWriteOfTheRowStateAloneTouchesNothing)
{
    Start();
    m_Events.Take();
    m_Mem.ClearLog();
    Write("ipmxinputState", ".1.1.1.1", "2");
    EXPECT_TRUE(m_Events.Take().empty());
    EXPECT_TRUE(m_Mem.Writes().empty());
    EXPECT_EQ(m_Inputs[0]->GetStreamConfig(4).applied.state, 1u);
}

// The old group is left and the old port's entry stopped before the new port is programmed and
// joined.
TEST_F(IpmxInputSourceTest, MovingAChannelToAnotherPortLeavesStopsProgramsAndJoins)
{
    Start();
    m_Events.Take();
    Write("ipmxinputConnector", ".1.1.1.1", "2");
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{
                                   "filter eth0 239.192.1.1 include {}",
                                   "nic0 ch0 off 239.192.1.1:5004 codes 0x551",
                                   "nic1 ch0 on 239.192.1.1:5004 codes 0x551",
                                   "join eth1 239.192.1.1",
                                   "filter eth1 239.192.1.1 exclude {}",
                               }));
    // Only the moved channel changes interface; the other groups stay joined on eth0.
    EXPECT_EQ(m_Igmp.Joined(), (std::set<std::string>{"eth1 239.192.1.1", "eth0 239.192.1.2", "eth0 239.192.1.3"}));
    // The video switch is strobed before each reprogramming.
    EXPECT_EQ(m_Mem.WritesTo(0x9A090).size() % 2, 0u);
    EXPECT_EQ(m_Mem.WritesTo(0x9A090).back() >> 31, 0u);
}

// In stream mode 2 the channel is programmed with the interface address instead of its group, and
// its group is left.
TEST_F(IpmxInputSourceTest, StreamModeTwoReceivesOnTheInterfaceAddressAndJoinsNothing)
{
    Start();
    m_Events.Take();
    Write("ipmxinputStreamMode", ".1.1.3.1", "2");
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{"filter eth0 239.192.1.3 include {}",
                                                         "nic0 ch2 on 192.168.1.100:5004 codes 0x551"}));
    EXPECT_FALSE(m_Inputs[0]->GetStreamConfig(10).applied.igmpJoined);
    // A later change leaves nothing it did not join.
    Write("ipmxinputPort", ".1.1.3.1", "6000");
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{"nic0 ch2 on 192.168.1.100:6000 codes 0x551"}));
}

// A request leaves, rewrites the entry and joins again, then resets to 0 in both desired and
// applied, so writing 1 again is a fresh change and repeats the cycle.
TEST_F(IpmxInputSourceTest, AMembershipReportRequestLeavesAndJoinsAgainAndIsThenDone)
{
    Start();
    m_Events.Take();
    for (int round = 0; round < 2; ++round) {
        Write("ipmxinputSendIgmpReport", ".1.1.2.1", "1");
        EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{
                                       "filter eth0 239.192.1.2 include {}", "nic0 ch1 on 239.192.1.2:5004 codes 0x551",
                                       "join eth0 239.192.1.2", "filter eth0 239.192.1.2 exclude {}"}))
            << round;
        EXPECT_EQ(m_Inputs[0]->GetStreamConfig(7).applied.sendIgmpReport, 0);
        EXPECT_EQ(m_Inputs[0]->GetStreamConfig(7).desired.sendIgmpReport, 0);
    }
}

// The note from the subscriber lands in the same Events log, which shows where the notification
// falls between the leave and the entry.
TEST_F(IpmxInputSourceTest, StreamChangedFiresBeforeThePathOneVideoEntryOnly)
{
    IpmxInputSource& input = Start(".0.1");
    struct Counter {
        void Changed() { events->Note("stream changed"); }
        Events* events;
    } counter{&m_Events};
    const XP::CFunctor<void()> functor(&counter, &Counter::Changed);
    input.SubscribeStreamChanged(functor);
    m_Events.Take();

    Set("inputselectionIpGroup", ".0", "2");
    std::vector<std::string> lines = m_Events.Take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "filter eth0 239.192.1.1 include {}");
    EXPECT_EQ(lines[1], "stream changed");
    EXPECT_EQ(lines[2], "nic0 ch0 off 239.192.1.1:5004 codes 0x551");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stream changed"), 1);

    // Audio, data and path 2 changes produce no notification.
    Write("ipmxinputPort", ".1.1.2.1", "7000");
    Write("ipmxinputConnector", ".1.1.3.1", "3");
    Write("ipmxinputPort", ".1.2.1.1", "7000");
    lines = m_Events.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stream changed"), 0) << "audio, data, a stop and path 2";

    // Unsubscribes with a separately built functor for the same object and method.
    input.UnsubscribeStreamChanged(XP::CFunctor<void()>(&counter, &Counter::Changed));
    Write("ipmxinputPort", ".1.1.1.1", "7000");
    lines = m_Events.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stream changed"), 0);
}

// Stream mode 2 on video puts the adapter address into its entry, which makes the commit-time
// change visible.
TEST_F(IpmxInputSourceTest, AnAddressChangeReachesTheChannelAtOnceAndTheLogicAtTheNextCommit)
{
    IpmxInputSource& input = Start();
    Write("ipmxinputStreamMode", ".1.1.1.1", "2");
    m_Events.Take();

    // Desired state follows the adapter at once, but nothing is written until a commit.
    Set("networkadapterIpAddress", ".1", "192.168.1.77");
    EXPECT_EQ(input.GetStreamConfig(4).desired.ifaceIp.ToString(), "192.168.1.77");
    EXPECT_EQ(input.GetStreamConfig(10).desired.ifaceIp.ToString(), "192.168.1.77");
    EXPECT_TRUE(m_Events.Take().empty());

    // The commit rewrites all three channels, and only video's entry shows the new address.
    m_Csf.Engine().BroadcastCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    const std::vector<std::string> entries = m_Events.Entries();
    EXPECT_EQ(entries, (std::vector<std::string>{"nic0 ch0 on 192.168.1.77:5004 codes 0x551",
                                                 "nic0 ch1 on 239.192.1.2:5004 codes 0x551",
                                                 "nic0 ch2 on 239.192.1.3:5004 codes 0x551"}));
    // Another adapter's address concerns none of the channels.
    Set("networkadapterIpAddress", ".2", "192.168.2.7");
    EXPECT_FALSE(input.GetStreamConfig(4).changed);
}

// Status is "0" until the first poll, then "1"/"2" per row; path 2 rows stay "0".
TEST_F(IpmxInputSourceTest, StatusOfEveryRowIsPublishedEveryTwoSeconds)
{
    bool videoConnected = true;
    bool audioErrors = true;
    // Connection: port select 0x90310, channel 0x90374, state 0x90378 bit 31. Continuity:
    // channel 0x92090, count 0x920A8.
    m_Mem.OnRead(0x90378, [&](uint32_t) { return videoConnected && m_Mem.Peek(0x90374) == 0 ? 0x80000000u : 0u; });
    m_Mem.OnRead(0x920A8, [&](uint32_t) { return audioErrors && m_Mem.Peek(0x92090) == 1 ? 3u : 0u; });
    Start();
    EXPECT_EQ(Get("ipmxinputConnectionStatus", ".1.1.1.1"), "0");
    Run(2000);
    struct Row {
        const char* inst;
        const char* connection;
        const char* continuity;
    };
    for (const Row& r :
         {Row{".1.1.1.1", "1", "1"}, Row{".1.1.2.1", "2", "2"}, Row{".1.1.3.1", "2", "1"}, Row{".1.2.1.1", "0", "0"}}) {
        EXPECT_EQ(Get("ipmxinputConnectionStatus", r.inst), r.connection) << r.inst;
        EXPECT_EQ(Get("ipmxinputContinuityStatus", r.inst), r.continuity) << r.inst;
    }
    videoConnected = false;
    audioErrors = false;
    // One millisecond short of the next poll, the old status is still shown.
    Run(1999);
    EXPECT_EQ(Get("ipmxinputConnectionStatus", ".1.1.1.1"), "1");
    Run(1);
    EXPECT_EQ(Get("ipmxinputConnectionStatus", ".1.1.1.1"), "2");
    EXPECT_EQ(Get("ipmxinputContinuityStatus", ".1.1.2.1"), "1");
    // Each poll clears the continuity counter it read.
    EXPECT_EQ(m_Mem.WritesTo(0x920A4).size(), 2u * 2u * 3u);
}

TEST_F(IpmxInputSourceTest, OneAnnouncementPerEnabledChannelEveryThreeMinutesWhateverWasReprogrammed)
{
    Start();
    // Four reprogrammings within the period do not add or restart announcements.
    for (int i = 0; i < 4; ++i) {
        Write("ipmxinputPort", ".1.1.1.1", std::to_string(6000 + i));
    }
    Run(179999);
    EXPECT_EQ(Announcements(), 0u);
    Run(1);
    // Video, audio and data on eth0, each path announced once (path 2 holds the same interface).
    EXPECT_EQ(Announcements(), 6u);
    for (const auto& sent : m_Net.Sent()) {
        Cmf::ArpFrame frame;
        ASSERT_TRUE(Cmf::ArpFrame::Decode(sent.bytes, frame));
        EXPECT_EQ(sent.interfaceName, "eth0");
        EXPECT_EQ(frame.senderAddress.ToString(), "192.168.1.100");
        EXPECT_EQ(frame.senderMac.ToString(), "02:00:00:00:00:00");
    }
    Run(180000);
    EXPECT_EQ(Announcements(), 12u);
    // Disabled channels and channels without an interface are not announced.
    Set("inputselectionIpGroup", ".0", "2");
    Write("ipmxinputConnector", ".1.1.3.1", "3");
    Run(180000);
    EXPECT_EQ(Announcements(), 15u) << "audio on both paths and data on path 2";
}

// Unit mode 2 with the transmitter image: rows, cache and version are set up, but no entry, join,
// status or announcement follows, even after 200 s and a commit.
TEST_F(IpmxInputSourceTest, TransmitterUnitSetsUpRowsCacheAndVersionOnly)
{
    SetUnit("2", "tx");
    Start(".0.1");
    Start(".0.2");
    Write("ipmxinputPort", ".1.1.1.1", "6000");
    Set("outputState", ".0", "2");
    Run(200000);
    EXPECT_EQ(Get("ipmxinputLabel", ".2.2.3.1"), "Data");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".2.1.3.1"), "239.193.1.3");
    EXPECT_EQ(m_Mem.WritesTo(0x92024).size(), 4u);
    // Both receivers open; only the first writes a version.
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{"open", "version 2", "open"}));
    EXPECT_EQ(Get("ipmxinputConnectionStatus", ".1.1.1.1"), "0");
    EXPECT_EQ(Announcements(), 0u);
}

// Audio is moved to eth1 so that it uses a different interface. The last request is data's, on
// eth0 (index 2).
TEST_F(IpmxInputSourceTest, MembershipRequestsCarryTheKernelsGroupRecordTenMillisecondsApart)
{
    Set("ipmxinputConnector", ".1.1.2.1", "2");
    Start();
    const std::vector<uint8_t> request = m_Igmp.LastGroupRequest();
    ASSERT_EQ(request.size(), 136u);
    // Interface index (host order) at 0; at 8 the family AF_INET, port 0 and the group in
    // network order; zeros elsewhere.
    std::vector<uint8_t> expected(136, 0);
    const uint32_t index = 2;
    std::memcpy(expected.data(), &index, sizeof(index));
    // 2 is AF_INET on Linux; the port bytes at 10-11 stay zero.
    const uint16_t family = 2;
    std::memcpy(expected.data() + 8, &family, sizeof(family));
    const uint8_t group[] = {239, 192, 1, 3};
    std::memcpy(expected.data() + 12, group, sizeof(group));
    EXPECT_EQ(request, expected);
    // Three requests in virtual time, each at least 10 ms after the one before.
    const std::vector<uint64_t> times = m_Igmp.RequestTimes();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], 10u);
    EXPECT_GE(times[2] - times[1], 10u);
    const std::vector<std::string> trace = m_Igmp.Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "join eth1 239.192.1.2"), trace.end());
}

TEST_F(IpmxInputSourceTest, VersionThreeLeavesByAnEmptyIncludeFilterAndOtherVersionsByALeaveRequest)
{
    struct Case {
        const char* version;
        const char* written;
        std::vector<std::string> leave;
    };
    const Case cases[] = {
        {"2", "version 2", {"leave eth0 239.192.1.1"}},
        {"1", "version 1", {"leave eth0 239.192.1.1"}},
        {"3", "version 3", {"filter eth0 239.192.1.1 include {}"}},
    };
    Start(".0.1");
    Start(".0.2");
    // Group 1 is reselected first so video is joined again before the version changes, and the
    // leave then shows the new version's way.
    for (const Case& c : cases) {
        Set("inputselectionIpGroup", ".0", "1");
        m_Events.Take();
        Set("igmpVersion", ".1", c.version);
        EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{c.written})) << "only the first group's receiver writes";
        Set("inputselectionIpGroup", ".0", "2");
        std::vector<std::string> lines = m_Events.Take();
        // Only the first line, the leave itself, is compared.
        lines.resize(1);
        EXPECT_EQ(lines, c.leave) << c.version;
    }
}

// Each failure is checked for its log line and for leaving the rest of the state as it was.
TEST_F(IpmxInputSourceTest, BadInputAndFailuresChangeNothingElse)
{
    TestSupport::LogCapture log("sw.IpmxInputSource.0.1");
    TestSupport::LogCapture hal("sollwind.ipfpgahal");
    IpmxInputSource& input = Start();
    m_Events.Take();

    // A row of no channel, and path 2.
    Set("ipmxinputPort", ".1.1.4.1", "1");
    Write("ipmxinputPort", ".1.2.1.1", "7000");
    EXPECT_TRUE(m_Events.Take().empty());
    EXPECT_TRUE(log.Contains("IsConfigSupported(): pathChannel Path2 is unsupported"));
    // Path 2 is logged as unsupported yet its applied port is still updated.
    EXPECT_EQ(input.GetStreamConfig(5).applied.port, 7000u);

    // A connector outside 1-3 reaches the driver, which uses the first port.
    Write("ipmxinputConnector", ".1.1.3.1", "4");
    EXPECT_TRUE(hal.Contains("invalid nic 4"));
    std::vector<std::string> entries = m_Events.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "nic0 ch2 on 239.192.1.3:5004 codes 0x551");

    // Unicast and zero addresses ask for no membership: only the old group is left.
    Write("ipmxinputIpAddress", ".1.1.2.1", "192.168.1.50");
    EXPECT_EQ(m_Events.Take(), (std::vector<std::string>{"filter eth0 239.192.1.2 include {}",
                                                         "nic0 ch1 on 192.168.1.50:5004 codes 0x551"}));
    // Zero, unparsable and unicast addresses produce only entry lines for channel 1.
    for (const char* address : {"0.0.0.0", "junk", "192.168.1.51"}) {
        Write("ipmxinputIpAddress", ".1.1.2.1", address);
        for (const std::string& line : m_Events.Take()) {
            EXPECT_EQ(line.rfind("nic0 ch1 on", 0), 0u) << address << ": " << line;
        }
    }

    // A failed join is logged with errno's text and the commit goes on.
    m_Igmp.FailNext("join", ENOBUFS);
    Write("ipmxinputIpAddress", ".1.1.2.1", "239.5.5.5");
    EXPECT_TRUE(log.Contains("Failed to join group: " + std::string(std::strerror(ENOBUFS))));
    EXPECT_FALSE(input.GetStreamConfig(7).applied.igmpJoined);
    EXPECT_EQ(m_Events.Take(),
              (std::vector<std::string>{"nic0 ch1 on 239.5.5.5:5004 codes 0x551", "join eth0 239.5.5.5 failed"}));
    // A failed leave too; the group stays joined.
    m_Igmp.FailNext("filter", EINVAL);
    Write("ipmxinputPort", ".1.1.1.1", "6000");
    EXPECT_TRUE(log.Contains("Failed to leave group (IGMP V3): " + std::string(std::strerror(EINVAL))));
    EXPECT_TRUE(m_Igmp.Joined().count("eth0 239.192.1.1"));
}

// Audio and data triggers write nothing; video's switching trigger sets then clears bit 31 at
// 0x9A090.
TEST_F(IpmxInputSourceTest, SwitchingTriggersStrobeTheirRegistersForVideoOnly)
{
    IpmxInputSource& input = Start();
    m_Mem.ClearLog();
    input.TriggerSwitching(IpmxCommon::IPMX_TYPE_AUDIO);
    input.TriggerFrmBufRdSwitching(IpmxCommon::IPMX_TYPE_DATA);
    EXPECT_TRUE(m_Mem.Log().empty());

    input.TriggerSwitching(IpmxCommon::IPMX_TYPE_VIDEO);
    EXPECT_EQ(m_Mem.WritesTo(0x9A090), (std::vector<uint32_t>{0x80000000, 0}));

    // The read engine switches only in mode 1 (0x97154) while bit 0 of 0x971D8 is clear.
    struct Case {
        uint32_t mode;
        uint32_t status;
        std::vector<uint32_t> writes;
    };
    // Only mode 1 with status bit 0 clear switches: 20 (0x14), then 20 with bit 31 set, then 20
    // again. A status of 0x10 has bit 0 clear, but mode 2 still blocks the write.
    const Case cases[] = {{1, 0, {20, 0x80000014, 20}}, {1, 1, {}}, {0, 0, {}}, {2, 0x10, {}}};
    for (const Case& c : cases) {
        m_Mem.Poke(0x97154, c.mode);
        m_Mem.Poke(0x971D8, c.status);
        // The register is zeroed first, so the written 20 is not read back from it.
        m_Mem.Poke(0x97158, 0);
        m_Mem.ClearLog();
        input.TriggerFrmBufRdSwitching(IpmxCommon::IPMX_TYPE_VIDEO);
        EXPECT_EQ(m_Mem.WritesTo(0x97158), c.writes) << c.mode << " " << c.status;
    }
}

// Even though the version file cannot be written, the receiver keeps version 2 and leaves with a
// leave request.
TEST_F(IpmxInputSourceTest, AVersionThatCannotBeWrittenIsLoggedAndKeptForLeaves)
{
    TestSupport::LogCapture log("sw.IpmxInputSource.0.1");
    Start();
    m_Igmp.FailNext("version", EACCES);
    Set("igmpVersion", ".1", "2");
    EXPECT_TRUE(log.Contains("SetIgmpVersion()"));
    EXPECT_TRUE(log.Contains("Failed to run command:echo 2 > /proc/sys/net/ipv4/conf/all/force_igmp_version."));
    m_Events.Take();
    Set("inputselectionIpGroup", ".0", "2");
    const std::vector<std::string> lines = m_Events.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "leave eth0 239.192.1.1");
}

// Without a socket each of the three joins fails with EBADF, yet all three entries are still
// programmed on.
TEST_F(IpmxInputSourceTest, WithoutASocketEveryRequestFailsAndIsLoggedWhileTheLogicIsProgrammed)
{
    TestSupport::LogCapture log("sw.IpmxInputSource.0.1");
    m_Igmp.FailOpen();
    Start();
    EXPECT_TRUE(log.Contains("Socket creation failed!"));
    EXPECT_EQ(log.Count("Failed to join group: " + std::string(std::strerror(EBADF))), 3u);
    const std::vector<std::string> entries = m_Events.Entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find(" on ") != std::string::npos; }),
              3);
    Set("inputselectionIpGroup", ".0", "2");
    // Nothing was recorded as joined, so switching video off tries no leave.
    EXPECT_EQ(log.Count("Failed to leave group"), 0u) << "nothing was joined";
}

// A second thread polls status and sends announcements while the main thread alternates connector
// and address and commits, 50 rounds in all.
TEST_F(IpmxInputSourceTest, StatusAndAnnouncementsRunBesideCommitsOnOtherThreads)
{
    IpmxInputSource& input = Start();
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load()) {
            input.UpdateStatus();
            input.SendGratuitousArp();
        }
    });
    for (int i = 0; i < 50; ++i) {
        Write("ipmxinputConnector", ".1.1.1.1", i % 2 ? "1" : "2");
        Set("networkadapterIpAddress", ".1", i % 2 ? "192.168.1.100" : "192.168.100.1");
        m_Csf.Engine().BroadcastCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    }
    stop = true;
    poller.join();
    // Round 49 is odd, so the last commit puts video back on connector 1 with address
    // 192.168.1.100.
    EXPECT_EQ(input.GetStreamConfig(4).applied.ifaceName, "eth0");
    EXPECT_EQ(input.GetStreamConfig(4).applied.ifaceIp.ToString(), "192.168.1.100");
}

} // namespace

} // namespace IpmxInputSourceTestFile

namespace IpmxInputSourceTestFile {

namespace {

// The first commit of every channel names the row's own port only: the driver never hears of
// port "none".
TEST_F(IpmxInputSourceTest, TheFirstCommitClearsNoChannelOnAPortItNeverUsed)
{
    // 5000 ms covers the first commit and two status polls, and none of them reaches the driver
    // with an invalid port.
    TestSupport::LogCapture hal("sollwind.ipfpgahal");
    Start();
    Run(5000);
    EXPECT_EQ(hal.Count("invalid nic"), 0u);
}

} // namespace

} // namespace IpmxInputSourceTestFile
