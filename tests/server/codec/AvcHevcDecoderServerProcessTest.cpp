// The built server on a receiver's root prepared by scripts/sim-root, driven with csfctl: with
// the IP input of AV group 1 selected and decoding on, the stream the root's ring writer plays
// shows as H.264 1280x720 being decoded, and the recording it is told to make reads back with
// ffprobe (an implementation independent of ours) as that stream.
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace AvcHevcDecoderServerProcessTestFile {

namespace {

using TestSupport::ChildProcess;

// The stream the ring writer plays: H.264 High 1280x720 at 60 frames per second, a picture group
// of 60 and 2 Mbit/s, as sim-root makes it, but 2 s long (the writer plays it in a loop). Made
// once per build tree and put in the root before sim-root runs, which keeps a stream it finds.
// sim-root's own, 10 s made anew for every run, took some 12 CPU-seconds, over the minute
// RunSimRoot allows once a loaded machine gave it a tenth of a core.
const TestSupport::VideoFixture_t RX_STREAM = {
    "sim_rx_avc_720p60",
    false,
    "60",
    "2",
    {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "60", "-b:v", "2M", "-s", "1280x720"}};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

class AvcHevcDecoderServerProcessTest : public ::testing::Test {
protected:
    // Runs csfctl with arguments; false when it failed. Its answer goes to answer.
    bool Csfctl(const std::vector<std::string>& arguments, std::string& answer)
    {
        // A server that stopped answering fails the test instead of holding it.
        return TestSupport::RunCsfctl(m_Sim, arguments, &answer, std::chrono::seconds(10)) == 0;
    }

    TestSupport::TempRoot m_Root;
    const std::string m_Sim = m_Root.Path() + "/unit";
};

TEST_F(AvcHevcDecoderServerProcessTest, TheReceiverDecodesItsRingStreamAndRecordsIt)
{
    if (ChildProcess::FindProgram("ffmpeg").empty() || ChildProcess::FindProgram("ffprobe").empty()) {
        GTEST_SKIP() << "ffmpeg and ffprobe make and read the stream; not installed";
    }
    std::string error;
    const std::string fixture = TestSupport::MakeVideoFixture(RX_STREAM, error);
    ASSERT_FALSE(fixture.empty()) << error;
    const std::string stream = m_Sim + "/tmp/sim-rx-stream.es";
    std::filesystem::create_directories(m_Sim + "/tmp");
    std::filesystem::copy_file(fixture, stream);
    std::string simOutput;
    ASSERT_EQ(TestSupport::RunSimRoot(m_Sim, {"--mode", "rx"}, &simOutput), 0) << simOutput;
    ASSERT_EQ(SizeOf(stream), SizeOf(fixture)) << "sim-root kept the stream it found";
    // The ring writer plays nothing until its stream is there: it is put in place once the
    // server is up, so that the writer's traffic does not meet the programs the server runs
    // while it starts.
    ASSERT_EQ(std::rename(stream.c_str(), (stream + ".held").c_str()), 0);
    const std::string logPath = m_Root.Path() + "/server.log";
    TestSupport::ServerProcess server;
    ASSERT_TRUE(server.Start(m_Sim, logPath));
    std::string answer;
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            return Csfctl({"get", "unitStatus.0"}, answer);
        },
        std::chrono::seconds(30)))
        << ReadAll(logPath);
    ASSERT_EQ(std::rename((stream + ".held").c_str(), stream.c_str()), 0);

    ASSERT_TRUE(
        Csfctl({"set", "inputselectionPrimary.0=3", "inputselectionIpGroup.0=2", "videodecodeState.1=1"}, answer))
        << answer;
    const std::string expected = "videodecodeCodec.1 = 1\nvideodecodeWidth.1 = 1280\nvideodecodeHeight.1 = 720\n"
                                 "videodecodeStatus.1 = 1\n";
    std::string status;
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            return Csfctl({"get", "videodecodeCodec.1", "videodecodeWidth.1", "videodecodeHeight.1",
                           "videodecodeStatus.1"},
                          status) &&
                   status == expected;
        },
        std::chrono::seconds(60)))
        << status;

    ASSERT_TRUE(Csfctl({"set", "vcudecodeInputFileState.1=1", "vcudecodeInputFilePath.1=/tmp/rx.h264"}, answer))
        << answer;
    const std::string record = m_Sim + "/tmp/rx.h264";
    // 200000 bytes are 0.8 s of the stream as the writer plays it; the wide bound is for a loaded
    // machine, where a quiet one's 1 s took 4.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return SizeOf(record) > 200000; }, std::chrono::seconds(30)));
    std::string probe;
    EXPECT_EQ(ChildProcess::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height", "-of", "default=nw=1", record},
                                &probe),
              0);
    EXPECT_EQ(probe, "codec_name=h264\nwidth=1280\nheight=720\n");

    ASSERT_TRUE(server.Signal(SIGTERM));
    const int exit = server.Wait();
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0) << ReadAll(logPath);
}

} // namespace

} // namespace AvcHevcDecoderServerProcessTestFile
