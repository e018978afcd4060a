#include "audio/AudioDecoderService.h"
#include "audio/AudioEncoderService.h"

#include "audio/AudioFragmentInput.h"
#include "audio/AudioFragmentOutput.h"
#include "simlogic/AudioPcmModel.h"
#include "simlogic/AudioRingModel.h"
#include "simlogic/LogicWindow.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "support/WaitFor.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Compressed audio end to end on one simulated unit, in real time: a 1 kHz tone that the logic
// captures goes through the encoder service (capture, AAC encode chain, ring writer), the
// logic's ring model looping transmit slots into receive slots, and the decoder service (ring
// reader, decode chain, playback). ffmpeg's astats judges the played blocks: about 2000 zero
// crossings a second in both channels; and each played block carries, in 0x908CC, the 0x908C0
// word the logic gave the captured block it came from.

namespace AudioLoopbackFfmpegTestFile {

namespace {

using TestSupport::ChildProcess;

constexpr uint64_t RING_BASE = 0x879D00000;
constexpr uint64_t RING_SIZE = 0x200000;
constexpr uint32_t PLAY_STAMP = 0x908CC;
constexpr uint32_t SAMPLES_PER_BLOCK = 1024;
constexpr size_t BLOCK_BYTES = SAMPLES_PER_BLOCK * 2 * 4;
constexpr size_t BLOCKS = 96; // about two seconds

// The register window as the ring reader sees it on this one unit. Its FIFO check compares the
// whole level register, whose upper half is the capture's level: on a receiver the capture
// FIFO is idle, here it is not, so the reader's thread reads the playback half only. It also
// counts the capture's reads of its last time-stamp word, which come after each block's copy.
class ReceiverView : public IMemAdapter {
public:
    explicit ReceiverView(IMemAdapter& window) : m_Window(window) {}
    uint32_t Read(uint32_t offset) override
    {
        const uint32_t value = m_Window.Read(offset);
        if (offset == CAPTURE_STAMP_WORD1) {
            ++m_BlocksRead;
        }
        char name[16] = {};
        (void)pthread_getname_np(pthread_self(), name, sizeof(name));
        return offset == LEVEL && std::string(name).rfind("AudioFrameRec", 0) == 0 ? (value & 0xFFFF) : value;
    }
    void Write(uint32_t offset, uint32_t value) override { m_Window.Write(offset, value); }
    bool IsValid() const override { return m_Window.IsValid(); }
    void Lock() override { m_Window.Lock(); }
    void Unlock() override { m_Window.Unlock(); }

