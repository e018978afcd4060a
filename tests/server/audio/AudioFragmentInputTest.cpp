// The compressed-audio ring reader against the logic's audio ring model in a window over the
// recording fake, with the ring in a sparse "/dev/mem": frames of one and of several slots,
// cutting to the ADTS length, wrapping at the ring's end, the water line, the continuity
// counter, frame stamps, the send-done handshake and the playback FIFO, indices outside the
// ring, damaged frames, and a stop that is acknowledged before the thread is paused. A second
// fixture, on the plain recording window, checks the register sequences.
#include "audio/AudioFragmentInput.h"

#include "simlogic/AudioRingModel.h"
#include "simlogic/LogicWindow.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioFragmentInputTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using SimLogic::AudioRingModel;
using TestSupport::FakeMemAdapter;
using TestSupport::WaitFor;

constexpr uint64_t RING_BASE = 0x879D00000;
constexpr uint32_t RING_SIZE = 0x200000;
constexpr uint32_t PLAYBACK_LEVEL = 0x90890;

// An ADTS frame of the given length (header included) whose body bytes count up from fill.
Bytes AdtsFrame(uint32_t length, uint8_t fill = 1, uint32_t declared = 0)
{
    const uint32_t l = declared ? declared : length;
    Bytes f = {0xFF,
               0xF1,
               0x4C,
               static_cast<uint8_t>(0x80 | l >> 11),
               static_cast<uint8_t>(l >> 3),
               static_cast<uint8_t>((l & 7) << 5 | 0x1F),
               0xFC};
    for (uint32_t i = 7; i < length; ++i) {
        f.push_back(static_cast<uint8_t>(fill + i));
    }
    return f;
}

// One receive slot as the logic writes it: counter and position in byte 15, word in 8-11.
AudioRingModel::Slot_t Slot(uint8_t counter, uint8_t position, uint32_t word, const Bytes& payload)
{
    AudioRingModel::Slot_t s{};
    s[8] = static_cast<uint8_t>(word >> 24);
    s[9] = static_cast<uint8_t>(word >> 16);
    s[10] = static_cast<uint8_t>(word >> 8);
    s[11] = static_cast<uint8_t>(word);
    s[15] = static_cast<uint8_t>(counter << 2 | position);
    std::copy(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 496), s.begin() + 16);
    return s;
}

struct Frame_t {
    Bytes bytes;
    uint64_t pts;
};

class AudioFragmentInputTest : public ::testing::Test {
protected:
    AudioFragmentInputTest() : m_Window(m_Backing), m_Scope(m_Window), m_Capture("sw.AudioFragmentInput")
    {
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        log4cpp::Category::getInstance("sw.AudioFragmentInput").setPriority(log4cpp::Priority::DEBUG);
        AudioFragmentInput::ResetProcessState();
        m_Model = std::make_shared<AudioRingModel>();
        EXPECT_TRUE(m_Window.Attach(m_Model));
    }
    ~AudioFragmentInputTest() override
    {
        if (m_Input) {
            m_Input->Stop();
        }
    }

