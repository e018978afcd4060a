/*
 * Tests drive a PtpController through a fixture that owns the parameter server, a manual clock, a
 * schedule and a fake memory adapter behind a register window, and hands the controller a
 * RecordingBridge. The test and the bridge share one BridgeRecord. Each bridge call appends a line
 * of text to it, the status reads answer from its presence and offset fields, and the subscribed
 * master callback is kept there so tests can fire master events the way the stack would. Start
 * builds the controller, and Settle waits until a new presence read shows a status refresh before
 * collecting the other calls. Sample sets the record's answers and calls UpdateStatus directly, so
 * its effects are visible as soon as it returns.
 */
#include "network/PtpController.h"

// Covers the PTP controller over a recording bridge, the product's parameter definitions and a
// recording register window: the start on the unit's own address and MAC, which setting
// changes restart the protocol and which only reconfigure it, the texts it ignores or reads
// leniently, the status refresh and the precise-lock output of both unit modes, the master
// rows (counted per sender of one grandmaster, a sender moving when its grandmaster changes,
// the followed sender's values shown), the grandmaster named only by the followed master
// through a change-over, the identity texts, and a destruction while the stack's thread keeps
// delivering master events.
#include "network/PtpControllerBridge.h"
#include "support/CaseName.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace PtpControllerTestFile {

namespace {

using Info_t = IBrantelInterface::BrantePtpMasterInfo_t;

// The MACs of adapters .1 and .2, which the expected call lists repeat; adapter .3's MAC appears
// only in the constructor.
const char* const ETH0_MAC = "00:1b:21:00:00:01";
const char* const ETH1_MAC = "00:1b:21:00:00:02";

// What the controller asked of the bridge, in order, and what the bridge answers. The master
// callback runs under its own lock, as the stack runs it under its API lock: taking the
// callback back waits for one in flight.
struct BridgeRecord {
    // Guards the call list and the three status answers. It is separate from callbackLock, so
    // recording a call never waits for a master callback in flight.
    std::mutex lock;
    std::vector<std::string> calls;
    // What GetPtpPresence and GetSampleOffset answer; the fixture's Sample writes them under the
    // lock.
    bool presence = false;
    int32_t seconds = 0;
    int32_t nanoseconds = 0;

    // Held across every callback call in Fire and while SubscribeMasterCbFunc swaps the callback.
    // Clearing the callback therefore returns only after any call in flight has finished, and any
    // later Fire sees null.
    std::mutex callbackLock;
    IBrantelInterface::MasterCb_t callback = nullptr;
    void* context = nullptr;

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    // The calls other than the status reads, and forgets them.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        for (const std::string& call : calls) {
            // Status reads are left out because scheduled refreshes add them at times the test
            // does not control; otherwise every expectation would depend on how many refreshes
            // ran.
            if (call != "presence" && call != "offset") {
                taken.push_back(call);
            }
        }
        // The status reads are dropped too, so a later Count("presence") sees only reads made
        // after this Take.
        calls.clear();
        return taken;
    }
    // Counts exact matches only; Settle uses it on "presence" to notice a new status refresh.
    size_t Count(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const std::string& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    // Returns false once the controller has cleared its callback, and the storm thread stops on
    // that. The callback runs with callbackLock held, as the stack runs it under its API lock.
    bool Fire(Info_t info, IBrantelInterface::BrantelPtpMasterEventType_e event)
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        if (callback == nullptr) {
            return false;
        }
        callback(context, info, event);
        return true;
    }
};

// Turns each bridge call into a line of text. The small integer arguments are promoted to int
// before std::to_string, so domain 127 is recorded as "domain 127" rather than as a character, and
// interval -3 as "interval -3".
class RecordingBridge : public PtpControllerBridge {
public:
    explicit RecordingBridge(std::shared_ptr<BridgeRecord> record) : m_Record(std::move(record)) {}

    void StartSynchronization(const std::string& name, uint32_t port) override
    {
        m_Record->Add("start " + name + " " + std::to_string(port));
    }
    void StopSynchronization() override { m_Record->Add("stop"); }
    void SetGrandMasterDomain(unsigned char domain) override { m_Record->Add("domain " + std::to_string(domain)); }
    void SetPtpLogAnnounceInterval(signed char interval) override
    {
        m_Record->Add("interval " + std::to_string(interval));
    }
    void SetBrantelLogLevel(unsigned level) override { m_Record->Add("level " + std::to_string(level)); }
    void SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac) override
    {
        m_Record->Add("address " + address.ToString() + " " + mac.ToString());
    }
    // The read is recorded first and then answered from the record under its lock; Take hides
    // these entries.
    bool GetPtpPresence() override
    {
        m_Record->Add("presence");
        std::lock_guard<std::mutex> guard(m_Record->lock);
        return m_Record->presence;
    }
    void GetSampleOffset(int32_t& seconds, int32_t& nanoseconds) override
    {
        m_Record->Add("offset");
        std::lock_guard<std::mutex> guard(m_Record->lock);
        seconds = m_Record->seconds;
        nanoseconds = m_Record->nanoseconds;
    }
    // The callback is swapped under callbackLock before the call is recorded, so once "callback
    // cleared" is in the list, no Fire can still be inside the old callback.
    void SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Record->callbackLock);
            m_Record->callback = callback;
            m_Record->context = context;
        }
        m_Record->Add(callback ? "callback set" : "callback cleared");
    }

