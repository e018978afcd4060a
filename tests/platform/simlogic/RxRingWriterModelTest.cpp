// The receive-ring writer model: the block header's bit layout, a stream packetised into
// blocks that give the source back with a marker per frame (checked against ffprobe's packet
// count), the strobe and the indices, a full ring, and the knobs.
#include "simlogic/RxRingWriterModel.h"

#include "simlogic/LogicSetup.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "support/FakeMemAdapter.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "xp/CMappedMem.h"
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace RxRingWriterModelTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using SimLogic::RxRingWriterModel;

// The physical ring address, split by the fixture into the high word 8 (0x99114) and the low word
// 0x7D000000 (0x99110).
constexpr uint64_t RING_BASE = 0x87D000000;
constexpr uint32_t RING_BLOCKS = 0x4000;
// 0x4000 blocks of 1024 bytes each, 16 MiB in all.
constexpr uint32_t RING_SIZE = RING_BLOCKS * 1024;

struct HeaderCase_t {
    const char* name;
    RxRingWriterModel::Block_t block;
    Bytes header;
};

// The NTP and RTP words are fixed so that header bytes 0 to 11 read 1 to 12 in every case.
RxRingWriterModel::Block_t MakeBlock(uint32_t size, bool eos, bool marker, uint8_t pt, uint8_t counter, uint8_t cut)
{
    RxRingWriterModel::Block_t b;
    b.ntpSeconds = 0x01020304;
    b.ntpNanoseconds = 0x05060708;
    b.rtpTime = 0x090A0B0C;
    b.sizeField = size;
    b.endOfStream = eos;
    b.marker = marker;
    b.payloadType = pt;
    b.counter = counter;
    b.cut = cut;
    return b;
}

// Bytes 12 to 15 hold a 12-bit size, end of stream in bit 0 of byte 13, the marker above a 7-bit
// payload type, and a 6-bit counter above a 2-bit cut. For example, 1008 = 0x3F0 gives 0x3F, 0x00;
// marker plus 96 gives 0xE0; counter 5 with cut 3 gives 0x17.
const HeaderCase_t HEADER_CASES[] = {
    {"FullPayloadLastOfFrame",
     MakeBlock(1008, false, true, 96, 5, 3),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x3F, 0x00, 0xE0, 0x17}},
    {"LargestSizeFieldAndEndOfStream",
     MakeBlock(4095, true, false, 99, 63, 0),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF, 0xF1, 0x63, 0xFC}},
    {"SmallMiddleBlock",
     MakeBlock(0x12, false, false, 0x7F, 1, 2),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x01, 0x20, 0x7F, 0x06}},
};

TEST(RxRingWriterModelTest, HeaderFieldsAreBigEndianWithTheirBits)
{
    for (const HeaderCase_t& c : HEADER_CASES) {
        SCOPED_TRACE(c.name);
        Bytes header(16);
        RxRingWriterModel::EncodeHeader(c.block, header.data());
        EXPECT_EQ(header, c.header);
    }
}

struct Parsed_t {
    uint32_t rtpTime;
    uint32_t size;
    bool eos;
    bool marker;
    uint8_t pt;
    uint8_t counter;
    uint8_t cut;
    Bytes payload;
};

