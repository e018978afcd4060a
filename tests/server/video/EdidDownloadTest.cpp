#include "video/EdidController.h"

// The remote EDID download on the baseband bench with the real wget against local HTTP servers
// (held ones answer when released, a bound port that never listens refuses at once): a refused
// alternative beside a live one, two live ones racing, a name already stored, a bad checksum,
// wget's arguments and each worker's own temporary file (a recording stand-in), refused URLs
// that never reach wget, and a controller that goes away while its worker still downloads.
#include "csf/CServerDataEngine.h"
#include "support/BasebandBench.h"
#include "support/EdidBuilder.h"
#include "support/FirmwareHttpServer.h"
#include "support/LogCapture.h"
#include "support/RefusingPort.h"
#include "support/VarRecorder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace EdidDownloadTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::EdidBuilder;
using TestSupport::FirmwareHttpServer;
using TestSupport::LogCapture;
using TestSupport::RefusingPort;
using TestSupport::VarRecorder;
using TestSupport::WaitFor;
using Bytes = std::vector<uint8_t>;

constexpr char FAILED[] = "Get the remote ftp file failed.";
constexpr auto DOWNLOAD_WAIT = std::chrono::seconds(30);
constexpr uint32_t FLASH_EDID = 0x70000;

Bytes DefaultEdid()
{
    return EdidBuilder().Manufacturer("SWD").ProductCode(0x0001).Timing(0, EdidBuilder::Dtd1080p60()).Build();
}

Bytes Panel(uint16_t code = 0x0A11)
{
    return EdidBuilder()
        .Manufacturer("PNL")
        .ProductCode(code)
        .Timing(0, EdidBuilder::Dtd1080p60())
        .Name(1, "Panel")
        .Extension()
        .BasicAudio(true)
        .Build();
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class EdidDownloadTest : public ::testing::Test {
protected:
    EdidDownloadTest()
    {
        EXPECT_TRUE(Root().LinkHostProgram("wget"));
        Root().WriteFile("/srv/edid/default/default.bin", Text(DefaultEdid()));
        for (const char* folder : {"/srv/edid/pre-defined", "/srv/edid/copy", "/srv/edid/upload", "/mnt/upload"}) {
            Root().MkDir(folder);
        }
        m_Served = Root()("/tmp/www");
        fs::create_directories(m_Served);
    }

    ~EdidDownloadTest() override
    {
        m_Edid.reset();
        // Nothing of a request may run on into the next test.
        EXPECT_TRUE(WaitFor([] { return EdidController::RunningDownloadWorkers() == 0; }, DOWNLOAD_WAIT));
    }

    // Builds the controller and lets its start-up restore of the default EDID run.
    void Start()
    {
        m_Edid = std::make_unique<EdidController>(CSF::COid(".1"), m_Bench.Server(), m_Bench.Schedule(),
                                                  m_Bench.Lt8668sx(), m_Bench.Lt9611uxc());
        m_Bench.Advance(0);
        m_State = std::make_unique<VarRecorder>(m_Bench.Engine(), "edidHandleEventState", ".1");
    }

    const TestSupport::TempRoot& Root() const { return m_Bench.Root(); }
    void Serve(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(m_Served + "/" + name, std::ios::binary) << Text(bytes);
    }
    void Request(const std::string& url) { EXPECT_TRUE(m_Bench.Set("edidRemoteFtpPath", ".1", url).IsSuccess()); }
    std::string Get(const std::string& name, const std::string& inst = ".1") { return m_Bench.Get(name, inst); }
    std::string UploadStatus() { return Get("uploadFileStatus", CSF::COid::Str2Oid("Edid", false).OidStr()); }
    std::string Row(uint32_t group, const std::string& name) { return m_Edid->GetRowInst(group, name).OidStr(); }
    Bytes Chip() { return m_Bench.InputChip().Flash().Contents(FLASH_EDID, 256); }
    std::vector<std::string> States() const { return m_State->Values(); }
    std::vector<std::string> Uploads() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root()("/mnt/upload"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The chip writes of an apply wait on virtual time, which only this thread moves: moves it
    // on until the condition holds or the real-time bound passes.
    template <typename Predicate>
    bool Until(Predicate&& predicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + DOWNLOAD_WAIT;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return predicate();
            }
            m_Bench.Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool WorkersDone()
    {
        return Until([] { return EdidController::RunningDownloadWorkers() == 0; });
    }

    // Replaces the linked wget by a stand-in that keeps each call's arguments in a file of its
    // own and its nice value, real-time priority and policy in another, writes nothing and ends
    // with status 0.
    void UseRecordingWget()
    {
        Root().MkDir("/tmp/wget-calls");
        Root().MkDir("/tmp/wget-sched");
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Root()("/tmp/wget-calls") +
                                   "/'$$\ncut -d' ' -f19,40,41 /proc/$$/stat > '" + Root()("/tmp/wget-sched") +
                                   "/'$$\nexit 0\n";
        ::unlink(Root()("/usr/bin/wget").c_str());
        Root().WriteFile("/usr/bin/wget", script);
        fs::permissions(Root()("/usr/bin/wget"), fs::perms::owner_all);
    }
    std::vector<std::vector<std::string>> WgetCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& entry : fs::directory_iterator(Root()("/tmp/wget-calls"))) {
            std::ifstream in(entry.path());
            std::vector<std::string> argv;
            for (std::string line; std::getline(in, line);) {
                argv.push_back(line);
            }
            calls.push_back(argv);
        }
        return calls;
    }
    std::vector<std::string> WgetScheduling() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : fs::directory_iterator(Root()("/tmp/wget-sched"))) {
            std::ifstream in(entry.path());
            lines.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return lines;
    }

    TestSupport::BasebandBench m_Bench{UNIT_MODE_TRANSMITTER};
    RefusingPort m_Refusing;
    std::string m_Served;
    std::unique_ptr<EdidController> m_Edid;
    std::unique_ptr<VarRecorder> m_State;
};

