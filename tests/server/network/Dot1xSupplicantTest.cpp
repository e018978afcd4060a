#include "network/Dot1xSupplicant.h"
// Covers the 802.1X supplicant control on a parameter server with the product's definitions
// and virtual time: when commits and the boot turn into requests (one per second at most), the
// argument vectors of the started supplicants, what a stop signals (only processes the kernel
// names wpa_supplicant) and when it falls back to the forced kill, the certificate check, a
// refused transaction, failures logged without a secret. wpa_supplicant and pkill are recording
// stand-ins under the test root, so the real ones never run here.

#include "csf/COp.h"
#include "csf/CServerDataEngine.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Dot1xSupplicantTestFile {

namespace {

using TestSupport::ChildProcess;
using TestSupport::CsfFixture;
using TestSupport::LogCapture;

constexpr const char* CONF = "/tmp/ieee8021x.conf";
constexpr const char* ENABLE_REQUEST = "InsertSupplicantEnableEvent";
constexpr const char* DISABLE_REQUEST = "InsertSupplicantDisableEvent";

class Dot1xSupplicantTest : public ::testing::Test {
protected:
    Dot1xSupplicantTest() : m_Csf(TestSupport::ProductDefinitions()), m_Log("Dot1xSupplicant")
    {
        for (const char* dir : {"/tmp", "/run"}) {
            m_Csf.Root().MkDir(dir);
        }
        m_Csf.Root().MakeRecordingProgram("/usr/sbin/wpa_supplicant");
        m_Csf.Root().MakeRecordingProgram("/usr/bin/pkill");
        AddAdapter(".1", "eth0");
    }
    ~Dot1xSupplicantTest() override { m_Supplicant.reset(); }

    void AddAdapter(const char* row, const char* name)
    {
        CSF::CParam data(CSF::CParam::TYPE_OBJECT);
        data["networkadapterName"] = CSF::CParam(name);
        (void)m_Csf.Engine().InsertRow("NetworkAdapter", CSF::COid(".0"), CSF::COid(row), data);
    }

    // A value as stored before the component starts (a setting saved before a reboot).
    void Store(const std::string& name, const std::string& value) { (void)m_Csf.Engine().UpdateVar(name, ".1", value); }

    void Start() { m_Supplicant = std::make_unique<Dot1xSupplicant>(m_Csf.Server(), m_Schedule); }

    // One client transaction of several writes at ".1".
    CSF::CRet Write(const std::vector<std::pair<std::string, std::string>>& values)
    {
        std::vector<CSF::COp> ops;
        for (const auto& [name, value] : values) {
            ops.emplace_back(name, CSF::COid(".1"), value);
        }
        return m_Csf.Engine().ExecuteTransaction("csf.test", ops);
    }

    // Moves virtual time on and runs, on this thread, what became due.
    void Run(uint64_t ms)
    {
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }

    // What a recording stand-in was called with: one argument per line, "--" after each call.
    std::string Calls(const std::string& program) const
    {
        return m_Csf.Root().Exists("/tmp/" + program + ".calls") ? m_Csf.Root().ReadFile("/tmp/" + program + ".calls")
                                                                 : "";
    }
    bool WaitForCalls(const std::string& program, const std::string& expected)
    {
        const bool seen = TestSupport::WaitFor([&] { return Calls(program) == expected; });
        EXPECT_EQ(Calls(program), expected) << ::testing::PrintToString(m_Log.Lines());
        return seen;
    }

    std::string StartCall(const std::string& name) const
    {
        const auto& root = m_Csf.Root();
        return "-i\n" + name + "\n-D\nwired\n-c\n" + root(CONF) + "\n-B\n-P\n" + root("/run/wpa_supplicant_" + name) +
               ".pid\n-f\n" + root("/tmp/wpa_supplicant_" + name) + ".log\n--\n";
    }

    CsfFixture m_Csf;
    LogCapture m_Log;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    std::unique_ptr<Dot1xSupplicant> m_Supplicant;
};

constexpr const char* FORCED_KILL = "-9\nwpa_supplicant\n--\n";

TEST_F(Dot1xSupplicantTest, OneTransactionGivesOneEnableRequestASecondLater)
{
    Start();
    Run(5000);
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"},
                       {"dot1xsupplicantUserName", "alice"},
                       {"dot1xsupplicantPassword", "s3cret"},
                       {"dot1xsupplicantEapType", "1"}})
                    .IsSuccess());
    Run(999);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 0u);
    Run(1);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 1u);
    // The first start finds no pid file and kills by name first.
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0")));
    EXPECT_EQ(Calls("pkill"), FORCED_KILL);
    EXPECT_EQ(m_Csf.Root().ReadFile(CONF), "network={\n    key_mgmt=IEEE8021X\n    identity=\"alice\"\n    eap=PEAP\n"
                                           "    password=\"s3cret\"\n    phase2=\"auth=MSCHAPV2\"\n}\n");
    Run(10000);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST) + m_Log.Count(DISABLE_REQUEST), 1u);
}

