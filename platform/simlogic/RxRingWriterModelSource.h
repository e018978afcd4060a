#pragma once
// The stream the receive-ring writer model plays: an H.264 or H.265 Annex B byte stream cut
// into access units by the media framework's defragmenter, with the frame rate its sequence
// parameter set announces (or the one given). Each access unit splits further into its NAL
// units, every unit keeping the start code in front of it, so that the units of all access
// units laid end to end give back the source bytes from its first start code on.
//
// Plain data after Load: built and read by one thread at a time (the model's writer lock).
#include "cmf/PictureInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SimLogic {

class RxRingWriterModelSource {
public:
    // One access unit: its bytes and where each NAL unit (start code included) begins.
    struct AccessUnit_t {
        std::vector<uint8_t> bytes;
        std::vector<size_t> unitStarts;
    };

    // Cuts the stream; false (and nothing kept) when it holds no access unit.
    bool Load(const std::vector<uint8_t>& stream, bool hevc);
    // The same from a file; false when it cannot be read or holds no access unit.
    bool LoadFile(const std::string& path, bool hevc);

    size_t Size() const { return m_Units.size(); }
    const AccessUnit_t& At(size_t index) const { return m_Units[index]; }
    // The stream's frame rate, 0/1 when its parameter sets carry none.
    Cmf::PictureInfo_t::Rational_t FrameRate() const { return m_FrameRate; }

    // Where the NAL units of bytes begin: at each start code, a four-byte one from its first
    // zero. Bytes before the first start code belong to no unit.
    static std::vector<size_t> FindUnitStarts(const std::vector<uint8_t>& bytes);

private:
    std::vector<AccessUnit_t> m_Units;
    Cmf::PictureInfo_t::Rational_t m_FrameRate{0, 1};
};

} // namespace SimLogic
