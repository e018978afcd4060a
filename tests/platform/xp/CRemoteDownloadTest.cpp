#include "xp/CRemoteDownload.h"

// The shared download machinery with the real wget against local HTTP servers: the workers
// fetching at once are bounded across every downloader of the process while every alternative
// still gets its try and every request one outcome, the whole location (password and all)
// reaches wget while no log line shows the password, and the password of every source of a
// location is hidden from what is shown. With a stand-in wget that records its runs and fails
// or holds: a close drops the queue, kills the running wgets and starts none after it, and a
// newer location drops what still waits of the older ones.
#include "support/FirmwareHttpServer.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/UrlPassword.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace CRemoteDownloadTestFile {

namespace {

using namespace std::chrono_literals;

constexpr auto DOWNLOAD_WAIT = 60s;

// One downloader into its own folder of the root, counting its outcomes.
class Downloader {
public:
    Downloader(const TestSupport::TempRoot& root, const std::string& name)
        : m_Log(log4cpp::Category::getInstance("test.download." + name))
    {
        root.MkDir("/mnt/" + name);
        XP::CRemoteDownload::Options_t options;
        options.dir = "/mnt/" + name + "/";
        options.wgetOptions = {"-q", "--tries=1"};
        options.workerName = "dl-" + name;
        m_Download = std::make_unique<XP::CRemoteDownload>(
            m_Log, options, [this](const XP::CRemoteDownload::FtpThreadArgs&) { ++m_Won; }, [this] { ++m_Failed; });
    }

    XP::CRemoteDownload& operator*() { return *m_Download; }
    XP::CRemoteDownload* operator->() { return m_Download.get(); }
    int Won() const { return m_Won.load(); }
    int Failed() const { return m_Failed.load(); }

private:
    log4cpp::Category& m_Log;
    std::atomic<int> m_Won{0};
    std::atomic<int> m_Failed{0};
    std::unique_ptr<XP::CRemoteDownload> m_Download;
};

// "http://127.0.0.1:<port>/{d<first>,...,d<last>}/f.bin"
std::string Location(const TestSupport::FirmwareHttpServer& server, int first, int last)
{
    std::string pieces;
    for (int i = first; i <= last; ++i) {
        pieces += (i == first ? "" : ",") + std::string("d") + std::to_string(i);
    }
    return server.Url("/{" + pieces + "}/f.bin");
}

class CRemoteDownloadTest : public ::testing::Test {
protected:
    CRemoteDownloadTest() { EXPECT_TRUE(m_Root.LinkHostProgram("wget")); }
    ~CRemoteDownloadTest() override
    {
        EXPECT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    }

    TestSupport::TempRoot m_Root;
};

TEST_F(CRemoteDownloadTest, WorkersAtOnceAreBoundAcrossDownloadersAndEveryAlternativeGetsItsTry)
{
    // Only d7 of the first request's twenty alternatives holds the file; the second request's
    // twenty all answer 404.
    m_Root.WriteFile("/tmp/www/d7/f.bin", "payload\n");
    TestSupport::FirmwareHttpServer server(m_Root("/tmp/www"), /*held=*/true);
    ASSERT_NE(server.Port(), 0);
    const size_t threadsBefore = TestSupport::ThreadNames().size();
    Downloader first(m_Root, "first");
    Downloader second(m_Root, "second");
    ASSERT_EQ(first->Start(Location(server, 0, 19)), XP::CRemoteDownload::START_STARTED);
    ASSERT_EQ(second->Start(Location(server, 20, 39)), XP::CRemoteDownload::START_STARTED);

    const int bound = 16;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Requests() >= bound; }, DOWNLOAD_WAIT));
    // Every worker is held in its request: no further one starts, however long they take.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.Requests(), bound);
    EXPECT_LE(TestSupport::ThreadNames().size(), threadsBefore + 16);
    EXPECT_EQ(XP::CRemoteDownload::RunningWorkers(), 40u) << "the rest wait their turn";
    EXPECT_EQ(first->Workers() + second->Workers(), 40u);

    server.Release();
    ASSERT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    EXPECT_EQ(server.Requests(), 40);
    EXPECT_EQ(first.Won(), 1);
    EXPECT_EQ(first.Failed(), 0);
    EXPECT_EQ(second.Won(), 0);
    EXPECT_EQ(second.Failed(), 1);
    EXPECT_EQ(m_Root.ReadFile("/mnt/first/f.bin"), "payload\n");
    EXPECT_FALSE(m_Root.Exists("/mnt/second/f.bin"));
}

