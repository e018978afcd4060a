#pragma once
// The stream side of the ring reader model: turns the bytes the logic reads from the encoder's
// stream ring back into a plain Annex B byte stream. What the writer adds for the logic is
// dropped: the 32-byte time-stamp markers (recognised by their 8-byte head), the zero bytes of
// end markers and padding, and filler units (an H.264 or H.265 filler NAL unit whose payload is
// filler bytes and the stop bit). Every other NAL unit goes to the sink with a three-byte start
// code. A NAL unit ends at the next 00 00 00 or 00 00 01, so the last unit of what was fed waits
// for the bytes after it. One thread feeds a parser; the sink is called from Feed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace SimLogic {

class TxRingReaderModelParser {
public:
    using Sink = std::function<void(const uint8_t* data, size_t size)>;

    static constexpr size_t MARKER_SIZE = 32;

    explicit TxRingReaderModelParser(Sink sink);

    void Feed(const uint8_t* data, size_t size);
    // Forgets what was fed (a ring reset starts a new stream).
    void Reset();
    // Markers, filler units and stray bytes outside any unit dropped so far.
    uint64_t MarkersDropped() const { return m_Markers; }
    uint64_t FillersDropped() const { return m_Fillers; }
    uint64_t StrayBytes() const { return m_Stray; }

    // Whether a NAL unit (without start code) is a filler unit.
    static bool IsFiller(const uint8_t* nal, size_t size);

private:
    size_t StepOutside(size_t i);
    size_t StepInside(size_t i);
    void EndUnit();

    Sink m_Sink;
    std::vector<uint8_t> m_Buffer;
    std::vector<uint8_t> m_Unit; // NAL unit being collected, start code first
    bool m_Inside = false;
    uint64_t m_Markers = 0;
    uint64_t m_Fillers = 0;
    uint64_t m_Stray = 0;
};

} // namespace SimLogic
