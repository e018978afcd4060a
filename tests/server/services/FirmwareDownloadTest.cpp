#include "services/SollwindUpdate.h"
// The remote package download with the real wget against local HTTP servers (one serving the
// package, one answering 404, a port where nothing listens): the file status of failing and
// winning alternatives, the installation and restart after a valid download, only one file
// left at the final name, the MD5 of the taken-over file against curl's, wget's arguments and
// nice value and refused locations that never reach it (a recording stand-in), an invalid
// package, a second request beside the first one's workers and an updater that goes away while
// its workers still download.
#include "support/FirmwareHttpServer.h"
#include "support/FirmwarePackage.h"
#include "support/FirmwareUnit.h"
#include "support/LogCapture.h"
#include "support/RefusingPort.h"
#include "support/VarRecorder.h"
#include "support/WaitFor.h"
#include "csf/CServerDataEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace FirmwareDownloadTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::FirmwareHttpServer;
using TestSupport::FirmwarePackage;
using TestSupport::FirmwareUnit;
using TestSupport::LogCapture;
using TestSupport::RefusingPort;
using TestSupport::VarRecorder;
using TestSupport::WaitFor;

constexpr char FAILED[] = "Get the remote ftp file failed.";
constexpr auto DOWNLOAD_WAIT = std::chrono::seconds(30);

// Notes, at the moment the file status becomes 3, how many download failures were logged.
class FailureWitness : public CSF::IManagedEventSink {
public:
    FailureWitness(CSF::CServerDataEngine& engine, const LogCapture& log) : m_Engine(engine), m_Log(log)
    {
        (void)m_Engine.RegisterVarSink("updateFileStatus", this, ".0");
    }
    ~FailureWitness() override { (void)m_Engine.UnregisterVarSink("updateFileStatus", this, ".0"); }
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        if (newVal == "3") {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_FailuresAtThree.push_back(m_Log.Count(FAILED));
        }
    }
    std::vector<size_t> FailuresAtThree()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_FailuresAtThree;
    }

private:
    CSF::CServerDataEngine& m_Engine;
    const LogCapture& m_Log;
    std::mutex m_Lock;
    std::vector<size_t> m_FailuresAtThree;
};

// "first,...,last" as a brace group's pieces.
std::string Pieces(int first, int last)
{
    std::string pieces;
    for (int i = first; i <= last; ++i) {
        pieces += (i == first ? "" : ",") + std::to_string(i);
    }
    return pieces;
}

std::string HostOf(const FirmwareHttpServer& server)
{
    return "127.0.0.1:" + std::to_string(server.Port());
}

// md5sum's digest of a host file; a test failure and "" when md5sum failed.
std::string HostMd5(const std::string& hostPath)
{
    std::string out;
    EXPECT_EQ(FirmwarePackage::RunHost({"md5sum", "--", hostPath}, &out), 0) << hostPath;
    return out.substr(0, 32);
}

class FirmwareDownloadTest : public ::testing::Test {
protected:
    FirmwareDownloadTest()
    {
        EXPECT_TRUE(m_Unit.Root().LinkHostProgram("wget"));
        m_Served = m_Unit.Root()("/tmp/www");
        fs::create_directories(m_Unit.Root()("/tmp/empty"));
        m_Package = FirmwarePackage("1.2.0", "R-KTX-4", "sollwind-1.2.0").Build(m_Served);
        m_PackageName = fs::path(m_Package).filename().string();
        // What an earlier request left shown, so that the download's 0 is seen as a change.
        (void)Engine().UpdateVar("updateFileStatus", ".0", "2", false, CSF::CParam(), false);
        m_Status = std::make_unique<VarRecorder>(Engine(), "updateFileStatus", ".0");
        m_Updater = std::make_unique<SollwindUpdate>(Engine());
    }

    ~FirmwareDownloadTest() override
    {
        // Nothing of a request may run on into the next test.
        if (m_Updater) {
            EXPECT_TRUE(WaitFor([&] { return m_Updater->DownloadWorkers() == 0; }, DOWNLOAD_WAIT));
        }
    }