private:
    std::shared_ptr<BridgeRecord> m_Record;
};

// Builds a master report with fixed values: priorities 128 and 127, class 248, accuracy 0xFE and
// time source 0xA0, marked as the followed master. The source MAC is left zero. The row test
// expects these back as 128, 127, 248, 254, 160 and 00-00-00-00-00-00.
Info_t Master(uint64_t identity, uint8_t domain, const char* source)
{
    Info_t info = {};
    info.domainNumber = domain;
    info.ptpmasterSrcIpAddress = XP::CIpAddress(source).ToUInt32();
    info.priority1 = 128;
    info.priority2 = 127;
    info.clockIdentity = identity;
    info.clockClass = 248;
    info.clockAccuracy = 0xFE;
    info.timeSource = 0xA0;
    info.isSyncMaster = 1;
    return info;
}

// Three adapter rows, .1 to .3 with indexes 0 to 2, give ptpPortConnector 1 to 3 something to
// select. The controller itself exists only after Build.
class PtpControllerTest : public ::testing::Test {
protected:
    PtpControllerTest()
        : m_Csf(TestSupport::ProductDefinitions()), m_Window(m_Mem), m_Record(std::make_shared<BridgeRecord>())
    {
        Adapter(".1", "0", "10.0.0.61", ETH0_MAC);
        Adapter(".2", "1", "10.1.0.61", ETH1_MAC);
        Adapter(".3", "2", "10.2.0.61", "00:1b:21:00:00:04");
    }
    // Destroys the controller in the destructor body, while the record, schedule, clock and server
    // it uses are all still alive.
    ~PtpControllerTest() override { m_Controller.reset(); }

    // Writes the index, address and MAC of one networkadapter row; the engine's results are
    // ignored.
    void Adapter(const char* inst, const char* index, const char* address, const char* mac)
    {
        (void)m_Csf.Engine().UpdateVar("networkadapterIndex", CSF::COid(inst), index);
        (void)m_Csf.Engine().UpdateVar("networkadapterIpAddress", CSF::COid(inst), address);
        (void)m_Csf.Engine().UpdateVar("networkadapterMacAddress", CSF::COid(inst), mac);
    }

    // Builds the controller in a unit mode ("1" receiver, "2" transmitter) and returns what
    // its first update asked of the bridge.
    std::vector<std::string> Start(const char* unitMode = "2")
    {
        Build(unitMode);
        return Settle();
    }

    // unitMode is written and the logic image linked before the controller is constructed, so the
    // controller sees the mode from its start. Only "1" picks the rx image; any other value picks
    // tx.
    void Build(const char* unitMode)
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", CSF::COid(".0"), unitMode);
        TestSupport::LinkLogicImage(m_Csf.Root(), std::string(unitMode) == "1" ? "rx" : "tx");
        m_Controller =
            std::make_unique<PtpController>(m_Csf.Server(), m_Schedule, std::make_unique<RecordingBridge>(m_Record));
    }

    // What the controller asked since the last look, once its schedule has run everything
    // posted so far: a status refresh runs after those, and time is moved until one has.
    std::vector<std::string> Settle()
    {
        // The baseline is taken before the wait, so a presence read that has already happened
        // cannot satisfy it.
        const size_t before = m_Record->Count("presence");
        EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Record->Count("presence") > before; }));
        // Collects the non-status calls and clears the list, so the next Settle shows only later
        // calls.
        return m_Record->Take();
    }

    // Sets what the next status reads answer, then runs one refresh on the test thread rather than
    // through the schedule, so each Sample feeds exactly one sample.
    void Sample(bool locked, int32_t seconds, int32_t nanoseconds)
    {
        {
            std::lock_guard<std::mutex> guard(m_Record->lock);
            m_Record->presence = locked;
            m_Record->seconds = seconds;
            m_Record->nanoseconds = nanoseconds;
        }
        m_Controller->UpdateStatus();
    }

    TestSupport::CsfFixture m_Csf;
    // Time moves only when a test or Settle advances it, so scheduled status refreshes run only
    // when asked.
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"unused"};
    TestSupport::FakeMemAdapter m_Mem;
    // Built from m_Mem, which is declared before it; the lock tests read the output registers back
    // through m_Mem.
    TestSupport::ScopedFpgaWindow m_Window;
    std::shared_ptr<BridgeRecord> m_Record;
    std::unique_ptr<PtpController> m_Controller;
};

using Calls = std::vector<std::string>;

// The full restart on adapter .1 with the default settings, in this order: stop, address and MAC,
// start on eth0 port 0, domain 127, announce interval 0.
const Calls RESTART_ETH0 = {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "start eth0 0", "domain 127", "interval 0"};

} // namespace

