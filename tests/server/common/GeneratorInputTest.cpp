// The generator input: the colour table, the solid blue picture (checked against ffmpeg's own
// measurement of it), pacing on virtual time (stamps, due times, counts per second),
// Enable and Disable with their repeats, and destruction with the hand-over thread waiting on
// an empty queue.
#include "common/GeneratorInput.h"

#include "cmf/PreciseScheduler.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <vector>

namespace GeneratorInputTestFile {

namespace {

using namespace std::chrono_literals;

// What a subscriber saw: each picture's stamp and the virtual millisecond it came in (counted
// from the Enable), and the blocks per stream.
class FlowRecorder {
public:
    // startUs is the virtual microsecond the recorded milliseconds count from; the default 0
    // counts them from wherever the manual clock stands, which only matters for recorders whose
    // times are never checked.
    explicit FlowRecorder(uint64_t startUs = 0) : m_StartUs(startUs) {}

    // Both callbacks point at this recorder, so it must outlive every subscription made with the
    // returned receiver.
    FlowReceiver_t Flow() { return {{this, &FlowRecorder::OnPicture}, {this, &FlowRecorder::OnSound}}; }

    void OnPicture(const Cmf::Picture& picture)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stamps.push_back(picture.GetPts().GetBase());
        // Integer division truncates, so a picture arriving at 33.999 virtual ms is recorded as
        // 33.
        m_PictureMs.push_back((XP::CClock::NowUs() - m_StartUs) / 1000);
    }
    void OnSound(unsigned long stream, const Cmf::Sound& sound)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_SoundMs[stream].push_back((XP::CClock::NowUs() - m_StartUs) / 1000);
        // Despite the member's name, this counts blocks that are not exactly 1024 samples at 48000
        // Hz; a well-formed flow keeps it at 0.
        m_SoundSamples += sound.GetSampleCount() == 1024 && sound.GetSampleFrequency() == 48000 ? 0 : 1;
    }
    // Both getters return copies taken under the lock, so callers can inspect them while the
    // generator's threads keep appending.
    std::vector<uint64_t> Stamps() const { return Locked(m_Stamps); }
    std::vector<uint64_t> PictureMs() const { return Locked(m_PictureMs); }
    std::vector<uint64_t> SoundMs(unsigned long stream) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_SoundMs.find(stream);
        return it == m_SoundMs.end() ? std::vector<uint64_t>{} : it->second;
    }
    // Counts pictures plus sound blocks on every stream, used to show that nothing more arrives
    // after Disable.
    size_t Total() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t total = m_Stamps.size();
        for (const auto& [stream, times] : m_SoundMs) {
            total += times.size();
        }
        return total;
    }
    int OddBlocks() const { return m_SoundSamples.load(); }

private:
    // Copies under the lock; returning a reference would let the caller read while a callback
    // thread appends.
    std::vector<uint64_t> Locked(const std::vector<uint64_t>& values) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return values;
    }

    uint64_t m_StartUs;
    mutable std::mutex m_Lock;
    std::vector<uint64_t> m_Stamps;
    std::vector<uint64_t> m_PictureMs;
    std::map<unsigned long, std::vector<uint64_t>> m_SoundMs;
    std::atomic<int> m_SoundSamples{0};
};

// True once every callback due at the current virtual time has run: each of the three chains
// is parked in the scheduler again and none of them is due.
bool Settled(size_t chains = 3)
{
    auto& scheduler = Cmf::PreciseScheduler::GetInstance();
    // Both conditions are needed: the count alone is already right before a due callback has run,
    // and the due time alone cannot tell a parked chain from one still running.
    return scheduler.PendingCount() == chains && scheduler.NextDueUs() > XP::CClock::NowUs();
}

// Moves virtual time one millisecond at a time, letting every due callback run at each step.
void AdvanceSettled(uint64_t ms, size_t chains = 3)
{
    // Single-millisecond steps make every callback arrive at the first whole millisecond at or
    // after its due time, which ExpectedMs models; one large step would let due callbacks bunch
    // together.
    for (uint64_t i = 0; i < ms; ++i) {
        XP::CClock::Advance(1);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Settled(chains); })) << "at step " << i;
    }
}