TEST_F(Dot1xSupplicantTest, ANewerCommitWithinTheSecondReplacesTheOlderOne)
{
    Start();
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"}, {"dot1xsupplicantUserName", "first"}}).IsSuccess());
    Run(600);
    ASSERT_TRUE(Write({{"dot1xsupplicantUserName", "second"}}).IsSuccess());
    Run(999);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 0u);
    Run(1);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 1u);
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0")));
    EXPECT_NE(m_Csf.Root().ReadFile(CONF).find("identity=\"second\""), std::string::npos);
    Run(10000);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 1u);
}

TEST_F(Dot1xSupplicantTest, BootQueuesOneEnableRequestOnlyWhenEnabled)
{
    const struct {
        const char* stored;
        size_t requests;
    } cases[] = {{"0", 0}, {"2", 0}, {"1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        m_Log.Clear();
        Store("dot1xsupplicantEnable", c.stored);
        Start();
        Run(999);
        EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 0u);
        Run(1);
        Run(10000);
        EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), c.requests);
        EXPECT_EQ(m_Log.Count(DISABLE_REQUEST), 0u);
        m_Supplicant.reset();
    }
    // Off at boot, then switched on by a client: an enable request after the commit.
    Store("dot1xsupplicantEnable", "0");
    Start();
    m_Log.Clear();
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"}}).IsSuccess());
    Run(1000);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST), 1u);
}

TEST_F(Dot1xSupplicantTest, EachAdapterGetsItsOwnSupplicantWithOneConfiguration)
{
    AddAdapter(".2", "eth1");
    Store("dot1xsupplicantEnable", "1");
    Store("dot1xsupplicantUserName", "unit");
    Start();
    Run(1000);
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0") + StartCall("eth1")));
    EXPECT_NE(m_Csf.Root().ReadFile(CONF).find("identity=\"unit\""), std::string::npos);
}

TEST_F(Dot1xSupplicantTest, FailedStartIsLoggedAndTheNextAdapterStillStarts)
{
    AddAdapter(".2", "eth1");
    m_Csf.Root().MakeRecordingProgram("/usr/sbin/wpa_supplicant", 1);
    Store("dot1xsupplicantEnable", "1");
    Start();
    Run(1000);
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0") + StartCall("eth1")));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Log.Contains("Start Dot1xSupplicant for interface eth1 fail"); }));
    EXPECT_TRUE(m_Log.Contains("Start Dot1xSupplicant for interface eth0 fail"));
}

TEST_F(Dot1xSupplicantTest, ValueThatCannotBeWrittenStartsNoSupplicant)
{
    Start();
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"}, {"dot1xsupplicantPassword", "pass\nphase1=\"x\""}}).IsSuccess());
    Run(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_Log.Contains("Generate8021xConfig failed"); }));
    EXPECT_FALSE(m_Csf.Root().Exists(CONF));
    EXPECT_EQ(Calls("wpa_supplicant"), "");
}

TEST_F(Dot1xSupplicantTest, DisableSignalsTheSupplicantButNeverAnotherProgramAPidFileNames)
{
    AddAdapter(".2", "eth1");
    // The kernel's process table seen from the root, so the component reads the names of these
    // processes; a link named wpa_supplicant gives the first one that name.
    ASSERT_EQ(::symlink("/proc", m_Csf.Root()("/proc").c_str()), 0);
    ASSERT_EQ(::symlink(ChildProcess::FindProgram("sleep").c_str(), m_Csf.Root()("/wpa_supplicant").c_str()), 0);
    ChildProcess supplicant({m_Csf.Root()("/wpa_supplicant"), "600"});
    ChildProcess other({"sleep", "600"});
    ASSERT_TRUE(supplicant.IsStarted() && other.IsStarted());
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        return m_Csf.Root().Exists("/proc/" + std::to_string(supplicant.Pid()) + "/comm") &&
               m_Csf.Root().ReadFile("/proc/" + std::to_string(supplicant.Pid()) + "/comm") == "wpa_supplicant\n";
    }));
    m_Csf.Root().WriteFile("/run/wpa_supplicant_eth0.pid", std::to_string(supplicant.Pid()) + "\n");
    m_Csf.Root().WriteFile("/run/wpa_supplicant_eth1.pid", std::to_string(other.Pid()) + "\n");

    Start();
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "0"}}).IsSuccess());
    Run(1000);
    EXPECT_EQ(m_Log.Count(DISABLE_REQUEST), 1u);
    EXPECT_EQ(supplicant.Wait(std::chrono::seconds(5)), 128 + SIGTERM);
    ASSERT_TRUE(WaitForCalls("pkill", FORCED_KILL));
    EXPECT_EQ(other.Wait(), ChildProcess::STILL_RUNNING);
    EXPECT_TRUE(m_Log.Contains("Stopping Dot1xSupplicant for pid /run/wpa_supplicant_eth1.pid fail"));
    EXPECT_EQ(Calls("wpa_supplicant"), "");
}

