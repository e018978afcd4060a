/*
 * Tests OsdController, which programs overlay registers through the FPGA register window and
 * copies bitmaps into a buffer mapped from /dev/mem. The fixture makes a sparse /dev/mem file
 * under a temporary root, maps the same buffer region itself and fills it with a marker byte. The
 * tests can then read back exactly which bytes the controller wrote. Configure programs size,
 * stride, blend and position, clamping them to what the logic takes and logging each clamp.
 * UpdateBmpBuffer then copies the bitmap bottom row first into rows padded to the programmed
 * stride. A second fixture without /dev/mem covers the unmapped case.
 */
#include "hal/OsdController.h"

#include "gpio/GpioController.h"
#include "hal/Lt8668sxControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/devices/FakeLt8668sx.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace OsdControllerTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

constexpr uint32_t DISPLAY_ENABLE = 0x9A150;
constexpr uint32_t X_POS = 0x9A160;
constexpr uint32_t Y_POS = 0x9A164;
constexpr uint32_t WIDTH = 0x9A168;
constexpr uint32_t HEIGHT = 0x9A16C;
constexpr uint32_t BLEND = 0x9A170;
constexpr uint32_t DST_STRIDE = 0x9A17C;
constexpr uint64_t MEM_SIZE = 0x880000000; // reaches past the OSD buffer
// The whole buffer is filled with this byte before each test. Mark never yields it, so a byte
// still at 0xEE was not written.
constexpr uint8_t STALE = 0xEE;

// A bitmap whose row i (bottom row first) is filled with Mark(i).
uint8_t Mark(uint32_t row)
{
    // Marks run from 1 to 200, never 0 and never STALE, so copied rows, cleared bytes and
    // untouched bytes can all be told apart. For example, row 2159 gives 2159 % 200 + 1 = 160.
    return static_cast<uint8_t>(row % 200 + 1);
}

XP::CByteSlice Bitmap(uint32_t stride, uint32_t rows)
{
    // The size_t casts keep stride × rows from wrapping in 32 bits.
    XP::CByteSlice bitmap(static_cast<size_t>(stride) * rows);
    for (uint32_t i = 0; i < rows; ++i) {
        std::memset(bitmap.Data() + static_cast<size_t>(i) * stride, Mark(i), stride);
    }
    return bitmap;
}

// The bridge chip the driver needs for its address line, on the fake I2C bus.
class OsdControllerBase : public ::testing::Test {
protected:
    OsdControllerBase()
    {
        m_Root.MkDir("/tmp");
        // The bridge must be on bus 1 before the I2C handle opens /dev/i2c-1.
        m_Bus.Attach(1, TestSupport::FakeLt8668sx::DEVICE, m_Chip.ChipPtr());
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Gpio = std::make_unique<GpioController>();
        m_Lt8668sx = std::make_unique<Lt8668sxControlHal>(*m_I2c, *m_Gpio);
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeI2c m_Bus;
    TestSupport::FakeLt8668sx m_Chip;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<GpioController> m_Gpio;
    std::unique_ptr<Lt8668sxControlHal> m_Lt8668sx;
    FakeMemAdapter m_Window;
    // The register writes the tests check reach m_Window, although OsdController is given only the
    // bridge HAL. m_Scope ties the window in for the fixture's lifetime.
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
    // The capture is declared in the base, so lines logged while a controller is constructed are
    // captured too.
    TestSupport::LogCapture m_Log{"sw.osdcontroller"};
};

class OsdControllerTest : public OsdControllerBase {
protected:
    OsdControllerTest()
    {
        // The sparse file reaches past the buffer so that the test can map it at OSD_BUFFER_BASE.
        m_Root.MakeSparseFile("/dev/mem", MEM_SIZE);
        m_Buffer.MapFile(m_Root("/dev/mem"), OsdController::OSD_BUFFER_SIZE, OsdController::OSD_BUFFER_BASE);
        std::memset(m_Buffer.GetPointer(), STALE, OsdController::OSD_BUFFER_SIZE);
        // The controller is built only after the file exists and the buffer holds STALE, so its
        // own mapping sees the same bytes.
        m_Osd = std::make_unique<OsdController>(*m_Lt8668sx);
    }

    // Row of the buffer as the logic reads it (top row first).
    std::vector<uint8_t> Row(uint32_t row, uint32_t stride) const
    {
        // Buffer rows are laid out top row first, at the destination stride.
        const uint8_t* start = m_Buffer.GetPointer() + static_cast<size_t>(row) * stride;
        return std::vector<uint8_t>(start, start + stride);
    }

    static std::vector<uint8_t> Expected(uint32_t stride, uint32_t filled, uint8_t value)
    {
        // This builds one expected row: filled bytes of the given value, then zero padding up to
        // the stride.
        std::vector<uint8_t> row(stride, 0);
        std::fill(row.begin(), row.begin() + filled, value);
        return row;
    }

    XP::CMappedMem m_Buffer;
    std::unique_ptr<OsdController> m_Osd;
};

TEST_F(OsdControllerTest, StartsHidden)
{
    // Construction hides the overlay, and that is its only register write.
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(DISPLAY_ENABLE, 0)}));
}

