/*
 * Tests the LT86121EX firmware updater against a fake Lontium flash rig: a hex file under
 * /srv/lontium, named with a version, is compared with the version in flash. Each call constructs
 * a new updater over the rig's GPIO and a DataConvertor and runs UpdateFirmware once. Results seen
 * here are 0 when the flash was programmed, 2 when versions match, 1 on a refused image or failed
 * verification, and RESULT_NOTHING_DONE when no usable file exists. Checks cover flash contents
 * (image, 0xFF padding, CRC byte at 0xFFFF), flash operation counts, the reset line and the
 * removal of /tmp/lt86121ex.bin.
 */
#include "hal/Lt86121exFirmwareUpdater.h"

#include "hal/Lt86121exFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Lt86121exFirmwareUpdaterTestFile {

namespace {

using TestSupport::FakeLontiumFlash;
using TestSupport::FakeLontiumFlashRig;
using Op_e = FakeLontiumFlash::Op_e;

class Lt86121exFirmwareUpdaterTest : public ::testing::Test {
protected:
    Lt86121exFirmwareUpdaterTest()
    {
        m_Root.MkDir("/tmp");
        // Each test starts from a rig at version 1.5 whose flash reads back as zeros.
        NewChip();
    }

    // A fresh chip at version 1.5 with old firmware (zeros) in its flash.
    void NewChip()
    {
        // The old rig is destroyed before the new one is built, so only one exists at a time.
        m_Chip.reset();
        // The rig uses bus 0, I2C address 0x4D and reset pin 23.
        m_Chip = std::make_unique<FakeLontiumFlashRig>(FakeLontiumFlash::LT86121EX, 0, 0x4D, 23);
        m_Chip->Flash().SetVersion(1, 5);
    }

    int Update(const std::string& name, const std::vector<uint8_t>& image)
    {
        // The file is written, used and removed within one call, so a later case never finds an
        // earlier case's file in the directory.
        m_Root.WriteFile("/srv/lontium/" + name, FakeLontiumFlashRig::IntelHex(image));
        const int result = Lt86121exFirmwareUpdater(Rig().Gpio(), m_Convertor).UpdateFirmware();
        std::filesystem::remove(m_Root("/srv/lontium/" + name));
        return result;
    }

