/*
 * Checks the Dante audio HAL's two paths: sample transfers through a memory window mapped from a
 * sparse "/dev/mem" file in a temporary root, and control through registers of a fake memory
 * adapter. Peek and Poke read and write the same file at the window's base, so they see what the
 * HAL moved through its mapping. Transfers move nothing when the offset is not word aligned, the
 * block does not fit or the mapping is missing, while register writes keep working.
 */
#include "hal/DanteAudioHal.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace DanteAudioHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

constexpr uint64_t BASE = DanteAudioHal::DANTE_DDR_BASE;
constexpr uint32_t SIZE = DanteAudioHal::DANTE_DDR_SIZE;

// A simulated "/dev/mem" that ends with the Dante window.
class DanteAudioHalTest : public ::testing::Test {
protected:
    // The file ends exactly at the window's end, so the window's last word is the file's last
    // word.
    DanteAudioHalTest() { m_Root.MakeSparseFile("/dev/mem", BASE + SIZE); }

    std::vector<uint32_t> Peek(uint32_t offset, size_t words) const
    {
        std::vector<uint32_t> out(words);
        const int fd = ::open(m_Root("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::pread(fd, out.data(), words * 4, static_cast<off_t>(BASE + offset)),
                  static_cast<ssize_t>(words * 4));
        ::close(fd);
        return out;
    }

    void Poke(uint32_t offset, const std::vector<uint32_t>& words) const
    {
        const int fd = ::open(m_Root("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, words.data(), words.size() * 4, static_cast<off_t>(BASE + offset)),
                  static_cast<ssize_t>(words.size() * 4));
        ::close(fd);
    }

    static XP::CSlice<int> Samples(std::vector<int> values) { return XP::CSlice<int>(std::move(values)); }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Fake;
};

} // namespace

TEST_F(DanteAudioHalTest, SamplesGoIntoTheWindowWordByWordAndComeBack)
{
    DanteAudioHal hal(m_Fake);
    hal.WriteAudioInputData(0x1800, Samples({1, -1, 0x12345678}));
    // Samples are stored as raw 32-bit words, so -1 becomes 0xFFFFFFFF; the fourth word is left
    // untouched.
    EXPECT_EQ(Peek(0x1800, 4), (std::vector<uint32_t>{1, 0xFFFFFFFF, 0x12345678, 0}));

    // The last whole word of the window still belongs to it.
    hal.WriteAudioInputData(SIZE - 8, Samples({7, 8}));
    EXPECT_EQ(Peek(SIZE - 8, 2), (std::vector<uint32_t>{7, 8}));

    Poke(0x20, {0x80000000, 42});
    XP::CSlice<int> in(2);
    hal.ReadAudioData(0x20, in);
    // Reading reinterprets the word, so 0x80000000 comes back as the most negative int.
    EXPECT_EQ(in[0], static_cast<int>(0x80000000u));
    EXPECT_EQ(in[1], 42);
    EXPECT_TRUE(m_Fake.Log().empty()) << "samples never go through the registers";
}

TEST_F(DanteAudioHalTest, TransfersOutsideTheWindowOrOffTheWordGridMoveNothing)
{
    TestSupport::LogCapture log("sollwind.DanteAudioHal");
    DanteAudioHal hal(m_Fake);
    Poke(SIZE - 8, {5, 6});
    struct Case {
        const char* name;
        uint32_t offset;
        size_t samples;
    };
    // Each case fails a different check: alignment, an overrun of one word, a start at the end, an
    // empty slice, and a 32-bit wrap in which 0xFFFFFFFC + 8 comes out as 4.
    const Case cases[] = {
        {"offset not a whole word", 6, 1},
        {"one word past the end", SIZE - 8, 3},
        {"starts at the end", SIZE, 1},
        {"offset wraps around 32 bits", 0xFFFFFFFC, 2},
        {"empty slice", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hal.WriteAudioInputData(c.offset, XP::CSlice<int>(std::vector<int>(c.samples, 0x55)));
        XP::CSlice<int> in(std::vector<int>(c.samples, -7));
        hal.ReadAudioData(c.offset, in);
        // Reads leave the -7 filler in place, and writes leave the window's first and last words
        // as they were.
        for (int value : in) {
            EXPECT_EQ(value, -7);
        }
    }
    EXPECT_EQ(Peek(0, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Peek(SIZE - 8, 2), (std::vector<uint32_t>{5, 6}));
    // Refusals recur for every block of a misbehaving caller: the log shows the first.
    EXPECT_EQ(log.Count("do not fit"), 1u);
}

TEST_F(DanteAudioHalTest, WithoutTheMappingTransfersDoNothingAndRegistersStillWork)
{
    // Replaces the fixture's file before the HAL is constructed, so there are no bytes behind the
    // window at BASE.
    m_Root.MakeSparseFile("/dev/mem", BASE); // too short for the window
    DanteAudioHal hal(m_Fake);
    hal.WriteAudioInputData(0, Samples({1}));
    XP::CSlice<int> in(std::vector<int>{-7});
    hal.ReadAudioData(0, in);
    EXPECT_EQ(in[0], -7);
    hal.SetOutputVolume(3);
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x907A8, 3)}));
}

TEST_F(DanteAudioHalTest, RegisterSequences)
{
    DanteAudioHal hal(m_Fake);
    hal.WriteAudioInputMetadata(0, 0x1800, 0x600);
    // The first argument goes to 0x90754, the offset to the upper half and the length to the lower
    // half of 0x90758, and then 0x90750 is strobed 0, 1, 0.
    EXPECT_EQ(m_Fake.Log(),
              (Log{W(0x90754, 0), W(0x90758, 0x18000600), W(0x90750, 0), W(0x90750, 1), W(0x90750, 0)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());

    m_Fake.ClearLog();
    hal.WriteAudioInputMetadata(9, 0x3F400, 0x12C00); // length keeps its low 16 bits
    // 0x3F400 shifted up by 16 loses its top bits and 0x12C00 keeps 0x2C00, giving 0xF4002C00.
    EXPECT_EQ(m_Fake.WritesTo(0x90758), (std::vector<uint32_t>{0xF4002C00}));

    m_Fake.ClearLog();
    hal.SetAudioInputMclk(48000);
    // The rate goes in shifted left by 9, 148500000 goes to 0x90774, and 0x90778 gets the same 0,
    // 1, 0 strobe.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x90770, 48000u << 9), W(0x90774, 148500000), W(0x90778, 0), W(0x90778, 1),
                                 W(0x90778, 0)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());

    m_Fake.ClearLog();
    hal.SetAudioInputReferenceTimestamp(0xCAFE);
    hal.SetAudioSource(INPUT_AUDIO_SOURCE_ANALOG, AUDIO_CODEC_UNCOMPRESSED);
    hal.SetAudioSource(INPUT_AUDIO_SOURCE_IP, AUDIO_CODEC_UNCOMPRESSED);
    hal.SetOutputVolume(200);
    // Poke seeds the fake without a log entry, so only the HAL's read appears below.
    m_Fake.Poke(0x90A54, 123456789);
    EXPECT_EQ(hal.GetEpochNsTimestamp(), 123456789u);
    // The analog source writes 3 and the IP source writes 1 to 0x907A0.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9075C, 0xCAFE), W(0x907A0, 3), W(0x907A0, 1), W(0x907A8, 200),
                                 R(0x90A54, 123456789)}));
}

} // namespace DanteAudioHalTestFile
