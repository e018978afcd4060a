/*
 * Turns pictures into standalone JPEG access units with libavcodec's MJPEG encoder. PutPicture
 * checks the picture, opens an encoder to match its size and format when needed, lends its planes
 * to a frame, reads one packet back and wraps it as an I-frame unit. Open creates the context,
 * frame and packet together, and Close frees all three and resets the opened description and stamp
 * counter, so after any failure the next picture opens afresh.
 */
#include "cmf/VideoEncodeChain.h"

#include <log4cpp/Category.hh>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace Cmf {

namespace {

// JPEG's own full-range names: the samples are written as they come, these formats only
// tell the encoder the chroma layout without asking for a nonstandard-range compliance mode.
AVPixelFormat JpegFormat(PictureInfo_t::PixelFormat_e format)
{
    // Any other format gives AV_PIX_FMT_NONE, which Encode rejects before opening anything.
    switch (format) {
    case PictureInfo_t::PIXEL_FORMAT_I420: return AV_PIX_FMT_YUVJ420P;
    case PictureInfo_t::PIXEL_FORMAT_I422: return AV_PIX_FMT_YUVJ422P;
    case PictureInfo_t::PIXEL_FORMAT_I444: return AV_PIX_FMT_YUVJ444P;
    default: return AV_PIX_FMT_NONE;
    }
}

} // namespace

VideoEncodeChain::VideoEncodeChain() : m_Log(log4cpp::Category::getInstance("sw.cmf.VideoEncodeChain"))
{
}

VideoEncodeChain::~VideoEncodeChain()
{
    Close();
}

bool VideoEncodeChain::Configure(const Config_t& config)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The next picture then opens a fresh encoder, and a refused codec leaves none open.
    Close();
    m_Configured = config.codec == CODEC_JPEG;
    if (!m_Configured) {
        m_Log.warn("codec %u is not encoded here", config.codec);
    }
    return m_Configured;
}

bool VideoEncodeChain::PutPicture(const Picture& picture)
{
    VideoAccessUnit unit;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Encoding happens under the lock and the subscribers are called after it is released, so
        // a subscriber can call back into the chain without blocking on the non-recursive mutex.
        if (!m_Configured || picture.IsEmpty() || !Encode(picture, unit)) {
            return false;
        }
    }
    m_Subscribers.Fire(unit);
    return true;
}

void VideoEncodeChain::Close()
{
    // These libav free functions accept null and set the pointer to null, so Close can run on a
    // partly opened or already closed chain.
    avcodec_free_context(&m_Context);
    av_frame_free(&m_Frame);
    av_packet_free(&m_Packet);
    m_Opened = PictureInfo_t();
    m_NextPts = 0;
}

bool VideoEncodeChain::Open(const PictureInfo_t& info, int avFormat)
{
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        m_Log.error("no MJPEG encoder");
        return false;
    }
    m_Context = avcodec_alloc_context3(codec);
    m_Frame = av_frame_alloc();
    m_Packet = av_packet_alloc();
    if (!m_Context || !m_Frame || !m_Packet) {
        Close();
        return false;
    }
    m_Context->width = static_cast<int>(info.width);
    m_Context->height = static_cast<int>(info.height);
    m_Context->pix_fmt = static_cast<AVPixelFormat>(avFormat);
    m_Context->time_base = AVRational{1, 25};
    // Fixed-quantiser mode: every image is coded at scale QUALITY, given as lambda FF_QP2LAMBDA *
    // 3, instead of to a bitrate.
    m_Context->flags |= AV_CODEC_FLAG_QSCALE;
    m_Context->global_quality = FF_QP2LAMBDA * QUALITY;
    const int result = avcodec_open2(m_Context, codec, nullptr);
    if (result < 0) {
        m_Log.error("can't open the MJPEG encoder for %s (%d)", GetPictureInfoString(info).c_str(), result);
        Close();
        return false;
    }
    m_Opened = info;
    return true;
}

bool VideoEncodeChain::Encode(const Picture& picture, VideoAccessUnit& unit)
{
    const PictureInfo_t& info = *picture.GetInfo();
    const AVPixelFormat format = info.pixelFormat.hardware ? AV_PIX_FMT_NONE : JpegFormat(info.pixelFormat.format);
    const PlaneLayout_t layout = GetPlaneLayout(info);
    if (format == AV_PIX_FMT_NONE || layout.count != 3 || info.width == 0 || info.height == 0 || info.width > 16384 ||
        info.height > 16384) {
        m_Log.warn("can't encode %s", GetPictureInfoString(info).c_str());
        return false;
    }
    for (uint32_t i = 0; i < layout.count; ++i) {
        const PictureChannel& channel = picture.GetChannel(i);
        // A plane needs lines-1 full strides plus one visible row. For example, 1080 lines of 1920
        // bytes at stride 2048 need 2048*1079+1920 = 2211712 bytes.
        if (channel.IsEmpty() || channel.LineSize() < layout.lineSize[i] ||
            channel.Size() < channel.LineSize() * (layout.lines[i] - 1) + layout.lineSize[i]) {
            m_Log.warn("picture planes smaller than %s", GetPictureInfoString(info).c_str());
            return false;
        }
    }
    // The encoder is reopened only when there is no context or when size or pixel format differ
    // from what it was opened for.
    if (!m_Context || m_Opened.width != info.width || m_Opened.height != info.height ||
        m_Opened.pixelFormat != info.pixelFormat) {
        if (!Open(info, format)) {
            return false;
        }
    }

    av_frame_unref(m_Frame);
    m_Frame->format = format;
    m_Frame->width = static_cast<int>(info.width);
    m_Frame->height = static_cast<int>(info.height);
    m_Frame->quality = FF_QP2LAMBDA * QUALITY;
    // The encoder refuses a stamp that does not grow; the pictures' own stamps may repeat.
    m_Frame->pts = m_NextPts++;
    for (uint32_t i = 0; i < layout.count; ++i) {
        // The encoder only reads the planes: they are lent, not copied.
        m_Frame->data[i] = picture.GetChannel(i).Data();
        m_Frame->linesize[i] = static_cast<int>(picture.GetChannelLineSize(i));
    }
    int result = avcodec_send_frame(m_Context, m_Frame);
    // The lent pointers are cleared right after sending, so the reused frame never points at a
    // picture the caller may free.
    for (uint32_t i = 0; i < layout.count; ++i) {
        m_Frame->data[i] = nullptr;
    }
    if (result >= 0) {
        // MJPEG codes each frame on its own, so its packet is asked for at once. Any negative
        // result counts as a failure.
        result = avcodec_receive_packet(m_Context, m_Packet);
    }
    if (result < 0) {
        m_Log.error("MJPEG encode failed (%d)", result);
        // A failed encoder may hold state that breaks the next image: open it afresh.
        Close();
        return false;
    }
    VideoCodecInfo_t codecInfo;
    codecInfo.picture = info;
    const XP::CByteSlice bytes(m_Packet->data, static_cast<size_t>(m_Packet->size));
    // Every JPEG stands alone, so each unit is an I-frame stamped with the picture's time for both
    // stamps. Profile, level and tier stay NONE.
    unit = VideoAccessUnit(AccessUnit(bytes, picture.GetPts(), picture.GetPts()), codecInfo,
                           VideoAccessUnit::FRAME_TYPE_I);
    av_packet_unref(m_Packet);
    return true;
}

} // namespace Cmf
