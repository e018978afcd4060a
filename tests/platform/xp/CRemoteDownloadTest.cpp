#include "xp/CRemoteDownload.h"

// The shared download machinery with the real wget against local HTTP servers: the workers
// fetching at once are bounded across every downloader of the process while every alternative
// still gets its try and every request one outcome, the whole location (password and all)
// reaches wget while no log line shows the password, and the password of every source of a
// location is hidden from what is shown.
#include "support/FirmwareHttpServer.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/UrlPassword.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
