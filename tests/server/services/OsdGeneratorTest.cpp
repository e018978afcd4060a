/*
 * Exercises OsdGenerator both through its static helpers and as a running object. The helpers are
 * ComposeText, FontSizeFor, ParseBmpHeader on hand-built 54-byte headers, and PlaneConfig, which
 * turns a parsed header and an output size into plane settings. The fixture seeds the IP, model,
 * NMOS name and video format, builds an Lt8668sxControlHal over a fake chip on I2C bus 1 and backs
 * /dev/mem with a sparse file. Plane registers are read from the fake memory window's write log.
 * Start() can copy the host's DejaVu font to the generator's font path before constructing the
 * generator, then clears the log so only later writes count.
 */
#include "services/OsdGenerator.h"

// Covers the on-screen text: the text of one or two lines, the font size by output width, the
// plane's size, stride and position, BMP headers that do not describe their pixel bytes, and
// a real rendering with SDL2_ttf whose saved bitmap the file(1) tool reads as an 8-bit BMP of
// the size the plane is given; without a font nothing is rendered.
#include "gpio/GpioController.h"
#include "hal/Lt8668sxControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"
#include "support/FakeI2c.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "support/devices/FakeLt8668sx.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace OsdGeneratorTestFile {

namespace {

// Copied from the host, so the rendering tests need this font installed there.
constexpr const char* HOST_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr uint32_t DISPLAY_ENABLE = 0x9A150;
constexpr uint32_t X_POS = 0x9A160;
constexpr uint32_t Y_POS = 0x9A164;
constexpr uint32_t WIDTH = 0x9A168;
constexpr uint32_t HEIGHT = 0x9A16C;
constexpr uint64_t MEM_SIZE = 0x880000000; // reaches past the OSD buffer
// Values written to outputVideoFormat for the two outputs the names give.
constexpr uint32_t FORMAT_1080P60 = 42;
constexpr uint32_t FORMAT_2160P60 = 60;

// A 54-byte header: file size, pixel offset, width, height, bits per pixel, image size.
std::vector<uint8_t> Header(uint32_t fileSize, uint32_t offset, int32_t width, int32_t height, uint16_t bpp,
                            uint32_t imageSize)
{
    // Fields are little-endian at the usual BITMAPINFOHEADER offsets: 40 at offset 14 is that
    // header's size, 1 at 26 the plane count, and compression stays 0.
    std::vector<uint8_t> h(54, 0);
    auto put32 = [&h](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, fileSize);
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    h[26] = 1;
    h[28] = static_cast<uint8_t>(bpp);
    h[29] = static_cast<uint8_t>(bpp >> 8);
    put32(34, imageSize);
    return h;
}

class OsdGeneratorTest : public ::testing::Test {
protected:
    OsdGeneratorTest() : m_Csf(TestSupport::ProductDefinitions())
    {
        m_Csf.Root().MkDir("/dev/shm");
        m_Csf.Root().MkDir("/tmp");
        m_Csf.Root().MakeSparseFile("/dev/mem", MEM_SIZE);
        m_Bus.Attach(1, TestSupport::FakeLt8668sx::DEVICE, m_Chip.ChipPtr());
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Gpio = std::make_unique<GpioController>();
        m_Lt8668sx = std::make_unique<Lt8668sxControlHal>(*m_I2c, *m_Gpio);
        Set("networkinterfaceRefInst", ".4.0.0.0.0", ".1");
        Set("networkadapterIpAddress", ".1", "10.0.0.61");
        Set("unitModel", ".0", "SW-100");
        Set("nmosName", ".0", "studio-a");
        Set("outputVideoFormat", ".0", std::to_string(FORMAT_1080P60));
    }
    ~OsdGeneratorTest() override
    {
        // The generator goes before the HAL it was built on; the remaining members then go in
        // reverse order of declaration.
        m_Osd.reset();
        m_Lt8668sx.reset();
    }

    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(inst), value);
    }

    void Start(bool withFont)
    {
        if (withFont) {
            // The font path is resolved inside the fixture's root, not on the host.
            const std::string font = m_Csf.Root()(OsdGenerator::OSD_FONT_PATH);
            std::filesystem::create_directories(std::filesystem::path(font).parent_path());
            std::filesystem::copy_file(HOST_FONT, font);
        }
        m_Osd = std::make_unique<OsdGenerator>(m_Csf.Engine(), *m_Lt8668sx);
        m_Window.ClearLog();
    }

    // 0xFFFFFFFF marks a register not written since the log was last cleared.
    uint32_t Last(uint32_t reg)
    {
        const std::vector<uint32_t> writes = m_Window.WritesTo(reg);
        return writes.empty() ? 0xFFFFFFFF : writes.back();
    }

    // What file(1) says of the saved bitmap.
    std::string FileType()
    {
        std::string out;
        (void)TestSupport::ChildProcess::Run({"file", "-b", m_Csf.Root()(OsdGenerator::OSD_BMP_PATH)}, &out);
        return out;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::CsfFixture m_Csf;
    TestSupport::FakeI2c m_Bus;
    TestSupport::FakeLt8668sx m_Chip;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<GpioController> m_Gpio;
    std::unique_ptr<Lt8668sxControlHal> m_Lt8668sx;
    TestSupport::FakeMemAdapter m_Window;
    // Declared after the adapter, so the scope ends before the adapter is destroyed.
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
    std::unique_ptr<OsdGenerator> m_Osd;
};

} // namespace

