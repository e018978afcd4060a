// The AAC decode chain against ffmpeg: ADTS frames of a 1 kHz tone made by ffmpeg's encoder go
// in one per fragment; the blocks that come out are planar float at the stream's rate with
// their fragment's stamp, and ffmpeg's astats, reading them back, still counts a 1 kHz tone.
// Also the stream description (once), mono remixed to two equal channels, the bitrate once a
// second on virtual time, Drain, garbage and empty fragments, and codec numbers not carried.
#include "cmf/AudioDecodeChain.h"

#include "support/AudioTone.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSlice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioDecodeChainTestFile {

// Fragment i carries Pcr(i × 90000), so block i is expected back with that same value; frame 3,
// for example, comes back as 270000.
constexpr uint64_t FRAME_KEY = 90000;

// What the chain delivers, recorded from its thread.
class Recorder {
public:
    void ReceiveSound(const Cmf::Sound& sound)
    {
        // The callbacks run on the chain's thread while the test thread polls the getters, so
        // every access to the three lists takes this lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Sounds.push_back(sound);
    }
    void ReceiveInfo(const Cmf::AudioCodecInfo_t& info)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Infos.push_back(info);
    }
    void ReceiveBitrate(uint64_t bitrate)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Bitrates.push_back(bitrate);
    }
    std::vector<Cmf::Sound> Sounds() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The getters return copies made under the lock, so a WaitFor predicate sees a consistent
        // snapshot while the chain keeps appending.
        return m_Sounds;
    }
    std::vector<Cmf::AudioCodecInfo_t> Infos() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Infos;
    }
    std::vector<uint64_t> Bitrates() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Bitrates;
    }

private:
    // The lock is mutable so that the const getters can take it.
    mutable std::mutex m_Lock;
    std::vector<Cmf::Sound> m_Sounds;
    std::vector<Cmf::AudioCodecInfo_t> m_Infos;
    std::vector<uint64_t> m_Bitrates;
};

// Members are destroyed in reverse order, so the chain goes before the recorder it calls into.
struct Rig {
    Recorder recorder;
    Cmf::AudioDecodeChain chain;

    Rig()
    {
        chain.SubscribeSound(Cmf::AudioDecodeChain::SoundFunctor(&recorder, &Recorder::ReceiveSound));
        chain.SubscribeInfo(Cmf::AudioDecodeChain::InfoFunctor(&recorder, &Recorder::ReceiveInfo));
        chain.SubscribeAudioBitrate(Cmf::AudioDecodeChain::BitrateFunctor(&recorder, &Recorder::ReceiveBitrate));
    }
};

// Frame n stamped n x 90000, as the ring reader does.
void PutFrames(Cmf::AudioDecodeChain& chain, const std::vector<std::vector<uint8_t>>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        chain.PutFragment(Cmf::Fragment(XP::CByteSlice(frames[i].data(), frames[i].size()), Cmf::Pcr(i * FRAME_KEY)));
    }
}

float SampleOf(const Cmf::Sound& sound, size_t channel, size_t index)
{
    float sample = 0;
    // The value is copied bytewise out of the channel's word into a float rather than converted,
    // so the comparison below is between exact bit patterns.
    std::memcpy(&sample, &sound.GetChannel(channel)[index], sizeof(sample));
    return sample;
}

// One channel of every block, one after the other, as raw 32-bit floats for ffmpeg.
std::string WriteChannel(const TestSupport::TempRoot& root, const std::vector<Cmf::Sound>& sounds, size_t channel)
{
    // Every call writes to the same path, so each channel's file replaces the one before; it is
    // read straight after it is written.
    const std::string path = root("/decoded.f32");
    std::ofstream out(path, std::ios::binary);
    for (const Cmf::Sound& sound : sounds) {
        const auto words = sound.GetChannel(channel);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size_bytes()));
    }
    return path;
}

struct StreamCase {
    uint32_t rate;
    uint32_t channels;
};

class AudioDecodeChainStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AudioDecodeChainStreamTest, DecodesFfmpegsFramesToStereoFloatBlocksAtTheStreamRate)
{
    const StreamCase param = GetParam();
    TestSupport::TempRoot root;
    // One second at 48000 Hz is about 47 frames of 1024 samples, and at 44100 Hz about 43, which
    // is why more than 40 are required.
    const auto frames = TestSupport::MakeAdtsFrames(root.Path(), param.rate, param.channels, 1.0);
    ASSERT_GT(frames.size(), 40u);
    Rig rig;
    // SetCodec has to come first: fragments put before it deliver nothing, as the last test shows.
    ASSERT_TRUE(rig.chain.SetCodec(2));
    PutFrames(rig.chain, frames);
    // Drain delivers every block still queued before it returns.
    rig.chain.Drain();

    const std::vector<Cmf::Sound> sounds = rig.recorder.Sounds();
    // Each ADTS fragment must give exactly one block, in the same order.
    ASSERT_EQ(frames.size(), sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        ASSERT_EQ(i * FRAME_KEY, sounds[i].GetPts().GetValue()) << "block " << i;
        ASSERT_EQ((Cmf::SoundInfo_t{1, param.rate}), sounds[i].GetInfo());
        ASSERT_EQ(2u, sounds[i].GetChannelCount());
        ASSERT_EQ(1024u, sounds[i].GetSampleCount());
    }
    // The stream's own description, told once.
    EXPECT_EQ((std::vector<Cmf::AudioCodecInfo_t>{{2, param.rate, 3, param.channels}}), rig.recorder.Infos());
    // A mono stream must reach both output channels sample for sample; the block from the middle
    // stays clear of the encoder's priming at the start.
    if (param.channels == 1) {
        const Cmf::Sound& middle = sounds[sounds.size() / 2];
        for (size_t i = 0; i < middle.GetSampleCount(); ++i) {
            ASSERT_EQ(SampleOf(middle, 0, i), SampleOf(middle, 1, i)) << "sample " << i;
        }
    }
    // ffmpeg decoding its own file is the reference: the edges of the stream (the encoder's
    // priming, a mono stream's noise floor) add crossings of their own to the tone's 2000.
    const double reference = TestSupport::ZeroCrossingsPerSecond(root("/sine.aac"), {}, param.rate);
    // A 1 kHz tone crosses zero twice per cycle, which gives 2000 crossings a second.
    EXPECT_NEAR(2000.0, reference, 150.0);
    for (size_t channel = 0; channel < 2; ++channel) {
        const std::string file = WriteChannel(root, sounds, channel);
        // The decoded channels are held to ffmpeg's own result within 20, much tighter than the
        // 150 allowed around the ideal 2000.
        EXPECT_NEAR(reference,
                    TestSupport::ZeroCrossingsPerSecond(
                        file, {"-f", "f32le", "-ar", std::to_string(param.rate), "-ac", "1"}, param.rate),
                    20.0)
            << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(AudioDecodeChainTest, AudioDecodeChainStreamTest,
                         ::testing::Values(StreamCase{48000, 2}, StreamCase{44100, 2}, StreamCase{48000, 1}),
                         [](const auto& info) {
                             // The names come out as, for example, 48000Hz2ch and 48000Hz1ch.
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST(AudioDecodeChainTest, TellsTheBitrateOnceASecondOfWhatItDecoded)
{
    TestSupport::TempRoot root;
    const auto frames = TestSupport::MakeAdtsFrames(root.Path(), 48000, 2, 1.0);
    // With the manual clock, time moves only on Advance, so a bitrate can be reported only after
    // it.
    XP::CManualClockScope clock;
    Rig rig;
    ASSERT_TRUE(rig.chain.SetCodec(2));
    PutFrames(rig.chain, frames);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.recorder.Sounds().size() == frames.size(); }));
    // Every frame has been decoded, but no bitrate is out yet because virtual time has not moved.
    EXPECT_TRUE(rig.recorder.Bitrates().empty());
    XP::CClock::Advance(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.recorder.Bitrates().size() == 1; }));
    XP::CClock::Advance(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.recorder.Bitrates().size() == 2; }));
    rig.chain.Drain();
    const std::vector<uint64_t> bitrates = rig.recorder.Bitrates();
    ASSERT_EQ(2u, bitrates.size());
    // The first report covers the bits of the whole one-second stream, about 47 frames.
    EXPECT_GT(bitrates[0], 110000u);
    EXPECT_LT(bitrates[0], 150000u);
    EXPECT_EQ(0u, bitrates[1]); // nothing decoded in the second second
}