    void MakeInput(bool sendDoneSubscriber = true)
    {
        m_Input = std::make_unique<AudioFragmentInput>();
        ASSERT_TRUE(m_Input->IsMapped());
        m_Input->SubscribeFragment(AudioFragmentInput::FragmentFunctor::FromCallable([this](const Cmf::Fragment& f) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Frames.push_back({Bytes(f.GetData(), f.GetData() + f.GetSize()), f.GetPts().GetValue()});
        }));
        m_Input->SubscribeTimestamp(
            AudioFragmentInput::TimestampFunctor::FromCallable([this](uint64_t pts, uint32_t word) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Stamps.emplace_back(pts, word);
            }));
        m_Input->SubscribeSetSendDoneFlag(AudioFragmentInput::SetSendDoneFunctor::FromCallable([this](bool done) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_SendDoneSets.push_back(done);
            if (m_PlaybackFollowsFlag.load()) {
                m_PlaybackDone = done;
            }
        }));
        if (sendDoneSubscriber) {
            m_Input->SubscribeGetSendDoneFlag(
                AudioFragmentInput::GetSendDoneFunctor::FromCallable([this] { return m_PlaybackDone.load(); }));
        }
        m_Input->Start();
    }

    std::vector<Frame_t> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames.size();
    }
    bool Drained()
    {
        return WaitFor([&] { return m_Model->StartIndex() == m_Model->EndIndex(); });
    }
    bool FramesReach(size_t count)
    {
        return WaitFor([&] { return FrameCount() >= count; });
    }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture;
    std::shared_ptr<AudioRingModel> m_Model;
    std::atomic<bool> m_PlaybackDone{true};
    // Like a real playback: the flag the reader sets is what it answers.
    std::atomic<bool> m_PlaybackFollowsFlag{false};
    std::mutex m_Mutex;
    std::vector<Frame_t> m_Frames;
    std::vector<std::pair<uint64_t, uint32_t>> m_Stamps;
    std::vector<bool> m_SendDoneSets;
    std::unique_ptr<AudioFragmentInput> m_Input; // last: its thread stops before the rest goes
};

TEST_F(AudioFragmentInputTest, AWholeSliceDeliversOneFrameWithItsStampAndWord)
{
    MakeInput();
    const Bytes frame = AdtsFrame(200);
    ASSERT_EQ(m_Model->WriteFrame(frame.data(), frame.size(), 0xCAFE0001), 1u);
    ASSERT_TRUE(FramesReach(1));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(Frames()[0].bytes, frame);
    EXPECT_EQ(Frames()[0].pts, 0u);
    std::lock_guard<std::mutex> lock(m_Mutex);
    EXPECT_EQ(m_Stamps, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 0xCAFE0001}}));
    EXPECT_EQ(m_SendDoneSets, std::vector<bool>{false});
    EXPECT_FALSE(m_Capture.Contains("cc err"));
}

TEST_F(AudioFragmentInputTest, FirstMiddleAndLastSlicesJoinIntoOneFrameCutToItsAdtsLength)
{
    MakeInput();
    const Bytes big = AdtsFrame(1200, 3);
    ASSERT_EQ(m_Model->WriteFrame(big.data(), big.size(), 1), 3u);
    // Two slots holding 992 bytes, of which the ADTS header claims 600.
    const Bytes six = AdtsFrame(992, 9, 600);
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(4, 1, 2, Bytes(six.begin(), six.begin() + 496)),
                                          Slot(5, 3, 2, Bytes(six.begin() + 496, six.end()))}),
              2u);
    ASSERT_TRUE(FramesReach(2));
    const auto frames = Frames();
    EXPECT_EQ(frames[0].bytes, big);
    EXPECT_EQ(frames[1].bytes, Bytes(six.begin(), six.begin() + 600));
    EXPECT_EQ(frames[1].pts, 90000u);
    EXPECT_FALSE(m_Capture.Contains("cc err"));
}

TEST_F(AudioFragmentInputTest, SlotsAreReadInRingOrderAcrossTheEnd)
{
    MakeInput();
    m_Model->SetIndices(4090, 4090);
    std::vector<AudioRingModel::Slot_t> slots;
    for (uint8_t i = 0; i < 9; ++i) {
        slots.push_back(Slot(static_cast<uint8_t>(i + 1), 0, i, AdtsFrame(20 + i)));
    }
    ASSERT_EQ(m_Model->WriteReceiveSlots(slots), 9u);
    EXPECT_EQ(m_Model->EndIndex(), 3u);
    ASSERT_TRUE(FramesReach(9));
    const auto frames = Frames();
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(frames[i].bytes.size(), 20 + i);
        EXPECT_EQ(frames[i].pts, i * 90000ull);
    }
    EXPECT_EQ(m_Model->StartIndex(), 3u);
}

