/*
 * Checks the ring writer against a sparse /dev/mem. Each test sets the read and write registers as
 * the logic would leave them, feeds one fragment or calls Stop, and then reads back the registers
 * and the ring bytes through a mapping of its own. Register traffic goes through the shared fake
 * window, whose access log lets a test demand an exact order of writes. The capture of
 * "sw.vcuencout" at DEBUG lets tests match the writer's messages. Each VcuEncoderOutput is built
 * inside a test body, after the fixture has made the file.
 */
#include "codec/VcuEncoderOutput.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace VcuEncoderOutputTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Ring = VcuEncoderOutput;

// Ring offsets wrap at this size, which Start is expected to write as 0x1000000, that is 16 MiB.
constexpr uint32_t RING_SIZE = Ring::DDR_RBUF_SIZE;
// Written ahead of a write, so a byte that still holds it shows where the writer stopped; marker
// bytes are zero, so the two never match.
constexpr uint8_t GARBAGE = 0xAA;

// A root whose sparse "/dev/mem" covers the ring, the logic's registers in the shared fake
// window, and a mapping of the ring of the test's own to look at what the writer left.
class VcuEncoderOutputTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so m_Root exists before the window, and m_Scope is
    // built on an already constructed m_Window.
    VcuEncoderOutputTest() : m_Window(), m_Scope(m_Window), m_Capture("sw.vcuencout")
    {
        m_Root.MakeSparseFile("/dev/mem", Ring::DDR_RBUF_BASE + RING_SIZE);
        // The view maps only the ring, so its offset 0 is DDR_RBUF_BASE in the file.
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, Ring::DDR_RBUF_BASE));
        // DEBUG lets the capture see the per-frame and drop lines that the tests match.
        log4cpp::Category::getInstance("sw.vcuencout").setPriority(log4cpp::Priority::DEBUG);
    }

    // Offsets past the end wrap like the ring, so a case writing from 0xFFFFF0 reads its tail back
    // from offset 0.
    uint8_t At(uint32_t offset) const { return m_View.GetPointer()[offset % RING_SIZE]; }
    void Fill(uint32_t offset, size_t size, uint8_t value)
    {
        for (size_t i = 0; i < size; ++i) {
            m_View.GetPointer()[(offset + i) % RING_SIZE] = value;
        }
    }
    // Positions as the logic would leave them before the next fragment.
    void SetPositions(uint32_t r, uint32_t w)
    {
        // Only the fake registers change; the ring bytes are left as they are.
        m_Window.Poke(Ring::REG_READ_POS, r);
        m_Window.Poke(Ring::REG_WRITE_POS, w);
    }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Window;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture;
    XP::CMappedMem m_View;
};

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Values run from 1 to 251 and are never zero, so a payload byte cannot pass for a zero
        // marker byte.
        bytes[i] = static_cast<uint8_t>(1 + i % 251);
    }
    return bytes;
}

// A marker is at least six zero bytes, padded so that the write position lands on a 512-byte
// boundary: 0xFFFFF0 + 20 wraps to 4, and 4 + 508 = 0x200; 0x400 + 506 + 6 = 0x600 needs no
// padding; 0xFFFFFA + 6 wraps to 0.
struct WriteCase_t {
    const char* name;
    Vcu::Codec_e codec;
    uint32_t w;
    size_t size;     // 0: an empty fragment (the filler unit, or the end unit through Stop)
    bool closed;     // valid time stamp
    bool stop;       // the empty fragment comes from Stop
    uint32_t marker; // bytes of the end marker expected after the payload
    uint32_t expectW;
};

// Empty fragments and Stop also get a marker: the 7-byte filler needs 505 bytes to go from 0 to
// 0x200, and the 4-byte AVC and 5-byte HEVC end units need 508 and 507 to go from 0x200 to 0x400.
// An unclosed fragment only moves the position by its size: 0x400 + 100 = 0x464.
const WriteCase_t WRITE_CASES[] = {
    {"WrapsAndPadsToTheNextBlock", Vcu::CODEC_AVC, 0xFFFFF0, 20, true, false, 508, 0x200},
    {"MarkerEndingAtTheRingEndLeavesZero", Vcu::CODEC_AVC, 0xFFFFF0, 10, true, false, 6, 0},
    {"MarkerEndingOnABlockHasNoPadding", Vcu::CODEC_AVC, 0x400, 506, true, false, 6, 0x600},
    {"UnclosedFragmentHasNoMarker", Vcu::CODEC_AVC, 0x400, 100, false, false, 0, 0x464},
    {"EmptyFragmentWritesTheAvcFiller", Vcu::CODEC_AVC, 0, 0, false, false, 505, 0x200},
    {"EmptyFragmentWritesTheHevcFiller", Vcu::CODEC_HEVC, 0, 0, false, false, 505, 0x200},
    {"StopWritesTheAvcEndUnit", Vcu::CODEC_AVC, 0x200, 0, false, true, 508, 0x400},
    {"StopWritesTheHevcEndUnit", Vcu::CODEC_HEVC, 0x200, 0, false, true, 507, 0x400},
};

