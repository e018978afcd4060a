/*
 * Turns FFmpeg error codes into text and builds an initialized resampler that outputs planar float
 * at the requested rate, using the default layout for the output channel count. Any failing step
 * leaves errorText set and gives null.
 */
#include "cmf/internal/AvAudio.h"

extern "C" {
#include <libavutil/error.h>
}

namespace Cmf::internal {

std::string GetAvErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

SwrPtr MakePlanarFloatConverter(int outChannels, int outRate, const AVChannelLayout& inLayout, AVSampleFormat inFormat,
                                int inRate, std::string& errorText)
{
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    // This FFmpeg takes the layouts by pointer to non-const, so it gets a copy of the input's.
    AVChannelLayout input{};
    SwrContext* raw = nullptr;
    int error = av_channel_layout_copy(&input, &inLayout);
    if (error >= 0) {
        error =
            swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLTP, outRate, &input, inFormat, inRate, 0, nullptr);
    }
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&input);
    // Ownership passes to SwrPtr before swr_init, so a context that fails to initialize is freed
    // when converter is destroyed on the null return.
    SwrPtr converter(raw);
    if (error >= 0) {
        error = swr_init(converter.get());
    }
    if (error < 0) {
        errorText = GetAvErrorText(error);
        return nullptr;
    }
    return converter;
}

} // namespace Cmf::internal
