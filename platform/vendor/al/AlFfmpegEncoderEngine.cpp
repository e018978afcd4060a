/*
 * Runs libx264 or libx265 through libavcodec behind the engine interface, on a worker thread.
 * Process and PutStreamBuffer queue source pictures and stream buffers under the queue lock. Main
 * takes each source, and Encode copies it into an AVFrame whose pts keys the source in m_InFlight.
 * Deliver splits each packet into NAL units, copies them into queued stream buffers and hands each
 * buffer to the callback with the source that pts finds. Open may run again before the first
 * picture so that HDR SEIs become x265 options; after Flush the codec takes no more pictures.
 */
#include "vendor/al/AlFfmpegEncoderEngine.h"

#include "vendor/al/AlFfmpegLog.h"
#include "vendor/al/al_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Section flags for stream metadata: Deliver marks a picture's first NAL section with the start
// flag and closes its last buffer with an empty section carrying the end flag.
constexpr uint32_t SECTION_END_OF_PICTURE = 0x4;
constexpr uint32_t SECTION_START_OF_PICTURE = 0x8;
// ApplyRates reads uCPBSize as ticks of this 90 kHz clock when turning it into a buffer size in
// bits.
constexpr int CPB_CLOCK = 90000;

bool IsHevc(const AL_TEncSettings& settings)
{
    return AL_IS_HEVC_PROFILE(settings.tChParam.eProfile);
}

// x264 takes semi-planar 8-bit pictures as they are; x265 and 10-bit pictures go in planar.
AVPixelFormat CodecPixelFormat(const AL_TEncSettings& settings)
{
    const uint32_t format = settings.tChParam.ePicFormat;
    // Any chroma mode other than 4:2:2 takes the 4:2:0 formats; the bit depth check comes first,
    // so 10-bit pictures go planar for both encoders.
    const bool is422 = AL_GET_CHROMA_MODE(format) == AL_CHROMA_4_2_2;
    if (AL_GET_BITDEPTH_LUMA(format) > 8) {
        return is422 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P10LE;
    }
    if (IsHevc(settings)) {
        return is422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    }
    return is422 ? AV_PIX_FMT_NV16 : AV_PIX_FMT_NV12;
}

std::string X264Profile(int32_t profile)
{
    // Only the low byte of the profile is compared; an unlisted value gives an empty name, and
    // Open then sets no profile option.
    switch (profile & 0xFF) {
    case 66: return "baseline";
    case 77: return "main";
    case 100: return "high";
    case 110: return "high10";
    case 122: return "high422";
    default: return "";
    }
}

std::string HdrParams(const AL_THDRSEIs& seis)
{
    std::string params;
    char text[256];
    if (seis.bHasMDCV) {
        const AL_TMasteringDisplayColourVolume& m = seis.tMDCV;
        // The SEI lists the primaries green, blue, red, as x265 reads them.
        std::snprintf(text, sizeof(text), ":master-display=G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u)",
                      m.display_primaries[0].x, m.display_primaries[0].y, m.display_primaries[1].x,
                      m.display_primaries[1].y, m.display_primaries[2].x, m.display_primaries[2].y, m.white_point.x,
                      m.white_point.y, m.max_display_mastering_luminance, m.min_display_mastering_luminance);
        params += text;
    }
    if (seis.bHasCLL) {
        std::snprintf(text, sizeof(text), ":max-cll=%u,%u", seis.tCLL.max_content_light_level,
                      seis.tCLL.max_pic_average_light_level);
        params += text;
    }
    // The colour tags follow only when at least one SEI was present; a light level of 1000 and 400
    // alone gives ":max-cll=1000,400" followed by them.
    if (!params.empty()) {
        params += ":hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc";
    }
    return params;
}

