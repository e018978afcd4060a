/*
 * Passes each NAL unit of an access unit to the codec-specific ParseNal, announces codec
 * information that changed, then forwards the unit with the information and frame type in force.
 */
#include "cmf/VideoDataExtractor.h"

#include "cmf/internal/BitReader.h"

#include <log4cpp/Category.hh>

namespace Cmf {

VideoDataExtractor::VideoDataExtractor(log4cpp::Category& log) : m_Log(log)
{
}

void VideoDataExtractor::PutAu(const AccessUnit& au)
{
    // Per-unit state is reset first, so a unit with no data or no slice goes out as
    // FRAME_TYPE_NONE with the previous information.
    m_ParameterSetsChanged = false;
    m_SliceSeen = false;
    m_FrameType = VideoAccessUnit::FRAME_TYPE_NONE;
    if (au.GetData() != nullptr) {
        internal::ForEachNal(au.GetData(), au.GetSize(),
                             [this](const uint8_t* nal, size_t size) { ParseNal(nal, size); });
    }
    if (m_ParameterSetsChanged) {
        const VideoCodecInfo_t info = BuildCodecInfo();
        // Identical parameter sets sent again stay silent; only the first build or a real
        // difference is announced.
        if (!m_Announced || info != m_Info) {
            m_Info = info;
            m_Announced = true;
            if (m_Log.isDebugEnabled()) {
                m_Log.debug("%s()%d: codec information %s", __func__, __LINE__, GetVideoCodecInfoString(info).c_str());
            }
            m_InfoReceivers.Fire(m_Info);
        }
    }
    // Forwarded after any announcement, so information receivers hear of a change before the first
    // unit that carries it.
    m_AuReceivers.Fire(VideoAccessUnit(au, m_Info, m_FrameType));
}

void VideoDataExtractor::SetFrameType(VideoAccessUnit::FrameType_e type)
{
    if (!m_SliceSeen) {
        m_SliceSeen = true;
        m_FrameType = type;
    }
}

} // namespace Cmf