TEST_F(VcuEncoderOutputTest, WritesPayloadAndMarkersIntoTheRing)
{
    for (const WriteCase_t& c : WRITE_CASES) {
        SCOPED_TRACE(c.name);
        VcuEncoderOutput output;
        ASSERT_TRUE(output.IsMapped());
        output.ReceiveCodec(c.codec);
        ASSERT_TRUE(output.Start());
        // The reader sits half a ring away, so no case comes near it and nothing is dropped.
        SetPositions(0x800000, c.w);
        std::vector<uint8_t> payload = Pattern(c.size);
        if (c.size == 0) {
            // For filler and end units the expected bytes come from the output's own builders, and
            // the byte checks below compare against them.
            payload = c.stop ? output.EndUnit(c.codec) : output.FillerUnit(c.codec);
        }
        // Sixteen garbage bytes beyond the expected end let the last check catch any write past
        // the marker.
        Fill(c.w, payload.size() + c.marker + 16, GARBAGE);
        if (c.stop) {
            output.Stop();
        } else if (c.size == 0) {
            output.ReceiveFragment(Cmf::Fragment());
        } else {
            Cmf::Pcr pts;
            if (c.closed) {
                pts = Cmf::Pcr(1234);
            }
            output.ReceiveFragment(Cmf::Fragment(payload.data(), payload.size(), pts));
        }
        EXPECT_EQ(m_Window.Peek(Ring::REG_WRITE_POS), c.expectW);
        for (size_t i = 0; i < payload.size(); ++i) {
            ASSERT_EQ(At(c.w + i), payload[i]) << "payload byte " << i;
        }
        for (uint32_t i = 0; i < c.marker; ++i) {
            ASSERT_EQ(At(c.w + payload.size() + i), 0) << "marker byte " << i;
        }
        EXPECT_EQ(At(c.w + payload.size() + c.marker), GARBAGE) << "written past the marker";
    }
}

TEST_F(VcuEncoderOutputTest, UnitsCarryTheirNalHeaders)
{
    VcuEncoderOutput output;
    EXPECT_EQ(output.FillerUnit(Vcu::CODEC_AVC), (std::vector<uint8_t>{0, 0, 1, 0x0C, 0xEE, 0xEE, 0x80}));
    EXPECT_EQ(output.FillerUnit(Vcu::CODEC_HEVC), (std::vector<uint8_t>{0, 0, 1, 0x4C, 0x01, 0xEE, 0x80}));
    EXPECT_EQ(output.EndUnit(Vcu::CODEC_AVC), (std::vector<uint8_t>{0, 0, 1, 0x0B}));
    EXPECT_EQ(output.EndUnit(Vcu::CODEC_HEVC), (std::vector<uint8_t>{0, 0, 1, 0x4A, 0x01}));
}

TEST_F(VcuEncoderOutputTest, StartResetsTheRingInOrder)
{
    VcuEncoderOutput output;
    m_Window.ClearLog();
    output.Start();
    // The log must equal this list exactly. The ring is disabled before its base, size and write
    // position change and is enabled last; the read position is never written.
    const std::vector<FakeMemAdapter::Access_t> expected = {
        FakeMemAdapter::W(Ring::REG_RING_ENABLE, 0),
        FakeMemAdapter::W(Ring::REG_RING_BASE_HIGH, 8),
        FakeMemAdapter::W(Ring::REG_RING_BASE_LOW, 0x7D000000),
        FakeMemAdapter::W(Ring::REG_RING_SIZE, 0x1000000),
        FakeMemAdapter::W(Ring::REG_WRITE_POS, 0),
        FakeMemAdapter::W(Ring::REG_RING_ENABLE, 1),
    };
    EXPECT_EQ(m_Window.Log(), expected);
    EXPECT_TRUE(m_Capture.Contains("reset ring buffer"));
}

// Room is kept for the largest marker (6 + 511 bytes) after every write, so the writer never
// catches up with the read position, where the logic would see an empty ring and lose 16 MiB.
struct DropCase_t {
    const char* name;
    uint32_t r;
    uint32_t w;
    size_t size;
    bool written;
};

// An empty ring (r == w) has RING_SIZE bytes free. A fragment is taken only if it plus 517 marker
// bytes still leaves one byte, so RING_SIZE - 518 fits and RING_SIZE - 517 does not. RING_SIZE - 7
// is dropped even though a six-byte marker would end one byte short of the reader, because the
// full 517 is kept free. Behind the reader 0x1000 bytes are free, and the same margin applies.
const DropCase_t DROP_CASES[] = {
    {"LargestThatFitsAnEmptyRing", 0x100, 0x100, RING_SIZE - 518, true},
    {"OneMoreIsDropped", 0x100, 0x100, RING_SIZE - 517, false},
    {"FreeLessSevenNoLongerPadsUpToTheReader", 0x100, 0x100, RING_SIZE - 7, false},
    {"SmallFragmentBehindTheReader", 0x1000, 0x0, 0x1000 - 518, true},
    {"SmallFragmentReachingTheReader", 0x1000, 0x0, 0x1000 - 517, false},
};

