// The tone generator: a 1 kHz tone at -20 dBFS on both channels that runs on without a break
// from block to block, stamps counted in 90 kHz ticks from the base, and a new base starting
// tone and stamps again.
#include "cmf/SoundGenerator.h"

#include "cmf/Sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SoundGeneratorTestFile {

namespace {

const Cmf::SoundInfo_t STEREO_48K{1, 48000};

std::vector<int32_t> Generate(Cmf::SoundGenerator& generator, size_t blocks, std::vector<uint64_t>* stamps = nullptr)
{
    std::vector<int32_t> left;
    for (size_t i = 0; i < blocks; ++i) {
        Cmf::Sound sound(1024, STEREO_48K, Cmf::Pcr(0));
        generator.GenerateSound(sound);
        EXPECT_TRUE(std::equal(sound.GetChannel(0).begin(), sound.GetChannel(0).end(), sound.GetChannel(1).begin()));
        left.insert(left.end(), sound.GetChannel(0).begin(), sound.GetChannel(0).end());
        if (stamps) {
            stamps->push_back(sound.GetPts().GetBase());
        }
    }
    return left;
}

TEST(SoundGeneratorTest, ToneIsOneKilohertzAtMinusTwentyDecibelsAcrossBlocks)
{
    Cmf::SoundGenerator generator;
    // 5 blocks: 5120 samples, 106 whole periods at 48 samples each.
    const auto samples = Generate(generator, 5);
    int rising = 0;
    int32_t peak = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        rising += samples[i - 1] < 0 && samples[i] >= 0;
        peak = std::max(peak, std::abs(samples[i]));
    }
    EXPECT_EQ(106, rising);
    EXPECT_NEAR(-20.0, 20.0 * std::log10(peak / 2147483648.0), 0.01);
    // No break at a block boundary: the sample after it continues the sine.
    EXPECT_NEAR(0.1 * 2147483647.0 * std::sin(2 * M_PI * 1024 / 48.0), samples[1024], 1.0);
}

TEST(SoundGeneratorTest, StampsCountNinetyKilohertzTicksFromTheBase)
{
    Cmf::SoundGenerator generator;
    generator.SetBasePts(500);
    std::vector<uint64_t> stamps;
    (void)Generate(generator, 3, &stamps);
    EXPECT_EQ((std::vector<uint64_t>{500, 2420, 4340}), stamps);
}

TEST(SoundGeneratorTest, NewBaseStartsToneAndStampsAgain)
{
    Cmf::SoundGenerator generator;
    std::vector<uint64_t> stamps;
    const auto first = Generate(generator, 1);
    (void)Generate(generator, 2);
    generator.SetBasePts(0);
    const auto again = Generate(generator, 1, &stamps);
    EXPECT_EQ(first, again);
    EXPECT_EQ(0u, stamps[0]);
}

TEST(SoundGeneratorTest, BlockWithoutRateIsLeftAsItIs)
{
    Cmf::SoundGenerator generator;
    Cmf::Sound sound(16, Cmf::SoundInfo_t{1, 0}, Cmf::Pcr(7));
    generator.GenerateSound(sound);
    EXPECT_EQ(7u, sound.GetPts().GetBase());
    EXPECT_EQ(0, sound.GetChannel(0)[4]);
}

} // namespace

} // namespace SoundGeneratorTestFile
