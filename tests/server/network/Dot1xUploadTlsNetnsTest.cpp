#include "network/Dot1xSupplicant.h"
// The uploads against real peers: a CA certificate, a client certificate and its encrypted key
// (made by the openssl CLI) are handed to the component as the upload facility does, and the
// real wpa_supplicant (Debian wpasupplicant), started by the commit the uploads end in, must
// authenticate with EAP-TLS from the stored files against hostapd (Debian hostapd, wired driver,
// EAP server checking the client certificate) on a veth pair. pkill is a recording stand-in, so
// the forced kill by name never reaches another test's supplicant; the one started here is
// ended through its pid file. Needs root; skipped without it or without the programs.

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

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace Dot1xUploadTlsNetnsTestFile {

namespace {

using TestSupport::ChildProcess;

constexpr const char* KEY_PASSWORD = "key pass";
constexpr const char* SUCCESS = "CTRL-EVENT-EAP-SUCCESS";

// The upload facility's hand-over; the status the component answered.
std::string Upload(TestSupport::CsfFixture& csf, const char* target, const std::string& hostFile,
                   const std::string& name)
{
    const std::string path = std::string("/mnt/upload/") + target;
    std::filesystem::copy_file(hostFile, csf.Root()(path));
    const CSF::COid row = CSF::COid::Str2Oid(target, false);
    CSF::CServerDataEngine& engine = csf.Engine();
    (void)engine.UpdateVar("uploadFileStatus", row, "2", false, CSF::CParam(), false);
    (void)engine.UpdateVar("uploadFilePath", row, path);
    (void)engine.UpdateVar("uploadFileName", row, name);
    (void)engine.UpdateVar("uploadProcessFile", row, "0", false, CSF::CParam(), false);
    (void)engine.UpdateVar("uploadProcessFile", row, "1");
    return csf.Get("uploadFileStatus", row.OidStr());
}

TEST(Dot1xUploadTlsNetnsTest, UploadedCertificatesAndKeyAuthenticateWithEapTlsAgainstHostapd)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    for (const char* program : {"hostapd", "wpa_supplicant", "openssl"}) {
        if (ChildProcess::FindProgram(program).empty()) {
            GTEST_SKIP() << program << " not installed (scripts/setup installs hostapd, wpasupplicant, openssl)";
        }
    }
    TestSupport::TempRoot dir;
    const TestSupport::TestCertificates pki(dir.Path(), KEY_PASSWORD);
    ASSERT_TRUE(pki.Made()) << pki.Error();
    TestSupport::WiredAuthenticator hostapd(dir, pki, "dot1xtls", "\"unit\" TLS\n");
    if (!hostapd.IsUp()) {
        GTEST_SKIP() << hostapd.SkipReason();
    }
    ASSERT_TRUE(hostapd.Start()) << hostapd.Log();

    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    const TestSupport::TempRoot& root = csf.Root();
    for (const char* d : {"/tmp", "/run", "/mnt/upload"}) {
        root.MkDir(d);
    }
    ASSERT_TRUE(root.LinkHostProgram("wpa_supplicant"));
    root.MakeRecordingProgram("/usr/bin/pkill");
    ASSERT_EQ(::symlink("/proc", root("/proc").c_str()), 0);
    CSF::CParam adapter(CSF::CParam::TYPE_OBJECT);
    adapter["networkadapterName"] = CSF::CParam("eth0");
    (void)csf.Engine().InsertRow("NetworkAdapter", CSF::COid(".0"), CSF::COid(".1"), adapter);
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"dot1xsupplicantEnable", "1"},
                                      {"dot1xsupplicantEapType", "2"},
                                      {"dot1xsupplicantUserName", "unit"},
                                      {"dot1xsupplicantPrivateKeyPassword", KEY_PASSWORD},
                                      {"dot1xsupplicantServerCertificateEnable", "1"}}) {
        (void)csf.Engine().UpdateVar(name, ".1", value);
    }

    XP::CManualClockScope clock;
    XP::CSchedule schedule("test");
    auto supplicant = std::make_unique<Dot1xSupplicant>(csf.Server(), schedule);
    EXPECT_EQ(Upload(csf, "CaCert", pki.Path("ca.pem"), "ca.pem"), "1");
    EXPECT_EQ(Upload(csf, "ClientCert", pki.Path("client.pem"), "unit.pem"), "1");
    EXPECT_EQ(Upload(csf, "PrivateKey", pki.Path("client.key"), "unit.key"), "1");
    // Each upload committed; the last commit's request is the one left.
    XP::CClock::Advance(Dot1xSupplicant::REQUEST_DELAY_MS);
    EXPECT_EQ(schedule.RunDue(), 1u);

    const std::string log = "/tmp/wpa_supplicant_eth0.log";
    const bool success =
        TestSupport::WaitFor([&] { return root.Exists(log) && root.ReadFile(log).find(SUCCESS) != std::string::npos; },
                             std::chrono::seconds(30));
    EXPECT_TRUE(success) << (root.Exists(log) ? root.ReadFile(log) : "no log") << root.ReadFile("/tmp/ieee8021x.conf")
                         << "\nhostapd:\n"
                         << hostapd.Log();
    const std::string config = root.ReadFile("/tmp/ieee8021x.conf");
    for (const char* stored : {"/var/config/access/caCert/ca.pem", "/var/config/access/clientCert/unit.pem",
                               "/var/config/access/privateKey/unit.key"}) {
        EXPECT_NE(config.find(root(stored)), std::string::npos) << stored << "\n" << config;
    }
    ASSERT_TRUE(root.Exists("/run/wpa_supplicant_eth0.pid"));
    const pid_t pid = std::stoi(root.ReadFile("/run/wpa_supplicant_eth0.pid"));

    supplicant.reset();
    EXPECT_TRUE(TestSupport::WaitFor([&] { return ::kill(pid, 0) != 0; })) << "wpa_supplicant " << pid << " still runs";
}

} // namespace

} // namespace Dot1xUploadTlsNetnsTestFile