std::string X265Params(const AL_TEncSettings& settings, const AL_THDRSEIs* seis)
{
    const AL_TEncChanParam& channel = settings.tChParam;
    const AL_TGopParam& gop = channel.tGopParam;
    // A non-zero IDR frequency wins over the GOP length, and min-keyint equals keyint so keyframes
    // come at a fixed period: uFreqIDR 0, uGopLength 30, two B frames and no slice count give
    // "keyint=30:min-keyint=30:bframes=2:slices=1" at the start.
    const uint32_t keyint = gop.uFreqIDR ? gop.uFreqIDR : gop.uGopLength;
    char text[256];
    // x265 writes its banner and errors straight to the terminal unless told to keep quiet; the
    // engine reports a refused setting itself.
    // Four worker threads and one frame at a time: a simulated unit shares its machine.
    // SAO stays on although the fast preset drops it: libx265 3.5 allocates the filter's row
    // buffers with every encoder, but frees them at close only when the last picture coded
    // used SAO, so without it each reopened encoder (every restart) would keep them for good,
    // about 200 KB at 1080p. The filter costs about a quarter more encoder time.
    std::snprintf(text, sizeof(text),
                  "keyint=%u:min-keyint=%u:bframes=%u:slices=%u:repeat-headers=1:annexb=1:log-level=none:pools=4:"
                  "frame-threads=1:sao=1",
                  keyint, keyint, gop.uNumB, std::max<uint32_t>(channel.uNumSlices, 1));
    std::string params = text;
    // The level is stored times ten and split for x265: 51 becomes "5.1", and any non-zero tier
    // sets high-tier=1.
    if (channel.uLevel) {
        std::snprintf(text, sizeof(text), ":level-idc=%u.%u:high-tier=%u", channel.uLevel / 10, channel.uLevel % 10,
                      channel.uTier ? 1u : 0u);
        params += text;
    }
    if (channel.tRCParam.eRCMode == AL_RC_CONST_QP) {
        std::snprintf(text, sizeof(text), ":qp=%d", channel.tRCParam.iInitialQP);
        params += text;
    }
    if (seis) {
        params += HdrParams(*seis);
    }
    return params;
}

} // namespace

AlFfmpegEncoderEngine::Options_t AlFfmpegEncoderEngine::MakeOptions(const AL_TEncSettings& settings,
                                                                    const AL_THDRSEIs* seis)
{
    Options_t options;
    // HEVC profiles pick libx265 and the rest libx264; x265 gets a parameter string and x264 a
    // profile name, never both.
    options.encoder = IsHevc(settings) ? "libx265" : "libx264";
    options.pixelFormat = CodecPixelFormat(settings);
    if (IsHevc(settings)) {
        options.x265Params = X265Params(settings, seis);
    } else {
        options.profile = X264Profile(settings.tChParam.eProfile);
    }
    return options;
}

namespace {

void ApplyRates(AVCodecContext* context, const AL_TEncSettings& settings)
{
    const AL_TRCParam& rc = settings.tChParam.tRCParam;
    // Zero values fall back to 60 frames and a ratio of 1000, and the time base is one frame: 60
    // and 1000 give time_base 1000/60000, that is 1/60 s, while a ratio of 1001 gives 59.94 frames
    // per second.
    const uint16_t frameRate = rc.uFrameRate ? rc.uFrameRate : 60;
    const uint16_t clockRatio = rc.uClkRatio ? rc.uClkRatio : 1000;
    context->time_base = AVRational{clockRatio, frameRate * 1000};
    context->framerate = AVRational{frameRate * 1000, clockRatio};
    if (rc.eRCMode != AL_RC_CONST_QP) {
        context->bit_rate = rc.uTargetBitRate;
        context->rc_max_rate = std::max(rc.uMaxBitRate, rc.uTargetBitRate);
        // The buffer holds uCPBSize ticks of data at the peak rate: 10,000,000 b/s with 45000
        // ticks gives 5,000,000 bits. The product is taken in 64 bits before the division.
        context->rc_buffer_size =
            static_cast<int>(static_cast<uint64_t>(context->rc_max_rate) * rc.uCPBSize / CPB_CLOCK);
    }
    // The three QP limits fold into one range: the smallest minimum and the largest maximum.
    context->qmin = *std::min_element(rc.iMinQP, rc.iMinQP + 3);
    context->qmax = *std::max_element(rc.iMaxQP, rc.iMaxQP + 3);
    // With no positive maximum the range reaches up to 51.
    if (context->qmax <= 0) {
        context->qmax = 51;
    }
}

void ApplyGop(AVCodecContext* context, const AL_TEncSettings& settings)
{
    const AL_TEncChanParam& channel = settings.tChParam;
    const AL_TGopParam& gop = channel.tGopParam;
    context->gop_size = static_cast<int>(gop.uFreqIDR ? gop.uFreqIDR : gop.uGopLength);
    context->keyint_min = context->gop_size;
    context->max_b_frames = gop.uNumB;
    context->slices = std::max<int>(channel.uNumSlices, 1);
    if (!IsHevc(settings)) {
        // x264's sliced threads cut a picture into one slice per thread at least.
        context->thread_count = context->slices;
        if (channel.uLevel) {
            // For x264 the level goes over as it is stored, so 51 stays 51; x265 receives it
            // through its parameter string instead.
            context->level = channel.uLevel;
        }
    }
}

} // namespace

