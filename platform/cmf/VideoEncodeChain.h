#pragma once
// Encodes pictures into still JPEG images on libavcodec's MJPEG encoder. PutPicture encodes
// one picture and hands the resulting access unit (one complete JPEG image) to every
// subscriber, synchronously on the caller's thread, after the chain's lock is released. The
// encoder is opened at the first picture and again whenever the picture's size or format
// changes. Planar 8-bit 4:2:0, 4:2:2 and 4:4:4 pictures are taken; their samples are coded
// as they are (no range conversion).
#include "cmf/Picture.h"
#include "cmf/VideoAccessUnit.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstdint>
#include <mutex>

namespace log4cpp {
class Category;
}
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Cmf {

class VideoEncodeChain {
public:
    // The configuration record. Word 0 names the codec: 1 is JPEG (the only one here); the
    // other words are carried and must be 0.
    struct Config_t {
        uint32_t codec = 0;
        uint32_t words[7] = {};
    };
    static constexpr uint32_t CODEC_JPEG = 1;
    // JPEG quantiser scale (2 best - 31 worst).
    static constexpr int QUALITY = 3;

    using AccessUnitFunctor = XP::CFunctor<void(const VideoAccessUnit&)>;

    VideoEncodeChain();
    ~VideoEncodeChain();
    VideoEncodeChain(const VideoEncodeChain&) = delete;
    VideoEncodeChain& operator=(const VideoEncodeChain&) = delete;

    // False (and pictures dropped) for a codec other than JPEG.
    bool Configure(const Config_t& config);

    void SubscribeAccessUnit(const AccessUnitFunctor& subscriber) { m_Subscribers.Subscribe(subscriber); }
    void UnsubscribeAccessUnit(const AccessUnitFunctor& subscriber) { m_Subscribers.Unsubscribe(subscriber); }

    // Encodes one picture; false when no image was handed out (not configured, a format the
    // encoder does not take, planes smaller than the description, an encoder failure).
    bool PutPicture(const Picture& picture);

private:
    bool Open(const PictureInfo_t& info, int avFormat);
    void Close();
    bool Encode(const Picture& picture, VideoAccessUnit& unit);

    log4cpp::Category& m_Log;
    std::mutex m_Lock;
    bool m_Configured = false;
    AVCodecContext* m_Context = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    PictureInfo_t m_Opened;
    int64_t m_NextPts = 0;
    XP::CDelegate<void(const VideoAccessUnit&)> m_Subscribers;
};

} // namespace Cmf