TEST_F(CRemoteDownloadTest, TheWholeLocationReachesWgetAndNoLogLineShowsThePassword)
{
    m_Root.WriteFile("/tmp/www/d0/f.bin", "guarded\n");
    TestSupport::FirmwareHttpServer server(m_Root("/tmp/www"));
    ASSERT_NE(server.Port(), 0);
    server.RequireCredentials("user:s3cret");
    TestSupport::LogCapture log("test.download.guarded");
    Downloader guarded(m_Root, "guarded");
    const std::string location = "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/{d0,d1}/f.bin";
    ASSERT_EQ(guarded->Start(location), XP::CRemoteDownload::START_STARTED);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return guarded.Won() + guarded.Failed() == 1; }, DOWNLOAD_WAIT));
    EXPECT_EQ(guarded.Won(), 1) << "wget did not get the password" << testing::PrintToString(log.Lines());
    EXPECT_EQ(m_Root.ReadFile("/mnt/guarded/f.bin"), "guarded\n");
    ASSERT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    EXPECT_TRUE(log.Contains("user:***@127.0.0.1"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

// A stand-in wget that appends "<pid> <source>" to /tmp/wget.calls, then waits while
// /tmp/wget.hold exists and fails, as against a server that refuses.
class StandInWgetTest : public ::testing::Test {
protected:
    StandInWgetTest()
    {
        m_Root.MkDir("/tmp");
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\necho \"$$ $last\" >> '" +
                                   m_Root("/tmp/wget.calls") + "'\nwhile [ -e '" + m_Root("/tmp/wget.hold") +
                                   "' ]; do sleep 0.05; done\nexit 1\n";
        ::chmod(m_Root.WriteFile("/usr/bin/wget", script).c_str(), 0755);
        Hold(true);
    }
    ~StandInWgetTest() override
    {
        Hold(false);
        EXPECT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    }

    void Hold(bool hold) const
    {
        if (hold) {
            m_Root.WriteFile("/tmp/wget.hold", "");
        } else {
            ::unlink(m_Root("/tmp/wget.hold").c_str());
        }
    }
    // "<pid> <source>" per run of the stand-in.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::istringstream in(m_Root.Exists("/tmp/wget.calls") ? m_Root.ReadFile("/tmp/wget.calls") : "");
        for (std::string line; std::getline(in, line);) {
            calls.push_back(line);
        }
        return calls;
    }
    size_t CallsOf(const std::string& tag) const
    {
        size_t count = 0;
        for (const std::string& call : Calls()) {
            count += call.find("://127.0.0.1/" + tag + "-") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    TestSupport::TempRoot m_Root;
};

// "http://127.0.0.1/{<tag>-1,...,<tag>-255}/f.bin": as many alternatives as a location may hold.
std::string FullLocation(const std::string& tag)
{
    std::string pieces;
    for (size_t i = 1; i <= XP::CRemoteDownload::MAX_ALTERNATIVES; ++i) {
        pieces += (i == 1 ? "" : ",") + tag + "-" + std::to_string(i);
    }
    return "http://127.0.0.1/{" + pieces + "}/f.bin";
}

TEST_F(StandInWgetTest, CloseDropsTheQueueKillsTheRunningWgetsAndStartsNoneAfterIt)
{
    Downloader download(m_Root, "closed");
    ASSERT_EQ(download->Start(FullLocation("c")), XP::CRemoteDownload::START_STARTED);
    const size_t running = 16;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Calls().size() == running; }, DOWNLOAD_WAIT));
    EXPECT_EQ(download->Workers(), XP::CRemoteDownload::MAX_ALTERNATIVES);

    const auto before = std::chrono::steady_clock::now();
    download->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // The held wgets are killed, not waited for: the wget hold stays in place.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return download->Workers() == 0; }, 10s)) << download->Workers();
    ASSERT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, 10s));
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(calls.size(), running) << "a wget started after the close";
    for (const std::string& call : calls) {
        const pid_t pid = std::stoi(call);
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "still running: " << call;
    }
    EXPECT_EQ(download->Start(FullLocation("d")), XP::CRemoteDownload::START_CLOSED);
    EXPECT_EQ(download.Won() + download.Failed(), 0);
}

