#include "network/NetworkDaisyChain.h"
// Covers the traffic forwarder switches: client writes reaching the forwarder word 0x9020C
// through the forwarder driver, connectors that must differ, values the driver refuses,
// the stored settings pushed at start-up, after a restart and by the pushers, and an operation
// without a handler. The window is the recording fake; the parameter server runs the product's
// definitions.

#include "csf/COpS.h"
#include "csf/CTxnS.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NetworkDaisyChainTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using TestSupport::LogCapture;

constexpr uint32_t FORWARDER = 0x9020C;
constexpr const char* ENABLE = "networkdaisychainEnable";
constexpr const char* BASE = "networkdaisychainSetBaseConnector";
constexpr const char* BRIDGED = "networkdaisychainSetBridgedConnector";
constexpr const char* MODE = "networkdaisychainTrafficForwardMode";

class NetworkDaisyChainTest : public ::testing::Test {
protected:
    // Builds the driver and the component; the start-up's accesses and driver lines are
    // forgotten unless kept.
    void Start(bool keepStartUp = false)
    {
        m_Window = std::make_unique<FakeMemAdapter>();
        m_Window->Poke(FORWARDER, m_InitialWord);
        m_Hal = std::make_unique<IpFpgaHal>(*m_Window);
        m_Chain = std::make_unique<NetworkDaisyChain>(m_Csf.Server(), *m_Hal);
        if (!keepStartUp) {
            m_Window->ClearLog();
            m_DriverLog.Clear();
        }
    }

    // Settings saved as all zero: no connectors, no mode, off.
    void StoreAllZero()
    {
        for (const char* name : {ENABLE, BASE, BRIDGED, MODE}) {
            (void)m_Csf.Engine().UpdateVar(name, CSF::COid(".1"), "0");
        }
    }

    void Stop()
    {
        m_Chain.reset();
        m_Hal.reset();
    }

    void Set(const char* name, const std::string& value)
    {
        const CSF::CRet ret = m_Csf.Set(name, ".1", value);
        ASSERT_TRUE(ret.IsSuccess()) << name << "=" << value << ": " << ret.Message();
    }

    uint32_t Word() const { return m_Window->Peek(FORWARDER); }

    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    LogCapture m_DriverLog{"sollwind.ipfpgahal"};
    LogCapture m_Log{"sw.NetworkDaisyChain"};
    uint32_t m_InitialWord = 0;
    std::unique_ptr<FakeMemAdapter> m_Window;
    std::unique_ptr<IpFpgaHal> m_Hal;
    std::unique_ptr<NetworkDaisyChain> m_Chain;
};

struct WriteCase_t {
    const char* name;
    const char* value;
    uint32_t word; // the forwarder word afterwards
};

TEST_F(NetworkDaisyChainTest, EachClientWriteProgramsItsBitsOfTheForwarderWord)
{
    StoreAllZero();
    Start();
    ASSERT_EQ(Word(), 0x40000000u); // the driver's remove-local-MAC bit, nothing else yet
    const std::vector<WriteCase_t> cases = {
        {ENABLE, "1", 0xC0000000},          // bit 31
        {BRIDGED, "3", 0xC0000020},         // bridged eth2 in bits 4-7, base 0 taken as eth0
        {BASE, "2", 0xC0000021},            // base eth1 in bits 0-3
        {MODE, "2", 0xE0000021},            // bit 29
        {MODE, "3", 0xD0000021},            // bit 28
        {MODE, "1", 0xC0000021},            // neither
        {BASE, "4294967295", 0xC0000020},   // an unknown connector is port code 0
        {BRIDGED, "2", 0xC0000010},         //
        {ENABLE, "2", 0x40000010},          // off
        {ENABLE, "1", 0xC0000010},          //
        {MODE, "4", 0xC0000010},            // refused by the driver
        {ENABLE, "4294967295", 0x40000010}, // anything but 1 is off
        {MODE, "0", 0x40000010},            // refused by the driver
        {ENABLE, "0", 0x40000010},          //
    };
    for (const auto& c : cases) {
        Set(c.name, c.value);
        EXPECT_EQ(Word(), c.word) << std::hex << c.name << "=" << c.value;
        EXPECT_EQ(m_Csf.Get(c.name, ".1"), c.value) << c.name;
    }
}

TEST_F(NetworkDaisyChainTest, EqualConnectorsAreStoredButNotWrittenAndTheNextChangeComparesWithThem)
{
    Start();
    Set(BASE, "1");
    Set(BRIDGED, "2");
    ASSERT_EQ(Word() & 0xFF, 0x10u);
    m_Window->ClearLog();

    Set(BRIDGED, "1");
    EXPECT_EQ(m_Log.Count("HandleConnectorChange() Base and bridged connectors cannot be the same: "
                          "networkdaisychainSetBridgedConnector"),
              1u);
    EXPECT_TRUE(m_Window->Log().empty());
    EXPECT_EQ(m_Csf.Get(BRIDGED, ".1"), "1");

    Set(BASE, "3");
    EXPECT_EQ(Word() & 0xFF, 0x02u); // base eth2 (code 2), bridged eth0 (code 0)
}