    CSF::CServerDataEngine& Engine() { return m_Unit.Csf().Engine(); }
    void Request(const std::string& pattern) { EXPECT_TRUE(m_Unit.Set("updateRemoteFtpPath", pattern).Ok()); }
    std::vector<std::string> Statuses() const { return m_Status->Values(); }
    bool WorkersDone()
    {
        return WaitFor([&] { return m_Updater->DownloadWorkers() == 0; }, DOWNLOAD_WAIT);
    }
    bool Rebooted()
    {
        return WaitFor([&] { return !m_Unit.Calls("reboot.sh").empty(); }, DOWNLOAD_WAIT);
    }
    std::vector<std::string> Uploads() const { return m_Unit.List("/mnt/upload"); }

    // Replaces the linked wget by a stand-in that keeps each call's arguments in a file of its
    // own (concurrent calls would interleave in one) and ends with the status given.
    void UseRecordingWget(int exitStatus = 0)
    {
        m_Unit.Root().MkDir("/tmp/wget-calls");
        m_Unit.Root().MkDir("/tmp/wget-sched");
        // Fields 19, 40 and 41 of the process's stat line: nice value, real-time priority and
        // scheduling policy, inherited from the worker.
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_Unit.Root()("/tmp/wget-calls") +
                                   "/'$$\ncut -d' ' -f19,40,41 /proc/$$/stat > '" + m_Unit.Root()("/tmp/wget-sched") +
                                   "/'$$\nexit " + std::to_string(exitStatus) + "\n";
        ::unlink(m_Unit.Root()("/usr/bin/wget").c_str());
        m_Unit.Root().WriteFile("/usr/bin/wget", script);
        fs::permissions(m_Unit.Root()("/usr/bin/wget"), fs::perms::owner_all);
    }
    // Nice value, real-time priority and policy of each call of the stand-in.
    std::vector<std::string> WgetScheduling() const
    {
        std::vector<std::string> lines;
        for (const auto& name : m_Unit.List("/tmp/wget-sched")) {
            lines.push_back(m_Unit.Root().ReadFile("/tmp/wget-sched/" + name));
        }
        return lines;
    }
    // The argument vectors the stand-in received, one per call.
    std::vector<std::vector<std::string>> WgetCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& name : m_Unit.List("/tmp/wget-calls")) {
            std::ifstream in(m_Unit.Root()("/tmp/wget-calls/" + name));
            std::vector<std::string> argv;
            for (std::string line; std::getline(in, line);) {
                argv.push_back(line);
            }
            calls.push_back(argv);
        }
        return calls;
    }

    FirmwareUnit m_Unit;
    RefusingPort m_Refusing;
    std::string m_Served;
    std::string m_Package;
    std::string m_PackageName;
    std::unique_ptr<VarRecorder> m_Status;
    std::unique_ptr<SollwindUpdate> m_Updater;
};

TEST(FirmwareDownloadPatternTest, BraceGroupGivesOneUrlPerNonEmptyPieceAndMalformedGroupsAreRefused)
{
    struct Case_t {
        const char* pattern;
        bool accepted;
        std::vector<std::string> urls;
    };
    const Case_t cases[] = {
        {"http://{a,b}/p.tar", true, {"http://a/p.tar", "http://b/p.tar"}},
        {"http://{,a,,b,}/p.tar", true, {"http://a/p.tar", "http://b/p.tar"}},
        {"{http://a/x.tar,ftp://b/y.tar}", true, {"http://a/x.tar", "ftp://b/y.tar"}},
        {"http://h/p.tar", true, {"http://h/p.tar"}},
        {"http://{}/p.tar", true, {}},
        {"http://{,,}/p.tar", true, {}},
        {"http://{a}/{b,c}.tar", true, {"http://a/{b,c}.tar"}},
        {"http://}a,b{/p.tar", false, {}},
        {"http://{a,b/p.tar", false, {}},
        {"http://a,b}/p.tar", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls{"left over"};
        EXPECT_EQ(CImageUpdate::ExpandRemotePattern(c.pattern, urls), c.accepted) << c.pattern;
        EXPECT_EQ(urls, c.urls) << c.pattern;
    }
}

TEST(FirmwareDownloadPatternTest, OnlyHttpHttpsAndFtpLocationsAreFetched)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://h/p.tar", true},        {"https://h/p.tar", true},
        {"ftp://h/p.tar", true},         {"HTTPS://h/p.tar", true},
        {"file:///etc/passwd", false},   {"-e robots=off", false},
        {"--output-document=/x", false}, {"ftps://h/p.tar", false},
        {"http:/h/p.tar", false},        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ(CImageUpdate::IsDownloadUrl(url), accepted) << url;
    }
}

