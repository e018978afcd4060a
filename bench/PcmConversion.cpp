// The PCM FIFO paths' sample conversion of one 2 x 1024-sample block (21.3 ms at 48 kHz), both
// ways, as built: a mono libswresample converter made, used for each channel and freed for every
// block (BM_PerBlockInt32ToFloat, BM_PerBlockFloatToInt32). The reference in the same run keeps
// one converter per direction for all blocks and converts the same blocks into the same output
// (BM_KeptInt32ToFloat, BM_KeptFloatToInt32); the ratio is what making a converter per block
// costs. After the run the times per block and the ratios are printed.
#include "audio/PcmConverter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SAMPLES = 1024;
constexpr uint32_t RATE = 48000;
// 1e6 × 1024 / 48000 = 21333.3 us, the real time one block of audio lasts.
constexpr double BLOCK_PERIOD_US = 1e6 * SAMPLES / RATE;

Cmf::Sound IntBlock()
{
    // A sine of peak 2^22 shifted up 8 bits peaks near 2^30, half of int32 full scale; channel 1
    // is channel 0 negated.
    Cmf::Sound sound(SAMPLES, {1, RATE}, Cmf::Pcr(0));
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        const auto value = static_cast<int32_t>(std::lround(std::sin(i * 0.1309) * (1 << 22))) * 256;
        sound.GetChannel(0)[i] = value;
        sound.GetChannel(1)[i] = -value;
    }
    return sound;
}

Cmf::Sound FloatBlock()
{
    // The same sine divided by 2^31 into floats in [-1, 1), kept as their bit patterns in the
    // int32 channels; a sample of 2^30 becomes 0.5f.
    Cmf::Sound sound = IntBlock();
    Cmf::Sound floats(SAMPLES, sound.GetInfo(), sound.GetPts());
    for (size_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            floats.GetChannel(c)[i] =
                std::bit_cast<int32_t>(static_cast<float>(sound.GetChannel(c)[i]) / 2147483648.0f);
        }
    }
    return floats;
}

SwrContext* MakeConverter(AVSampleFormat from, AVSampleFormat to)
{
    // Mono in and out at one rate, so the converter changes only the sample format and each
    // channel goes through it separately.
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* converter = nullptr;
    if (swr_alloc_set_opts2(&converter, &mono, to, RATE, &mono, from, RATE, 0, nullptr) < 0 ||
        swr_init(converter) < 0) {
        // On either failure swr_free leaves converter null, which is what callers test; the layout
        // is released on both paths.
        swr_free(&converter);
    }
    av_channel_layout_uninit(&mono);
    return converter;
}

void PerBlock(benchmark::State& state, const Cmf::Sound& block, PcmConverter::Direction_e direction)
{
    // failed is checked only after the loop, so when the converter cannot be made every iteration
    // is still timed before the run is marked skipped.
    bool failed = false;
    for (auto _ : state) {
        Cmf::Sound out = PcmConverter::Convert(block, direction, failed);
        benchmark::DoNotOptimize(out.GetChannel(1)[SAMPLES - 1]);
    }
    if (failed) {
        state.SkipWithError("the converter could not be made");
    }
}

void Kept(benchmark::State& state, const Cmf::Sound& block, AVSampleFormat from, AVSampleFormat to)
{
    // Made once before timing and reused for every channel of every block.
    SwrContext* converter = MakeConverter(from, to);
    if (!converter) {
        state.SkipWithError("the converter could not be made");
        return;
    }
    for (auto _ : state) {
        // A new output block each iteration, as the per-block path also returns a new Sound.
        Cmf::Sound out(SAMPLES, block.GetInfo(), block.GetPts());
        for (size_t c = 0; c < 2; ++c) {
            // With one channel the S32 input and the planar float output each have a single plane,
            // so one pointer per side is enough.
            const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(block.GetChannel(c).data())};
            uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.GetChannel(c).data())};
            (void)swr_convert(converter, planes, SAMPLES, in, SAMPLES);
        }
        benchmark::DoNotOptimize(out.GetChannel(1)[SAMPLES - 1]);
    }
    swr_free(&converter);
}

void PerBlockInt32ToFloat(benchmark::State& state)
{
    // The block is built before PerBlock's timed loop, so making it is not counted.
    PerBlock(state, IntBlock(), PcmConverter::INT32_TO_FLOAT);
}

void PerBlockFloatToInt32(benchmark::State& state)
{
    PerBlock(state, FloatBlock(), PcmConverter::FLOAT_TO_INT32);
}

void KeptInt32ToFloat(benchmark::State& state)
{
    Kept(state, IntBlock(), AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLTP);
}

void KeptFloatToInt32(benchmark::State& state)
{
    Kept(state, FloatBlock(), AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S32);
}

// These names are what main looks up in the reporter; renaming one side only drops that ratio.
BENCHMARK(PerBlockInt32ToFloat)->Name("BM_PerBlockInt32ToFloat");
BENCHMARK(KeptInt32ToFloat)->Name("BM_KeptInt32ToFloat");
BENCHMARK(PerBlockFloatToInt32)->Name("BM_PerBlockFloatToInt32");
BENCHMARK(KeptFloatToInt32)->Name("BM_KeptFloatToInt32");

// Keeps each benchmark's mean time per block (ns) as the console shows the runs.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs without error are kept, keyed by function name; with no unit set,
    // the adjusted real time is in nanoseconds.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_Ns[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ns(const std::string& name) const
    {
        const auto it = m_Ns.find(name);
        // A missing benchmark reads as 0, which main treats as not run.
        return it == m_Ns.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_Ns;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* direction : {"Int32ToFloat", "FloatToInt32"}) {
        const double perBlock = reporter.Ns(std::string("BM_PerBlock") + direction);
        const double kept = reporter.Ns(std::string("BM_Kept") + direction);
        // Worked: 21333 ns per block prints 21.3 us, and 21333 / 10 / 21333.3 gives 0.100%, since
        // / 1000 makes us and × 100 / period makes percent.
        if (perBlock > 0 && kept > 0) {
            std::printf("%s: per-block converter %.1f us, kept converter %.1f us per block, ratio %.2f; "
                        "%.3f%% of the %.1f ms block period\n",
                        direction, perBlock / 1000, kept / 1000, perBlock / kept, perBlock / 10 / BLOCK_PERIOD_US,
                        BLOCK_PERIOD_US / 1000);
        }
    }
    return 0;
}
