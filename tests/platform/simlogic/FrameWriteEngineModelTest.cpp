// The frame-buffer write engine model on a clock the test moves: a start takes the latched
// planes (else the safe ones the driver put in the plane registers), frames keep their planes
// until a latch, a latch counts from the next frame begin (one begin later when the test makes
// it miss), the frame end sets ready and done, stamps and line count follow the clock, the
// pattern lands in the planes in the programmed size and format, and the factory reads the
// frame rate.
#include "simlogic/FrameWriteEngineModel.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "simlogic/SimClock.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace FrameWriteEngineModelTestFile {

namespace {

using SimLogic::FrameWriteEngineModel;

// 1125 line times of 1000 ns, 1080 of them active.
constexpr uint64_t PERIOD_NS = 1125000;
// The 1080 active lines take 1000 ns each. The frame end, where ready and done are set, falls at
// this point.
constexpr uint64_t ACTIVE_NS = 1080000;
// 5 s plus 250 ns, so the stamps split into a seconds word of 5 and a nanoseconds word ending in
// 250.
constexpr uint64_t START_NS = 5 * 1000000000ull + 250;
// The low 32 bits, 0x7B000000, show at 0x98030 while the safe planes are current.
constexpr uint64_t SAFE0 = 0x87B000000;
constexpr uint64_t SAFE1 = 0x87C000000;
// BUF_A and BUF_B read back as 0x50000000 and 0x51000000 in the low-word registers.
constexpr uint64_t BUF_A = 0x850000000;
constexpr uint64_t BUF_B = 0x851000000;

class FrameWriteEngineModelTest : public ::testing::Test {
protected:
    // m_Clock and m_Backing are declared before m_Window, so both exist before the constructor
    // body builds the model on them.
    FrameWriteEngineModelTest() : m_Window(m_Backing)
    {
        // The model takes time only from the shared clock, so frames begin every PERIOD_NS as the
        // test moves it.
        m_Model = std::make_shared<FrameWriteEngineModel>(m_Clock, PERIOD_NS);
        EXPECT_TRUE(m_Window.Attach(m_Model));
    }

    // What the driver does to configure and start the engine, as register writes.
    void Configure(uint32_t width, uint32_t height, uint32_t stride, uint32_t format)
    {
        m_Window.Write(0x98118, 0);
        m_Window.Write(0x98000, 0);
        // After 0 and then 0x20 on 0x98000, the status reads with bits 0x44 set, the state the
        // first test calls flushed and idle.
        m_Window.Write(0x98000, 0x20);
        m_Window.Write(0x98110, 1);
        m_Window.Write(0x98110, 0);
        m_Window.Write(0x98010, width);
        m_Window.Write(0x98018, height);
        m_Window.Write(0x98020, stride);
        m_Window.Write(0x98028, format);
        // Each 64-bit safe plane address is split into a low and a high 32-bit word.
        m_Window.Write(0x98130, static_cast<uint32_t>(SAFE0));
        m_Window.Write(0x98134, static_cast<uint32_t>(SAFE0 >> 32));
        m_Window.Write(0x98138, static_cast<uint32_t>(SAFE1));
        m_Window.Write(0x9813C, static_cast<uint32_t>(SAFE1 >> 32));
    }
    void Latch(uint64_t luma, uint64_t chroma)
    {
        m_Window.Write(0x98120, static_cast<uint32_t>(luma));
        m_Window.Write(0x98124, static_cast<uint32_t>(luma >> 32));
        m_Window.Write(0x98128, static_cast<uint32_t>(chroma));
        m_Window.Write(0x9812C, static_cast<uint32_t>(chroma >> 32));
        // The 0, 1, 0 sequence gives one rising edge on 0x98150, after all four address words are
        // in place.
        m_Window.Write(0x98150, 0);
        m_Window.Write(0x98150, 1);
        m_Window.Write(0x98150, 0);
    }
    void Start()
    {
        // The control block goes on first. The safe planes then go to 0x98030 to 0x98040, and 0x81
        // on 0x98000 starts the engine, with bit 0 reading as started.
        m_Window.Write(0x98118, 1);
        m_Window.Write(0x98030, static_cast<uint32_t>(SAFE0));
        m_Window.Write(0x98034, static_cast<uint32_t>(SAFE0 >> 32));
        m_Window.Write(0x9803C, static_cast<uint32_t>(SAFE1));
        m_Window.Write(0x98040, static_cast<uint32_t>(SAFE1 >> 32));
        m_Window.Write(0x98000, 0x81);
    }
    void ClearDone()
    {
        m_Window.Write(0x981B4, 1);
        m_Window.Write(0x981B4, 0);
    }
    // Moves the clock to ns after the first frame's begin.
    void At(uint64_t ns) { m_Clock->Advance(START_NS + ns - m_Clock->NowNs()); }

