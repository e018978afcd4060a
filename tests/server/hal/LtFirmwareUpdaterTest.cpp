/*
 * Tests the shared Lontium updater base in three parts: version parsing from file names with each
 * chip's scanf pattern, the search for a chip's firmware file, and a table-driven run of all three
 * chip updaters on a simulated flash rig. The table pairs each chip's flash configuration, bus,
 * device and reset pin with a file name, the longest image its layout takes and a call to its
 * updater. The file names carry versions that differ from the 1.0.0 the rig reports. The fixture
 * builds one rig at a time, writes the image as Intel HEX, captures the update's stdout and
 * removes the file again.
 */
#include "hal/LtFirmwareUpdater.h"

#include "hal/Lt86121exFirmwareUpdater.h"
#include "hal/Lt8668sxFirmwareUpdater.h"
#include "hal/Lt9611uxcFirmwareUpdater.h"
#include "gpio/GpioController.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace LtFirmwareUpdaterTestFile {

namespace {

using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using Op_e = FakeLontiumFlash::Op_e;

using Version_t = LtFirmwareUpdater::Version_t;

TEST(LtFirmwareUpdaterTest, VersionFromFileName)
{
    struct Case {
        std::string name;
        std::string pattern;
        Version_t version;
    };
    // Each chip's pattern decides which names parse. A name that breaks off from the pattern's
    // literal text leaves every part 0, and a part the pattern does not reach is 0.
    const std::string lt8668 = Lt8668sxFirmwareUpdater::VERSION_PATTERN;
    const std::string lt86121 = Lt86121exFirmwareUpdater::VERSION_PATTERN;
    const std::string lt9611 = Lt9611uxcFirmwareUpdater::VERSION_PATTERN;
    // "V.5" reads nothing, because %d finds no digit at the dot. In "V300.-1", 300 keeps its low 8
    // bits, 300 - 256 = 44, and -1 becomes 255.
    const Case cases[] = {
        {"LT8668SX_HDMI+TypeC_To_2Port_DSI_V1.12_20240101.hex", lt8668, {1, 12, 0}},
        {"LT8668SX_HDMI+TypeC_To_2Port_DSI_V3.hex", lt8668, {3, 0, 0}},
        {"LT8668SX_HDMI_V1.2_x.hex", lt8668, {0, 0, 0}},
        {"LT86121EX_V1.5_x.hex", lt86121, {1, 5, 0}},
        {"LT86121EX_V1.5.hex", lt86121, {1, 5, 0}},
        {"LT86121EX.hex", lt86121, {0, 0, 0}},
        {"LT86121EX_V.5_x.hex", lt86121, {0, 0, 0}},
        {"LT86121EX_V 7.+8_x.hex", lt86121, {7, 8, 0}}, // as sscanf's %d reads them
        {"LT86121EX_V300.-1_x.hex", lt86121, {44, 255, 0}}, // low 8 bits
        {"LT86121EX_V99999999999999999999.2_x.hex", lt86121, {255, 2, 0}},
        {"LT9611UXC_DSI_V1.2.3_x.hex", lt9611, {1, 2, 3}},
        {"LT9611UXC_DSI_V1.2_x.hex", lt9611, {1, 2, 0}},
        {"LT9611UXC_DSI_V4.5.6", lt9611, {4, 5, 6}},
        {"LT9611UXC_V4.5.6_x.hex", lt9611, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version, LtFirmwareUpdater::ParseVersion(c.name, c.pattern)) << c.name;
    }
}

TEST(LtFirmwareUpdaterTest, FindsTheChipsFileByPrefix)
{
    TestSupport::TempRoot root;
    // Probe only hands the base class a configuration: the file prefix LT86121EX, a version
    // pattern, a binary path and two further fields.
    class Probe : public LtFirmwareUpdater {
    public:
        Probe(GpioController& gpio, const DataConvertor& convertor)
            : LtFirmwareUpdater(gpio, convertor,
                                {"LT86121EX", "LT86121EX_V%d.%d_%*[^_]", "/tmp/x.bin", 23, nullptr})
        {
        }
    };
    GpioController gpio;
    DataConvertor convertor;
    Probe probe(gpio, convertor);
    // Without /srv/lontium the search returns an empty name.
    EXPECT_EQ("", probe.FindFirmwareFile()); // no directory
    root.WriteFile("/srv/lontium/lt86121ex_V1.0.hex", "");
    root.WriteFile("/srv/lontium/LT8668SX_V1.0.hex", "");
    root.MkDir("/srv/lontium/LT86121EX_dir");
    // The prefix match is case-sensitive, another chip's file is ignored, and a directory carrying
    // the prefix is not taken.
    EXPECT_EQ("", probe.FindFirmwareFile());
    root.WriteFile("/srv/lontium/LT86121EX_V2.0_a.hex", "");
    // The result is the bare file name, not a path.
    EXPECT_EQ("LT86121EX_V2.0_a.hex", probe.FindFirmwareFile());
}

// ---------------------------------------------------------------------------------------------
// The three chips' updates on the flash-controller model, one table for all of them

struct Chip_t {
    const char* name;
    // Held by reference, so each entry refers to the fake flash's own configuration object.
    const FakeLontiumFlash::Config_t& config;
    int bus;
    uint16_t device;
    uint32_t resetPin;
    const char* file;   // a version the chip does not report
    size_t limit;       // the longest image the chip's flash layout takes
    // Runs the chip's updater once and returns its result code.
    std::function<int(GpioController&, const DataConvertor&)> update;
};

const std::vector<Chip_t>& Chips()
{
    // Built once on the first call and shared by both chip tests.
    static const std::vector<Chip_t> chips = {
        {"LT8668SX", FakeLontiumFlash::LT8668SX, 1, 0x43, 0, "LT8668SX_HDMI+TypeC_To_2Port_DSI_V3.2_x.hex", 65535,
         [](GpioController& g, const DataConvertor& c) { return Lt8668sxFirmwareUpdater(g, c).UpdateFirmware(); }},
        {"LT86121EX", FakeLontiumFlash::LT86121EX, 0, 0x4D, 23, "LT86121EX_V1.6_x.hex", 65535,
         [](GpioController& g, const DataConvertor& c) { return Lt86121exFirmwareUpdater(g, c).UpdateFirmware(); }},
        {"LT9611UXC", FakeLontiumFlash::LT9611UXC, 0, 0x2B, 1, "LT9611UXC_DSI_V2.0.0_x.hex", 24576,
         [](GpioController& g, const DataConvertor& c) { return Lt9611uxcFirmwareUpdater(g, c).UpdateFirmware(); }},
    };
    return chips;
}

class LtFirmwareUpdaterChipsTest : public ::testing::Test {
protected:
    LtFirmwareUpdaterChipsTest() { m_Root.MkDir("/tmp"); }

