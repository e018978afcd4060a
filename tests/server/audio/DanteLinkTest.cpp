// The Dante shared-memory link against the stand-in Dante process: segment and layout checks at
// connect, the pacing object, and the period loop's resets, transfers and activity, driven pass
// by pass through the runner's clock seam.
#include "audio/dante/Buffers.h"
#include "audio/dante/DanteLayout.h"
#include "audio/dante/Runner.h"
#include "audio/dante/SharedMemory.h"
#include "audio/dante/Timing.h"
#include "simdante/DanteProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <semaphore.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DanteLinkTestFile {

using Layout = SimDante::DanteProcess::Layout_t;
using Sim = SimDante::DanteProcess;

// Names of this test's own, short enough for the "Tx"/"Rx" suffixes.
std::string SegmentName(const std::string& tag)
{
    return "swdl" + std::to_string(getpid()) + tag;
}

Layout MakeLayout(const std::string& tag, Sim::Timing_e timing = Sim::TIMING_NONE)
{
    Layout layout;
    layout.name = SegmentName(tag);
    layout.timing = timing;
    return layout;
}

// Lines of /proc/self/maps and links of /proc/self/fd that name the segment (or its Tx/Rx); the
// stand-in's own mappings count too, so compare before and after.
size_t OpenTraces(const std::string& name)
{
    // Each mapping line and each open descriptor that names the segment, or a name that starts
    // with it, adds one.
    size_t traces = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        traces += line.find("/dev/shm/" + name) != std::string::npos;
    }
    for (int fd = 0; fd < 1024; ++fd) {
        // readlink does not NUL-terminate, so the buffer starts zeroed and reads at most one byte
        // less than its size.
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        traces += n > 0 && std::string(target).find("/dev/shm/" + name) != std::string::npos;
    }
    return traces;
}

// Records the loop's calls in order: "R" for a reset, "T<n>" for a transfer of n periods.
struct LoopRecord {
    std::vector<std::string> events;
    Dante::Runner::Transfer_t Transfer(std::function<void(uint32_t)> then = {})
    {
        return [this, then](uint32_t periods) {
            events.push_back("T" + std::to_string(periods));
            if (then) {
                then(periods);
            }
        };
    }
    Dante::Runner::Reset_t Reset(std::function<void()> then = {})
    {
        return [this, then] {
            events.push_back("R");
            if (then) {
                then();
            }
        };
    }
};

TEST(DanteLinkTest, NamesEmptyOrOver31CharactersAreRefusedBeforeTheSegmentIsAsked)
{
    // A 32-character segment exists, so only the name check can refuse it.
    const std::string longName = SegmentName("") + std::string(32 - SegmentName("").size(), 'x');
    Sim sim(Layout{.name = longName, .timing = Sim::TIMING_NONE});
    ASSERT_EQ(0, sim.GetError());
    struct Case {
        std::string name;
        int error;
    };
    // An empty name and the 32-character name are both refused with EINVAL. The 31-character
    // prefix passes the check, and as no such segment exists it fails with ENOENT.
    const Case cases[] = {{"", EINVAL}, {longName, EINVAL}, {longName.substr(0, 31), ENOENT}};
    for (const Case& c : cases) {
        Dante::SharedMemory memory;
        EXPECT_EQ(c.error, memory.connect(c.name, false)) << "'" << c.name << "'";
        EXPECT_EQ(nullptr, memory.get());
    }
}

TEST(DanteLinkTest, ConnectingTwiceGives114AndKeepsTheFirstMapping)
{
    Sim sim(MakeLayout("twice"));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("twice"), false));
    Dante::buffers_header* header = buffers.getHeader();
    // The second connect fails with 114 and leaves the first header pointer in place.
    EXPECT_EQ(114, buffers.connect(SegmentName("twice"), false));
    EXPECT_EQ(header, buffers.getHeader());
    EXPECT_TRUE(buffers.isConnected());
    EXPECT_EQ(48000u, header->sample_rate);

    Dante::SharedMemory memory;
    ASSERT_EQ(0, memory.connect(SegmentName("twice"), false));
    void* base = memory.get();
    // SharedMemory on its own behaves the same: 114, with the first base address kept.
    EXPECT_EQ(114, memory.connect(SegmentName("twice"), false));
    EXPECT_EQ(base, memory.get());
}

TEST(DanteLinkTest, ASegmentNotYetSizedGives11AndLeavesNothingOpen)
{
    Layout layout = MakeLayout("zero");
    layout.sized = false;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    Dante::SharedMemory memory;
    // A segment of zero size cannot be mapped yet, so connect reports EAGAIN and maps nothing.
    EXPECT_EQ(EAGAIN, memory.connect(SegmentName("zero"), false));
    EXPECT_EQ(nullptr, memory.get());
    // Zero traces: no descriptor or mapping is left for the unsized segment.
    EXPECT_EQ(0u, OpenTraces(SegmentName("zero")));
}