std::unique_ptr<AlEncoderEngine> AlFfmpegEncoderEngine::Create(const AL_TEncSettings& settings, Callback_t callback,
                                                               AL_ERR& code)
{
    // Logging is routed before the first codec call, so messages from opening the encoder already
    // reach the log.
    AlFfmpegLog::Install();
    std::unique_ptr<AlFfmpegEncoderEngine> engine(new AlFfmpegEncoderEngine(settings, callback));
    if (!engine->Open()) {
        code = AL_ERR_CHAN_CREATION_RESOURCE_UNAVAILABLE;
        return nullptr;
    }
    // The thread starts only after a successful Open and holds a raw pointer; the destructor joins
    // it before the engine goes away.
    engine->m_Thread = std::thread(&AlFfmpegEncoderEngine::Main, engine.get());
    return engine;
}

AlFfmpegEncoderEngine::AlFfmpegEncoderEngine(const AL_TEncSettings& settings, Callback_t callback)
    : m_Settings(settings), m_Callback(callback)
{
}

bool AlFfmpegEncoderEngine::Open()
{
    // Open may run again from SetHDRSEIs, so an earlier context is freed first; on the first call
    // the pointer is still null.
    avcodec_free_context(&m_Context);
    const Options_t options = MakeOptions(m_Settings, m_HasSeis ? &m_Seis : nullptr);
    const AVCodec* codec = avcodec_find_encoder_by_name(options.encoder.c_str());
    if (!codec || m_Settings.tChParam.uEncWidth == 0 || m_Settings.tChParam.uEncHeight == 0) {
        return false;
    }
    m_Context = avcodec_alloc_context3(codec);
    if (!m_Context) {
        return false;
    }
    m_Context->width = m_Settings.tChParam.uEncWidth;
    m_Context->height = m_Settings.tChParam.uEncHeight;
    m_Context->pix_fmt = static_cast<AVPixelFormat>(options.pixelFormat);
    ApplyRates(m_Context, m_Settings);
    ApplyGop(m_Context, m_Settings);
    // Fast settings with no look-ahead: pictures leave as soon as they are coded. x264's
    // fastest preset would drop the tools its High profiles are made of.
    (void)av_opt_set(m_Context->priv_data, "preset", IsHevc(m_Settings) ? "ultrafast" : "veryfast", 0);
    (void)av_opt_set(m_Context->priv_data, "tune", "zerolatency", 0);
    (void)av_opt_set_int(m_Context->priv_data, "forced-idr", 1, 0);
    if (!options.profile.empty()) {
        (void)av_opt_set(m_Context->priv_data, "profile", options.profile.c_str(), 0);
    }
    if (!options.x265Params.empty()) {
        (void)av_opt_set(m_Context->priv_data, "x265-params", options.x265Params.c_str(), 0);
    }
    // On failure the context is freed and left null, so every later Encode reports AL_ERROR.
    if (avcodec_open2(m_Context, codec, nullptr) < 0) {
        avcodec_free_context(&m_Context);
        return false;
    }
    // The frame and packet survive a reopen and are allocated only once.
    if (!m_Frame) {
        m_Frame = av_frame_alloc();
        m_Packet = av_packet_alloc();
    }
    return m_Frame && m_Packet;
}