TEST_F(NetworkDaisyChainTest, ModeZeroIsStoredPassedOnRefusedByTheDriverAndExecuted)
{
    Start();
    Set(MODE, "2");
    const uint32_t before = Word();

    CSF::COpS op(CSF::COp(MODE, ".1", "0"));
    CSF::CTxnS txn;
    EXPECT_TRUE(m_Chain->ExecuteOp(op, txn, m_Csf.Engine()).IsSuccess());
    EXPECT_TRUE(op.IsExecuted());
    EXPECT_EQ(m_DriverLog.Count("invalid traffic forward mode"), 1u);
    EXPECT_EQ(Word(), before);

    Set(MODE, "0");
    EXPECT_EQ(m_Csf.Get(MODE, ".1"), "0");
    EXPECT_EQ(Word(), before);
}

TEST_F(NetworkDaisyChainTest, AllZeroAtStartUpGivesTheDriversThreeErrorsAndClearsTheEnableBit)
{
    StoreAllZero();
    m_InitialWord = 0x90000021;
    Start(true);
    EXPECT_EQ(m_DriverLog.Count("invalid nic"), 2u);
    EXPECT_EQ(m_DriverLog.Count("base and bridged connectors cannot be the same (base=0, bridge=0)"), 1u);
    EXPECT_EQ(m_DriverLog.Count("invalid traffic forward mode 0"), 1u);
    // Construction set bit 30; start-up only cleared bit 31, in one read-modify-write.
    EXPECT_EQ(Word(), 0x50000021u);
}

TEST_F(NetworkDaisyChainTest, StoredSettingsAreProgrammedAgainAfterARestart)
{
    Start();
    Set(ENABLE, "1");
    Set(BASE, "1");
    Set(BRIDGED, "3");
    Set(MODE, "3");
    Stop();
    m_Csf.Restart();
    m_DriverLog.Clear();

    Start(true);
    EXPECT_EQ(Word(), 0xD0000020u); // enable, remove-local-MAC, mode 3, bridged eth2, base eth0
    EXPECT_EQ(m_DriverLog.Count("invalid"), 0u);
    EXPECT_EQ(m_DriverLog.Count("cannot be the same"), 0u);
}

TEST_F(NetworkDaisyChainTest, PushersWriteTheStoredSettingsAgain)
{
    Start();
    Set(ENABLE, "1");
    Set(BASE, "3");
    Set(BRIDGED, "2");
    Set(MODE, "2");
    ASSERT_EQ(Word(), 0xE0000012u);
    m_Window->Poke(FORWARDER, 0);
    m_Chain->SetDaisyChainEnable();
    EXPECT_EQ(Word(), 0x80000000u);
    m_Chain->SetConnectors();
    EXPECT_EQ(Word(), 0x80000012u);
    m_Chain->SetTrafficForwardMode();
    EXPECT_EQ(Word(), 0xA0000012u);
}

TEST_F(NetworkDaisyChainTest, AnOperationWithoutHandlerIsLoggedAndNotExecuted)
{
    Start();
    for (const char* label : {"networkdaisychainenable", "networkdaisychainBogus", ""}) {
        m_Log.Clear();
        CSF::COpS op(CSF::COp(label, ".1", "1"));
        CSF::CTxnS txn;
        EXPECT_TRUE(m_Chain->ExecuteOp(op, txn, m_Csf.Engine()).IsSuccess());
        EXPECT_FALSE(op.IsExecuted()) << label;
        EXPECT_EQ(m_Log.Count(std::string("ExecuteOp() No handler registered for op. ") + label), 1u) << label;
    }
    EXPECT_TRUE(m_Window->Log().empty());
}

} // namespace

} // namespace NetworkDaisyChainTestFile

namespace NetworkDaisyChainTestFile {

namespace {

// A unit with nothing saved starts the forwarder off, from eth0 to eth1 in mode 1: settings the
// driver takes without a complaint.
TEST_F(NetworkDaisyChainTest, TheDefaultSettingsAreValidAndStartTheForwarderOff)
{
    m_InitialWord = 0x90000000;
    Start(true);
    EXPECT_EQ(m_DriverLog.Count("invalid"), 0u);
    EXPECT_EQ(m_DriverLog.Count("cannot be the same"), 0u);
    EXPECT_EQ(Word(), 0x40000010u); // remove-local-MAC, mode 1, bridged eth1, base eth0, off
}

} // namespace

} // namespace NetworkDaisyChainTestFile