TEST_F(Dot1xSupplicantTest, PidFilesWithoutAProcessIdSignalNothingAndAMissingOneKillsByName)
{
    const struct {
        const char* contents; // nullptr: no file
        bool forced;
    } cases[] = {
        {"0\n", false},  {"", false},        {"wpa\n", false},
        {"-1\n", false}, {"12abc\n", false}, {"99999999999999999999\n", false},
        {nullptr, true},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "(none)");
        ::unlink(m_Csf.Root()("/tmp/pkill.calls").c_str());
        ::unlink(m_Csf.Root()("/run/wpa_supplicant_eth0.pid").c_str());
        if (c.contents) {
            m_Csf.Root().WriteFile("/run/wpa_supplicant_eth0.pid", c.contents);
        }
        m_Supplicant->Stop();
        EXPECT_EQ(Calls("pkill"), c.forced ? FORCED_KILL : "");
        EXPECT_EQ(m_Log.Contains("Check pid file /run/wpa_supplicant_eth0.pid fail"), c.forced);
        m_Log.Clear();
    }
}

TEST_F(Dot1xSupplicantTest, CaCertificateLineOnlyWithTheCheckOn)
{
    Store("dot1xsupplicantCaCertificateFile", "/var/config/access/caCert/ca.pem");
    Store("dot1xsupplicantUserName", "alice");
    Start();
    const struct {
        const char* check;
        bool caLine;
    } cases[] = {{"0", false}, {"1", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        ::unlink(m_Csf.Root()("/tmp/wpa_supplicant.calls").c_str());
        ASSERT_TRUE(
            Write({{"dot1xsupplicantEnable", "1"}, {"dot1xsupplicantServerCertificateEnable", c.check}}).IsSuccess());
        Run(1000);
        ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0")));
        const std::string line = "    ca_cert=\"" + m_Csf.Root()("/var/config/access/caCert/ca.pem") + "\"\n";
        EXPECT_EQ(m_Csf.Root().ReadFile(CONF).find(line) != std::string::npos, c.caLine) << m_Csf.Root().ReadFile(CONF);
    }
}

// Takes part in a transaction only to refuse it after the supplicant's operations ran.
class Refuser : public CSF::ICsfHandler {
public:
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused");
    }
};

TEST_F(Dot1xSupplicantTest, RefusedTransactionLeavesTheStoredSettingsInForce)
{
    Refuser refuser;
    (void)m_Csf.Engine().CreateGroup("Refuser", CSF::COid(".1"), &refuser);
    Store("dot1xsupplicantUserName", "alice");
    Start();
    EXPECT_FALSE(
        Write({{"dot1xsupplicantEnable", "1"}, {"dot1xsupplicantUserName", "mallory"}, {"refuserX", "1"}}).IsSuccess());
    Run(5000);
    EXPECT_EQ(m_Log.Count(ENABLE_REQUEST) + m_Log.Count(DISABLE_REQUEST), 0u);

    ASSERT_TRUE(Write({{"dot1xsupplicantEapType", "1"}}).IsSuccess());
    Run(1000);
    // Still off as stored: the refused switch did not take effect either.
    EXPECT_EQ(m_Log.Count(DISABLE_REQUEST), 1u);
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"}}).IsSuccess());
    Run(1000);
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0")));
    EXPECT_NE(m_Csf.Root().ReadFile(CONF).find("identity=\"alice\""), std::string::npos);
}

TEST_F(Dot1xSupplicantTest, PasswordsAreNeverLogged)
{
    Start();
    ASSERT_TRUE(Write({{"dot1xsupplicantEnable", "1"},
                       {"dot1xsupplicantEapType", "2"},
                       {"dot1xsupplicantPassword", "Secret-One"},
                       {"dot1xsupplicantPrivateKeyPassword", "Secret-Two"},
                       {"dot1xsupplicantApply", "1"}})
                    .IsSuccess());
    Run(1000);
    ASSERT_TRUE(WaitForCalls("wpa_supplicant", StartCall("eth0")));
    EXPECT_TRUE(m_Log.Contains("dot1xsupplicantPassword"));
    EXPECT_TRUE(m_Log.Contains("dot1xsupplicantApply"));
    EXPECT_EQ(m_Log.Count("Secret-"), 0u);
}

} // namespace

} // namespace Dot1xSupplicantTestFile

namespace Dot1xSupplicantTestFile {

namespace {

// Before the first start since boot no interface has a pid file: the stop still kills strays
// by name, but says nothing above debug level about the files it did not find.
TEST_F(Dot1xSupplicantTest, MissingPidFilesAreTheNormalStateAndLogNoError)
{
    Start();
    m_Log.Clear();
    m_Supplicant->Stop();
    EXPECT_EQ(Calls("pkill"), FORCED_KILL);
    EXPECT_TRUE(m_Log.Contains("DEBUG") && m_Log.Contains("Check pid file /run/wpa_supplicant_eth0.pid fail"));
    EXPECT_EQ(m_Log.Count("ERROR"), 0u);
}

} // namespace

} // namespace Dot1xSupplicantTestFile