TEST(OsdGeneratorTextTest, OneLineWithoutAStreamAndTwoWithOne)
{
    // An empty stream address gives one line; a set one adds the Encoder line.
    EXPECT_EQ(OsdGenerator::ComposeText("10.0.0.61", "a", "M", "", "s"), "Decoder: [10.0.0.61] [a] [M]");
    EXPECT_EQ(OsdGenerator::ComposeText("10.0.0.61", "a", "M", "239.1.1.1", "s"),
              "Decoder: [10.0.0.61] [a] [M]\nEncoder: [239.1.1.1] [s]");
    EXPECT_EQ(OsdGenerator::ComposeText("", "", "", "", ""), "Decoder: [] [] []");
    // The font size doubles from 25 to 50 once the output is 3840 wide.
    EXPECT_EQ(OsdGenerator::FontSizeFor(3839), 25.0F);
    EXPECT_EQ(OsdGenerator::FontSizeFor(3840), 50.0F);
}

TEST(OsdGeneratorPlaneTest, SizeStrideAndPositionFromTheBitmapAndTheOutput)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t outWidth;
        uint32_t outHeight;
        uint32_t stride;
        uint32_t x;
        uint32_t y;
    };
    // The stride rounds the width up to a multiple of 4, so 201 becomes 204; x is 120 at 1920 wide
    // and 240 at 3840; y puts the bottom at row 1012 of 1080 (952 + 60) and 2025 of 2160 (1965 +
    // 60); a bitmap taller than 1012 rows gets y 1012.
    const Case cases[] = {
        {200, 60, 1920, 1080, 200, 120, 952},
        {201, 60, 1920, 1080, 204, 120, 952},
        {464, 60, 3840, 2160, 464, 240, 1965},
        {100, 1100, 1920, 1080, 100, 120, 1012}, // taller than the space above the bottom line
    };
    for (const Case& c : cases) {
        // A file size that matches exactly: 1078 bytes of header and 256-entry palette, plus the
        // padded rows.
        const uint32_t stride = (static_cast<uint32_t>(c.width) + 3) & ~3u;
        const uint32_t size = 1078 + stride * static_cast<uint32_t>(c.height);
        const std::vector<uint8_t> header = Header(size, 1078, c.width, c.height, 8, 0);
        OsdGenerator::BmpInfo_t info;
        ASSERT_TRUE(OsdGenerator::ParseBmpHeader(header.data(), size, info)) << c.width;
        const OsdController::Config_t config = OsdGenerator::PlaneConfig(info, c.outWidth, c.outHeight);
        EXPECT_EQ(config.blend, 255);
        EXPECT_EQ(config.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(config.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(config.stride, c.stride) << c.width;
        EXPECT_EQ(config.xPos, c.x) << c.width;
        EXPECT_EQ(config.yPos, c.y) << c.width;
    }
}

TEST(OsdGeneratorBmpTest, AHeaderThatDoesNotDescribeItsPixelBytesIsRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        uint64_t fileSize;
        bool accepted;
    };
    // 464 x 60 at 8 bits: 27840 pixel bytes after a 1078-byte header and palette; SDL2 writes
    // the image size as height x surface pitch (28800), which must not size anything.
    const uint64_t sdlSize = 1078 + 27840;
    // Refused: fewer bytes than the 54-byte header, 24 bits per pixel, zero width, a negative
    // height, an offset beyond the file, a file one 464-byte row short, and dimensions whose
    // product cannot fit the file.
    const Case cases[] = {
        {"as SDL2 writes it", Header(sdlSize, 1078, 464, 60, 8, 28800), sdlSize, true},
        {"short file", Header(53, 1078, 464, 60, 8, 0), 53, false},
        {"24 bits per pixel", Header(sdlSize, 1078, 464, 60, 24, 0), sdlSize, false},
        {"zero width", Header(sdlSize, 1078, 0, 60, 8, 0), sdlSize, false},
        {"top-down rows", Header(sdlSize, 1078, 464, -60, 8, 0), sdlSize, false},
        {"offset past the end", Header(sdlSize, 0xFFFFFFF0, 464, 60, 8, 0), sdlSize, false},
        {"one row missing", Header(sdlSize - 464, 1078, 464, 60, 8, 0), sdlSize - 464, false},
        {"huge sizes", Header(sdlSize, 1078, 0x7FFFFFFF, 0x7FFFFFFF, 8, 0), sdlSize, false},
    };
    for (const Case& c : cases) {
        OsdGenerator::BmpInfo_t info;
        EXPECT_EQ(OsdGenerator::ParseBmpHeader(c.header.data(), c.fileSize, info), c.accepted) << c.what;
    }
    OsdGenerator::BmpInfo_t info;
    ASSERT_TRUE(OsdGenerator::ParseBmpHeader(cases[0].header.data(), sdlSize, info));
    // pixelBytes is the computed 464 x 60 = 27840, while imageSize keeps the header's 28800 as
    // read.
    EXPECT_EQ(info.pixelBytes, 27840u);
    EXPECT_EQ(info.imageSize, 28800u);
}

