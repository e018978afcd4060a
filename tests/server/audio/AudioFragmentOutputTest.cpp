// The compressed-audio ring writer over a sparse "/dev/mem" and the recording register window:
// ring set-up order, ADTS headers and sample-rate indices, slicing by 496 bytes, wrapping at
// the ring's end (whole slots and inside a slot), the process-wide slice counter, the
// time-stamp queue and its fallback, codecs not carried, units while stopped, a write offset
// outside the ring (its end included), and the dump's safe creation.
#include "audio/AudioFragmentOutput.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace AudioFragmentOutputTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::FakeMemAdapter;

// The physical address of the ring inside the sparse "/dev/mem"; Start writes it as high word 8
// and low word 0x79D00000.
constexpr uint64_t RING_BASE = 0x879D00000;
// 2 MiB, which is 4096 slots of 512 bytes.
constexpr uint32_t RING_SIZE = 0x200000;
// The writer reads this register to place the next slice and writes it back advanced by 512; tests
// poke it to move the writer.
constexpr uint32_t WRITE_OFFSET = 0x99058;

// Both stamps of the unit carry the same pts. Codec and rate vary between tests, while the other
// two info fields stay 3 and 2.
Cmf::AudioAccessUnit Unit(const Bytes& data, uint32_t codec, uint32_t rate = 48000, uint64_t pts = 0)
{
    return Cmf::AudioAccessUnit(Cmf::AccessUnit(XP::CByteSlice(data), Cmf::Pcr(pts), Cmf::Pcr(pts)),
                                Cmf::AudioCodecInfo_t{codec, rate, 3, 2});
}

// Each byte is i*7+1 modulo 256. Because 7 is odd, the first 256 bytes are all distinct, so a
// misplaced or shifted copy shows up.
Bytes Ramp(size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return b;
}

class AudioFragmentOutputTest : public ::testing::Test {
protected:
    AudioFragmentOutputTest() : m_Scope(m_Regs), m_Capture("sw.AudioFragmentOutput")
    {
        // The file is sized to end at the ring's last byte, so the writer's mapping and the test's
        // view both fit.
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        // The test maps the same file range as the writer and reads back what it stored.
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, RING_BASE));
        // Bytes a short slice does not cover must stay as they were.
        std::memset(m_View.GetPointer(), 0xEE, RING_SIZE);
        log4cpp::Category::getInstance("sw.AudioFragmentOutput").setPriority(log4cpp::Priority::DEBUG);
        // The slice counter is process-wide; resetting it lets each test expect its first slice to
        // carry 1.
        AudioFragmentOutput::ResetProcessState();
        m_Output = std::make_unique<AudioFragmentOutput>();
        EXPECT_TRUE(m_Output->IsMapped());
    }

    // Slot reads the 512-byte slot at a byte offset into the ring; Range reads the bytes from..to
    // within it.
    Bytes Slot(uint32_t offset) const { return Range(offset, 0, 512); }
    Bytes Range(uint32_t offset, uint32_t from, uint32_t to) const
    {
        return Bytes(m_View.GetPointer() + offset + from, m_View.GetPointer() + offset + to);
    }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Regs;
    TestSupport::ScopedFpgaWindow m_Scope;
    TestSupport::LogCapture m_Capture;
    XP::CMappedMem m_View;
    std::unique_ptr<AudioFragmentOutput> m_Output;
};

TEST_F(AudioFragmentOutputTest, StartProgramsTheRingInRegisterOrderAndTouchesNothingBefore)
{
    // Building the writer programmed nothing; only Start does.
    EXPECT_TRUE(m_Regs.Writes().empty());
    m_Output->Start();
    // The control register is cleared first and set last. Between them come the base split into
    // high and low words, the 512-byte slot size, the ring size and a write offset of 0.
    const std::vector<FakeMemAdapter::Access_t> expected = {
        FakeMemAdapter::W(0x99050, 0),   FakeMemAdapter::W(0x99044, 8),        FakeMemAdapter::W(0x99040, 0x79D00000),
        FakeMemAdapter::W(0x9904C, 512), FakeMemAdapter::W(0x99054, 0x200000), FakeMemAdapter::W(0x99058, 0),
        FakeMemAdapter::W(0x99050, 1)};
    EXPECT_EQ(m_Regs.Writes(), expected);
    EXPECT_TRUE(m_Regs.AllInOneHold());
    EXPECT_TRUE(m_Capture.Contains("reset ring buffer"));
}