// Runs the action on a thread of its own while the test moves virtual time, until it returned.
template <typename Action>
bool FinishesAdvancing(Action&& action)
{
    // The action runs on its own thread so that the test thread can keep moving virtual time while
    // the action waits for scheduled work to finish.
    auto done = std::async(std::launch::async, std::forward<Action>(action));
    return TestSupport::WaitForAdvancing([&] { return done.wait_for(0ms) == std::future_status::ready; });
}

// The virtual millisecond at which a callback due every periodUs comes in on 1 ms steps.
std::vector<uint64_t> ExpectedMs(uint64_t periodUs, size_t count)
{
    std::vector<uint64_t> ms;
    for (uint64_t n = 0; n < count; ++n) {
        // Rounds up to the next whole millisecond: with periodUs 33366, n = 1 gives (33366 + 999)
        // / 1000 = 34, and n = 0 gives 0 for the delivery made at Enable.
        ms.push_back((n * periodUs + 999) / 1000);
    }
    return ms;
}

TEST(GeneratorInputTest, TranslateGivesTheColourTableWordAndZeroAboveEight)
{
    GeneratorInput generator;
    // Indices 0 to 8 map to fixed words; 9, 255 and 0xFFFFFFFF lie outside the table and must all
    // give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x10801080}, {1, 0xEB80EB80}, {2, 0xD292D210}, {3, 0xAA10AAA6}, {4, 0x6BDE6BCA}, {5, 0x52F0525A},
        {6, 0x296E29F0}, {7, 0x91229136}, {8, 0x55805580}, {9, 0},          {255, 0},        {0xFFFFFFFF, 0},
    };
    for (const auto& [index, word] : cases) {
        EXPECT_EQ(word, generator.Translate(static_cast<GeneratorInput::Color_e>(index))) << index;
    }
}

TEST(GeneratorInputTest, GeneratedPictureIsSolidBlue1080i2997WithoutStamp)
{
    GeneratorInput generator;
    const Cmf::Picture picture = generator.GeneratePicture();
    const auto& info = *picture.GetInfo();
    EXPECT_EQ(1920u, info.width);
    EXPECT_EQ(1080u, info.height);
    EXPECT_EQ(30000u, info.frameRate.numerator);
    EXPECT_EQ(1001u, info.frameRate.denominator);
    EXPECT_EQ(0, static_cast<int>(info.pixelFormat.format));
    EXPECT_EQ(3u, static_cast<uint32_t>(info.scanType));
    EXPECT_FALSE(picture.GetPts().IsValid());
    const struct {
        size_t size;
        uint8_t value;
    } planes[] = {{1920 * 1080, 41}, {960 * 540, 240}, {960 * 540, 110}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& channel = picture.GetChannel(i);
        ASSERT_EQ(planes[i].size, channel.Size()) << i;
        EXPECT_EQ(std::vector<uint8_t>(channel.Size(), planes[i].value),
                  std::vector<uint8_t>(channel.Data(), channel.Data() + channel.Size()))
            << "plane " << i;
    }
}

