// Ten seconds of a stereo 48 kHz tone in 1024-sample blocks through AudioEncodeChain (a copy per
// block, the hand-over to the chain's thread, the fifo, AAC LC at 128 kbit/s in ADTS frames,
// delivery) against a bare libavcodec loop with the same encoder and settings that takes the
// same blocks on the calling thread and drops its packets, in one run. Both open their encoder
// once per pass and flush it at the end. Prints the blocks per second of each and the ratio
// chain / libavcodec in time: the chain's own cost.
#include "RateReporter.h"
#include "cmf/AudioEncodeChain.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint32_t SECONDS = 10;
constexpr size_t BLOCK = 1024;
constexpr uint32_t BITRATE = 128000;

// Planar float blocks of a 1 kHz tone at -20 dBFS, as the capture hands them on.
std::vector<Cmf::Sound> MakeBlocks()
{
    std::vector<Cmf::Sound> blocks;
    const size_t total = static_cast<size_t>(RATE) * SECONDS;
    for (size_t first = 0; first + BLOCK <= total; first += BLOCK) {
        Cmf::Sound sound(BLOCK, Cmf::SoundInfo_t{Cmf::SoundInfo_t::FORMAT_S32_STEREO, RATE},
                         Cmf::Pcr(first / BLOCK * 90000));
        for (size_t c = 0; c < 2; ++c) {
            auto channel = sound.GetChannel(c);
            for (size_t i = 0; i < BLOCK; ++i) {
                const float sample = 0.1f * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(first + i) / RATE);
                std::memcpy(&channel[i], &sample, sizeof(sample));
            }
        }
        blocks.push_back(sound);
    }
    return blocks;
}

struct UnitCounter {
    std::atomic<uint64_t> units{0};
    void Receive(const Cmf::AudioAccessUnit&) { ++units; }
};

void BM_AudioEncodeChain(benchmark::State& state, const std::vector<Cmf::Sound>* blocks)
{
    Cmf::AudioEncodeChain chain;
    UnitCounter counter;
    chain.Subscribe(Cmf::AudioEncodeChain::AccessUnitFunctor(&counter, &UnitCounter::Receive));
    Cmf::AudioEncodeChain::Config_t config;
    config.codec = Cmf::AudioCodecInfo_t::CODEC_AAC_ADTS;
    config.sampleRate = RATE;
    config.bitrate = BITRATE;
    for (auto _ : state) {
        if (!chain.Configure(config)) {
            state.SkipWithError("the chain has no encoder");
            break;
        }
        for (const Cmf::Sound& block : *blocks) {
            chain.PutSound(block);
        }
        chain.Drain();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks->size()));
    state.counters["units"] = static_cast<double>(counter.units.load());
}

void BM_Libavcodec(benchmark::State& state, const std::vector<Cmf::Sound>* blocks)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    uint64_t units = 0;
    for (auto _ : state) {
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context || !packet || !frame) {
            state.SkipWithError("no libavcodec AAC encoder");
            break;
        }
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = RATE;
        av_channel_layout_default(&context->ch_layout, 2);
        context->bit_rate = BITRATE;
        context->profile = FF_PROFILE_AAC_LOW;
        context->time_base = AVRational{1, static_cast<int>(RATE)};
        if (avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            state.SkipWithError("cannot open the AAC encoder");
            break;
        }
        frame->nb_samples = context->frame_size;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = RATE;
        (void)av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        (void)av_frame_get_buffer(frame, 0);
        const auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                ++units;
                av_packet_unref(packet);
            }
        };
        int64_t pts = 0;
        for (const Cmf::Sound& block : *blocks) {
            (void)av_frame_make_writable(frame);
            for (size_t c = 0; c < 2; ++c) {
                std::memcpy(frame->data[c], block.GetChannel(c).data(), BLOCK * sizeof(float));
            }
            frame->pts = pts;
            pts += BLOCK;
            (void)avcodec_send_frame(context, frame);
            drain();
        }
        (void)avcodec_send_frame(context, nullptr);
        drain();
        av_frame_unref(frame);
        avcodec_free_context(&context);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks->size()));
    state.counters["units"] = static_cast<double>(units);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

} // namespace

int main(int argc, char** argv)
{
    static const std::vector<Cmf::Sound> blocks = MakeBlocks();
    benchmark::RegisterBenchmark("AudioEncodeChain", BM_AudioEncodeChain, &blocks)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Libavcodec", BM_Libavcodec, &blocks)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double chain = reporter.Rate("AudioEncodeChain/real_time");
    const double bare = reporter.Rate("Libavcodec/real_time");
    if (chain > 0 && bare > 0) {
        std::printf("AudioEncodeChain %.0f blocks/s, libavcodec %.0f blocks/s, time ratio %.2f\n", chain, bare,
                    bare / chain);
    }
    benchmark::Shutdown();
    return 0;
}