TEST_F(FirmwareDownloadTest, BothAlternativesFailingPublishThreeOnceAfterTheSecondFailure)
{
    LogCapture log("CImageUpdate");
    FailureWitness witness(Engine(), log);
    FirmwareHttpServer notFound(m_Unit.Root()("/tmp/empty"), /*held=*/true);
    Request("http://{" + m_Refusing.Host() + "," + HostOf(notFound) + "}/" + m_PackageName);

    // The refused connection has failed while the 404 is still held back.
    ASSERT_TRUE(WaitFor([&] { return log.Count(FAILED) == 1 && notFound.Requests() == 1; }, DOWNLOAD_WAIT));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0"}));
    notFound.Release();
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }, DOWNLOAD_WAIT));
    ASSERT_TRUE(WorkersDone());

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "3"}));
    EXPECT_EQ(witness.FailuresAtThree(), (std::vector<size_t>{2}));
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
    EXPECT_TRUE(m_Unit.Calls("reboot.sh").empty());
}

TEST_F(FirmwareDownloadTest, FastFailureAndSuccessInstallTheWinnerAndRestartOnceItIsInstalled)
{
    LogCapture log("CImageUpdate");
    // Held until the refused connection has failed: a failure that comes after the winner's
    // rename is no failure of the request and is not logged, and under load the other wget may
    // well start late.
    FirmwareHttpServer server(m_Served, /*held=*/true);
    Request("http://{" + m_Refusing.Host() + "," + HostOf(server) + "}/" + m_PackageName);
    ASSERT_TRUE(WaitFor([&] { return log.Count(FAILED) == 1 && server.Requests() == 1; }, DOWNLOAD_WAIT));
    server.Release();

    ASSERT_TRUE(Rebooted());
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(log.Count(FAILED), 1u);
    EXPECT_EQ(m_Unit.Get("updateCompletionCode"), "1");
    EXPECT_EQ(m_Unit.Get("updateStage"), "3");
    EXPECT_EQ(m_Unit.ActiveTarget(), "sollwind-1.2.0");
    EXPECT_EQ(m_Unit.Calls("reboot.sh").size(), 1u);
    EXPECT_EQ(Uploads(), (std::vector<std::string>{m_PackageName}));
}

TEST_F(FirmwareDownloadTest, PatternWithoutBracesIsOneLocationAndTheTakenOverFileIsWhatCurlGets)
{
    FirmwareHttpServer server(m_Served);
    const std::string url = server.Url("/" + m_PackageName);
    Request(url);

    ASSERT_TRUE(Rebooted());
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "1"}));
    const std::string taken = m_Unit.Root()("/mnt/upload/" + m_PackageName);
    ASSERT_TRUE(fs::exists(taken));
    const std::string fetched = m_Unit.Root()("/tmp/curl-fetched");
    ASSERT_EQ(FirmwarePackage::RunHost({"curl", "-sf", "-o", fetched, "--", url}), 0) << url;
    EXPECT_EQ(HostMd5(taken), HostMd5(fetched));
}

TEST_F(FirmwareDownloadTest, SlowAndFastSuccessLeaveOneFileUnderThePatternsNameAndNoTemporary)
{
    LogCapture log("CImageUpdate");
    FirmwareHttpServer slow(m_Served, /*held=*/true);
    FirmwareHttpServer fast(m_Served);
    // The pattern's last '/' lies inside the group: the local name is what follows it as written.
    Request("http://{," + HostOf(slow) + "/" + m_PackageName + ",," + HostOf(fast) + "/" + m_PackageName + ",}");
    const std::string localName = m_PackageName + ",}";

    ASSERT_TRUE(Rebooted());
    // The slow alternative is still being fetched: the winner did not wait for it.
    EXPECT_TRUE(WaitFor([&] { return slow.Requests() == 1 && m_Updater->DownloadWorkers() == 1; }, DOWNLOAD_WAIT));
    slow.Release();
    ASSERT_TRUE(WorkersDone());

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(log.Count(FAILED), 0u) << "an empty piece was fetched";
    EXPECT_EQ(m_Unit.Get("updateCompletionCode"), "1");
    ASSERT_EQ(Uploads(), (std::vector<std::string>{localName}));
    EXPECT_EQ(HostMd5(m_Unit.Root()("/mnt/upload/" + localName)), HostMd5(m_Package));
}