AlFfmpegEncoderEngine::~AlFfmpegEncoderEngine()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // m_Stop is set under the queue lock so that both waits see it; a worker blocked in
        // TakeStream inside Deliver wakes, abandons the picture and leaves Main before the join.
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // References the engine still holds are given back after the join: queued sources (null
    // entries are flush markers), unused stream buffers, and sources whose pictures never came out
    // of the codec.
    for (AL_TBuffer* source : m_Sources) {
        if (source) {
            AL_Buffer_Unref(source);
        }
    }
    for (AL_TBuffer* stream : m_Streams) {
        AL_Buffer_Unref(stream);
    }
    for (auto& inFlight : m_InFlight) {
        AL_Buffer_Unref(inFlight.second);
    }
    av_packet_free(&m_Packet);
    av_frame_free(&m_Frame);
    avcodec_free_context(&m_Context);
}

bool AlFfmpegEncoderEngine::Process(AL_TBuffer* source)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Once a flush is queued or destruction has begun, pictures are refused; a second null is
        // refused the same way.
        if (m_FlushQueued || m_Stop) {
            return false;
        }
        if (source) {
            // The engine keeps its own reference until the picture's buffers are delivered or the
            // engine is destroyed.
            AL_Buffer_Ref(source);
        } else {
            m_FlushQueued = true;
        }
        m_Sources.push_back(source);
    }
    m_Wake.notify_all();
    return true;
}

bool AlFfmpegEncoderEngine::PutStreamBuffer(AL_TBuffer* stream)
{
    // This reference is dropped in SendBuffer after the callback, or by the destructor.
    AL_Buffer_Ref(stream);
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Streams.push_back(stream);
    }
    m_Wake.notify_all();
    return true;
}

AL_ERR AlFfmpegEncoderEngine::GetLastError()
{
    return m_LastError.load();
}

bool AlFfmpegEncoderEngine::RestartGop()
{
    m_ForceIdr.store(true);
    return true;
}

void AlFfmpegEncoderEngine::SetHDRSEIs(const AL_THDRSEIs& seis)
{
    // Held so that a reopen cannot run while Encode uses the context.
    std::lock_guard<std::mutex> lock(m_CodecLock);
    m_Seis = seis;
    m_HasSeis = true;
    // The SEIs are options of the encoder: until a picture went in, open it again with them.
    if (!m_Started && IsHevc(m_Settings)) {
        (void)Open();
    }
}

