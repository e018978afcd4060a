#pragma once
// The framework's video decoder interface: configure, feed access units, receive pictures.
// The framework itself keeps the delay and dropped-frame subscriber lists, which
// implementations fire from their decode thread; subscribing is safe from any thread.
#include "cmf/Pcr.h"
#include "cmf/Picture.h"
#include "cmf/VideoAccessUnit.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstdint>

namespace Cmf {

class VideoDecoder {
public:
    // The framework's own part of a decoder configuration; implementations derive richer
    // records from it and recognise them by their dynamic type.
    struct Config_t {
        virtual ~Config_t() = default;
    };

    using PictureFunctor = XP::CFunctor<void(const Picture&)>;
    using DelayFunctor = XP::CFunctor<void(const Pcr&)>;
    using DroppedFramesFunctor = XP::CFunctor<void(const uint64_t&)>;

    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;
    virtual ~VideoDecoder() = default;

    virtual void Configure(const Config_t& config) = 0;
    virtual void PutAu(const VideoAccessUnit& au) = 0;
    virtual void Subscribe(const PictureFunctor& receiver) = 0;
    virtual void Unsubscribe(const PictureFunctor& receiver) = 0;
    virtual void SubscribeDelay(const DelayFunctor& receiver) { m_DelayReceivers.Subscribe(receiver); }
    virtual void UnsubscribeDelay(const DelayFunctor& receiver) { (void)m_DelayReceivers.Unsubscribe(receiver); }
    virtual void SubscribeDroppedFrames(const DroppedFramesFunctor& receiver)
    {
        m_DroppedFramesReceivers.Subscribe(receiver);
    }
    virtual void UnsubscribeDroppedFrames(const DroppedFramesFunctor& receiver)
    {
        (void)m_DroppedFramesReceivers.Unsubscribe(receiver);
    }
    // Decodes what was queued and delivers it before returning.
    virtual void Drain() = 0;
    // Whether PutAu may wait for room in the decoder's input.
    virtual void AllowInputBlocking(bool allow) = 0;

protected:
    XP::CDelegate<void(const Pcr&)> m_DelayReceivers;
    XP::CDelegate<void(const uint64_t&)> m_DroppedFramesReceivers;
};

} // namespace Cmf
