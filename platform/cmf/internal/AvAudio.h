#pragma once
// Internal to the audio chains; other code does not use it. Owning pointers for the FFmpeg
// objects the chains keep, and the one way they make a converter. Any thread; each object
// belongs to the thread that uses it.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace Cmf::internal {

struct AvCodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AvAudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using AvAudioFifoPtr = std::unique_ptr<AVAudioFifo, AvAudioFifoFree>;

// FFmpeg's text for an error code.
std::string GetAvErrorText(int error);

// A converter to planar float of outChannels (their default layout) at outRate, from the given
// layout, format and rate; null (errorText set) when FFmpeg refuses it.
SwrPtr MakePlanarFloatConverter(int outChannels, int outRate, const AVChannelLayout& inLayout, AVSampleFormat inFormat,
                                int inRate, std::string& errorText);

} // namespace Cmf::internal
