// The MPEG-TS output writing 600 access units of a 1080p60 H.264 stream (made by ffmpeg) to a
// file URL through ReceiveAccessUnit, open and close included, against a bare libavformat loop
// writing the same packets with the same options to the same file in the same run. The ratio
// of the two is the output's own cost per access unit.
#include "BriefRun.h"
#include "codec/MpegIpOutput.h"
#include "support/AccessUnitReader.h"
#include "support/TempRoot.h"
#include "support/VideoStreamFixtures.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// Pictures per second of the fixture; it also sets the bare muxer's pts step, 90000 / 60 = 1500
// ticks of the 90 kHz time base per access unit.
constexpr uint32_t RATE = 60;
// Matches the fixture's -b:v 20M and is given to both paths; the bare muxer's muxrate adds 2000000
// to it, giving 22000000 bits per second.
constexpr uint64_t BITRATE = 20000000;

// The access units, or nullptr once the benchmark is skipped for the reason they are missing.
const std::vector<Cmf::VideoAccessUnit>* UnitsOrSkip(benchmark::State& state)
{
    // Both statics live for the process, so the fixture is made and read once and shared by both
    // benchmarks; once failure holds a message, later calls skip with it instead of trying again.
    static std::vector<Cmf::VideoAccessUnit> units;
    static std::string failure;
    if (units.empty() && failure.empty()) {
        // The muxer's stream description on every open would drown the figures.
        av_log_set_level(AV_LOG_ERROR);
        // Brief runs use a smaller fixture through Bench::FullOrBrief; the libx264 arguments give
        // the size and bitrate that Config and WriteBare declare.
        const TestSupport::VideoFixture_t fixture = {
            Bench::FullOrBrief<std::string>("avc_1080p60_600", "avc_1080p60_60"),
            false,
            "60",
            Bench::FullOrBrief<std::string>("10", "1"),
            {"-c:v", "libx264", "-s", "1920x1080", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "20M"}};
        const std::string path = TestSupport::MakeVideoFixture(fixture, failure);
        if (!path.empty() && !TestSupport::ReadAccessUnits(path, RATE, 1, units, failure)) {
            // A failed read may leave some units behind; clearing them makes the check below skip
            // rather than time a partial stream.
            units.clear();
        }
    }
    if (units.empty()) {
        state.SkipWithError(failure.c_str());
        return nullptr;
    }
    return &units;
}

// Declares the same stream as WriteBare's codec parameters: High profile, level 4.2, 1920x1080,
// NV12, 60/1.
Cmf::VideoEncoder::VideoEncoderConfig_t Config()
{
    Cmf::VideoEncoder::VideoEncoderConfig_t config;
    config.targetBitrate = BITRATE;
    config.maxBitrate = BITRATE;
    config.profile = Cmf::VideoCodecInfo_t::PROFILE_M4_HIGH;
    config.level = Cmf::VideoCodecInfo_t::LEVEL_4_2;
    config.picture.width = 1920;
    config.picture.height = 1080;
    config.picture.frameRate = {RATE, 1};
    config.picture.pixelFormat = {Cmf::PictureInfo_t::PIXEL_FORMAT_NV12, true};
    return config;
}

void BM_MpegIpOutputToFile(benchmark::State& state)
{
    const std::vector<Cmf::VideoAccessUnit>* units = UnitsOrSkip(state);
    if (!units) {
        return;
    }
    TestSupport::TempRoot root;
    MpegIpOutput output;
    // Configured once, outside the timed loop; each iteration then opens, feeds every unit and
    // closes, so opening and closing are timed.
    output.Configure(Config(), AV_CODEC_ID_H264);
    for (auto _ : state) {
        if (output.OpenOutput("/bench.ts") != 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (const Cmf::VideoAccessUnit& unit : *units) {
            output.ReceiveAccessUnit(unit);
        }
        (void)output.CloseOutput();
    }
    // Items are access units, so both benchmarks report units per second and their ratio compares
    // the cost per unit directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units->size()));
}

// The same muxer, options and packets, written by hand.
bool WriteBare(const std::string& file, const std::vector<Cmf::VideoAccessUnit>& units)
{
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mpegts", file.c_str()) < 0) {
        return false;
    }
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->time_base = AVRational{1, 90000};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = 1920;
    stream->codecpar->height = 1080;
    stream->codecpar->format = AV_PIX_FMT_NV12;
    stream->codecpar->profile = FF_PROFILE_H264_HIGH;
    stream->codecpar->level = 42;
    stream->codecpar->bit_rate = BITRATE;
    AVDictionary* io = nullptr;
    // 1316 bytes is seven 188-byte transport packets per write.
    av_dict_set(&io, "pkt_size", "1316", 0);
    av_dict_set(&io, "reuse", "1", 0);
    context->flush_packets = 0;
    // The io dictionary is freed whether or not opening succeeded; on failure pb was never opened,
    // so only the context is freed.
    const bool opened = avio_open2(&context->pb, file.c_str(), AVIO_FLAG_WRITE, nullptr, &io) >= 0;
    av_dict_free(&io);
    if (!opened) {
        avformat_free_context(context);
        return false;
    }
    // Set before the header is written, which is when the mpegts muxer takes up its private
    // options.
    av_opt_set(context->priv_data, "muxrate", std::to_string(BITRATE + 2000000).c_str(), 0);
    AVDictionary* header = nullptr;
    av_dict_set(&header, "max_delay", "1000000", 0);
    const bool started = avformat_write_header(context, &header) >= 0;
    av_dict_free(&header);
    // pts and dts are equal and start at 0, so the third unit gets 3000; each unit lasts 1500
    // ticks.
    uint64_t pts = 0;
    for (size_t i = 0; started && i < units.size(); ++i, pts += 90000 / RATE) {
        AVPacket* packet = av_packet_alloc();
        // A unit whose packet cannot be allocated is dropped without failing the write.
        if (av_new_packet(packet, static_cast<int>(units[i].GetSize())) == 0) {
            std::memcpy(packet->data, units[i].GetData(), units[i].GetSize());
            packet->pts = packet->dts = static_cast<int64_t>(pts);
            packet->duration = 90000 / RATE;
            packet->pos = -1;
            (void)av_write_frame(context, packet);
        }
        av_packet_free(&packet);
    }
    if (started) {
        // The trailer follows only a successful header; the file is closed and the context freed
        // either way, and the result reports only whether the header was written.
        av_write_trailer(context);
    }
    avio_closep(&context->pb);
    avformat_free_context(context);
    return started;
}

void BM_BareLibavformatToFile(benchmark::State& state)
{
    const std::vector<Cmf::VideoAccessUnit>* units = UnitsOrSkip(state);
    if (!units) {
        return;
    }
    TestSupport::TempRoot root;
    for (auto _ : state) {
        // Each iteration rewrites the whole stream to the same file.
        if (!WriteBare(root("/bench.ts"), *units)) {
            state.SkipWithError("bare muxer failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units->size()));
}

// Real time, so blocking file writes count; both benchmarks share unit and minimum time so their
// figures compare.
BENCHMARK(BM_MpegIpOutputToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));
BENCHMARK(BM_BareLibavformatToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));

} // namespace

BENCHMARK_MAIN();