TEST(EdidDownloadPatternTest, BraceGroupGivesOneUrlPerNonEmptyPieceAndABraceClosedFirstIsRefused)
{
    struct Case_t {
        const char* url;
        bool accepted;
        std::vector<std::string> urls;
    };
    const Case_t cases[] = {
        {"http://{a,b}/e/panel.bin", true, {"http://a/e/panel.bin", "http://b/e/panel.bin"}},
        {"http://{,a,,b,}/p.bin", true, {"http://a/p.bin", "http://b/p.bin"}},
        {"http://h/p.bin", true, {"http://h/p.bin"}},
        {"http://{}/p.bin", true, {}},
        {"http://h/{a.bin,b.bin}", true, {"http://h/a.bin", "http://h/b.bin"}},
        {"http://{a}/{b,c}.bin", true, {"http://a/{b,c}.bin"}},
        // Without a "}" the list runs to the end of the URL.
        {"http://h/{a.bin,b.bin", true, {"http://h/a.bin", "http://h/b.bin"}},
        {"http://h/}a,b{/p.bin", false, {}},
        {"http://a,b}/p.bin", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls{"left over"};
        EXPECT_EQ(EdidController::ExpandRemoteUrl(c.url, urls), c.accepted) << c.url;
        EXPECT_EQ(urls, c.urls) << c.url;
    }
    const std::pair<const char*, bool> schemes[] = {
        {"http://h/p.bin", true}, {"HTTPS://h/p.bin", true}, {"ftp://h/p.bin", true},  {"file:///etc/p.bin", false},
        {"-e robots=off", false}, {"ftps://h/p.bin", false}, {"http:/h/p.bin", false}, {"", false},
    };
    for (const auto& [url, fetched] : schemes) {
        EXPECT_EQ(EdidController::IsDownloadUrl(url), fetched) << url;
    }
    const std::pair<const char*, const char*> redacted[] = {
        {"ftp://user:secret@h/p.bin", "ftp://user:***@h/p.bin"},
        {"ftp://user:se@cret@h:21/p.bin", "ftp://user:***@h:21/p.bin"},
        {"ftp://{u:p@a,v:q@b}/p.bin", "ftp://{u:***@a,v:***@b}/p.bin"},
        {"ftp://user@h/p.bin", "ftp://user@h/p.bin"},
        {"http://h:8711/a@b:c.bin", "http://h:8711/a@b:c.bin"},
        {"http://h", "http://h"},
        {"-O", "-O"},
    };
    for (const auto& [url, logged] : redacted) {
        EXPECT_EQ(EdidController::RedactedUrl(url), logged) << url;
    }
}

TEST_F(EdidDownloadTest, RefusedAlternativeWarnsAndTheLiveOneIsCheckedAndApplied)
{
    Serve("panel.bin", Panel());
    Start();
    LogCapture log("sw.edidController");
    // Held until the refused connection has failed: a failure after the winner is silent.
    FirmwareHttpServer server(m_Served, /*held=*/true);
    Request("http://127.0.0.1:{" + std::to_string(m_Refusing.Port()) + "," + std::to_string(server.Port()) +
            "}/panel.bin");
    ASSERT_TRUE(WaitFor([&] { return log.Count(FAILED) == 1 && server.Requests() == 1; }, DOWNLOAD_WAIT));
    EXPECT_TRUE(States().empty()) << "a failed alternative changed the state";
    server.Release();

    ASSERT_TRUE(Until([&] { return Get("edidLastAppliedEdid") == Row(3, "panel"); }));
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(States(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(UploadStatus(), "1");
    EXPECT_EQ(Panel(), Chip());
    EXPECT_EQ(Text(Panel()), Root().ReadFile("/srv/edid/upload/panel.bin"));
    EXPECT_EQ(Get("edidinfolistFileName", Row(3, "panel")), "panel");
    EXPECT_EQ(log.Count(FAILED), 1u);
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
}

TEST_F(EdidDownloadTest, TwoLiveAlternativesGiveOneCheckAndOneApplyOfTheServedBytes)
{
    Serve("panel.bin", Panel(0x0B22));
    Start();
    LogCapture log("sw.edidController");
    FirmwareHttpServer slow(m_Served, /*held=*/true);
    FirmwareHttpServer fast(m_Served);
    Request("http://127.0.0.1:{" + std::to_string(slow.Port()) + "," + std::to_string(fast.Port()) + "}/panel.bin");

    ASSERT_TRUE(Until([&] { return Get("edidLastAppliedEdid") == Row(3, "panel"); }));
    // The slow alternative is still being fetched: the winner did not wait for it.
    ASSERT_TRUE(WaitFor([&] { return slow.Requests() == 1; }, DOWNLOAD_WAIT));
    EXPECT_TRUE(WaitFor([] { return EdidController::RunningDownloadWorkers() == 1; }, DOWNLOAD_WAIT));
    slow.Release();
    ASSERT_TRUE(WorkersDone());

    EXPECT_EQ(log.Count("Uploaded edid name is: panel"), 1u);
    EXPECT_EQ(log.Count("Edid Apply success."), 1u);
    EXPECT_EQ(log.Count(FAILED), 0u) << "the loser was not silent";
    EXPECT_EQ(States(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(Panel(0x0B22), Chip());
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
}

TEST_F(EdidDownloadTest, NameAlreadyStoredAppliesTheStoredEdidAndABadChecksumAppliesNothing)
{
    Bytes corrupt = Panel(0x0C33);
    corrupt[127] ^= 0x01;
    Serve("stored.bin", Panel(0x0C33));
    Serve("corrupt.bin", corrupt);
    Root().WriteFile("/srv/edid/upload/stored.bin", Text(Panel(0x0D44)));
    Start();
    FirmwareHttpServer server(m_Served);

    Request(server.Url("/corrupt.bin"));
    ASSERT_TRUE(Until([&] { return !UploadStatus().empty() && UploadStatus() != "0"; }));
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(UploadStatus(), "4");
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(Get("edidLastAppliedEdid"), Row(0, "default"));
    EXPECT_EQ(Get("edidinfolistFileName", Row(3, "corrupt")), "");
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());

    Request(server.Url("/stored.bin"));
    ASSERT_TRUE(Until([&] { return Get("edidLastAppliedEdid") == Row(3, "stored"); }));
    ASSERT_TRUE(WorkersDone());
    EXPECT_EQ(UploadStatus(), "1");
    EXPECT_EQ(Panel(0x0D44), Chip()) << "the download replaced the stored EDID";
    EXPECT_EQ(Text(Panel(0x0D44)), Root().ReadFile("/srv/edid/upload/stored.bin"));
    EXPECT_EQ(States(), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
}

TEST_F(EdidDownloadTest, BracesAfterTheLastSlashStayInTheNameAndEachWorkerGetsItsOwnFile)
{
    UseRecordingWget();
    Start();
    Request("http://127.0.0.1:8711/edid/{a.bin,b.bin}");
    ASSERT_TRUE(Until([&] { return UploadStatus() == "4"; }));
    ASSERT_TRUE(WorkersDone());

    const auto calls = WgetCalls();
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::string> files;
    std::set<std::string> urls;
    for (const auto& argv : calls) {
        ASSERT_EQ(argv.size(), 8u) << testing::PrintToString(argv);
        EXPECT_EQ(argv[0], "-O");
        EXPECT_EQ(fs::path(argv[1]).parent_path(), fs::path(Root()("/mnt/upload")));
        EXPECT_EQ(fs::path(argv[1]).filename().string().rfind(".download-", 0), 0u) << argv[1];
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end() - 1),
                  (std::vector<std::string>{"-t", "1", "-T", "10", "--"}));
        files.insert(argv[1]);
        urls.insert(argv[7]);
    }
    EXPECT_EQ(files.size(), 2u) << "the workers shared a file";
    EXPECT_EQ(urls, (std::set<std::string>{"http://127.0.0.1:8711/edid/a.bin", "http://127.0.0.1:8711/edid/b.bin"}));
    EXPECT_EQ(Get("uploadFileName", CSF::COid::Str2Oid("Edid", false).OidStr()), "{a.bin,b.bin}");
    if (::geteuid() == 0) {
        // Workers under the default policy run one step above normal priority.
        EXPECT_EQ(WgetScheduling(), (std::vector<std::string>{"-1 0 0\n", "-1 0 0\n"}));
    }
    // The stand-in wrote nothing: the winner's empty file is no EDID, deleted, nothing applied.
    EXPECT_TRUE(States().empty());
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
}

TEST_F(EdidDownloadTest, WorkersOfARealTimeRequestRunUnderItsPolicyAtPriorityOne)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a real-time policy needs root";
    }
    UseRecordingWget();
    Start();
    // The download thread takes its policy from the thread that starts it.
    std::thread client([&] {
        sched_param param{};
        param.sched_priority = 10;
        ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param), 0);
        Request("http://127.0.0.1:{8001,8002}/panel.bin");
    });
    client.join();
    ASSERT_TRUE(Until([&] { return UploadStatus() == "4"; }));
    ASSERT_TRUE(WorkersDone());

    // SCHED_FIFO is policy 1; the nice value stays the caller's (not 0 when the tests run under nice).
    const std::string line = std::to_string(::getpriority(PRIO_PROCESS, 0)) + " 1 1\n";
    EXPECT_EQ(WgetScheduling(), (std::vector<std::string>{line, line}));
}