TEST_F(OsdGeneratorTest, RendersWithSdlTtfAnEightBitBitmapOfThePlaneSize)
{
    Start(true);
    m_Osd->EnableOsd(true);
    // The size comes from the registers the enable wrote, and the saved bitmap must report that
    // same size at 8 bits.
    const uint32_t width = Last(WIDTH);
    const uint32_t height = Last(HEIGHT);
    ASSERT_NE(width, 0xFFFFFFFFu);
    // rfind at position 0 tests that file(1)'s output starts with this text.
    EXPECT_EQ(FileType().rfind("PC bitmap, Windows 3.x format, " + std::to_string(width) + " x " +
                                   std::to_string(height) + " x 8",
                               0),
              0u)
        << FileType();
    EXPECT_EQ(Last(X_POS), 120u);
    // The plane's bottom sits at row 1012 of the 1080-line output.
    EXPECT_EQ(Last(Y_POS), 1012u - height);
    EXPECT_EQ(Last(DISPLAY_ENABLE), 1u);

    // A stream adds a second line; a 4K output doubles the font.
    Set("nmosdevicestreamUnicastIp", ".7", "239.1.1.1");
    Set("nmosdevicestreamName", ".7", "camera-1");
    Set("nmosLastConnectId", ".0", "7");
    // While enabled, each change renders again, so the plane registers show the new size at once.
    const uint32_t twoLines = Last(HEIGHT);
    EXPECT_GT(twoLines, height * 3 / 2);
    Set("outputVideoFormat", ".0", std::to_string(FORMAT_2160P60));
    // At 3840 wide the font doubles, so the height grows by more than half and x moves to 240.
    EXPECT_GT(Last(HEIGHT), twoLines * 3 / 2);
    EXPECT_EQ(Last(X_POS), 240u);

    m_Osd->EnableOsd(false);
    EXPECT_EQ(Last(DISPLAY_ENABLE), 0u);
}

TEST_F(OsdGeneratorTest, ChangesWhileOffOnlyUpdateTheTextShownAtTheNextEnable)
{
    Start(true);
    Set("unitModel", ".0", "SW-200-with-a-much-longer-model-name");
    // While disabled, the change writes no plane register.
    EXPECT_TRUE(m_Window.WritesTo(WIDTH).empty());
    m_Osd->EnableOsd(true);
    const uint32_t longer = Last(WIDTH);
    Set("unitModel", ".0", "S");
    // Once enabled, a shorter model name shrinks the plane straight away.
    EXPECT_LT(Last(WIDTH), longer);
}

TEST_F(OsdGeneratorTest, WithoutAFontNothingIsRendered)
{
    Start(false);
    m_Osd->EnableOsd(true);
    // Without the font no bitmap is saved, no size is written and the display is not enabled.
    EXPECT_FALSE(std::filesystem::exists(m_Csf.Root()(OsdGenerator::OSD_BMP_PATH)));
    EXPECT_TRUE(m_Window.WritesTo(WIDTH).empty());
    EXPECT_NE(Last(DISPLAY_ENABLE), 1u);
}

} // namespace OsdGeneratorTestFile
