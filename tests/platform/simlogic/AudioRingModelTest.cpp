// The logic's audio ring model: its claims beside the stream ring model's, the registry row
// and its option checks, transmit slots taken as the write offset moves, receive slots cut
// from a frame with counter, position and word while the indices and water line move, the
// release strobe, a full ring, the loop from transmit to receive, and an ADTS source played
// on its thread.
#include "simlogic/AudioRingModel.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "simlogic/RxRingWriterModel.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace AudioRingModelTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using SimLogic::AudioRingModel;

// Its halves are the 8 and 0x79D00000 that both setups write to the ring address registers: (8 <<
// 32) | 0x79D00000.
constexpr uint64_t RING_BASE = 0x879D00000;
// 2 MiB, equal to the 4096 receive slots of 512 bytes that RX_SETUP programs.
constexpr uint32_t RING_SIZE = 0x200000;

// The enable at 0x99050 goes to 0 first and to 1 last, so the address, slot size, ring size and
// write offset 0 are all set while the ring is off.
const std::pair<uint32_t, uint32_t> TX_SETUP[] = {
    {0x99050, 0}, {0x99044, 8}, {0x99040, 0x79D00000}, {0x9904C, 512}, {0x99054, RING_SIZE}, {0x99058, 0}, {0x99050, 1},
};
// 0x99240 is set to 0 here so that the next 1 written there is a rising edge. 4096 × 512 matches
// RING_SIZE, and the enable comes last.
const std::pair<uint32_t, uint32_t> RX_SETUP[] = {
    {0x99230, 0}, {0x99240, 0}, {0x99124, 8}, {0x99120, 0x79D00000}, {0x99238, 4096}, {0x99234, 512}, {0x99230, 1},
};

// Bytes count up from `from` and wrap after 255, so slots filled from different starts can be told
// apart.
Bytes Ramp(size_t size, uint8_t from = 0)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(from + i);
    }
    return b;
}

class AudioRingModelTest : public ::testing::Test {
protected:
    // m_Backing is declared before m_Window, so it is built first even though it is named in the
    // initializer list.
    AudioRingModelTest() : m_Window(m_Backing)
    {
        m_Root.MakeSparseFile("/dev/mem", RING_BASE + RING_SIZE);
        // Maps the ring's 2 MiB at RING_BASE in the same file the model uses, so the test writes
        // transmit slots and reads receive slots directly.
        EXPECT_TRUE(m_View.MapFile(m_Root("/dev/mem"), RING_SIZE, RING_BASE));
        m_Model = std::make_shared<AudioRingModel>(
            [this](const uint8_t* slot, size_t size) { m_Taken.emplace_back(slot, slot + size); }, false);
        EXPECT_TRUE(m_Window.Attach(m_Model));
    }