TEST_F(EdidDownloadTest, PasswordInTheUrlReachesWgetButNotTheLog)
{
    UseRecordingWget();
    Start();
    LogCapture log("sw.edidController");
    Request("ftp://user:secret@127.0.0.1:8711/panel.bin");
    ASSERT_TRUE(Until([&] { return UploadStatus() == "4"; }));
    ASSERT_TRUE(WorkersDone());

    const auto calls = WgetCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].back(), "ftp://user:secret@127.0.0.1:8711/panel.bin");
    EXPECT_EQ(log.Count("cmd: wget -O"), 1u) << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count("ftp://user:***@127.0.0.1:8711/panel.bin"), 1u);
    EXPECT_EQ(log.Count("secret"), 0u) << testing::PrintToString(log.Lines());
}

TEST_F(EdidDownloadTest, RefusedUrlsAndEmptyGroupsNeverReachWget)
{
    UseRecordingWget();
    Start();
    LogCapture log("sw.edidController");
    std::string many;
    for (int i = 1; i <= 256; ++i) {
        many += (i == 1 ? "" : ",") + std::to_string(i);
    }
    const std::string refused[] = {
        "http://127.0.0.1/}a,b{/panel.bin",
        "file:///srv/edid/default/default.bin",
        "{http://127.0.0.1/p.bin,file:///etc/p.bin}",
        "-e{use_proxy=on,robots=off}/p.bin",
        "http://127.0.0.1/edid/",
        "http://127.0.0.1/edid/.",
        "http://127.0.0.1/edid/..",
        "http://127.0.0.1:{" + many + "}/p.bin",
    };
    const std::string empty[] = {"", "http://127.0.0.1:{,,}/panel.bin", "http://127.0.0.1/{}"};
    for (const auto& url : refused) {
        Request(url);
    }
    for (const auto& url : empty) {
        Request(url);
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            return log.Count("refused download") == std::size(refused) &&
                   log.Count("no download alternative") == std::size(empty);
        },
        DOWNLOAD_WAIT))
        << testing::PrintToString(log.Lines());
    m_Edid.reset();
    EXPECT_TRUE(WgetCalls().empty());
    EXPECT_TRUE(States().empty());
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
}

TEST_F(EdidDownloadTest, ControllerGoneWhileItsWorkerDownloadsReturnsAtOnceAndTheWorkerDeletesItsFile)
{
    Serve("panel.bin", Panel());
    Start();
    FirmwareHttpServer slow(m_Served, /*held=*/true);
    Request(slow.Url("/panel.bin"));
    ASSERT_TRUE(WaitFor([&] { return slow.Requests() == 1; }, DOWNLOAD_WAIT));
    ASSERT_EQ(Uploads().size(), 1u);

    const auto before = std::chrono::steady_clock::now();
    m_Edid.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "waited for the download";
    // The running download is ended by the stop, not left to run until the server lets go.
    EXPECT_TRUE(WaitFor([&] { return EdidController::RunningDownloadWorkers() == 0; }, DOWNLOAD_WAIT));
    slow.Release();
    EXPECT_TRUE(Uploads().empty()) << "left behind: " << testing::PrintToString(Uploads());
    EXPECT_TRUE(States().empty());
    const Bytes chip = Chip();
    EXPECT_EQ(DefaultEdid(), Bytes(chip.begin(), chip.begin() + 128));
}

} // namespace

} // namespace EdidDownloadTestFile
