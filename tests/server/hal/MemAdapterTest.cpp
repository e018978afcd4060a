/*
 * Tests MemAdapter, a window onto a memory device at a physical base, against a sparse file
 * created as /dev/mem under a temporary root. Reads and writes by offset or by physical address
 * must land at base plus offset in the file. A window that cannot be opened or mapped must read
 * zero, drop writes and log once.
 */
#include "hal/MemAdapter.h"

#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace MemAdapterTestFile {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

namespace {

// Reads four bytes at a file position in host byte order; bytes past the end of the file stay
// zero.
uint32_t WordInFile(const std::string& path, uint64_t position)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(position));
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

} // namespace

TEST(MemAdapterTest, MapsTheWindowAtItsBaseInTheMemoryDevice)
{
    TempRoot root;
    // A base that is not page aligned: the window still starts exactly at it.
    const std::string mem = root.MakeSparseFile("/dev/mem", 0x4000);
    MemAdapter window(0x1804, 0x1000);
    ASSERT_TRUE(window.IsValid());

    window.Write(0x10, 0xCAFEF00D);
    window.Write(0xFFC, 0x12345678);
    EXPECT_EQ(window.Read(0x10), 0xCAFEF00Du);
    // 0x1804 + 0x10 = 0x1814 in the file, the same place that ReadPhysicalAddr(0x1814) reaches.
    EXPECT_EQ(WordInFile(mem, 0x1804 + 0x10), 0xCAFEF00Du);
    EXPECT_EQ(WordInFile(mem, 0x1804 + 0xFFC), 0x12345678u);
    EXPECT_EQ(window.ReadPhysicalAddr(0x1814), window.Read(0x10));

    // Physical 0x1808 is offset 0x1808 - 0x1804 = 4.
    window.WritePhysicalAddr(0x1808, 7);
    EXPECT_EQ(window.Read(0x4), 7u);
    EXPECT_EQ(window.GetBaseAddr(), 0x1804u);
}

TEST(MemAdapterTest, LogicSizedWindowOverASparseSimulatedDevice)
{
    TempRoot root;
    root.MakeSparseFile("/dev/mem", 0xA0000000ull);
    // The window ends at 0x80000000 + 0x20000000, exactly at the end of the 0xA0000000-byte file.
    MemAdapter window(0x80000000, 0x20000000);
    ASSERT_TRUE(window.IsValid());
    window.Write(0x9A084, 1);
    EXPECT_EQ(window.ReadPhysicalAddr(0x8009A084), window.Read(0x9A084));
    EXPECT_EQ(window.Read(0x9A084), 1u);
}

TEST(MemAdapterTest, AFailedWindowReadsZeroIgnoresWritesAndLogsOnce)
{
    struct Case {
        const char* name;
        uint64_t fileSize; // 0: no memory device at all
        const char* logged;
    };
    // A missing file fails at open. A 0x1000-byte file is shorter than the window's end at 0x3000,
    // so it fails at map.
    for (const Case& c : {Case{"missing device", 0, "cannot open"}, Case{"device too short", 0x1000, "cannot map"}}) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        if (c.fileSize) {
            root.MakeSparseFile("/dev/mem", c.fileSize);
        }
        LogCapture log("sollwind.memadapter");
        MemAdapter window(0x2000, 0x1000);
        EXPECT_FALSE(window.IsValid());
        window.Write(0x0, 1);
        window.WritePhysicalAddr(0x2004, 2);
        EXPECT_EQ(window.Read(0x0), 0u);
        EXPECT_EQ(window.ReadPhysicalAddr(0x2004), 0u);
        // The four rejected accesses add no further log lines.
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Count(c.logged), 1u);
    }
}

TEST(MemAdapterTest, AccessBeyondTheWindowIsDropped)
{
    TempRoot root;
    root.MakeSparseFile("/dev/mem", 0x2000);
    MemAdapter window(0x1000, 0x100);
    window.Write(0x100, 5); // first byte past the window
    // The dropped write leaves nothing to read back, and an out-of-range read returns 0.
    EXPECT_EQ(window.Read(0x100), 0u);
    // A physical address below the base wraps to a huge offset.
    EXPECT_EQ(window.ReadPhysicalAddr(0xFFC), 0u);
}

} // namespace MemAdapterTestFile