    // The processor's side of both rings, as the ring adapters program them.
    void EnableTransmit() { Program(TX_SETUP); }
    void EnableReceive() { Program(RX_SETUP); }
    // Taking the array by reference lets N be deduced. The writes are made in array order.
    template <size_t N>
    void Program(const std::pair<uint32_t, uint32_t> (&writes)[N])
    {
        for (const auto& [offset, value] : writes) {
            m_Window.Write(offset, value);
        }
    }
    // Gives one 0→1 edge, then drops back to 0 so that the next call is an edge too.
    void Release()
    {
        m_Window.Write(0x99240, 0);
        m_Window.Write(0x99240, 1);
        m_Window.Write(0x99240, 0);
    }
    Bytes RingBytes(uint32_t offset, uint32_t size) const
    {
        return Bytes(m_View.GetPointer() + offset, m_View.GetPointer() + offset + size);
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window;
    XP::CMappedMem m_View;
    std::shared_ptr<AudioRingModel> m_Model;
    std::vector<Bytes> m_Taken;
};

TEST_F(AudioRingModelTest, ItsClaimsStayClearOfTheStreamRingModelAndTheRegistryBuildsIt)
{
    // A second model attaches to the same window, so neither model claims a register of the other.
    EXPECT_TRUE(m_Window.Attach(std::make_shared<SimLogic::RxRingWriterModel>()));
    const auto registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    EXPECT_NE(registry.Create("audio-ring", nlohmann::json::object(), error), nullptr) << error;
    for (const char* bad :
         {R"({"loop": "yes"})", R"({"sink": "relative/path"})", R"({"source": 3})", R"({"sink-format": "raw"})"}) {
        error.clear();
        EXPECT_EQ(registry.Create("audio-ring", nlohmann::json::parse(bad), error), nullptr) << bad;
        EXPECT_NE(error.find("audio-ring"), std::string::npos) << error;
    }
}

TEST_F(AudioRingModelTest, MovingTheWriteOffsetHandsTheSlotsPassedToTheSink)
{
    m_Window.Write(0x99058, 512); // ring not enabled yet: nothing taken
    EnableTransmit();
    EXPECT_TRUE(m_Taken.empty());
    const Bytes a = Ramp(512, 1);
    const Bytes b = Ramp(512, 2);
    const Bytes c = Ramp(512, 3);
    std::memcpy(m_View.GetPointer(), a.data(), 512);
    std::memcpy(m_View.GetPointer() + 512, b.data(), 512);
    std::memcpy(m_View.GetPointer() + 1024, c.data(), 512);
    // Moving the offset from 0 to 512 passes slot 0 only.
    m_Window.Write(0x99058, 512);
    ASSERT_EQ(m_Taken.size(), 1u);
    EXPECT_EQ(m_Taken[0], a);
    // One move from 512 to 1536 passes two slots, handed over in ring order.
    m_Window.Write(0x99058, 1536);
    ASSERT_EQ(m_Taken.size(), 3u);
    EXPECT_EQ(m_Taken[1], b);
    EXPECT_EQ(m_Taken[2], c);
    EXPECT_EQ(m_Model->TransmitSlots(), 3u);

    // The last slot wraps the offset to 0.
    m_Window.Write(0x99050, 0);
    m_Window.Write(0x99058, RING_SIZE - 512);
    m_Window.Write(0x99050, 1);
    std::memcpy(m_View.GetPointer() + RING_SIZE - 512, c.data(), 512);
    // Moving from RING_SIZE − 512 to 0 counts as one slot forward, not as a step back.
    m_Window.Write(0x99058, 0);
    ASSERT_EQ(m_Taken.size(), 4u);
    EXPECT_EQ(m_Taken[3], c);
}

TEST_F(AudioRingModelTest, AFrameIsCutIntoReceiveSlotsPublishedAtOnce)
{
    // Ring off: dropped, but counted, as a lost packet would be.
    EXPECT_EQ(m_Model->WriteFrame(Ramp(10).data(), 10, 1), 0u);
    EnableReceive();
    const Bytes frame = Ramp(1200, 5);
    // A 1200-byte frame in 496-byte payloads needs 496 + 496 + 208, or three slots, all published
    // in one step.
    ASSERT_EQ(m_Model->WriteFrame(frame.data(), frame.size(), 0x01020304), 3u);
    // Reads show end index 3, start index 0 and a level of 3 slots.
    EXPECT_EQ(m_Window.Read(0x99244), 3u);
    EXPECT_EQ(m_Window.Read(0x99248), 0u);
    EXPECT_EQ(m_Window.Read(0x99250), 3u);
    // Byte 15 is counter << 2 | position. The counter continues from the 1 spent on the dropped
    // frame, and positions 1, 2 and 3 mark first, middle and last.
    const uint8_t controls[] = {2 << 2 | 1, 3 << 2 | 2, 4 << 2 | 3};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The word 0x01020304 lands in bytes 8 to 11 of every slot of the frame, most significant
        // byte first.
        EXPECT_EQ(RingBytes(i * 512 + 8, 4), (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(RingBytes(i * 512 + 15, 1)[0], controls[i]);
        // The last slot carries 1200 − 992 = 208 bytes.
        const size_t n = std::min<size_t>(496, frame.size() - i * 496);
        EXPECT_EQ(RingBytes(i * 512 + 16, static_cast<uint32_t>(n)),
                  Bytes(frame.begin() + i * 496, frame.begin() + i * 496 + n));
    }
    ASSERT_EQ(m_Model->WriteFrame(frame.data(), 100, 2), 1u);
    // A 100-byte frame fits one slot, with position 0 and counter 5.
    EXPECT_EQ(RingBytes(3 * 512 + 15, 1)[0], 5 << 2 | 0);
}

TEST_F(AudioRingModelTest, TheReleaseStrobeMovesTheStartIndexUpToTheEndAndAFullRingDrops)
{
    EnableReceive();
    ASSERT_EQ(m_Model->WriteFrame(Ramp(10).data(), 10, 0), 1u);
    m_Window.Write(0x99240, 1); // a level is no edge: only 0 -> 1 releases
    m_Window.Write(0x99240, 1);
    // The first 1 follows the 0 that RX_SETUP left, so it is an edge and moves the start index up
    // to the end, which is 1. The second 1 changes nothing.
    EXPECT_EQ(m_Window.Read(0x99248), 1u);
    Release();
    // The edge from Release moves the start no further than the end, so it stays at 1 and the
    // level is 0.
    EXPECT_EQ(m_Window.Read(0x99248), 1u);
    EXPECT_EQ(m_Window.Read(0x99250), 0u);

    m_Model->SetIndices(5, 4);
    // Start 5 and end 4 give (4 − 5) mod 4096 = 4095, one short of 4096, which already counts as
    // full.
    EXPECT_EQ(m_Window.Read(0x99250), 4095u);
    EXPECT_EQ(m_Model->WriteFrame(Ramp(10).data(), 10, 0), 0u);
    EXPECT_EQ(m_Model->DroppedSlots(), 1u);
    // Enabling again empties the ring at slot 0.
    EnableReceive();
    EXPECT_EQ(m_Window.Read(0x99244), 0u);
    EXPECT_EQ(m_Window.Read(0x99248), 0u);
}

TEST_F(AudioRingModelTest, TheLoopTurnsTransmitSlotsIntoReceiveSlots)
{
    m_Model->SetLoop(true);
    EnableTransmit();
    EnableReceive();
    Bytes tx(512, 0);
    tx[0] = 0x60; // first slice
    // Byte 2 is set, yet the receive slot's first 8 bytes come out as zeros, so byte 2 is not
    // carried over.
    tx[2] = 77;
    // Bytes 4 to 15 are 0x14 to 0x1F. Only those at 8 to 11 reappear in the receive slot.
    for (int i = 4; i < 16; ++i) {
        tx[i] = static_cast<uint8_t>(0x10 + i);
    }
    const Bytes payload = Ramp(496, 9);
    std::copy(payload.begin(), payload.end(), tx.begin() + 16);
    std::memcpy(m_View.GetPointer(), tx.data(), 512);
    m_Window.Write(0x99058, 512);
    ASSERT_EQ(m_Window.Read(0x99244), 1u);
    const Bytes rx = RingBytes(0, 512);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 8), Bytes(8, 0));
    EXPECT_EQ(Bytes(rx.begin() + 8, rx.begin() + 12), (Bytes{0x18, 0x19, 0x1A, 0x1B}));
    // The slot has counter 1 and position 1, the first-slice mark taken from bits 7-6 of tx[0].
    EXPECT_EQ(rx[15], 1 << 2 | 1);
    EXPECT_EQ(Bytes(rx.begin() + 16, rx.end()), payload);
}

