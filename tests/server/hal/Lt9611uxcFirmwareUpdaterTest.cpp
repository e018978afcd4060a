/*
 * Tests the LT9611UXC updater end to end on a simulated flash rig. Each case writes an Intel HEX
 * image into /srv/lontium under a temporary root, runs UpdateFirmware on the rig's GPIO, and then
 * checks the returned code, the recorded reset line, the flash operations and the flash contents.
 * The fixture's chip reports version 1.2.3 unless a case builds a new one. Everything runs under a
 * manual clock. The results seen here are 0 for programmed, 1 for failed, and 2 for a matching
 * version that is left alone.
 */
#include "hal/Lt9611uxcFirmwareUpdater.h"

#include "hal/Lt9611uxcFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Lt9611uxcFirmwareUpdaterTestFile {

namespace {

using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using Op_e = FakeLontiumFlash::Op_e;

class Lt9611uxcFirmwareUpdaterTest : public ::testing::Test {
protected:
    Lt9611uxcFirmwareUpdaterTest()
    {
        // The updater's binary path, /tmp/lt9611uxc.bin, lies under this directory; the failure
        // cases check that no binary is left there afterwards.
        m_Root.MkDir("/tmp");
        NewChip(1, 2, 3);
    }

    void NewChip(uint8_t major, uint8_t minor, uint8_t patch)
    {
        // The old rig is destroyed before the new one is built, so two rigs never exist at the
        // same time.
        m_Chip.reset();
        m_Chip = std::make_unique<FakeLontiumFlashRig>(FakeLontiumFlash::LT9611UXC, 0, 0x2B, 1);
        m_Chip->Flash().SetVersion(major, minor, patch);
    }

    int Update(const std::string& name, const std::vector<uint8_t>& image)
    {
        // The updater parses the version from the file name, so the image goes under the name
        // given. The file is removed afterwards so that the next call finds only its own file.
        m_Root.WriteFile("/srv/lontium/" + name, FakeLontiumFlashRig::IntelHex(image));
        const int result = Lt9611uxcFirmwareUpdater(m_Chip->Gpio(), m_Convertor).UpdateFirmware();
        std::filesystem::remove(m_Root("/srv/lontium/" + name));
        return result;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    std::unique_ptr<FakeLontiumFlashRig> m_Chip;
    DataConvertor m_Convertor;
};

TEST_F(Lt9611uxcFirmwareUpdaterTest, VersionComparesNibblesAndPatch)
{
    struct Case {
        const char* name;
        int result;
    };
    // The chip reports 1.2.3. Only the same version returns 2, with no reset and no erase. Any
    // other version, a lower one included, programs the chip, which means one block erase and a
    // reset recorded as "01".
    const Case cases[] = {
        {"LT9611UXC_DSI_V1.2.3_20240101.hex", 2},
        {"LT9611UXC_DSI_V1.2.4_20240101.hex", 0},
        {"LT9611UXC_DSI_V1.2.2_20240101.hex", 0},
        {"LT9611UXC_DSI_V2.2.3_20240101.hex", 0},
        {"LT9611UXC_DSI_V1.3.3_20240101.hex", 0},
        {"LT9611UXC_DSI_V1.2_x.hex", 0}, // patch not reached: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewChip(1, 2, 3);
        EXPECT_EQ(c.result, Update(c.name, {0x10, 0x20, 0x30}));
        EXPECT_EQ(c.result == 0 ? "01" : "", m_Chip->ResetLine());
        EXPECT_EQ(c.result == 0 ? 1u : 0u, m_Chip->Flash().Count(Op_e::BLOCK_ERASE));
    }
    // A name without a patch parses as 1.2.0, so it matches a chip at 1.2.0 and is skipped.
    NewChip(1, 2, 0);
    EXPECT_EQ(2, Update("LT9611UXC_DSI_V1.2_x.hex", {1}));
}

TEST_F(Lt9611uxcFirmwareUpdaterTest, LargestImageFillsSevenHundredSixtyEightPages)
{
    // 24576 bytes at 32 bytes per page give 768 page programs.
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(24576, 8);
    EXPECT_EQ(0, Update("LT9611UXC_DSI_V2.0.0_x.hex", image));
    EXPECT_EQ(image, m_Chip->Flash().Contents(0, 24576));
    EXPECT_EQ(0xFF, m_Chip->Flash().At(24576)); // erased, and no CRC byte anywhere
    // The erase reaches at least 0x7FFF.
    EXPECT_EQ(0xFF, m_Chip->Flash().At(0x7FFF));
    // 0xFFFF lies outside the erased range and keeps the old firmware's zero.
    EXPECT_EQ(0x00, m_Chip->Flash().At(0xFFFF));
    EXPECT_EQ(768u, m_Chip->Flash().Count(Op_e::PROGRAM));
    // The updater's global image pointer is null once the update returns.
    EXPECT_EQ(nullptr, lt9611uxc_fw);
}

TEST_F(Lt9611uxcFirmwareUpdaterTest, OneByteMoreIsRefusedBeforeErasing)
{
    int result = -1;
    const std::string out = TestSupport::StdoutOf(
        [&] { result = Update("LT9611UXC_DSI_V2.0.0_x.hex", std::vector<uint8_t>(24577, 0x5A)); });
    // 24577 is one byte over the 24576 limit. The update fails with 1 before any flash operation,
    // byte 0 keeps its old zero, no reset happens and no binary is left in /tmp.
    EXPECT_EQ(1, result);
    EXPECT_NE(std::string::npos, out.find("\nFile size is out of range!")) << out;
    EXPECT_TRUE(m_Chip->Flash().Operations().empty());
    EXPECT_EQ(0x00, m_Chip->Flash().At(0));
    EXPECT_EQ("", m_Chip->ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt9611uxc.bin"));
}

TEST_F(Lt9611uxcFirmwareUpdaterTest, PartialLastPageAndStuckBit)
{
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(100, 11);
    EXPECT_EQ(0, Update("LT9611UXC_DSI_V2.0.0_x.hex", image));
    EXPECT_EQ(image, m_Chip->Flash().Contents(0, 100));
    // 100 bytes fill four pages of 32 bytes; the last 28 bytes of the fourth page are 0xFF
    // padding.
    EXPECT_EQ(std::vector<uint8_t>(28, 0xFF), m_Chip->Flash().Contents(100, 28));

    NewChip(1, 2, 3);
    // Bit 0x02 of byte 5 stays set. An all-zero image therefore reads back 0x02 there, and
    // verification fails with 1 and no reset.
    m_Chip->Flash().StickBit(5, 0x02);
    int result = -1;
    const std::string out = TestSupport::StdoutOf(
        [&] { result = Update("LT9611UXC_DSI_V2.0.0_x.hex", std::vector<uint8_t>(64, 0x00)); });
    EXPECT_EQ(1, result);
    EXPECT_NE(std::string::npos, out.find("\nFirmware Upgrade Fail!")) << out;
    EXPECT_EQ("", m_Chip->ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt9611uxc.bin"));
}

} // namespace

} // namespace Lt9611uxcFirmwareUpdaterTestFile
