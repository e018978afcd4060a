// The stream parser in its forwarding state (defragmenter and data extractor, one delegate
// call per access unit) against FFmpeg's own parsers (av_parser_parse2, h264 and hevc) over
// the same 1080p60 Annex B streams of 600 frames (libx264/libx265 ultrafast), both fed in
// fragments of the stream ring's 1008 payload bytes, in one run. Prints the bytes per second
// of each and the ratio ours / FFmpeg's per codec.
#include "BriefRun.h"
#include "RateReporter.h"
#include "codec/VideoStreamParser.h"
#include "support/VideoStreamFixtures.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each feed splits a stream into pieces of this many bytes; only the last piece of a stream may be
// shorter.
constexpr size_t FRAGMENT = 1008;

// One encoded test stream: the label used in the benchmark names and the printed line, the codec
// choice for both parsers, and the whole file read into memory.
struct Stream_t {
    const char* codec;
    bool hevc;
    Bytes bytes;
};

// One fixture per codec; Bench::FullOrBrief picks between the full and the brief value of the name
// and of the fourth field, and the last field lists the encoder options.
const TestSupport::VideoFixture_t FIXTURES[] = {
    {Bench::FullOrBrief<std::string>("bench_avc_1080p60", "bench_avc_1080p60_brief"),
     false,
     "60",
     Bench::FullOrBrief<std::string>("10", "1"),
     {"-c:v", "libx264", "-preset", "ultrafast", "-s", "1920x1080", "-pix_fmt", "yuv420p"}},
    {Bench::FullOrBrief<std::string>("bench_hevc_1080p60", "bench_hevc_1080p60_brief"),
     true,
     "60",
     Bench::FullOrBrief<std::string>("10", "1"),
     {"-c:v", "libx265", "-preset", "ultrafast", "-s", "1920x1080", "-pix_fmt", "yuv420p", "-x265-params",
      "log-level=error"}},
};

// Walks the stream in FRAGMENT steps and passes the byte offset as the fragment's PCR; a 2500-byte
// stream goes in as 1008, 1008 and 484 bytes at offsets 0, 1008 and 2016.
void Feed(VideoStreamParser& parser, const Bytes& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += FRAGMENT) {
        const size_t size = std::min(FRAGMENT, bytes.size() - at);
        parser.ReceiveFragment(Cmf::Fragment(bytes.data() + at, size, Cmf::Pcr(at)));
    }
}

void BM_VideoStreamParser(benchmark::State& state, const Stream_t* stream)
{
    VideoStreamParser parser;
    uint64_t units = 0;
    // units counts every access unit delivered, including those from the warm-up passes below, so
    // the counter is a run total and not a per-iteration figure.
    parser.SubscribeAccessUnit(
        XP::CFunctor<void(const Cmf::VideoAccessUnit&)>::FromCallable([&](const Cmf::VideoAccessUnit&) { ++units; }));
    parser.Configure({0, true});
    parser.ReceiveStreamCodec(stream->hevc ? HC_CODEC_HEVC : HC_CODEC_AVC);
    // The probe ends at the second I frame; the stream played again takes the chain into
    // forwarding.
    for (int i = 0; i < 3 && parser.GetChainState() != VideoStreamParser::CHAIN_FORWARDING; ++i) {
        Feed(parser, stream->bytes);
    }
    // After at most three warm-up passes without forwarding the benchmark is skipped, so the
    // reporter keeps no rate for it and main prints no ratio for this codec.
    if (parser.GetChainState() != VideoStreamParser::CHAIN_FORWARDING) {
        state.SkipWithError("the parser did not reach forwarding");
        return;
    }
    for (auto _ : state) {
        Feed(parser, stream->bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream->bytes.size()));
    state.counters["units"] = static_cast<double>(units);
}

void BM_FfmpegParser(benchmark::State& state, const Stream_t* stream)
{
    const AVCodecID id = stream->hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(id));
    if (parser == nullptr || context == nullptr) {
        state.SkipWithError("no FFmpeg parser");
        av_parser_close(parser);
        avcodec_free_context(&context);
        return;
    }
    uint64_t units = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream->bytes.size(); at += FRAGMENT) {
            const uint8_t* data = stream->bytes.data() + at;
            int size = static_cast<int>(std::min(FRAGMENT, stream->bytes.size() - at));
            // av_parser_parse2 may take only part of a fragment; the loop calls it again on the
            // rest until the whole fragment is consumed, counting each call that hands back a
            // complete unit (outSize above zero).
            while (size > 0) {
                uint8_t* out = nullptr;
                int outSize = 0;
                // The fragment's byte offset goes in as its pts, as Feed gives it to our parser as
                // the PCR.
                const int used = av_parser_parse2(parser, context, &out, &outSize, data, size, static_cast<int64_t>(at),
                                                  AV_NOPTS_VALUE, 0);
                units += outSize > 0 ? 1 : 0;
                data += used;
                size -= used;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream->bytes.size()));
    state.counters["units"] = static_cast<double>(units);
    av_parser_close(parser);
    avcodec_free_context(&context);
}

} // namespace

int main(int argc, char** argv)
{
    // Static, and filled completely before any registration, so the Stream_t pointers handed to
    // RegisterBenchmark stay valid for the whole run; a push_back after registering could move the
    // elements.
    static std::vector<Stream_t> streams;
    for (const TestSupport::VideoFixture_t& fixture : FIXTURES) {
        std::string error;
        const std::string path = TestSupport::MakeVideoFixture(fixture, error);
        // One fixture that cannot be made ends the program with status 0 after printing why, so no
        // benchmark runs at all.
        if (path.empty()) {
            std::fprintf(stderr, "no %s stream (ffmpeg): %s\n", fixture.name.c_str(), error.c_str());
            return 0;
        }
        streams.push_back({fixture.hevc ? "h265" : "h264", fixture.hevc, TestSupport::ReadFileBytes(path)});
    }
    for (const Stream_t& stream : streams) {
        // These names must match the ones passed to reporter.Rate after the run.
        benchmark::RegisterBenchmark((std::string("VideoStreamParser/") + stream.codec).c_str(), BM_VideoStreamParser,
                                     &stream)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("FfmpegParser/") + stream.codec).c_str(), BM_FfmpegParser, &stream)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // Keeps each benchmark's bytes_per_second, which SetBytesProcessed produces, for the ratio
    // lines.
    RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Stream_t& stream : streams) {
        const double ours = reporter.Rate(std::string("VideoStreamParser/") + stream.codec);
        const double ffmpeg = reporter.Rate(std::string("FfmpegParser/") + stream.codec);
        // Example: 2.4e9 and 0.8e9 bytes per second print 2400 MB/s, 800 MB/s and ratio 3.00.
        if (ours > 0 && ffmpeg > 0) {
            std::printf("%s: VideoStreamParser %.0f MB/s, FFmpeg parser %.0f MB/s, ratio %.2f\n", stream.codec,
                        ours / 1e6, ffmpeg / 1e6, ours / ffmpeg);
        }
    }
    benchmark::Shutdown();
    return 0;
}