TEST(DanteLinkTest, SplitSegmentsWithoutRxFailWithItsOpenErrorAndCloseTheOthers)
{
    Layout layout = MakeLayout("norx");
    layout.split = true;
    layout.makeRxSegment = false;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    const size_t before = OpenTraces(SegmentName("norx"));
    Dante::Buffers buffers;
    // The failure carries the Rx open's errno, and the Tx or main segments already opened are
    // closed again.
    EXPECT_EQ(ENOENT, buffers.connect(SegmentName("norx"), false));
    EXPECT_FALSE(buffers.isConnected());
    EXPECT_EQ(nullptr, buffers.getHeader());
    EXPECT_EQ(0u, buffers.getTxChannelCount());
    EXPECT_EQ(before, OpenTraces(SegmentName("norx")));
}

// The header as read here and the words the Dante side wrote by byte offset agree, and the
// channel pointers land where the Dante side put its samples, in one segment and in split ones.
TEST(DanteLinkTest, HeaderAndChannelsReadWhatTheDanteSideWrote)
{
    for (const bool split : {false, true}) {
        Layout layout = MakeLayout(split ? "split" : "one");
        layout.split = split;
        layout.txChannels = 3;
        layout.rxChannels = 4;
        layout.samplesPerChannel = 96;
        layout.channelStride = 512;
        layout.sampleFormat = 0x1234;
        Sim sim(layout);
        ASSERT_EQ(0, sim.GetError());
        // Eight distinct bytes, so a swapped or split 64-bit read cannot match.
        sim.SetTimestamp(0x0102030405060708ULL);
        Dante::Buffers buffers;
        ASSERT_EQ(0, buffers.connect(layout.name, false));
        const Dante::buffers_header& header = *buffers.getHeader();
        const std::pair<uint32_t, unsigned> words[] = {{header.flags, 3},           {header.tx_offset, 4},
                                                       {header.rx_offset, 5},       {header.timing_offset, 6},
                                                       {header.sequence, 7},        {header.sample_rate, 8},
                                                       {header.sample_format, 9},   {header.samples_per_channel, 10},
                                                       {header.channel_stride, 11}, {header.tx_channels, 12},
                                                       {header.rx_channels, 13},    {header.samples_per_period, 18}};
        for (const auto& [value, word] : words) {
            EXPECT_EQ(sim.Word(word), value) << "word " << word << (split ? " split" : "");
        }
        EXPECT_EQ(0x0102030405060708ULL, header.timestamp);
        EXPECT_EQ(3u, buffers.getTxChannelCount());
        EXPECT_EQ(4u, buffers.getRxChannelCount());
        // Sample 95 of channel 3 is the last sample of the last receive channel in a ring of 96.
        sim.SetRxSample(3, 95, 777);
        EXPECT_EQ(777, buffers.getDanteRxChannel(3)[95]);
        buffers.getDanteTxChannel(2)[17] = -5;
        EXPECT_EQ(-5, sim.TxSample(2, 17));
        // An index equal to the channel count gives a null pointer.
        EXPECT_EQ(nullptr, buffers.getDanteTxChannel(3));
        EXPECT_EQ(nullptr, buffers.getDanteRxChannel(4));
    }
}

TEST(DanteLinkTest, ALayoutOutgrowingItsSegmentIsRefusedAndLeavesNothingOpen)
{
    struct Case {
        const char* what;
        std::function<void(Layout&)> layout;
        std::function<void(Sim&)> after;
    };
    // Each case makes a header or sizes that would reach past the segment; connect must refuse all
    // of them with EOVERFLOW. Word 11 is the stride, word 13 the receive channel count and word 6
    // the timing offset.
    const Case cases[] = {
        {"segment shorter than the header", [](Layout& l) { l.mainSegmentBytes = 64; }, {}},
        {"channel area past the segment's end", [](Layout& l) { l.mainSegmentBytes = 600; }, {}},
        {"stride beyond the segment", {}, [](Sim& s) { s.SetWord(11, 0x40000000); }},
        {"channel count beyond the segment", {}, [](Sim& s) { s.SetWord(13, 0xFFFFFFFF); }},
        {"subheader past the segment's end", {}, [](Sim& s) { s.SetWord(6, 0x7FFFFFF0); }},
        {"subheader name without its end",
         [](Layout& l) {
             l.txChannels = l.rxChannels = 0;
             l.mainSegmentBytes = 140;
         },
         [](Sim& s) {
             // The name field runs to the segment's end (byte 140) without a NUL.
             s.SetWord(34, 0x41414141);
             // Word 34 covers bytes 136 to 139, the last four before the segment's end, and the
             // subheader starts at byte 128.
             s.SetWord(6, 128);
         }},
    };
    for (const Case& c : cases) {
        Layout layout = MakeLayout("grow", Sim::TIMING_POLL);
        if (c.layout) {
            c.layout(layout);
        }
        Sim sim(layout);
        ASSERT_EQ(0, sim.GetError());
        if (c.after) {
            c.after(sim);
        }
        const size_t before = OpenTraces(layout.name);
        Dante::Buffers buffers;
        EXPECT_EQ(EOVERFLOW, buffers.connect(layout.name, false)) << c.what;
        EXPECT_FALSE(buffers.isConnected()) << c.what;
        // The refused connect leaves as many traces open as before it.
        EXPECT_EQ(before, OpenTraces(layout.name)) << c.what;
    }
}

