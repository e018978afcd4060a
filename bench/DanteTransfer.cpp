// The Dante receiver's interleaving of 64 Rx channels in chunks of 32 samples straight out of the
// shared-memory rings (GetSamplesData), against libswresample's conversion of the same planar
// 32-bit samples into packed ones, in the same run. The ratio is the receiver's own cost per
// chunk against the library a developer would reach for instead.
#include "RateReporter.h"
#include "audio/DanteAudioReceiver.h"
#include "simdante/DanteProcess.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t CHANNELS = 64;
constexpr uint32_t CHUNK = 32;
constexpr uint32_t RING = 4800;

SimDante::DanteProcess::Layout_t BenchLayout()
{
    SimDante::DanteProcess::Layout_t layout;
    layout.name = "swbench" + std::to_string(getpid());
    layout.timing = SimDante::DanteProcess::TIMING_NONE;
    layout.txChannels = 0;
    layout.rxChannels = CHANNELS;
    layout.samplesPerChannel = RING;
    layout.samplesPerPeriod = CHUNK;
    return layout;
}

// A ring's worth of the Dante side's samples, and a receiver connected to them.
struct DanteRig {
    DanteRig() : sim(BenchLayout()), receiver(BenchLayout().name)
    {
        sim.Advance(RING / CHUNK);
        sim.SetPeriodCount(0);
        ok = sim.GetError() == 0 && receiver.Connect() == 0;
        receiver.Reset();
    }
    SimDante::DanteProcess sim;
    DanteAudioReceiver receiver;
    bool ok = false;
};

void BM_DanteReceiverInterleave(benchmark::State& state)
{
    DanteRig rig;
    if (!rig.ok) {
        state.SkipWithError("no Dante stand-in");
        return;
    }
    for (auto _ : state) {
        DanteAudio::Blocks_t blocks = rig.receiver.GetSamplesData(CHUNK);
        if (blocks.empty()) {
            rig.receiver.Reset(); // the ring's end: start again from the position (0)
            blocks = rig.receiver.GetSamplesData(CHUNK);
        }
        benchmark::DoNotOptimize(blocks.front().Data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CHANNELS * CHUNK);
}

void BM_SwresamplePlanarToPacked(benchmark::State& state)
{
    DanteRig rig;
    if (!rig.ok) {
        state.SkipWithError("no Dante stand-in");
        return;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, CHANNELS);
    SwrContext* swr = nullptr;
    const int made =
        swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S32, 48000, &layout, AV_SAMPLE_FMT_S32P, 48000, 0, nullptr);
    if (made < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        state.SkipWithError("swr_init failed");
        return;
    }
    // The same rings the receiver reads, by the same channel pointers.
    Dante::Buffers buffers;
    if (buffers.connect(BenchLayout().name, false) != 0) {
        swr_free(&swr);
        state.SkipWithError("no Dante stand-in");
        return;
    }
    std::vector<int32_t> packed(size_t{CHANNELS} * CHUNK);
    std::vector<const uint8_t*> planes(CHANNELS);
    uint32_t position = 0;
    for (auto _ : state) {
        if (position + CHUNK > RING) {
            position = 0;
        }
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            planes[c] = reinterpret_cast<const uint8_t*>(buffers.getDanteRxChannel(c) + position);
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(packed.data());
        benchmark::DoNotOptimize(swr_convert(swr, &out, CHUNK, planes.data(), CHUNK));
        position += CHUNK;
    }
    swr_free(&swr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CHANNELS * CHUNK);
}

} // namespace

BENCHMARK(BM_DanteReceiverInterleave);
BENCHMARK(BM_SwresamplePlanarToPacked);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Rate("BM_DanteReceiverInterleave");
    const double swr = reporter.Rate("BM_SwresamplePlanarToPacked");
    if (ours > 0 && swr > 0) {
        std::printf("receiver %.1f Msamples/s, libswresample %.1f Msamples/s, ratio (receiver / libswresample) %.2f\n",
                    ours / 1e6, swr / 1e6, ours / swr);
    }
    benchmark::Shutdown();
    return 0;
}