TEST_F(PtpControllerTest, StartsOnTheUnitsOwnAddressAndMacBeforeTheStackMakesItsIdentity)
{
    // The subscription and log level come once, before the same restart sequence a setting change
    // produces.
    const Calls expected = {"callback set", "level 2",    "stop",      "address 10.0.0.61 00:1b:21:00:00:01",
                            "start eth0 0", "domain 127", "interval 0"};
    EXPECT_EQ(Start(), expected);
    // Before any lock the state reads 2; the status test shows it turning to 1 on a locked sample.
    EXPECT_EQ(m_Csf.Get("ptpState", ".1"), "2");
    EXPECT_EQ(m_Csf.Get("ptpDomain", ".1"), "127");
}

namespace {

// One write to row .1 of a parameter, and the bridge calls expected from the next Settle; an empty
// list means the controller acted on nothing.
struct SettingCase_t {
    const char* name;
    const char* value;
    Calls expected;
};

// Gives readable parameter text in gtest failure messages.
std::ostream& operator<<(std::ostream& os, const SettingCase_t& c)
{
    return os << c.name << "=" << c.value;
}

// Each case shows a worked value. "7abc" reads as 7, and "300" becomes 44 (300 − 256). "127"
// equals the current domain, so nothing happens. Sync mode 3 only stops, while 0, false and true
// change nothing on a running protocol. Connectors 2 and 3 move to adapters .2 and .3 with their
// own address and MAC. Connector 4 has no adapter, so it restarts without a start and keeps the
// old address. Connector 0 and false change nothing, and a log level change sends only the level.
const SettingCase_t SETTING_CASES[] = {
    {"ptpDomain", "5", {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "start eth0 0", "domain 5", "interval 0"}},
    {"ptpDomain", "7abc", {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "start eth0 0", "domain 7", "interval 0"}},
    {"ptpDomain", "300", {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "start eth0 0", "domain 44", "interval 0"}},
    {"ptpDomain", "127", {}},
    {"ptpLogAnnounceInterval",
     "-3",
     {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "start eth0 0", "domain 127", "interval -3"}},
    {"ptpSyncMode", "3", {"stop"}},
    {"ptpSyncMode", "0", {}},
    {"ptpSyncMode", "false", {}},
    {"ptpSyncMode", "true", {}},
    {"ptpPortConnector",
     "2",
     {"stop", "address 10.1.0.61 00:1b:21:00:00:02", "start eth1 1", "domain 127", "interval 0"}},
    {"ptpPortConnector",
     "3",
     {"stop", "address 10.2.0.61 00:1b:21:00:00:04", "start eth2 2", "domain 127", "interval 0"}},
    {"ptpPortConnector", "4", {"stop", "address 10.0.0.61 00:1b:21:00:00:01", "domain 127", "interval 0"}},
    {"ptpPortConnector", "0", {}},
    {"ptpPortConnector", "false", {}},
    {"ptpLogLevel", "9", {"level 9"}},
};

class PtpControllerSettingTest : public PtpControllerTest, public ::testing::WithParamInterface<SettingCase_t> {};

} // namespace

