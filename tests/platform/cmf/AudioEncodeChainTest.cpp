// The AAC encode chain against ffmpeg: a 1 kHz tone made by ffmpeg goes in as 1024-sample
// blocks; the units it delivers are read back by ffprobe (AAC LC, rate, channels, one packet
// per unit) and decoded by ffmpeg, whose astats must still count a 1 kHz tone. Also the unit
// stamps (one block behind), the measured bitrate on virtual time, raw units with the ring
// writer's header, resampling, the codec numbers not carried, and bad input.
#include "cmf/AudioEncodeChain.h"

#include "support/AudioTone.h"
#include "support/FfprobeOutput.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioEncodeChainTestFile {

constexpr size_t BLOCK_SAMPLES = 1024;
constexpr uint64_t BLOCK_KEY = 90000;

struct Unit_t {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
    Cmf::AudioCodecInfo_t info;
};

// What the chain delivers, recorded from its thread.
class Recorder {
public:
    void ReceiveUnit(const Cmf::AudioAccessUnit& unit)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Units.push_back({std::vector<uint8_t>(unit.GetData(), unit.GetData() + unit.GetSize()),
                           unit.GetPts().GetValue(), unit.GetCodecInfo()});
    }
    void ReceiveBitrate(uint64_t bitrate)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Bitrates.push_back(bitrate);
    }
    std::vector<Unit_t> Units() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Units;
    }
    std::vector<uint64_t> Bitrates() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Bitrates;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Unit_t> m_Units;
    std::vector<uint64_t> m_Bitrates;
};

// A chain with the recorder subscribed.
struct Rig {
    Recorder recorder;
    Cmf::AudioEncodeChain chain;

    Rig()
    {
        chain.Subscribe(Cmf::AudioEncodeChain::AccessUnitFunctor(&recorder, &Recorder::ReceiveUnit));
        chain.SubscribeBitrate(Cmf::AudioEncodeChain::BitrateFunctor(&recorder, &Recorder::ReceiveBitrate));
    }
};

Cmf::AudioEncodeChain::Config_t ConfigOf(uint32_t codec, uint32_t rate, uint32_t bitrate = 128000)
{
    Cmf::AudioEncodeChain::Config_t config;
    config.codec = codec;
    config.sampleRate = rate;
    config.bitrate = bitrate;
    return config;
}

// Puts interleaved stereo samples as blocks of 1024 (the last one shorter) stamped n x 90000,
// the way the capture does; the number of blocks.
size_t PutTone(Cmf::AudioEncodeChain& chain, const std::vector<float>& stereo, uint32_t rate)
{
    const size_t frames = stereo.size() / 2;
    size_t block = 0;
    for (size_t first = 0; first < frames; first += BLOCK_SAMPLES, ++block) {
        const size_t count = std::min(BLOCK_SAMPLES, frames - first);
        Cmf::Sound sound(count, Cmf::SoundInfo_t{Cmf::SoundInfo_t::FORMAT_S32_STEREO, rate},
                         Cmf::Pcr(block * BLOCK_KEY));
        for (size_t c = 0; c < 2; ++c) {
            auto channel = sound.GetChannel(c);
            for (size_t i = 0; i < count; ++i) {
                std::memcpy(&channel[i], &stereo[(first + i) * 2 + c], sizeof(float));
            }
        }
        chain.PutSound(sound);
    }
    return block;
}

// The units one after the other, each with the given header first (none: as delivered).
std::string WriteUnits(const TestSupport::TempRoot& root, const std::vector<Unit_t>& units, bool ringWriterHeader,
                       uint32_t rateIndex)
{
    const std::string path = root("/units.aac");
    std::ofstream out(path, std::ios::binary);
    for (const Unit_t& unit : units) {
        if (ringWriterHeader) {
            // The ring writer's header: profile 0, two channels, buffer fullness 0x7FF.
            const size_t length = unit.bytes.size() + 7;
            const uint8_t header[7] = {0xFF,
                                       0xF1,
                                       static_cast<uint8_t>(rateIndex << 2),
                                       static_cast<uint8_t>(0x80 | (length >> 11)),
                                       static_cast<uint8_t>((length >> 3) & 0xFF),
                                       static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                                       0xFC};
            out.write(reinterpret_cast<const char*>(header), sizeof(header));
        }
        out.write(reinterpret_cast<const char*>(unit.bytes.data()), static_cast<std::streamsize>(unit.bytes.size()));
    }
    return path;
}

struct RateCase {
    uint32_t rate;
    uint32_t adtsIndex;
};

class AudioEncodeChainRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(AudioEncodeChainRateTest, EncodesTwoSecondsOfToneToAdtsFramesThatFfmpegReadsBack)
{
    const RateCase param = GetParam();
    TestSupport::TempRoot root;
    const std::vector<float> tone = TestSupport::MakeSineSamples(root.Path(), param.rate, 2, 2.0);
    ASSERT_EQ(param.rate * 2 * 2, tone.size());

    XP::CManualClockScope clock;
    Rig rig;
    ASSERT_TRUE(rig.chain.Configure(ConfigOf(2, param.rate)));
    const size_t blocks = PutTone(rig.chain, tone, param.rate);
    // Every whole block but the last has completed a frame and pushed out the one before.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.recorder.Units().size() >= blocks - 2; }));
    XP::CClock::Advance(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !rig.recorder.Bitrates().empty(); }));
    rig.chain.Drain();

    const std::vector<Unit_t> units = rig.recorder.Units();
    ASSERT_GE(units.size(), blocks);
    // Units trail the blocks by one: the unit a block completes carries the stamp of the block
    // before it; what only Drain pushes out carries the last block's.
    for (size_t i = 0; i + 2 < blocks; ++i) {
        ASSERT_EQ(i * BLOCK_KEY, units[i].pts) << "unit " << i;
    }
    EXPECT_EQ((blocks - 1) * BLOCK_KEY, units.back().pts);
    for (const Unit_t& unit : units) {
        ASSERT_EQ((Cmf::AudioCodecInfo_t{2, param.rate, 3, 2}), unit.info);
        ASSERT_GE(unit.bytes.size(), 7u);
        ASSERT_EQ(0xFF, unit.bytes[0]);
        ASSERT_EQ(0xF1, unit.bytes[1]);
    }
    // The bits of the two seconds over the audio they carry: the configured rate.
    const uint64_t bitrate = rig.recorder.Bitrates().front();
    EXPECT_GT(bitrate, 115000u);
    EXPECT_LT(bitrate, 145000u);

    const std::string file = WriteUnits(root, units, false, param.adtsIndex);
    EXPECT_EQ("codec_name=aac\nprofile=LC\nsample_rate=" + std::to_string(param.rate) + "\nchannels=2\n",
              TestSupport::FfprobeOutput(
                  file, {"-show_entries", "stream=codec_name,profile,sample_rate,channels", "-of", "default=nw=1"}));
    EXPECT_EQ(std::to_string(units.size()) + "\n",
              TestSupport::FfprobeOutput(
                  file, {"-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0"}));
    const double crossings = TestSupport::ZeroCrossingsPerSecond(file, {}, param.rate);
    EXPECT_NEAR(2000.0, crossings, 100.0);
}

INSTANTIATE_TEST_SUITE_P(AudioEncodeChainTest, AudioEncodeChainRateTest,
                         ::testing::Values(RateCase{48000, 3}, RateCase{44100, 4}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

TEST(AudioEncodeChainTest, RawUnitsUnderTheRingWritersHeaderDecodeToTheSameTone)
{
    TestSupport::TempRoot root;
    const std::vector<float> tone = TestSupport::MakeSineSamples(root.Path(), 48000, 2, 1.0);
    Rig rig;
    ASSERT_TRUE(rig.chain.Configure(ConfigOf(4, 48000)));
    PutTone(rig.chain, tone, 48000);
    rig.chain.Drain();

    const std::vector<Unit_t> units = rig.recorder.Units();
    ASSERT_GE(units.size(), 47u);
    for (const Unit_t& unit : units) {
        ASSERT_EQ(4u, unit.info.codec);
        // Raw data blocks: no ADTS sync word of its own.
        ASSERT_FALSE(unit.bytes.size() >= 2 && unit.bytes[0] == 0xFF && (unit.bytes[1] & 0xF0) == 0xF0);
    }
    const std::string file = WriteUnits(root, units, true, 3);
    EXPECT_NEAR(2000.0, TestSupport::ZeroCrossingsPerSecond(file, {}, 48000), 100.0);
}

TEST(AudioEncodeChainTest, BlocksAtTwiceTheChainsRateAreResampledAndKeepTheirPitch)
{
    TestSupport::TempRoot root;
    const std::vector<float> tone = TestSupport::MakeSineSamples(root.Path(), 96000, 2, 1.0);
    Rig rig;
    ASSERT_TRUE(rig.chain.Configure(ConfigOf(2, 48000)));
    PutTone(rig.chain, tone, 96000);
    rig.chain.Drain();

    const std::vector<Unit_t> units = rig.recorder.Units();
    // One second at 48000 Hz is 47 frames (and the encoder's priming frame), not 94.
    ASSERT_GE(units.size(), 47u);
    EXPECT_LE(units.size(), 50u);
    const std::string file = WriteUnits(root, units, false, 3);
    EXPECT_EQ("48000\n", TestSupport::FfprobeOutput(file, {"-show_entries", "stream=sample_rate", "-of", "csv=p=0"}));
    // A 1 kHz tone crosses zero 2000 times a second; taken as 48 kHz samples it would be 500 Hz.
    EXPECT_NEAR(2000.0, TestSupport::ZeroCrossingsPerSecond(file, {}, 48000), 100.0);
}

TEST(AudioEncodeChainTest, CodecNumbersNotCarriedDeliverNoUnitAndBitrateZero)
{
    for (uint32_t codec : {12u, 0u, 5u}) {
        SCOPED_TRACE(codec);
        TestSupport::LogCapture log("sw.cmf.AudioEncodeChain");
        XP::CManualClockScope clock;
        Rig rig;
        EXPECT_FALSE(rig.chain.Configure(ConfigOf(codec, 48000)));
        EXPECT_EQ(1u, log.Count("is not encoded here"));
        std::vector<float> silence(BLOCK_SAMPLES * 2 * 8);
        PutTone(rig.chain, silence, 48000);
        XP::CClock::Advance(1000);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !rig.recorder.Bitrates().empty(); }));
        rig.chain.Drain();
        EXPECT_TRUE(rig.recorder.Units().empty());
        EXPECT_EQ(0u, rig.recorder.Bitrates().front());
    }
}