TEST_F(AudioFragmentOutputTest, RawAacAt44100GetsItsAdtsHeaderInOneSlice)
{
    m_Output->Start();
    // The entry is keyed 90000 for a unit stamped 0, because units look up their stamp plus 90000.
    m_Output->ReceiveTimestamp(90000, 0x11223344, 0x55667788, 0x99AABBCC);
    const Bytes data = Ramp(300);
    m_Output->ReceiveAccessUnit(Unit(data, 4, 44100, 0));

    const Bytes slot = Slot(0);
    // Byte 0 marks a lone slice, byte 1 holds position 0, byte 2 holds counter 1, and bytes 4 to
    // 15 hold the three timestamp words big-endian.
    const Bytes header = {0x20, 0, 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 16), header);
    // The seven ADTS bytes describe 307 bytes in all (300 + 7). Byte 2 carries sample-rate index 4
    // for 44100 as 4 << 2 = 0x10. The length 307, spread over 13 bits, gives 0x80, 0x26 and the
    // top three bits of 0x7F.
    EXPECT_EQ(Bytes(slot.begin() + 16, slot.begin() + 23), (Bytes{0xFF, 0xF1, 0x10, 0x80, 0x26, 0x7F, 0xFC}));
    EXPECT_EQ(Bytes(slot.begin() + 23, slot.begin() + 323), data);
    // 16 + 7 + 300 = 323, so the byte after the payload still holds the fill and nothing beyond
    // the payload was written.
    EXPECT_EQ(slot[323], 0xEE);
    // One slice moved the offset by one slot.
    EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 512u);
}

TEST_F(AudioFragmentOutputTest, PacketsAreCutIntoSlicesOf496WithTheirPositions)
{
    struct Case_t {
        size_t size;
        std::vector<uint8_t> controls; // byte 0 of each slice
        std::vector<size_t> payloads;
    };
    // 496 bytes fit one slice (0x20). 497 need a first slice (0x60) and a last slice (0xE0) that
    // holds 1 byte. 992, an exact multiple, still gets an empty last slice after its middle one
    // (0xA0). Codec 2 gets no ADTS header, so each payload is the unit's bytes from its start.
    const Case_t cases[] = {
        {496, {0x20}, {496}},
        {497, {0x60, 0xE0}, {496, 1}},
        {992, {0x60, 0xA0, 0xE0}, {496, 496, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Start writes 0 to the write offset, so each case fills slots from 0; the first four
        // slots are refilled first so earlier cases leave nothing behind.
        std::memset(m_View.GetPointer(), 0xEE, 4 * 512);
        m_Output->Start();
        const Bytes data = Ramp(c.size);
        m_Output->ReceiveAccessUnit(Unit(data, 2));
        EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), c.controls.size() * 512);
        size_t taken = 0;
        for (size_t i = 0; i < c.controls.size(); ++i) {
            const Bytes slot = Slot(static_cast<uint32_t>(i * 512));
            EXPECT_EQ(slot[0], c.controls[i]);
            // Byte 1 holds the slice's index within the unit, and 0 for a lone slice.
            EXPECT_EQ(slot[1], c.controls.size() == 1 ? 0 : i);
            EXPECT_EQ(Bytes(slot.begin() + 16, slot.begin() + 16 + c.payloads[i]),
                      Bytes(data.begin() + taken, data.begin() + taken + c.payloads[i]));
            if (c.payloads[i] < 496) {
                EXPECT_EQ(slot[16 + c.payloads[i]], 0xEE);
            }
            taken += c.payloads[i];
        }
        // The slot after the last slice is untouched.
        EXPECT_EQ(Slot(static_cast<uint32_t>(c.controls.size() * 512))[0], 0xEE);
    }
}

