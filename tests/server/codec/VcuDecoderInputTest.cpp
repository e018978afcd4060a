// The decoder's stream ring input against the receive-ring writer model in the shared fake
// window, over a sparse "/dev/mem": ring set-up, continuity warnings, wrapping, clearing an
// almost full ring, size capping, end of stream, payload types, the idle bit rate, unit
// assembly and its overflow, frame timing, a stop from the reader thread and an unmapped ring.
#include "codec/VcuDecoderInput.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/RxRingWriterModel.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VcuDecoderInputTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using SimLogic::RxRingWriterModel;
using TestSupport::FakeMemAdapter;
using TestSupport::WaitFor;

// The ring is RING_SIZE bytes at this offset in the sparse file, 0x4000 slots of 1024 bytes, which
// is why PutAll wraps slot numbers modulo 0x4000 and multiplies them by 1024.
constexpr uint64_t RING_BASE = 0x87D000000;
constexpr uint32_t RING_SIZE = 0x1000000;
// Register offset of the 90 kHz media clock in the fake window; tests poke it to fix the local
// time the input stamps frames with.
constexpr uint32_t MEDIA_CLOCK_90K = 0x90AA0;

// One fragment as handed on: a copy of its bytes and the base of its time stamp.
struct Received_t {
    Bytes bytes;
    uint64_t pts;
};

// The input behind a logic window whose receive ring is the writer model; what the input
// hands on is recorded.
class VcuDecoderInputTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the backing adapter exists before the window
    // wraps it, and the window exists before the scope takes it.
    VcuDecoderInputTest() : m_Window(m_Backing), m_Scope(m_Window), m_Capture("sw.vcudecin")
    {
        // The sparse file reaches the ring's end, so mapping RING_SIZE bytes at offset RING_BASE
        // succeeds without allocating the bytes before it.
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        // The test's own mapping of the ring memory the input reads; PutAll writes blocks through
        // it.
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, RING_BASE));
        // DEBUG lets the input's debug lines reach the capture.
        log4cpp::Category::getInstance("sw.vcudecin").setPriority(log4cpp::Priority::DEBUG);
        VcuDecoderInputBlockReader::ResetProcessState();
        // With the writer model attached, the window serves the ring's index registers from it, so
        // SetIndices and ReadIndex see the same indices the input reads and advances.
        m_Model = std::make_shared<RxRingWriterModel>();
        EXPECT_TRUE(m_Window.Attach(m_Model));
    }

    // Configure comes before Start. The fragment callback runs on the input's reader thread, hence
    // the lock around the shared list.
    void MakeInput(const VcuDecodeInputConfig_t& config = {})
    {
        m_Input = std::make_unique<VcuDecoderInput>();
        m_Input->Configure(config);
        m_Input->SubscribeFragment(XP::CFunctor<void(const Cmf::Fragment&)>::FromCallable([this](const auto& f) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Fragments.push_back({Bytes(f.GetData(), f.GetData() + f.GetSize()), f.GetPts().GetBase()});
        }));
        m_Input->Start();
    }

    // A block as the logic writes it, with a payload of size bytes all holding fill.
    static RxRingWriterModel::Block_t Block(uint8_t counter, uint8_t fill, uint32_t size = 4, uint8_t cut = 0,
                                            bool marker = true)
    {
        // The payload is capped at 1008 bytes, the 1024-byte slot minus its 16-byte header, while
        // sizeField keeps the size asked for, so a header may claim more than the slot holds.
        RxRingWriterModel::Block_t b;
        b.counter = counter;
        b.payload.assign(std::min<uint32_t>(size, 1008), fill);
        b.sizeField = size;
        b.cut = cut;
        b.marker = marker;
        return b;
    }
    // Writes blocks into the ring at the write index and only then publishes them at once.
    void PutAll(const std::vector<RxRingWriterModel::Block_t>& blocks)
    {
        // Slots follow the current write index and wrap modulo 0x4000. For example, a write index
        // of 0x3FFE with four blocks fills slots 0x3FFE, 0x3FFF, 0 and 1, and publishes write
        // index 2. The read index is kept as it is.
        const uint32_t r = m_Model->ReadIndex();
        const uint32_t w = m_Model->WriteIndex();
        for (size_t i = 0; i < blocks.size(); ++i) {
            uint8_t* out = m_View.GetPointer() + ((w + i) % 0x4000) * 1024;
            RxRingWriterModel::EncodeHeader(blocks[i], out);
            std::copy(blocks[i].payload.begin(), blocks[i].payload.end(), out + 16);
        }
        // Advancing the write index once, after all bytes are in place, keeps the reader from
        // seeing a half-written block.
        m_Model->SetIndices(r, static_cast<uint32_t>((w + blocks.size()) % 0x4000));
    }
    size_t FragmentCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Fragments.size();
    }
    std::vector<Received_t> Fragments()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Fragments;
    }
    // True once the reader has consumed every published block.
    bool Drained()
    {
        return WaitFor([&] { return m_Model->ReadIndex() == m_Model->WriteIndex(); });
    }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture;
    XP::CMappedMem m_View;
    std::shared_ptr<RxRingWriterModel> m_Model;
    std::mutex m_Mutex;
    std::vector<Received_t> m_Fragments;
    std::unique_ptr<VcuDecoderInput> m_Input; // last: its thread stops before the rest goes
};