TEST_P(PtpControllerSettingTest, ASettingRestartsTheProtocolOnlyWhenItsStoredValueChanges)
{
    (void)Start();
    const SettingCase_t& c = GetParam();
    // Every write, "7abc" and "300" included, must be accepted by the definitions; what the
    // controller makes of the value shows in the recorded calls.
    ASSERT_TRUE(m_Csf.Set(c.name, ".1", c.value).IsSuccess());
    EXPECT_EQ(Settle(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, PtpControllerSettingTest, ::testing::ValuesIn(SETTING_CASES),
                         TestSupport::NamedBy([](const SettingCase_t& c) {
                             const std::string value = c.value;
                             // Builds the case name from the parameter and the value; a value that
                             // starts with '-' gets "minus" in front of it, for example
                             // ptpLogAnnounceInterval and "-3" give
                             // ptpLogAnnounceInterval_minus-3.
                             return std::string(c.name) + "_" + (value[0] == '-' ? "minus" + value : value);
                         }));

TEST_F(PtpControllerTest, SyncModeBackToOneStartsAgainAfterMode3StoppedIt)
{
    (void)Start();
    ASSERT_TRUE(m_Csf.Set("ptpSyncMode", ".1", "3").IsSuccess());
    EXPECT_EQ(Settle(), Calls{"stop"});
    // Here "true" gives a full restart because mode 3 had stopped the protocol; in the setting
    // cases the same value did nothing to a protocol that was already running.
    ASSERT_TRUE(m_Csf.Set("ptpSyncMode", ".1", "true").IsSuccess());
    EXPECT_EQ(Settle(), RESTART_ETH0);
}

TEST_F(PtpControllerTest, TheSelectedAdaptersAddressReconfiguresAndItsMacRestarts)
{
    (void)Start();
    (void)m_Csf.Engine().UpdateVar("networkadapterIpAddress", CSF::COid(".1"), "10.0.0.62");
    // An address change on the selected adapter reconfigures without a stop or start: domain and
    // interval first, then the new address with the unchanged MAC.
    EXPECT_EQ(Settle(), (Calls{"domain 127", "interval 0", "address 10.0.0.62 00:1b:21:00:00:01"}));

    (void)m_Csf.Engine().UpdateVar("networkadapterIpAddress", CSF::COid(".2"), "10.1.0.62");
    (void)m_Csf.Engine().UpdateVar("networkadapterMacAddress", CSF::COid(".2"), "00:1b:21:00:00:09");
    // Adapter .2 is not the selected port, so neither its address nor its MAC leads to a call.
    EXPECT_EQ(Settle(), Calls{});

    // A new MAC gives a new clock identity only through a new start.
    (void)m_Csf.Engine().UpdateVar("networkadapterMacAddress", CSF::COid(".1"), "00:1b:21:00:00:03");
    EXPECT_EQ(Settle(),
              (Calls{"stop", "address 10.0.0.62 00:1b:21:00:00:03", "start eth0 0", "domain 127", "interval 0"}));
}

TEST_F(PtpControllerTest, APortWithoutAnAddressWaitsAndStartsOnceTheAdapterHasOne)
{
    Adapter(".1", "0", "0.0.0.0", ETH0_MAC);
    EXPECT_EQ(Start(), (Calls{"callback set", "level 2", "stop", "domain 127", "interval 0"}));
    (void)m_Csf.Engine().UpdateVar("networkadapterIpAddress", CSF::COid(".1"), "10.0.0.61");
    EXPECT_EQ(Settle(), RESTART_ETH0);
}

namespace {

// A run of repeat identical samples (the seconds are always 0), followed by the output state
// expected after the run.
struct LockStep_t {
    int repeat;
    bool locked;
    int32_t nanoseconds;
    bool on; // output after the step
};

struct LockCase_t {
    const char* unitMode;
    std::vector<LockStep_t> steps;
};

std::ostream& operator<<(std::ostream& os, const LockCase_t& c)
{
    return os << "unit mode " << c.unitMode;
}

// Receiver: 16 samples at 400 ns leave the output off, and the 17th (−400) turns it on. After
// that, 2000 ns keeps it on and 100001 ns turns it off, and the 2000 ns sample that follows does
// not count, because 17 more at 0 are needed. Transmitter: 9999 ns counts, 50000 ns keeps the
// output on, 100001 ns turns it off, and 17 samples at 2000 turn it on again. An unlocked sample
// turns either output off.
const LockCase_t LOCK_CASES[] = {
    {"1",
     {{16, true, 400, false},
      {1, true, -400, true},
      {1, true, 2000, true},
      {1, true, 100001, false},
      {1, true, 2000, false},
      {17, true, 0, true},
      {1, false, 0, false}}},
    {"2",
     {{16, true, 9999, false},
      {1, true, -400, true},
      {1, true, 50000, true},
      {1, true, 100001, false},
      {16, true, 2000, false},
      {1, true, 2000, true},
      {1, false, 0, false}}},
};

class PtpControllerLockTest : public PtpControllerTest, public ::testing::WithParamInterface<LockCase_t> {
protected:
    // Builds the controller and lets exactly one status refresh of its own run to its end (its
    // last write replaces a marker). The clock stands still from then on, so the samples the
    // test feeds are the only ones: Settle's steps of the clock could leave a second refresh due
    // on a slow machine, to run in the middle of them.
    void StartStill(const char* unitMode)
    {
        (void)m_Csf.Engine().UpdateVar("ptpSampleOffsetNS", CSF::COid(".1"), "-1");
        Build(unitMode);
        // Exactly one status period, so one scheduled refresh becomes due.
        XP::CClock::Advance(PtpController::STATUS_PERIOD_MS);
        // 0 is what a refresh writes with presence false, as the status test shows for an unlocked
        // sample, so the −1 marker changing means the refresh has finished.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Csf.Get("ptpSampleOffsetNS", ".1") == "0"; }));
    }
    bool Output(const char* unitMode)
    {
        // The receiver's output is bit 0x8 of register 0x9A098; the transmitter's output is
        // register 0x910A4 reading exactly 1.
        return std::string(unitMode) == "1" ? (m_Mem.Peek(0x9A098) & 0x8u) != 0 : m_Mem.Peek(0x910A4) == 1;
    }
};

} // namespace

TEST_P(PtpControllerLockTest, TheOutputComesOnAtThe17thSampleInsideTheWindowAndGoesOffWithTheLock)
{
    const LockCase_t& c = GetParam();
    StartStill(c.unitMode);
    int step = 0;
    for (const LockStep_t& s : c.steps) {
        for (int i = 0; i < s.repeat; ++i) {
            Sample(s.locked, 0, s.nanoseconds);
        }
        // Checked only after each run, so for a run of 16 the output must still be off after the
        // last sample of it.
        EXPECT_EQ(Output(c.unitMode), s.on) << "step " << step;
        ++step;
    }
    // The other unit mode's output is never touched.
    EXPECT_TRUE(std::string(c.unitMode) == "1" ? m_Mem.WritesTo(0x910A4).empty() : m_Mem.Peek(0x9A098) == 0);
}

// Names the instances UnitMode1 and UnitMode2.
INSTANTIATE_TEST_SUITE_P(UnitModes, PtpControllerLockTest, ::testing::ValuesIn(LOCK_CASES),
                         [](const auto& info) { return "UnitMode" + std::string(info.param.unitMode); });

TEST_F(PtpControllerTest, AReceiverBetween500And9999NsOffDoesNotCallItsVideoLocked)
{
    // Inside the transmitter's window but outside the receiver's: no run of them counts.
    (void)Start("1");
    // Every one of these offsets, of either sign, lies outside ±499 ns, so 20 in a row never turn
    // the output on.
    for (const int32_t offset : {500, -500, 2000, 9999, -9999}) {
        for (int i = 0; i < 20; ++i) {
            Sample(true, 0, offset);
            // Checked after every sample, not only at the end of the run.
            ASSERT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0u) << "sample " << i << " of " << offset << " ns";
        }
    }
    // 499 ns either way is inside: the same run of 17 sets the bit.
    for (int i = 0; i < 17; ++i) {
        // The signs alternate, and the run still counts because the window is the same on both
        // sides of zero.
        Sample(true, 0, i % 2 == 0 ? 499 : -499);
    }
    EXPECT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0x8u);
}

