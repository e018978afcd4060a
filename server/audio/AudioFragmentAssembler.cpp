/*
 * Turns logic receive slots into ADTS frames: ParseSlot splits a slot's header, and Add checks
 * continuity, appends the payload and, on a closing slot, trims the joined bytes to the length
 * GetFrameSize reads.
 */
#include "audio/AudioFragmentAssembler.h"

#include <atomic>

namespace {

constexpr uint32_t TIMESTAMP_WORD_OFFSET = 8;
constexpr uint32_t CONTROL_OFFSET = 15;
constexpr uint8_t COUNTER_MASK = 0x3F;
constexpr uint8_t POSITION_MASK = 0x03;
constexpr size_t ADTS_MIN_BYTES = 7;

// Shared by every assembler instance; exchange keeps each read-and-replace of the counter one
// step.
std::atomic<uint8_t> g_LastCounter{0};

} // namespace

AudioFragmentAssembler::Slot_t AudioFragmentAssembler::ParseSlot(const uint8_t* slot)
{
    const uint8_t* w = slot + TIMESTAMP_WORD_OFFSET;
    Slot_t s;
    s.timestampWord =
        static_cast<uint32_t>(w[0]) << 24 | static_cast<uint32_t>(w[1]) << 16 | static_cast<uint32_t>(w[2]) << 8 | w[3];
    // For example, a control byte of 0xB7 gives counter 45 and position 3 (last).
    s.counter = slot[CONTROL_OFFSET] >> 2;
    s.position = static_cast<Position_e>(slot[CONTROL_OFFSET] & POSITION_MASK);
    return s;
}

uint32_t AudioFragmentAssembler::GetFrameSize(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < ADTS_MIN_BYTES || data[0] != 0xFF || data[1] != 0xF1) {
        return 0;
    }
    // Example: bytes 3-5 of 0x01, 0x00, 0x20 give 2048 + 0 + 1 = 2049.
    return static_cast<uint32_t>(data[3] & 0x03) << 11 | static_cast<uint32_t>(data[4]) << 3 | data[5] >> 5;
}

AudioFragmentAssembler::Result_t AudioFragmentAssembler::Add(const uint8_t* slot, std::vector<uint8_t>& frame)
{
    const Slot_t s = ParseSlot(slot);
    Result_t r;
    r.counter = s.counter;
    // Stored even on a break, so the next slot is checked against this one.
    r.lastCounter = g_LastCounter.exchange(s.counter);
    // The counter wraps in six bits: after 63 the expected value is 0.
    r.continuityBreak = s.counter != ((r.lastCounter + 1) & COUNTER_MASK);

    if (m_Pending.size() + PAYLOAD_SIZE > MAX_PENDING) {
        m_Pending.clear();
        r.pendingDropped = true;
    }
    m_Pending.insert(m_Pending.end(), slot + HEADER_SIZE, slot + SLOT_SIZE);
    // Whole (0) and last (3) both close a frame.
    if (s.position == POSITION_FIRST || s.position == POSITION_MIDDLE) {
        return r;
    }
    r.frameComplete = true;
    // Gives 0 without an ADTS sync, so the frame comes back empty.
    const uint32_t length = GetFrameSize(m_Pending.data(), m_Pending.size());
    frame.clear();
    if (length > m_Pending.size()) {
        r.frameTooShort = true;
    } else {
        frame.assign(m_Pending.begin(), m_Pending.begin() + length);
    }
    m_Pending.clear();
    return r;
}

void AudioFragmentAssembler::ResetProcessState()
{
    g_LastCounter = 0;
}
