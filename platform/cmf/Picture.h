#pragma once
// A picture: its description, its time stamp and up to three planes (channels). Copies
// share description and planes unless asked to copy them; an empty picture has no
// description.
#include "cmf/Pcr.h"
#include "cmf/PictureChannel.h"
#include "cmf/PictureInfo.h"
#include "xp/CSlice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Cmf {

class Picture {
public:
    static constexpr size_t MAX_CHANNELS = 3;

    // Empty.
    Picture() = default;
    // A description and a time stamp. With allocatePlanes the picture gets zeroed planes of
    // its own as GetPlaneLayout lays them out; without, it has no planes (as a hardware
    // picture, whose description carries the buffer).
    Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts, bool allocatePlanes = false);
    // Planes given as byte slices with their line sizes; a slice without a buffer leaves
    // that channel empty.
    Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts,
            const std::array<XP::CByteSlice, MAX_CHANNELS>& planes, const std::array<size_t, MAX_CHANNELS>& lineSizes);
    Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts,
            const std::array<PictureChannel, MAX_CHANNELS>& channels);
    // A copy that has its own description (copyInfo) and its own plane bytes (copyData)
    // instead of sharing them.
    Picture(const Picture& other, bool copyInfo, bool copyData);

    Picture(const Picture&) = default;
    Picture& operator=(const Picture&) = default;
    Picture(Picture&&) = default;
    Picture& operator=(Picture&&) = default;
    ~Picture() = default;

    bool IsEmpty() const { return !m_Info; }
    const std::shared_ptr<PictureInfo_t>& GetInfo() const { return m_Info; }
    uint64_t GetWidth() const { return m_Info ? m_Info->width : 0; }
    uint64_t GetHeight() const { return m_Info ? m_Info->height : 0; }
    const Pcr& GetPts() const { return m_Pts; }
    void SetPts(const Pcr& pts) { m_Pts = pts; }

    // An empty channel for an index at or beyond MAX_CHANNELS.
    const PictureChannel& GetChannel(size_t index) const;
    size_t GetChannelSize(size_t index) const { return GetChannel(index).Size(); }
    size_t GetChannelLineSize(size_t index) const { return GetChannel(index).LineSize(); }
    // Samples in one line of the channel, from the description: as GetPlaneLayout gives
    // them; for a format it does not lay out, the width for channel 0 and 0 for the others.
    uint64_t GetChannelLineSampleSize(size_t index) const;

private:
    std::shared_ptr<PictureInfo_t> m_Info;
    Pcr m_Pts;
    std::array<PictureChannel, MAX_CHANNELS> m_Channels;
};

} // namespace Cmf
