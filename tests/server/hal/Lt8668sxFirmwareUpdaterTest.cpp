/*
 * Runs the LT8668SX firmware updater against a fake flash rig. The image is written as Intel HEX
 * into /srv/lontium/, next to another chip's image and a directory whose name starts with the same
 * chip prefix. Each test calls Update, which writes the file and runs UpdateFirmware once. The
 * test then checks the return code, the console text, the flash operations, the reset line record
 * and that /tmp/lt8668sx.bin is gone afterwards. The return codes seen are 0 when the image is
 * programmed, 1 when it fails and 2 when the chip is already current.
 */
#include "hal/Lt8668sxFirmwareUpdater.h"

#include "hal/Lt8668sxFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Lt8668sxFirmwareUpdaterTestFile {

namespace {

using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using Op_e = FakeLontiumFlash::Op_e;

const char FILE_NAME[] = "LT8668SX_HDMI+TypeC_To_2Port_DSI_V3.2_20240101.hex";

class Lt8668sxFirmwareUpdaterTest : public ::testing::Test {
protected:
    Lt8668sxFirmwareUpdaterTest() : m_Rig(FakeLontiumFlash::LT8668SX, 1, 0x43, 0)
    {
        m_Root.MkDir("/tmp");
        // Other chips' images and a directory share the folder.
        m_Root.WriteFile("/srv/lontium/LT9611UXC_DSI_V1.2.3_x.hex", FakeLontiumFlashRig::IntelHex({1}));
        m_Root.MkDir("/srv/lontium/LT8668SX_dir");
        // The EDID and OSD regions stay as they are.
        m_Rig.Flash().Preset(0x70000, std::vector<uint8_t>(256, 0xE5));
    }

    // Only the contents change between tests; the file name, with its V3.2, stays the same, so the
    // version the updater finds is fixed while the bytes differ.
    int Update(const std::vector<uint8_t>& image)
    {
        m_Root.WriteFile(std::string("/srv/lontium/") + FILE_NAME, FakeLontiumFlashRig::IntelHex(image));
        return Lt8668sxFirmwareUpdater(m_Rig.Gpio(), m_Convertor).UpdateFirmware();
    }

    // Time moves only when the code under test sleeps, so waits in the updater cost no real time.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    FakeLontiumFlashRig m_Rig;
    DataConvertor m_Convertor;
};

// The flash reports 3.2, the same as the file name. The updater returns 2, prints that it is
// already the latest, and leaves the flash, the reset line and the temporary path untouched.
TEST_F(Lt8668sxFirmwareUpdaterTest, SameVersionIsLeftAlone)
{
    m_Rig.Flash().SetVersion(3, 2);
    int result = -1;
    const std::string out = TestSupport::StdoutOf([&] { result = Update(FakeLontiumFlashRig::RandomImage(300, 1)); });
    EXPECT_EQ(2, result);
    EXPECT_NE(std::string::npos, out.find("LT8668SX firmware current version=3.2, it is the latest already!\n")) << out;
    EXPECT_TRUE(m_Rig.Flash().Operations().empty());
    EXPECT_EQ("", m_Rig.ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
}

// A 100-byte image fills four 32-byte pages (3 × 32 = 96, plus 4), and the CRC byte at 0xFFFF is
// one more program. The 64 KiB area takes two 0x8000-byte block erases. The CRC is also left in
// lt8668sx_fw_crc, the image buffer lt8668sx_fw is released, and one reset pulse is recorded.
TEST_F(Lt8668sxFirmwareUpdaterTest, OtherVersionIsProgrammedIntoTheFirmwareRegion)
{
    m_Rig.Flash().SetVersion(3, 3); // the file is older: still programmed
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(100, 2);
    int result = -1;
    const std::string out = TestSupport::StdoutOf([&] { result = Update(image); });
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, out.find("try to update the new firmware!\n")) << out;

    const std::vector<uint8_t> flash = m_Rig.Flash().Contents(0, 0x10000);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Four pages; the rest of the last page and of the area reads erased.
    EXPECT_EQ(std::vector<uint8_t>(0xFFFF - 100, 0xFF), std::vector<uint8_t>(flash.begin() + 100, flash.end() - 1));
    EXPECT_EQ(FakeLontiumFlashRig::ReferenceFirmwareCrc(image), flash[0xFFFF]);
    EXPECT_EQ(flash[0xFFFF], lt8668sx_fw_crc);
    EXPECT_EQ(4u + 1, m_Rig.Flash().Count(Op_e::PROGRAM));
    EXPECT_EQ(2u, m_Rig.Flash().Count(Op_e::BLOCK_ERASE));
    EXPECT_EQ(std::vector<uint8_t>(256, 0xE5), m_Rig.Flash().Contents(0x70000, 256));
    EXPECT_EQ("01", m_Rig.ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
    EXPECT_EQ(nullptr, lt8668sx_fw);
}

// An all-zero image whose byte 99 reads back with bit 0x80 stuck fails verification. The updater
// returns 1 and gives no reset pulse, and the temporary image is still removed.
TEST_F(Lt8668sxFirmwareUpdaterTest, StuckBitFails)
{
    m_Rig.Flash().StickBit(99, 0x80);
    EXPECT_EQ(1, Update(std::vector<uint8_t>(100, 0x00)));
    EXPECT_EQ("", m_Rig.ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
}

// A symbolic link already sits at the temporary path and points at another file. The update still
// succeeds, the link's target keeps its text and nothing is left at the path, so the updater
// replaces the link instead of writing through it.
TEST_F(Lt8668sxFirmwareUpdaterTest, TemporaryImageIsReplacedNotFollowed)
{
    const std::string victim = m_Root.WriteFile("/etc/shadow", "root:x");
    ASSERT_EQ(0, ::symlink(victim.c_str(), m_Root("/tmp/lt8668sx.bin").c_str()));
    EXPECT_EQ(0, Update(FakeLontiumFlashRig::RandomImage(64, 3)));
    EXPECT_EQ("root:x", m_Root.ReadFile("/etc/shadow"));
    EXPECT_FALSE(m_Root.Exists("/tmp/lt8668sx.bin"));
}

} // namespace

} // namespace Lt8668sxFirmwareUpdaterTestFile
