// The FFmpeg decoder engine behind the codec library's decoder calls (access units pushed
// whole, decoded on the engine's thread, each picture copied into a display buffer the
// application hands back: NV12, or XV15 with three 10-bit samples to a word) against
// libavcodec's h264 decoder taking the same access units on the calling thread and dropping
// its pictures, over the same 1080p60 H.264 streams of 60 frames (libx264 ultrafast, 8-bit and
// 10-bit 4:2:0) in one run. Prints the pictures per second of each and the ratio engine /
// libavcodec per stream: the engine's own cost per picture.
#include "RateReporter.h"
#include "support/CodecDmaRoot.h"
#include "support/VideoStreamFixtures.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_decoder.h"
#include "vendor/al/al_format.h"
#include "vendor/al/al_metadata.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One encoded fixture: `bytes` is the whole file and each pair in `units` is one access unit's
// offset and size in it, as ffprobe listed them.
struct Stream_t {
    const char* name;
    bool tenBit;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> units;
};

// Two 1080p fixtures that differ only in pixel format; main decides the bit depth from whether the
// encoder arguments contain "yuv420p10le".
const TestSupport::VideoFixture_t FIXTURES[] = {
    {"bench_avc_1080p60_60f",
     false,
     "60",
     "1",
     {"-c:v", "libx264", "-preset", "ultrafast", "-s", "1920x1080", "-pix_fmt", "yuv420p"}},
    {"bench_avc10_1080p60_60f",
     false,
     "60",
     "1",
     {"-c:v", "libx264", "-preset", "ultrafast", "-s", "1920x1080", "-pix_fmt", "yuv420p10le"}},
};

// The application's side of the decoder: display buffers made once, every picture given back
// at once, the end of each flush counted.
struct Session_t {
    // Owns the display buffers through shared pointers; they are cleared only after the decoder is
    // destroyed. `flushes` is guarded by `lock` and waited on through `ended`, while `shown` is
    // read only after the decoder is gone.
    AL_TAllocator* allocator = nullptr;
    AL_HDecoder handle = nullptr;
    std::vector<std::shared_ptr<AL_TBuffer>> pictures;
    std::mutex lock;
    std::condition_variable ended;
    int flushes = 0;
    uint64_t shown = 0;
};

// On the first call it makes `number` display buffers, NV12 for 8-bit and XV15 otherwise, and
// hands each to the decoder. Later calls within the same session add none, because `pictures` is
// no longer empty.
AL_ERR OnResolution(int number, int, const AL_TStreamSettings* settings, const AL_TCropInfo*, void* user)
{
    auto* s = static_cast<Session_t*>(user);
    if (!s->pictures.empty()) {
        return AL_SUCCESS; // a later stream of the same size: the engine kept the buffers
    }
    const AL_TDimension dim = settings->tDim;
    const auto depth = static_cast<uint8_t>(settings->iBitDepth);
    // The pitch is the decoder's minimum for a raster buffer of this width and bit depth.
    const int32_t pitch = AL_Decoder_GetMinPitch(dim.iWidth, depth, AL_FB_RASTER);
    for (int i = 0; i < number; ++i) {
        s->pictures.push_back(TestSupport::CodecDmaRoot::MakePicture(
            s->allocator, depth == 8 ? FOURCC_NV12 : FOURCC_XV15, dim.iWidth, dim.iHeight, pitch, dim.iHeight / 2));
        AL_Decoder_PutDisplayPicture(s->handle, s->pictures.back().get());
    }
    return AL_SUCCESS;
}

// A call with both a null frame and null info marks the end of a flush. It is counted under the
// lock and wakes the waiting benchmark thread. Any other call is one shown picture, which goes
// straight back to the decoder, so the decoder never waits for a free buffer.
void OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user)
{
    auto* s = static_cast<Session_t*>(user);
    if (!frame && !info) {
        std::lock_guard<std::mutex> hold(s->lock);
        ++s->flushes;
        s->ended.notify_all();
        return;
    }
    ++s->shown;
    AL_Decoder_PutDisplayPicture(s->handle, frame);
}

