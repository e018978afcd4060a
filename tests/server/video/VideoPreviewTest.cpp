// The video preview on the baseband bench (virtual time): the scaler sizes from the aspect
// rules, half-size capture, the start-up clean-up and the folder, and the worker's cycles
// against a capture buffer filled with a known 4:2:2 pattern: the published image read back
// by ffprobe and ffmpeg, the input status with its debounce, pause and resume, a failed move,
// a link planted under the temporary name, and the order of destruction.
#include "video/VideoPreview.h"

#include "support/BasebandBench.h"
#include "support/JpegProbe.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace VideoPreviewTestFile {

constexpr uint64_t MEM_SIZE = 0x880000000;
constexpr uint64_t BUFFER = 0x87E000000;
const std::string DIR = "/rfs/active/preview";
const std::string IMAGE = DIR + "/videopreview.jpeg";
constexpr uint8_t LEFT_LUMA = 100;
constexpr uint8_t RIGHT_LUMA = 150;

class VideoPreviewTest : public ::testing::Test {
protected:
    VideoPreviewTest() : m_Bench(UNIT_MODE_TRANSMITTER) { m_Bench.Root().MakeSparseFile("/dev/mem", MEM_SIZE); }

    // Packed Y-U-Y-V lines as the logic writes them: left half LEFT_LUMA, right half
    // RIGHT_LUMA, neutral chroma.
    void FillBuffer(uint32_t width, uint32_t height)
    {
        const uint32_t stride = (width + 7) / 8 * 8 * 2;
        std::vector<uint8_t> line(stride, 128);
        for (uint32_t x = 0; x < width; ++x) {
            line[2 * x] = x < width / 2 ? LEFT_LUMA : RIGHT_LUMA;
        }
        const int fd = ::open(m_Bench.Root()("/dev/mem").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(::pwrite(fd, line.data(), line.size(), static_cast<off_t>(BUFFER + uint64_t{y} * stride)),
                      static_cast<ssize_t>(line.size()));
        }
        ::close(fd);
    }

    void Setup(const std::string& format, const std::string& status = "1", const std::string& state = "1")
    {
        m_Bench.Publish("inputselectionActiveVideoFormat", ".0", format);
        m_Bench.Publish("inputselectionActiveInputStatus", ".0", status);
        ASSERT_TRUE(m_Bench.Set("videopreviewState", ".1", state).Ok());
    }

    bool ImageExists() const { return m_Bench.Root().Exists(IMAGE); }

    TestSupport::BasebandBench m_Bench;
};

TEST_F(VideoPreviewTest, ScalerSizeFollowsTheAspectRule)
{
    struct Case_t {
        const char* format;
        const char* lock;
        const char* width;
        const char* height;
        uint64_t outWidth, outHeight;
        bool half;
        Cmf::PictureInfo_t::ScanType_e scan;
    } cases[] = {
        {"42", "1", "320", "0", 320, 180, false, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"25", "1", "320", "0", 320, 256, false, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"42", "1", "333", "0", 333, 188, false, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"42", "2", "0", "180", 320, 180, false, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"42", "0", "100", "50", 100, 50, false, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"60", "1", "320", "0", 320, 180, true, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE},
        {"34", "1", "320", "0", 320, 180, false, Cmf::PictureInfo_t::SCAN_TYPE_INTERLACED},
    };
    for (const Case_t& c : cases) {
        Setup(c.format, "1", "0");
        ASSERT_TRUE(m_Bench.Set("videopreviewAspectLock", ".1", c.lock).Ok());
        ASSERT_TRUE(m_Bench.Set("videopreviewWidth", ".1", c.width).Ok());
        ASSERT_TRUE(m_Bench.Set("videopreviewHeight", ".1", c.height).Ok());
        VideoPreview preview(m_Bench.Engine());
        uint64_t width = 0;
        uint64_t height = 0;
        preview.GetScalerOutputSize(width, height);
        EXPECT_EQ(width, c.outWidth) << c.format << " lock " << c.lock;
        EXPECT_EQ(height, c.outHeight) << c.format << " lock " << c.lock;
        EXPECT_EQ(preview.IsHalfSize(), c.half) << c.format;
        const Cmf::PictureInfo_t picture = preview.GetPictureInfo();
        EXPECT_EQ(picture.width, c.half ? 1920u : picture.width);
        EXPECT_EQ(picture.scanType, c.scan) << c.format;
        EXPECT_EQ(picture.pixelFormat.format, Cmf::PictureInfo_t::PIXEL_FORMAT_I422);
    }
}