TEST_F(AudioFragmentInputTest, AWaterLineOf10IsReadAnd11IsCleared)
{
    MakeInput();
    std::vector<AudioRingModel::Slot_t> ten;
    for (uint8_t i = 0; i < 10; ++i) {
        ten.push_back(Slot(static_cast<uint8_t>(i + 1), 0, i, AdtsFrame(30)));
    }
    ASSERT_EQ(m_Model->WriteReceiveSlots(ten), 10u);
    ASSERT_TRUE(FramesReach(10));
    ASSERT_TRUE(Drained());

    std::vector<AudioRingModel::Slot_t> eleven;
    for (uint8_t i = 0; i < 11; ++i) {
        eleven.push_back(Slot(static_cast<uint8_t>(i + 11), 0, i, AdtsFrame(30)));
    }
    ASSERT_EQ(m_Model->WriteReceiveSlots(eleven), 11u);
    ASSERT_TRUE(Drained());
    EXPECT_TRUE(WaitFor(
        [&] { return m_Capture.Contains("clear ring buffer when it accumulates more than 10 au slices 512B"); }));
    EXPECT_EQ(FrameCount(), 10u);
}

TEST_F(AudioFragmentInputTest, TheCounterWrapsFrom63To0AndABreakIsLoggedAndResynchronised)
{
    MakeInput();
    uint8_t counter = 1;
    for (int batch = 0; batch < 8; ++batch) { // counters 1 .. 63 and then 0
        std::vector<AudioRingModel::Slot_t> slots;
        for (int i = 0; i < 8; ++i) {
            slots.push_back(Slot(counter, 0, 0, AdtsFrame(10)));
            counter = (counter + 1) & 0x3F;
        }
        ASSERT_EQ(m_Model->WriteReceiveSlots(slots), 8u);
        ASSERT_TRUE(Drained());
    }
    ASSERT_TRUE(FramesReach(64));
    EXPECT_FALSE(m_Capture.Contains("cc err"));

    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(5, 0, 0, AdtsFrame(10)), Slot(6, 0, 0, AdtsFrame(10))}), 2u);
    ASSERT_TRUE(FramesReach(66));
    EXPECT_EQ(m_Capture.Count("aac sliced cc err: cur_slice_cc=5, last_slice_cc=0"), 1u);
    EXPECT_EQ(m_Capture.Count("cc err"), 1u);
}

TEST_F(AudioFragmentInputTest, DamagedFramesGiveEmptyFragmentsAndKeepTheStamps)
{
    MakeInput();
    Bytes noSync = AdtsFrame(100);
    noSync[1] = 0xF9; // MPEG-2 ADTS, not what the logic writes
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(1, 0, 0, noSync),
                                          // claims 1000 bytes, but one slot joins only 496
                                          Slot(2, 0, 0, AdtsFrame(100, 1, 1000)), Slot(3, 0, 0, AdtsFrame(100))}),
              3u);
    ASSERT_TRUE(FramesReach(3));
    const auto frames = Frames();
    EXPECT_TRUE(frames[0].bytes.empty());
    EXPECT_TRUE(frames[1].bytes.empty());
    EXPECT_EQ(frames[2].bytes, AdtsFrame(100));
    EXPECT_EQ(frames[2].pts, 180000u);
}

TEST_F(AudioFragmentInputTest, WithoutASendDoneSubscriberNothingIsReadButTheFlagIsForced)
{
    MakeInput(false);
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(1, 0, 0, AdtsFrame(10))}), 1u);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_SendDoneSets.size() >= 2;
    }));
    EXPECT_TRUE(m_Capture.Contains("aac received timeout=150ms"));
    EXPECT_EQ(FrameCount(), 0u);
    EXPECT_EQ(m_Model->StartIndex(), 0u);
    std::lock_guard<std::mutex> lock(m_Mutex);
    EXPECT_EQ(m_SendDoneSets[0], true);
}