namespace {

struct Nal_t {
    size_t offset; // of its start code
    size_t size;
    bool vcl;
};

size_t StartCodeAt(const uint8_t* data, size_t size, size_t at)
{
    // The three-byte form is tried first; for 00 00 00 01 the third byte is 0, so the four-byte
    // form matches instead.
    if (at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
        return 3;
    }
    if (at + 4 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1) {
        return 4;
    }
    return 0;
}

bool IsVcl(const uint8_t* header, bool hevc)
{
    // HEVC: VCL types are below 32, read from bits 1 to 6, so 0x26 gives 19 (VCL) and 0x40 gives
    // 32 (not). H.264: types 1 to 5 in the low five bits, so 0x65 gives 5 (VCL) and 0x67 gives 7
    // (not).
    return hevc ? ((header[0] >> 1) & 0x3F) < 32 : ((header[0] & 0x1F) >= 1 && (header[0] & 0x1F) <= 5);
}

// The NAL units of an Annex B packet, each with its start code.
std::vector<Nal_t> SplitNals(const uint8_t* data, size_t size, bool hevc)
{
    std::vector<Nal_t> nals;
    for (size_t at = 0; at < size; ++at) {
        const size_t code = StartCodeAt(data, size, at);
        if (code == 0) {
            continue;
        }
        if (!nals.empty()) {
            nals.back().size = at - nals.back().offset;
        }
        // Each unit first runs to the end of the packet and the next start code trims it; a start
        // code at the very end has no header byte and counts as non-VCL.
        nals.push_back({at, size - at, at + code < size && IsVcl(data + at + code, hevc)});
        // Skips the rest of the start code so its zero bytes are not scanned again.
        at += code - 1;
    }
    // A packet without any start code is passed on whole as one VCL unit.
    if (nals.empty() && size > 0) {
        nals.push_back({0, size, true});
    }
    return nals;
}

// With sub-frame latency every slice closes a group (the units before it go with it).
std::vector<std::vector<Nal_t>> GroupNals(const std::vector<Nal_t>& nals, bool perSlice)
{
    // Starts with one group so that, without per-slice grouping, every unit lands in it.
    std::vector<std::vector<Nal_t>> groups(1);
    for (const Nal_t& nal : nals) {
        groups.back().push_back(nal);
        if (perSlice && nal.vcl) {
            groups.emplace_back();
        }
    }
    // Units after the last slice keep a group of their own; only an empty trailing group is
    // dropped. SPS, PPS, slice, slice give {SPS, PPS, slice} and {slice}; an empty packet keeps
    // its single empty group.
    if (groups.size() > 1 && groups.back().empty()) {
        groups.pop_back();
    }
    return groups;
}

void CopyLines(uint8_t* to, int toPitch, const uint8_t* from, int fromPitch, int bytes, int lines)
{
    for (int y = 0; y < lines; ++y) {
        std::memcpy(to + static_cast<size_t>(y) * toPitch, from + static_cast<size_t>(y) * fromPitch, bytes);
    }
}

struct SourcePlanes_t {
    const uint8_t* luma;
    int lumaPitch;
    const uint8_t* chroma;
    int chromaPitch;
};

void FillSemiPlanar(AVFrame* frame, const SourcePlanes_t& src, int chromaLines)
{
    CopyLines(frame->data[0], frame->linesize[0], src.luma, src.lumaPitch, frame->width, frame->height);
    // Interleaved chroma at half horizontal resolution fills as many bytes per line as luma: at
    // width 1920, 960 U/V pairs take 1920 bytes.
    CopyLines(frame->data[1], frame->linesize[1], src.chroma, src.chromaPitch, frame->width, chromaLines);
}

void FillPlanar8(AVFrame* frame, const SourcePlanes_t& src, int chromaLines)
{
    CopyLines(frame->data[0], frame->linesize[0], src.luma, src.lumaPitch, frame->width, frame->height);
    for (int y = 0; y < chromaLines; ++y) {
        const uint8_t* line = src.chroma + static_cast<size_t>(y) * src.chromaPitch;
        uint8_t* u = frame->data[1] + static_cast<size_t>(y) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<size_t>(y) * frame->linesize[2];
        // Even bytes of each interleaved line go to U and odd bytes to V.
        for (int x = 0; x < frame->width / 2; ++x) {
            u[x] = line[2 * x];
            v[x] = line[2 * x + 1];
        }
    }
}

void FillPlanar10(AVFrame* frame, const SourcePlanes_t& src, int chromaLines)
{
    // Each sample is fetched by index from the packed line with AL_XvGetSample into a 16-bit slot;
    // chroma indices alternate U and V as in the semi-planar layout.
    for (int y = 0; y < frame->height; ++y) {
        const uint8_t* line = src.luma + static_cast<size_t>(y) * src.lumaPitch;
        auto* out = reinterpret_cast<uint16_t*>(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0]);
        for (int x = 0; x < frame->width; ++x) {
            out[x] = AL_XvGetSample(line, x);
        }
    }
    for (int y = 0; y < chromaLines; ++y) {
        const uint8_t* line = src.chroma + static_cast<size_t>(y) * src.chromaPitch;
        auto* u = reinterpret_cast<uint16_t*>(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1]);
        auto* v = reinterpret_cast<uint16_t*>(frame->data[2] + static_cast<size_t>(y) * frame->linesize[2]);
        for (int x = 0; x < frame->width / 2; ++x) {
            u[x] = AL_XvGetSample(line, 2 * x);
            v[x] = AL_XvGetSample(line, 2 * x + 1);
        }
    }
}

TFourCC ExpectedFourCC(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P: return FOURCC_NV12;
    case AV_PIX_FMT_NV16:
    case AV_PIX_FMT_YUV422P: return FOURCC_NV16;
    case AV_PIX_FMT_YUV420P10LE: return FOURCC_XV15;
    default: return FOURCC_XV20;
    }
}