void BM_FfmpegDecoderEngine(benchmark::State& state, const Stream_t* stream)
{
    TestSupport::CodecDmaRoot dma;
    // The scheduler opens its device under the DMA root that `dma` set up.
    AL_IDecScheduler* scheduler = AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP");
    Session_t session;
    session.allocator = dma.Allocator();
    AL_TDecSettings settings{};
    AL_DecSettings_SetDefaults(&settings);
    settings.eCodec = AL_CODEC_AVC;
    AL_TDecCallBacks callbacks{};
    callbacks.displayCB = {&OnDisplay, &session};
    callbacks.resolutionFoundCB = {&OnResolution, &session};
    if (AL_Decoder_Create(&session.handle, scheduler, dma.Allocator(), &settings, &callbacks) != AL_SUCCESS) {
        state.SkipWithError("no decoder");
        AL_IDecScheduler_Destroy(scheduler);
        return;
    }
    // One source buffer serves the whole run. Each access unit is copied into it before being
    // pushed, so its size bounds the largest unit.
    AL_TBuffer* source = AL_Buffer_Create_And_Allocate(dma.Allocator(), 0x400000, nullptr);
    for (auto _ : state) {
        for (const auto& [offset, size] : stream->units) {
            std::memcpy(AL_Buffer_GetData(source), stream->bytes.data() + offset, size);
            (void)AL_Decoder_PushStreamBuffer(session.handle, source, size,
                                              AL_STREAM_BUF_FLAG_ENDOFFRAME | AL_STREAM_BUF_FLAG_ENDOFSLICE);
        }
        // The iteration ends only when the flush's end has arrived, so it covers every picture of
        // the stream.
        AL_Decoder_Flush(session.handle);
        std::unique_lock<std::mutex> hold(session.lock);
        const int target = session.flushes + 1;
        session.ended.wait(hold, [&] { return session.flushes >= target; });
    }
    // The decoder goes first, before the source buffer, the display buffers and the scheduler it
    // uses.
    AL_Decoder_Destroy(session.handle);
    AL_Buffer_Unref(source);
    session.pictures.clear();
    AL_IDecScheduler_Destroy(scheduler);
    // `shown` counts pictures over all iterations, so the items rate is pictures per second.
    state.SetItemsProcessed(static_cast<int64_t>(session.shown));
}

// Each access unit is copied into a fresh packet, and every picture ready after each send is
// received and dropped.
void BM_Libavcodec(benchmark::State& state, const Stream_t* stream)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context) {
        context->thread_count = 1; // as the engine decodes
    }
    if (!context || !packet || !frame || avcodec_open2(context, codec, nullptr) < 0) {
        state.SkipWithError("no libavcodec h264 decoder");
    }
    uint64_t shown = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            ++shown;
            av_frame_unref(frame);
        }
    };
    for (auto _ : state) {
        for (const auto& [offset, size] : stream->units) {
            // av_new_packet allocates `size` bytes plus libavcodec's padding; a failed allocation
            // skips the unit.
            if (av_new_packet(packet, static_cast<int>(size)) == 0) {
                std::memcpy(packet->data, stream->bytes.data() + offset, size);
                (void)avcodec_send_packet(context, packet);
                av_packet_unref(packet);
            }
            drain();
        }
        (void)avcodec_send_packet(context, nullptr);
        // Sending a null packet puts the decoder into draining, so this drain collects the delayed
        // pictures. avcodec_flush_buffers then leaves draining so that the next iteration's
        // packets are accepted.
        drain();
        avcodec_flush_buffers(context);
    }
    state.SetItemsProcessed(static_cast<int64_t>(shown));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

} // namespace

int main(int argc, char** argv)
{
    // `streams` is static and filled completely before any benchmark is registered. The pointers
    // handed to RegisterBenchmark therefore stay valid and are never moved by a later push_back.
    static std::vector<Stream_t> streams;
    for (const TestSupport::VideoFixture_t& fixture : FIXTURES) {
        std::string error;
        const std::string path = TestSupport::MakeVideoFixture(fixture, error);
        const auto& args = fixture.encoderArgs;
        const bool tenBit = std::find(args.begin(), args.end(), "yuv420p10le") != args.end();
        // `name` points into the fixture's string, which lives as long as the static FIXTURES
        // array.
        Stream_t stream{fixture.name.c_str(), tenBit, {}, {}};
        // If any fixture cannot be made or probed, the program prints why and returns 0 without
        // running a benchmark.
        if (path.empty() || !TestSupport::FfprobePackets(path, stream.units)) {
            std::fprintf(stderr, "no %s stream (ffmpeg): %s\n", fixture.name.c_str(), error.c_str());
            return 0;
        }
        stream.bytes = TestSupport::ReadFileBytes(path);
        streams.push_back(std::move(stream));
    }
    for (const Stream_t& stream : streams) {
        // With UseRealTime the reported names get "/real_time" appended, which is why the rate
        // lookups below add it to the registered names.
        const std::string suffix = stream.tenBit ? "/xv15" : "/nv12";
        benchmark::RegisterBenchmark(("FfmpegDecoderEngine" + suffix).c_str(), BM_FfmpegDecoderEngine, &stream)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Libavcodec" + suffix).c_str(), BM_Libavcodec, &stream)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Stream_t& stream : streams) {
        const std::string suffix = stream.tenBit ? "/xv15" : "/nv12";
        const double engine = reporter.Rate("FfmpegDecoderEngine" + suffix + "/real_time");
        const double bare = reporter.Rate("Libavcodec" + suffix + "/real_time");
        if (engine > 0 && bare > 0) {
            // `suffix.c_str() + 1` drops the leading slash, so "nv12" is printed. The ratio is
            // bare rate over engine rate, which is engine time over libavcodec time: for example
            // 150 and 100 pictures/s give 1.50.
            std::printf("%s: engine %.1f pictures/s, libavcodec %.1f pictures/s, time ratio %.2f\n", suffix.c_str() + 1,
                        engine, bare, bare / engine);
        }
    }
    benchmark::Shutdown();
    return 0;
}