TEST_F(AudioFragmentInputTest, APlaybackThatHasNotTakenTheFrameHoldsTheNextUntilItDoes)
{
    m_PlaybackFollowsFlag = true;
    m_PlaybackDone = false;
    MakeInput();
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(1, 0, 0, AdtsFrame(10))}), 1u);
    // The flag is forced after 150 passes: the frame comes late, but it comes, and clears it.
    ASSERT_TRUE(FramesReach(1));
    EXPECT_TRUE(m_Capture.Contains("aac received timeout=150ms"));
    // A full playback FIFO holds reading.
    m_PlaybackFollowsFlag = false;
    m_PlaybackDone = true;
    m_Backing.Poke(PLAYBACK_LEVEL, 7168);
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(2, 0, 0, AdtsFrame(10))}), 1u);
    EXPECT_FALSE(WaitFor([&] { return FrameCount() > 1; }, std::chrono::milliseconds(100)));
    m_Backing.Poke(PLAYBACK_LEVEL, 7167);
    EXPECT_TRUE(FramesReach(2));
}

TEST_F(AudioFragmentInputTest, IndicesOutsideTheRingAreLoggedOnceAndClearTheRing)
{
    MakeInput();
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(1, 0, 0, AdtsFrame(10))}), 1u);
    ASSERT_TRUE(FramesReach(1));
    // A start index past the ring, then an end index past it: the slots the reader would take
    // lie outside the mapping, so it releases instead of reading.
    m_Model->SetIndices(4100, 4101);
    ASSERT_TRUE(WaitFor([&] { return m_Capture.Contains("outside the ring"); }));
    m_Model->SetIndices(0, 4097);
    ASSERT_TRUE(WaitFor([&] { return m_Model->StartIndex() != 0; }));
    m_Input->Stop();
    EXPECT_EQ(m_Capture.Count("outside the ring"), 1u);
    EXPECT_EQ(FrameCount(), 1u);
}

TEST_F(AudioFragmentInputTest, StopIsAcknowledgedAndAStartAfterItBeginsAfresh)
{
    MakeInput();
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(1, 1, 0, AdtsFrame(600))}), 1u); // a first slice only
    ASSERT_TRUE(Drained());
    const auto before = std::chrono::steady_clock::now();
    m_Input->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(m_Capture.Contains("did not acknowledge"));
    m_Input->Stop();
    EXPECT_TRUE(m_Capture.Contains("It has stoped"));

    // Stopped: nothing is delivered.
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(2, 0, 0, AdtsFrame(10))}), 1u);
    EXPECT_FALSE(WaitFor([&] { return FrameCount() > 0; }, std::chrono::milliseconds(50)));

    m_Input->Start();
    m_Input->Start();
    EXPECT_TRUE(m_Capture.Contains("It has started"));
    // The ring started anew and the unfinished first slice was dropped.
    ASSERT_EQ(m_Model->WriteReceiveSlots({Slot(3, 0, 7, AdtsFrame(40))}), 1u);
    ASSERT_TRUE(FramesReach(1));
    EXPECT_EQ(Frames()[0].bytes, AdtsFrame(40));
    EXPECT_EQ(Frames()[0].pts, 0u);
    const auto again = std::chrono::steady_clock::now();
    m_Input->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
}

// The assembler alone: the longest ADTS frame still joins whole, and slots without an end
// never pile up past one such frame and a slot.
TEST(AudioFragmentInputAssemblerTest, TheLongestFrameJoinsWholeAndPendingPayloadsAreCapped)
{
    AudioFragmentAssembler::ResetProcessState();
    AudioFragmentAssembler assembler;
    const Bytes longest = AdtsFrame(8191);
    std::vector<uint8_t> frame;
    for (uint8_t i = 0; i < 17; ++i) { // 8191 bytes take 17 slots
        const size_t from = i * 496u;
        const Bytes part(longest.begin() + from, longest.begin() + std::min<size_t>(from + 496, longest.size()));
        const auto slot = Slot(static_cast<uint8_t>(i + 1), i == 0 ? 1 : i == 16 ? 3 : 2, 0, part);
        const auto r = assembler.Add(slot.data(), frame);
        EXPECT_FALSE(r.pendingDropped);
        EXPECT_EQ(r.frameComplete, i == 16);
    }
    EXPECT_EQ(frame, longest);

    bool dropped = false;
    for (uint8_t i = 0; i < 40; ++i) {
        const auto slot = Slot(static_cast<uint8_t>((18 + i) & 0x3F), 2, 0, AdtsFrame(400));
        dropped = assembler.Add(slot.data(), frame).pendingDropped || dropped;
        EXPECT_LE(assembler.PendingBytes(), 8191u + 496u);
    }
    EXPECT_TRUE(dropped);
    const auto end = Slot(58 & 0x3F, 3, 0, AdtsFrame(10));
    EXPECT_TRUE(assembler.Add(end.data(), frame).frameComplete);
    EXPECT_EQ(assembler.PendingBytes(), 0u);
}