TEST_F(AudioFragmentOutputTest, TheLastSlotWrapsTheOffsetAndASliceAcrossTheEndWrapsItsBytes)
{
    m_Output->Start();
    // This is the offset of the ring's last slot: the slice lands there and the offset wraps to 0.
    m_Regs.Poke(WRITE_OFFSET, RING_SIZE - 512);
    m_Output->ReceiveAccessUnit(Unit(Ramp(100), 2));
    EXPECT_EQ(Slot(RING_SIZE - 512)[0], 0x20);
    EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 0u);

    // An offset the logic left inside a slot: the slice runs on at the ring's start.
    m_Regs.Poke(WRITE_OFFSET, RING_SIZE - 10);
    const Bytes data = Ramp(100);
    m_Output->ReceiveAccessUnit(Unit(data, 2));
    const uint8_t* ring = m_View.GetPointer();
    EXPECT_EQ(ring[RING_SIZE - 10], 0x20);
    // The header's first 10 bytes fill the ring's end and its last 6 land at 0..5, so the payload
    // starts at 6. The offset becomes (RING_SIZE - 10 + 512) mod RING_SIZE = 502.
    EXPECT_EQ(ring[5], 0); // header byte 15
    EXPECT_EQ(Bytes(ring + 6, ring + 106), data);
    EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 502u);
}

TEST_F(AudioFragmentOutputTest, SampleRatesMapToTheAdtsIndexTable)
{
    // 7350, 0 and 192000 are outside the table and take index 3, the one used for 48000.
    const std::pair<uint32_t, uint8_t> cases[] = {{96000, 0},  {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4},
                                                  {32000, 5},  {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9},
                                                  {11025, 10}, {8000, 11}, {7350, 3},  {0, 3},     {192000, 3}};
    for (const auto& [rate, index] : cases) {
        EXPECT_EQ(AudioFragmentOutput::GetTranslateAdtsAudioSampleRate(rate), index) << rate;
    }
    // 8184 bytes plus the 7-byte header give 8191 = 0x1FFF. Index 10 for 11025 makes byte 2 equal
    // to 10 << 2 = 0x28, and the length's top two bits make byte 3 0x83.
    const auto header = AudioFragmentOutput::BuildAdtsHeader(Unit(Ramp(8184), 4, 11025));
    // Length 8191: the 13 bits all set.
    EXPECT_EQ(Bytes(header.begin(), header.end()), (Bytes{0xFF, 0xF1, 0x28, 0x83, 0xFF, 0xFF, 0xFC}));
}

TEST_F(AudioFragmentOutputTest, TheSliceCounterRunsOnAcrossUnitsAndRestartsAndWraps)
{
    m_Output->Start();
    // 10 bytes take one slice (counter 1), and 600 bytes take two slices (counters 2 and 3).
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    m_Output->ReceiveAccessUnit(Unit(Ramp(600), 2));
    EXPECT_EQ(Slot(0)[2], 1);
    EXPECT_EQ(Slot(512)[2], 2);
    EXPECT_EQ(Slot(1024)[2], 3);
    m_Output->Stop();
    // Stop and Start rewind the offset but not the counter, so the next slice carries 4.
    m_Output->Start();
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    EXPECT_EQ(Slot(0)[2], 4);
    // 251 more units carry counters 5 through 255 in slots 1 to 251; the next unit wraps the 8-bit
    // counter to 0.
    for (int i = 0; i < 251; ++i) {
        m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    }
    EXPECT_EQ(Slot(251 * 512)[2], 255);
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    EXPECT_EQ(Slot(252 * 512)[2], 0);
}

