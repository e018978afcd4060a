#include "network/Dot1xSupplicant.h"
// The supplicant control with the real wpa_supplicant (Debian wpasupplicant) on a veth pair:
// hostapd (Debian hostapd) with its wired driver and EAP server answers on the peer's end, and
// the unit's end must log "CTRL-EVENT-EAP-SUCCESS" for PEAP/MSCHAPV2 with our file; a stop then
// ends the supplicant through its pid file. The component runs in a child process of this test
// inside a private pid namespace (unshare -p -f --mount-proc), so the forced kill by name, the
// real pkill, only ever sees the processes of that namespace. Needs root; skipped without it
// or without the programs.

#include "csf/CServerDataEngine.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"
#include "support/TempRoot.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"
#include "support/WiredAuthenticator.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Dot1xWiredNetnsTestFile {

namespace {

using TestSupport::ChildProcess;

// Set for the child process: the directory of the certificates.
constexpr const char* INNER_ENV = "SOLLWIND_DOT1X_WIRED_PKI";
constexpr const char* PASSWORD = "pa\"ss\\word";
constexpr const char* SUCCESS = "CTRL-EVENT-EAP-SUCCESS";

std::string Hex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Dot1xWiredNetnsTest, RealSupplicantAuthenticatesOnAVethPairAndStopsThroughItsPidFile)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network and pid namespaces need root";
    }
    for (const char* program : {"hostapd", "wpa_supplicant", "pkill", "unshare", "openssl"}) {
        if (ChildProcess::FindProgram(program).empty()) {
            GTEST_SKIP() << program << " not installed (scripts/setup installs hostapd, wpasupplicant, openssl)";
        }
    }
    TestSupport::TempRoot dir;
    const TestSupport::TestCertificates pki(dir.Path(), "unused");
    ASSERT_TRUE(pki.Made()) << pki.Error();
    TestSupport::WiredAuthenticator hostapd(dir, pki, "dot1x",
                                            "\"alice\" PEAP\n\"alice\" MSCHAPV2 " + Hex(PASSWORD) + " [2]\n");
    if (!hostapd.IsUp()) {
        GTEST_SKIP() << hostapd.SkipReason();
    }
    ASSERT_TRUE(hostapd.Start()) << hostapd.Log();

    // This thread is in the unit's network namespace, so the child is born there.
    ::setenv(INNER_ENV, dir.Path().c_str(), 1);
    std::string output;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status = ChildProcess::Run(
        {"unshare", "-p", "-f", "--mount-proc", "--", self, "--gtest_filter=Dot1xWiredNetnsTest.InsideThePidNamespace"},
        &output, std::chrono::seconds(90));
    ::unsetenv(INNER_ENV);
    EXPECT_EQ(status, 0) << output << "\nhostapd:\n" << hostapd.Log();
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// The part that runs in the private pid namespace; skipped when run on its own.
TEST(Dot1xWiredNetnsTest, InsideThePidNamespace)
{
    const char* pkiDir = std::getenv(INNER_ENV);
    if (!pkiDir || ::getpid() != 1) {
        GTEST_SKIP() << "part of RealSupplicantAuthenticatesOnAVethPairAndStopsThroughItsPidFile";
    }
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    const TestSupport::TempRoot& root = csf.Root();
    for (const char* d : {"/tmp", "/run", "/pki"}) {
        root.MkDir(d);
    }
    ASSERT_TRUE(root.LinkHostProgram("wpa_supplicant"));
    ASSERT_TRUE(root.LinkHostProgram("pkill"));
    ASSERT_EQ(::symlink("/proc", root("/proc").c_str()), 0);
    std::filesystem::copy_file(std::string(pkiDir) + "/ca.pem", root("/pki/ca.pem"));

    CSF::CServerDataEngine& engine = csf.Engine();
    CSF::CParam adapter(CSF::CParam::TYPE_OBJECT);
    adapter["networkadapterName"] = CSF::CParam("eth0");
    (void)engine.InsertRow("NetworkAdapter", CSF::COid(".0"), CSF::COid(".1"), adapter);
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"dot1xsupplicantEnable", "1"},
                                      {"dot1xsupplicantEapType", "1"},
                                      {"dot1xsupplicantUserName", "alice"},
                                      {"dot1xsupplicantPassword", PASSWORD},
                                      {"dot1xsupplicantServerCertificateEnable", "1"},
                                      {"dot1xsupplicantCaCertificateFile", "/pki/ca.pem"}}) {
        (void)engine.UpdateVar(name, ".1", value);
    }

    XP::CManualClockScope clock;
    XP::CSchedule schedule("test");
    auto supplicant = std::make_unique<Dot1xSupplicant>(csf.Server(), schedule);
    XP::CClock::Advance(Dot1xSupplicant::REQUEST_DELAY_MS);
    EXPECT_EQ(schedule.RunDue(), 1u);

    const std::string log = "/tmp/wpa_supplicant_eth0.log";
    const bool success =
        TestSupport::WaitFor([&] { return root.Exists(log) && root.ReadFile(log).find(SUCCESS) != std::string::npos; },
                             std::chrono::seconds(30));
    EXPECT_TRUE(success) << (root.Exists(log) ? root.ReadFile(log) : "no log") << root.ReadFile("/tmp/ieee8021x.conf");
    ASSERT_TRUE(root.Exists("/run/wpa_supplicant_eth0.pid"));
    const pid_t pid = std::stoi(root.ReadFile("/run/wpa_supplicant_eth0.pid"));

    supplicant.reset();
    // The supplicant put itself in the background, so this process, the namespace's first, is
    // its parent and reaps it.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }))
        << "wpa_supplicant " << pid << " still runs";
}

} // namespace

} // namespace Dot1xWiredNetnsTestFile