TEST_F(FirmwareDownloadTest, InvalidDownloadedPackageIsDeletedWithItsCheckStatusAndNotInstalled)
{
    const std::string dir = m_Unit.Root()("/tmp/invalid");
    const std::string other = FirmwarePackage("1.2.0", "R-KTX-2", "sollwind-1.2.0").Build(dir);
    std::ofstream(dir + "/junk.tar") << "no archive\n";
    const std::pair<std::string, const char*> cases[] = {
        {"junk.tar", "5"},
        {fs::path(other).filename().string(), "4"},
    };
    FirmwareHttpServer server(dir);
    for (const auto& [name, expected] : cases) {
        // A fresh updater per request: each run of the download thread takes one request.
        m_Updater = std::make_unique<SollwindUpdate>(Engine());
        (void)Engine().UpdateVar("updateFileStatus", ".0", "2", false, CSF::CParam(), false);
        VarRecorder status(Engine(), "updateFileStatus", ".0");
        Request("http://{" + m_Refusing.Host() + "," + HostOf(server) + "}/" + name);
        ASSERT_TRUE(WaitFor([&] { return status.Values().size() == 2; }, DOWNLOAD_WAIT)) << name;
        ASSERT_TRUE(WorkersDone()) << name;
        EXPECT_EQ(status.Values(), (std::vector<std::string>{"0", expected})) << name;
        EXPECT_TRUE(Uploads().empty()) << name << " left " << testing::PrintToString(Uploads());
    }
    m_Updater.reset();
    EXPECT_EQ(m_Unit.Get("updateStage"), "0");
    EXPECT_EQ(m_Unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR);
    EXPECT_TRUE(m_Unit.Calls("reboot.sh").empty());
}

TEST_F(FirmwareDownloadTest, SecondRequestHasItsOwnFlagAndCountBesideTheFirstOnesWorker)
{
    FirmwareHttpServer slow(m_Served, /*held=*/true);
    Request(slow.Url("/" + m_PackageName));
    ASSERT_TRUE(WaitFor([&] { return slow.Requests() == 1; }, DOWNLOAD_WAIT));

    Request("http://" + m_Refusing.Host() + "/" + m_PackageName);
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }, DOWNLOAD_WAIT));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "3"}));
    // The second request's worker leaves just after it published its 3; the first one's stays.
    EXPECT_TRUE(WaitFor([&] { return m_Updater->DownloadWorkers() == 1u; }, DOWNLOAD_WAIT))
        << m_Updater->DownloadWorkers();

    slow.Release();
    ASSERT_TRUE(Rebooted());
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "3", "1"}));
    EXPECT_EQ(m_Unit.Get("updateCompletionCode"), "1");
}

TEST_F(FirmwareDownloadTest, RefusedLocationsNeverReachWgetAndPublishThree)
{
    UseRecordingWget();
    const std::string here = "http://" + m_Refusing.Host();
    const std::string patterns[] = {
        "-e{use_proxy=on,robots=off}/pkg.tar",
        "--execute=robots=off",
        "file:///etc/passwd",
        "{file:///etc/passwd," + here + "/passwd}",
        here + "/{a,b/pkg.tar",
        here + "/}a,b{/pkg.tar",
        here + "/pkg/",
        here + "/..",
        // One alternative more than the running count can hold.
        here + "/{" + Pieces(1, 256) + "}.tar",
    };
    for (const auto& pattern : patterns) {
        m_Updater = std::make_unique<SollwindUpdate>(Engine());
        (void)Engine().UpdateVar("updateFileStatus", ".0", "2", false, CSF::CParam(), false);
        VarRecorder status(Engine(), "updateFileStatus", ".0");
        LogCapture log("CImageUpdate");
        Request(pattern);
        ASSERT_TRUE(WaitFor([&] { return status.Values().size() == 2; }, DOWNLOAD_WAIT)) << pattern;
        EXPECT_EQ(status.Values(), (std::vector<std::string>{"0", "3"})) << pattern;
        EXPECT_TRUE(log.Contains("refused download")) << pattern;
        m_Updater.reset();
        EXPECT_TRUE(WgetCalls().empty()) << pattern;
    }
}

