// The audio relay on the fake PCM streams and sound-card controls: stream configuration and sizes
// from channels and bits, samples copied from the source into the destination by its two named
// threads, the gadget's volume and switch mirrored onto the device's card in both directions at
// set-up and on change events, a missing control leaving the samples flowing, a relay without a
// destination inert, overruns recovered and failed waits paused instead of spun.
#include "usb/AudioTransmitter.h"

#include "support/FakeAlsaMixer.h"
#include "support/FakeAlsaPcm.h"
#include "support/LogCapture.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace AudioTransmitterTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using Control_t = TestSupport::FakeAlsaMixer::Control_t;

// The USB audio device is card 3, the gadget card 1, each with one PCM device 0.
constexpr int DEVICE_CARD = 3;
constexpr int GADGET_CARD = 1;

// Fills the buffer with start, start+1, … wrapping modulo 256, so each block carries a
// recognisable pattern and blocks with different starts differ; e.g. Ramp(4, 254) gives 254, 255,
// 0, 1.
Bytes Ramp(size_t bytes, uint8_t start)
{
    Bytes ramp(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        ramp[i] = static_cast<uint8_t>(start + i);
    }
    return ramp;
}

// Returns the lines from index first onward. first is clamped to the size, so a mark past the end
// yields an empty vector rather than an out-of-range iterator. Used with a saved trace length to
// isolate the writes made after that point.
std::vector<std::string> Since(const std::vector<std::string>& lines, size_t first)
{
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
}

// Whole-line equality, not a substring search, so trace entries must be spelled out in full.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(AudioTransmitterTest, StreamsAreConfiguredFromChannelsAndBits)
{
    struct Case_t {
        unsigned channels;
        unsigned bits;
        const char* format;
        uint32_t frameSize;
    };
    // Bits choose the format and frameSize is channels times bytes per sample. 20 bits falls back
    // to S16_LE (2 × 2 = 4), 24 bits uses a 4-byte S24_LE container (2 × 4 = 8), and 0 bits with 6
    // channels also gives S16_LE (6 × 2 = 12).
    const Case_t cases[] = {
        {2, 16, "S16_LE", 4}, {2, 20, "S16_LE", 4}, {2, 24, "S24_LE", 8},
        {1, 8, "S8", 1},      {2, 32, "S32_LE", 8}, {6, 0, "S16_LE", 12},
    };
    for (const auto& c : cases) {
        // Fresh fakes per case keep each trace down to this relay's own opens.
        TestSupport::FakeAlsaPcm pcm;
        pcm.AddStream(DEVICE_CARD, 0, true);
        pcm.AddStream(GADGET_CARD, 0, false);
        // Only the constructor runs here, not Start, so the expected trace holds the two opens and
        // no prepare.
        AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 44100, c.channels, c.bits);
        // Both ends get the same configuration: four periods of 1024 frames (the 4096-frame
        // buffer), a start threshold of one period, and stop and silence thresholds of the whole
        // buffer.
        const std::string config = std::string(c.format) + " " + std::to_string(c.channels) +
                                   "ch 44100 period 1024x4 start 1024 stop 4096 silence 4096";
        EXPECT_EQ((std::vector<std::string>{"open hw:3,0 capture " + config, "open hw:1,0 playback " + config}),
                  pcm.Trace())
            << c.bits;
        EXPECT_EQ(c.frameSize, relay.GetFrameSize()) << c.bits;
        EXPECT_EQ(4096u, relay.GetBufferSize()) << c.bits;
        // Block size is one whole buffer in bytes, e.g. 4096 × 4 = 16384 for stereo S16_LE.
        EXPECT_EQ(4096u * c.frameSize, relay.GetBlockSize()) << c.bits;
    }
}