TEST_F(AudioFragmentOutputTest, TheQueueHolds300AndAMissingKeyTakesTheOldestThenTheFallback)
{
    m_Output->Start();
    // Keys 1 to 300 fill the queue to its limit.
    for (uint32_t k = 1; k <= 300; ++k) {
        m_Output->ReceiveTimestamp(k, k, k + 1000, k + 2000);
    }
    m_Output->ReceiveTimestamp(90000, 7, 7, 7); // the 301st: dropped
    // 90000 is not a key, so the oldest entry is taken and removed; that is why the next miss
    // returns key 2.
    EXPECT_EQ(m_Output->GetTimestampInfo(90000), (AudioFragmentOutput::TimestampInfo_t{1, 1, 1001, 2001}));
    // A key that is present is returned directly.
    EXPECT_EQ(m_Output->GetTimestampInfo(150), (AudioFragmentOutput::TimestampInfo_t{150, 150, 1150, 2150}));
    EXPECT_EQ(m_Output->GetTimestampInfo(90000), (AudioFragmentOutput::TimestampInfo_t{2, 2, 1002, 2002}));
    // Start empties the queue: then the last oldest entry taken stands in.
    m_Output->Start();
    EXPECT_EQ(m_Output->GetTimestampInfo(5), (AudioFragmentOutput::TimestampInfo_t{2, 2, 1002, 2002}));
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2, 48000, 5));
    // Stamp 5 looks up 90005, which is absent, and the queue is empty, so the fallback's first
    // word 2 fills bytes 4 to 7.
    EXPECT_EQ(Range(0, 4, 8), (Bytes{0, 0, 0, 2}));
}

TEST_F(AudioFragmentOutputTest, UnitsFindTheirEntryByStampPlus90000)
{
    m_Output->Start();
    // Entries are added out of order. Each unit takes the entry keyed by its stamp plus 90000, so
    // pts 90000 gets 1, 2, 3 and pts 180000 gets 0xA, 0xB, 0xC.
    m_Output->ReceiveTimestamp(90000 + 180000, 0xA, 0xB, 0xC);
    m_Output->ReceiveTimestamp(90000 + 90000, 0x1, 0x2, 0x3);
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2, 48000, 90000));
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2, 48000, 180000));
    EXPECT_EQ(Range(0, 4, 16), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_EQ(Range(512, 4, 16), (Bytes{0, 0, 0, 0xA, 0, 0, 0, 0xB, 0, 0, 0, 0xC}));
}

TEST_F(AudioFragmentOutputTest, CodecsNotCarriedWriteAHeaderOnlySlice)
{
    m_Output->Start();
    // Codecs 5 and 13 each still take a slot holding only the 16-byte header, while codec 1 is
    // carried as is; only codec 5 logs a warning.
    m_Output->ReceiveAccessUnit(Unit(Ramp(50), 5));
    m_Output->ReceiveAccessUnit(Unit(Ramp(50), 13));
    m_Output->ReceiveAccessUnit(Unit(Ramp(50), 1));
    EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 3u * 512);
    EXPECT_EQ(Slot(0)[0], 0x20);
    EXPECT_EQ(Slot(0)[16], 0xEE);
    EXPECT_EQ(Slot(512)[16], 0xEE);
    EXPECT_EQ(Range(1024, 16, 66), Ramp(50));
    EXPECT_EQ(m_Capture.Count("The codec(5) is unsupported"), 1u);
    EXPECT_EQ(m_Capture.Count("is unsupported"), 1u);
}

TEST_F(AudioFragmentOutputTest, UnitsWhileStoppedAreDropped)
{
    // Units sent before Start and after Stop leave no slice and leave the offset unmoved.
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    m_Output->Start();
    m_Output->Stop();
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 0u);
    EXPECT_EQ(Slot(0)[0], 0xEE);
}

