// The PCM capture against the simulated logic: when a block is read (the level rule), from
// where in the ring, how it is stamped, split and converted, how Stop ends the pass, the dump
// file, and a missing interrupt device.
#include "audio/AudioSoundInput.h"

#include "support/LogCapture.h"
#include "support/PcmFifoRig.h"
#include "support/WaitFor.h"
#include "uio/InterruptHandler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace AudioSoundInputTestFile {

namespace {

using TestSupport::WaitFor;

// One block is 1024 samples of two interleaved 32-bit channels: 2048 words or 8192 bytes, so the
// 0x8000-byte capture ring holds four blocks.
constexpr uint32_t SAMPLES = 1024;
constexpr uint32_t BLOCK_WORDS = 2 * SAMPLES;

// The four arguments of one timestamp callback; the defaulted equality lets a whole stamp be
// compared in one EXPECT_EQ.
struct Stamp_t {
    uint64_t pts;
    uint32_t word1, word2, word3;
    bool operator==(const Stamp_t&) const = default;
};

// What the subscribers received.
class Receiver {
public:
    void OnSound(const Cmf::Sound& sound)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Sounds.push_back(sound);
    }
    void OnStamp(uint64_t pts, uint32_t word1, uint32_t word2, uint32_t word3)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stamps.push_back({pts, word1, word2, word3});
    }
    std::vector<Cmf::Sound> Sounds() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Sounds;
    }
    std::vector<Stamp_t> Stamps() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Stamps;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Cmf::Sound> m_Sounds;
    std::vector<Stamp_t> m_Stamps;
};

// A Sound's channel words hold float bit patterns, so they are reinterpreted rather than
// converted.
float AsFloat(int32_t word)
{
    return std::bit_cast<float>(word);
}

// A block whose every word carries the marker in its upper bits and its index below.
std::vector<int32_t> MarkedBlock(uint32_t marker)
{
    std::vector<int32_t> words(BLOCK_WORDS);
    for (uint32_t i = 0; i < BLOCK_WORDS; ++i) {
        // The marker lands in bits 28 and up, the index in bits 8 to 18, and the low byte stays
        // zero. For marker 1, word 0 is 0x10000000, which the capture turns into 0.125.
        words[i] = static_cast<int32_t>((marker << 20 | i) << 8);
    }
    return words;
}

class AudioSoundInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a ready interrupt every test would wait for blocks that are never announced.
        ASSERT_TRUE(m_Rig.Model().InterruptReady());
        m_Input.SubscribeSound(AudioSoundInput::SoundFunctor(&m_Receiver, &Receiver::OnSound));
        m_Input.SubscribeTimestamp(AudioSoundInput::TimestampFunctor(&m_Receiver, &Receiver::OnStamp));
    }
    // Stop returns only when the pass is over, so no callback can reach m_Receiver while the
    // fixture is torn down.
    void TearDown() override { m_Input.Stop(); }

    // Puts a block at a window offset and lets the logic announce it with a level.
    void Announce(uint32_t offset, const std::vector<int32_t>& words, uint32_t level = SAMPLES + 32)
    {
        // The data goes in before the level and the interrupt, so the woken reader already finds
        // the block in place. The default level of 1056 is the smallest one that gets a block
        // read.
        m_Rig.WriteWindow(offset, words);
        m_Rig.Model().SetCaptureLevel(level);
        ASSERT_TRUE(m_Rig.Model().RaiseInterrupt());
    }
    bool WaitForSounds(size_t count)
    {
        return WaitFor([&] { return m_Receiver.Sounds().size() >= count; });
    }

    TestSupport::PcmFifoRig m_Rig;
    Receiver m_Receiver;
    AudioSoundInput m_Input;
};

// A level of 1055 makes the reader look at the level and deliver nothing; the wait on LevelReads
// proves that look happened before the block is announced again at 1056.
TEST_F(AudioSoundInputTest, LevelOfABlockPlus32ReadsOneLessWaits)
{
    m_Input.Start();
    const size_t reads = m_Rig.Model().LevelReads();
    Announce(0, MarkedBlock(1), SAMPLES + 31);
    ASSERT_TRUE(WaitFor([&] { return m_Rig.Model().LevelReads() > reads; }));
    EXPECT_TRUE(m_Receiver.Stamps().empty());
    Announce(0, MarkedBlock(1), SAMPLES + 32);
    ASSERT_TRUE(WaitForSounds(1));
    EXPECT_EQ(m_Receiver.Stamps().size(), 1u);
}