    // Image, then 0xFF up to 0xFFFE, then the CRC byte.
    void ExpectProgrammed(const std::vector<uint8_t>& image)
    {
        // Reads the full 64 KiB area. Bytes from the image's end up to 0xFFFE must be 0xFF, and
        // 0xFFFF holds the CRC.
        const std::vector<uint8_t> flash = Rig().Flash().Contents(0, 0x10000);
        ASSERT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << image.size();
        for (size_t i = image.size(); i < 0xFFFF; ++i) {
            ASSERT_EQ(0xFF, flash[i]) << i;
        }
        EXPECT_EQ(FakeLontiumFlashRig::ReferenceFirmwareCrc(image), flash[0xFFFF]);
        // The updater's global lt86121ex_fw_crc must match the CRC byte that landed in flash.
        EXPECT_EQ(flash[0xFFFF], lt86121ex_fw_crc);
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    std::unique_ptr<FakeLontiumFlashRig> m_Chip;
    FakeLontiumFlashRig& Rig() { return *m_Chip; }
    DataConvertor m_Convertor;
};

TEST_F(Lt86121exFirmwareUpdaterTest, SameVersionLeavesTheChipAlone)
{
    int result = -1;
    const std::string out = TestSupport::StdoutOf(
        [&] { result = Update("LT86121EX_V1.5_x.hex", FakeLontiumFlashRig::RandomImage(100, 1)); });
    // Version 1.5 in the name against 1.5 in flash gives result 2. There are no flash operations
    // and no reset pulse, and the first flash byte stays 0x00.
    EXPECT_EQ(2, result);
    EXPECT_NE(std::string::npos, out.find("lt86121ex_version:")) << out;
    EXPECT_NE(std::string::npos, out.find("fw version=0x01-0x05\n")) << out;
    EXPECT_NE(std::string::npos, out.find("lt86121ex firmware current version=1.5, it is the latest already!\n"))
        << out;
    EXPECT_TRUE(Rig().Flash().Operations().empty());
    EXPECT_EQ(0x00, Rig().Flash().At(0));
    EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
    EXPECT_EQ("", Rig().ResetLine());
}

TEST_F(Lt86121exFirmwareUpdaterTest, AnyOtherVersionIsProgrammedWithPaddingAndCrc)
{
    struct Case {
        const char* name;
        size_t size;
    };
    // Any version different from flash's 1.5 is programmed, whether higher, lower or a different
    // major number. Sizes 1, 100 and 4096 cover very small and multi-page images.
    const Case cases[] = {
        {"LT86121EX_V1.6_20240101.hex", 100}, // newer
        {"LT86121EX_V1.4_20230101.hex", 4096}, // a downgrade too
        {"LT86121EX_V2.5_x.hex", 1},
    };
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewChip();
        FakeLontiumFlashRig& rig = *m_Chip;
        const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(c.size, seed++);
        const uint64_t start = XP::CClock::NowMs();
        EXPECT_EQ(0, Update(c.name, image));

        const std::vector<uint8_t> flash = rig.Flash().Contents(0, 0x10000);
        ASSERT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        // For a 100-byte image, bytes 100 to 0xFFFE must all be 0xFF, which is 65435 bytes.
        EXPECT_EQ(std::vector<uint8_t>(0xFFFF - c.size, 0xFF),
                  std::vector<uint8_t>(flash.begin() + c.size, flash.begin() + 0xFFFF));
        EXPECT_EQ(FakeLontiumFlashRig::ReferenceFirmwareCrc(image), flash[0xFFFF]);
        EXPECT_EQ(2u, rig.Flash().Count(Op_e::BLOCK_ERASE));
        // One program per image page plus one more, the single CRC write.
        EXPECT_EQ(LtFlash::PageCount(c.size) + 1, rig.Flash().Count(Op_e::PROGRAM));
        // Version read, two configurations, two erases and the reset, on the toolkit's clock.
        EXPECT_GE(XP::CClock::NowMs() - start, 500u + 500 + 1200 + 500 + 200);
        EXPECT_EQ("01", rig.ResetLine());
        EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
    }
}

// objcopy writes the Intel HEX independently of this code base.
TEST_F(Lt86121exFirmwareUpdaterTest, ObjcopyImageEndsUpInFlash)
{
    // Links the host's objcopy into the temporary root. Without it the test is skipped rather than
    // failed.
    if (!m_Root.LinkHostProgram("objcopy")) {
        GTEST_SKIP() << "objcopy (binutils) is not installed";
    }
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(12345, 77);
    const std::string bin = m_Root.WriteFile("/work/fw.bin", std::string(image.begin(), image.end()));
    m_Root.MkDir("/srv/lontium");
    // objcopy converts the raw binary to Intel HEX under a version-9.9 name, which differs from
    // 1.5 and so triggers programming.
    ASSERT_EQ(0, XP::CProgramRunner::Run(
                     {"objcopy", "-I", "binary", "-O", "ihex", bin, m_Root("/srv/lontium/LT86121EX_V9.9_o.hex")}));
    EXPECT_EQ(0, Lt86121exFirmwareUpdater(Rig().Gpio(), m_Convertor).UpdateFirmware());
    ExpectProgrammed(image);
    EXPECT_EQ("01", Rig().ResetLine());
}

TEST_F(Lt86121exFirmwareUpdaterTest, FullAreaImageTakesTheCrcOnItsLastPage)
{
    // 65535 bytes is the largest image accepted. It fills 0x0000 to 0xFFFE, leaving only 0xFFFF
    // for the CRC.
    const std::vector<uint8_t> image = FakeLontiumFlashRig::RandomImage(65535, 5);
    EXPECT_EQ(0, Update("LT86121EX_V1.6_x.hex", image));
    ExpectProgrammed(image);
    const auto operations = Rig().Flash().Operations();
    size_t pages = 0;
    size_t crcWrites = 0;
    for (const auto& op : operations) {
        pages += op.op == Op_e::PROGRAM && op.done && op.length == 32;
        crcWrites += op.op == Op_e::PROGRAM && op.done && op.length == 1 && op.address == 0xFFFF;
    }
    // 65535 = 2047 × 32 + 31, so the image takes 2048 32-byte programs, the last reaching 0xFFFF,
    // plus one separate one-byte program at 0xFFFF.
    EXPECT_EQ(2048u, pages);
    EXPECT_EQ(1u, crcWrites);
}

TEST_F(Lt86121exFirmwareUpdaterTest, OverlongImageIsRefusedBeforeErasing)
{
    // 65536 bytes would cover 0xFFFF, where the CRC goes, so the image is refused with 1 before
    // any erase, program or reset.
    EXPECT_EQ(1, Update("LT86121EX_V1.6_x.hex", FakeLontiumFlashRig::RandomImage(65536, 6)));
    EXPECT_TRUE(Rig().Flash().Operations().empty());
    EXPECT_EQ(0x00, Rig().Flash().At(0x100));
    EXPECT_EQ("", Rig().ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
}

TEST_F(Lt86121exFirmwareUpdaterTest, StuckBitFailsVerificationWithoutReset)
{
    // Bit 0x01 at address 0x40 always reads back as 1, so an all-zero image cannot verify at index
    // 64.
    Rig().Flash().StickBit(0x0040, 0x01);
    std::vector<uint8_t> image(0x80, 0x00);
    int result = -1;
    const std::string out = TestSupport::StdoutOf([&] { result = Update("LT86121EX_V1.6_x.hex", image); });
    EXPECT_EQ(1, result);
    EXPECT_NE(std::string::npos,
              out.find("lt86121ex firmware check failed i=64, lt86121ex_fw_datas[i]=1, lt86121ex_fw[i]=0!!!\n"))
        << out;
    // A failed verification gives no reset pulse. The temporary binary is still removed, and both
    // global buffer pointers end up null.
    EXPECT_EQ("", Rig().ResetLine());
    EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
    EXPECT_EQ(nullptr, lt86121ex_fw);
    EXPECT_EQ(nullptr, lt86121ex_fw_datas);
}

TEST_F(Lt86121exFirmwareUpdaterTest, NothingUsableLeavesTheChipUntouched)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Intel HEX text without an end record, with a non-hex digit, or with no data is unusable. So
    // is a name whose prefix differs in case or has a character before it.
    const Case cases[] = {
        {"LT86121EX_V1.6_x.hex", ":10000000"},             // no end record
        {"LT86121EX_V1.6_x.hex", ":0400000011G2334455\r\n:00000001FF"}, // not hex
        {"LT86121EX_V1.6_x.hex", ":00000001FF\r\n"},     // empty image
        {"lt86121ex_V1.6_x.hex", FakeLontiumFlashRig::IntelHex({1, 2, 3})}, // prefix is case-sensitive
        {"XLT86121EX_V1.6_x.hex", FakeLontiumFlashRig::IntelHex({1, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.text);
        m_Root.WriteFile(std::string("/srv/lontium/") + c.name, c.text);
        EXPECT_EQ(LtFirmwareUpdater::RESULT_NOTHING_DONE,
                  Lt86121exFirmwareUpdater(Rig().Gpio(), m_Convertor).UpdateFirmware());
        std::filesystem::remove(m_Root(std::string("/srv/lontium/") + c.name));
        // In every case nothing on the chip is accessed and no temporary binary is left behind.
        EXPECT_TRUE(Rig().Chip().Accesses().empty());
        EXPECT_FALSE(m_Root.Exists("/tmp/lt86121ex.bin"));
    }
    // No directory at all.
    std::filesystem::remove_all(m_Root("/srv/lontium"));
    EXPECT_EQ(LtFirmwareUpdater::RESULT_NOTHING_DONE,
              Lt86121exFirmwareUpdater(Rig().Gpio(), m_Convertor).UpdateFirmware());
    EXPECT_EQ("", Rig().ResetLine());
}

TEST_F(Lt86121exFirmwareUpdaterTest, NameWithoutVersionReadsAsZero)
{
    // A name without "_V" reads as version 0.0. It matches flash 0.0, giving 2, and differs from
    // flash 0.1, giving 0.
    Rig().Flash().SetVersion(0, 0);
    EXPECT_EQ(2, Update("LT86121EX.hex", {1, 2, 3}));
    Rig().Flash().SetVersion(0, 1);
    EXPECT_EQ(0, Update("LT86121EX.hex", {1, 2, 3}));
}

} // namespace

} // namespace Lt86121exFirmwareUpdaterTestFile