TEST_F(AudioFragmentOutputTest, AnOffsetOutsideTheRingIsLoggedOnceAndResetsTheRing)
{
    m_Output->Start();
    for (int i = 0; i < 2; ++i) {
        // The offset is just past the ring's end. Each time, the writer resets the ring (control 0
        // then 1) and writes at slot 0, but it logs only the first time.
        m_Regs.Poke(WRITE_OFFSET, 0x200000 + 0x40);
        m_Regs.ClearLog();
        m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
        EXPECT_EQ(m_Regs.WritesTo(0x99050), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(Slot(0)[0], 0x20);
        EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), 512u);
    }
    EXPECT_EQ(m_Capture.Count("outside the ring"), 1u);
}

TEST_F(AudioFragmentOutputTest, TheDumpIsMadeOnlyAsANewPrivateFile)
{
    // The first unit below is written while no marker file exists, so no dump appears at this
    // path.
    const std::string dump = m_Root("/dev/shm/audio_record_output.aac");
    m_Output->Start();
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2)); // no marker: nothing
    EXPECT_NE(::access(dump.c_str(), F_OK), 0);

    // Someone else's file (here a link planted in the shared folder) is never written.
    m_Root.WriteFile("/dev/shm/audio_record_output", "");
    // The marker written just above turns dumping on, while a symbolic link to another file
    // occupies the dump path; that file's contents must survive.
    const std::string victim = m_Root.WriteFile("/tmp/victim", "keep");
    ASSERT_EQ(::symlink(victim.c_str(), dump.c_str()), 0);
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    std::ifstream v(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "keep");

    // With the link removed, the next unit creates the dump file anew.
    ASSERT_EQ(::unlink(dump.c_str()), 0);
    // Codec 2 dumps its 10 bytes as they are, codec 4 dumps its 7-byte ADTS header plus 20 bytes,
    // and codec 5 dumps nothing: 10 + 27 bytes in all.
    m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
    m_Output->ReceiveAccessUnit(Unit(Ramp(20), 4));
    m_Output->ReceiveAccessUnit(Unit(Ramp(20), 5)); // nothing carried, nothing dumped
    std::ifstream in(dump, std::ios::binary);
    const Bytes dumped{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(dumped.size(), 10u + 27u);
    EXPECT_EQ(Bytes(dumped.begin(), dumped.begin() + 10), Ramp(10));
    EXPECT_EQ(Bytes(dumped.begin() + 10, dumped.begin() + 12), (Bytes{0xFF, 0xF1}));
    struct stat st {};
    ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
    // The dump is a regular file, not a link, and its mode is 0600, readable and writable by its
    // owner only.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The boundary of the ring: its last slot is taken as it is, an offset of exactly the ring's
// size (its end) is outside it and resets the ring.
TEST_F(AudioFragmentOutputTest, AWriteOffsetOfExactlyTheRingSizeIsOutsideTheRing)
{
    const struct {
        uint32_t offset;
        bool outside;
        uint32_t slot;
    } cases[] = {{0x1FFE00, false, 0x1FFE00}, {0x200000, true, 0}};
    m_Output->Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        m_Regs.Poke(WRITE_OFFSET, c.offset);
        m_Regs.ClearLog();
        m_Capture.Clear();
        m_Output->ReceiveAccessUnit(Unit(Ramp(10), 2));
        EXPECT_EQ(m_Regs.WritesTo(0x99050), c.outside ? (std::vector<uint32_t>{0, 1}) : std::vector<uint32_t>{});
        EXPECT_EQ(m_Capture.Contains("outside the ring"), c.outside);
        EXPECT_EQ(Slot(c.slot)[0], 0x20);
        // 0x1FFE00 + 512 = 0x200000, which wraps to 0; after a reset, the slice written at 0
        // leaves the offset at 512.
        EXPECT_EQ(m_Regs.Peek(WRITE_OFFSET), (c.slot + 512) % 0x200000);
    }
}

} // namespace

} // namespace AudioFragmentOutputTestFile