TEST_F(PtpControllerTest, ASecondsOffsetSwitchesTheOutputOffAndARestartClearsIt)
{
    (void)Start("1");
    for (int i = 0; i < 17; ++i) {
        Sample(true, 0, 10);
    }
    ASSERT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0x8u);
    // A whole second of offset turns the output off at once, even with only 10 ns in the
    // nanosecond part.
    Sample(true, 1, 10);
    EXPECT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0u);
    for (int i = 0; i < 17; ++i) {
        Sample(true, 0, 10);
    }
    ASSERT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0x8u);
    // The domain change restarts the protocol, and the restart clears the receiver's bit without
    // any sample.
    ASSERT_TRUE(m_Csf.Set("ptpDomain", ".1", "5").IsSuccess());
    (void)Settle();
    EXPECT_EQ(m_Mem.Peek(0x9A098) & 0x8u, 0u);
}

TEST_F(PtpControllerTest, ARestartTakesATransmittersLockedFlagBackThatNoLaterSampleWouldClear)
{
    (void)Start("2");
    for (int i = 0; i < 17; ++i) {
        Sample(true, 0, 10);
    }
    ASSERT_EQ(m_Mem.Peek(0x910A4), 1u);
    ASSERT_TRUE(m_Csf.Set("ptpDomain", ".1", "5").IsSuccess());
    (void)Settle();
    // The restart itself writes the transmitter's register back to 0.
    EXPECT_EQ(m_Mem.Peek(0x910A4), 0u);
    Sample(false, 0, 0);
    // An unlocked sample after the restart leaves it at 0.
    EXPECT_EQ(m_Mem.Peek(0x910A4), 0u);
}

TEST_F(PtpControllerTest, StatusShowsTheOffsetAndReferenceClockOnlyWhileLocked)
{
    (void)Start();
    // A master in the unit's own domain 127, marked as followed, gives the controller an identity
    // for the reference-clock text.
    ASSERT_TRUE(m_Record->Fire(Master(0x001B21FFFE123456ull, 127, "10.0.0.1"), IBrantelInterface::BRANTEL_MASTER_NEW));
    Sample(true, 0, -250);
    EXPECT_EQ(m_Csf.Get("ptpState", ".1"), "1");
    EXPECT_EQ(m_Csf.Get("ptpSampleOffsetS", ".1"), "0");
    EXPECT_EQ(m_Csf.Get("ptpSampleOffsetNS", ".1"), "-250");
    // The reference-clock text is the dashed identity followed by the domain in decimal.
    EXPECT_EQ(m_Csf.Get("ptpRefClock", ".1"), "ptp=IEEE1588-2008:00-1B-21-FF-FE-12-34-56:127");
    // Unlocked, both offsets show 0 even though the bridge answers 3 s and 7 ns, and the reference
    // clock goes back to "".
    Sample(false, 3, 7);
    EXPECT_EQ(m_Csf.Get("ptpState", ".1"), "2");
    EXPECT_EQ(m_Csf.Get("ptpSampleOffsetS", ".1"), "0");
    EXPECT_EQ(m_Csf.Get("ptpSampleOffsetNS", ".1"), "0");
    EXPECT_EQ(m_Csf.Get("ptpRefClock", ".1"), "");
}