// The model in a logic window over the shared fake window, the ring in a sparse "/dev/mem",
// and a view of the ring of the test's own.
class RxRingWriterModelRingTest : public ::testing::Test {
protected:
    // The file is made sparse up to the end of the ring. The ring is switched off with 0x99200
    // while its base, block count and block size are written, then switched on.
    explicit RxRingWriterModelRingTest(const RxRingWriterModel::Options_t& options = {}) : m_Window(m_Backing)
    {
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, RING_BASE));
        m_Model = std::make_shared<RxRingWriterModel>(options);
        EXPECT_TRUE(m_Window.Attach(m_Model));
        m_Window.Write(0x99200, 0);
        m_Window.Write(0x99114, 8);
        m_Window.Write(0x99110, 0x7D000000);
        m_Window.Write(0x99208, RING_BLOCKS);
        m_Window.Write(0x99204, 1024);
        m_Window.Write(0x99200, 1);
    }

    Parsed_t Block(uint32_t index) const
    {
        const uint8_t* b = m_View.GetPointer() + index * 1024;
        Parsed_t p;
        p.rtpTime = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
        // The size is the 12 bits spread over byte 12 and the top nibble of byte 13.
        p.size = uint32_t(b[12]) << 4 | b[13] >> 4;
        p.eos = b[13] & 1;
        p.marker = b[14] >> 7;
        p.pt = b[14] & 0x7F;
        p.counter = b[15] >> 2;
        p.cut = b[15] & 3;
        // A block carries at most 1008 payload bytes (1024 less the 16-byte header), whatever the
        // size field says.
        p.payload.assign(b + 16, b + 16 + std::min<uint32_t>(p.size, 1008));
        return p;
    }
    std::vector<Parsed_t> Blocks()
    {
        std::vector<Parsed_t> blocks;
        // Walks from the read index (0x99218) to the write index (0x99214), wrapping at
        // RING_BLOCKS.
        for (uint32_t i = m_Window.Read(0x99218); i != m_Window.Read(0x99214); i = (i + 1) % RING_BLOCKS) {
            blocks.push_back(Block(i));
        }
        return blocks;
    }
    void Strobe()
    {
        m_Window.Write(0x99210, 0);
        m_Window.Write(0x99210, 1);
        m_Window.Write(0x99210, 0);
    }
    // Bytes of the named standard fixture, empty when it cannot be made; path, if given, receives
    // the fixture's file.
    Bytes Fixture(const std::string& name, std::string* path = nullptr)
    {
        for (const auto& f : TestSupport::StandardVideoFixtures()) {
            if (f.name == name) {
                std::string error;
                const std::string made = TestSupport::MakeVideoFixture(f, error);
                if (path) {
                    *path = made;
                }
                return made.empty() ? Bytes() : TestSupport::ReadFileBytes(made);
            }
        }
        return {};
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    XP::CMappedMem m_View;
    std::shared_ptr<RxRingWriterModel> m_Model;
};

TEST_F(RxRingWriterModelRingTest, PacketisedStreamGivesTheSourceBackWithAMarkerPerFfprobePacket)
{
    std::string path;
    const Bytes stream = Fixture("avc_high_bframes", &path);
    TestSupport::FfprobeStream_t probe;
    if (stream.empty() || !TestSupport::FfprobeStream(path, probe)) {
        GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    }
    ASSERT_TRUE(m_Model->LoadSource(stream));
    EXPECT_GT(m_Model->WriteFrames(probe.packets), 0u);

    Bytes joined;
    uint64_t markers = 0;
    uint8_t counter = 0;
    bool inUnit = false;
    std::vector<uint32_t> frameTimes;
    for (const Parsed_t& b : Blocks()) {
        // The counter is 6 bits wide and wraps at 64.
        EXPECT_EQ(b.counter, counter);
        counter = (counter + 1) % 64;
        EXPECT_EQ(b.pt, 96);
        EXPECT_FALSE(b.eos);
        EXPECT_LE(b.size, 1008u);
        // A unit opens with 1 and closes with 3; 0 stands alone; 2 only inside.
        EXPECT_EQ(inUnit, b.cut == 2 || b.cut == 3) << "cut " << int(b.cut);
        inUnit = b.cut == 1 || b.cut == 2;
        joined.insert(joined.end(), b.payload.begin(), b.payload.end());
        if (b.marker) {
            ++markers;
            frameTimes.push_back(b.rtpTime);
        }
    }
    // One marker per packet that ffprobe counts, and the payloads joined in order give back the
    // source byte for byte.
    EXPECT_EQ(markers, probe.packets);
    EXPECT_EQ(joined, stream);
    ASSERT_GE(frameTimes.size(), 2u);
    EXPECT_EQ(frameTimes[1] - frameTimes[0], 3600u); // 25 frames/s on the 90 kHz clock
}