TEST_F(AudioSoundInputTest, BlocksComeFromSuccessiveRingOffsetsAndTheRingTurnsAt0x8000)
{
    m_Input.Start();
    // Each block is 8192 bytes past the last; the fifth, at 0, shows the read position wrapping
    // after four blocks.
    const std::vector<uint32_t> offsets = {0, 8192, 16384, 24576, 0};
    for (size_t b = 0; b < offsets.size(); ++b) {
        Announce(offsets[b], MarkedBlock(static_cast<uint32_t>(b + 1)));
        ASSERT_TRUE(WaitForSounds(b + 1)) << b;
        const Cmf::Sound sound = m_Receiver.Sounds()[b];
        // Marker b+1 in bits 28 and up gives (b+1)/8: 0.125 for the first block, 0.5 for the
        // fourth.
        EXPECT_EQ(AsFloat(sound.GetChannel(0)[0]), static_cast<float>((b + 1) << 28) / 2147483648.0f) << b;
    }
}

// The first two blocks are placed by the model itself; after the restart the block is written at
// offset 0, so finding marker 3 there (0.375) shows the read position was reset.
TEST_F(AudioSoundInputTest, EveryStartStampsFromZeroAndReadsFromOffsetZero)
{
    m_Input.Start();
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(1)));
    ASSERT_TRUE(WaitForSounds(1));
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(2)));
    ASSERT_TRUE(WaitForSounds(2));
    m_Input.Stop();
    m_Input.Start();
    Announce(0, MarkedBlock(3));
    ASSERT_TRUE(WaitForSounds(3));

    // Word 1 is the logic's block number (0x908C8), words 2 and 3 its sample count (0x908C0, 0x908C4).
    const std::vector<Stamp_t> stamps = m_Receiver.Stamps();
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], (Stamp_t{0, 0, 0, 0}));
    // The second block is stamped 90000, with block number 1 and 1024 samples before it.
    EXPECT_EQ(stamps[1], (Stamp_t{90000, 1, 1024, 0}));
    EXPECT_EQ(stamps[2].pts, 0u);
    const std::vector<Cmf::Sound> sounds = m_Receiver.Sounds();
    EXPECT_EQ(sounds[0].GetPts().GetValue(), 0u);
    EXPECT_EQ(sounds[1].GetPts().GetValue(), 90000u);
    EXPECT_EQ(sounds[2].GetPts().GetValue(), 0u);
    EXPECT_EQ(AsFloat(sounds[2].GetChannel(0)[0]), static_cast<float>(3 << 28) / 2147483648.0f);
}

TEST_F(AudioSoundInputTest, ChannelsAreSplitAndConvertedExactly)
{
    // Interleaved pairs: a value for channel 0 and its own negation (or a limit) for channel 1.
    const std::vector<std::tuple<int32_t, int32_t>> pairs = {
        {0, 0}, {0x100, -0x100}, {0x7FFFFF00, INT32_MIN}, {0x12345600, -0x12345600}, {-0x800000, 0x800000}};
    std::vector<int32_t> words(BLOCK_WORDS);
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        const auto& [left, right] = pairs[i % pairs.size()];
        words[2 * i] = left;
        words[2 * i + 1] = right;
    }
    m_Input.Start();
    Announce(0, words);
    ASSERT_TRUE(WaitForSounds(1));
    const Cmf::Sound sound = m_Receiver.Sounds()[0];
    ASSERT_EQ(sound.GetChannelCount(), 2u);
    ASSERT_EQ(sound.GetSampleCount(), SAMPLES);
    // No Configure was called, so two channels at 48000 Hz are the defaults.
    EXPECT_EQ(sound.GetSampleFrequency(), 48000u);
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        ASSERT_EQ(AsFloat(sound.GetChannel(0)[i]), static_cast<float>(words[2 * i]) / 2147483648.0f) << i;
        ASSERT_EQ(AsFloat(sound.GetChannel(1)[i]), static_cast<float>(words[2 * i + 1]) / 2147483648.0f) << i;
    }
}

TEST_F(AudioSoundInputTest, StopDuringTheWaitEndsThePassBeforeReturning)
{
    m_Input.Start();
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(1)));
    ASSERT_TRUE(WaitForSounds(1));
    m_Input.Stop();
    // The pass is over when Stop returns. Whether it logs the drain request depends on where the
    // thread stood (waiting, or between two blocks), so the log is not asked for.
    EXPECT_EQ(m_Receiver.Sounds().size(), 1u);
    // Nothing more after Stop, even with a block announced.
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(2)));
    // The block pushed while stopped comes only after Start, and its stamp starts again from pts
    // 0.
    m_Input.Start();
    ASSERT_TRUE(WaitForSounds(2));
    EXPECT_EQ(m_Receiver.Stamps()[1].pts, 0u);
}

TEST_F(AudioSoundInputTest, ConfigureRefusesABlockLargerThanTheRing)
{
    TestSupport::LogCapture log("sw.AudioSoundInput");
    // The fields are rate, channels and samples per block: 8 × 1024 × 4 is exactly 0x8000 bytes.
    // The next call asks for 2 × 4097 × 4 = 32776 bytes, which is refused, and the earlier
    // configuration stays.
    m_Input.Configure({44100, 8, 1024}); // 0x8000 bytes: the largest
    m_Input.Configure({48000, 2, 4097});
    EXPECT_EQ(log.Count("larger than the 0x8000-byte capture ring"), 1u);
    EXPECT_EQ(m_Input.GetConfig().samplesPerBlock, 1024u);
    EXPECT_EQ(m_Input.GetConfig().channelCount, 8u);
    EXPECT_EQ(m_Input.GetConfig().sampleRate, 44100u);
}