void AddCards(TestSupport::FakeAlsaMixer& mixer)
{
    // The device card carries Mic capture and Speaker playback controls, and the gadget card
    // carries PCM playback and capture. The ranges differ (0..64, 0..255, -100..100, 0..200), so
    // mirroring must convert through a percentage rather than copy raw values.
    mixer.AddControl(DEVICE_CARD, {"Mic Capture Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    mixer.AddControl(DEVICE_CARD, {"Mic Capture Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, 0, 64, {0}});
    mixer.AddControl(DEVICE_CARD, {"Speaker Playback Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {1}});
    mixer.AddControl(DEVICE_CARD, {"Speaker Playback Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, 0, 255, {0}});
    mixer.AddControl(GADGET_CARD, {"PCM Playback Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {1}});
    mixer.AddControl(GADGET_CARD, {"PCM Playback Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, -100, 100, {0}});
    mixer.AddControl(GADGET_CARD, {"PCM Capture Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    mixer.AddControl(GADGET_CARD, {"PCM Capture Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, 0, 200, {200}});
}

// Tests sharing one fake PCM and mixer. m_Log captures the relay's logger so tests can assert on
// its messages.
class AudioTransmitterRelayTest : public ::testing::Test {
protected:
    void AddStreams(int sourceCard, int destinationCard)
    {
        m_Pcm.AddStream(sourceCard, 0, true);
        m_Pcm.AddStream(destinationCard, 0, false);
    }
    bool WaitForPlayed(int card, const Bytes& bytes)
    {
        // True only once everything played so far on the card's device 0 equals bytes exactly;
        // missing or extra frames keep it false until WaitFor gives up.
        return TestSupport::WaitFor([&] { return m_Pcm.Played(card, 0) == bytes; });
    }

    TestSupport::FakeAlsaPcm m_Pcm;
    TestSupport::FakeAlsaMixer m_Mixer;
    TestSupport::LogCapture m_Log{"sw.AudioTransmitter"};
};

TEST_F(AudioTransmitterRelayTest, SamplesFlowFromSourceToDestinationOnTheNamedThreads)
{
    AddStreams(DEVICE_CARD, GADGET_CARD);
    AddCards(m_Mixer);
    // 1500 stereo 16-bit frames, 6000 bytes, less than one buffer.
    const Bytes first = Ramp(4 * 1500, 0);
    m_Pcm.QueueCapture(DEVICE_CARD, 0, first);
    {
        // Scoped so the destructor runs before the checks after the block, which need the loop
        // thread gone and every stream and mixer card closed.
        AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
        relay.Start();
        // Start prepares both streams before the loops begin.
        EXPECT_TRUE(Contains(m_Pcm.Trace(), "prepare hw:3,0c"));
        EXPECT_TRUE(Contains(m_Pcm.Trace(), "prepare hw:1,0p"));
        ASSERT_TRUE(WaitForPlayed(GADGET_CARD, first));
        // Each thread names itself once it runs.
        EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed("MicPcmLoop") == 1; }));
        EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed("MicMixerLoop") == 1; }));
        // More than a whole buffer (4096 frames) arrives in several passes.
        const Bytes second = Ramp(4 * 5000, 7);
        m_Pcm.QueueCapture(DEVICE_CARD, 0, second);
        // Played accumulates everything written, so the expectation is the first block followed by
        // the second.
        Bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        ASSERT_TRUE(WaitForPlayed(GADGET_CARD, both));
    }
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("MicPcmLoop"));
    EXPECT_EQ(0, m_Pcm.OpenStreams());
    EXPECT_EQ(0, m_Mixer.OpenCards());
}

TEST(AudioTransmitterTest, GadgetVolumeAndSwitchAreMirroredOntoTheDeviceInBothDirections)
{
    struct Case_t {
        const char* name;
        const char* source;
        const char* destination;
        int sourceCard;
        int destinationCard;
        const char* gadgetVolume;
        const char* gadgetSwitch;
        const char* otherGadgetControl;
        const char* deviceVolume;
        const char* deviceSwitch;
        long setUpVolume; // the gadget's share of the device's range
        long setUpSwitch;
        long changedVolume;
    };
    // Worked values. Mic: gadget 0 on -100..100 is 50%, so 32 of 0..64; later 50 is 75%, so 48.
    // Spk: gadget 200 on 0..200 is 100%, so 255; later 150 is 75%, so 191 (191.25 cut down).
    // Switches copy the gadget's value: 1 for Mic, 0 for Spk, each the opposite of the device's
    // starting value.
    const Case_t cases[] = {
        {"Mic", "hw:3,0", "hw:1,0", DEVICE_CARD, GADGET_CARD, "PCM Playback Volume", "PCM Playback Switch",
         "PCM Capture Volume", "Mic Capture Volume", "Mic Capture Switch", 32, 1, 48},
        {"Spk", "hw:1,0", "hw:3,0", GADGET_CARD, DEVICE_CARD, "PCM Capture Volume", "PCM Capture Switch",
         "PCM Playback Volume", "Speaker Playback Volume", "Speaker Playback Switch", 255, 0, 191},
    };
    for (const auto& c : cases) {
        TestSupport::FakeAlsaPcm pcm;
        TestSupport::FakeAlsaMixer mixer;
        AddCards(mixer);
        pcm.AddStream(c.sourceCard, 0, true);
        pcm.AddStream(c.destinationCard, 0, false);
        AudioTransmitter relay(c.source, c.destination, c.name, 48000, 2, 16);
        // Set-up mirroring happens in the constructor, before Start.
        EXPECT_EQ(std::vector<long>{c.setUpVolume}, mixer.Values(DEVICE_CARD, c.deviceVolume)) << c.name;
        EXPECT_EQ(std::vector<long>{c.setUpSwitch}, mixer.Values(DEVICE_CARD, c.deviceSwitch)) << c.name;
        relay.Start();
        // Change events are only seen once the mixer loop has subscribed to the gadget card, so
        // changing earlier could go unnoticed.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return mixer.Subscribed(GADGET_CARD); })) << c.name;
        // Snapshot of the trace length: exactly two writes (volume, then switch) must follow, and
        // the unmirrored control must add none.
        const size_t writes = mixer.Trace().size();
        // The other direction's control changes first and is not mirrored.
        ASSERT_TRUE(mixer.Change(GADGET_CARD, c.otherGadgetControl, 10));
        // Each value lands at 75% of its gadget range: 50 on -100..100 and 150 on 0..200.
        const bool volume = std::string(c.name) == "Mic" ? mixer.Change(GADGET_CARD, c.gadgetVolume, 50)
                                                         : mixer.Change(GADGET_CARD, c.gadgetVolume, 150);
        ASSERT_TRUE(volume);
        ASSERT_TRUE(mixer.Change(GADGET_CARD, c.gadgetSwitch, 1 - c.setUpSwitch));
        // Waiting on the exact count also catches a stray write caused by the other direction's
        // control, which changed first.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return mixer.Trace().size() == writes + 2; })) << c.name;
        EXPECT_EQ(std::vector<long>{c.changedVolume}, mixer.Values(DEVICE_CARD, c.deviceVolume)) << c.name;
        EXPECT_EQ(std::vector<long>{1 - c.setUpSwitch}, mixer.Values(DEVICE_CARD, c.deviceSwitch)) << c.name;
        EXPECT_EQ((std::vector<std::string>{
                      "card3 '" + std::string(c.deviceVolume) + "'[0]=" + std::to_string(c.changedVolume),
                      "card3 '" + std::string(c.deviceSwitch) + "'[0]=" + std::to_string(1 - c.setUpSwitch)}),
                  Since(mixer.Trace(), writes))
            << c.name;
    }
}

TEST_F(AudioTransmitterRelayTest, MissingDeviceControlStopsTheMirroringButNotTheSamples)
{
    AddStreams(DEVICE_CARD, GADGET_CARD);
    m_Mixer.AddControl(DEVICE_CARD, {"Mic Capture Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    // Only the device switch and the gadget volume exist; the device volume the relay needs is
    // absent.
    m_Mixer.AddControl(GADGET_CARD, {"PCM Playback Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, 0, 100, {30}});
    AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
    EXPECT_TRUE(m_Log.Contains("Failed to get capture volume control"));
    // After logging the missing control the constructor writes nothing, not even the device switch
    // that does exist.
    EXPECT_TRUE(m_Mixer.Trace().empty());
    relay.Start();
    const Bytes samples = Ramp(4 * 100, 3);
    m_Pcm.QueueCapture(DEVICE_CARD, 0, samples);
    // The PCM loop still relays samples even though mirroring was abandoned.
    EXPECT_TRUE(WaitForPlayed(GADGET_CARD, samples));
}

TEST_F(AudioTransmitterRelayTest, GadgetVolumeThatCannotBeReadLeavesTheDeviceVolumeAlone)
{
    AddStreams(DEVICE_CARD, GADGET_CARD);
    m_Mixer.AddControl(DEVICE_CARD, {"Mic Capture Volume", TestSupport::FakeAlsaMixer::TYPE_INTEGER, 0, 64, {40}});
    m_Mixer.AddControl(DEVICE_CARD, {"Mic Capture Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    // An enumerated control has no percentage.
    m_Mixer.AddControl(GADGET_CARD, {"PCM Playback Volume", TestSupport::FakeAlsaMixer::TYPE_ENUMERATED, 0, 3, {1}});
    m_Mixer.AddControl(GADGET_CARD, {"PCM Playback Switch", TestSupport::FakeAlsaMixer::TYPE_SWITCH, 0, 1, {1}});
    AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
    // The only write is the switch, copied from the gadget's 1; no volume write comes before or
    // after it.
    EXPECT_EQ(std::vector<std::string>{"card3 'Mic Capture Switch'[0]=1"}, m_Mixer.Trace());
    // The device volume keeps its own 40.
    EXPECT_EQ(std::vector<long>{40}, m_Mixer.Values(DEVICE_CARD, "Mic Capture Volume"));
}

TEST_F(AudioTransmitterRelayTest, WithoutADestinationTheRelayIsInert)
{
    m_Pcm.AddStream(DEVICE_CARD, 0, true);
    AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
    // The destination was never added to the fake, so opening it fails in the constructor.
    EXPECT_TRUE(m_Log.Contains("Failed to open for Pcm 1,0"));
    // No card has controls either.
    EXPECT_TRUE(m_Log.Contains("Failed to open hw:3,0 mixer"));
    // Start and Stop on an inert relay start no loop thread and prepare neither stream.
    EXPECT_FALSE(relay.IsRelaying());
    relay.Start();
    relay.Stop();
    EXPECT_EQ(0u, TestSupport::CountThreadsNamed("MicPcmLoop"));
    for (const auto& line : m_Pcm.Trace()) {
        EXPECT_EQ(std::string::npos, line.find("prepare")) << line;
    }
}

TEST_F(AudioTransmitterRelayTest, OverrunAndUnderrunAreRecoveredAndTheSamplesGoOn)
{
    AddStreams(DEVICE_CARD, GADGET_CARD);
    AudioTransmitter relay("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
    relay.Start();
    const Bytes first = Ramp(4 * 10, 0);
    m_Pcm.QueueCapture(DEVICE_CARD, 0, first);
    ASSERT_TRUE(WaitForPlayed(GADGET_CARD, first));

    // Overrun on the capture side; the loop must pass the error to recover on that stream.
    m_Pcm.Xrun(DEVICE_CARD, 0, true);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Contains(m_Pcm.Trace(), "recover hw:3,0c -32"); }));
    // Underrun on the playback side, injected before the second block is queued, so that block is
    // written into it.
    m_Pcm.Xrun(GADGET_CARD, 0, false);
    const Bytes second = Ramp(4 * 10, 50);
    m_Pcm.QueueCapture(DEVICE_CARD, 0, second);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Contains(m_Pcm.Trace(), "recover hw:1,0p -32"); }));
    // The block written into the underrun is lost with it, as on the card; later ones arrive.
    const Bytes third = Ramp(4 * 10, 100);
    m_Pcm.QueueCapture(DEVICE_CARD, 0, third);
    // The second block is absent from the expectation: only the first and third reach the gadget.
    Bytes expected = first;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_TRUE(WaitForPlayed(GADGET_CARD, expected));
}

TEST_F(AudioTransmitterRelayTest, FailedWaitsPauseTenMillisecondsInsteadOfSpinning)
{
    // Each error code gets fresh fakes and its own manual clock, so wait counts start at zero.
    for (int error : {-EIO, -EBADFD, -ENODEV}) {
        TestSupport::FakeAlsaPcm pcm;
        pcm.AddStream(DEVICE_CARD, 0, true);
        pcm.AddStream(GADGET_CARD, 0, false);
        pcm.FailWaits(DEVICE_CARD, 0, true, error);
        // With a manual clock a sleep ends only when the test advances virtual time, which makes
        // every 10 ms pause visible as an exact wait count.
        XP::CManualClockScope clock;
        auto relay = std::make_unique<AudioTransmitter>("hw:3,0", "hw:1,0", "Mic", 48000, 2, 16);
        relay->Start();
        // Each failed wait holds the thread in a 10 ms sleep until virtual time moves on.
        for (int wait = 1; wait <= 3; ++wait) {
            ASSERT_TRUE(TestSupport::WaitFor([&] { return pcm.Waits(DEVICE_CARD, 0, true) >= wait; })) << error;
            // Exactly wait and no more: while the clock stands still the thread sits in its pause
            // and cannot issue another wait.
            EXPECT_EQ(wait, pcm.Waits(DEVICE_CARD, 0, true)) << error;
            XP::CClock::Advance(10);
        }
        relay->Stop();
        // The thread may enter its next pause only after any one step of the clock: time moves on
        // until the relay's end has joined it.
        std::atomic<bool> released{false};
        // Destruction runs on a helper thread because the join may block in a virtual sleep that
        // only this thread's clock advancing can end.
        std::thread release([&] {
            relay.reset();
            released = true;
        });
        // WaitForAdvancing steps the virtual clock while polling, releasing any pause the thread
        // entered after Stop.
        EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return released.load(); })) << error;
        release.join();
    }
}

} // namespace

} // namespace AudioTransmitterTestFile