// A bare adapter with no writer model, so every register write the input makes is logged.
TEST(VcuDecoderInputRegisterTest, ConstructionProgramsTheRingAndStopDisablesIt)
{
    TestSupport::TempRoot root;
    root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
    FakeMemAdapter window;
    TestSupport::ScopedFpgaWindow scope(window);
    {
        VcuDecoderInput input;
        EXPECT_TRUE(input.IsMapped());
        // The ring is disabled and 0x99210 zeroed first. Then the base goes in as high word 8 and
        // low word 0x7D000000 of 0x87D000000, followed by the slot count 0x4000 and slot size
        // 1024; only then is the ring enabled.
        EXPECT_EQ(window.Writes(),
                  (std::vector<FakeMemAdapter::Access_t>{
                      FakeMemAdapter::W(0x99200, 0), FakeMemAdapter::W(0x99210, 0), FakeMemAdapter::W(0x99114, 8),
                      FakeMemAdapter::W(0x99110, 0x7D000000), FakeMemAdapter::W(0x99208, 0x4000),
                      FakeMemAdapter::W(0x99204, 1024), FakeMemAdapter::W(0x99200, 1)}));
        input.Start();
        input.Stop();
        // 0 and 1 come from construction, 1 again from Start and 0 from Stop.
        EXPECT_EQ(window.WritesTo(0x99200), (std::vector<uint32_t>{0, 1, 1, 0}));
        // Clearing the log leaves only what destruction writes.
        window.ClearLog();
    }
    EXPECT_TRUE(window.Writes().empty()) << "destruction writes no ring register";
}

TEST_F(VcuDecoderInputTest, BrokenCounterWarnsOnceUntilBackInSequenceAndDataGoesOn)
{
    MakeInput();
    std::vector<RxRingWriterModel::Block_t> blocks;
    // Counters jump from 5 to 9 and from 11 to 20. Blocks 10 and 11 follow 9 in sequence, so two
    // warnings are expected, not four.
    for (uint8_t c : {1, 2, 3, 4, 5, 9, 10, 11, 20}) {
        blocks.push_back(Block(c, c));
    }
    PutAll(blocks);
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == blocks.size(); }));
    EXPECT_EQ(m_Capture.Count("cc error"), 2u);
    // Block 9 is the sixth block, slot 5, at 5 x 1024 = 0x1400; block 20 is slot 8, at 0x2000.
    EXPECT_EQ(m_Capture.Count("cc error old 5 new 9, rd addr 00001400"), 1u);
    EXPECT_EQ(m_Capture.Count("cc error old 11 new 20, rd addr 00002000"), 1u);
}

TEST_F(VcuDecoderInputTest, ReadingWrapsFromTheRingEndToBlockZero)
{
    MakeInput();
    // Both indices sit two slots before the ring end, so the four blocks straddle the wrap.
    m_Model->SetIndices(0x3FFE, 0x3FFE);
    PutAll({Block(1, 0xA1), Block(2, 0xA2), Block(3, 0xA3), Block(4, 0xA4)});
    EXPECT_EQ(m_Model->WriteIndex(), 2u);
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 4; }));
    const std::vector<Received_t> got = Fragments();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].bytes, Bytes(4, static_cast<uint8_t>(0xA1 + i))) << i;
    }
    EXPECT_TRUE(Drained());
}

