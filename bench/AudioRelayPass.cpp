// One pass of the USB audio relay's sample loop (wait for the capture stream, read up to a whole
// buffer, write what was read) through the PCM seam on alsa-lib (BM_SeamRelayPass), against the
// same pass made with bare alsa-lib calls on streams with the same parameters
// (BM_AlsaLibRelayPass); the ratio of the two is what the seam adds. alsa-lib's file plugin over
// its null device stands in for the cards, reading /dev/zero and writing /dev/null, so the pass
// costs what the library and the copy cost, with no card's pacing.
#include "usb/AlsaPcm.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long BUFFER_FRAMES = 4096;
constexpr unsigned FRAME_BYTES = 4; // stereo S16_LE
// One buffer of the relay's configuration: 4 periods of 1024 frames at 48000 Hz.
constexpr unsigned LATENCY_US = 85333;

const char* const CONFIG = R"(pcm.hw {
	@args [ CARD DEV SUBDEV ]
	@args.CARD { type string }
	@args.DEV { type integer }
	@args.SUBDEV { type integer default -1 }
	type file
	slave.pcm { type null }
	file "/dev/null"
	infile "/dev/zero"
	format "raw"
}
)";

void SeamRelayPass(benchmark::State& state)
{
    AlsaPcm::Config_t config;
    std::unique_ptr<AlsaPcm::Stream> source = AlsaPcm::Get().Open(3, 0, true, config);
    std::unique_ptr<AlsaPcm::Stream> destination = AlsaPcm::Get().Open(1, 0, false, config);
    if (!source || !destination) {
        state.SkipWithError("alsa-lib's file plugin did not open");
        return;
    }
    (void)source->Prepare();
    (void)destination->Prepare();
    std::vector<uint8_t> buffer(BUFFER_FRAMES * FRAME_BYTES);
    uint64_t frames = 0;
    for (auto _ : state) {
        (void)source->Wait(100);
        const long read = source->ReadFrames(buffer.data(), BUFFER_FRAMES);
        if (read < 0) {
            (void)source->Recover(static_cast<int>(read));
            continue;
        }
        const long written = destination->WriteFrames(buffer.data(), static_cast<unsigned long>(read));
        if (written < 0) {
            (void)destination->Recover(static_cast<int>(written));
            continue;
        }
        frames += static_cast<uint64_t>(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(frames * FRAME_BYTES));
}

snd_pcm_t* OpenBare(const char* name, snd_pcm_stream_t stream)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, stream, SND_PCM_NONBLOCK) < 0) {
        return nullptr;
    }
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_MMAP_INTERLEAVED, 2, 48000, 0, LATENCY_US) < 0) {
        (void)snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

void AlsaLibRelayPass(benchmark::State& state)
{
    snd_pcm_t* source = OpenBare("hw:3,0", SND_PCM_STREAM_CAPTURE);
    snd_pcm_t* destination = OpenBare("hw:1,0", SND_PCM_STREAM_PLAYBACK);
    if (source == nullptr || destination == nullptr) {
        state.SkipWithError("alsa-lib's file plugin did not open");
        return;
    }
    (void)snd_pcm_prepare(source);
    (void)snd_pcm_prepare(destination);
    std::vector<uint8_t> buffer(BUFFER_FRAMES * FRAME_BYTES);
    uint64_t frames = 0;
    for (auto _ : state) {
        (void)snd_pcm_wait(source, 100);
        const snd_pcm_sframes_t read = snd_pcm_mmap_readi(source, buffer.data(), BUFFER_FRAMES);
        if (read < 0) {
            (void)snd_pcm_recover(source, static_cast<int>(read), 1);
            continue;
        }
        const snd_pcm_sframes_t written = snd_pcm_mmap_writei(destination, buffer.data(), read);
        if (written < 0) {
            (void)snd_pcm_recover(destination, static_cast<int>(written), 1);
            continue;
        }
        frames += static_cast<uint64_t>(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(frames * FRAME_BYTES));
    (void)snd_pcm_close(source);
    (void)snd_pcm_close(destination);
}

BENCHMARK(SeamRelayPass)->Name("BM_SeamRelayPass");
BENCHMARK(AlsaLibRelayPass)->Name("BM_AlsaLibRelayPass");

} // namespace

int main(int argc, char** argv)
{
    // alsa-lib reads its configuration once, at the first open.
    const std::string dir = "/tmp/sollwind-bench-audio-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/alsa.conf") << CONFIG;
    (void)::setenv("ALSA_CONFIG_PATH", (dir + "/alsa.conf").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return 0;
}
