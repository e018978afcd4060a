/*
 * Scans a growing buffer with two states. Outside a unit it drops markers, zeros and stray bytes
 * until a start code; inside one it collects bytes until the next 00 00 00 or 00 00 01. Feed
 * appends new bytes and steps until a step neither moves nor changes state, then erases what was
 * consumed, so a partial marker or unit waits for the next Feed. EndUnit decides for each finished
 * unit whether it is filler or goes to the sink.
 */
#include "simlogic/TxRingReaderModelParser.h"

#include <algorithm>
#include <cstring>

namespace SimLogic {

namespace {

constexpr uint8_t MARKER_HEAD[] = {0x00, 0x00, 0x01, 0x0C, 0xAB, 0xCD, 0xEF, 0x80};
constexpr uint8_t START_CODE[] = {0x00, 0x00, 0x01};
constexpr size_t START_CODE_SIZE = sizeof(START_CODE);

constexpr uint8_t AVC_FILLER_HEADER = 0x0C;            // nal_ref_idc 0, type 12
constexpr uint8_t HEVC_FILLER_HEADER[] = {0x4C, 0x01}; // type 38, layer 0, temporal id + 1 = 1
constexpr uint8_t STOP_BIT = 0x80;

// Filler payload is the stop byte preceded only by 0xFF or 0xEE bytes; an empty payload is not
// filler.
bool IsFillerPayload(const uint8_t* payload, size_t size)
{
    if (size == 0 || payload[size - 1] != STOP_BIT) {
        return false;
    }
    return std::all_of(payload, payload + size - 1, [](uint8_t b) { return b == 0xFF || b == 0xEE; });
}

} // namespace

TxRingReaderModelParser::TxRingReaderModelParser(Sink sink) : m_Sink(std::move(sink))
{
}

bool TxRingReaderModelParser::IsFiller(const uint8_t* nal, size_t size)
{
    // A unit of only its header byte or bytes has an empty payload, so it is not taken as filler.
    if (size >= 1 && nal[0] == AVC_FILLER_HEADER && IsFillerPayload(nal + 1, size - 1)) {
        return true;
    }
    return size >= 2 && nal[0] == HEVC_FILLER_HEADER[0] && nal[1] == HEVC_FILLER_HEADER[1] &&
           IsFillerPayload(nal + 2, size - 2);
}

void TxRingReaderModelParser::Reset()
{
    m_Buffer.clear();
    m_Unit.clear();
    m_Inside = false;
}

void TxRingReaderModelParser::Feed(const uint8_t* data, size_t size)
{
    m_Buffer.insert(m_Buffer.end(), data, data + size);
    size_t i = 0;
    for (;;) {
        const bool wasInside = m_Inside;
        const size_t next = m_Inside ? StepInside(i) : StepOutside(i);
        // A state change at the same position, as when StepInside ends a unit at a start code,
        // must still loop; only a step that does neither stops it.
        if (next == i && wasInside == m_Inside) {
            break; // more bytes needed
        }
        i = next;
    }
    // Bytes inside a unit are already copied to m_Unit, so only the undecided tail stays buffered.
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(i));
}

// Between units: markers, padding zeros and stray bytes are passed over until a start code.
// Returns the new position; the same position when more bytes are needed.
size_t TxRingReaderModelParser::StepOutside(size_t i)
{
    const size_t left = m_Buffer.size() - i;
    const uint8_t* at = m_Buffer.data() + i;
    if (left >= sizeof(MARKER_HEAD) && std::memcmp(at, MARKER_HEAD, sizeof(MARKER_HEAD)) == 0) {
        // A marker head with fewer than MARKER_SIZE bytes after it waits whole rather than being
        // read as a unit.
        if (left < MARKER_SIZE) {
            return i;
        }
        ++m_Markers;
        return i + MARKER_SIZE;
    }
    if (left < sizeof(MARKER_HEAD)) {
        // Too few bytes to tell a marker from a unit yet.
        return i;
    }
    if (at[0] != 0) {
        ++m_Stray;
        return i + 1;
    }
    // left is at least the marker head's size here, so at[1] and at[2] are buffered; a lone zero
    // is padding and is skipped without being counted.
    if (at[1] == 0 && at[2] == 1) {
        m_Unit.assign(START_CODE, START_CODE + START_CODE_SIZE);
        m_Inside = true;
        return i + START_CODE_SIZE;
    }
    return i + 1;
}

// Inside a unit: bytes are collected until 00 00 00 or 00 00 01, which end it.
size_t TxRingReaderModelParser::StepInside(size_t i)
{
    const size_t end = m_Buffer.size();
    size_t j = i;
    while (j + START_CODE_SIZE <= end) {
        // The terminating zeros are not consumed, so the next StepOutside sees them as padding or
        // as the next start code.
        if (m_Buffer[j] == 0 && m_Buffer[j + 1] == 0 && m_Buffer[j + 2] <= 1) {
            m_Unit.insert(m_Unit.end(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(i),
                          m_Buffer.begin() + static_cast<std::ptrdiff_t>(j));
            EndUnit();
            return j;
        }
        ++j;
    }
    // No end was found: everything but the last two bytes joins the unit, and those two, which may
    // begin the terminating sequence, are checked again after the next Feed.
    m_Unit.insert(m_Unit.end(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(i),
                  m_Buffer.begin() + static_cast<std::ptrdiff_t>(j));
    return j;
}

void TxRingReaderModelParser::EndUnit()
{
    m_Inside = false;
    // m_Unit holds at least the start code here; a unit with nothing after its start code is
    // dropped without being counted.
    if (IsFiller(m_Unit.data() + START_CODE_SIZE, m_Unit.size() - START_CODE_SIZE)) {
        ++m_Fillers;
    } else if (m_Unit.size() > START_CODE_SIZE && m_Sink) {
        m_Sink(m_Unit.data(), m_Unit.size());
    }
    m_Unit.clear();
}

} // namespace SimLogic