TEST_F(FirmwareDownloadTest, WgetGetsItsOptionsThenTheLocationAfterDoubleDashInATemporaryFileEach)
{
    UseRecordingWget();
    Request("http://127.0.0.1:{,8001,,8002,}/dir/pkg.tar");
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }, DOWNLOAD_WAIT));
    ASSERT_TRUE(WorkersDone());

    const auto calls = WgetCalls();
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::string> urls;
    std::set<std::string> files;
    for (const auto& argv : calls) {
        ASSERT_EQ(argv.size(), 6u) << testing::PrintToString(argv);
        EXPECT_EQ(argv[0], "-O");
        EXPECT_EQ(fs::path(argv[1]).parent_path(), fs::path(m_Unit.Root()("/mnt/upload")));
        EXPECT_NE(fs::path(argv[1]).filename(), "pkg.tar");
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end() - 1),
                  (std::vector<std::string>{"--tries=6", "--timeout=10", "--"}));
        files.insert(argv[1]);
        urls.insert(argv[5]);
    }
    EXPECT_EQ(files.size(), 2u) << "the workers shared a file";
    if (::geteuid() == 0) {
        // Workers under the normal policy run one step above normal priority.
        EXPECT_EQ(WgetScheduling(), (std::vector<std::string>{"-1 0 0\n", "-1 0 0\n"}));
    }
    EXPECT_EQ(urls, (std::set<std::string>{"http://127.0.0.1:8001/dir/pkg.tar", "http://127.0.0.1:8002/dir/pkg.tar"}));
    // The stand-in wrote nothing: the winner's empty file is no package and is deleted.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "5"}));
    EXPECT_TRUE(Uploads().empty()) << testing::PrintToString(Uploads());
}

TEST_F(FirmwareDownloadTest, EmptyBraceGroupStartsNoWorkerAndLeavesStatusZero)
{
    UseRecordingWget();
    LogCapture log("CImageUpdate");
    Request("http://127.0.0.1:{,,}/pkg.tar");
    ASSERT_TRUE(WaitFor([&] { return log.Contains("no download alternative"); }, DOWNLOAD_WAIT));
    m_Updater.reset();

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(WgetCalls().empty());
}

TEST_F(FirmwareDownloadTest, ManyAlternativesFailingAtOncePublishThreeOnceAfterTheLastFailure)
{
    UseRecordingWget();
    // Without the download directory every worker fails at once, before it could run wget, so
    // early workers end while later ones are still being started.
    fs::remove_all(m_Unit.Root()("/mnt/upload"));
    LogCapture log("CImageUpdate");
    FailureWitness witness(Engine(), log);
    Request("http://127.0.0.1:{" + Pieces(1, 200) + "}/pkg.tar");
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() >= 2; }, DOWNLOAD_WAIT));
    ASSERT_TRUE(WorkersDone());

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", "3"}));
    EXPECT_EQ(witness.FailuresAtThree(), (std::vector<size_t>{200}));
    EXPECT_TRUE(WgetCalls().empty());
}

TEST_F(FirmwareDownloadTest, WorkersOfARealTimeRequestRunUnderItsPolicyAtPriorityOne)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a real-time policy needs root";
    }
    UseRecordingWget();
    // The download thread takes its policy from the thread that starts it.
    std::thread client([&] {
        sched_param param{};
        param.sched_priority = 10;
        ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param), 0);
        Request("http://127.0.0.1:{8001,8002}/pkg.tar");
    });
    client.join();
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }, DOWNLOAD_WAIT));
    ASSERT_TRUE(WorkersDone());

    // SCHED_FIFO is policy 1; the nice value stays the caller's (not 0 when the tests run under nice).
    const std::string line = std::to_string(::getpriority(PRIO_PROCESS, 0)) + " 1 1\n";
    EXPECT_EQ(WgetScheduling(), (std::vector<std::string>{line, line}));
}

TEST_F(FirmwareDownloadTest, UpdaterGoneWhileItsWorkerDownloadsLeavesOnlyTheWorkerDeletingItsFile)
{
    FirmwareHttpServer slow(m_Served, /*held=*/true);
    Request(slow.Url("/" + m_PackageName));
    ASSERT_TRUE(WaitFor([&] { return slow.Requests() == 1; }, DOWNLOAD_WAIT));
    ASSERT_EQ(Uploads().size(), 1u);

    m_Updater.reset();
    slow.Release();
    EXPECT_TRUE(WaitFor([&] { return Uploads().empty(); }, DOWNLOAD_WAIT))
        << "left behind: " << testing::PrintToString(Uploads());

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(m_Unit.Get("updateCompletionCode"), "0");
    EXPECT_TRUE(m_Unit.Calls("reboot.sh").empty());
}

} // namespace

} // namespace FirmwareDownloadTestFile
