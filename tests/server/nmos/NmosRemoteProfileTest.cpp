#include "nmos/NmosSubsystemController.h"
// Remote profiles with the real wget against local HTTP servers and the parameter server's
// profile facility: which alternatives win or fail and what the upload row "Profile" shows,
// locations refused before wget runs, the whole exchange up to the profile applied, temporary
// profiles, and a controller that goes away while a worker still waits on its server.
#include "csf/CProfileService.h"
#include "csf/CServerDataEngine.h"
#include "support/FirmwareHttpServer.h"
#include "support/LogCapture.h"
#include "support/NmosControllerRig.h"
#include "support/RefusingPort.h"
#include "support/VarRecorder.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CRemoteDownload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace NmosRemoteProfileTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::FirmwareHttpServer;
using TestSupport::LogCapture;
using TestSupport::VarRecorder;
using TestSupport::WaitFor;

constexpr char FAILED[] = "Get the remote ftp file failed.";
constexpr char PROFILE[] = R"({"datetimeTimeZone": {".0": "Europe/Paris"}})";
constexpr auto DOWNLOAD_WAIT = std::chrono::seconds(30);

std::string Host(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

class NmosRemoteProfileTest : public ::testing::Test {
protected:
    NmosRemoteProfileTest()
    {
        EXPECT_TRUE(Root().LinkHostProgram("wget"));
        Root().MkDir("/mnt/upload");
        m_Served = Root()("/tmp/www");
        fs::create_directories(m_Served);
        fs::create_directories(Root()("/tmp/empty"));
        (void)Root().WriteFile("/tmp/www/remote1.json", PROFILE);
        (void)Engine().CreateGroup("DateTime", ".0", nullptr);
        m_Profiles = std::make_unique<CSF::CProfileService>(Engine());
        m_Controller = m_Rig.MakeController();
    }
    ~NmosRemoteProfileTest() override
    {
        m_Controller.reset();
        m_Profiles.reset();
        // Nothing of a request may run on into the next test.
        EXPECT_TRUE(WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    }

    const TestSupport::TempRoot& Root() { return m_Rig.Csf().Root(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    std::string Get(const std::string& name, const std::string& inst = ".0") { return m_Rig.Csf().Get(name, inst); }
    // A request with the file status left at 2 before, so that its 0 shows as a change.
    void Request(const std::string& location)
    {
        (void)Engine().UpdateVar("uploadFileStatus", UploadRow(), "2", false, CSF::CParam(), false);
        EXPECT_TRUE(m_Rig.Csf().Set("nmosRemoteProfileFtpPath", ".0", location).Ok()) << location;
    }
    static std::string UploadRow() { return CSF::COid::Str2Oid("Profile", false).OidStr(); }
    bool WorkersDone()
    {
        return WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT);
    }
    std::vector<std::string> Uploads()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root()("/mnt/upload"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TestSupport::NmosControllerRig m_Rig;
    std::string m_Served;
    std::unique_ptr<CSF::CProfileService> m_Profiles;
    std::unique_ptr<NmosSubsystemController> m_Controller;
};

TEST_F(NmosRemoteProfileTest, AlternativesWinOnceOrFailWithThreeOnce)
{
    FirmwareHttpServer serving(m_Served);
    FirmwareHttpServer serving2(m_Served);
    FirmwareHttpServer missing(Root()("/tmp/empty"));
    TestSupport::RefusingPort closed;
    const struct {
        const char* what;
        std::vector<int> ports;
        std::vector<std::string> statuses;
        size_t handedOn;
        size_t failures;
    } CASES[] = {
        {"both answering", {serving.Port(), serving2.Port()}, {"0", "1"}, 1, 0},
        {"one of three", {missing.Port(), closed.Port(), serving.Port()}, {"0", "1"}, 1, 2},
        {"none", {missing.Port(), closed.Port(), missing.Port()}, {"0", "3"}, 0, 3},
    };
    for (const auto& c : CASES) {
        std::string hosts;
        for (int port : c.ports) {
            hosts += (hosts.empty() ? "" : ",") + Host(port);
        }
        VarRecorder status(Engine(), "uploadFileStatus", UploadRow());
        VarRecorder process(Engine(), "uploadProcessFile", UploadRow());
        LogCapture log("sw.nmos.controller");
        Request("http://{" + hosts + "}/remote1.json");
        ASSERT_TRUE(WaitFor([&] { return status.Values().size() == 2; }, DOWNLOAD_WAIT)) << c.what;
        ASSERT_TRUE(WorkersDone()) << c.what;
        EXPECT_EQ(status.Values(), c.statuses) << c.what;
        EXPECT_EQ(process.Values(), std::vector<std::string>(c.handedOn, "1")) << c.what;
        // A source that fails after the winner only lowers the count: at most one warning each,
        // and every one of them when nothing won.
        EXPECT_LE(log.Count(FAILED), c.failures) << c.what;
        if (c.handedOn == 0) {
            EXPECT_EQ(log.Count(FAILED), c.failures) << c.what;
        }
        // The profile service took the file over; no worker's temporary is left.
        EXPECT_TRUE(Uploads().empty()) << c.what << ": " << testing::PrintToString(Uploads());
    }
    EXPECT_EQ(Get("profilelistName", CSF::COid::Str2Oid("remote1", false).OidStr()), "remote1");
}

TEST_F(NmosRemoteProfileTest, LocationsRefusedBeforeWgetRunsAnswerThree)
{
    // The link to the host's wget goes first: the stand-in must not be written through it.
    ASSERT_EQ(::unlink(Root()("/usr/bin/wget").c_str()), 0);
    Root().MakeRecordingProgram("/usr/bin/wget");
    std::string many;
    for (int i = 1; i <= 256; ++i) {
        many += (i == 1 ? "" : ",") + std::to_string(i);
    }
    const std::string LOCATIONS[] = {
        "-O/tmp/x",
        "-Ofile",
        "file:///etc/passwd",
        "http://127.0.0.1:1/{a,b",
        "http://127.0.0.1:1/a}",
        "http://127.0.0.1:1/}{a,b}",
        "http://127.0.0.1:{" + many + "}/p.json",
        "http://127.0.0.1:{,,}/p.json",
        "http://127.0.0.1:1/",
        "http://127.0.0.1:1/..",
    };
    for (const auto& location : LOCATIONS) {
        VarRecorder status(Engine(), "uploadFileStatus", UploadRow());
        Request(location);
        ASSERT_TRUE(WaitFor([&] { return status.Values().size() == 2; }, DOWNLOAD_WAIT)) << location;
        EXPECT_EQ(status.Values(), (std::vector<std::string>{"0", "3"})) << location;
    }
    EXPECT_FALSE(Root().Exists("/tmp/wget.calls")) << Root().ReadFile("/tmp/wget.calls");
}

TEST_F(NmosRemoteProfileTest, DownloadedProfileIsListedAndAppliedUnderItsNameWithoutExtension)
{
    FirmwareHttpServer serving(m_Served);
    TestSupport::RefusingPort closed;
    m_Rig.Csf().Set("datetimeTimeZone", ".0", "UTC");
    m_Controller->Start();
    Request("http://{" + closed.Host() + "," + Host(serving.Port()) + "}/remote1.json");
    ASSERT_TRUE(WaitFor([&] { return Get("profileApplyProfileState") == "1"; }, DOWNLOAD_WAIT))
        << "state " << Get("profileApplyProfileState");
    EXPECT_EQ(Get("datetimeTimeZone"), "Europe/Paris");
    EXPECT_EQ(Get("uploadFileName", UploadRow()), "remote1.json");
    EXPECT_EQ(Get("profilelistName", CSF::COid::Str2Oid("remote1", false).OidStr()), "remote1");
}

TEST_F(NmosRemoteProfileTest, TemporaryProfilesAAndBAreMadeAndOnlyBIsDeleted)
{
    for (const char* value : {"A", "B", "NULL"}) {
        ASSERT_TRUE(m_Rig.Csf().Set("nmosTemporaryProfile", ".0", value).Ok()) << value;
    }
    EXPECT_TRUE(Root().Exists("/var/config/profiles/A.json"));
    EXPECT_FALSE(Root().Exists("/var/config/profiles/B.json"));
    EXPECT_EQ(Get("profilelistName", CSF::COid::Str2Oid("A", false).OidStr()), "A");
    EXPECT_EQ(Get("profilelistName", CSF::COid::Str2Oid("B", false).OidStr()), "");
}

TEST_F(NmosRemoteProfileTest, ControllerGoneWhileAWorkerWaitsReturnsAtOnceAndTheWorkerDeletesItsFile)
{
    FirmwareHttpServer held(m_Served, /*held=*/true);
    VarRecorder status(Engine(), "uploadFileStatus", UploadRow());
    Request(held.Url("/remote1.json"));
    ASSERT_TRUE(WaitFor([&] { return held.Requests() == 1; }, DOWNLOAD_WAIT));
    ASSERT_EQ(Uploads().size(), 1u);

    const auto before = std::chrono::steady_clock::now();
    m_Controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The running download is ended by the stop, not left to run until the server lets go.
    ASSERT_TRUE(WorkersDone());
    held.Release();
    EXPECT_TRUE(Uploads().empty()) << testing::PrintToString(Uploads());
    EXPECT_EQ(status.Values(), (std::vector<std::string>{"0"}));
}

// Locations set back to back, each while the worker still handles the one before: every one gets
// its own outcome, none is dropped or taken twice.
TEST_F(NmosRemoteProfileTest, EveryLocationSetBackToBackGetsExactlyOneOutcome)
{
    // The link to the host's wget goes first: the stand-in must not be written through it.
    ASSERT_EQ(::unlink(Root()("/usr/bin/wget").c_str()), 0);
    Root().MakeRecordingProgram("/usr/bin/wget");
    (void)Engine().UpdateVar("uploadFileStatus", UploadRow(), "2", false, CSF::CParam(), false);
    VarRecorder status(Engine(), "uploadFileStatus", UploadRow());
    constexpr int LOCATIONS = 40;
    for (int i = 0; i < LOCATIONS; ++i) {
        // Refused before wget runs: "0", then "3" at once.
        ASSERT_TRUE(m_Rig.Csf().Set("nmosRemoteProfileFtpPath", ".0", "-O/tmp/x" + std::to_string(i)).Ok());
    }
    ASSERT_TRUE(WaitFor([&] { return status.Values().size() >= 2 * LOCATIONS; }, DOWNLOAD_WAIT))
        << status.Values().size();
    std::vector<std::string> expected;
    for (int i = 0; i < LOCATIONS; ++i) {
        expected.insert(expected.end(), {"0", "3"});
    }
    EXPECT_EQ(status.Values(), expected);
    EXPECT_FALSE(Root().Exists("/tmp/wget.calls"));
}

} // namespace

} // namespace NmosRemoteProfileTestFile