TEST_F(VideoPreviewTest, StartDeletesAnOldImageAndMakesTheFolderRootOnly)
{
    Setup("42", "1", "0");
    {
        VideoPreview preview(m_Bench.Engine());
        struct stat info {};
        ASSERT_EQ(::stat(m_Bench.Root()(DIR).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }
    m_Bench.Root().WriteFile(IMAGE, "old");
    VideoPreview preview(m_Bench.Engine());
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(m_Bench.Get("videopreviewStatus", ".1"), "1");
}

TEST_F(VideoPreviewTest, CyclesPublishTheImageAndFollowTheInput)
{
    ASSERT_TRUE(m_Bench.Root().LinkHostProgram("mv"));
    FillBuffer(1280, 720);
    Setup("23");
    TestSupport::LogCapture log("sw.videopreview");
    VideoPreview preview(m_Bench.Engine());

    // The first cycle runs at once.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ImageExists(); }));
    const TestSupport::JpegProbe_t probe = TestSupport::ProbeJpeg(m_Bench.Root()(IMAGE));
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_EQ(probe.width, 320u);
    EXPECT_EQ(probe.height, 180u);
    EXPECT_NEAR(probe.meanLuma, (LEFT_LUMA + RIGHT_LUMA) / 2.0, 2);

    // The source fails: one debounce pause, then the status and one failure line, no image.
    ASSERT_EQ(::unlink(m_Bench.Root()(IMAGE).c_str()), 0);
    m_Bench.Publish("inputselectionActiveInputStatus", ".0", "2");
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Bench.Get("videopreviewStatus", ".1") == "2"; }));
    m_Bench.Advance(9000);
    // The worker logs the line just after it writes the status.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return log.Count("input source failure") != 0; }));
    EXPECT_EQ(log.Count("input source failure"), 1u);
    EXPECT_FALSE(ImageExists());

    // Back to 1: the image comes in the second cycle after the change.
    m_Bench.Publish("inputselectionActiveInputStatus", ".0", "1");
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return ImageExists(); }));
    EXPECT_EQ(m_Bench.Get("videopreviewStatus", ".1"), "1");
    EXPECT_EQ(log.Count("input source ok"), 1u);
    const std::string image = m_Bench.Root().ReadFile(IMAGE);

    // Paused: nothing is written, the image stays.
    ASSERT_TRUE(m_Bench.Set("videopreviewState", ".1", "0").Ok());
    m_Bench.Advance(3000);
    ASSERT_EQ(::unlink(m_Bench.Root()(IMAGE).c_str()), 0);
    m_Bench.Advance(9000);
    EXPECT_FALSE(ImageExists());
    ASSERT_TRUE(m_Bench.Set("videopreviewState", ".1", "1").Ok());
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return ImageExists(); }));

    // A failing move keeps the published image.
    ASSERT_EQ(::unlink(m_Bench.Root()("/usr/bin/mv").c_str()), 0);
    m_Bench.Root().MakeRecordingProgram("/usr/bin/mv", 1);
    log.Clear();
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return log.Contains("write preview failed"); }));
    EXPECT_EQ(m_Bench.Root().ReadFile(IMAGE), image);

    // A link planted under the temporary name is not followed.
    const std::string victim = m_Bench.Root().WriteFile("/etc/victim", "keep");
    ASSERT_EQ(::unlink(m_Bench.Root()(DIR + "/videopreview.temp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), m_Bench.Root()(DIR + "/videopreview.temp").c_str()), 0);
    log.Clear();
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return log.Count("write preview failed") >= 2; }));
    EXPECT_EQ(m_Bench.Root().ReadFile("/etc/victim"), "keep");
}

TEST_F(VideoPreviewTest, DestructionEndsAWaitingCyclePromptly)
{
    Setup("23", "2");
    auto preview = std::make_unique<VideoPreview>(m_Bench.Engine());
    const auto start = std::chrono::steady_clock::now();
    preview.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

namespace {

// Holds each thread that logs a line containing the text until Open.
class GateAppender : public log4cpp::LayoutAppender {
public:
    explicit GateAppender(std::string text) : log4cpp::LayoutAppender("gate"), m_Text(std::move(text)) {}
    void close() override {}
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Open = true;
        m_Cond.notify_all();
    }
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Held > 0;
    }

protected:
    void _append(const log4cpp::LoggingEvent& event) override
    {
        if (event.message.find(m_Text) == std::string::npos) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_Held;
        m_Cond.wait(lock, [this] { return m_Open; });
    }

private:
    const std::string m_Text;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_Open = false;
    int m_Held = 0;
};

size_t WorkerThreads()
{
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "SW-Preview" ? 1 : 0;
    }
    return count;
}

} // namespace

// A state change still being handled when the preview goes ends before the worker is stopped:
// stopped first, the worker would be started again by it, to run on what the destructor releases.
TEST_F(VideoPreviewTest, DestructionLetsAStateChangeUnderWayEndBeforeTheWorkerStops)
{
    Setup("23", "2");
    auto preview = std::make_unique<VideoPreview>(m_Bench.Engine());
    ASSERT_TRUE(m_Bench.Set("videopreviewState", ".1", "0").Ok());
    // The worker names itself once it runs, which a loaded machine may leave for later.
    ASSERT_TRUE(TestSupport::WaitFor([] { return WorkerThreads() == 1; }));

    log4cpp::Category& category = log4cpp::Category::getInstance("sw.videopreview");
    const int previous = category.getPriority();
    category.setPriority(log4cpp::Priority::DEBUG);
    auto* gate = new GateAppender("label videopreviewState");
    category.addAppender(gate);
    std::thread change([&] { (void)m_Bench.Set("videopreviewState", ".1", "1"); });
    EXPECT_TRUE(TestSupport::WaitFor([&] { return gate->Holding(); }));
    std::thread destroy([&] { preview.reset(); });
    EXPECT_FALSE(TestSupport::WaitFor([] { return WorkerThreads() == 0; }, std::chrono::milliseconds(300)))
        << "the worker was stopped while a state change was still being handled";
    gate->Open();
    destroy.join();
    change.join();
    EXPECT_EQ(WorkerThreads(), 0u);
    category.removeAppender(gate);
    category.setPriority(previous);
}

} // namespace VideoPreviewTestFile