TEST_F(RxRingWriterModelRingTest, StrobeRisingEdgeConsumesOneBlockNeverPastTheWriteIndex)
{
    const uint8_t unit[] = {0, 0, 0, 1, 0x09, 0xF0};
    EXPECT_EQ(m_Model->WriteUnit(unit, sizeof(unit), true), 1u);
    EXPECT_EQ(m_Window.Read(0x99214), 1u);
    // The first write goes from 0 to 1, a rising edge that consumes the block; the second is not
    // an edge.
    m_Window.Write(0x99210, 1);
    m_Window.Write(0x99210, 1); // no edge
    EXPECT_EQ(m_Window.Read(0x99218), 1u);
    Strobe();
    // This edge finds the read index already at the write index, so nothing moves.
    EXPECT_EQ(m_Window.Read(0x99218), 1u);

    m_Model->SetReaderStalled(true);
    EXPECT_EQ(m_Model->WriteUnit(unit, sizeof(unit), true), 1u);
    Strobe();
    // While the reader is stalled a strobe consumes nothing; once released, the next one does.
    EXPECT_EQ(m_Window.Read(0x99218), 1u);
    m_Model->SetReaderStalled(false);
    Strobe();
    EXPECT_EQ(m_Window.Read(0x99218), 2u);

    m_Window.Write(0x99200, 0);
    m_Window.Write(0x99200, 1);
    // Switching the ring off and on again resets both indices to 0.
    EXPECT_EQ(m_Window.Read(0x99218), 0u);
    EXPECT_EQ(m_Window.Read(0x99214), 0u);
}

TEST_F(RxRingWriterModelRingTest, FullRingDropsTheBlockAndTheCounterShowsTheGap)
{
    // With indices 5 and 4 the ring has no room, so the next block is dropped. One strobe frees a
    // block, the retry lands in block 4, and the write index moves to 5.
    m_Model->SetIndices(5, 4);
    const uint8_t unit[] = {0, 0, 1, 0x09, 0xF0};
    EXPECT_EQ(m_Model->WriteUnit(unit, sizeof(unit), true), 0u);
    EXPECT_EQ(m_Model->DroppedBlocks(), 1u);
    Strobe();
    EXPECT_EQ(m_Model->WriteUnit(unit, sizeof(unit), true), 1u);
    // The dropped block still used counter 0, so the written one carries 1 and the gap shows.
    EXPECT_EQ(Block(4).counter, 1);
    EXPECT_EQ(m_Window.Read(0x99214), 5u);
}

TEST_F(RxRingWriterModelRingTest, KnobsChangePayloadTypeCounterEndOfStreamAndUnitLength)
{
    m_Model->SetPayloadType(100);
    const uint8_t unit[] = {0, 0, 1, 0x09, 0xF0};
    (void)m_Model->WriteUnit(unit, sizeof(unit), true);
    m_Model->JumpCounter(3);
    (void)m_Model->WriteUnit(unit, sizeof(unit), true);
    EXPECT_TRUE(m_Model->WriteEndOfStream());
    // 5000 bytes need five blocks: four of 1008 and one of 968, cut 1, 2, 2, 2, 3 with no marker.
    EXPECT_EQ(m_Model->WriteOverlongUnit(5000), 5u);

    const std::vector<Parsed_t> blocks = Blocks();
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[0].pt, 100);
    // JumpCounter(3) moves the next counter from 1 to 4.
    EXPECT_EQ(blocks[1].counter, 4);
    EXPECT_TRUE(blocks[2].eos);
    EXPECT_EQ(blocks[2].size, 0u);
    const uint8_t cuts[] = {1, 2, 2, 2, 3};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(blocks[3 + i].cut, cuts[i]) << i;
        EXPECT_FALSE(blocks[3 + i].marker);
    }
    EXPECT_EQ(blocks[7].size, 5000u - 4 * 1008);
}