TEST_F(PtpControllerTest, MasterRowsAreInsertedUpdatedAndRemovedWithTheirLastSender)
{
    (void)Start();
    // 0x001B21FFFE123456: low 32 bits 4262605910, high 32 bits 1778175.
    const std::string row = ".4262605910.1778175";
    const Info_t first = Master(0x001B21FFFE123456ull, 127, "10.0.0.1");
    Info_t second = Master(0x001B21FFFE123456ull, 127, "10.0.0.2");
    ASSERT_TRUE(m_Record->Fire(first, IBrantelInterface::BRANTEL_MASTER_NEW));
    EXPECT_EQ(m_Csf.Get("ptpmasterDomainNumber", row), "127");
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", row), "10.0.0.1");
    // The master report leaves the source MAC at zero, so the row shows six zero pairs.
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcMacAddress", row), "00-00-00-00-00-00");
    EXPECT_EQ(m_Csf.Get("ptpmasterPriority1", row), "128");
    EXPECT_EQ(m_Csf.Get("ptpmasterPriority2", row), "127");
    // The identity column holds the whole 64-bit value in decimal: 1778175 × 2^32 + 4262605910 =
    // 7637207734170710. The row key holds the same value split into two words, low word first.
    EXPECT_EQ(m_Csf.Get("ptpmasterClockIdentity", row), "7637207734170710");
    EXPECT_EQ(m_Csf.Get("ptpmasterClockClass", row), "248");
    EXPECT_EQ(m_Csf.Get("ptpmasterClockAccuracy", row), "254");
    EXPECT_EQ(m_Csf.Get("ptpmasterTimeSource", row), "160");
    EXPECT_EQ(m_Csf.Get("ptpmasterIsSyncMaster", row), "1");
    EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), "00-1B-21-FF-FE-12-34-56");

    // A second sender of the same grandmaster shares the row instead of adding one.
    ASSERT_TRUE(m_Record->Fire(second, IBrantelInterface::BRANTEL_MASTER_NEW));
    second.priority1 = 100;
    ASSERT_TRUE(m_Record->Fire(second, IBrantelInterface::BRANTEL_MASTER_CHANGED));
    // A change reported by the second sender shows in the shared row.
    EXPECT_EQ(m_Csf.Get("ptpmasterPriority1", row), "100");

    // The first sender falls silent: the grandmaster is still heard through the second.
    ASSERT_TRUE(m_Record->Fire(first, IBrantelInterface::BRANTEL_MASTER_GONE));
    EXPECT_EQ(m_Csf.Get("ptpmasterClockIdentity", row), "7637207734170710");
    ASSERT_TRUE(m_Record->Fire(second, IBrantelInterface::BRANTEL_MASTER_GONE));
    // Once the last sender has gone, the row is removed and the read gives a null value.
    EXPECT_TRUE(m_Csf.Engine().GetVar("csf.server", "ptpmasterClockIdentity", CSF::COid(row), false).Val().IsNull());
}

TEST_F(PtpControllerTest, AMasterOfAnotherDomainGetsARowButNotTheCurrentIdentity)
{
    (void)Start();
    ASSERT_TRUE(m_Record->Fire(Master(0x0011223344556677ull, 4, "10.0.0.3"), IBrantelInterface::BRANTEL_MASTER_NEW));
    // The row key for 0x0011223344556677: low word 0x44556677 = 1146447479, high word 0x00112233 =
    // 1122867.
    EXPECT_EQ(m_Csf.Get("ptpmasterDomainNumber", ".1146447479.1122867"), "4");
    // Domain 4 is not the unit's 127, so the row appears but the current identity stays empty.
    EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), "");
    Sample(true, 0, 0);
    // Even locked, no reference clock is named without a current identity.
    EXPECT_EQ(m_Csf.Get("ptpRefClock", ".1"), "");

    // A master of the own domain timing out still names itself before its row goes.
    ASSERT_TRUE(m_Record->Fire(Master(0x00000000000000ABull, 127, "10.0.0.4"), IBrantelInterface::BRANTEL_MASTER_GONE));
    // A GONE event in the own domain still sets the current identity, and the next locked sample
    // names it in the reference clock.
    EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), "00-00-00-00-00-00-00-AB");
    Sample(true, 0, 0);
    EXPECT_EQ(m_Csf.Get("ptpRefClock", ".1"), "ptp=IEEE1588-2008:00-00-00-00-00-00-00-AB:127");
}

// 0x00000000000000A1 and 0x00000000000000B2 as row instances (low 32 bits, high 32 bits).
const char* const ROW_A = ".161.0";
const char* const ROW_B = ".178.0";
constexpr uint64_t GRANDMASTER_A = 0xA1;
constexpr uint64_t GRANDMASTER_B = 0xB2;

// A master report in domain 127 from the given source; followed sets isSyncMaster to 1, otherwise
// 0.
Info_t Heard(uint64_t identity, const char* source, bool followed)
{
    Info_t info = Master(identity, 127, source);
    info.isSyncMaster = followed ? 1 : 0;
    return info;
}

