#pragma once
// Behavioural model of the logic's two compressed-audio rings (slots of 512 bytes, each a
// 16-byte big-endian header and 496 payload bytes):
// - transmit (0x99040 to 0x9905B): the processor fills slots and moves the write offset
//   (0x99058); the model takes every slot the offset moves past, as the logic would send it,
//   and hands it to a sink. Enabling the ring (0x99050 from 0 to 1) starts it at the offset
//   written, base, slot size and ring size as the registers name them;
// - receive (0x99120 to 0x99127 and 0x99230 to 0x99253): the model writes slots at the end
//   index (0x99244) and moves it and the water line (0x99250, filled slots) once a whole frame
//   is in; each rising edge of the release strobe (0x99240) moves the start index (0x99248)
//   one slot on, never past the end index. Enabling the ring empties it at slot 0. A full ring
//   drops the slot (its continuity counter still counts, as a lost packet would). Byte 15 of a
//   slot carries the counter (bits 7-2, the first slot 1) and the position in the frame
//   (bits 1-0: 0 whole, 1 first, 2 middle, 3 last); bytes 8-11 a time-stamp word.
// Frames come from an ADTS source (played at its frame rate on the model's thread), from a
// test, or, with the loop on, from the transmit ring: each transmit slot taken becomes a
// receive slot with its position bits, bytes 8-11 and payload kept. Both rings sit at the
// addresses their registers name in the device root's "/dev/mem"; on one simulated unit they
// are the same memory, which the loop tolerates because a transmit slot is taken before its
// receive slot is written in its place.
//
// Register accesses come from any thread under the window's lock. m_Lock guards registers,
// indices and both rings' memory; the sink is called after it is released, and must not call
// into the window.
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelThread.h"
#include "xp/CMappedMem.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

namespace SimLogic {

class AudioRingModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "audio-ring";
    static constexpr uint32_t SLOT_SIZE = 512;
    static constexpr uint32_t HEADER_SIZE = 16;
    static constexpr uint32_t PAYLOAD_SIZE = SLOT_SIZE - HEADER_SIZE;

    using Slot_t = std::array<uint8_t, SLOT_SIZE>;
    // Gets each transmit slot taken, whole, in order.
    using Sink = std::function<void(const uint8_t* slot, size_t size)>;

    AudioRingModel();
    AudioRingModel(Sink sink, bool loop);
    ~AudioRingModel() override;

    // Factory for the registry. Options: "sink" (an absolute path under the device root: the
    // transmit slots are written there, whole, or with "sink-format" "adts" as the ADTS frames
    // they carry, joined and cut to their length), "loop" (bool: transmit slots come back as receive
    // slots), "source" (an absolute path under the device root to an ADTS file played into
    // the receive ring while it is enabled). Starts the thread when there is a source.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    void SetSink(Sink sink);
    void SetLoop(bool loop);
    uint64_t TransmitSlots() const { return m_TransmitSlots.load(); }

    // Writes the slots at the end index as they are and publishes them at once; the slots
    // written (fewer when the ring is off, unmapped or full).
    size_t WriteReceiveSlots(const std::vector<Slot_t>& slots);
    // Cuts a frame into receive slots (counter, position, time-stamp word) and publishes them
    // at once; the slots written.
    size_t WriteFrame(const uint8_t* data, size_t size, uint32_t timestampWord);
    // The next slot's counter runs ahead by the given steps.
    void JumpCounter(uint8_t steps);
    // Puts both receive indices where a test wants them (contents stay).
    void SetIndices(uint32_t startIndex, uint32_t endIndex);
    uint32_t StartIndex();
    uint32_t EndIndex();
    uint64_t DroppedSlots() const { return m_Dropped.load(); }

    // The ADTS frames of a file; an empty list when it holds none.
    static std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& stream);
    // Adds a transmit slot to the frame being joined; the whole frame, cut to its ADTS length,
    // once its last (or only) slot is in; empty otherwise and for bytes that are no ADTS frame.
    static std::vector<uint8_t> JoinAdtsSlot(std::vector<uint8_t>& pending, const uint8_t* slot, size_t size);
    // Plays the frames of the source at their rate while the receive ring is enabled.
    bool StartThread(const std::string& sourcePath);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    uint32_t Reg(uint32_t offset) const;
    void TakeTransmitSlots(uint32_t from, uint32_t to, std::vector<Slot_t>& taken);
    uint8_t* ReceiveRingLocked();
    uint8_t* TransmitRingLocked();
    size_t WriteSlotsLocked(const std::vector<Slot_t>& slots);
    Slot_t ReceiveSlot(uint8_t position, uint32_t timestampWord, const uint8_t* payload, size_t size);
    void Run(std::string sourcePath);

    log4cpp::Category& m_Log;

    mutable std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
    uint32_t m_StartIndex = 0;
    uint32_t m_EndIndex = 0;
    uint32_t m_LastStrobe = 0;
    uint32_t m_TransmitOffset = 0;
    uint8_t m_Counter = 0;
    bool m_Loop = false;
    Sink m_Sink;
    XP::CMappedMem m_ReceiveRing;
    uint64_t m_ReceiveBase = 0;
    XP::CMappedMem m_TransmitRing;
    uint64_t m_TransmitBase = 0;

    std::atomic<uint64_t> m_TransmitSlots{0};
    std::atomic<uint64_t> m_Dropped{0};
    ModelThread m_Thread;
};

} // namespace SimLogic