// The source picture in the codec's layout; false when its format or size is not the
// channel's.
bool FillFrame(AVFrame* frame, const AVCodecContext* context, AL_TBuffer* source)
{
    // Releases the previous picture's buffers; av_frame_get_buffer then allocates fresh ones for
    // this picture.
    av_frame_unref(frame);
    const AL_TDimension dimension = AL_PixMapBuffer_GetDimension(source);
    // The source may be larger than the coded size; only its top-left width by height is copied.
    if (AL_PixMapBuffer_GetFourCC(source) != ExpectedFourCC(context->pix_fmt) || dimension.iWidth < context->width ||
        dimension.iHeight < context->height) {
        return false;
    }
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        return false;
    }
    const SourcePlanes_t src{
        AL_PixMapBuffer_GetPlaneAddress(source, AL_PLANE_Y), AL_PixMapBuffer_GetPlanePitch(source, AL_PLANE_Y),
        AL_PixMapBuffer_GetPlaneAddress(source, AL_PLANE_UV), AL_PixMapBuffer_GetPlanePitch(source, AL_PLANE_UV)};
    if (!src.luma || !src.chroma) {
        return false;
    }
    const bool is422 = context->pix_fmt == AV_PIX_FMT_NV16 || context->pix_fmt == AV_PIX_FMT_YUV422P ||
                       context->pix_fmt == AV_PIX_FMT_YUV422P10LE;
    // 4:2:0 has half as many chroma lines: 1080 luma lines give 540.
    const int chromaLines = is422 ? context->height : context->height / 2;
    if (context->pix_fmt == AV_PIX_FMT_NV12 || context->pix_fmt == AV_PIX_FMT_NV16) {
        FillSemiPlanar(frame, src, chromaLines);
    } else if (context->pix_fmt == AV_PIX_FMT_YUV420P || context->pix_fmt == AV_PIX_FMT_YUV422P) {
        FillPlanar8(frame, src, chromaLines);
    } else {
        FillPlanar10(frame, src, chromaLines);
    }
    return true;
}

} // namespace

void AlFfmpegEncoderEngine::Main()
{
    AL_TBuffer* source = nullptr;
    while (TakeSource(source)) {
        if (source) {
            Encode(source);
        } else {
            Flush();
        }
    }
}

bool AlFfmpegEncoderEngine::TakeSource(AL_TBuffer*& source)
{
    std::unique_lock<std::mutex> lock(m_QueueLock);
    // Stop is checked before the queue, so sources still queued at destruction are left for the
    // destructor.
    m_Wake.wait(lock, [this] { return m_Stop || !m_Sources.empty(); });
    if (m_Stop) {
        return false;
    }
    source = m_Sources.front();
    m_Sources.pop_front();
    return true;
}

AL_TBuffer* AlFfmpegEncoderEngine::TakeStream()
{
    std::unique_lock<std::mutex> lock(m_QueueLock);
    m_Wake.wait(lock, [this] { return m_Stop || !m_Streams.empty(); });
    if (m_Stop) {
        return nullptr;
    }
    AL_TBuffer* stream = m_Streams.front();
    m_Streams.pop_front();
    return stream;
}

void AlFfmpegEncoderEngine::Encode(AL_TBuffer* source)
{
    std::vector<AVPacket*> packets;
    {
        std::lock_guard<std::mutex> lock(m_CodecLock);
        // Set before the checks, so even a refused picture fixes the options and SetHDRSEIs no
        // longer reopens.
        m_Started = true;
        if (!m_Context || m_Flushed || !FillFrame(m_Frame, m_Context, source)) {
            m_LastError.store(AL_ERROR);
            AL_Buffer_Unref(source);
            return;
        }
        m_Frame->pts = m_NextPts++;
        m_Frame->pict_type = m_ForceIdr.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        // Registered before sending because Deliver looks the pts up when the packet comes out;
        // removed again if the send fails.
        m_InFlight[m_Frame->pts] = source;
        if (avcodec_send_frame(m_Context, m_Frame) < 0) {
            m_InFlight.erase(m_Frame->pts);
            m_LastError.store(AL_ERROR);
            AL_Buffer_Unref(source);
            return;
        }
        packets = ReceivePackets();
    }
    // Delivery runs outside the codec lock: Deliver takes that lock itself for m_InFlight, blocks
    // in TakeStream and runs the callback.
    DeliverAll(packets);
}

void AlFfmpegEncoderEngine::Flush()
{
    std::vector<AVPacket*> packets;
    {
        std::lock_guard<std::mutex> lock(m_CodecLock);
        // A null frame drains the codec, so packets still held back come out; m_Flushed prevents a
        // second drain and makes later Encode calls fail.
        if (m_Context && !m_Flushed && avcodec_send_frame(m_Context, nullptr) >= 0) {
            packets = ReceivePackets();
        }
        m_Flushed = true;
    }
    DeliverAll(packets);
    // The end-of-stream callback comes after every drained packet, even when draining failed or
    // nothing was left.
    m_Callback(nullptr, nullptr);
}