TEST_F(PtpControllerTest, ASenderWhoseGrandmasterChangesMovesToTheNewGrandmastersRow)
{
    (void)Start();
    // Lists the PtpMaster row keys in the order GetGroups returns them; the expectations rely on
    // A's row coming before B's.
    const auto rows = [&] {
        const CSF::CParam list =
            m_Csf.Engine().GetGroups("csf.server", {"PtpMaster"}, CSF::COid(".1")).Val()["PtpMaster"];
        std::vector<std::string> keys;
        for (size_t i = 0; i < list.Length(); ++i) {
            keys.push_back(list.GetKey(i));
        }
        return keys;
    };
    // Two boundary clocks relay grandmaster A; the first one's own master changes to B.
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_NEW));
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "10.0.0.2", false), IBrantelInterface::BRANTEL_MASTER_NEW));
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_B, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_CHANGED));
    EXPECT_EQ(rows(), (std::vector<std::string>{ROW_A, ROW_B}));
    EXPECT_EQ(m_Csf.Get("ptpmasterClockIdentity", ROW_B), "178");
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", ROW_B), "10.0.0.1");
    EXPECT_EQ(m_Csf.Get("ptpmasterIsSyncMaster", ROW_B), "1");
    // A is still heard through the second clock, which is not the one followed.
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", ROW_A), "10.0.0.2");
    EXPECT_EQ(m_Csf.Get("ptpmasterIsSyncMaster", ROW_A), "0");
    EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), "00-00-00-00-00-00-00-B2");

    // Now the second one moves too: A is heard no more.
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_B, "10.0.0.2", false), IBrantelInterface::BRANTEL_MASTER_CHANGED));
    EXPECT_EQ(rows(), (std::vector<std::string>{ROW_B}));
    // With no sender left under A, its row is gone.
    EXPECT_TRUE(m_Csf.Engine().GetVar("csf.server", "ptpmasterClockIdentity", CSF::COid(ROW_A), false).Val().IsNull());
    // Each falls silent under the grandmaster it announced last.
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_B, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_GONE));
    EXPECT_EQ(rows(), (std::vector<std::string>{ROW_B}));
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", ROW_B), "10.0.0.2");
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_B, "10.0.0.2", false), IBrantelInterface::BRANTEL_MASTER_GONE));
    EXPECT_TRUE(rows().empty());

    // Masters reported without a source address cannot be told apart as senders: none of
    // them takes another one's row away.
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "0.0.0.0", false), IBrantelInterface::BRANTEL_MASTER_NEW));
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_B, "0.0.0.0", false), IBrantelInterface::BRANTEL_MASTER_NEW));
    EXPECT_EQ(rows(), (std::vector<std::string>{ROW_A, ROW_B}));
}

TEST_F(PtpControllerTest, ASharedRowKeepsTheSyncMarkOfTheFollowedSenderUntilItFallsSilent)
{
    (void)Start();
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_NEW));
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "10.0.0.2", false), IBrantelInterface::BRANTEL_MASTER_NEW));
    Info_t other = Heard(GRANDMASTER_A, "10.0.0.2", false);
    other.clockClass = 6;
    // A change from the sender that is not followed leaves the shared row showing the followed
    // sender's values.
    ASSERT_TRUE(m_Record->Fire(other, IBrantelInterface::BRANTEL_MASTER_CHANGED));
    EXPECT_EQ(m_Csf.Get("ptpmasterIsSyncMaster", ROW_A), "1");
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", ROW_A), "10.0.0.1");
    EXPECT_EQ(m_Csf.Get("ptpmasterClockClass", ROW_A), "248");
    // The followed sender goes: the row shows what the remaining one reported.
    ASSERT_TRUE(m_Record->Fire(Heard(GRANDMASTER_A, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_GONE));
    EXPECT_EQ(m_Csf.Get("ptpmasterIsSyncMaster", ROW_A), "0");
    EXPECT_EQ(m_Csf.Get("ptpmasterSrcIpAddress", ROW_A), "10.0.0.2");
    // With the followed sender gone, the row takes the clock class 6 that the remaining sender
    // reported last.
    EXPECT_EQ(m_Csf.Get("ptpmasterClockClass", ROW_A), "6");
}