TEST_F(RxRingWriterModelRingTest, EndOfStreamOptionEndsTheSourceWithOneEndBlock)
{
    const Bytes stream = Fixture("hevc_main");
    if (stream.empty()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    // Payload type 97 and a frame rate of 50/1, as the checks below show.
    auto model = std::make_shared<RxRingWriterModel>(RxRingWriterModel::Options_t{97, true, {50, 1}, true});
    SimLogic::LogicWindow window(m_Backing);
    ASSERT_TRUE(window.Attach(model));
    window.Write(0x99208, RING_BLOCKS);
    window.Write(0x99204, 1024);
    window.Write(0x99114, 8);
    window.Write(0x99110, 0x7D000000);
    window.Write(0x99200, 1);
    ASSERT_TRUE(model->LoadSource(stream));
    (void)model->WriteFrames(1000);
    EXPECT_EQ(model->FramesWritten(), 50u); // 2 s at 25 frames/s, then the end
    // The write index has not wrapped here, so the last block written is index minus one.
    const uint32_t last = window.Read(0x99214) - 1;
    EXPECT_TRUE(Block(last).eos);
    // At 50 frames/s each frame is 1800 ticks of 90 kHz, and the last frame is frame 49.
    EXPECT_EQ(Block(last - 1).rtpTime, 49u * 1800); // the given 50 frames/s
    EXPECT_EQ(Block(0).pt, 97);
}

TEST_F(RxRingWriterModelRingTest, ThreadPlaysTheSourceFileOnceTheRingIsOnAndEndsIt)
{
    std::string path;
    const Bytes stream = Fixture("avc_high_no_bframes", &path);
    if (stream.empty()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    RxRingWriterModel::Options_t options;
    // 1000 frames/s lets the thread play the file quickly.
    options.frameRate = {1000, 1};
    options.endOfStream = true;
    auto model = std::make_shared<RxRingWriterModel>(options);
    SimLogic::LogicWindow window(m_Backing);
    ASSERT_TRUE(window.Attach(model));
    m_Root.WriteFile("/tmp/rx.es", std::string(stream.begin(), stream.end()));
    // The thread starts before the ring registers are written and writes only once 0x99200 turns
    // the ring on.
    ASSERT_TRUE(model->StartThread("/tmp/rx.es"));
    window.Write(0x99208, RING_BLOCKS);
    window.Write(0x99204, 1024);
    window.Write(0x99114, 8);
    window.Write(0x99110, 0x7D000000);
    window.Write(0x99200, 1);
    // Waits until the newest block carries end of stream.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return window.Read(0x99214) > 0 && Block(window.Read(0x99214) - 1).eos; }));
    EXPECT_EQ(model->FramesWritten(), 50u);
    Bytes joined;
    // Every block but the closing end-of-stream one carries the source.
    for (uint32_t i = 0; i + 1 < window.Read(0x99214); ++i) {
        const Parsed_t b = Block(i);
        joined.insert(joined.end(), b.payload.begin(), b.payload.end());
    }
    EXPECT_EQ(joined, stream);
}

TEST(RxRingWriterModelRegistryTest, SimulatedRootAttachesTheWriterBesideTheReader)
{
    TestSupport::TempRoot root;
    const std::string unit = root.Path() + "/unit";
    std::string output;
    ASSERT_EQ(TestSupport::RunSimRoot(unit, {}, &output), 0) << output;
    const std::string previous = XP::DeviceRoot::Get();
    // The device root is switched only for Build and restored before any assertion can end the
    // test.
    XP::DeviceRoot::Set(unit);
    TestSupport::FakeMemAdapter backing;
    auto window = SimLogic::LogicSetup::Build(backing, SimLogic::ModelRegistry::BuiltIn());
    XP::DeviceRoot::Set(previous);
    ASSERT_TRUE(window);
    const std::vector<std::string> names = window->ModelNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "rx-ring-writer"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "tx-ring-reader"), names.end());
}

TEST(RxRingWriterModelRegistryTest, BuiltInRegistryMakesTheModelAndRefusesBadOptions)
{
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    // Options as a simulated root's configuration file gives them.
    const nlohmann::json good = nlohmann::json::parse(R"({"source": "/tmp/none.es", "codec": "h265",
        "frame-rate": "60000/1001", "end-of-stream": true, "counter-jump-every": 7, "overlong-unit": "0x500000"})");
    EXPECT_NE(registry.Create("rx-ring-writer", good, error), nullptr) << error;
    // Each entry has exactly one bad option.
    const char* const bad[] = {
        R"({"source": "relative.es"})", R"({"codec": "vp9"})",        R"({"frame-rate": "0"})",
        R"({"payload-type": 200})",     R"({"stall-reader": "yes"})", R"({"overlong-unit": -1})",
    };
    for (const char* options : bad) {
        // Cleared so that each refusal must write its own message.
        error.clear();
        EXPECT_EQ(registry.Create("rx-ring-writer", nlohmann::json::parse(options), error), nullptr) << options;
        EXPECT_FALSE(error.empty()) << options;
    }
}

} // namespace

} // namespace RxRingWriterModelTestFile