TEST_F(AudioSoundInputTest, AFailedConversionKeepsTheStampsAndLogsOnceUntilASuccess)
{
    TestSupport::LogCapture log("sw.AudioSoundInput");
    // With a rate of 0 the converter cannot be set up, yet each block's stamp is still delivered.
    // Two failures log only once.
    m_Input.Configure({0, 2, SAMPLES}); // a converter needs a rate
    m_Input.Start();
    for (size_t b = 1; b <= 2; ++b) {
        ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(1)));
        ASSERT_TRUE(WaitFor([&] { return m_Receiver.Stamps().size() >= b; }));
    }
    m_Input.Stop();
    EXPECT_TRUE(m_Receiver.Sounds().empty());
    EXPECT_EQ(log.Count("Failed to initialize swr context"), 1u);

    Cmf::Sound good(SAMPLES, {1, 48000}, Cmf::Pcr(0));
    // A successful conversion re-arms the log, which is why the next failure counts as a second
    // message.
    EXPECT_TRUE(m_Input.ConvertInt32ToFloat(good).IsValid());
    Cmf::Sound bad(SAMPLES, {1, 0}, Cmf::Pcr(0));
    EXPECT_FALSE(m_Input.ConvertInt32ToFloat(bad).IsValid());
    EXPECT_EQ(log.Count("Failed to initialize swr context"), 2u);
    EXPECT_FALSE(m_Input.ConvertInt32ToFloat(Cmf::Sound()).IsValid());
}

TEST_F(AudioSoundInputTest, DumpIsCreatedPrivateCappedAndNeverFollowsALink)
{
    const std::string marker = "/dev/shm/audio_record_input";
    const std::string dump = "/dev/shm/audio_record_input.pcm";
    // The dump is written only while this marker file exists.
    m_Rig.Root().WriteFile(marker, "");
    m_Input.Start();
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(1)));
    ASSERT_TRUE(WaitForSounds(1));
    ASSERT_TRUE(m_Rig.Root().Exists(dump));
    struct stat st {};
    // lstat reports the mode of the dump itself rather than of anything it might point to.
    ASSERT_EQ(::lstat(m_Rig.Root()(dump).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first = m_Rig.Root().ReadFile(dump);
    // The dump holds the raw 32-bit capture words, 8192 bytes for one block, before any
    // conversion.
    ASSERT_EQ(first.size(), BLOCK_WORDS * 4u);
    const std::vector<int32_t> expected = MarkedBlock(1);
    EXPECT_EQ(first, std::string(reinterpret_cast<const char*>(expected.data()), first.size()));

    // Past the cap nothing more is appended.
    std::filesystem::resize_file(m_Rig.Root()(dump), 0x6400001);
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(2)));
    ASSERT_TRUE(WaitForSounds(2));
    EXPECT_EQ(std::filesystem::file_size(m_Rig.Root()(dump)), 0x6400001u);

    // A link planted where the dump was is left alone.
    std::filesystem::remove(m_Rig.Root()(dump));
    // The link points at a file that does not exist; a write through it would create that file.
    std::filesystem::create_symlink(m_Rig.Root()("/tmp/victim"), m_Rig.Root()(dump));
    ASSERT_TRUE(m_Rig.Model().PushCapture(MarkedBlock(3)));
    ASSERT_TRUE(WaitForSounds(3));
    EXPECT_FALSE(m_Rig.Root().Exists("/tmp/victim"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_Rig.Root()(dump)));
}

TEST(AudioSoundInputNoDeviceTest, AMissingInterruptDeviceRetriesEvery10msAndLogsOnce)
{
    TestSupport::TempRoot root;
    // This test has no rig, so no interrupt device is there; only /dev/mem and a plain window are
    // set up.
    root.MakeSparseFile("/dev/mem", TestSupport::PcmFifoRig::WINDOW_BASE + 0x40000);
    TestSupport::FakeMemAdapter window;
    TestSupport::ScopedFpgaWindow scope(window);
    TestSupport::LogCapture log("sw.AudioSoundInput");
    AudioSoundInput input;
    input.Start();
    // The level register 0x90890 is read once per pass, so its read count counts the passes.
    ASSERT_TRUE(WaitFor([&] { return window.ReadCount(0x90890) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    input.Stop();
    // Stop must not be held up by the retry loop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    // About 30 passes in 300 ms; a spinning thread makes thousands.
    EXPECT_LE(window.ReadCount(0x90890), 60u);
    // The failure is logged on the first pass only, not on each retry.
    EXPECT_EQ(log.Count("waiting for the capture interrupt /dev/uio4 failed"), 1u);
}

} // namespace

} // namespace AudioSoundInputTestFile