TEST_F(VcuDecoderInputTest, AlmostFullRingIsClearedInsteadOfRead)
{
    MakeInput();
    // From slot 10, 12290 blocks are written, leaving 16384 - 12290 = 4094 slots empty; that is
    // the almost-full report checked below.
    m_Model->SetIndices(10, 10);
    std::vector<RxRingWriterModel::Block_t> blocks;
    for (uint32_t i = 10; i < 12300; ++i) {
        blocks.push_back(Block(static_cast<uint8_t>(i - 9), static_cast<uint8_t>(i >> 4), 2));
        // Each payload holds its block's index i as two bytes, so the first fragment shows where
        // reading resumed.
        blocks.back().payload = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    }
    PutAll(blocks);
    ASSERT_TRUE(Drained());
    EXPECT_TRUE(m_Capture.Contains("rbuf almost full, empty size 4094"));
    // One clearing pass discards 1025 blocks; the ring is then below the mark and read.
    const std::vector<Received_t> got = Fragments();
    ASSERT_EQ(got.size(), 12300u - 10 - 1025);
    // Reading resumes at block index 10 + 1025 = 1035.
    EXPECT_EQ(got.front().bytes, (Bytes{1035 >> 8, 1035 & 0xFF}));
}

TEST_F(VcuDecoderInputTest, SizeFieldAboveTheBlockIsCappedTo1008Bytes)
{
    MakeInput();
    // A size field of 4095 with only 1008 bytes in the slot.
    PutAll({Block(1, 0x5A, 4095)});
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 1; }));
    EXPECT_EQ(Fragments()[0].bytes, Bytes(1008, 0x5A));
}

TEST_F(VcuDecoderInputTest, EndOfStreamNotifiesIsConsumedAndEndsTheBatch)
{
    MakeInput();
    std::atomic<int> ends{0};
    std::atomic<size_t> fragmentsAtEnd{99};
    // The receiver takes the block after the end back out of the ring: a batch that went on
    // from the indices it began with would still read it.
    m_Input->SubscribeEndOfStream(XP::CFunctor<void()>::FromCallable([&] {
        fragmentsAtEnd = FragmentCount();
        // Read index 1 is the end block's slot. Write index 2 unpublishes block 3, which stays in
        // slot 2 until it is republished below.
        m_Model->SetIndices(1, 2);
        ++ends;
    }));
    RxRingWriterModel::Block_t end = Block(2, 0xEE);
    end.endOfStream = true;
    PutAll({Block(1, 0x11), end, Block(3, 0x33)});
    ASSERT_TRUE(Drained());
    EXPECT_EQ(ends.load(), 1);
    // Block 1 was handed on before the notification, and the end block itself gives no fragment.
    EXPECT_EQ(fragmentsAtEnd.load(), 1u);
    EXPECT_EQ(m_Model->ReadIndex(), 2u) << "the end block is consumed";
    EXPECT_EQ(FragmentCount(), 1u);
    // Moving the write index to 3 republishes block 3, still in slot 2.
    m_Model->SetIndices(2, 3);
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 2; }));
    EXPECT_EQ(Fragments()[1].bytes, Bytes(4, 0x33));
}

TEST_F(VcuDecoderInputTest, PayloadTypeGivesCodecAndGopModeAndAnUnknownOneGivesZero)
{
    MakeInput();
    std::mutex mutex;
    std::vector<std::pair<char, uint32_t>> events;
    m_Input->SubscribeStreamCodec(XP::CFunctor<void(const HcCodec_e&)>::FromCallable([&](const HcCodec_e& c) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back('c', c);
    }));
    m_Input->SubscribeStreamGopMode(
        XP::CFunctor<void(const HcStreamGopMode_e&)>::FromCallable([&](const HcStreamGopMode_e& g) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back('g', g);
        }));
    std::vector<RxRingWriterModel::Block_t> blocks;
    uint8_t counter = 1;
    // Each block's fill and payload type are the same value. By the expected events: 96 gives gop
    // 1 and codec 1, 99 gives 2 and 2, 98 gives 2 and 1, 97 gives 1 and 2, and 100 gives 0 and 0.
    for (uint8_t pt : {96, 96, 99, 98, 100, 97}) {
        blocks.push_back(Block(counter++, pt));
        blocks.back().payloadType = pt;
    }
    PutAll(blocks);
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == blocks.size(); }));
    std::lock_guard<std::mutex> lock(mutex);
    // Events come only on a change, gop before codec. The repeated 96 gives none, and 98 gives
    // only a codec event.
    EXPECT_EQ(events, (std::vector<std::pair<char, uint32_t>>{
                          {'g', 1}, {'c', 1}, {'g', 2}, {'c', 2}, {'c', 1}, {'g', 0}, {'c', 0}, {'g', 1}, {'c', 2}}));
}

