// The Dante receiver and sender against the stand-in Dante process: resets and transfers driven
// directly on connected buffers (chunking, ring ends, audio-valid, latency, frame widths), the
// worker's connect errors and stop, and one threaded run per direction moving a ramp.
#include "audio/DanteAudioReceiver.h"
#include "audio/DanteAudioSender.h"
#include "simdante/DanteProcess.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DanteAudioTestFile {

using Layout = SimDante::DanteProcess::Layout_t;
using Sim = SimDante::DanteProcess;
using Blocks = DanteAudio::Blocks_t;

std::string SegmentName(const std::string& tag)
{
    return "swda" + std::to_string(getpid()) + tag;
}

Layout MakeLayout(const std::string& tag, Sim::Timing_e timing = Sim::TIMING_NONE)
{
    // Every field not set here keeps Layout_t's default; the first receiver test expects those
    // defaults to give 2 channels at 48000 Hz with 4800 samples per channel.
    Layout layout;
    layout.name = SegmentName(tag);
    layout.timing = timing;
    return layout;
}

// Reaches the link's activity, which only the period loop sets otherwise.
class ProbeReceiver : public DanteAudioReceiver {
public:
    using DanteAudioReceiver::DanteAudioReceiver;
    void MarkLinkActive() { m_Runner.setActive(true); }
};

// What the receiver's subscribers got, call by call.
struct ReceivedCalls {
    // Guards all three vectors, which the worker thread fills in the threaded tests while the test
    // thread polls them.
    std::mutex lock;
    std::vector<Blocks> calls;
    std::vector<uint64_t> timestamps;
    std::vector<DanteAudio::AudioMetadata_t> metadata;

    // Call this before Connect, Reset or Start: Reset sends the metadata at once, and a subscriber
    // added later would miss it.
    void Subscribe(DanteAudioReceiver& receiver)
    {
        receiver.SubscribeAudio(
            DanteAudioReceiver::AudioFunctor_t::FromCallable([this](uint64_t timestamp, const Blocks& blocks) {
                std::lock_guard<std::mutex> guard(lock);
                calls.push_back(blocks);
                timestamps.push_back(timestamp);
            }));
        receiver.SubscribeAudioMetadata(
            DanteAudioReceiver::MetadataFunctor_t::FromCallable([this](const DanteAudio::AudioMetadata_t& m) {
                std::lock_guard<std::mutex> guard(lock);
                metadata.push_back(m);
            }));
    }
    // Locked so that WaitFor can poll it while the worker is still delivering.
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
};

// Interleaved frames of the stand-in's ramp: channels 0..channels-1 of samples first..first+count-1.
std::vector<int> RampFrames(uint32_t channels, uint64_t first, uint32_t count)
{
    // Frame-major order: channels 2, first 16, count 2 gives RxValue(0,16), RxValue(1,16),
    // RxValue(0,17), RxValue(1,17).
    std::vector<int> frames;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            frames.push_back(Sim::RxValue(c, first + i));
        }
    }
    return frames;
}

