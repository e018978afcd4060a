// The compressed-audio path end to end against ffmpeg and ffprobe: ADTS frames of a 1 kHz tone
// at 48000 Hz made by ffmpeg go through the ring writer, the logic model's loop from the
// transmit to the receive ring, and the ring reader; what the reader delivers equals, frame by
// frame, what ffprobe lists as the file's packets, each with the capture word of its unit, and
// both debug dumps probe as AAC with that many packets.
#include "audio/AudioFragmentInput.h"
#include "audio/AudioFragmentOutput.h"

#include "simlogic/AudioRingModel.h"
#include "simlogic/LogicWindow.h"
#include "support/ChildProcess.h"
#include "support/FakeMemAdapter.h"
#include "support/FfprobeOutput.h"
#include "support/SplitText.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioRingFfprobeTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::FfprobeOutput;
using TestSupport::WaitFor;

constexpr uint64_t RING_BASE = 0x879D00000;
constexpr uint32_t RING_SIZE = 0x200000;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<size_t> PacketSizes(const std::string& file)
{
    std::vector<size_t> sizes;
    for (const std::string& line :
         TestSupport::SplitText(FfprobeOutput(file, {"-show_entries", "packet=size", "-of", "csv=p=0"}), '\n')) {
        if (!line.empty()) {
            sizes.push_back(std::stoul(line));
        }
    }
    return sizes;
}

TEST(AudioRingFfprobeTest, FfmpegFramesCrossBothRingsWholeAndTheDumpsProbeAsAac)
{
    if (TestSupport::ChildProcess::FindProgram("ffmpeg").empty() ||
        TestSupport::ChildProcess::FindProgram("ffprobe").empty()) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed (Debian ffmpeg)";
    }
    TestSupport::TempRoot root;
    root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
    root.WriteFile("/dev/shm/audio_record_output", "");
    root.WriteFile("/dev/shm/audio_record_input", "");
    const std::string tone = root("/tone.aac");
    std::string output;
    ASSERT_EQ(TestSupport::ChildProcess::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=1000:sample_rate=48000:duration=0.5", "-ac", "2", "-c:a",
                                              "aac", "-b:a", "256k", "-f", "adts", tone},
                                             &output),
              0)
        << output;
    const std::vector<size_t> sizes = PacketSizes(tone);
    const auto frames = SimLogic::AudioRingModel::SplitAdts(ReadAll(tone));
    ASSERT_GT(frames.size(), 10u);
    ASSERT_EQ(frames.size(), sizes.size());
    // At this rate most frames take two slots: the joining and the cut are on the path.
    EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), 496u);

    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow window(backing);
    auto model = std::make_shared<SimLogic::AudioRingModel>(nullptr, true);
    ASSERT_TRUE(window.Attach(model));
    TestSupport::ScopedFpgaWindow scope(window);

    std::mutex mutex;
    std::vector<Bytes> received;
    std::vector<uint32_t> words;
    AudioFragmentOutput writer;
    AudioFragmentInput reader;
    reader.SubscribeFragment(AudioFragmentInput::FragmentFunctor::FromCallable([&](const Cmf::Fragment& f) {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(f.GetData(), f.GetData() + f.GetSize());
    }));
    reader.SubscribeTimestamp(AudioFragmentInput::TimestampFunctor::FromCallable([&](uint64_t, uint32_t word) {
        std::lock_guard<std::mutex> lock(mutex);
        words.push_back(word);
    }));
    reader.SubscribeGetSendDoneFlag(AudioFragmentInput::GetSendDoneFunctor::FromCallable([] { return true; }));
    writer.Start();
    reader.Start();

    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    };
    for (size_t n = 0; n < frames.size(); ++n) {
        // The capture's words for the block this unit came from, keyed by its stamp + 90000.
        writer.ReceiveTimestamp(n * 90000 + 90000, 1, static_cast<uint32_t>(1000 + n), 3);
        writer.ReceiveAccessUnit(
            Cmf::AudioAccessUnit(Cmf::AccessUnit(XP::CByteSlice(frames[n]), Cmf::Pcr(n * 90000), Cmf::Pcr(n * 90000)),
                                 Cmf::AudioCodecInfo_t{Cmf::AudioCodecInfo_t::CODEC_AAC_ADTS, 48000, 3, 2}));
        // One frame at a time, as the encoder's pace would have it: the reader clears a ring
        // that runs more than ten slots ahead.
        ASSERT_TRUE(WaitFor([&] { return count() == n + 1; })) << n;
    }
    reader.Stop();
    writer.Stop();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(received.size(), frames.size());
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(received[n].size(), sizes[n]) << n;
        EXPECT_EQ(received[n], frames[n]) << n;
        EXPECT_EQ(words[n], 1000 + n) << n;
    }
    for (const char* dump : {"/dev/shm/audio_record_output.aac", "/dev/shm/audio_record_input.aac"}) {
        SCOPED_TRACE(dump);
        EXPECT_EQ(FfprobeOutput(root(dump), {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}), "aac\n");
        EXPECT_EQ(PacketSizes(root(dump)), sizes);
    }
}

} // namespace

} // namespace AudioRingFfprobeTestFile
