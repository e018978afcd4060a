// The PCM playback against the simulated logic: following the sample rate, the block in the
// window and its strobe, the time-stamp word of each block, a stopped output, failed and
// oversized blocks, and the dump file.
#include "audio/AudioSoundOutput.h"

#include "support/LogCapture.h"
#include "support/PcmFifoRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <utility>
#include <vector>

namespace AudioSoundOutputTestFile {

namespace {

using Trace_t = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t SAMPLES = 1024;

int32_t FloatWord(float value)
{
    return std::bit_cast<int32_t>(value);
}

// Channel 0 sample i holds (i + 1) << 8, channel 1 its negation, as floats of x / 2^31.
Cmf::Sound Block(uint32_t rate, uint64_t pts, uint32_t samples = SAMPLES)
{
    Cmf::Sound sound(samples, {1, rate}, Cmf::Pcr(pts));
    for (uint32_t i = 0; i < samples; ++i) {
        const auto value = static_cast<float>((i + 1) << 8) / 2147483648.0f;
        sound.GetChannel(0)[i] = FloatWord(value);
        sound.GetChannel(1)[i] = FloatWord(-value);
    }
    return sound;
}

class AudioSoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Output.SubscribeSampleRateChanged(AudioSoundOutput::RateFunctor::FromCallable(
            [this] { m_Notified.push_back(m_Rig.Model().Trace().size()); }));
        m_Output.Start();
    }

    // The writes since the given point of the trace.
    Trace_t TraceFrom(size_t first)
    {
        const Trace_t trace = m_Rig.Model().Trace();
        return Trace_t(trace.begin() + static_cast<std::ptrdiff_t>(std::min(first, trace.size())), trace.end());
    }

    TestSupport::PcmFifoRig m_Rig;
    AudioSoundOutput m_Output;
    std::vector<size_t> m_Notified; // trace length at each notice
};

TEST_F(AudioSoundOutputTest, ConstructionSetsTheBlockSize)
{
    // The only write made at construction is the block-size word, so the later tests start their
    // traces at index 1 to see just what a block caused.
    EXPECT_EQ(m_Rig.Model().Trace(), (Trace_t{{0x90858, 0x2000}}));
}

TEST_F(AudioSoundOutputTest, TheFirstRateClearsNotifiesAndLoadsTheClockOnce)
{
    m_Output.ReceiveSound(Block(48000, 0));
    EXPECT_EQ(TraceFrom(1), (Trace_t{{0x9087C, 0},
                                     {0x9087C, 1},
                                     {0x90870, 24576000},
                                     {0x90874, 148500000},
                                     {0x90878, 1},
                                     {0x90878, 0},
                                     {0x908CC, 0},
                                     {0x90850, 0},
                                     {0x90850, 1}}));
    // A notice at trace length 3 means it came after the construction write and the two writes to
    // 0x9087C, and before the clock was loaded.
    EXPECT_EQ(m_Notified, (std::vector<size_t>{3}));
    const size_t before = m_Rig.Model().Trace().size();
    m_Output.ReceiveSound(Block(48000, 90000));
    // With an unchanged rate, a block writes only its stamp word and the strobe's 0 then 1.
    EXPECT_EQ(TraceFrom(before), (Trace_t{{0x908CC, 0}, {0x90850, 0}, {0x90850, 1}}));
    EXPECT_EQ(m_Notified.size(), 1u);
}

TEST_F(AudioSoundOutputTest, ARateChangeClearsNotifiesThenReloadsTheClock)
{
    m_Output.ReceiveSound(Block(48000, 0));
    const size_t before = m_Rig.Model().Trace().size();
    m_Output.ReceiveSound(Block(44100, 90000));
    EXPECT_EQ(TraceFrom(before), (Trace_t{{0x9087C, 0},
                                          {0x9087C, 1},
                                          {0x90870, 44100 * 512},
                                          {0x90874, 148500000},
                                          {0x90878, 1},
                                          {0x90878, 0},
                                          {0x908CC, 0},
                                          {0x90850, 0},
                                          {0x90850, 1}}));
    // before + 2 places the second notice right after the two 0x9087C writes of the new rate.
    EXPECT_EQ(m_Notified, (std::vector<size_t>{3, before + 2}));
    EXPECT_EQ(m_Output.GetCurrentSampleRate(), 44100u);
}

TEST_F(AudioSoundOutputTest, ABlockFillsTheWindowInterleavedFromOffsetZero)
{
    m_Output.ReceiveSound(Block(48000, 0));
    const auto played = m_Rig.Played();
    ASSERT_EQ(played.size(), 1u);
    // Two channels of 1024 samples interleave into 2048 words, or 8192 bytes, as one played block.
    ASSERT_EQ(played[0].size(), 2u * SAMPLES); // 8192 bytes
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        ASSERT_EQ(played[0][2 * i], static_cast<int32_t>((i + 1) << 8)) << i;
        ASSERT_EQ(played[0][2 * i + 1], -static_cast<int32_t>((i + 1) << 8)) << i;
    }
    // Reading the window back shows the first frame at byte offset 0.
    EXPECT_EQ(m_Rig.ReadWindow(0, 2), (std::vector<int32_t>{0x100, -0x100}));
}

