#pragma once
// What the compressed-audio ring reader does with the bytes of one 512-byte receive slot the
// logic wrote: it reads the slot's 16-byte header (time-stamp word in bytes 8-11, continuity
// counter and position in byte 15), checks the counter against the previous slot's, gathers
// the 496 payload bytes and, at the slot that ends a frame, joins them and cuts the frame to
// its ADTS length. It touches nothing but the bytes given, so a fuzzer drives it alone.
//
// One thread at a time (the reader's, under its frame lock). The last continuity counter is
// the process's, as the logic numbers one stream of slices. Pending payloads are capped: a
// frame is at most 8191 bytes (13-bit ADTS length), so more than 8191 + 496 bytes without an
// end can only be a lost end, and the older payloads are dropped. A frame whose ADTS length
// is missing, or longer than the bytes joined for it, is delivered empty.
#include <cstddef>
#include <cstdint>
#include <vector>

class AudioFragmentAssembler {
public:
    static constexpr uint32_t SLOT_SIZE = 512;
    static constexpr uint32_t HEADER_SIZE = 16;
    static constexpr uint32_t PAYLOAD_SIZE = SLOT_SIZE - HEADER_SIZE;
    static constexpr size_t MAX_PENDING = 8191 + PAYLOAD_SIZE;

    enum Position_e : uint8_t { POSITION_WHOLE = 0, POSITION_FIRST = 1, POSITION_MIDDLE = 2, POSITION_LAST = 3 };

    struct Slot_t {
        uint32_t timestampWord = 0;
        uint8_t counter = 0; // 6 bits
        Position_e position = POSITION_WHOLE;
    };

    struct Result_t {
        bool frameComplete = false;
        bool continuityBreak = false;
        uint8_t counter = 0;
        uint8_t lastCounter = 0; // the counter before this slot
        bool pendingDropped = false;
        bool frameTooShort = false; // ADTS length beyond the joined bytes
    };

    static Slot_t ParseSlot(const uint8_t* slot);
    // The 13-bit ADTS aac_frame_length when data holds more than 6 bytes and starts with
    // 0xFF 0xF1; otherwise 0.
    static uint32_t GetFrameSize(const uint8_t* data, size_t size);

    // Takes one whole slot (SLOT_SIZE bytes). When it ends a frame, frame holds the frame
    // (empty when it has no usable ADTS length) and the pending list is empty again.
    Result_t Add(const uint8_t* slot, std::vector<uint8_t>& frame);
    // Forgets the payloads of the frame being collected.
    void Drop() { m_Pending.clear(); }
    size_t PendingBytes() const { return m_Pending.size(); }

    // Test-only: the process-wide last counter back to 0.
    static void ResetProcessState();

private:
    std::vector<uint8_t> m_Pending;
};
