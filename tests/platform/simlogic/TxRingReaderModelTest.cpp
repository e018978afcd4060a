// The ring reader model: it reads whole blocks up to the write position, moves the read
// position, gives the stream without the writer's markers, padding and fillers to its sink,
// restarts at 0 when the ring is enabled again, and publishes the rate it read.
#include "simlogic/TxRingReaderModel.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TxRingReaderModelTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using SimLogic::TxRingReaderModel;
using SimLogic::TxRingReaderModelParser;

const Bytes MARKER = [] {
    Bytes m(TxRingReaderModelParser::MARKER_SIZE, 0);
    const uint8_t head[] = {0x00, 0x00, 0x01, 0x0C, 0xAB, 0xCD, 0xEF, 0x80, 0, 0, 1, 0};
    std::memcpy(m.data(), head, sizeof(head)); // the time stamps may hold a start code
    return m;
}();

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct ParseCase_t {
    const char* name;
    Bytes input;
    Bytes output;
};

const Bytes SPS = {0, 0, 1, 0x67, 0x42, 0x00, 0x1F};
const Bytes SLICE = {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x03, 0x01};
const Bytes AVC_FILLER = {0, 0, 1, 0x0C, 0xFF, 0xFF, 0xEE, 0x80};
const Bytes HEVC_FILLER = {0, 0, 1, 0x4C, 0x01, 0xEE, 0x80};
// An H.265 RADL_N slice begins with the H.264 filler's header byte; only filler payload drops.
const Bytes HEVC_RADL = {0, 0, 1, 0x0C, 0x01, 0xAF, 0x10};
const Bytes PADDING(506, 0);
const Bytes END_OF_STREAM = {0, 0, 1, 0x0B};

const ParseCase_t PARSE_CASES[] = {
    {"MarkerAndPaddingDropped", Cat({MARKER, PADDING, SPS, PADDING}), SPS},
    {"FourByteStartCodeLosesItsZero", Cat({Bytes{0}, SLICE, PADDING}), SLICE},
    {"FillersDropped", Cat({SPS, AVC_FILLER, PADDING, HEVC_FILLER, PADDING, SLICE, PADDING}), Cat({SPS, SLICE})},
    {"SliceWithTheFillerHeaderKept", Cat({HEVC_RADL, PADDING}), HEVC_RADL},
    {"StrayBytesOutsideUnitsDropped", Cat({Bytes{0x55, 0x66}, PADDING, SPS, PADDING}), SPS},
    {"EndOfStreamKept", Cat({SLICE, PADDING, END_OF_STREAM, PADDING}), Cat({SLICE, END_OF_STREAM})},
};

TEST(TxRingReaderModelTest, ParserKeepsOnlyTheStream)
{
    for (const ParseCase_t& c : PARSE_CASES) {
        SCOPED_TRACE(c.name);
        for (size_t piece : {c.input.size(), size_t{1}, size_t{7}}) {
            Bytes out;
            TxRingReaderModelParser parser([&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
            for (size_t i = 0; i < c.input.size(); i += piece) {
                parser.Feed(c.input.data() + i, std::min(piece, c.input.size() - i));
            }
            EXPECT_EQ(out, c.output) << "fed in pieces of " << piece;
        }
    }
}

constexpr uint64_t RING_BASE = 0x87D000000;
constexpr uint32_t RING_SIZE = 0x1000000;

// The model in a logic window over the shared fake window, with a ring in a sparse "/dev/mem".
class TxRingReaderModelRingTest : public ::testing::Test {
protected:
    TxRingReaderModelRingTest() : m_Window(m_Backing)
    {
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, RING_BASE));
        m_Model = std::make_shared<TxRingReaderModel>(
            [this](const uint8_t* d, size_t n) { m_Out.insert(m_Out.end(), d, d + n); });
        EXPECT_TRUE(m_Window.Attach(m_Model));
        Enable();
    }
    void Enable()
    {
        m_Window.Write(0x99030, 0);
        m_Window.Write(0x99024, 8);
        m_Window.Write(0x99020, 0x7D000000);
        m_Window.Write(0x99034, RING_SIZE);
        m_Window.Write(0x99038, 0);
        m_Window.Write(0x99030, 1);
    }
    void Put(uint32_t offset, const Bytes& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            m_View.GetPointer()[(offset + i) % RING_SIZE] = bytes[i];
        }
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    XP::CMappedMem m_View;
    std::shared_ptr<TxRingReaderModel> m_Model;
    Bytes m_Out;
};