TEST_F(AudioRingModelTest, AnAdtsSourceIsPlayedWhileTheRingIsEnabled)
{
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        // This is a 7-byte header with 600 as the frame length. Byte 4 holds length bits 10-3, the
        // top three bits of byte 5 hold bits 2-0, and byte 3 needs no high bits because 600 <
        // 2048.
        Bytes f = {0xFF, 0xF1, 0x4C, 0x80, static_cast<uint8_t>(600 >> 3), static_cast<uint8_t>((600 & 7) << 5 | 0x1F),
                   0xFC};
        // Each frame is padded to 600 bytes with its own index, so the three frames differ.
        f.resize(600, static_cast<uint8_t>(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    EXPECT_EQ(AudioRingModel::SplitAdts(stream).size(), 3u);
    m_Root.WriteFile("/srv/tone.aac", std::string(stream.begin(), stream.end()));
    std::string error;
    // The source path is looked up under the temporary root, where the stream was just written.
    auto made = AudioRingModel::Create(nlohmann::json{{"source", "/srv/tone.aac"}}, error);
    ASSERT_NE(made, nullptr) << error;
    // Create returns an owning base-type pointer. It is released into a shared_ptr of the model
    // type for Attach.
    std::shared_ptr<AudioRingModel> model(static_cast<AudioRingModel*>(made.release()));
    // The test needs a window of its own, because m_Window already holds the fixture's model on
    // the same registers.
    SimLogic::LogicWindow window(m_Backing);
    ASSERT_TRUE(window.Attach(model));
    window.Write(0x99124, 8);
    window.Write(0x99120, 0x79D00000);
    window.Write(0x99238, 4096);
    window.Write(0x99234, 512);
    window.Write(0x99230, 1);
    // The source plays on its own thread, so the test polls. A 600-byte frame takes two slots (496
    // + 104), so four slots are two frames.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return window.Read(0x99244) >= 4; }));
    EXPECT_EQ(RingBytes(15, 1)[0], 1 << 2 | 1);
    // The payload begins with the header's sync bytes, so the whole ADTS frame is carried.
    EXPECT_EQ(RingBytes(16, 2), (Bytes{0xFF, 0xF1}));
    // A 600-byte frame has no middle slot, so the second slot reads counter 2 and position 3,
    // last.
    EXPECT_EQ(RingBytes(512 + 15, 1)[0], 2 << 2 | 3);
}

// An ADTS frame of the given length (7-byte header without CRC, then a counting payload).
Bytes AdtsFrame(size_t length)
{
    Bytes frame(length);
    frame[0] = 0xFF;
    frame[1] = 0xF1;
    frame[2] = 0x4C;
    // Bits 12-11 of the length go in the low two bits. Every length used here is below 2048, so
    // they are 0.
    frame[3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 3));
    frame[4] = static_cast<uint8_t>(length >> 3);
    frame[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
    frame[6] = 0xFC;
    for (size_t i = 7; i < length; ++i) {
        // Payload bytes follow i × 7 truncated to a byte, so a shifted or cut copy shows up.
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    return frame;
}

// Transmit slots as the ring writer fills them: position in bits 7-6 of byte 0, payload from 16.
std::vector<SimLogic::AudioRingModel::Slot_t> TransmitSlots(const Bytes& packet)
{
    std::vector<SimLogic::AudioRingModel::Slot_t> slots;
    // Worked counts: 300 and 495 bytes give 1 slot, 700 gives 2, and 1200 gives 3 (496 + 496 +
    // 208).
    const size_t count = packet.size() / 496 + 1;
    for (size_t i = 0; i < count; ++i) {
        SimLogic::AudioRingModel::Slot_t slot{};
        const uint8_t position = count == 1 ? 0 : i == 0 ? 1 : i + 1 == count ? 3 : 2;
        // The position goes in bits 7-6, with 0x20 set beside it, as in the loop test's 0x60.
        slot[0] = static_cast<uint8_t>(position << 6 | 0x20);
        const size_t taken = std::min<size_t>(496, packet.size() - i * 496);
        std::memcpy(slot.data() + 16, packet.data() + i * 496, taken);
        slots.push_back(slot);
    }
    return slots;
}

TEST(AudioRingModelAdtsSinkTest, TransmitSlotsJoinIntoTheFramesTheyCarryCutToTheirLength)
{
    for (const size_t length : {300u, 495u, 700u, 1200u}) {
        SCOPED_TRACE(length);
        const Bytes frame = AdtsFrame(length);
        std::vector<uint8_t> pending;
        const auto slots = TransmitSlots(frame);
        for (size_t i = 0; i + 1 < slots.size(); ++i) {
            EXPECT_TRUE(SimLogic::AudioRingModel::JoinAdtsSlot(pending, slots[i].data(), slots[i].size()).empty());
        }
        // The last slot returns the frame cut to the length in its header, dropping the slot's
        // zero padding.
        EXPECT_EQ(SimLogic::AudioRingModel::JoinAdtsSlot(pending, slots.back().data(), slots.back().size()), frame);
        EXPECT_TRUE(pending.empty());
    }
    // A whole slot without a frame, and a last slot whose first was never seen, give nothing.
    std::vector<uint8_t> pending;
    SimLogic::AudioRingModel::Slot_t whole{};
    // An all-zero slot has 0 in bits 7-6, which reads as a whole slot, but it holds no frame.
    EXPECT_TRUE(SimLogic::AudioRingModel::JoinAdtsSlot(pending, whole.data(), whole.size()).empty());
    const auto split = TransmitSlots(AdtsFrame(700));
    EXPECT_TRUE(SimLogic::AudioRingModel::JoinAdtsSlot(pending, split[1].data(), split[1].size()).empty());
    // A new first slot drops the frame that was being joined.
    const auto other = TransmitSlots(AdtsFrame(900));
    (void)SimLogic::AudioRingModel::JoinAdtsSlot(pending, other[0].data(), other[0].size());
    (void)SimLogic::AudioRingModel::JoinAdtsSlot(pending, split[0].data(), split[0].size());
    // The 900-byte frame's start was dropped by split[0], so exactly the 700-byte frame comes
    // back.
    EXPECT_EQ(SimLogic::AudioRingModel::JoinAdtsSlot(pending, split[1].data(), split[1].size()), AdtsFrame(700));
}

} // namespace

} // namespace AudioRingModelTestFile
