// Capture and playback end to end on the simulated logic, judged by ffmpeg: a 1 kHz tone that
// the logic captures is read, converted to floats, handed straight to the playback, converted
// back and played; both debug dumps, read by ffmpeg's astats as 48 kHz stereo, cross zero
// about 2000 times a second in both channels, and the played blocks are the captured ones.
#include "audio/AudioSoundInput.h"
#include "audio/AudioSoundOutput.h"

#include "support/ChildProcess.h"
#include "support/PcmFifoRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace PcmFifoFfmpegTestFile {

namespace {

using TestSupport::ChildProcess;

constexpr int BLOCKS = 47; // 48128 samples: just over a second

// The "Zero crossings" counts astats prints, channel by channel (then the overall one, if any).
std::vector<long> ZeroCrossings(const std::string& dump)
{
    std::string output;
    const int status = ChildProcess::Run({"ffmpeg", "-hide_banner", "-nostats", "-f", "s32le", "-ar", "48000", "-ac",
                                          "2", "-i", dump, "-af", "astats", "-f", "null", "-"},
                                         &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<long> counts;
    const std::string key = "Zero crossings: ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        counts.push_back(std::strtol(output.c_str() + at + key.size(), nullptr, 10));
    }
    return counts;
}

TEST(PcmFifoFfmpegTest, ACapturedToneIsPlayedBackAsTheSameTone)
{
    if (ChildProcess::FindProgram("ffmpeg").empty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TestSupport::PcmFifoRig rig;
    rig.Root().WriteFile("/dev/shm/audio_record_input", "");
    rig.Root().WriteFile("/dev/shm/audio_record_output", "");
    AudioSoundInput input;
    AudioSoundOutput output;
    input.SubscribeSound(AudioSoundInput::SoundFunctor(&output, &AudioSoundOutput::ReceiveSound));
    output.Start();
    input.Start();
    // One block at a time: the playback writes window offset 0, which the capture ring shares.
    for (int b = 0; b < BLOCKS; ++b) {
        ASSERT_TRUE(rig.Model().PushCapture(rig.Model().NextToneBlock()));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.Model().PlayedBlocks() >= static_cast<size_t>(b + 1); }))
            << b;
    }
    input.Stop();
    output.Stop();
    input.UnsubscribeSound(AudioSoundInput::SoundFunctor(&output, &AudioSoundOutput::ReceiveSound));

    const std::string captured = rig.Root().ReadFile("/dev/shm/audio_record_input.pcm");
    const std::string played = rig.Root().ReadFile("/dev/shm/audio_record_output.pcm");
    ASSERT_EQ(captured.size(), BLOCKS * 8192u);
    EXPECT_EQ(played, captured); // 24-bit samples survive the trip through floats exactly
    for (const char* dump : {"/dev/shm/audio_record_input.pcm", "/dev/shm/audio_record_output.pcm"}) {
        const std::vector<long> counts = ZeroCrossings(rig.Root()(dump));
        ASSERT_GE(counts.size(), 2u) << dump;
        for (size_t channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(static_cast<double>(counts[channel]), 2000, 40) << dump << " channel " << channel;
        }
    }
}

} // namespace

} // namespace PcmFifoFfmpegTestFile