TEST_F(TxRingReaderModelRingTest, ReadsWholeBlocksUpToTheWritePosition)
{
    Put(0, Cat({MARKER, Bytes(480, 0), SPS, Bytes(505, 0), SLICE}));
    m_Window.Write(0x99038, 1024 + SLICE.size()); // the slice is still open
    EXPECT_EQ(m_Model->Poll(), 1024u);
    EXPECT_EQ(m_Window.Read(0x9903C), 1024u);
    EXPECT_EQ(m_Out, SPS);
    EXPECT_EQ(m_Model->Parser().MarkersDropped(), 1u);
    EXPECT_EQ(m_Model->Poll(), 0u);

    Put(1024 + SLICE.size(), Bytes(503, 0));
    m_Window.Write(0x99038, 1536);
    EXPECT_EQ(m_Model->Poll(), 512u);
    EXPECT_EQ(m_Out, Cat({SPS, SLICE}));
}

TEST_F(TxRingReaderModelRingTest, WrapsAroundTheRingEnd)
{
    const uint32_t start = RING_SIZE - 512;
    m_Window.Write(0x99038, start);
    ASSERT_EQ(m_Model->Poll(), start);
    m_Out.clear();
    Bytes picture(1024, 0);
    std::memcpy(picture.data() + 500, SLICE.data(), SLICE.size()); // across the ring's end
    Put(start, picture);
    m_Window.Write(0x99038, 512);
    EXPECT_EQ(m_Model->Poll(), 1024u);
    EXPECT_EQ(m_Window.Read(0x9903C), 512u);
    EXPECT_EQ(m_Out, SLICE);
}

TEST_F(TxRingReaderModelRingTest, EnablingRestartsAtZeroAndRateIsPublished)
{
    m_Window.Write(0x99038, 4096);
    ASSERT_EQ(m_Model->Poll(), 4096u);
    m_Model->PublishRate(500);
    // 4096 bytes in half a second: 65536 bit/s, in units of 64 bit/s.
    EXPECT_EQ(m_Window.Read(0x91670), 1024u);
    m_Model->PublishRate(1000);
    EXPECT_EQ(m_Window.Read(0x91670), 0u);
    EXPECT_EQ(m_Window.Read(0x9903C), 4096u);
    m_Window.Write(0x9903C, 7); // read only
    EXPECT_EQ(m_Window.Read(0x9903C), 4096u);
    Enable();
    EXPECT_EQ(m_Window.Read(0x9903C), 0u);
}

// A size rewritten below the read position (or a write position past it) reads nothing rather
// than past the ring.
TEST_F(TxRingReaderModelRingTest, PositionsOutsideTheRingReadNothing)
{
    m_Window.Write(0x99038, 0x800000);
    ASSERT_EQ(m_Model->Poll(), 0x800000u);
    m_Window.Write(0x99034, 0x100000);
    m_Window.Write(0x99038, 0x1000);
    EXPECT_EQ(m_Model->Poll(), 0u);
    EXPECT_EQ(m_Window.Read(0x9903C), 0x800000u);
}

TEST(TxRingReaderModelFactoryTest, SinkIsAFileUnderTheDeviceRoot)
{
    TestSupport::TempRoot root;
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    EXPECT_EQ(registry.Create("tx-ring-reader", {{"sink", "relative/stream.264"}}, error), nullptr);
    EXPECT_NE(error.find("absolute path"), std::string::npos) << error;
    error.clear();
    auto model = registry.Create("tx-ring-reader", {{"sink", "/stream.264"}}, error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_TRUE(root.Exists("/stream.264"));
    EXPECT_NE(registry.Create("tx-ring-reader", nlohmann::json::object(), error), nullptr);
}

} // namespace

} // namespace TxRingReaderModelTestFile