TEST_F(OsdControllerTest, CopiesBottomUpRowsPaddedToTheDestinationStride)
{
    m_Window.ClearLog();
    // The fields are blend, width, height, source stride, x and y. Source stride 1000 becomes
    // destination stride 1008, the next multiple of 16 (63 × 16), so each copied row is followed
    // by 8 zero bytes.
    m_Osd->Configure({255, 1000, 60, 1000, 40, 20});
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(WIDTH, 1000), FakeMemAdapter::W(HEIGHT, 60),
                                      FakeMemAdapter::W(DST_STRIDE, 1008), FakeMemAdapter::W(BLEND, 255),
                                      FakeMemAdapter::W(X_POS, 40), FakeMemAdapter::W(Y_POS, 20)}));

    EXPECT_TRUE(m_Osd->UpdateBmpBuffer(Bitmap(1000, 60)));

    EXPECT_EQ(Row(59, 1008), Expected(1008, 1000, Mark(0))); // the bitmap's first row is the bottom one
    EXPECT_EQ(Row(0, 1008), Expected(1008, 1000, Mark(59)));
    // Buffer row r holds bitmap row 59 − r, so row 30 gets bitmap row 29.
    EXPECT_EQ(Row(30, 1008), Expected(1008, 1000, Mark(29)));
    EXPECT_EQ(m_Buffer.GetPointer()[60 * 1008], STALE); // nothing below the overlay
    EXPECT_TRUE(m_Log.Contains("osd_size: 1000x60, src_stride: 1000, dst_stride: 1008"));
}

struct TruncateCase {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t programmedWidth;
    uint32_t programmedHeight;
    uint32_t programmedStride;
    std::string warning; // empty: none
};

class OsdControllerTruncate : public OsdControllerTest, public ::testing::WithParamInterface<TruncateCase> {};