TEST(AudioDecodeChainTest, GarbageAndEmptyFragmentsDeliverNothingAndGarbageLogsOncePerEpisode)
{
    TestSupport::TempRoot root;
    const auto frames = TestSupport::MakeAdtsFrames(root.Path(), 48000, 2, 0.2);
    ASSERT_GE(frames.size(), 3u);
    TestSupport::LogCapture log("sw.cmf.AudioDecodeChain");
    Rig rig;
    ASSERT_TRUE(rig.chain.SetCodec(2));
    const std::vector<uint8_t> noise{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
    std::vector<uint8_t> truncated(frames[1].begin(), frames[1].begin() + static_cast<long>(frames[1].size() / 2));
    // Three bad fragments in a row form a single episode and must log only once.
    const std::vector<std::vector<uint8_t>> episodeOne{noise, truncated, noise};
    for (const auto& bytes : episodeOne) {
        rig.chain.PutFragment(Cmf::Fragment(XP::CByteSlice(bytes.data(), bytes.size()), Cmf::Pcr(0)));
    }
    rig.chain.PutFragment(Cmf::Fragment());
    // The good frame ends the first episode, so the noise after it starts a second one; that makes
    // two log lines in all, with only this frame's block delivered.
    rig.chain.PutFragment(Cmf::Fragment(XP::CByteSlice(frames[0].data(), frames[0].size()), Cmf::Pcr(90000)));
    rig.chain.PutFragment(Cmf::Fragment(XP::CByteSlice(noise.data(), noise.size()), Cmf::Pcr(180000)));
    rig.chain.Drain();

    const std::vector<Cmf::Sound> sounds = rig.recorder.Sounds();
    ASSERT_EQ(1u, sounds.size());
    EXPECT_EQ(90000u, sounds[0].GetPts().GetValue());
    EXPECT_EQ(2u, log.Count("holds no AAC frame")) << ::testing::PrintToString(log.Lines());
}

TEST(AudioDecodeChainTest, CodecNumbersNotCarriedAndFragmentsOutsideSetCodecAndDrainDeliverNothing)
{
    TestSupport::TempRoot root;
    const auto frames = TestSupport::MakeAdtsFrames(root.Path(), 48000, 2, 0.2);
    XP::CManualClockScope clock;
    TestSupport::LogCapture log("sw.cmf.AudioDecodeChain");
    // The rig is held through a pointer so that the test can destroy it at the end and check that
    // the decode thread is gone.
    auto owned = std::make_unique<Rig>();
    Rig& rig = *owned;
    PutFrames(rig.chain, frames); // before SetCodec
    // Even after a refused codec the chain keeps running: it takes fragments and still reports a
    // bitrate, which is 0.
    EXPECT_FALSE(rig.chain.SetCodec(12));
    EXPECT_EQ(1u, log.Count("is not decoded here"));
    PutFrames(rig.chain, frames);
    XP::CClock::Advance(1000);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !rig.recorder.Bitrates().empty(); }));
    rig.chain.Drain();
    EXPECT_TRUE(rig.recorder.Sounds().empty());
    EXPECT_TRUE(rig.recorder.Infos().empty());
    EXPECT_EQ(0u, rig.recorder.Bitrates().front());

    ASSERT_TRUE(rig.chain.SetCodec(2));
    rig.chain.Drain();
    // Fragments put after Drain are dropped, and the SetCodec that follows does not bring them
    // back.
    PutFrames(rig.chain, frames); // after Drain
    ASSERT_TRUE(rig.chain.SetCodec(2));
    rig.chain.Drain();
    EXPECT_TRUE(rig.recorder.Sounds().empty());

    // There is a single decode thread for the chain's lifetime, no matter how many SetCodec calls
    // were made.
    EXPECT_EQ(1u, TestSupport::CountThreadsNamed("SW-AudioDec"));
    owned.reset();
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("SW-AudioDec"));
}

} // namespace AudioDecodeChainTestFile