    // The clock starts at START_NS, the moment Start begins the first frame.
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>(START_NS);
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    std::shared_ptr<FrameWriteEngineModel> m_Model;
};

TEST_F(FrameWriteEngineModelTest, FramesKeepTheirPlanesUntilTheNextLatch)
{
    Configure(1920, 1080, 1920, 18);
    EXPECT_EQ(m_Window.Read(0x98000) & 0x44, 0x44u) << "flushed and idle";
    Start();
    EXPECT_EQ(m_Window.Read(0x98030), 0x7B000000u) << "no latch: the safe planes";
    EXPECT_EQ(m_Window.Read(0x98000) & 0x45, 0x01u) << "started, busy";

    // at is the time in ns after the first frame's begin. current, done, ready and line are the
    // expected reads of 0x98030, 0x981B0, 0x98140 and 0x981A0.
    struct Step_t {
        uint64_t at;
        bool latchB; // latch before moving the clock
        uint32_t current, done, ready, line;
    };
    // 540000 ns is 540 lines of 1000 ns. At 1080000 ns the active part ends, and at 1125000 ns the
    // next frame begins with the line count back at 0.
    const Step_t steps[] = {
        {0, true, 0x7B000000, 0, 0, 0},                       // a latch within a frame waits for its end
        {540000, false, 0x7B000000, 0, 0, 540},               // half the active lines
        {ACTIVE_NS, false, 0x7B000000, 1, 0x7B000000, 1080},  // end: ready and done, still shown in blanking
        {PERIOD_NS, false, 0x51000000, 1, 0x7B000000, 0},     // the next begin takes the latch
        {2 * PERIOD_NS, false, 0x51000000, 1, 0x51000000, 0}, // and keeps it
    };
    for (const Step_t& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.latchB) {
            Latch(BUF_B, BUF_B + 0x200000);
        }
        At(s.at);
        EXPECT_EQ(m_Window.Read(0x98030), s.current);
        EXPECT_EQ(m_Window.Read(0x981B0), s.done);
        EXPECT_EQ(m_Window.Read(0x98140), s.ready);
        EXPECT_EQ(m_Window.Read(0x981A0), s.line);
    }
    ClearDone();
    EXPECT_EQ(m_Window.Read(0x981B0), 0u);
    // Returns the full 64-bit plane addresses, whereas the registers above show only low words.
    EXPECT_EQ(m_Model->ActivePlanes(), (FrameWriteEngineModel::Planes_t{BUF_B, BUF_B + 0x200000}));
}

TEST_F(FrameWriteEngineModelTest, StartTakesALatchMadeBeforeIt)
{
    Configure(1280, 720, 1280, 19);
    // The latch comes before Start, so Start takes A instead of the safe planes.
    Latch(BUF_A, BUF_A + 0x100000);
    Start();
    EXPECT_EQ(m_Window.Read(0x98030), 0x50000000u);
    At(PERIOD_NS);
    // At the second begin, ready shows the first frame's planes, A.
    EXPECT_EQ(m_Window.Read(0x98140), 0x50000000u);
    // Two frames have begun: the one begun by Start and the one at PERIOD_NS.
    EXPECT_EQ(m_Model->FramesBegun(), 2u);
}

TEST_F(FrameWriteEngineModelTest, StampsFollowTheClock)
{
    Configure(1920, 1080, 1920, 18);
    Start();
    // 1500 ns into the second frame.
    At(PERIOD_NS + 1500);
    // Frame 2 began at 5 s + 250 ns + 1125000 ns.
    EXPECT_EQ(m_Window.Read(0x9818C), 5u);
    // 250 + 1125000 ns: the second frame's begin within second 5.
    EXPECT_EQ(m_Window.Read(0x98188), 1125250u);
    // ns × 9 / 100000 counts ticks of a 90 kHz clock, and the register holds the low 32 bits.
    EXPECT_EQ(m_Window.Read(0x98198), static_cast<uint32_t>((START_NS + PERIOD_NS) * 9 / 100000));
    EXPECT_EQ(m_Window.Read(0x98184), 5u);
    // This is the clock itself: 250 + 1125000 + 1500 ns.
    EXPECT_EQ(m_Window.Read(0x98180), 1126750u);
    EXPECT_EQ(m_Window.Read(0x98194), 5u);
    // 250 + 1080000 ns.
    EXPECT_EQ(m_Window.Read(0x98190), 1080250u) << "the first frame's end";
}

TEST_F(FrameWriteEngineModelTest, AMissedLatchIsTakenOneFrameLate)
{
    Configure(1920, 1080, 1920, 18);
    Latch(BUF_A, BUF_A + 0x200000);
    Start();
    // The next begin misses the latch made after this call.
    m_Model->SkipLatches(1);
    Latch(BUF_B, BUF_B + 0x200000);
    At(PERIOD_NS);
    EXPECT_EQ(m_Window.Read(0x98030), 0x50000000u) << "missed";
    At(2 * PERIOD_NS);
    EXPECT_EQ(m_Window.Read(0x98030), 0x51000000u) << "taken at the begin after";
    // The frame that just ended still carried A.
    EXPECT_EQ(m_Window.Read(0x98140), 0x50000000u);
}