TEST_F(VcuDecoderInputTest, MoreThanAThousandEmptyPollsReportABitRateOfZeroOnce)
{
    MakeInput();
    std::mutex mutex;
    std::vector<uint64_t> rates;
    m_Input->SubscribeVideoBitrate(XP::CFunctor<void(uint64_t)>::FromCallable([&](uint64_t rate) {
        std::lock_guard<std::mutex> lock(mutex);
        rates.push_back(rate);
    }));
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return rates.size();
    };
    PutAll({Block(1, 1, 1000)});
    // Two reports are expected: a rate above zero for the first block, then zero once the empty
    // polls pass a thousand.
    ASSERT_TRUE(WaitFor([&] { return count() == 2; }));
    PutAll({Block(2, 2, 1000)}); // within a second of the reset: no report
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 2; }));
    ASSERT_TRUE(Drained());
    std::lock_guard<std::mutex> lock(mutex);
    // The second block comes within a second of the zero report and adds none, and zero is not
    // reported again.
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_GT(rates[0], 0u);
    EXPECT_EQ(rates[1], 0u);
}

TEST_F(VcuDecoderInputTest, ConfigurationHandedOverWhileReadingTakesEffectAtTheNextBlock)
{
    MakeInput();
    std::atomic<bool> stop{false};
    // A service thread reconfiguring all the while (for the sanitizers).
    std::thread service([&] {
        while (!stop.load()) {
            m_Input->Configure({});
        }
    });
    std::vector<RxRingWriterModel::Block_t> blocks;
    for (uint8_t c = 1; c <= 50; ++c) {
        blocks.push_back(Block(c, c));
    }
    PutAll(blocks);
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 50; }));
    stop = true;
    service.join();
    // The default configuration writes no per-block line.
    EXPECT_FALSE(m_Capture.Contains("rd addr"));
    VcuDecodeInputConfig_t config;
    config.logFreq = 1;
    m_Input->Configure(config);
    PutAll({Block(51, 0x33)});
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 51; }));
    // Block 51 sits in slot 50, at 50 x 1024 = 0xc800. Its counter 51 is logged in hex as 33, and
    // the payload type in hex as 60.
    EXPECT_EQ(m_Capture.Count("rd addr 0000c800, cc 33, pt 60, size 4, cut 0"), 1u);
}

TEST_F(VcuDecoderInputTest, AssembledUnitsGiveOneFragmentPerUnit)
{
    VcuDecodeInputConfig_t config;
    config.assemble = true;
    MakeInput(config);
    // Cuts 1, 2, 2 and 3 make blocks 1 to 4 one unit of 3 x 1008 + 10 = 3034 bytes. Block 5, cut 0
    // with its marker, is a unit alone.
    PutAll({Block(1, 0x01, 1008, 1, false), Block(2, 0x02, 1008, 2, false), Block(3, 0x03, 1008, 2, false),
            Block(4, 0x04, 10, 3, false), Block(5, 0x05, 7, 0, true)});
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 2; }));
    Bytes unit;
    for (uint8_t i = 1; i <= 4; ++i) {
        unit.insert(unit.end(), i == 4 ? 10 : 1008, i);
    }
    EXPECT_EQ(Fragments()[0].bytes, unit);
    EXPECT_EQ(Fragments()[1].bytes, Bytes(7, 0x05));
}