TEST_F(AudioSoundOutputTest, EachBlockGetsTheWordOfItsKeyOrTheOldest)
{
    m_Output.ReceiveTimestamp(90000, 0x11);
    m_Output.ReceiveTimestamp(180000, 0x22);
    m_Output.ReceiveTimestamp(270000, 0x33);
    // The cases run in order against one queue, so each block sees what the earlier ones left: the
    // 90000 entry was already taken by the 999 block.
    const std::vector<std::pair<uint64_t, uint32_t>> cases = {
        {180000, 0x22}, // its own entry; the earlier one stays
        {999, 0x11},    // none of its own: the oldest, which becomes the fallback
        {270000, 0x33},
        {90000, 0x11}, // an empty queue gives the fallback
    };
    for (const auto& [key, word] : cases) {
        m_Output.ReceiveSound(Block(48000, key));
        // back() is the stamp word the latest block wrote.
        EXPECT_EQ(m_Rig.Model().WritesTo(0x908CC).back(), word) << key;
    }
}

TEST_F(AudioSoundOutputTest, TheQueueHolds300Entries)
{
    // The 301st entry is the one not kept: key 300 is absent and key 0's word is still the oldest,
    // so a full queue refuses new keys instead of evicting old ones.
    for (uint32_t i = 0; i < 301; ++i) {
        m_Output.ReceiveTimestamp(i, 0x1000 + i);
    }
    EXPECT_EQ(m_Output.GetTimestamp(299), 0x1000u + 299);
    EXPECT_EQ(m_Output.GetTimestamp(300), 0x1000u); // dropped: the oldest stands in
}

TEST_F(AudioSoundOutputTest, BlocksWhileStoppedChangeNothing)
{
    m_Output.Stop();
    m_Output.SetSendDoneFlag(false);
    m_Output.ReceiveSound(Block(48000, 0));
    // Length 1 means nothing beyond the construction write, not even a stamp word.
    EXPECT_EQ(m_Rig.Model().Trace().size(), 1u);
    // The done flag is left false, so a stopped output reports no completion.
    EXPECT_FALSE(m_Output.GetSendDoneFlag());
    EXPECT_TRUE(m_Notified.empty());
}

TEST_F(AudioSoundOutputTest, ABlockWithoutARateNeverTouchesTheClockAndStillSaysDone)
{
    TestSupport::LogCapture log("sw.AudioSoundOutput");
    m_Output.ReceiveTimestamp(0, 0x55);
    for (int i = 0; i < 2; ++i) {
        m_Output.SetSendDoneFlag(false);
        m_Output.ReceiveSound(Block(0, 0));
        EXPECT_TRUE(m_Output.GetSendDoneFlag());
    }
    // The converter needs a rate: no samples and no strobe, but the stamp word of the block
    // (the second finds the queue empty and the fallback still 0).
    EXPECT_EQ(TraceFrom(1), (Trace_t{{0x908CC, 0x55}, {0x908CC, 0}}));
    // The converter failure is logged once across both blocks.
    EXPECT_EQ(log.Count("Failed to initialize swr context"), 1u);
    EXPECT_TRUE(m_Notified.empty());
    EXPECT_EQ(m_Output.GetCurrentSampleRate(), 0u);
}

TEST_F(AudioSoundOutputTest, ABlockLargerThanTheWindowIsNotWritten)
{
    TestSupport::LogCapture log("sw.AudioSoundOutput");
    m_Output.ReceiveSound(Block(48000, 0));
    // A marker in the window's last word shows whether the oversized block wrote anything there.
    m_Rig.WriteWindow(0x40000 - 4, {0x77});
    const size_t before = m_Rig.Model().Trace().size();
    for (int i = 0; i < 2; ++i) {
        m_Output.SetSendDoneFlag(false);
        // 0x8001 × 2 words × 4 bytes is 0x40008 bytes, 8 over the window.
        m_Output.ReceiveSound(Block(48000, 0, 0x8001)); // 2 x 0x8001 words: 8 bytes too many
        EXPECT_TRUE(m_Output.GetSendDoneFlag());
    }
    // Each oversized block still writes its stamp word but never the strobe.
    EXPECT_EQ(TraceFrom(before), (Trace_t{{0x908CC, 0}, {0x908CC, 0}}));
    EXPECT_EQ(m_Rig.ReadWindow(0x40000 - 4, 1), (std::vector<int32_t>{0x77}));
    EXPECT_EQ(log.Count("does not fit the 0x40000-byte window"), 1u);
}

TEST_F(AudioSoundOutputTest, TheDumpHoldsTheBlocksAsPlayedAndIsPrivate)
{
    // The empty marker file at this path is what turns the dump on.
    m_Rig.Root().WriteFile("/dev/shm/audio_record_output", "");
    m_Output.ReceiveSound(Block(48000, 0));
    m_Output.ReceiveSound(Block(48000, 90000));
    const std::string dump = m_Rig.Root().ReadFile("/dev/shm/audio_record_output.pcm");
    // Two blocks of 8192 bytes each.
    ASSERT_EQ(dump.size(), 2u * 8192);
    const auto played = m_Rig.Played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(dump.substr(0, 8192), std::string(reinterpret_cast<const char*>(played[0].data()), 8192));
    struct stat st {};
    ASSERT_EQ(::lstat(m_Rig.Root()("/dev/shm/audio_record_output.pcm").c_str(), &st), 0);
    // Only the owner may read or write the dump.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

} // namespace AudioSoundOutputTestFile