TEST(DanteAudioTest, ReceiverDeliversOneSliceOf32ValuesPerPeriodAndChunksOf32AndThen16Samples)
{
    Sim sim(MakeLayout("rx"));
    ASSERT_EQ(0, sim.GetError());
    // The value read at the next transfer; the first subscriber call must carry it.
    sim.SetTimestamp(4242);
    DanteAudioReceiver receiver(SegmentName("rx"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    ASSERT_EQ(0, receiver.Connect());
    // Reset reads the header and sends exactly one metadata call, before any audio.
    receiver.Reset();
    ASSERT_EQ(1u, received.metadata.size());
    EXPECT_EQ(2u, received.metadata[0].channels);
    EXPECT_EQ(48000u, received.metadata[0].sampleRate);
    EXPECT_EQ(4800u, received.metadata[0].samplesPerChannel);

    // One period is 16 samples, so this first transfer reads samples 0 to 15 as one slice of 32
    // interleaved values.
    sim.Advance(1);
    receiver.Transfer(1);
    ASSERT_EQ(1u, received.calls.size());
    ASSERT_EQ(1u, received.calls[0].size());
    EXPECT_EQ(RampFrames(2, 0, 16), received.calls[0][0].ToVector());
    EXPECT_EQ(4242u, received.timestamps[0]);

    // Three periods are 48 samples, which reach the subscribers as two calls: a chunk of 32
    // samples and then one of 16.
    sim.Advance(3);
    receiver.Transfer(3);
    ASSERT_EQ(3u, received.calls.size());
    EXPECT_EQ(RampFrames(2, 16, 32), received.calls[1][0].ToVector());
    EXPECT_EQ(RampFrames(2, 48, 16), received.calls[2][0].ToVector());
    // Records the whole transfer of 48 samples, not the largest chunk, which was 32.
    EXPECT_EQ(48u, receiver.GetStatus().maxNumSamples);
}

TEST(DanteAudioTest, AChunkCrossingTheRingEndComesAsOneSliceFromTheEndThenTheStart)
{
    Layout layout = MakeLayout("rxend");
    layout.samplesPerChannel = 40;
    // 40 samples per channel: a period from 32 to 47 covers ring positions 32 to 39 and then 0 to
    // 7.
    layout.periodCount = 2; // read position 32: the next period runs 8 samples past the end
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(layout.name);
    ReceivedCalls received;
    received.Subscribe(receiver);
    ASSERT_EQ(0, receiver.Connect());
    receiver.Reset();
    sim.Advance(1);
    receiver.Transfer(1);
    ASSERT_EQ(1u, received.calls.size());
    ASSERT_EQ(1u, received.calls[0].size());
    // The ramp keeps counting by absolute sample, so the two pieces joined in order equal samples
    // 32 to 47 within a single slice.
    EXPECT_EQ(RampFrames(2, 32, 16), received.calls[0][0].ToVector());
    sim.Advance(1);
    receiver.Transfer(1);
    // The read position is now 8 in the ring, and the ramp continues at sample 48.
    EXPECT_EQ(RampFrames(2, 48, 16), received.calls[1][0].ToVector());
}

TEST(DanteAudioTest, SamplesBeyondTheRingLengthAreTakenModuloItButExactlyTheRingIsNot)
{
    Layout layout = MakeLayout("modulo");
    layout.samplesPerChannel = 48;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(layout.name);
    ASSERT_EQ(0, receiver.Connect());
    receiver.Reset();
    // With 16 samples per period and a ring of 48: 1 period is 16; 3 periods are exactly 48 and
    // stay 48 instead of becoming 0; 4 periods are 64, which gives 16; 5 periods are 80, which
    // gives 32.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 16}, {3, 48}, {4, 16}, {5, 32}};
    for (const auto& [periods, samples] : cases) {
        EXPECT_EQ(samples, receiver.GetSamplesNums(periods)) << periods << " periods";
    }
}

TEST(DanteAudioTest, ASecondOfSoundSetsAudioValidAndASecondOfZerosClearsIt)
{
    Sim sim(MakeLayout("valid"));
    ASSERT_EQ(0, sim.GetError());
    ProbeReceiver receiver(SegmentName("valid"));
    ASSERT_EQ(0, receiver.Connect());
    receiver.Reset();
    receiver.MarkLinkActive();
    // Each CheckAudioValid call covers 32 samples; 1500 calls make 48 000 samples, one second at
    // 48 kHz.
    const Blocks sound{XP::CSlice<int>(std::vector<int>(64, 7))}; // 32 frames of 2 channels
    const Blocks silence{XP::CSlice<int>(64)};
    auto feed = [&](const Blocks& blocks, int times) {
        for (int i = 0; i < times; ++i) {
            receiver.CheckAudioValid(blocks);
        }
    };
    // Alternating short stretches change nothing.
    for (int i = 0; i < 100; ++i) {
        // Each stretch is 320 samples. Since the loop ends on silence, the 1499 calls of sound
        // below start their count from nothing, so only an unbroken run counts.
        feed(sound, 10);
        feed(silence, 10);
    }
    EXPECT_FALSE(receiver.GetStatus().active);
    feed(sound, 1499); // 47 968 samples
    EXPECT_FALSE(receiver.GetStatus().active);
    feed(sound, 1); // 48 000
    EXPECT_TRUE(receiver.GetStatus().active);
    feed(silence, 1499);
    EXPECT_TRUE(receiver.GetStatus().active);
    feed(silence, 1);
    EXPECT_FALSE(receiver.GetStatus().active);
    // Starting again from inactive, a full second of sound sets the flag again.
    feed(sound, 1500);
    EXPECT_TRUE(receiver.GetStatus().active);
    // ClearStatus also drops the audio-valid flag.
    receiver.ClearStatus();
    EXPECT_FALSE(receiver.GetStatus().active);
}

TEST(DanteAudioTest, TheFirstGapAfterAStopAndStartIncludesTheStoppedTime)
{
    // Puts CClock under manual control, so the gaps between transfers are exactly the advances
    // below.
    XP::CManualClockScope manualClock;
    Sim sim(MakeLayout("gap"));
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(SegmentName("gap"));
    ASSERT_EQ(0, receiver.Connect());
    receiver.Reset();
    sim.Advance(1);
    receiver.Transfer(1); // its gap runs from whatever transfer of a receiver came before
    // Drops the first gap, whose start is not under this test's control.
    receiver.ClearStatus();
    XP::CClock::Advance(2);
    sim.Advance(1);
    receiver.Transfer(1);
    // A clock advance of 2 shows as 2 000 000, so the status holds nanoseconds while
    // CClock::Advance takes milliseconds.
    EXPECT_EQ(2000000u, receiver.GetStatus().maxTimestampDiff);
    receiver.ClearStatus(); // as Stop and Start do
    XP::CClock::Advance(5000);
    sim.Advance(1);
    receiver.Transfer(1);
    // The clear kept the time of the last transfer, so this gap covers the whole 5000 ms stop.
    EXPECT_EQ(5000000000u, receiver.GetStatus().maxTimestampDiff);
}

TEST(DanteAudioTest, WithoutAHeaderResetAndTimestampLogInvalidParameters)
{
    TestSupport::LogCapture log("sw.DanteAudioReceiver");
    DanteAudioReceiver receiver(SegmentName("none"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    // Without Connect there is no header, so Reset and GetTimestamp both refuse.
    receiver.Reset();
    (void)receiver.GetTimestamp();
    receiver.Transfer(3);
    EXPECT_EQ(1u, log.Count("Reset()"));
    EXPECT_EQ(1u, log.Count("GetTimestamp()"));
    // Only Reset and GetTimestamp log this; the Transfer(3) call adds no line and delivers
    // nothing.
    EXPECT_EQ(2u, log.Count("Invalid parameters"));
    EXPECT_TRUE(received.metadata.empty());
    EXPECT_TRUE(received.calls.empty());

    TestSupport::LogCapture senderLog("sw.DanteAudioSender");
    DanteAudioSender sender(SegmentName("none"));
    sender.Reset();
    EXPECT_TRUE(senderLog.Contains("Reset()"));
    EXPECT_TRUE(senderLog.Contains("Invalid parameters"));
}

// A reset that finds a ring longer than the stride the channels were laid out with would read and
// write past the channel buffers: the endpoints stay idle and the run ends.
TEST(DanteAudioTest, ARingOutgrowingTheChannelStrideAtResetLeavesTheEndpointIdle)
{
    Sim sim(MakeLayout("stride"));
    ASSERT_EQ(0, sim.GetError());
    TestSupport::LogCapture log("sw.DanteAudioReceiver");
    DanteAudioReceiver receiver(SegmentName("stride"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    ASSERT_EQ(0, receiver.Connect());
    sim.SetWord(10, 4801); // samples per channel, one more than the stride holds
    receiver.Reset();
    // Transfers after the refused reset find nothing to read, and no metadata or audio reaches the
    // subscribers.
    sim.Advance(2);
    receiver.Transfer(2);
    EXPECT_TRUE(received.metadata.empty());
    EXPECT_TRUE(received.calls.empty());
    EXPECT_TRUE(log.Contains("outgrows the channel stride"));

    // Connect to the same oversized header still succeeds for the sender, but its reset refuses as
    // well, so the transfer never asks for audio.
    DanteAudioSender sender(SegmentName("stride"));
    int asked = 0;
    sender.SubscribeAudio(DanteAudioSender::AudioFunctor_t::FromCallable([&](uint32_t, Blocks&) { ++asked; }));
    ASSERT_EQ(0, sender.Connect());
    sender.Reset();
    sender.Transfer(2);
    EXPECT_EQ(0, asked);
}

TEST(DanteAudioTest, TheWorkerEndsTheRunWhenTheRingOutgrowsTheStrideAndConnectsAgain)
{
    Sim sim(MakeLayout("rerun"));
    ASSERT_EQ(0, sim.GetError());
    TestSupport::LogCapture log("sw.DanteAudioReceiver");
    DanteAudioReceiver receiver(SegmentName("rerun"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    auto resets = [&] {
        std::lock_guard<std::mutex> guard(received.lock);
        return received.metadata.size();
    };
    receiver.Start();
    // The first metadata call shows that the worker has connected and finished its first reset.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return resets() == 1; }));
    // An odd sequence marks a layout rewrite in progress. The even value written afterwards
    // triggers a reset, which finds a ring of 9600 samples against a stride of 4800 and ends the
    // run.
    sim.SetSequence(1);
    sim.SetWord(10, 9600);
    sim.SetSequence(2);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return log.Contains("the Dante link ended"); }));
    // Put right, the next pass connects and resets again.
    sim.SetWord(10, 4800);
    // A second metadata call means a second connect and reset by the same worker.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return resets() == 2; }));
    receiver.Stop();
}

TEST(DanteAudioTest, SenderLatencyIs240SamplesForZeroLatencyOrRateAndScalesOtherwise)
{
    struct Case {
        uint32_t latencyMs;
        uint32_t sampleRate;
        uint32_t samples;
    };
    // The latency in samples is latencyMs times sampleRate / 1000: 5 ms at 48000 gives 240, and 10
    // ms gives 480 at 48000 or 960 at 96000. Zero latency or a zero rate falls back to 240.
    const Case cases[] = {{0, 48000, 240}, {5, 0, 240}, {5, 48000, 240}, {10, 48000, 480}, {10, 96000, 960}};
    for (const Case& c : cases) {
        Layout layout = MakeLayout("lat");
        layout.sampleRate = c.sampleRate;
        Sim sim(layout);
        ASSERT_EQ(0, sim.GetError());
        DanteAudioSender sender(layout.name);
        int next = 1;
        sender.SubscribeAudio(DanteAudioSender::AudioFunctor_t::FromCallable([&](uint32_t count, Blocks& blocks) {
            // Two values per frame for the layout's two transmit channels; channel 1 carries the
            // negated ramp.
            XP::CSlice<int> frames(size_t{count} * 2);
            for (uint32_t i = 0; i < count; ++i) {
                frames[2 * i] = next;
                frames[2 * i + 1] = -next;
                ++next;
            }
            blocks.push_back(frames);
        }));
        // Set before Reset, which places the first write the latency ahead of the Dante side's
        // position.
        sender.SetTxLatency(c.latencyMs);
        ASSERT_EQ(0, sender.Connect());
        sender.Reset();
        sender.Transfer(1);
        const std::string what = std::to_string(c.latencyMs) + " ms at " + std::to_string(c.sampleRate);
        // One period of 16 samples fills positions samples to samples+15 with 1 to 16 and leaves
        // the neighbours on both sides at 0.
        EXPECT_EQ(0, sim.TxSample(0, c.samples - 1)) << what;
        EXPECT_EQ(1, sim.TxSample(0, c.samples)) << what;
        EXPECT_EQ(16, sim.TxSample(0, c.samples + 15)) << what;
        EXPECT_EQ(-16, sim.TxSample(1, c.samples + 15)) << what;
        EXPECT_EQ(0, sim.TxSample(0, c.samples + 16)) << what;
    }
}

TEST(DanteAudioTest, SenderFillsTheChannelsFromEachFrameAsFarAsFramesAndChannelsGo)
{
    struct Case {
        uint32_t width;
        std::vector<int> channel0, channel1, channel2;
    };
    // Frame j holds 100 j + 1, 100 j + 2, ... across its width.
    const Case cases[] = {
        {5, {1, 101}, {2, 102}, {3, 103}}, // wider: the first three values of each frame
        {2, {1, 101}, {2, 102}, {0, 0}},   // narrower: only the first two channels
    };
    for (const Case& c : cases) {
        Layout layout = MakeLayout("width");
        // Three transmit channels and two samples per period; each case differs only in the frame
        // width the subscriber hands back.
        layout.txChannels = 3;
        layout.samplesPerPeriod = 2;
        Sim sim(layout);
        ASSERT_EQ(0, sim.GetError());
        DanteAudioSender sender(layout.name);
        sender.SubscribeAudio(DanteAudioSender::AudioFunctor_t::FromCallable([&](uint32_t count, Blocks& blocks) {
            // Frame j of width w holds 100 j + 1 up to 100 j + w, so each value shows its frame
            // and its position in the frame.
            XP::CSlice<int> frames(size_t{count} * c.width);
            for (uint32_t j = 0; j < count; ++j) {
                for (uint32_t v = 0; v < c.width; ++v) {
                    frames[j * c.width + v] = static_cast<int>(100 * j + v + 1);
                }
            }
            blocks.push_back(frames);
        }));
        ASSERT_EQ(0, sender.Connect());
        sender.Reset();
        sender.Transfer(1);
        const std::vector<int>* expected[] = {&c.channel0, &c.channel1, &c.channel2};
        for (uint32_t ch = 0; ch < 3; ++ch) {
            // Without SetTxLatency the period lands at positions 240 and 241, so those two samples
            // are read from each channel.
            EXPECT_EQ(*expected[ch], (std::vector<int>{sim.TxSample(ch, 240), sim.TxSample(ch, 241)}))
                << "width " << c.width << " channel " << ch;
        }
    }
}

TEST(DanteAudioTest, SenderSplitsAtTheRingEndAndAnUnansweredRequestLeavesThePosition)
{
    Layout layout = MakeLayout("txend");
    layout.txChannels = 1;
    // A ring of 250 samples: the 16 samples from position 240 split into 10 at 240 to 249 and 6 at
    // 0 to 5.
    layout.samplesPerChannel = 250; // latency 240: the first period runs 6 samples past the end
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    DanteAudioSender sender(layout.name);
    std::vector<uint32_t> asked;
    bool answer = true;
    int next = 1;
    sender.SubscribeAudio(DanteAudioSender::AudioFunctor_t::FromCallable([&](uint32_t count, Blocks& blocks) {
        asked.push_back(count);
        if (!answer) {
            return;
        }
        XP::CSlice<int> frames(count);
        for (uint32_t i = 0; i < count; ++i) {
            frames[i] = next++;
        }
        blocks.push_back(frames);
    }));
    ASSERT_EQ(0, sender.Connect());
    sender.Reset();
    sender.Transfer(1);
    // The subscriber is asked once for each piece, the end part first.
    EXPECT_EQ((std::vector<uint32_t>{10, 6}), asked);
    EXPECT_EQ(1, sim.TxSample(0, 240));
    EXPECT_EQ(10, sim.TxSample(0, 249));
    // Values 11 to 16 went to ring positions 0 to 5, so the last of them is 16 at position 5.
    EXPECT_EQ(16, sim.TxSample(0, 5));
    answer = false;
    // The subscriber is asked but pushes no block and next stays 17; the write position must stay
    // at 6.
    sender.Transfer(1);
    answer = true;
    sender.Transfer(1);
    EXPECT_EQ(17, sim.TxSample(0, 6)); // the unanswered period did not move the position
}

// The remembered error is one for all receivers of the process, and other tests of this program
// may have left one: an unsized segment's failure first makes it known, then each new kind is
// logged once.
TEST(DanteAudioTest, ConnectErrorsAreLoggedOncePerNewErrorOfTheEndpointKind)
{
    TestSupport::LogCapture log("sw.DanteAudioReceiver");
    Layout unsized = MakeLayout("unsized");
    unsized.sized = false;
    Sim sim(unsized);
    ASSERT_EQ(0, sim.GetError());
    // A fresh receiver per attempt; it reports whether the message showed up in the log before
    // Stop.
    const auto failOnce = [&](const std::string& name, const char* message) {
        DanteAudioReceiver receiver(name);
        receiver.Start();
        const bool seen = TestSupport::WaitFor([&] { return log.Contains(message); });
        receiver.Stop();
        return seen;
    };
    {
        // Whatever was remembered before, this leaves "unavailable": it is logged unless it was
        // remembered already, and a worker passes in far less than the bound.
        DanteAudioReceiver first(unsized.name);
        // The wait's result is ignored: the line appears only when "unavailable" was not the error
        // already remembered.
        first.Start();
        (void)TestSupport::WaitFor([&] { return log.Contains("Resource temporarily unavailable"); },
                                   std::chrono::milliseconds(1500));
        first.Stop();
    }
    // Counts below start from here, after the remembered error is known to be "unavailable".
    log.Clear();

    // No segment carries this name, so connecting fails with a new error, which is logged.
    DanteAudioReceiver missing(SegmentName("missing"));
    missing.Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return log.Contains("No such file or directory"); }));
    // The line names the worker thread that failed.
    EXPECT_TRUE(log.Contains("AudioReceiveThread:"));
    // Its retry a second later fails the same way and adds no line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // One line across the first attempt and its retry, because the error did not change.
    EXPECT_EQ(1u, log.Count("Failed to connect to shared memory"));
    missing.Stop();

    // After the missing segment, "unavailable" is new again compared with the remembered error, so
    // it is logged again.
    ASSERT_TRUE(failOnce(unsized.name, "Resource temporarily unavailable"));
    // One line from the missing segment and one from this attempt, both counted since the Clear.
    EXPECT_EQ(2u, log.Count("Failed to connect to shared memory"));
}

TEST(DanteAudioTest, StopReturnsOnceTheLoopHasEndedWithinOneAndAHalfSeconds)
{
    // A semaphore nobody posts: the loop sits in its one-second wait when Stop comes.
    Sim sim(MakeLayout("stop", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(SegmentName("stop"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    receiver.Start();
    // The first metadata call means the loop has connected and reset, so it is waiting on the
    // semaphore.
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        std::lock_guard<std::mutex> guard(received.lock);
        return !received.metadata.empty();
    }));
    const auto start = std::chrono::steady_clock::now();
    receiver.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound is the one-second wait timeout plus margin.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // Stop also leaves the receiver disconnected.
    EXPECT_FALSE(receiver.IsConnected());
    // Stopped: periods bring nothing to the subscribers.
    const size_t calls = received.Count();
    // Periods advance after Stop, and the short sleep gives a stray worker time to deliver.
    sim.Advance(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, received.Count());
}

TEST(DanteAudioTest, AThreadedReceiverDeliversTheRampWithoutAGap)
{
    Sim sim(MakeLayout("rxrun", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(SegmentName("rxrun"));
    ReceivedCalls received;
    received.Subscribe(receiver);
    receiver.Start();
    sim.StartPeriods(std::chrono::microseconds(500));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return received.Count() >= 200; }, std::chrono::seconds(20)));
    receiver.Stop();
    sim.StopPeriods();
    std::vector<int> channel1;
    // Read after Stop has returned, when the worker has ended.
    for (const Blocks& blocks : received.calls) {
        ASSERT_EQ(1u, blocks.size());
        // Odd indices of the interleaved frames are channel 1.
        for (size_t i = 1; i < blocks[0].Size(); i += 2) {
            channel1.push_back(blocks[0][i]);
        }
    }
    // Each of the 200 or more calls carries at least one period of 16 samples.
    ASSERT_GE(channel1.size(), 200u * 16);
    for (size_t i = 1; i < channel1.size(); ++i) {
        // The check rests on the ramp rising by one per sample, so any gap or repeat across calls
        // fails here.
        ASSERT_EQ(channel1[i - 1] + 1, channel1[i]) << "at " << i;
    }
    // One reset for the whole run: the link was never reset or reconnected.
    EXPECT_EQ(1u, received.metadata.size());
    // On the real clock, successive transfers are always some time apart.
    EXPECT_GT(receiver.GetStatus().maxTimestampDiff, 0u);
}

TEST(DanteAudioTest, AThreadedSenderStaysAheadOfTheDanteProcessWithTheRamp)
{
    Sim sim(MakeLayout("txrun", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    DanteAudioSender sender(SegmentName("txrun"));
    sender.SetTxLatency(50); // 2400 samples: 150 periods of slack for a loaded machine
    int next = 1;
    sender.SubscribeAudio(DanteAudioSender::AudioFunctor_t::FromCallable([&](uint32_t count, Blocks& blocks) {
        XP::CSlice<int> frames(size_t{count} * 2);
        for (uint32_t i = 0; i < count; ++i) {
            frames[2 * i] = next;
            frames[2 * i + 1] = -next;
            ++next;
        }
        blocks.push_back(frames);
    }));
    sender.Start();
    sim.StartPeriods(std::chrono::microseconds(500));
    // The Dante side reads a sample once per period; the first written one lies the latency ahead
    // of where the sender found it.
    auto firstSound = [](const std::vector<int32_t>& record) {
        // Index of the first non-zero sample, or the record's size when every sample is zero.
        size_t first = 0;
        while (first < record.size() && record[first] == 0) {
            ++first;
        }
        return first;
    };
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            const std::vector<int32_t> record = sim.TxRecord(0);
            // Polled every 10 ms for up to 20 s until 3000 samples after the first sound have been
            // read.
            return record.size() >= firstSound(record) + 3000;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10)));
    sender.Stop();
    sim.StopPeriods();
    EXPECT_TRUE(sender.GetStatus().active);
    const std::vector<int32_t> record = sim.TxRecord(0);
    const std::vector<int32_t> other = sim.TxRecord(1);
    const size_t first = firstSound(record);
    // The sender starts writing 2400 samples ahead, so at least that many silent samples come
    // first.
    EXPECT_GE(first, 2400u);
    // Writes begin on a period boundary of 16 samples.
    EXPECT_EQ(0u, first % 16);
    ASSERT_EQ(1, record[first]);
    for (size_t i = first; i < first + 3000; ++i) {
        // 3000 consecutive ramp values with no gap, so the sender kept ahead of the reader the
        // whole time.
        ASSERT_EQ(static_cast<int32_t>(i - first + 1), record[i]) << "at " << i;
        // Channel 1 carries the negated ramp frame by frame.
        ASSERT_EQ(-record[i], other[i]) << "at " << i;
    }
}

} // namespace DanteAudioTestFile