TEST(DanteLinkTest, WithoutASemaphoreTheWaitIsAMillisecondSleep)
{
    Sim sim(MakeLayout("poll", Sim::TIMING_POLL));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("poll"), false));
    // A null subheader and a polling one are both checked, and each must wait by sleeping.
    for (const Dante::timing_object_subheader* subheader :
         {static_cast<const Dante::timing_object_subheader*>(nullptr),
          static_cast<const Dante::timing_object_subheader*>(buffers.getTimingObjectSubheader())}) {
        Dante::Timing timing;
        ASSERT_EQ(0, timing.open(subheader, false));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, timing.wait());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1));
        // At least the millisecond sleep, and well below the semaphore's one-second timeout.
        EXPECT_LT(took, std::chrono::milliseconds(500));
    }
}

TEST(DanteLinkTest, TheSemaphoreWaitTakesAPostedPeriodAndTimesOutAfterOneSecond)
{
    Sim sim(MakeLayout("sem", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("sem"), false));
    Dante::Timing timing;
    ASSERT_EQ(0, timing.open(buffers.getTimingObjectSubheader(), false));
    sim.Post();
    EXPECT_EQ(0, timing.wait());
    // The wait consumed the single post.
    EXPECT_EQ(0, sim.SemaphoreValue());
    const auto start = std::chrono::steady_clock::now();
    // With nothing posted the wait times out after about a second.
    EXPECT_EQ(ETIMEDOUT, timing.wait());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(990));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(DanteLinkTest, RunRefusesUnconnectedBuffersAndAMissingSemaphore)
{
    std::atomic<bool> running{true};
    Dante::Buffers unconnected;
    Dante::Runner idle(unconnected);
    // Unconnected buffers are refused before any callback would be needed, so empty ones do.
    EXPECT_EQ(EINVAL, idle.run(running, {}, {}));

    Sim sim(MakeLayout("nosem", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("nosem"), false));
    // The named semaphore is removed, so the runner's open fails with ENOENT before any reset.
    ASSERT_EQ(0, sem_unlink(sim.SemaphoreName().c_str()));
    LoopRecord record;
    Dante::Runner runner(buffers);
    EXPECT_EQ(ENOENT, runner.run(running, record.Transfer(), record.Reset()));
    EXPECT_TRUE(record.events.empty());
}

TEST(DanteLinkTest, AnOddSequenceAtTheStartDelaysTheFirstResetUntilItTurnsEven)
{
    Layout layout = MakeLayout("odd");
    // An odd sequence at connect marks the layout as mid-rewrite.
    layout.sequence = 5;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(layout.name, false));
    std::atomic<bool> running{true};
    std::vector<uint32_t> sequencesAtReset;
    std::thread rewriter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Turns the sequence even 20 ms later, which lets the first reset through.
        sim.SetSequence(6);
    });
    Dante::Runner runner(buffers);
    const int result = runner.run(running, {}, [&] {
        sequencesAtReset.push_back(sim.Sequence());
        // Ends the loop after its first reset, so the vector holds only the sequence that reset
        // saw.
        running = false;
    });
    rewriter.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<uint32_t>{6}, sequencesAtReset);
}

TEST(DanteLinkTest, ASequenceChangeMakesOneResetAndNoTransferInThatPass)
{
    Sim sim(MakeLayout("seq"));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("seq"), false));
    std::atomic<bool> running{true};
    LoopRecord record;
    int clockCalls = 0;
    // The runner reads its clock once per pass, so counting calls counts passes; the fourth call
    // ends the run.
    Dante::Runner runner(buffers, [&]() -> uint64_t {
        if (++clockCalls > 3) {
            running = false;
        }
        return 0;
    });
    bool changed = false;
    // The first transfer changes the layout. The next pass sees the new sequence and resets
    // without transferring those three periods, which gives "R", "T1", "R".
    const int result = runner.run(running, record.Transfer([&](uint32_t) {
        if (!changed) {
            // The layout changes while three new periods arrive: they belong to the old layout.
            changed = true;
            sim.SetSequence(2);
            sim.Advance(3);
        }
    }),
                                  record.Reset([&] {
                                      // One period after the first reset gives the following pass
                                      // something to transfer.
                                      if (!changed) {
                                          sim.Advance(1);
                                      }
                                  }));
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{"R", "T1", "R"}), record.events);
}

