/*
 * Builds pictures from a description plus planes, which are allocated from GetPlaneLayout, handed
 * in as slices or channels, or shared with another picture and deep-copied on request.
 */
#include "cmf/Picture.h"

#include <utility>

namespace Cmf {

Picture::Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts, bool allocatePlanes)
    : m_Info(std::move(info)), m_Pts(pts)
{
    if (!allocatePlanes || !m_Info) {
        return;
    }
    const PlaneLayout_t layout = GetPlaneLayout(*m_Info);
    // Each plane gets lineSize times lines bytes; I420 at 4x2 gets 8 bytes for Y and 2 each for U
    // and V. A hardware format, or one GetPlaneLayout does not lay out, has a count of 0 and gets
    // no planes.
    for (uint32_t plane = 0; plane < layout.count && plane < MAX_CHANNELS; ++plane) {
        m_Channels[plane] =
            PictureChannel::Allocate(layout.lineSize[plane] * layout.lines[plane], layout.lineSize[plane]);
    }
}

Picture::Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts,
                 const std::array<XP::CByteSlice, MAX_CHANNELS>& planes,
                 const std::array<size_t, MAX_CHANNELS>& lineSizes)
    : m_Info(std::move(info)), m_Pts(pts)
{
    for (size_t i = 0; i < MAX_CHANNELS; ++i) {
        m_Channels[i] = PictureChannel(planes[i], lineSizes[i]);
    }
}

Picture::Picture(std::shared_ptr<PictureInfo_t> info, const Pcr& pts,
                 const std::array<PictureChannel, MAX_CHANNELS>& channels)
    : m_Info(std::move(info)), m_Pts(pts), m_Channels(channels)
{
}

Picture::Picture(const Picture& other, bool copyInfo, bool copyData) : Picture(other)
{
    // The delegated copy constructor first makes everything shared. A cloned description and
    // copied plane bytes then replace the shared ones as requested.
    if (copyInfo && m_Info) {
        m_Info = m_Info->Clone();
    }
    if (copyData) {
        for (PictureChannel& channel : m_Channels) {
            channel = channel.Copy();
        }
    }
}

const PictureChannel& Picture::GetChannel(size_t index) const
{
    static const PictureChannel EMPTY;
    return index < MAX_CHANNELS ? m_Channels[index] : EMPTY;
}

uint64_t Picture::GetChannelLineSampleSize(size_t index) const
{
    if (!m_Info || index >= MAX_CHANNELS) {
        return 0;
    }
    const PlaneLayout_t layout = GetPlaneLayout(*m_Info);
    if (layout.count == 0) {
        return index == 0 ? m_Info->width : 0;
    }
    return index < layout.count ? layout.lineSamples[index] : 0;
}

} // namespace Cmf
