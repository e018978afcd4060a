/*
 * Tests DataConvertor's three conversions: CharToByte parses one two-digit hex pair, HexToBin
 * turns an Intel HEX file into a flat binary image, and TxtToBin turns a text dump of hex values
 * into bytes. The fixture writes each input into a TempRoot sandbox, converts it to /tmp/out.bin
 * and reads the image back, so every case checks both the returned value and the file. Record
 * builds lines with correct checksums, so a case differs from a valid file only in what it tests.
 * A result is either the image length, a negative DataConvertor result code or -1 when a file
 * cannot be opened.
 */
#include "hal/DataConvertor.h"

#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace DataConvertorTestFile {

namespace {

// One Intel HEX data record with a valid checksum.
std::string Record(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0)
{
    // Header bytes in Intel HEX order: count, address high byte, address low byte, type;
    // Record(0x0100, Bytes(16, 0x80)) starts 10 01 00 00.
    std::vector<uint8_t> raw = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
    raw.insert(raw.end(), data.begin(), data.end());
    // The checksum is the two's complement of the byte sum, so all bytes plus the checksum add to
    // 0 mod 256: for raw 01 00 00 00 0A the sum is 0x0B and the checksum 0xF5.
    uint8_t sum = 0;
    // Two digits plus the terminator; %02X of a uint8_t never needs more.
    char text[3];
    std::string line = ":";
    for (uint8_t b : raw) {
        sum = static_cast<uint8_t>(sum + b);
        snprintf(text, sizeof(text), "%02X", b);
        line += text;
    }
    // When the sum is 0, 0x100 narrows to 0 and the checksum prints as 00.
    snprintf(text, sizeof(text), "%02X", static_cast<uint8_t>(0x100 - sum));
    // CRLF ends each line; the "no line ends" case strips it to test input without line breaks.
    return line + text + "\r\n";
}

// Byte i is first + i, wrapping mod 256, so a test can tell where each byte came from: Bytes(16,
// 0x80) is 0x80 to 0x8F.
std::vector<uint8_t> Bytes(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// The end-of-file record: count 0, address 0, type 01, checksum FF.
const std::string END = ":00000001FF\r\n";

class DataConvertorTest : public ::testing::Test {
protected:
    // The output directory must exist; UnopenableFilesGiveMinusOne shows a missing directory makes
    // the conversion return -1.
    void SetUp() override { m_Root.MkDir("/tmp"); }
    std::vector<uint8_t> Image() const
    {
        const std::string text = m_Root.ReadFile("/tmp/out.bin");
        return {text.begin(), text.end()};
    }
    // Writes the text to the fixed input path and returns HexToBin's result, the image length or
    // an error code.
    int Hex(const std::string& text)
    {
        m_Root.WriteFile("/srv/lontium/fw.hex", text);
        return m_Convertor.HexToBin("/srv/lontium/fw.hex", "/tmp/out.bin");
    }
    // Same for TxtToBin; dropLast is passed through unchanged.
    int Txt(const std::string& text, bool dropLast)
    {
        m_Root.WriteFile("/srv/lontium/osd/data.txt", text);
        return m_Convertor.TxtToBin("/srv/lontium/osd/data.txt", "/tmp/out.bin", dropLast);
    }

    TestSupport::TempRoot m_Root;
    DataConvertor m_Convertor;
};

// Exactly two hex digits of either case are accepted; a space, a non-hex character or a single
// digit is rejected.
TEST_F(DataConvertorTest, CharToByte)
{
    struct Case {
        const char* text;
        bool ok;
        uint8_t value;
    };
    const Case cases[] = {
        {"1A", true, 0x1A}, {"ff", true, 0xFF}, {"00", true, 0x00}, {"9F", true, 0x9F},
        {"G1", false, 0x77}, {"1g", false, 0x77}, {" 1", false, 0x77}, {"1", false, 0x77},
    };
    for (const Case& c : cases) {
        // 0x77 is a marker: failing cases expect it back, proving a rejected pair leaves the
        // output untouched.
        uint8_t value = 0x77;
        EXPECT_EQ(c.ok, m_Convertor.CharToByte(c.text, &value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
    uint8_t value = 0x77;
    // Null text and a null output pointer both return false, and the first leaves value as it was.
    EXPECT_FALSE(m_Convertor.CharToByte(nullptr, &value));
    EXPECT_FALSE(m_Convertor.CharToByte("12", nullptr));
    EXPECT_EQ(0x77, value);
}

TEST_F(DataConvertorTest, RecordsLandAtTheirAddressesWithFillBetween)
{
    // Two 16-byte records at 0x0000 and 0x0100 make a 0x110-byte image; bytes 0x10 to 0xFF belong
    // to no record and read as 0xFF.
    ASSERT_EQ(0x110, Hex(Record(0x0000, Bytes(16, 0x00)) + Record(0x0100, Bytes(16, 0x80)) + END));
    const std::vector<uint8_t> image = Image();
    ASSERT_EQ(0x110u, image.size());
    EXPECT_EQ(0x0F, image[0x0F]);
    EXPECT_EQ(0xFF, image[0x10]);
    EXPECT_EQ(0xFF, image[0xFF]);
    EXPECT_EQ(0x80, image[0x100]);
    EXPECT_EQ(0x8F, image[0x10F]);
}

TEST_F(DataConvertorTest, ImageLengthIsTheFurthestRecordEnd)
{
    struct Case {
        std::string name;
        std::string text;
        int length;
    };
    // In "end record first" reading stops at the end record, so the data after it adds nothing; in
    // "top of the address space" 0xFFF0 + 16 ends exactly at 0x10000 and is accepted; in "no line
    // ends" the first 15 characters are the whole 2-byte record without its CRLF, so the end
    // record follows on the same line.
    const Case cases[] = {
        {"adjacent", Record(0x0000, Bytes(16, 0)) + Record(0x0010, Bytes(24, 0)) + END, 40},
        // Overlapping records cover 32 bytes, not the 40 their counts add up to.
        {"overlapping", Record(0x0000, Bytes(32, 0)) + Record(0x0010, Bytes(8, 0x40)) + END, 32},
        // The furthest record need not be the last nor the one at the highest address.
        {"out of order", Record(0x0020, Bytes(4, 0)) + Record(0x0010, Bytes(0x30, 0)) + END, 0x40},
        {"end record first", END + Record(0x0000, Bytes(4, 0)), 0},
        {"top of the address space", Record(0xFFF0, Bytes(16, 0)) + END, 0x10000},
        {"no line ends", Record(0x0000, Bytes(2, 0)).substr(0, 15) + ":00000001FF", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.length, Hex(c.text)) << c.name;
        EXPECT_EQ(static_cast<size_t>(c.length), Image().size()) << c.name;
    }
    // The later of two overlapping records wins.
    Hex(Record(0x0000, Bytes(32, 0)) + Record(0x0010, Bytes(8, 0x40)) + END);
    // The second record covers 0x10 to 0x17 with 0x40 upwards, while 0x18 lies past it and keeps
    // the first record's value.
    EXPECT_EQ(0x40, Image()[0x10]);
    EXPECT_EQ(0x18, Image()[0x18]);
}

TEST_F(DataConvertorTest, MalformedHexIsRejected)
{
    // Index 0 is ':', 1-2 the count, 3-6 the address, 7-8 the type, so index 12 is the low digit
    // of the second data byte.
    std::string badDigit = Record(0x0000, Bytes(16, 0));
    badDigit[12] = 'G';
    std::string badChecksum = Record(0x0000, Bytes(4, 0));
    // With 4 data bytes the header and data take indexes 1 to 16, so index 17 is the first
    // checksum digit.
    badChecksum[17] = 'z';
    struct Case {
        std::string name;
        std::string text;
        int result;
    };
    // "runs past the data" declares 255 bytes where two follow; "past 64 KiB" ends at 0xFFF8 + 16
    // = 0x10008. Every rejected input leaves an empty image.
    const Case cases[] = {
        {"no end record", Record(0x0000, Bytes(16, 0)), DataConvertor::RESULT_NO_END_RECORD},
        {"non-hex data", badDigit + END, DataConvertor::RESULT_BAD_IMAGE},
        {"non-hex checksum", badChecksum + END, DataConvertor::RESULT_BAD_IMAGE},
        {"non-hex count", ":G0000000" + END, DataConvertor::RESULT_BAD_IMAGE},
        // A count larger than the data runs into the end record and what follows it.
        {"runs past the data", ":FF000000AABB\r\n" + END, DataConvertor::RESULT_BAD_IMAGE},
        {"header cut by the end record", ":1000" + END, DataConvertor::RESULT_BAD_IMAGE},
        {"past 64 KiB", Record(0xFFF8, Bytes(16, 0)) + END, DataConvertor::RESULT_BAD_IMAGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, Hex(c.text)) << c.name;
        EXPECT_EQ(0u, Image().size()) << c.name;
    }
}

TEST_F(DataConvertorTest, UnopenableFilesGiveMinusOne)
{
    // A missing input gives -1 and creates no output; an output in a missing directory also gives
    // -1.
    EXPECT_EQ(-1, m_Convertor.HexToBin("/srv/lontium/missing.hex", "/tmp/out.bin"));
    EXPECT_FALSE(m_Root.Exists("/tmp/out.bin"));
    m_Root.WriteFile("/srv/lontium/fw.hex", END);
    EXPECT_EQ(-1, m_Convertor.HexToBin("/srv/lontium/fw.hex", "/nodir/out.bin"));
    EXPECT_EQ(-1, m_Convertor.TxtToBin("/srv/lontium/missing.txt", "/tmp/out.bin", false));
    m_Root.WriteFile("/srv/lontium/data.txt", "0x12");
    EXPECT_EQ(-1, m_Convertor.TxtToBin("/srv/lontium/data.txt", "/nodir/out.bin", false));
}

// The output path is made a symbolic link to another sandbox file before converting; the linked
// file must keep its content and the path must end up a regular file holding the image.
TEST_F(DataConvertorTest, ImageFileIsNeverWrittenThroughAPlantedLink)
{
    const std::string victim = m_Root.WriteFile("/etc/victim", "keep");
    m_Root.MkDir("/tmp");
    ASSERT_EQ(0, ::symlink(victim.c_str(), m_Root("/tmp/out.bin").c_str()));
    ASSERT_EQ(4, Hex(Record(0x0000, Bytes(4, 0)) + END));
    EXPECT_EQ("keep", m_Root.ReadFile("/etc/victim"));
    struct stat st{};
    // lstat examines the path itself rather than what it points to, so S_ISREG shows the link was
    // replaced.
    ASSERT_EQ(0, ::lstat(m_Root("/tmp/out.bin").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(4u, Image().size());

    ::unlink(m_Root("/tmp/out.bin").c_str());
    // The same check for TxtToBin: two kept values give a 2-byte image and the linked file is
    // unchanged.
    ASSERT_EQ(0, ::symlink(victim.c_str(), m_Root("/tmp/out.bin").c_str()));
    ASSERT_EQ(2, Txt("0x01 0x02", true));
    EXPECT_EQ("keep", m_Root.ReadFile("/etc/victim"));
}

// objcopy is an independent Intel HEX writer: whatever it makes of a binary must convert back
// to the same bytes.
TEST_F(DataConvertorTest, RoundTripThroughObjcopy)
{
    // Runs only where objcopy can be made reachable in the sandbox.
    if (!m_Root.LinkHostProgram("objcopy")) {
        GTEST_SKIP() << "objcopy (binutils) is not installed";
    }
    // A fixed seed repeats the same sizes and contents on every run.
    std::mt19937 random(20240611);
    // 65536 fills the whole 16-bit address range and 65535 stops one byte short; the last size is
    // drawn from 1 to 65536.
    const size_t sizes[] = {1, 31, 100, 4097, 65535, 65536, random() % 65536 + 1};
    for (size_t size : sizes) {
        std::string binary(size, '\0');
        for (char& c : binary) {
            c = static_cast<char>(random());
        }
        const std::string in = m_Root.WriteFile("/work/in.bin", binary);
        const std::string hex = m_Root("/srv/lontium/fw.hex");
        std::filesystem::create_directories(m_Root("/srv/lontium"));
        // objcopy reads the raw bytes and writes them as Intel HEX from address 0.
        ASSERT_EQ(0, XP::CProgramRunner::Run({"objcopy", "-I", "binary", "-O", "ihex", in, hex})) << size;
        ASSERT_EQ(static_cast<int>(size), m_Convertor.HexToBin(hex, "/tmp/out.bin")) << size;
        EXPECT_TRUE(m_Root.ReadFile("/tmp/out.bin") == binary) << size;
    }
}

TEST_F(DataConvertorTest, TextDumps)
{
    struct Case {
        std::string text;
        bool dropLast;
        std::vector<uint8_t> bytes;
    };
    // Without dropLast the end of the text yields one more byte, which is 0x00 here; values may be
    // upper or lower case, with or without 0x or 0X, separated by spaces, tabs, commas or line
    // breaks.
    const Case cases[] = {
        {"0x12, 0x34\n", false, {0x12, 0x34, 0x00}},
        {"0x12, 0x34\n", true, {0x12, 0x34}},
        {"0x1,0x22", true, {0x22}},        // a one-digit value is dropped
        {"G1,0x22", true, {0x00, 0x22}},   // a non-hex pair reads as 0
        {"ab CD\t0Xef,\r\n99", true, {0xAB, 0xCD, 0xEF, 0x99}},
        {"12 3", true, {0x12}},            // a lone digit before the end is lost
        {"", false, {0x00}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(static_cast<int>(c.bytes.size()), Txt(c.text, c.dropLast)) << c.text;
        EXPECT_EQ(c.bytes, Image()) << c.text;
    }
}

TEST_F(DataConvertorTest, TextDumpLimit)
{
    std::string dump;
    // Each entry is "0x5A, ", so the dump holds exactly MAX_TXT_SIZE values.
    for (uint32_t i = 0; i < DataConvertor::MAX_TXT_SIZE; ++i) {
        dump += "0x5A, ";
    }
    EXPECT_EQ(static_cast<int>(DataConvertor::MAX_TXT_SIZE), Txt(dump, true));
    EXPECT_EQ(DataConvertor::MAX_TXT_SIZE, Image().size());

    ::unlink(m_Root("/tmp/out.bin").c_str());
    // One value over the limit fails with -1 and writes no file.
    EXPECT_EQ(-1, Txt(dump + "0x5A", true));
    EXPECT_FALSE(m_Root.Exists("/tmp/out.bin"));
    // The end of the text adds its byte when it is kept, which takes the dump over the limit.
    EXPECT_EQ(-1, Txt(dump, false));
    EXPECT_EQ(-1, Txt(dump + dump + dump, true));
    EXPECT_FALSE(m_Root.Exists("/tmp/out.bin"));
}

} // namespace

} // namespace DataConvertorTestFile