TEST_F(VcuDecoderInputTest, OverlongUnitIsDroppedOnceAndReadingResumesAtTheNextUnit)
{
    VcuDecodeInputConfig_t config;
    config.assemble = true;
    MakeInput(config);
    const uint8_t next[] = {0, 0, 0, 1, 0x09, 0xF0};
    // A 5 MiB unit spans more than 5000 blocks of at most 1008 bytes and is too long to assemble;
    // the next unit fits in one block.
    EXPECT_GT(m_Model->WriteOverlongUnit(5u << 20), 5000u);
    EXPECT_EQ(m_Model->WriteUnit(next, sizeof(next), true), 1u);
    // The longer wait covers reading the thousands of blocks of the dropped unit.
    ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(Fragments()[0].bytes, Bytes(std::begin(next), std::end(next)));
    EXPECT_TRUE(Drained());
    // One overflow line is logged for the whole unit, not one per block beyond the limit.
    EXPECT_EQ(m_Capture.Count("copy nalu fragment overflow"), 1u);
}

// The hardware decoder takes an empty fragment as the end of the stream and stops decoding: a
// block without payload must give none, whether units are assembled or not.
TEST_F(VcuDecoderInputTest, BlockWithoutPayloadGivesNoFragment)
{
    for (const bool assemble : {false, true}) {
        SCOPED_TRACE(assemble ? "assembled" : "per block");
        // Resetting the input first stops its thread, so the list is cleared while nothing adds to
        // it.
        m_Input.reset();
        m_Fragments.clear();
        VcuDecodeInputConfig_t config;
        config.assemble = assemble;
        MakeInput(config);
        // The first block has a size of zero.
        PutAll({Block(1, 0x01, 0), Block(2, 0x02, 7)});
        // Each block is handed on before it is consumed.
        ASSERT_TRUE(Drained());
        ASSERT_EQ(FragmentCount(), 1u);
        EXPECT_EQ(Fragments()[0].bytes, Bytes(7, 0x02));
    }
}

// The rest of a unit begun before a stop is cleared from the ring, so its first part must not
// open the first unit after the next start.
TEST_F(VcuDecoderInputTest, UnitBegunBeforeAStopIsDroppedAtTheNextStart)
{
    VcuDecodeInputConfig_t config;
    config.assemble = true;
    MakeInput(config);
    // Cut 1 opens a unit that is not closed before the stop.
    PutAll({Block(1, 0x01, 8, 1, false)});
    ASSERT_TRUE(Drained());
    m_Input->Stop();
    m_Input->Start();
    // After the restart, a whole unit in one block is handed on alone, without the 8 bytes written
    // before the stop.
    PutAll({Block(2, 0x02, 5, 0, true)});
    ASSERT_TRUE(Drained());
    ASSERT_EQ(FragmentCount(), 1u);
    EXPECT_EQ(Fragments()[0].bytes, Bytes(5, 0x02));
}

// The stream the input hands on, written to a file, is what ffprobe reads in the source.
TEST_F(VcuDecoderInputTest, AssembledStreamReadsInFfprobeAsTheSourceDoes)
{
    const TestSupport::VideoFixture_t* fixture = nullptr;
    for (const auto& f : TestSupport::StandardVideoFixtures()) {
        // The last match wins; a null fixture leads to the skip below.
        fixture = f.name == "avc_high422_10_5994" ? &f : fixture;
    }
    std::string error;
    const std::string source = fixture ? TestSupport::MakeVideoFixture(*fixture, error) : "";
    TestSupport::FfprobeStream_t expected;
    if (source.empty() || !TestSupport::FfprobeStream(source, expected)) {
        GTEST_SKIP() << "ffmpeg/ffprobe not installed " << error;
    }
    VcuDecodeInputConfig_t config;
    config.assemble = true;
    MakeInput(config);
    ASSERT_TRUE(m_Model->LoadSourceFile(source));
    // One frame per round, each read in full before the next is written.
    for (uint64_t frame = 0; frame < expected.packets; ++frame) {
        (void)m_Model->WriteFrames(1);
        ASSERT_TRUE(Drained());
    }
    Bytes joined;
    for (const Received_t& f : Fragments()) {
        joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
    }
    // The joined fragments must equal the source file byte for byte.
    EXPECT_EQ(joined, TestSupport::ReadFileBytes(source));
    const std::string copy = m_Root.WriteFile("/tmp/received.264", std::string(joined.begin(), joined.end()));
    TestSupport::FfprobeStream_t got;
    ASSERT_TRUE(TestSupport::FfprobeStream(copy, got));
    EXPECT_EQ(got.packets, expected.packets);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.pixFmt, expected.pixFmt);
    EXPECT_EQ(got.profile, expected.profile);
}