TEST_P(OsdControllerTruncate, ProgramsWhatTheLogicTakes)
{
    const TruncateCase& c = GetParam();
    // Stride 4100 rounds up to 4112 and is then capped at 4096, with a warning. 0xFFFFFFFF rounds
    // up to 4294967296, which the warning shows, so the rounding does not wrap to 0 in 32 bits.
    // Heights above 2160 are cut to 2160.
    m_Osd->Configure({255, c.width, c.height, c.stride, 0, 0});
    EXPECT_EQ(m_Window.Peek(WIDTH), c.programmedWidth);
    EXPECT_EQ(m_Window.Peek(HEIGHT), c.programmedHeight);
    EXPECT_EQ(m_Window.Peek(DST_STRIDE), c.programmedStride);
    if (c.warning.empty()) {
        EXPECT_FALSE(m_Log.Contains("Truncate"));
    } else {
        // Count catches a second Truncate line from the same call.
        EXPECT_EQ(m_Log.Count("Truncate"), 1u);
        EXPECT_TRUE(m_Log.Contains(c.warning));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, OsdControllerTruncate,
    ::testing::Values(TruncateCase{1000, 60, 1009, 1000, 60, 1024, ""}, // up to the next multiple of 16
                      TruncateCase{1000, 60, 1008, 1000, 60, 1008, ""}, // a multiple stays
                      TruncateCase{1000, 60, 1023, 1000, 60, 1024, ""},
                      TruncateCase{1000, 60, 4090, 1000, 60, 4096, ""},
                      TruncateCase{1000, 60, 4100, 1000, 60, 4096, "Truncate OSD dst stride 4112 to 4096"},
                      TruncateCase{1000, 3000, 1000, 1000, 2160, 1008, "Truncate OSD dst height 3000 to 2160"},
                      TruncateCase{4096, 2160, 4096, 4096, 2160, 4096, ""},
                      TruncateCase{1000, 60, 0xFFFFFFFF, 1000, 60, 4096,
                                   "Truncate OSD dst stride 4294967296 to 4096"}),
    [](const auto& info) {
        // The name becomes part of each test's name, for example 1000x60_Stride1009, so no two
        // cases may share width, height and stride.
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_Stride" +
               std::to_string(info.param.stride);
    });
// clang-format on

TEST_F(OsdControllerTest, WideBitmapIsCopiedAsFourThousandNinetySixBytesARow)
{
    // Width 5000 is cut to 4096, and its stride 5008 is cut to 4096 as well. Each 5000-byte source
    // row therefore gives only its first 4096 bytes, with no padding.
    m_Osd->Configure({255, 5000, 2, 5000, 0, 0});
    EXPECT_TRUE(m_Log.Contains("Truncate OSD dst width 5000 to 4096"));
    EXPECT_TRUE(m_Log.Contains("Truncate OSD dst stride 5008 to 4096"));
    EXPECT_EQ(m_Window.Peek(WIDTH), 4096u);

    EXPECT_TRUE(m_Osd->UpdateBmpBuffer(Bitmap(5000, 2)));
    EXPECT_EQ(Row(0, 4096), Expected(4096, 4096, Mark(1)));
    EXPECT_EQ(Row(1, 4096), Expected(4096, 4096, Mark(0)));
    EXPECT_EQ(m_Buffer.GetPointer()[2 * 4096], STALE);
}

TEST_F(OsdControllerTest, TallBitmapIsCopiedAsTwoThousandOneHundredSixtyRows)
{
    m_Osd->Configure({255, 16, 3000, 16, 0, 0});
    EXPECT_TRUE(m_Osd->UpdateBmpBuffer(Bitmap(16, 3000)));
    // Only the first 2160 bitmap rows are used, flipped among themselves: buffer row 0 takes
    // bitmap row 2159, and bitmap rows 2160 to 2999 are dropped.
    EXPECT_EQ(Row(0, 16), Expected(16, 16, Mark(2159)));
    EXPECT_EQ(Row(2159, 16), Expected(16, 16, Mark(0)));
    EXPECT_EQ(m_Buffer.GetPointer()[2160 * 16], STALE);
}

TEST_F(OsdControllerTest, ShortBitmapCopiesTheWholeRowsPresentAndClearsTheRest)
{
    m_Osd->Configure({255, 1000, 60, 1000, 0, 0});
    // The 59th row lacks a byte, the 60th is gone; a buffer of exactly that size lets the
    // sanitizer build catch any read past it.
    const XP::CByteSlice full = Bitmap(1000, 60);
    // The bitmap is 58 × 1000 + 999 = 58999 bytes: rows 0 to 57 whole, plus 999 bytes of row 58.
    const XP::CByteSlice bitmap(full.Data(), 58 * 1000 + 999);

    // The incomplete bitmap returns false but still copies its whole rows to buffer rows 59 down
    // to 2. Buffer rows 1 and 0 are zeroed, even the 999 bytes that were present.
    EXPECT_FALSE(m_Osd->UpdateBmpBuffer(bitmap));

    EXPECT_EQ(Row(59, 1008), Expected(1008, 1000, Mark(0)));
    EXPECT_EQ(Row(2, 1008), Expected(1008, 1000, Mark(57)));
    EXPECT_EQ(Row(1, 1008), Expected(1008, 0, 0));
    EXPECT_EQ(Row(0, 1008), Expected(1008, 0, 0));
    EXPECT_TRUE(m_Log.Contains("lacks 2 of 60 rows"));
}

TEST_F(OsdControllerTest, EmptyBitmapOrNoRowsCopyNothingUnsafe)
{
    m_Osd->Configure({255, 8, 2, 8, 0, 0});
    // Stride 8 rounds up to 16. An empty bitmap returns false, and row 0 comes back zeroed,
    // padding included.
    EXPECT_FALSE(m_Osd->UpdateBmpBuffer(XP::CByteSlice()));
    EXPECT_EQ(Row(0, 16), Expected(16, 0, 0));

    std::memset(m_Buffer.GetPointer(), STALE, 64);
    m_Osd->Configure({255, 8, 0, 8, 0, 0});
    // With height 0 the copy succeeds without writing a byte.
    EXPECT_TRUE(m_Osd->UpdateBmpBuffer(Bitmap(8, 2)));
    EXPECT_EQ(m_Buffer.GetPointer()[0], STALE);
}

TEST_F(OsdControllerTest, HidingLeavesTheBufferAlone)
{
    m_Osd->Configure({255, 16, 1, 16, 0, 0});
    ASSERT_TRUE(m_Osd->UpdateBmpBuffer(Bitmap(16, 1)));
    m_Window.ClearLog();

    m_Osd->EnableDisplay(true);
    m_Osd->EnableDisplay(false);

    // Showing and hiding only write DISPLAY_ENABLE; the copied row stays in the buffer.
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(DISPLAY_ENABLE, 1), FakeMemAdapter::W(DISPLAY_ENABLE, 0)}));
    EXPECT_EQ(Row(0, 16), Expected(16, 16, Mark(0)));
}

TEST_F(OsdControllerTest, AddressLineGoesToTheBridgeChip)
{
    m_Chip.Chip().ClearAccesses();
    m_Osd->SetOverlayIpAddr("10.0.0.61");
    const std::vector<std::string> trace = m_Chip.Chip().Trace();
    // 0x3D is 61, the last part of the address, so at least one bridge access must carry it.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [](const std::string& s) { return s.find("=3D") != std::string::npos; }));
}

using OsdControllerUnmapped = OsdControllerBase;

TEST_F(OsdControllerUnmapped, RefusesToCopyWithoutTheBuffer)
{
    // No /dev/mem exists in this fixture, so mapping fails. Registers are still programmed, but
    // UpdateBmpBuffer refuses and logs both lines.
    OsdController osd(*m_Lt8668sx); // no /dev/mem under the device root
    osd.Configure({255, 1000, 60, 1000, 0, 0});
    EXPECT_EQ(m_Window.Peek(WIDTH), 1000u);

    EXPECT_FALSE(osd.UpdateBmpBuffer(Bitmap(1000, 60)));
    EXPECT_TRUE(m_Log.Contains("cannot open"));
    EXPECT_TRUE(m_Log.Contains("the OSD buffer is not mapped"));
}

} // namespace

} // namespace OsdControllerTestFile
