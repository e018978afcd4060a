#pragma once
// The framework's video encoder interface: configure, start, feed pictures, receive access
// units. Implementations state which thread delivers their access units; callbacks are
// called synchronously on it.
#include "cmf/CcPacket.h"
#include "cmf/Pcr.h"
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "cmf/VideoAccessUnit.h"
#include "cmf/VideoCodecInfo.h"
#include "xp/CFunctor.h"

#include <cstdint>

namespace Cmf {

class VideoEncoder {
public:
    // What every encoder understands; implementations derive richer records from it and
    // recognise them by their dynamic type.
    struct VideoEncoderConfig_t {
        virtual ~VideoEncoderConfig_t() = default;

        uint64_t targetBitrate = 0; // bit/s
        uint32_t maxBitrate = 0;    // bit/s
        bool gopEnabled = false;
        uint32_t gopLength = 0; // frames
        VideoCodecInfo_t::Profile_e profile = VideoCodecInfo_t::PROFILE_NONE;
        VideoCodecInfo_t::Level_e level = VideoCodecInfo_t::LEVEL_NONE;
        // Pixel format -1: no valid picture yet.
        PictureInfo_t picture;
    };

    using AccessUnitFunctor = XP::CFunctor<void(const VideoAccessUnit&)>;
    using DelayFunctor = XP::CFunctor<void(const Pcr&)>;

    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    virtual ~VideoEncoder() = default;

    virtual void Configure(const VideoEncoderConfig_t& config) = 0;
    virtual void PutPicture(const Picture& picture) = 0;
    virtual void ReceiveCc(const CcPacket_t& packet) = 0;
    virtual void Subscribe(const AccessUnitFunctor& receiver) = 0;
    virtual void Unsubscribe(const AccessUnitFunctor& receiver) = 0;
    virtual void SubscribeDelay(const DelayFunctor& receiver) = 0;
    virtual void UnsubscribeDelay(const DelayFunctor& receiver) = 0;
    virtual void Start() = 0;
    // Encodes what was queued and delivers it before returning.
    virtual void Drain() = 0;
    // Whether PutPicture may wait for room in the encoder's input.
    virtual void AllowInputBlocking(bool allow) = 0;
};

} // namespace Cmf