TEST_F(FrameWriteEngineModelTest, StoppingHoldsTheFrames)
{
    Configure(1920, 1080, 1920, 18);
    Start();
    m_Window.Write(0x98118, 0); // control block off
    At(3 * PERIOD_NS);
    // Only the frame begun by Start counts, because three periods with the control block off begin
    // none.
    EXPECT_EQ(m_Model->FramesBegun(), 1u);
    EXPECT_EQ(m_Window.Read(0x981A0), 0u);
    // Bit 0x04, set by Configure and cleared by Start, is set again.
    EXPECT_EQ(m_Window.Read(0x98000) & 0x04, 0x04u);
    m_Window.Write(0x98140, 7); // the engine's own
    EXPECT_EQ(m_Window.Read(0x98140), 0u);
}

TEST_F(FrameWriteEngineModelTest, DrawsTheMovingPatternInTheProgrammedFormat)
{
    TestSupport::TempRoot root;
    root.MakeSparseFile("/dev/mem", 0x860000000);
    XP::CMappedMem view;
    // Maps 4 MiB from BUF_A, covering the luma plane at BUF_A and the chroma plane latched
    // 0x100000 above it.
    ASSERT_TRUE(view.MapFile(root("/dev/mem"), 0x400000, BUF_A));
    const struct {
        uint32_t format;
        uint32_t lineBytes;
        uint32_t chromaLines;
    } cases[] = {{18, 64, 16}, {19, 64, 8}, {22, 86, 16}, {23, 86, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // 0xAA marks the bytes the pattern must not touch.
        std::memset(view.GetPointer(), 0xAA, 0x400000);
        // The 128-byte stride leaves bytes past each line's lineBytes untouched.
        Configure(64, 16, 128, c.format);
        Latch(BUF_A, BUF_A + 0x100000);
        Start();
        const uint64_t frame = m_Model->FramesBegun();
        ASSERT_TRUE(m_Model->Draw());
        EXPECT_FALSE(m_Model->Draw()) << "once per frame";
        const uint8_t* luma = view.GetPointer();
        const uint8_t* chroma = view.GetPointer() + 0x100000;
        EXPECT_EQ(luma[0], static_cast<uint8_t>(frame * 8));
        EXPECT_EQ(luma[5 * 128 + 3], static_cast<uint8_t>(frame * 8 + 8));
        EXPECT_EQ(luma[c.lineBytes - 1], static_cast<uint8_t>(frame * 8 + c.lineBytes - 1));
        EXPECT_EQ(luma[c.lineBytes], 0xAA) << "past the line's bytes";
        EXPECT_EQ(luma[16 * 128], 0xAA) << "past the luma plane";
        // Chroma bytes add 128 and step by line down the first column.
        EXPECT_EQ(chroma[0], static_cast<uint8_t>(frame * 8 + 128));
        EXPECT_EQ(chroma[(c.chromaLines - 1) * 128], static_cast<uint8_t>(frame * 8 + 128 + c.chromaLines - 1));
        EXPECT_EQ(chroma[c.chromaLines * 128], 0xAA) << "past the chroma plane";
        // Moves the clock one period on from now, so another frame begins and Draw may run again.
        At(m_Clock->NowNs() - START_NS + PERIOD_NS);
        ASSERT_TRUE(m_Model->Draw());
        // One frame later, every byte rises by 8.
        EXPECT_EQ(luma[0], static_cast<uint8_t>((frame + 1) * 8)) << "the pattern moves";
    }
}

TEST(FrameWriteEngineModelFactoryTest, FrameRateOption)
{
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    const struct {
        nlohmann::json options;
        bool accepted;
    } cases[] = {
        {nlohmann::json::object(), true}, {{{"frame_rate", "60000/1001"}}, true}, {{{"frame_rate", 50}}, true},
        {{{"frame_rate", "25"}}, true},   {{{"frame_rate", 0}}, false},           {{{"frame_rate", "60/0"}}, false},
        {{{"frame_rate", "-60"}}, false}, {{{"frame_rate", "sixty"}}, false},     {{{"frame_rate", "60/1001x"}}, false},
        {{{"frame_rate", -60}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        std::string error;
        auto model = registry.Create("frame-write-engine", c.options, error);
        EXPECT_EQ(model != nullptr, c.accepted) << error;
        if (!c.accepted) {
            // Each refusal's error names the option.
            EXPECT_NE(error.find("frame_rate"), std::string::npos) << error;
        }
    }
}

} // namespace

} // namespace FrameWriteEngineModelTestFile