// The register sequences, on the plain recording window.
class AudioFragmentInputRegisterTest : public ::testing::Test {
protected:
    AudioFragmentInputRegisterTest() : m_Scope(m_Regs) { m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE); }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Regs;
    TestSupport::ScopedFpgaWindow m_Scope;
};

TEST_F(AudioFragmentInputRegisterTest, StartResetsTheRingThenWritesTheAdtsFields)
{
    AudioFragmentInput input;
    EXPECT_TRUE(m_Regs.Writes().empty());
    input.Start();
    input.Stop();
    const auto writes = m_Regs.Writes();
    ASSERT_GE(writes.size(), 13u);
    const std::vector<FakeMemAdapter::Access_t> expected = {
        FakeMemAdapter::W(0x99230, 0),          FakeMemAdapter::W(0x99240, 0),    FakeMemAdapter::W(0x99124, 8),
        FakeMemAdapter::W(0x99120, 0x79D00000), FakeMemAdapter::W(0x99238, 4096), FakeMemAdapter::W(0x99234, 512),
        FakeMemAdapter::W(0x99230, 1),          FakeMemAdapter::W(0x91E90, 0),    FakeMemAdapter::W(0x91E94, 0),
        FakeMemAdapter::W(0x91E98, 1),          FakeMemAdapter::W(0x91E9C, 0),    FakeMemAdapter::W(0x91EA0, 3),
        FakeMemAdapter::W(0x91EA4, 2)};
    EXPECT_EQ(std::vector<FakeMemAdapter::Access_t>(writes.begin(), writes.begin() + 13), expected);
}

TEST_F(AudioFragmentInputRegisterTest, ClearingReleasesAtMost1025Slots)
{
    AudioFragmentInput input;
    m_Regs.OnRead(0x99248, [](uint32_t) { return 1u; }); // never catches up with the end index
    input.ClearRingBuffer();
    EXPECT_EQ(m_Regs.WritesTo(0x99240).size(), 3u * 1025);
    m_Regs.OnRead(0x99248, {});
    m_Regs.ClearLog();
    input.ClearRingBuffer();
    EXPECT_TRUE(m_Regs.WritesTo(0x99240).empty());
}

// A stop clears the ring once, on one thread, and nothing strobes the release after it
// returned: the indices never meet here, so each clear is a full run of 1025 releases.
TEST_F(AudioFragmentInputRegisterTest, StopClearsTheRingOnceAndNothingReleasesAfterIt)
{
    AudioFragmentInput input;
    m_Regs.OnRead(0x99248, [](uint32_t) { return 1u; });
    input.Start();
    ASSERT_TRUE(WaitFor([&] { return m_Regs.ReadCount(0x99250) > 0; }));
    m_Regs.ClearLog();
    input.Stop();
    const size_t atStop = m_Regs.WritesTo(0x99240).size();
    EXPECT_EQ(atStop, 3u * 1025);
    EXPECT_FALSE(WaitFor([&] { return m_Regs.WritesTo(0x99240).size() != atStop; }, std::chrono::milliseconds(100)));
    m_Regs.OnRead(0x99248, {});
}

} // namespace

} // namespace AudioFragmentInputTestFile
