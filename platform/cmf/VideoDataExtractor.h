#pragma once
// Reads what an access unit of a video stream carries: its parameter sets give the codec
// information (profile, level, tier, picture size, pixel format, scan, and the frame rate of
// the sequence's VUI timing information, 0/0 without it) and its first slice the frame type.
// Each access unit is handed on as a VideoAccessUnit with the codec information in force;
// when the unit's parameter sets change that information, the new information is announced
// first.
//
// One thread calls PutAu; subscribers are called synchronously from it, without a lock held.
// Malformed parameter sets give codec information with size 0 and pixel format -1 (so a
// receiver can report the stream as unsupported); nothing is read outside the unit's bytes.
#include "cmf/AccessUnit.h"
#include "cmf/VideoAccessUnit.h"
#include "cmf/VideoCodecInfo.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstddef>
#include <cstdint>

namespace log4cpp {
class Category;
}

namespace Cmf {

class VideoDataExtractor {
public:
    using VideoAccessUnitFunctor = XP::CFunctor<void(const VideoAccessUnit&)>;
    using CodecInfoFunctor = XP::CFunctor<void(const VideoCodecInfo_t&)>;

    VideoDataExtractor(const VideoDataExtractor&) = delete;
    VideoDataExtractor& operator=(const VideoDataExtractor&) = delete;
    virtual ~VideoDataExtractor() = default;

    void PutAu(const AccessUnit& au);

    void Subscribe(const VideoAccessUnitFunctor& receiver) { m_AuReceivers.Subscribe(receiver); }
    void Unsubscribe(const VideoAccessUnitFunctor& receiver) { (void)m_AuReceivers.Unsubscribe(receiver); }
    void SubscribeCodecInfo(const CodecInfoFunctor& receiver) { m_InfoReceivers.Subscribe(receiver); }
    void UnsubscribeCodecInfo(const CodecInfoFunctor& receiver) { (void)m_InfoReceivers.Unsubscribe(receiver); }

    // The codec information last announced (the framework's defaults, with pixel format -1,
    // before any).
    const VideoCodecInfo_t& GetCodecInfo() const { return m_Info; }

protected:
    explicit VideoDataExtractor(log4cpp::Category& log);

    // Takes one NAL unit of the current access unit (header included, trailing zero bytes
    // removed). Parameter sets are stored; a changed one calls MarkParameterSetsChanged.
    virtual void ParseNal(const uint8_t* nal, size_t size) = 0;
    // The codec information of the parameter sets in force.
    virtual VideoCodecInfo_t BuildCodecInfo() const = 0;

    void MarkParameterSetsChanged() { m_ParameterSetsChanged = true; }
    // The first call per access unit wins.
    void SetFrameType(VideoAccessUnit::FrameType_e type);
    bool SliceSeen() const { return m_SliceSeen; }

    log4cpp::Category& m_Log;

private:
    XP::CDelegate<void(const VideoAccessUnit&)> m_AuReceivers;
    XP::CDelegate<void(const VideoCodecInfo_t&)> m_InfoReceivers;
    VideoCodecInfo_t m_Info;
    bool m_Announced = false;
    bool m_ParameterSetsChanged = false;
    bool m_SliceSeen = false;
    VideoAccessUnit::FrameType_e m_FrameType = VideoAccessUnit::FRAME_TYPE_NONE;
};

} // namespace Cmf