// A sequence above 65535 is a whole 32-bit word: it must not read as a change on every pass.
TEST(DanteLinkTest, ASequenceAbove65535StillLetsPeriodsThrough)
{
    Layout layout = MakeLayout("big");
    layout.sequence = 70000;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(layout.name, false));
    std::atomic<bool> running{true};
    LoopRecord record;
    int clockCalls = 0;
    Dante::Runner runner(buffers, [&]() -> uint64_t {
        ++clockCalls;
        if (clockCalls <= 3) {
            // Two new periods in each of the first three passes, each transferred as T2 after the
            // first reset.
            sim.Advance(2);
        } else {
            running = false;
        }
        return 0;
    });
    EXPECT_EQ(0, runner.run(running, record.Transfer(), record.Reset()));
    EXPECT_EQ((std::vector<std::string>{"R", "T2", "T2", "T2"}), record.events);
}

TEST(DanteLinkTest, APeriodCountAdvancingByNGivesOneTransferAndASecondWithoutDataTurnsInactive)
{
    Sim sim(MakeLayout("active"));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("active"), false));
    std::atomic<bool> running{true};
    LoopRecord record;
    constexpr uint64_t second = 1000000000ULL;
    std::vector<bool> activeSeen;
    int call = 0;
    Dante::Runner* self = nullptr;
    Dante::Runner runner(buffers, [&]() -> uint64_t {
        // Records activity at the start of each pass's clock read, before that pass transfers or
        // judges inactivity.
        activeSeen.push_back(self->isActive());
        switch (call++) {
        // Pass 0 is not yet active. The five periods from the reset are transferred at time 5,
        // which makes the link active.
        case 0: return 5;              // the reset's 5 periods arrive at time 5
        case 1: return 5 + second;     // exactly a second later: still active
        // With no new data since time 5, the link turns inactive once more than a second has
        // passed.
        case 2: return 5 + second + 1; // past the second: inactive
        // Two new periods: T2 makes the link active again.
        case 3: sim.Advance(2); return 6 + second;
        default: running = false; return 7 + second;
        }
    });
    self = &runner;
    // The reset's action advances five periods, which the next pass transfers as T5.
    EXPECT_EQ(0, runner.run(running, record.Transfer(), record.Reset([&] { sim.Advance(5); })));
    EXPECT_EQ((std::vector<std::string>{"R", "T5", "T2"}), record.events);
    EXPECT_EQ((std::vector<bool>{false, true, true, false, true}), activeSeen);
    EXPECT_TRUE(runner.isActive());
}

TEST(DanteLinkTest, APeriodCountFallingBackGivesNoTransferUntilItPassesTheOldPosition)
{
    Layout layout = MakeLayout("back");
    layout.periodCount = 10;
    Sim sim(layout);
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(layout.name, false));
    std::atomic<bool> running{true};
    LoopRecord record;
    // From 10 the count falls back to 7, so nothing is transferred; back at 10 there is still
    // nothing new, and only 12 gives T2.
    const uint64_t positions[] = {7, 10, 12};
    size_t call = 0;
    Dante::Runner runner(buffers, [&]() -> uint64_t {
        if (call < std::size(positions)) {
            sim.SetPeriodCount(positions[call++]);
        } else {
            running = false;
        }
        return 0;
    });
    EXPECT_EQ(0, runner.run(running, record.Transfer(), record.Reset()));
    EXPECT_EQ((std::vector<std::string>{"R", "T2"}), record.events);
}

TEST(DanteLinkTest, ClearingLiveEndsTheRunWithZeroAfterAtMostOneWait)
{
    Sim sim(MakeLayout("live", Sim::TIMING_SEMAPHORE));
    ASSERT_EQ(0, sim.GetError());
    Dante::Buffers buffers;
    ASSERT_EQ(0, buffers.connect(SegmentName("live"), false));
    std::atomic<bool> running{true};
    LoopRecord record;
    Dante::Runner runner(buffers);
    // Live is cleared while the loop waits, and the period that wakes it brings no data.
    std::thread dante([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim.SetLive(false);
        sim.Post();
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = runner.run(running, record.Transfer(), record.Reset());
    const auto took = std::chrono::steady_clock::now() - start;
    dante.join();
    EXPECT_EQ(0, result);
    // The run ends after its reset without a transfer.
    EXPECT_EQ(std::vector<std::string>{"R"}, record.events);
    // Far below the one-second wait timeout, so the run ended on the post and not on a timeout.
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

} // namespace DanteLinkTestFile
