/*
 * Drives the LT8668SX flash routines through the entry-point table from
 * lt8668sx_get_driver_address_table, against a fake flash preset to 0xA5 across all 0x80000 bytes.
 * Any byte the code was not meant to touch therefore still reads 0xA5. File writes an image to
 * /tmp/lt8668sx.bin, and the routines take that path. The tests cover where each region is erased
 * and programmed, how much the EDID read copies, and the refusal of oversized or missing images
 * before any flash operation. They also cover the firmware readback file, the register sequence of
 * one page program, and failure when the chip does not answer.
 */
#include "hal/Lt8668sxFlash.h"

#include "support/devices/FakeLontiumFlashRig.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace Lt8668sxFlashTestFile {

namespace {

using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using Op_e = FakeLontiumFlash::Op_e;

class Lt8668sxFlashTest : public ::testing::Test {
protected:
    Lt8668sxFlashTest() : m_Rig(FakeLontiumFlash::LT8668SX, 1, 0x43, 0)
    {
        m_Root.MkDir("/tmp");
        m_Rig.Flash().Preset(0, std::vector<uint8_t>(0x80000, 0xA5));
    }

    // Every call overwrites the same path; the returned host path is what the table's routines
    // receive.
    std::string File(const std::vector<uint8_t>& bytes)
    {
        return m_Root.WriteFile("/tmp/lt8668sx.bin", std::string(bytes.begin(), bytes.end()));
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    FakeLontiumFlashRig m_Rig;
    // Fetched once per fixture; every test reaches the flash routines only through this table.
    const Lt8668sxDriverTable_t* m_Table = lt8668sx_get_driver_address_table();
};

// The reserved slots hold 0, and each named slot points at the free function of the same name.
TEST_F(Lt8668sxFlashTest, EntryPointTable)
{
    EXPECT_EQ(0, m_Table->reserved0());
    EXPECT_EQ(0, m_Table->reserved1());
    EXPECT_EQ(0, m_Table->reserved2());
    EXPECT_EQ(0, m_Table->reserved4());
    EXPECT_EQ(&lt8668sx_fw_upgrade, m_Table->fw_upgrade);
    EXPECT_EQ(&lt8668sx_osd_upgrade, m_Table->osd_upgrade);
    EXPECT_EQ(&lt8668sx_edid_upgrade, m_Table->edid_upgrade);
    EXPECT_EQ(&lt8668sx_edid_read, m_Table->edid_read);
    EXPECT_EQ(&lt8668sx_fw_readback, m_Table->fw_readback);
}

// For each region, 300 bytes are programmed at its base and the rest of its erase unit reads 0xFF.
// The bytes just before the base and just past the erase unit keep their value. 0xFFFF keeps 0xA5
// because region updates, unlike firmware, write no CRC byte. EDID goes through edid_upgrade; the
// OSD regions go through osd_upgrade with their region code.
TEST_F(Lt8668sxFlashTest, RegionsEraseAndProgramTheirOwnArea)
{
    struct Case {
        uint8_t region;
        uint32_t base;
        Op_e erase;
        uint32_t eraseSize;
    };
    const Case cases[] = {
        {RTEMS_UPDATE_EDID, 0x70000, Op_e::SECTOR_ERASE, 0x1000},
        {RTEMS_UPDATE_OSD_COLOR, 0x54000, Op_e::SECTOR_ERASE, 0x1000},
        {RTEMS_UPDATE_OSD_CMD, 0x60000, Op_e::SECTOR_ERASE, 0x1000},
        {RTEMS_UPDATE_OSD_FONT, 0x68000, Op_e::BLOCK_ERASE, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.region));
        m_Rig.Flash().ClearOperations();
        // The neighbours are read before the update, so the comparison still holds after earlier
        // cases have changed the flash.
        const uint8_t before = m_Rig.Flash().At(c.base - 1);
        const uint8_t after = m_Rig.Flash().At(c.base + c.eraseSize);
        const std::vector<uint8_t> data = FakeLontiumFlashRig::RandomImage(300, c.region);
        const int result = c.region == RTEMS_UPDATE_EDID ? m_Table->edid_upgrade(File(data).c_str())
                                                         : m_Table->osd_upgrade(c.region, File(data).c_str());
        EXPECT_EQ(0, result);
        EXPECT_EQ(data, m_Rig.Flash().Contents(c.base, 300));
        // For the font region, for example, 0x8000 − 300 = 32468 bytes must read erased.
        EXPECT_EQ(std::vector<uint8_t>(c.eraseSize - 300, 0xFF), m_Rig.Flash().Contents(c.base + 300, c.eraseSize - 300));
        // Nothing outside the region, and no CRC byte.
        EXPECT_EQ(before, m_Rig.Flash().At(c.base - 1));
        EXPECT_EQ(after, m_Rig.Flash().At(c.base + c.eraseSize));
        EXPECT_EQ(0xA5, m_Rig.Flash().At(0xFFFF));
        EXPECT_EQ(1u, m_Rig.Flash().Count(c.erase));
        // Exactly one erase of the region's kind, and as many page programs as LtFlash::PageCount
        // gives for 300 bytes.
        EXPECT_EQ(LtFlash::PageCount(300), m_Rig.Flash().Count(Op_e::PROGRAM));
    }
}

TEST_F(Lt8668sxFlashTest, EdidReadCopiesTheRegion)
{
    std::vector<uint8_t> edid = FakeLontiumFlashRig::RandomImage(256, 9);
    m_Rig.Flash().Preset(0x70000, edid);
    // The 0x11 fill marks the bytes the read did not write.
    std::vector<uint8_t> out(300, 0x11);
    m_Table->edid_read(out.data(), 256);
    EXPECT_EQ(edid, std::vector<uint8_t>(out.begin(), out.begin() + 256));
    EXPECT_EQ(0x11, out[256]);
    // Never more than the 256 bytes read.
    std::fill(out.begin(), out.end(), 0x11);
    // Asking for 300 bytes still writes only the 256-byte EDID, so out[256] keeps its fill.
    m_Table->edid_read(out.data(), 300);
    EXPECT_EQ(0x11, out[256]);
}

// 0x10001 is one byte over 64 KiB. Both region routines refuse it with 1, a missing file also
// gives 1, and no erase or program is issued. lt8668sx_fw stays null, so no buffer is held after a
// refusal.
TEST_F(Lt8668sxFlashTest, OverlongRegionImageIsRefusedBeforeErasing)
{
    EXPECT_EQ(1, m_Table->edid_upgrade(File(std::vector<uint8_t>(0x10001, 0)).c_str()));
    EXPECT_EQ(1, m_Table->osd_upgrade(RTEMS_UPDATE_OSD_FONT, File(std::vector<uint8_t>(0x10001, 0)).c_str()));
    EXPECT_EQ(1, m_Table->edid_upgrade("/tmp/missing.bin"));
    EXPECT_TRUE(m_Rig.Flash().Operations().empty());
    EXPECT_EQ(nullptr, lt8668sx_fw);
}

TEST_F(Lt8668sxFlashTest, FirmwareReadbackWritesTheWholeArea)
{
    const std::vector<uint8_t> firmware = FakeLontiumFlashRig::RandomImage(0x10000, 4);
    m_Rig.Flash().Preset(0, firmware);
    // The readback file must be the whole 0x10000-byte firmware area, byte for byte.
    EXPECT_EQ(0, m_Table->fw_readback());
    const std::string file = m_Root.ReadFile("/tmp/lt8668_fw_readback.bin");
    EXPECT_TRUE(file == std::string(firmware.begin(), firmware.end()));
}

// One page programmed, register by register: write enable, the FIFO set up for writing, the
// page's data, only then its address, and the program pulse.
TEST_F(Lt8668sxFlashTest, PageProgramSequence)
{
    const std::vector<uint8_t> page = FakeLontiumFlashRig::RandomImage(32, 12);
    const std::string file = File(page);
    m_Rig.Chip().ClearAccesses();
    EXPECT_EQ(0, m_Table->edid_upgrade(file.c_str()));
    const std::vector<std::string> trace = m_Rig.Chip().Trace();
    // The trace is matched from the first controller-on write, so accesses that come before it do
    // not matter.
    const auto from = std::find(trace.begin(), trace.end(), "W E0:FE=E0");
    ASSERT_NE(trace.end(), from);
    std::vector<std::string> expected = {
        "W E0:FE=E0", "W E0:EE=01",                                                         // controller on
        "W E0:FF=E1", "W E1:03=2E", "W E1:03=EE", "W E1:FF=E0", "W E0:5A=04", "W E0:5A=00", // write enable
        "W E0:5E=DF", "W E0:5A=20", "W E0:5A=00", "W E0:58=21",                             // FIFO for writing
    };
    // One write to register 0x59 for each of the 32 data bytes, in order.
    for (uint8_t byte : page) {
        char line[16];
        // "W E0:59=XX" is ten characters plus the terminator, which fits in 16.
        snprintf(line, sizeof(line), "W E0:59=%02X", byte);
        expected.push_back(line);
    }
    // The address 0x70000 is written high byte first: 5B=07, 5C=00, 5D=00.
    const std::vector<std::string> tail = {"W E0:5B=07", "W E0:5C=00", "W E0:5D=00", "W E0:5A=10", "W E0:5A=00",
                                           "W E0:5A=08", "W E0:5A=00"}; // address 0x70000, program, write disable
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Makes sure enough entries follow the start before the expected-length slice is taken.
    ASSERT_GE(static_cast<size_t>(trace.end() - from), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(from, from + static_cast<std::ptrdiff_t>(expected.size())));
}

// The chip refuses every transfer, so fw_upgrade with a 3-byte image and version 1.0 returns 1.
TEST_F(Lt8668sxFlashTest, ChipThatDoesNotAnswerFailsVerification)
{
    m_Rig.Chip().SetNack(true);
    uint8_t version[2] = {1, 0};
    EXPECT_EQ(1, m_Table->fw_upgrade(RTEMS_UPDATE_FW, File({1, 2, 3}).c_str(), version));
}

} // namespace

} // namespace Lt8668sxFlashTestFile