    // A fresh chip of the kind with old firmware (zeros) and version 1.0.0.
    FakeLontiumFlashRig& NewChip(const Chip_t& chip)
    {
        // The old rig is destroyed before the new one is built, so only one rig exists at a time.
        m_Rig.reset();
        m_Rig = std::make_unique<FakeLontiumFlashRig>(chip.config, chip.bus, chip.device, chip.resetPin);
        // Version 1.0.0 differs from the version in every file name, so each update programs the
        // chip.
        m_Rig->Flash().SetVersion(1, 0, 0);
        return *m_Rig;
    }

    int Update(const Chip_t& chip, const std::vector<uint8_t>& image)
    {
        m_Root.WriteFile(std::string("/srv/lontium/") + chip.file, FakeLontiumFlashRig::IntelHex(image));
        // -2 marks an update that never stored a result. Stdout is captured so that the updater's
        // messages stay out of the test output.
        int result = -2;
        TestSupport::StdoutOf([&] { result = chip.update(m_Rig->Gpio(), m_Convertor); });
        std::filesystem::remove(m_Root(std::string("/srv/lontium/") + chip.file));
        return result;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    std::unique_ptr<FakeLontiumFlashRig> m_Rig;
    DataConvertor m_Convertor;
};

// A byte that reads back wrong fails the update, wherever it is: the read-back covers the whole
// image, its first byte and its last. A failed chip is not reset.
TEST_F(LtFirmwareUpdaterChipsTest, StuckBitOnTheFirstOrLastImageByteFailsTheUpdate)
{
    for (const Chip_t& chip : Chips()) {
        // Sizes 1, 100 and the limit cover a single byte, a partial last page and the full layout.
        for (size_t size : {size_t{1}, size_t{100}, chip.limit}) {
            for (bool last : {false, true}) {
                SCOPED_TRACE(std::string(chip.name) + " image of " + std::to_string(size) +
                             (last ? ", last byte" : ", first byte"));
                FakeLontiumFlashRig& rig = NewChip(chip);
                std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(size, static_cast<uint32_t>(size));
                const size_t at = last ? size - 1 : 0;
                // The image bit is cleared and the flash bit is stuck at 1 at the same byte, so
                // that byte alone reads back wrong.
                image[at] &= 0xFE;
                rig.Flash().StickBit(static_cast<uint32_t>(at), 0x01);
                EXPECT_EQ(LtFirmwareUpdater::RESULT_FAILED, Update(chip, image));
                EXPECT_EQ("", rig.ResetLine());
            }
        }
    }
}

// The longest image each chip takes is programmed, within the update's fixed waits exactly (a
// dropped or shortened wait shows); one byte more is refused before anything is erased.
TEST_F(LtFirmwareUpdaterChipsTest, LongestImageIsProgrammedInItsTimeAndOneByteMoreIsRefused)
{
    for (const Chip_t& chip : Chips()) {
        SCOPED_TRACE(chip.name);
        FakeLontiumFlashRig& rig = NewChip(chip);
        const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(chip.limit, 21);
        const uint64_t start = XP::CClock::NowMs();
        EXPECT_EQ(LtFirmwareUpdater::RESULT_PROGRAMMED, Update(chip, image));
        // LT8668SX, LT86121EX: version read 500, set-up 500, two block erases of 600, set-up for
        // the read-back 500, reset 200. LT9611UXC: version read 200, set-up 200, erase 200,
        // 2 x 10 per page for the write enable, 200 before the read-back, reset 200.
        const uint64_t pages = (chip.limit + 31) / 32;
        // The 0x80 branch is the per-page formula. A 24576-byte limit gives 768 pages, and 1000 +
        // 20 * 768 = 16360 ms. The other branch sums 500 + 500 + 2 * 600 + 500 + 200 = 2900 ms.
        const uint64_t budget = chip.config.controllerBank == 0x80 ? 1000 + 20 * pages : 2900;
        EXPECT_EQ(budget, XP::CClock::NowMs() - start);
        EXPECT_EQ(image, rig.Flash().Contents(0, static_cast<uint32_t>(chip.limit)));
        EXPECT_EQ("01", rig.ResetLine());

        FakeLontiumFlashRig& fresh = NewChip(chip);
        EXPECT_EQ(LtFirmwareUpdater::RESULT_FAILED, Update(chip, FakeLontiumFlashRig::RandomImage(chip.limit + 1, 22)));
        // A refused image leaves no flash operation, the old zero at byte 0, no reset, and no
        // binary of any chip.
        EXPECT_TRUE(fresh.Flash().Operations().empty());
        EXPECT_EQ(0x00, fresh.Flash().At(0));
        EXPECT_EQ("", fresh.ResetLine());
        EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin") || m_Root.Exists("/tmp/lt86121ex.bin") ||
                     m_Root.Exists("/tmp/lt9611uxc.bin"));
    }
}

} // namespace

} // namespace LtFirmwareUpdaterTestFile