std::vector<AVPacket*> AlFfmpegEncoderEngine::ReceivePackets()
{
    std::vector<AVPacket*> packets;
    while (avcodec_receive_packet(m_Context, m_Packet) == 0) {
        AVPacket* packet = av_packet_alloc();
        if (packet) {
            // Each packet moves out of the shared m_Packet into its own allocation so it outlives
            // the lock; when that allocation fails the packet is dropped.
            av_packet_move_ref(packet, m_Packet);
            packets.push_back(packet);
        } else {
            av_packet_unref(m_Packet);
        }
    }
    return packets;
}

void AlFfmpegEncoderEngine::DeliverAll(std::vector<AVPacket*>& packets)
{
    for (AVPacket*& packet : packets) {
        Deliver(*packet);
        av_packet_free(&packet);
    }
}

void AlFfmpegEncoderEngine::Deliver(const AVPacket& packet)
{
    AL_TBuffer* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_CodecLock);
        // The entry is removed so the source goes back once; source stays null when no entry
        // matches the pts.
        auto found = m_InFlight.find(packet.pts);
        if (found != m_InFlight.end()) {
            source = found->second;
            m_InFlight.erase(found);
        }
    }
    const bool hevc = IsHevc(m_Settings);
    const auto groups = GroupNals(SplitNals(packet.data, packet.size, hevc), m_Settings.tChParam.bSubframeLatency);
    for (size_t g = 0; g < groups.size(); ++g) {
        AL_TBuffer* stream = TakeStream();
        if (!stream) {
            break;
        }
        auto* meta = reinterpret_cast<AL_TStreamMetaData*>(AL_Buffer_GetMetaData(stream, AL_META_TYPE_STREAM));
        uint8_t* data = AL_Buffer_GetData(stream);
        const size_t capacity = AL_Buffer_GetSize(stream);
        size_t needed = 0;
        for (const Nal_t& nal : groups[g]) {
            needed += nal.size;
        }
        // One section more than NAL units is required, room for the end marker. A group that does
        // not fit still uses up a stream buffer: its sections are cleared and it goes back with
        // AL_ERR_STREAM_OVERFLOW.
        if (!meta || needed > capacity || groups[g].size() + 1 > meta->uMaxNumSection) {
            if (meta) {
                AL_StreamMetaData_ClearAllSections(meta);
            }
            SendBuffer(stream, source, AL_ERR_STREAM_OVERFLOW);
            continue;
        }
        AL_StreamMetaData_ClearAllSections(meta);
        size_t offset = 0;
        for (size_t n = 0; n < groups[g].size(); ++n) {
            const Nal_t& nal = groups[g][n];
            std::memcpy(data + offset, packet.data + nal.offset, nal.size);
            // Only the first unit of the first group gets the start flag, so a picture split over
            // several buffers starts once.
            const uint32_t flags = (g == 0 && n == 0) ? SECTION_START_OF_PICTURE : 0;
            (void)AL_StreamMetaData_AddSection(meta, static_cast<uint32_t>(offset), static_cast<uint32_t>(nal.size),
                                               flags);
            offset += nal.size;
        }
        // The empty end section goes only into the picture's last buffer, after its data.
        if (g + 1 == groups.size()) {
            (void)AL_StreamMetaData_AddSection(meta, static_cast<uint32_t>(offset), 0, SECTION_END_OF_PICTURE);
        }
        SendBuffer(stream, source, AL_SUCCESS);
    }
    // The callback got the source with every buffer of this picture; the engine's reference ends
    // here.
    if (source) {
        AL_Buffer_Unref(source);
    }
}

void AlFfmpegEncoderEngine::SendBuffer(AL_TBuffer* stream, AL_TBuffer* source, AL_ERR code)
{
    // The code is stored for GetLastError while the callback runs and reset to AL_SUCCESS after
    // it, which also clears an error an earlier Encode stored; the stream's engine reference is
    // dropped last.
    m_LastError.store(code);
    m_Callback(stream, source);
    m_LastError.store(AL_SUCCESS);
    AL_Buffer_Unref(stream);
}
