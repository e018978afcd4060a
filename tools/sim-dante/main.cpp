// sim-dante: the stand-in Dante platform process as a program, for running the server on a
// development machine with Dante audio.
//
//   sim-dante [--name SEGMENT]
//
// Makes the shared memory "DanteEP" (or SEGMENT) with 2 Rx channels carrying a 1 kHz tone at
// 48000 Hz and 2 Tx channels, 16 samples per period, and posts the pacing semaphore every
// period, until SIGTERM or SIGINT; it then removes everything it made. Exit status: 0 done,
// 1 the shared memory or semaphore could not be made, 64 usage.
#include "simdante/DanteProcess.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 64;
constexpr uint32_t SAMPLE_RATE = 48000;
constexpr uint32_t SAMPLES_PER_PERIOD = 16;
constexpr uint32_t TONE_HZ = 1000;

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    SimDante::DanteProcess::Layout_t layout;
    layout.name = "DanteEP";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--name" && i + 1 < argc) {
            layout.name = argv[++i];
        } else {
            std::cerr << "usage: sim-dante [--name SEGMENT]\n";
            return EXIT_USAGE;
        }
    }
    layout.rxChannels = 2;
    layout.txChannels = 2;
    layout.sampleRate = SAMPLE_RATE;
    layout.samplesPerPeriod = SAMPLES_PER_PERIOD;
    layout.timing = SimDante::DanteProcess::TIMING_SEMAPHORE;
    layout.rxToneHz = TONE_HZ;

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGTERM, &action, nullptr);
    (void)sigaction(SIGINT, &action, nullptr);

    SimDante::DanteProcess process(layout);
    if (process.GetError() != 0) {
        std::cerr << "sim-dante: cannot make \"" << layout.name << "\": " << std::strerror(process.GetError()) << "\n";
        return EXIT_FAILED;
    }
    process.SetLive(true);
    const auto period = std::chrono::microseconds(1000000ULL * SAMPLES_PER_PERIOD / SAMPLE_RATE);
    process.StartPeriods(period);
    std::cout << "sim-dante: \"" << layout.name << "\" running" << std::endl;
    while (g_Stop == 0) {
        ::pause();
    }
    process.StopPeriods();
    return 0;
}
