/*
 * Converts one sound block between 32-bit integer and planar float samples with a libswresample
 * context made for that block. Both sides use a mono layout at the block's own rate, so the
 * context changes only the sample format. Each channel is passed through the same context as its
 * own single plane. The context is freed before returning, so no state carries over from one block
 * to the next.
 */
#include "audio/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace PcmConverter {

namespace {

// The tick rate in which the converter's delay is requested, the same 90 kHz scale as the block's
// time stamp.
constexpr int64_t PTS_BASE = 90000;

} // namespace

Cmf::Sound Convert(const Cmf::Sound& input, Direction_e direction, bool& setupFailed)
{
    setupFailed = false;
    if (!input.IsValid()) {
        return {};
    }
    const Cmf::SoundInfo_t info = input.GetInfo();
    const int rate = static_cast<int>(info.sampleRate);
    // The direction decides which side is S32; the other side is FLTP.
    const AVSampleFormat from = direction == INT32_TO_FLOAT ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_FLTP;
    const AVSampleFormat to = direction == INT32_TO_FLOAT ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S32;
    AVChannelLayout outLayout;
    AVChannelLayout inLayout;
    // Both layouts are mono because every channel is converted on its own as a single plane.
    av_channel_layout_default(&outLayout, 1);
    av_channel_layout_default(&inLayout, 1);
    SwrContext* converter = nullptr;
    const int allocated = swr_alloc_set_opts2(&converter, &outLayout, to, rate, &inLayout, from, rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    // Every setup failure ends here; swr_free accepts a context that was never allocated.
    if (allocated < 0 || !converter || swr_init(converter) < 0) {
        swr_free(&converter);
        setupFailed = true;
        return {};
    }
    // Subtracted from the input stamp; a new context reports 0, so a stamp of 9000 stays 9000.
    const uint64_t delay = static_cast<uint64_t>(swr_get_delay(converter, PTS_BASE));
    Cmf::Sound output(input.GetSampleCount(), info, Cmf::Pcr(input.GetPts().GetValue() - delay, 0));
    const int count = static_cast<int>(input.GetSampleCount());
    for (size_t i = 0; i < input.GetChannelCount() && i < output.GetChannelCount(); ++i) {
        const std::span<const int32_t> in = input.GetChannel(i);
        const std::span<int32_t> out = output.GetChannel(i);
        // Float results are written into the int32 storage; both formats use four bytes per
        // sample.
        const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in.data())};
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        (void)swr_convert(converter, outPlanes, count, inPlanes, count);
    }
    swr_free(&converter);
    return output;
}

} // namespace PcmConverter