TEST(GeneratorInputTest, FfmpegMeasuresTheGeneratedPictureAsY41U240V110)
{
    if (TestSupport::ChildProcess::FindProgram("ffmpeg").empty()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    GeneratorInput generator;
    const Cmf::Picture picture = generator.GeneratePicture();
    // mkstemp replaces the trailing XXXXXX in place and creates the file, so path holds the real
    // name afterwards.
    char path[] = "/tmp/sw-generator-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The three planes are written back to back, forming one raw yuv420p frame of 1920x1080 for
    // ffmpeg to read.
    for (size_t i = 0; i < 3; ++i) {
        const auto& channel = picture.GetChannel(i);
        ASSERT_EQ(static_cast<ssize_t>(channel.Size()), write(fd, channel.Data(), channel.Size()));
    }
    close(fd);
    std::string output;
    const int status = TestSupport::ChildProcess::Run({"ffmpeg", "-hide_banner", "-nostdin", "-f", "rawvideo",
                                                       "-pix_fmt", "yuv420p", "-s", "1920x1080", "-i", path, "-vf",
                                                       "signalstats,metadata=print:file=-", "-f", "null", "-"},
                                                      &output);
    // Unlinked before the status assertion so that the temporary file is removed even when ffmpeg
    // fails.
    unlink(path);
    ASSERT_EQ(0, status) << output;
    // signalstats prints the average of each plane; each must equal the value filled into that
    // plane.
    for (const auto& [key, value] : {std::pair{"YAVG", "41"}, {"UAVG", "240"}, {"VAVG", "110"}}) {
        std::smatch match;
        const std::regex pattern(std::string("lavfi\\.signalstats\\.") + key + "=([0-9.]+)");
        ASSERT_TRUE(std::regex_search(output, match, pattern)) << key << "\n" << output;
        EXPECT_DOUBLE_EQ(std::stod(value), std::stod(match[1].str())) << key;
    }
}

TEST(GeneratorInputTest, OneVirtualSecondPacesThirtyPicturesAndFortySevenBlocksPerStream)
{
    XP::CManualClockScope clock;
    GeneratorInput generator;
    FlowRecorder recorder(XP::CClock::NowUs());
    generator.SubscribeFlow(recorder.Flow());
    generator.Enable();
    // The first picture and blocks come in on the caller's thread.
    EXPECT_EQ((std::vector<uint64_t>{0}), recorder.Stamps());
    EXPECT_EQ(1u, recorder.SoundMs(0).size());
    ASSERT_TRUE(TestSupport::WaitFor([] { return Settled(); }));
    AdvanceSettled(1000);

    // Period 33366 us is 1001/30000 s: n = 29 is due at 967.6 ms and comes in at 968, while n = 30
    // would fall at 1001, outside the second, giving 30 pictures.
    EXPECT_EQ(ExpectedMs(33366, 30), recorder.PictureMs());
    // 1024 samples at 48000 Hz last 21333 us: n = 46 comes in at 982 and n = 47 at 1003, giving 47
    // blocks per stream.
    EXPECT_EQ(ExpectedMs(21333, 47), recorder.SoundMs(0));
    EXPECT_EQ(ExpectedMs(21333, 47), recorder.SoundMs(1));
    const auto stamps = recorder.Stamps();
    ASSERT_EQ(30u, stamps.size());
    for (size_t n = 0; n < stamps.size(); ++n) {
        // Stamps step by 3003 from 0 with no gaps, which shows each picture was stamped exactly
        // once.
        EXPECT_EQ(n * 3003, stamps[n]) << n;
    }
    EXPECT_EQ(0, recorder.OddBlocks());
    ASSERT_TRUE(FinishesAdvancing([&] { generator.Disable(); }));
}

TEST(GeneratorInputTest, AfterDisableNothingArrivesAndEnableRestartsStampsAtZero)
{
    XP::CManualClockScope clock;
    GeneratorInput generator;
    FlowRecorder recorder(XP::CClock::NowUs());
    generator.SubscribeFlow(recorder.Flow());
    generator.Enable();
    ASSERT_TRUE(TestSupport::WaitFor([] { return Settled(); }));
    AdvanceSettled(200);
    ASSERT_TRUE(FinishesAdvancing([&] { generator.Disable(); }));
    const size_t total = recorder.Total();
    // Disable leaves no callback parked in the scheduler, which is why the following steps settle
    // with zero chains.
    EXPECT_EQ(0u, Cmf::PreciseScheduler::GetInstance().PendingCount());
    AdvanceSettled(500, 0);
    EXPECT_EQ(total, recorder.Total());

    FlowRecorder again;
    generator.SubscribeFlow(again.Flow());
    generator.Enable();
    // The fresh recorder sees a stamp of 0 immediately on the caller's thread, so stamping
    // restarts on each Enable.
    EXPECT_EQ((std::vector<uint64_t>{0}), again.Stamps());
    ASSERT_TRUE(TestSupport::WaitFor([] { return Settled(); }));
    AdvanceSettled(70);
    // In 70 ms pictures come in at 0, 34 and 67; the fourth would come at 101.
    EXPECT_EQ((std::vector<uint64_t>{0, 3003, 6006}), again.Stamps());
    ASSERT_TRUE(FinishesAdvancing([&] { generator.Disable(); }));
}

TEST(GeneratorInputTest, SecondEnableAndDisableWhileDisabledChangeNothing)
{
    XP::CManualClockScope clock;
    GeneratorInput generator;
    // Disabled: returns without virtual time moving.
    auto disabled = std::async(std::launch::async, [&] { generator.Disable(); });
    ASSERT_EQ(std::future_status::ready, disabled.wait_for(5s));

    FlowRecorder recorder(XP::CClock::NowUs());
    generator.SubscribeFlow(recorder.Flow());
    generator.Enable();
    // A second Enable must not deliver again: the counts below stay at one picture and one block
    // per stream.
    generator.Enable();
    EXPECT_EQ(1u, recorder.Stamps().size());
    EXPECT_EQ(1u, recorder.SoundMs(1).size());
    ASSERT_TRUE(TestSupport::WaitFor([] { return Settled(); }));
    AdvanceSettled(100);
    // Within 100 ms pictures arrive at 0, 34 and 67, and blocks at 0, 22, 43, 64 and 86.
    EXPECT_EQ(ExpectedMs(33366, 3), recorder.PictureMs());
    EXPECT_EQ(ExpectedMs(21333, 5), recorder.SoundMs(0));
    ASSERT_TRUE(FinishesAdvancing([&] { generator.Disable(); }));
}

TEST(GeneratorInputTest, UnsubscribedReceiverGetsNothingWhileOthersKeepTheirOrder)
{
    XP::CManualClockScope clock;
    GeneratorInput generator;
    std::vector<int> order;
    std::mutex lock;
    FlowRecorder gone;
    auto first = XP::CFunctor<void(const Cmf::Picture&)>::FromCallable([&](const Cmf::Picture&) {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(1);
    });
    auto second = XP::CFunctor<void(const Cmf::Picture&)>::FromCallable([&](const Cmf::Picture&) {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(2);
    });
    FlowRecorder sound;
    // Two subscribers share one sound recorder so that only the picture callbacks record order.
    generator.SubscribeFlow({first, sound.Flow().soundCallback});
    generator.SubscribeFlow(gone.Flow());
    generator.SubscribeFlow({second, sound.Flow().soundCallback});
    // Unsubscribes with a newly built receiver for the same recorder, so removal must match it
    // against the one subscribed two lines earlier.
    generator.UnsubscribeFlow(gone.Flow());
    generator.Enable();
    ASSERT_TRUE(TestSupport::WaitFor([] { return Settled(); }));
    AdvanceSettled(40);
    ASSERT_TRUE(FinishesAdvancing([&] { generator.Disable(); }));
    EXPECT_EQ(0u, gone.Total());
    // Two pictures by 40 ms, perhaps one more while Disable waits for the chain to stop.
    ASSERT_GE(order.size(), 4u);
    for (size_t i = 0; i < order.size(); ++i) {
        // Every picture reaches the first subscriber and then the second, in subscription order.
        EXPECT_EQ(i % 2 == 0 ? 1 : 2, order[i]) << i;
    }
}

TEST(GeneratorInputTest, DestructorReturnsWhetherDisabledOrRunning)
{
    XP::CManualClockScope clock;
    // The hand-over thread waits on an empty queue here; destruction must not wait for it.
    auto idle = std::async(std::launch::async, [] { GeneratorInput generator; });
    ASSERT_EQ(std::future_status::ready, idle.wait_for(5s));

    auto generator = std::make_unique<GeneratorInput>();
    FlowRecorder recorder;
    generator->SubscribeFlow(recorder.Flow());
    generator->Enable();
    // Destroying a running generator must stop its chains; it runs while time advances so that any
    // scheduled work it waits for can finish.
    ASSERT_TRUE(FinishesAdvancing([&] { generator.reset(); }));
    EXPECT_EQ(0u, Cmf::PreciseScheduler::GetInstance().PendingCount());
}

} // namespace

} // namespace GeneratorInputTestFile