TEST_F(PtpControllerTest, OnlyTheFollowedMasterNamesTheGrandmasterThroughAChangeOver)
{
    (void)Start();
    // Each step: an event of the stack, then the identity the unit names (and, locked, its
    // reference clock).
    struct {
        const char* what;
        Info_t info;
        IBrantelInterface::BrantelPtpMasterEventType_e event;
        const char* named;
    } const steps[] = {
        {"A heard, not yet followed", Heard(GRANDMASTER_A, "10.0.0.1", false), IBrantelInterface::BRANTEL_MASTER_NEW,
         ""},
        {"A followed", Heard(GRANDMASTER_A, "10.0.0.1", true), IBrantelInterface::BRANTEL_MASTER_CHANGED, "A1"},
        {"B appears", Heard(GRANDMASTER_B, "10.0.0.2", false), IBrantelInterface::BRANTEL_MASTER_NEW, "A1"},
        {"A given up", Heard(GRANDMASTER_A, "10.0.0.1", false), IBrantelInterface::BRANTEL_MASTER_CHANGED, "A1"},
        {"B followed", Heard(GRANDMASTER_B, "10.0.0.2", true), IBrantelInterface::BRANTEL_MASTER_CHANGED, "B2"},
        {"A falls silent", Heard(GRANDMASTER_A, "10.0.0.1", false), IBrantelInterface::BRANTEL_MASTER_GONE, "B2"},
        {"B falls silent", Heard(GRANDMASTER_B, "10.0.0.2", true), IBrantelInterface::BRANTEL_MASTER_GONE, "B2"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(m_Record->Fire(step.info, step.event)) << step.what;
        // An empty step.named means no identity is named; otherwise the pair is appended to seven
        // zero pairs, so "A1" gives 00-00-00-00-00-00-00-A1.
        const std::string named = *step.named ? std::string("00-00-00-00-00-00-00-") + step.named : "";
        EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), named) << step.what;
        // A locked sample at every step, so the reference clock is checked against the identity
        // named at that point.
        Sample(true, 0, 0);
        EXPECT_EQ(m_Csf.Get("ptpRefClock", ".1"), named.empty() ? "" : "ptp=IEEE1588-2008:" + named + ":127")
            << step.what;
    }
}

TEST_F(PtpControllerTest, ACallbackWithoutContextDoesNothing)
{
    (void)Start();
    Info_t info = Master(0x0011223344556677ull, 127, "10.0.0.3");
    // The static callback is called directly with a null context; the identity staying empty shows
    // it wrote nothing.
    PtpController::BrantelMasterCb(nullptr, info, IBrantelInterface::BRANTEL_MASTER_NEW);
    EXPECT_EQ(m_Csf.Get("ptpCurrentClockIdentity", ".1"), "");
}

TEST_F(PtpControllerTest, IdentityTextsHaveEightPairsAndTheDomainWithoutLeadingZeros)
{
    (void)Start();
    struct {
        uint64_t identity;
        unsigned char domain;
        const char* dashed;
        const char* refClock;
    } const cases[] = {
        {0x001B21FFFE123456ull, 127, "00-1B-21-FF-FE-12-34-56", "ptp=IEEE1588-2008:00-1B-21-FF-FE-12-34-56:127"},
        {0, 5, "00-00-00-00-00-00-00-00", "ptp=IEEE1588-2008:00-00-00-00-00-00-00-00:5"},
        {0xFFFFFFFFFFFFFFFFull, 0, "FF-FF-FF-FF-FF-FF-FF-FF", "ptp=IEEE1588-2008:FF-FF-FF-FF-FF-FF-FF-FF:0"},
        {0xABCDEF0102030405ull, 255, "AB-CD-EF-01-02-03-04-05", "ptp=IEEE1588-2008:AB-CD-EF-01-02-03-04-05:255"},
    };
    for (const auto& c : cases) {
        // Eight uppercase pairs, with leading zeros kept, for 0, for all ones and for mixed values
        // alike.
        EXPECT_EQ(m_Controller->GetTranslateClockIdentity(c.identity), c.dashed);
        // The domain is written in decimal without padding: 5, 0 and 255.
        EXPECT_EQ(m_Controller->GetRefClock(c.domain, c.identity), c.refClock);
    }
}

TEST_F(PtpControllerTest, DestructionStopsTheProtocolAndTakesTheCallbackBackDuringAStormOfMasterEvents)
{
    (void)Start();
    std::atomic<int> fired{0};
    std::thread storm([&] {
        const IBrantelInterface::BrantelPtpMasterEventType_e kinds[] = {IBrantelInterface::BRANTEL_MASTER_NEW,
                                                                        IBrantelInterface::BRANTEL_MASTER_CHANGED,
                                                                        IBrantelInterface::BRANTEL_MASTER_GONE};
        // Runs until Fire returns false, which happens only after the controller has cleared its
        // callback.
        for (uint64_t i = 0;; ++i) {
            // Cycles the identity through seven values and the event through NEW, CHANGED and
            // GONE, so rows are inserted, updated and removed throughout the storm.
            if (!m_Record->Fire(Master(0x001B21FFFE000000ull + i % 7, 127, "10.0.0.1"), kinds[i % 3])) {
                return;
            }
            ++fired;
        }
    });
    // Over 100 events must have been delivered, so the destruction really happens while events
    // keep coming.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fired.load() > 100; }));
    // The destructor runs on the test thread while the storm thread may be inside the callback.
    m_Controller.reset();
    // join returns because clearing the callback made the next Fire return false.
    storm.join();
    const Calls calls = m_Record->Take();
    ASSERT_GE(calls.size(), 2u);
    // The protocol is stopped first, and only then is the callback taken back, as the last
    // recorded call.
    EXPECT_EQ(calls[calls.size() - 2], "stop");
    EXPECT_EQ(calls.back(), "callback cleared");
}

} // namespace PtpControllerTestFile
