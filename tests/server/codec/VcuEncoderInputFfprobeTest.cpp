// The encode road end to end on simulated logic: the write-engine model draws its moving ramp
// at 60 frames per second into the source buffers the frame capture borrows from the hardware
// encoder (libx264 through libavcodec), the encoder's fragments go through the stream ring
// writer, and the ring reader model gives back a stream that ffprobe, an independent parser,
// reads as 640x480 H.264 with one frame per access unit; ffmpeg decodes a frame that is the
// engine's ramp.
#include "codec/VcuEncoderInput.h"

#include "codec/VcuEncoder.h"
#include "codec/VcuEncoderOutput.h"
#include "simlogic/FrameWriteEngineModel.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/RealtimeClock.h"
#include "simlogic/TxRingReaderModel.h"
#include "support/ChildProcess.h"
#include "support/CodecDmaRoot.h"
#include "support/FakeMemAdapter.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VcuEncoderInputFfprobeTestFile {

namespace {

using Cmf::PictureInfo_t;
using TestSupport::ChildProcess;
using TestSupport::WaitFor;

constexpr uint32_t WIDTH = 640;
constexpr uint32_t HEIGHT = 480;
// The number of access units the encoder must deliver before the capture is stopped and probed.
constexpr int UNITS = 30;

// Counts on the encoder's thread while the test reads the count from its own thread, hence the
// atomic.
class UnitCounter {
public:
    void OnUnit(const Cmf::VideoAccessUnit& unit)
    {
        (void)unit;
        ++m_Count;
    }
    int Count() const { return m_Count.load(); }

private:
    std::atomic<int> m_Count{0};
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The share of luma samples whose offset from the ramp x + y is the most common one, give or
// take 2 (coding noise).
double RampShare(const std::string& luma)
{
    // The key is sample - (x + y) modulo 256. For example, a sample of 105 at x = 100, y = 3
    // counts toward offset 2. Any single constant offset of the moving ramp then collects in one
    // key.
    std::map<int, size_t> offsets;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            const int sample = static_cast<uint8_t>(luma[y * WIDTH + x]);
            ++offsets[(sample - static_cast<int>(x + y)) & 0xFF];
        }
    }
    size_t best = 0;
    for (const auto& [offset, count] : offsets) {
        // Adds up the keys within 2 of this offset, wrapping modulo 256 so that 255 and 0 are
        // neighbours. A ramp that coding shifted by a little still counts as one offset.
        size_t near = 0;
        for (int d = -2; d <= 2; ++d) {
            const auto it = offsets.find((offset + d) & 0xFF);
            near += it == offsets.end() ? 0 : it->second;
        }
        best = std::max(best, near);
    }
    // Divided by 640 * 480 = 307200 samples, so the result is a share between 0 and 1.
    return static_cast<double>(best) / (WIDTH * HEIGHT);
}

