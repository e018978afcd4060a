/*
 * Tests the flash helpers and the register tables of the LT8668SX and LT86121EX. The helpers
 * covered are a parameterised CRC, the firmware CRC, 32-byte page counting with 0xFF padding, and
 * the interpreter that runs register-sequence tables. Table runs go through RecordWrite, which
 * appends each register write as "RR=VV" to g_Written. They run under a manual clock, so waits are
 * measured in exact milliseconds. The last test renders every table back to text and compares it
 * entry by entry with the sequences both controllers take.
 */
#include "hal/LtFlash.h"

#include "hal/Lt86121exFlash.h"
#include "hal/Lt8668sxFlash.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LtFlashTestFile {

namespace {

// The nine ASCII digits, the usual input for CRC check values.
const uint8_t CHECK[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(LtFlashTest, CalcCrcCheckValues)
{
    struct Case {
        const char* name;
        uint8_t width;
        uint32_t poly, init, xorout;
        bool refin, refout;
        uint32_t check;
    };
    // Each case gives width, polynomial, initial value, final XOR and the input and output
    // reflection, plus the CRC of CHECK. The first two cases differ only in reflection, and widths
    // 0 and 33 both return 0.
    const Case cases[] = {
        {"CRC-8 0x31 (firmware)", 8, 0x31, 0x00, 0x00, false, false, 0xA2},
        {"CRC-8/MAXIM", 8, 0x31, 0x00, 0x00, true, true, 0xA1},
        {"CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, 0x0000, false, false, 0x29B1},
        {"CRC-16/ARC", 16, 0x8005, 0x0000, 0x0000, true, true, 0xBB3D},
        {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true, 0xCBF43926},
        {"CRC-5/USB", 5, 0x05, 0x1F, 0x1F, true, true, 0x19},
        {"CRC-3/GSM", 3, 0x3, 0x0, 0x7, false, false, 0x4},
        {"width 0", 0, 0x31, 0, 0, false, false, 0},
        {"width 33", 33, 0x31, 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.check, calc_crc(c.width, c.poly, c.init, c.xorout, c.refin, c.refout, CHECK, sizeof(CHECK)))
            << c.name;
    }
}

TEST(LtFlashTest, FirmwareCrcCoversThePaddingUpTo65535Bytes)
{
    using TestSupport::FakeLontiumFlashRig;
    // Empty input, one zero byte, CHECK, 100 random bytes and the full 65535 bytes must each match
    // the rig's reference CRC.
    const std::vector<std::vector<uint8_t>> images = {
        {},
        {0x00},
        std::vector<uint8_t>(CHECK, CHECK + sizeof(CHECK)),
        FakeLontiumFlashRig::RandomImage(100, 1),
        FakeLontiumFlashRig::RandomImage(65535, 2),
    };
    for (const auto& image : images) {
        EXPECT_EQ(FakeLontiumFlashRig::ReferenceFirmwareCrc(image), LtFlash::FirmwareCrc(image.data(), image.size()))
            << image.size();
    }
}

TEST(LtFlashTest, PagesArePaddedWithFF)
{
    const std::vector<uint8_t> image(33, 0x11);
    // Pages are 32 bytes and counts round up: 33 bytes need 2 pages, and 65535 bytes need 2048.
    EXPECT_EQ(0u, LtFlash::PageCount(0));
    EXPECT_EQ(1u, LtFlash::PageCount(32));
    EXPECT_EQ(2u, LtFlash::PageCount(33));
    EXPECT_EQ(2048u, LtFlash::PageCount(65535));
    // 33 bytes pad to two pages, 64 bytes in all. Byte 32 is still data, and bytes 33 to 63 are
    // 0xFF.
    const std::vector<uint8_t> pages = LtFlash::PadToPages(image.data(), image.size());
    ASSERT_EQ(64u, pages.size());
    EXPECT_EQ(0x11, pages[32]);
    EXPECT_EQ(0xFF, pages[33]);
    EXPECT_EQ(0xFF, pages[63]);
}

std::vector<std::string> g_Written;

// Write callback for RunTable. It records the register and the value as two hex digits each and
// reports success with 0.
int RecordWrite(uint8_t reg, uint8_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "%02X=%02X", reg, value);
    g_Written.push_back(text);
    return 0;
}

TEST(LtFlashTest, RunTableWritesWaitsAndStopsAtTheEnd)
{
    XP::CManualClockScope clock;
    // Each entry holds an address, a register, a value and an operation. Op 0 writes. Op 0xD0
    // waits value * 10 ms, so 50 gives 500 ms. Op 0x77 is neither written nor waited on. Address 0
    // ends the table, so the last entry never runs.
    const LtFlashTableEntry_t table[] = {
        {0x86, 0xFF, 0xE0, 0x00}, {0x86, 0x00, 50, 0xD0}, {0x86, 0x5A, 0x04, 0x77},
        {0x86, 0x5A, 0x00, 0x00}, {0x00, 0x11, 0x22, 0x00}, {0x86, 0x33, 0x44, 0x00},
    };
    g_Written.clear();
    const uint64_t start = XP::CClock::NowMs();
    LtFlash::RunTable(table, RecordWrite);
    EXPECT_EQ((std::vector<std::string>{"FF=E0", "5A=00"}), g_Written);
    EXPECT_EQ(500u, XP::CClock::NowMs() - start);

    // The erase table: two block erases of 600 ms each.
    g_Written.clear();
    const uint64_t eraseStart = XP::CClock::NowMs();
    LtFlash::RunTable(lt8668sx_Fw_BlockEraseTable, RecordWrite);
    // Each of the two erases writes nine registers and waits 600 ms, giving 18 writes and 1200 ms.
    // Index 14 is 5C=80 from the second erase.
    EXPECT_EQ(18u, g_Written.size());
    EXPECT_EQ("5C=80", g_Written[14]);
    EXPECT_EQ(1200u, XP::CClock::NowMs() - eraseStart);
}

// Every register-sequence table, entry by entry as the chips' flash controllers need them:
// "R=V" writes V to register R, "wait N" waits N ms. Both chips share the entries; only the
// address byte differs (0x86 on the LT8668SX, 0x9A on the LT86121EX).
std::vector<std::string> Entries(const LtFlashTableEntry_t* table, uint8_t address)
{
    std::vector<std::string> entries;
    for (; table->addr != 0; ++table) {
        char text[24];
        // Waits are printed in ms, value * 10, as RunTable waits them.
        if (table->op == 0xD0) {
            snprintf(text, sizeof(text), "wait %u", table->value * 10u);
        } else {
            snprintf(text, sizeof(text), "%02X=%02X", table->reg, table->value);
        }
        // An entry for another address shows as that address, so a table that mixes the two chips
        // fails visibly.
        entries.push_back(table->addr == address ? text : std::string("address ") + std::to_string(table->addr));
    }
    return entries;
}

TEST(LtFlashTest, SequenceTablesOfBothChips)
{
    using Lines = std::vector<std::string>;
    const Lines configure = {"FF=E0", "EE=01", "5E=C1", "58=00", "59=50", "5A=10", "5A=00", "58=21", "wait 500"};
    const Lines wren = {"FF=E1", "03=2E", "03=EE", "FF=E0", "5A=04", "5A=00"};
    const Lines data2Fifo = {"5E=DF", "5A=20", "5A=00", "58=21"};
    const Lines wrdi = {"5A=08", "5A=00"};
    const Lines flash2Fifo1 = {"5E=5F", "5A=20", "5A=00"};
    const Lines flash2Fifo2 = {"5A=10", "5A=00"};
    // The erase sequences differ only in the 5B and 5C values, the command written to 5A and the
    // wait. Block erases wait 600 ms and sector erases wait 70 ms.
    auto erase = [](const char* high, const char* mid, const char* command, const char* wait) {
        return Lines{"FF=E0", "EE=01", "5A=04", "5A=00", high, mid, "5D=00", command, "5A=00", wait};
    };
    Lines blockErase = erase("5B=00", "5C=00", "5A=01", "wait 600");
    const Lines second = erase("5B=00", "5C=80", "5A=01", "wait 600");
    // The firmware block erase is two such erases, first with 5C=00 and then with 5C=80.
    blockErase.insert(blockErase.end(), second.begin(), second.end());
    struct Case {
        const char* name;
        const LtFlashTableEntry_t* table;
        uint8_t address;
        Lines entries;
    };
    // The two chips' tables must agree entry for entry except for the address byte.
    const Case cases[] = {
        {"lt8668sx_ConfigureParaTable", lt8668sx_ConfigureParaTable, 0x86, configure},
        {"lt8668sx_WrenTable", lt8668sx_WrenTable, 0x86, wren},
        {"lt8668sx_I2cData2FifoTable", lt8668sx_I2cData2FifoTable, 0x86, data2Fifo},
        {"lt8668sx_WrdiTable", lt8668sx_WrdiTable, 0x86, wrdi},
        {"lt8668sx_Flash2FifoTable_1", lt8668sx_Flash2FifoTable_1, 0x86, flash2Fifo1},
        {"lt8668sx_Flash2FifoTable_2", lt8668sx_Flash2FifoTable_2, 0x86, flash2Fifo2},
        {"lt8668sx_Fw_BlockEraseTable", lt8668sx_Fw_BlockEraseTable, 0x86, blockErase},
        {"lt8668sx_Edid_SectorEraseTable", lt8668sx_Edid_SectorEraseTable, 0x86,
         erase("5B=07", "5C=00", "5A=02", "wait 70")},
        {"lt8668sx_OsdColor_SectorEraseTable", lt8668sx_OsdColor_SectorEraseTable, 0x86,
         erase("5B=05", "5C=40", "5A=02", "wait 70")},
        {"lt8668sx_OsdCmd_SectorEraseTable", lt8668sx_OsdCmd_SectorEraseTable, 0x86,
         erase("5B=06", "5C=00", "5A=02", "wait 70")},
        {"lt8668sx_OsdFont_BlockEraseTable", lt8668sx_OsdFont_BlockEraseTable, 0x86,
         erase("5B=06", "5C=80", "5A=01", "wait 600")},
        {"lt86121ex_ConfigureParaTable", lt86121ex_ConfigureParaTable, 0x9A, configure},
        {"lt86121ex_WrenTable", lt86121ex_WrenTable, 0x9A, wren},
        {"lt86121ex_I2cData2FifoTable", lt86121ex_I2cData2FifoTable, 0x9A, data2Fifo},
        {"lt86121ex_WrdiTable", lt86121ex_WrdiTable, 0x9A, wrdi},
        {"lt86121ex_Flash2FifoTable_1", lt86121ex_Flash2FifoTable_1, 0x9A, flash2Fifo1},
        {"lt86121ex_Flash2FifoTable_2", lt86121ex_Flash2FifoTable_2, 0x9A, flash2Fifo2},
        {"lt86121ex_BlockEraseTable", lt86121ex_BlockEraseTable, 0x9A, blockErase},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entries, Entries(c.table, c.address)) << c.name;
    }
}

} // namespace

} // namespace LtFlashTestFile