TEST_F(StandInWgetTest, ANewerLocationDropsWhatStillWaitsOfTheOlderOnesSoTheQueueStaysBounded)
{
    Downloader download(m_Root, "newer");
    ASSERT_EQ(download->Start(FullLocation("r0")), XP::CRemoteDownload::START_STARTED);
    const size_t running = 16;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Calls().size() == running; }, DOWNLOAD_WAIT));
    for (int request = 1; request <= 7; ++request) {
        ASSERT_EQ(download->Start(FullLocation("r" + std::to_string(request))), XP::CRemoteDownload::START_STARTED);
    }
    // The first request's held wgets and the newest request's queue: 16 + 255, not 8 x 255.
    EXPECT_EQ(download->Workers(), running + XP::CRemoteDownload::MAX_ALTERNATIVES);
    EXPECT_EQ(XP::CRemoteDownload::RunningWorkers(), running + XP::CRemoteDownload::MAX_ALTERNATIVES);
    ASSERT_EQ(download->Start("http://127.0.0.1/{r8-1,r8-2}/f.bin"), XP::CRemoteDownload::START_STARTED);
    EXPECT_EQ(download->Workers(), running + 2);

    Hold(false);
    ASSERT_TRUE(TestSupport::WaitFor([] { return XP::CRemoteDownload::RunningWorkers() == 0; }, DOWNLOAD_WAIT));
    EXPECT_EQ(CallsOf("r0"), running);
    for (int request = 1; request <= 7; ++request) {
        EXPECT_EQ(CallsOf("r" + std::to_string(request)), 0u) << "superseded request " << request << " was fetched";
    }
    EXPECT_EQ(CallsOf("r8"), 2u);
    // Only the newest request reports its failure; the superseded ones have no outcome.
    EXPECT_EQ(download.Failed(), 1);
    EXPECT_EQ(download.Won(), 0);
}

TEST(RedactedUrlTest, EveryPasswordOfALocationIsHidden)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://user:secret@h/p.bin", "ftp://user:***@h/p.bin"},
        {"ftp://user:se@cret@h:21/p.bin", "ftp://user:***@h:21/p.bin"},
        {"ftp://user:secret@{a,b}/p.bin", "ftp://user:***@{a,b}/p.bin"},
        {"ftp://{u:p@a,v:q@b}/p.bin", "ftp://{u:***@a,v:***@b}/p.bin"},
        {"{ftp://u:p@a/p.bin,http://v:q@b/p.bin}", "{ftp://u:***@a/p.bin,http://v:***@b/p.bin}"},
        {"ftp://u:{p,q}@h/p.bin", "ftp://u:***@h/p.bin"},
        {"ftp://user@h/p.bin", "ftp://user@h/p.bin"},
        {"http://h:8711/a@b:c.bin", "http://h:8711/a@b:c.bin"},
        {"http://h/{a,b}/p.bin", "http://h/{a,b}/p.bin"},
        {"http://h", "http://h"},
        {"", ""},
        {"-O", "-O"},
    };
    for (const auto& [location, shown] : cases) {
        EXPECT_EQ(XP::RedactedUrl(location), shown) << location;
        EXPECT_EQ(XP::CRemoteDownload::RedactedUrl(location), shown) << location;
    }
}

} // namespace

} // namespace CRemoteDownloadTestFile