TEST(AudioEncodeChainTest, RateOrBitrateZeroTakeTheDefaultsWithAWarningAndAllWordsAreKept)
{
    TestSupport::LogCapture log("sw.cmf.AudioEncodeChain");
    XP::CManualClockScope clock;
    Rig rig;
    Cmf::AudioEncodeChain::Config_t config = ConfigOf(2, 0, 0);
    config.profile = 1;
    config.word2 = 3;
    config.word5 = 31;
    config.word7 = 105;
    config.word9 = 0x0101;
    ASSERT_TRUE(rig.chain.Configure(config));
    EXPECT_EQ(config, rig.chain.GetConfig());
    EXPECT_EQ(2u, log.Count("taking"));
    std::vector<float> silence(48000 * 2);
    const size_t blocks = PutTone(rig.chain, silence, 48000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.recorder.Units().size() >= blocks - 2; }));
    XP::CClock::Advance(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !rig.recorder.Bitrates().empty(); }));
    rig.chain.Drain();
    EXPECT_EQ(48000u, rig.recorder.Units().front().info.sampleRate);
    // Silence needs far fewer bits than the target; what matters is that the encoder ran at a
    // rate of its own and not at 0 bit/s.
    EXPECT_GT(rig.recorder.Bitrates().front(), 0u);
}

TEST(AudioEncodeChainTest, EmptyBlocksAndBlocksOutsideConfigureAndDrainAreDropped)
{
    auto owned = std::make_unique<Rig>();
    Rig& rig = *owned;
    std::vector<float> silence(BLOCK_SAMPLES * 2 * 4);
    PutTone(rig.chain, silence, 48000); // before Configure
    ASSERT_TRUE(rig.chain.Configure(ConfigOf(2, 48000)));
    rig.chain.PutSound(Cmf::Sound());
    rig.chain.PutSound(Cmf::Sound(0, Cmf::SoundInfo_t{1, 48000}, Cmf::Pcr(0)));
    rig.chain.PutSound(Cmf::Sound(BLOCK_SAMPLES, Cmf::SoundInfo_t{77, 48000}, Cmf::Pcr(0)));
    rig.chain.Drain();
    EXPECT_TRUE(rig.recorder.Units().empty());

    ASSERT_TRUE(rig.chain.Configure(ConfigOf(2, 48000)));
    PutTone(rig.chain, silence, 48000);
    rig.chain.Drain();
    const size_t drained = rig.recorder.Units().size();
    EXPECT_GE(drained, 4u);
    PutTone(rig.chain, silence, 48000); // after Drain
    // A new configuration drains nothing it did not take: the dropped blocks make no unit.
    ASSERT_TRUE(rig.chain.Configure(ConfigOf(2, 48000)));
    rig.chain.Drain();
    EXPECT_EQ(drained, rig.recorder.Units().size());

    EXPECT_EQ(1u, TestSupport::CountThreadsNamed("SW-AudioEnc"));
    owned.reset();
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-AudioEnc"));
}

} // namespace AudioEncodeChainTestFile