TEST(VcuEncoderInputFfprobeTest, CapturedRampComesOutOfTheRingAsH264)
{
    // Both programs must be present, because the stream is checked with ffprobe and then decoded
    // with ffmpeg.
    if (ChildProcess::FindProgram("ffprobe").empty() || ChildProcess::FindProgram("ffmpeg").empty()) {
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    }
    TestSupport::CodecDmaRoot dma;
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow logic(backing);
    TestSupport::ScopedFpgaWindow scope(logic);
    // The period is 16666666 ns, which is 60 frames per second on the real clock.
    auto engine =
        std::make_shared<SimLogic::FrameWriteEngineModel>(std::make_shared<SimLogic::RealtimeClock>(), 1000000000 / 60);
    std::mutex streamLock;
    std::string stream;
    auto reader = std::make_shared<SimLogic::TxRingReaderModel>([&](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(streamLock);
        stream.append(reinterpret_cast<const char*>(data), size);
    });
    // Both models are attached before the engine thread starts, so the first frame it draws
    // already reaches the logic window.
    ASSERT_TRUE(logic.Attach(engine));
    ASSERT_TRUE(logic.Attach(reader));
    ASSERT_TRUE(engine->StartThread());

    UnitCounter units;
    VcuEncoderOutput output;
    // The output must map its ring before it is used as the fragment sink.
    ASSERT_TRUE(output.IsMapped());
    VcuEncoder encoder(Vcu::CODEC_AVC);
    const VcuEncoder::CodecFunctor codec(&output, &VcuEncoderOutput::ReceiveCodec);
    const VcuEncoderHandOff::FragmentFunctor fragment(&output, &VcuEncoderOutput::ReceiveFragment);
    encoder.SubscribeCodec(codec);
    encoder.SubscribeFragment(fragment);
    encoder.Subscribe(Cmf::VideoEncoder::AccessUnitFunctor(&units, &UnitCounter::OnUnit));
    VcuEncodeConfig_t config;
    config.targetBitrate = 4000000;
    config.maxBitrate = 4000000;
    config.encodeMode = 2; // one stream buffer, so one access unit, per picture
    config.picture.width = WIDTH;
    config.picture.height = HEIGHT;
    config.picture.frameRate = {60, 1};
    config.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, true};
    encoder.Configure(config);
    // Waits until the encoder context is built before the output starts and the encoder runs, so
    // no fragment comes before the output is started.
    ASSERT_TRUE(WaitFor([&] { return encoder.IsContextReady(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(output.Start());
    encoder.Start();

    // The capture is wired last. It borrows source buffers through RequestPicture and hands filled
    // ones back through PutPicture.
    VcuEncoderInput input;
    const VcuEncoderInput::RequestFunctor request(&encoder, &VcuEncoder::RequestPicture);
    const VcuEncoderInput::PictureFunctor put(&encoder, &VcuEncoder::PutPicture);
    input.SubscribeRequestPicture(request);
    input.Subscribe(put);
    VcuEncodeInputConfig_t capture;
    capture.picture = config.picture;
    capture.latencyMode = 1;
    input.Configure(capture);
    input.Start();
    EXPECT_TRUE(WaitFor([&] { return units.Count() >= UNITS; }, std::chrono::seconds(30))) << units.Count();
    // Stop order: the capture goes first so no new pictures come in, the encoder is drained of the
    // ones it holds, and only then is the output stopped.
    input.Stop();
    encoder.Drain();
    output.Stop();
    input.UnsubscribeRequestPicture(request);
    input.Unsubscribe(put);
    // Poll() returns how much it read, so this loop drains whatever is still in the ring into
    // stream.
    while (reader->Poll() != 0) {
    }

    const std::string file = dma.Root()("/capture.264");
    {
        std::lock_guard<std::mutex> lock(streamLock);
        std::ofstream(file, std::ios::binary) << stream;
    }
    std::string probe;
    // -count_frames makes ffprobe decode the stream so it can report nb_read_frames. -of flat
    // prints key=value lines that can be searched with find.
    ASSERT_EQ(ChildProcess::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,nb_read_frames", "-of", "flat", file},
                                &probe),
              0)
        << probe;
    EXPECT_NE(probe.find("codec_name=\"h264\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=480"), std::string::npos) << probe;
    // Compares the frame count against the access units counted, which holds because each picture
    // becomes exactly one access unit.
    EXPECT_NE(probe.find("nb_read_frames=\"" + std::to_string(units.Count()) + "\""), std::string::npos) << probe;

    const std::string raw = dma.Root()("/frame.yuv");
    std::string decode;
    // The comma in the select filter is escaped for the filter parser. The filter decodes only
    // frame 10, well after the start of the stream.
    ASSERT_EQ(ChildProcess::Run({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", "select=eq(n\\,10)", "-frames:v",
                                 "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw},
                                &decode),
              0)
        << decode;
    const std::string picture = ReadAll(raw);
    // A yuv420p frame has 640 * 480 luma bytes plus half as many chroma bytes: 460800 in all.
    ASSERT_EQ(picture.size(), size_t{WIDTH} * HEIGHT * 3 / 2);
    // Only the first 307200 bytes, the luma plane, are checked: at least 90 % of its samples must
    // lie on one ramp offset.
    EXPECT_GE(RampShare(picture.substr(0, size_t{WIDTH} * HEIGHT)), 0.9);
}

} // namespace

} // namespace VcuEncoderInputFfprobeTestFile