// Each case's delay is 90090 - 90000 = 90 ticks, 1000 us, checked against target plus or minus
// tolerance. 1500 +/- 600 and 100 + 1000 both hold it, 100 + 500 is exceeded, and 5000 - 1000 =
// 4000 is not reached.
struct DelayCase_t {
    const char* name;
    uint32_t target;
    uint32_t tolerance;
    bool warns;
};

// A frame starting 90 ticks (1000 us) after its RTP time.
const DelayCase_t DELAY_CASES[] = {
    {"InsideTheTolerance", 1500, 600, false},
    {"ToleranceAboveTheTargetDoesNotWrap", 100, 1000, false},
    {"AboveTheTarget", 100, 500, true},
    {"BelowTheTarget", 5000, 1000, true},
};

TEST_F(VcuDecoderInputTest, FrameStartDelayOutsideTheToleranceWarns)
{
    for (const DelayCase_t& c : DELAY_CASES) {
        SCOPED_TRACE(c.name);
        // Cleared per case so timing state from the previous case does not carry over.
        VcuDecoderInputBlockReader::ResetProcessState();
        m_Capture.Clear();
        m_Fragments.clear();
        VcuDecodeInputConfig_t config;
        config.delayTarget = c.target;
        config.delayTolerance = c.tolerance;
        config.localTimestampEnable = 1;
        MakeInput(config);
        // The local 90 kHz time when the frame starts.
        m_Backing.Poke(MEDIA_CLOCK_90K, 90090);
        // Block 1 ends with a marker, so block 2 opens a frame and carries its RTP time.
        RxRingWriterModel::Block_t start = Block(2, 0x22, 4, 0, false);
        start.rtpTime = 90000;
        PutAll({Block(1, 0x11), start});
        ASSERT_TRUE(WaitFor([&] { return FragmentCount() == 2; }));
        EXPECT_EQ(m_Capture.Count("Frame cur90kTs 90090, frame90kTs 90000, delay 1000us"), c.warns ? 1u : 0u);
        EXPECT_EQ(Fragments()[1].pts, 90090u) << "the local time of the frame's start";
        // Stopping the reader here keeps it from adding fragments while the next case clears the
        // list.
        m_Input.reset();
    }
}

TEST_F(VcuDecoderInputTest, ReceiverStoppingOnEndOfStreamHoldsTheReaderForTheStopWait)
{
    MakeInput();
    std::atomic<int64_t> heldMs{-1};
    // Stop is called on the reader thread inside its own notification, so the reader cannot
    // acknowledge until this callback returns.
    m_Input->SubscribeEndOfStream(XP::CFunctor<void()>::FromCallable([&] {
        const auto begin = std::chrono::steady_clock::now();
        m_Input->Stop();
        heldMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    }));
    RxRingWriterModel::Block_t end = Block(1, 0);
    end.endOfStream = true;
    PutAll({end});
    ASSERT_TRUE(WaitFor([&] { return heldMs.load() >= 0; }));
    // Stop waits about a second for that acknowledgement before it goes on.
    EXPECT_GE(heldMs.load(), 990);
    EXPECT_EQ(m_Window.Read(0x99200), 0u) << "the ring is disabled after the wait";
    // The reader's late acknowledgement stays counted: the next stop returns at once.
    m_Input->Start();
    const auto begin = std::chrono::steady_clock::now();
    m_Input->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
}

TEST_F(VcuDecoderInputTest, UnmappedRingIsOnlyEmptiedWithTheStrobe)
{
    // Without the file the input cannot map the ring.
    ASSERT_EQ(std::remove(m_Root("/dev/mem").c_str()), 0);
    MakeInput();
    EXPECT_FALSE(m_Input->IsMapped());
    EXPECT_TRUE(m_Capture.Contains("map failed"));
    // Twenty blocks are published into memory the input has not mapped.
    m_Model->SetIndices(0, 20);
    // The read index still reaches the write index, yet no fragment is made.
    EXPECT_TRUE(Drained());
    EXPECT_EQ(FragmentCount(), 0u);
}

} // namespace

} // namespace VcuDecoderInputTestFile