    size_t BlocksRead() const { return m_BlocksRead.load(); }

private:
    static constexpr uint32_t LEVEL = 0x90890;
    static constexpr uint32_t CAPTURE_STAMP_WORD1 = 0x908C8;
    IMemAdapter& m_Window;
    std::atomic<size_t> m_BlocksRead{0};
};

std::vector<long> ZeroCrossings(const std::string& path, double& seconds)
{
    std::string output;
    const int status = ChildProcess::Run({"ffmpeg", "-hide_banner", "-nostats", "-f", "s32le", "-ar", "48000", "-ac",
                                          "2", "-i", path, "-af", "astats", "-f", "null", "-"},
                                         &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<long> counts;
    const std::string key = "Zero crossings: ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        counts.push_back(std::strtol(output.c_str() + at + key.size(), nullptr, 10));
    }
    const std::string samples = "Number of samples: ";
    const size_t at = output.find(samples);
    seconds = at == std::string::npos ? 0 : std::strtod(output.c_str() + at + samples.size(), nullptr) / 48000.0;
    return counts;
}

TEST(AudioLoopbackFfmpegTest, AToneCapturedEncodedLoopedDecodedAndPlayedIsTheSameTone)
{
    if (ChildProcess::FindProgram("ffmpeg").empty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    AudioFragmentOutput::ResetProcessState();
    AudioFragmentInput::ResetProcessState();
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    csf.Root().MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);

    std::mutex playedLock;
    std::string played;
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow logic(backing);
    auto pcm = std::make_shared<SimLogic::AudioPcmModel>([&](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(playedLock);
        played.append(reinterpret_cast<const char*>(data), size);
    });
    auto ring = std::make_shared<SimLogic::AudioRingModel>(nullptr, true);
    ASSERT_TRUE(logic.Attach(pcm));
    ASSERT_TRUE(logic.Attach(ring));
    ReceiverView view(logic);
    TestSupport::ScopedFpgaWindow scope(view);
    const auto playedBytes = [&] {
        std::lock_guard<std::mutex> lock(playedLock);
        return played.size();
    };

    XP::CSchedule schedule("loopback");
    std::thread scheduleThread([&] {
        while (schedule.ProcessSchedule()) {
        }
    });
    // What the input controller publishes for an HDMI source's PCM at 48 kHz, here on AV group 1.
    (void)csf.Engine().UpdateVar("inputselectionActiveSrc", ".0", "3");
    (void)csf.Engine().UpdateVar("inputselectionAudioSourceType", ".0", "3");
    (void)csf.Engine().UpdateVar("inputselectionAudioSampleRate", ".0", "3");
    (void)csf.Engine().UpdateVar("inputselectionAudioIpGroup", ".0", "2");
    ASSERT_TRUE(csf.Set("audioencodeState", ".1", "1").IsSuccess());
    auto encoder = std::make_unique<AudioEncoderService>(csf.Server(), schedule, CSF::COid(".1"));
    auto decoder = std::make_unique<AudioDecoderService>(csf.Server(), schedule, CSF::COid(".1"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return encoder->IsSetUp() && decoder->IsSetUp(); }));

    // At the logic's pace at most, and each block read before the next comes, so that a busy
    // machine loses none. The playback writes window offset 0, which the capture ring shares,
    // so a block may meet a played one; the tone survives that.
    const auto period = std::chrono::microseconds(1000000 * SAMPLES_PER_BLOCK / 48000);
    auto next = std::chrono::steady_clock::now();
    for (size_t b = 0; b < BLOCKS; ++b) {
        ASSERT_TRUE(pcm->PushCapture(pcm->NextToneBlock()));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return view.BlocksRead() > b; })) << b;
        pcm->Tick(static_cast<uint64_t>(std::chrono::nanoseconds(period).count()));
        next += period;
        std::this_thread::sleep_until(next);
    }
    // The chains hold a frame or two back; a sanitized build on a loaded machine plays the rest
    // late, so the wait is wide.
    EXPECT_TRUE(
        TestSupport::WaitFor([&] { return playedBytes() >= (BLOCKS - 4) * BLOCK_BYTES; }, std::chrono::seconds(30)));

    schedule.Stop();
    scheduleThread.join();
    decoder.reset();
    encoder.reset();

    const std::string path = csf.Root()("/played.pcm");
    {
        std::lock_guard<std::mutex> lock(playedLock);
        csf.Root().WriteFile("/played.pcm", played);
    }
    double seconds = 0;
    const std::vector<long> counts = ZeroCrossings(path, seconds);
    ASSERT_GE(counts.size(), 2u);
    ASSERT_GT(seconds, 1.5);
    for (size_t channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(static_cast<double>(counts[channel]) / seconds, 2000, 60) << "channel " << channel;
    }

    // Each played block's stamp word is the capture's 0x908C0 of its block: the count of
    // samples before it, block after block.
    const std::vector<uint32_t> stamps = pcm->WritesTo(PLAY_STAMP);
    ASSERT_GE(stamps.size(), BLOCKS - 4);
    size_t following = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i] % SAMPLES_PER_BLOCK, 0u) << i;
        following += stamps[i] == stamps[i - 1] + SAMPLES_PER_BLOCK ? 1 : 0;
    }
    EXPECT_GE(following, stamps.size() - 3) << "stamps do not follow the captured blocks";
}

} // namespace

} // namespace AudioLoopbackFfmpegTestFile