TEST_F(VcuEncoderOutputTest, DropsFragmentsThatWouldReachTheReadPosition)
{
    for (const DropCase_t& c : DROP_CASES) {
        SCOPED_TRACE(c.name);
        VcuEncoderOutput output;
        output.Start();
        SetPositions(c.r, c.w);
        // A single garbage byte at the write position shows whether a dropped fragment touched the
        // ring.
        Fill(c.w, 1, GARBAGE);
        m_Window.ClearLog();
        m_Capture.Clear();
        const std::vector<uint8_t> payload(c.size, 0x55);
        output.ReceiveFragment(Cmf::Fragment(payload.data(), payload.size(), Cmf::Pcr(1)));
        // An accepted fragment moves the write position with exactly one register write; a dropped
        // one writes none.
        EXPECT_EQ(m_Window.WritesTo(Ring::REG_WRITE_POS).size(), c.written ? 1u : 0u);
        EXPECT_EQ(m_Capture.Contains("dropping data to prevent the fifo from getting full"), !c.written);
        if (c.written) {
            EXPECT_NE(m_Window.Peek(Ring::REG_WRITE_POS), c.r);
        } else {
            EXPECT_EQ(At(c.w), GARBAGE) << "a dropped fragment touched the ring";
        }
    }
}

TEST_F(VcuEncoderOutputTest, StopSkipsAnEndUnitThatDoesNotFit)
{
    VcuEncoderOutput output;
    output.ReceiveCodec(Vcu::CODEC_HEVC);
    output.Start();
    // The HEVC end unit is 5 bytes, and the reader is 768 - 512 = 256 bytes ahead; 5 + 517 is more
    // than that, so Stop logs the positions and returns without waiting for room.
    SetPositions(0x300, 0x200);
    m_Window.ClearLog();
    const auto begin = std::chrono::steady_clock::now();
    output.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_TRUE(m_Window.WritesTo(Ring::REG_WRITE_POS).empty());
    EXPECT_TRUE(m_Capture.Contains("rd pos 768, wr pos 512, empty size 256, frag size 5"));
}

// Nothing reaches the ring or the write position before Start, after Stop, or without a mapping.
TEST_F(VcuEncoderOutputTest, IgnoresFragmentsOutsideAStartedMappedRing)
{
    const uint8_t bytes[] = {0, 0, 1, 0x65, 1, 2, 3};
    const Cmf::Fragment fragment(bytes, sizeof(bytes), Cmf::Pcr(9));
    {
        VcuEncoderOutput output;
        output.ReceiveFragment(fragment);
        output.Start();
        output.Stop();
        // The log is cleared after Stop, so only the fragment sent after Stop is checked.
        m_Window.ClearLog();
        output.ReceiveFragment(fragment);
        EXPECT_TRUE(m_Window.Log().empty());
    }
    TestSupport::TempRoot emptyRoot;
    m_Capture.Clear();
    // With emptyRoot in place, this output ends up unmapped and logs "map failed".
    VcuEncoderOutput unmapped;
    EXPECT_FALSE(unmapped.IsMapped());
    EXPECT_TRUE(m_Capture.Contains("map failed"));
    unmapped.Start();
    m_Window.ClearLog();
    // On the unmapped output, Start, a fragment and Stop must neither touch the registers nor
    // block.
    const auto begin = std::chrono::steady_clock::now();
    unmapped.ReceiveFragment(fragment);
    unmapped.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_TRUE(m_Window.Log().empty());
}

TEST_F(VcuEncoderOutputTest, LogsEveryNthClosedBurst)
{
    VcuEncoderOutput output;
    // Every second closed fragment is logged. Each 4-byte fragment plus its marker fills one
    // 512-byte block, so frame 2 starts at 0x200 with 0x800000 - 0x200 = 8388096 bytes free and
    // ends at 0x400; frame 4 ends at 0x800.
    output.Configure(VcuEncodeOutputConfig_t{2});
    output.Start();
    SetPositions(0x800000, 0);
    const uint8_t bytes[] = {0, 0, 1, 0x65};
    for (int i = 0; i < 4; ++i) {
        output.ReceiveFragment(Cmf::Fragment(bytes, sizeof(bytes), Cmf::Pcr(i)));
    }
    EXPECT_TRUE(m_Capture.Contains("frame 2: wr next 00000400 [old: rd 00800000 empty 8388096]"));
    EXPECT_TRUE(m_Capture.Contains("frame 4: wr next 00000800"));
    EXPECT_FALSE(m_Capture.Contains("frame 1:"));
}

} // namespace

} // namespace VcuEncoderOutputTestFile
