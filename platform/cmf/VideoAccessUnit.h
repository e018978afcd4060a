#pragma once
// An access unit of a video stream, with the codec description in force for it and the
// coding type of its picture as its first slice declares it.
#include "cmf/AccessUnit.h"
#include "cmf/VideoCodecInfo.h"

#include <cstdint>

namespace Cmf {

class VideoAccessUnit : public AccessUnit {
public:
    enum FrameType_e : uint32_t {
        FRAME_TYPE_NONE = 0, // no slice seen
        FRAME_TYPE_B = 1,
        FRAME_TYPE_P = 2,
        FRAME_TYPE_I = 3,
    };

    VideoAccessUnit() = default;
    VideoAccessUnit(const AccessUnit& au, const VideoCodecInfo_t& info, FrameType_e frameType = FRAME_TYPE_NONE)
        : AccessUnit(au), m_Info(info), m_FrameType(frameType)
    {
    }

    const VideoCodecInfo_t& GetCodecInfo() const { return m_Info; }
    FrameType_e GetFrameType() const { return m_FrameType; }
    void SetFrameType(FrameType_e type) { m_FrameType = type; }

private:
    VideoCodecInfo_t m_Info;
    FrameType_e m_FrameType = FRAME_TYPE_NONE;
};

} // namespace Cmf
