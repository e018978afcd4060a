// One receiver poll of the RTCP controller: the four received reports (177 words) read word by
// word through a register window over a sparse file, decoded, the 14 stream values published
// (unchanged after the first poll, so the engine stores nothing new and no sink runs) and two
// subscribers notified (BM_RtcpReceiverPoll). The reference in the same run reads the same 177
// words through the same driver and window and does nothing else (BM_ReadReportWordsAlone); the
// ratio of the two is what decoding and publishing add to the register traffic. The poll runs
// ten times a second, so a poll of t microseconds costs t / 1000 percent of one CPU.
#include "hal/IpmxFpgaHal.h"
#include "ipmx/RtcpController.h"
#include "mem/MemAdapter.h"
#include "support/CsfFixture.h"
#include "support/UnitSetup.h"
#include "xp/CSchedule.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <utility>

namespace {

constexpr uint32_t WINDOW_BYTES = 0x100000;
constexpr uint32_t RX_VALID = 0x920F8;

std::atomic<uint64_t> g_Notified{0};

void OnStatus(DisplayType_e, VideoTimingStandard_e, unsigned int)
{
    g_Notified.fetch_add(1, std::memory_order_relaxed);
}

void OnRcv(bool, unsigned int, bool, unsigned int)
{
    g_Notified.fetch_add(1, std::memory_order_relaxed);
}

// A receiver on a simulated root whose register window is a sparse file; every RTCP channel
// reads as valid, so each poll publishes all 14 values.
struct Receiver {
    TestSupport::CsfFixture csf;
    XP::CSchedule schedule{"bench"};
    std::unique_ptr<MemAdapter> window;
    std::unique_ptr<IpmxFpgaHal> hal;
    std::unique_ptr<RtcpController> controller;

    Receiver()
    {
        csf.Root().MakeSparseFile("/dev/mem", WINDOW_BYTES);
        TestSupport::LinkLogicImage(csf.Root(), "rx");
        for (const auto& [name, value] :
             {std::pair{"unitMode", "1"}, std::pair{"inputselectionActiveSrc", "3"},
              std::pair{"inputselectionIpGroup", "1"}, std::pair{"inputselectionAudioIpGroup", "1"}}) {
            (void)csf.Engine().UpdateVar(name, ".0", value);
        }
        window = std::make_unique<MemAdapter>(0, WINDOW_BYTES);
        window->Write(RX_VALID, 1);
        hal = std::make_unique<IpmxFpgaHal>(*window);
        controller = std::make_unique<RtcpController>(csf.Server(), schedule, *hal);
        controller->SubscribeRtcpStatus(RtcpController::RtcpStatusFunctor_t(&OnStatus));
        controller->SubscribeRtcpRcv(RtcpController::RtcpRcvFunctor_t(&OnRcv));
        controller->UpdateStatus(); // the first poll publishes; the measured ones change nothing
    }
};

void BM_RtcpReceiverPoll(benchmark::State& state)
{
    Receiver receiver;
    const uint64_t before = g_Notified.load();
    if (receiver.csf.Get("st2110inputaudioBitDepth", ".1").empty()) {
        state.SkipWithError("the first poll published nothing");
        return;
    }
    for (auto _ : state) {
        receiver.controller->UpdateStatus();
    }
    if (g_Notified.load() - before != 2 * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("not every poll notified both subscribers");
    }
    benchmark::DoNotOptimize(g_Notified.load());
}

void BM_ReadReportWordsAlone(benchmark::State& state)
{
    Receiver receiver;
    XP::CSlice<uint32_t> buffers[] = {XP::CSlice<uint32_t>(51), XP::CSlice<uint32_t>(37), XP::CSlice<uint32_t>(51),
                                      XP::CSlice<uint32_t>(38)};
    const uint32_t channels[] = {0, 1, 3, 4};
    for (auto _ : state) {
        for (size_t i = 0; i < 4; ++i) {
            receiver.hal->ReadRtcpCpuData(channels[i], buffers[i]);
        }
        benchmark::DoNotOptimize(buffers[3][37]);
    }
}

BENCHMARK(BM_RtcpReceiverPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadReportWordsAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
