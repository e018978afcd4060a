/*
 * Runs libavcodec's H.264 or HEVC decoder behind the decoder engine seam. Callers' threads only
 * queue work: PushStreamBuffer and Flush add units to m_Units, PutDisplayPicture adds to m_Free,
 * and all three wake m_Wake. The engine thread loops through TakeUnit and Decode. Each unit gets a
 * rising packet id, and its time stamp buffer is filed under that id in m_Stamps. A unit is cut
 * into packets by AlAccessUnitCuts or by the parser, and decoded frames go through FindResolution
 * and Show. Show fills a free display buffer, records its error in m_FrameErrors and calls the
 * application's callbacks without the lock held.
 */
#include "vendor/al/AlFfmpegDecoderEngine.h"

#include "vendor/al/AlAccessUnitCuts.h"
#include "vendor/al/AlFfmpegLog.h"
#include "vendor/al/al_format.h"
#include "vendor/al/al_metadata.h"
#include "xp/Log.h"
#include "xp/Time.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Stamps stay until a flush: fragments may start several pictures, which then share one
// stamp. Keep only the newest so many.
constexpr size_t MAX_STAMPS = 64;
// Decode errors this soon after the resolution mean the stream started badly.
constexpr uint64_t EARLY_ERROR_WINDOW_US = 1000000;

void Unref(AL_TBuffer* buffer)
{
    // Null is accepted, so stamp fields that were never set or were already handed on can be
    // passed as they are.
    if (buffer) {
        AL_Buffer_Unref(buffer);
    }
}

void DropMeta(AL_TBuffer* buffer, AL_EMetaType type)
{
    // Loops because a buffer may carry several records of one type; each one is detached before it
    // is destroyed.
    while (AL_TMetaData* meta = AL_Buffer_GetMetaData(buffer, type)) {
        AL_Buffer_RemoveMetaData(buffer, meta);
        AL_MetaData_Destroy(meta);
    }
}

// A buffer of the engine's that carries a copy of the stream buffer's time stamp.
AL_TBuffer* MakeStamp(AL_TAllocator* allocator, AL_TBuffer* stream)
{
    auto* pts = reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(stream, AL_META_TYPE_PTS));
    // A stream buffer without a time stamp yields no stamp, and its pictures then reach
    // end-of-parsing with no handle.
    if (!pts) {
        return nullptr;
    }
    AL_TBuffer* stamp = AL_Buffer_CreateEmpty(allocator, nullptr);
    AL_TPtsMetaData* copy = AL_PtsMetaData_Clone(pts);
    // Any failed step frees whatever was already made, so a failure leaks neither the clone nor
    // the empty buffer.
    if (!stamp || !copy || !AL_Buffer_AddMetaData(stamp, &copy->tMeta)) {
        if (copy) {
            AL_MetaData_Destroy(&copy->tMeta);
        }
        Unref(stamp);
        return nullptr;
    }
    return stamp;
}

AL_EChromaMode ChromaOf(const AVPixFmtDescriptor& desc)
{
    // Fewer than three components means luma only.
    if (desc.nb_components < 3) {
        return AL_CHROMA_4_0_0;
    }
    // A horizontal shift of 1 with a vertical shift of 1 is 4:2:0, and with a vertical shift of 0
    // it is 4:2:2. Any other horizontal shift reads as 4:4:4.
    if (desc.log2_chroma_w == 1) {
        return desc.log2_chroma_h == 1 ? AL_CHROMA_4_2_0 : AL_CHROMA_4_2_2;
    }
    return AL_CHROMA_4_4_4;
}

// Planar 8-bit 4:2:0 or 4:2:2 into one luma and one interleaved chroma plane.
bool CopyPicture(const AVFrame& frame, AL_TBuffer* display, bool is422)
{
    uint8_t* luma = AL_PixMapBuffer_GetPlaneAddress(display, AL_PLANE_Y);
    uint8_t* chroma = AL_PixMapBuffer_GetPlaneAddress(display, AL_PLANE_UV);
    const int32_t lumaPitch = AL_PixMapBuffer_GetPlanePitch(display, AL_PLANE_Y);
    const int32_t chromaPitch = AL_PixMapBuffer_GetPlanePitch(display, AL_PLANE_UV);
    const int width = frame.width;
    const int height = frame.height;
    // Odd sizes round up. For example, 1921x1081 4:2:0 gives 541 chroma lines of 961 U/V pairs, so
    // the chroma pitch must be at least 1922 bytes.
    const int chromaLines = is422 ? height : (height + 1) / 2;
    const int chromaWidth = (width + 1) / 2;
    if (!luma || !chroma || lumaPitch < width || chromaPitch < chromaWidth * 2) {
        return false;
    }
    const uint8_t* end = AL_Buffer_GetData(display) + AL_Buffer_GetSize(display);
    // Both planes must end inside the buffer's data, which guards the copy against pitches and
    // plane addresses that do not fit the picture.
    if (luma + static_cast<size_t>(lumaPitch) * height > end ||
        chroma + static_cast<size_t>(chromaPitch) * chromaLines > end) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(luma + static_cast<size_t>(y) * lumaPitch, frame.data[0] + static_cast<size_t>(y) * frame.linesize[0],
                    static_cast<size_t>(width));
    }
    for (int y = 0; y < chromaLines; ++y) {
        const uint8_t* u = frame.data[1] + static_cast<size_t>(y) * frame.linesize[1];
        const uint8_t* v = frame.data[2] + static_cast<size_t>(y) * frame.linesize[2];
        uint8_t* out = chroma + static_cast<size_t>(y) * chromaPitch;
        // U goes to even bytes and V to odd bytes, the interleaved chroma order of NV12 and NV16.
        for (int x = 0; x < chromaWidth; ++x) {
            out[2 * x] = u[x];
            out[2 * x + 1] = v[x];
        }
    }
    return true;
}

void StoreLittleEndian(uint8_t* out, uint32_t word)
{
    if constexpr (std::endian::native != std::endian::little) {
        // Byte swap, so the packed words land in memory as little-endian whatever the host order.
        word = (word >> 24) | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | (word << 24);
    }
    std::memcpy(out, &word, sizeof(word));
}

// Ten-bit samples, three to a little-endian 32-bit word; the last word may hold fewer.
void PackSamples(const uint16_t* samples, int count, uint8_t* out)
{
    int i = 0;
    // Full groups first. For example, 7 samples give two full words covering samples 0 to 5.
    for (; i + 3 <= count; i += 3, out += 4) {
        StoreLittleEndian(out,
                          (samples[i] & 0x3FFu) | (samples[i + 1] & 0x3FFu) << 10 | (samples[i + 2] & 0x3FFu) << 20);
    }
    // The leftover samples fill the low slots of one more word, and its unused high bits stay 0.
    // With 7 samples, sample 6 sits in bits 0 to 9 of the third word.
    uint32_t word = 0;
    for (int slot = 0; i < count; ++i, ++slot) {
        word |= (samples[i] & 0x3FFu) << (10 * slot);
    }
    // When the count is a multiple of 3 there is no partial word, so nothing past the last full
    // word is written.
    if (count % 3 != 0) {
        StoreLittleEndian(out, word);
    }
}

// Planar 10-bit 4:2:0 or 4:2:2 into XV15 or XV20.
bool PackPicture(const AVFrame& frame, AL_TBuffer* display, bool is422)
{
    uint8_t* luma = AL_PixMapBuffer_GetPlaneAddress(display, AL_PLANE_Y);
    uint8_t* chroma = AL_PixMapBuffer_GetPlaneAddress(display, AL_PLANE_UV);
    const int32_t lumaPitch = AL_PixMapBuffer_GetPlanePitch(display, AL_PLANE_Y);
    const int32_t chromaPitch = AL_PixMapBuffer_GetPlanePitch(display, AL_PLANE_UV);
    const int width = frame.width;
    const int height = frame.height;
    const int chromaLines = is422 ? height : (height + 1) / 2;
    // The chroma sample count, U and V together, is rounded up to even. Width 1921 gives 961
    // pairs, which is 1922 samples.
    const int chromaSamples = (width + 1) / 2 * 2;
    // Each line needs one 4-byte word per three samples, rounded up. Width 1920 needs a luma pitch
    // of at least 2560, and 1922 chroma samples need at least 2564.
    if (!luma || !chroma || lumaPitch < (width + 2) / 3 * 4 || chromaPitch < (chromaSamples + 2) / 3 * 4) {
        return false;
    }
    const uint8_t* end = AL_Buffer_GetData(display) + AL_Buffer_GetSize(display);
    if (luma + static_cast<size_t>(lumaPitch) * height > end ||
        chroma + static_cast<size_t>(chromaPitch) * chromaLines > end) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        // FFmpeg's 10-bit planar little-endian formats keep one sample in each 16-bit unit, which
        // is why line starts are cast to uint16_t.
        const auto* line =
            reinterpret_cast<const uint16_t*>(frame.data[0] + static_cast<size_t>(y) * frame.linesize[0]);
        PackSamples(line, width, luma + static_cast<size_t>(y) * lumaPitch);
    }
    // One scratch line is reused for every chroma line, so the U/V interleave costs one allocation
    // per picture.
    std::vector<uint16_t> interleaved(static_cast<size_t>(chromaSamples));
    for (int y = 0; y < chromaLines; ++y) {
        const auto* u = reinterpret_cast<const uint16_t*>(frame.data[1] + static_cast<size_t>(y) * frame.linesize[1]);
        const auto* v = reinterpret_cast<const uint16_t*>(frame.data[2] + static_cast<size_t>(y) * frame.linesize[2]);
        for (int x = 0; x < chromaSamples / 2; ++x) {
            interleaved[2 * static_cast<size_t>(x)] = u[x];
            interleaved[2 * static_cast<size_t>(x) + 1] = v[x];
        }
        PackSamples(interleaved.data(), chromaSamples, chroma + static_cast<size_t>(y) * chromaPitch);
    }
    return true;
}

// The SEI's units: chromaticities in steps of 0.00002, luminances in steps of 0.0001 cd/m2.
constexpr int64_t CHROMATICITY_SCALE = 50000;
constexpr int64_t LUMINANCE_SCALE = 10000;

// A side-data fraction in the SEI's units, clamped to what the field holds; a broken
// fraction reads as 0.
int64_t Scaled(AVRational value, int64_t scale, int64_t most)
{
    // A zero or negative denominator, or a negative numerator, is treated as broken.
    if (value.den <= 0 || value.num < 0) {
        return 0;
    }
    // Rounds to the nearest step. A white point x of 3127/10000 becomes 15635, and a max luminance
    // of 1000/1 cd/m2 becomes 10000000.
    return std::min(av_rescale_rnd(value.num, scale, value.den, AV_ROUND_NEAR_INF), most);
}

AL_TChromaCoordinates Chromaticity(const AVRational xy[2])
{
    return {static_cast<uint16_t>(Scaled(xy[0], CHROMATICITY_SCALE, UINT16_MAX)),
            static_cast<uint16_t>(Scaled(xy[1], CHROMATICITY_SCALE, UINT16_MAX))};
}

// FFmpeg lists the primaries red, green, blue; the SEI and the library green, blue, red.
AL_TMasteringDisplayColourVolume MasteringOf(const AVMasteringDisplayMetadata& m)
{
    AL_TMasteringDisplayColourVolume out{};
    if (m.has_primaries) {
        // Index 0 of the output takes FFmpeg's entry 1 (green), index 1 takes entry 2 (blue), and
        // index 2 takes entry 0 (red).
        out.display_primaries[0] = Chromaticity(m.display_primaries[1]);
        out.display_primaries[1] = Chromaticity(m.display_primaries[2]);
        out.display_primaries[2] = Chromaticity(m.display_primaries[0]);
        out.white_point = Chromaticity(m.white_point);
    }
    if (m.has_luminance) {
        out.max_display_mastering_luminance =
            static_cast<uint32_t>(Scaled(m.max_luminance, LUMINANCE_SCALE, UINT32_MAX));
        out.min_display_mastering_luminance =
            static_cast<uint32_t>(Scaled(m.min_luminance, LUMINANCE_SCALE, UINT32_MAX));
    }
    return out;
}

// The colour codes the library knows; everything else is unspecified to it.
AL_EColourDescription ColourOf(AVColorPrimaries primaries)
{
    // Any other FFmpeg value, unspecified included, maps to the library's unspecified code. The
    // same holds in TransferOf and MatrixOf.
    switch (primaries) {
    case AVCOL_PRI_BT709: return AL_COLOUR_DESC_BT_709;
    case AVCOL_PRI_BT2020: return AL_COLOUR_DESC_BT_2020;
    default: return AL_COLOUR_DESC_UNSPECIFIED;
    }
}

AL_ETransferCharacteristics TransferOf(AVColorTransferCharacteristic transfer)
{
    switch (transfer) {
    case AVCOL_TRC_BT709: return AL_TRANSFER_CHARAC_BT_709;
    case AVCOL_TRC_SMPTE2084: return AL_TRANSFER_CHARAC_BT_2100_PQ;
    default: return AL_TRANSFER_CHARAC_UNSPECIFIED;
    }
}

AL_EColourMatrixCoefficients MatrixOf(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return AL_COLOUR_MAT_COEFF_BT_709;
    case AVCOL_SPC_BT2020_NCL: return AL_COLOUR_MAT_COEFF_BT_2100_YCBCR;
    default: return AL_COLOUR_MAT_COEFF_UNSPECIFIED;
    }
}

// The picture's colour description and HDR10 SEI, written whole so that a display buffer
// reused from another stream keeps nothing of it.
void WriteHdr(const AVFrame& frame, AL_THDRMetaData& hdr)
{
    hdr.eColourDescription = ColourOf(frame.color_primaries);
    hdr.eTransferCharacteristics = TransferOf(frame.color_trc);
    hdr.eColourMatrixCoeffs = MatrixOf(frame.colorspace);
    // The SEIs are cleared first, so a picture without side data reports neither MDCV nor CLL,
    // even on a buffer that carried them before.
    hdr.tHDRSEIs = AL_THDRSEIs{};
    if (const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        // Side data smaller than the struct is ignored rather than read past its end.
        if (side->size >= sizeof(AVMasteringDisplayMetadata)) {
            const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
            // MDCV counts as present if either the primaries or the luminance are present.
            // Whichever half is absent stays zero from MasteringOf.
            hdr.tHDRSEIs.bHasMDCV = mastering->has_primaries || mastering->has_luminance;
            hdr.tHDRSEIs.tMDCV = MasteringOf(*mastering);
        }
    }
    if (const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        if (side->size >= sizeof(AVContentLightMetadata)) {
            const auto* light = reinterpret_cast<const AVContentLightMetadata*>(side->data);
            hdr.tHDRSEIs.bHasCLL = true;
            // FFmpeg's unsigned levels are clamped to the 16-bit SEI fields. For example, 70000
            // becomes 65535.
            hdr.tHDRSEIs.tCLL.max_content_light_level =
                static_cast<uint16_t>(std::min<unsigned>(light->MaxCLL, UINT16_MAX));
            hdr.tHDRSEIs.tCLL.max_pic_average_light_level =
                static_cast<uint16_t>(std::min<unsigned>(light->MaxFALL, UINT16_MAX));
        }
    }
}

// The display buffer's HDR record, added when the application gave it none.
AL_THDRMetaData* HdrRecordOf(AL_TBuffer* display)
{
    if (auto* hdr = reinterpret_cast<AL_THDRMetaData*>(AL_Buffer_GetMetaData(display, AL_META_TYPE_HDR))) {
        return hdr;
    }
    // Returns null when a record can neither be found nor created and attached, and Show then
    // skips the HDR write.
    AL_THDRMetaData* hdr = AL_HDRMetaData_Create();
    if (hdr && !AL_Buffer_AddMetaData(display, &hdr->tMeta)) {
        AL_MetaData_Destroy(&hdr->tMeta);
        return nullptr;
    }
    return hdr;
}

} // namespace

std::unique_ptr<AlDecoderEngine> AlFfmpegDecoderEngine::Create(const AL_TDecSettings& settings,
                                                               const AL_TDecCallBacks& callbacks,
                                                               AL_TAllocator* allocator, AL_ERR& code)
{
    // The log hook is installed before any codec is opened, so FFmpeg's messages from Open already
    // go through it.
    AlFfmpegLog::Install();
    std::unique_ptr<AlFfmpegDecoderEngine> engine(new AlFfmpegDecoderEngine(settings, callbacks, allocator));
    if (!engine->Open()) {
        code = AL_ERR_NOT_SUPPORTED;
        return nullptr;
    }
    // The thread starts only after Open succeeds, so Main never sees a half-built context. A
    // refused engine is destroyed with no thread to join.
    engine->m_Thread = std::thread(&AlFfmpegDecoderEngine::Main, engine.get());
    return engine;
}

AlFfmpegDecoderEngine::AlFfmpegDecoderEngine(const AL_TDecSettings& settings, const AL_TDecCallBacks& callbacks,
                                             AL_TAllocator* allocator)
    : m_Settings(settings),
      m_Callbacks(callbacks),
      m_Allocator(allocator),
      m_Log(log4cpp::Category::getInstance("AlFfmpegDecoderEngine"))
{
}

AlFfmpegDecoderEngine::~AlFfmpegDecoderEngine()
{
    {
        // m_Stop is set under the lock and every waiter is woken, so a thread blocked in TakeUnit
        // or TakeDisplay returns. The join comes before the codec objects are freed because the
        // thread uses them.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    av_parser_close(m_Parser);
    avcodec_free_context(&m_Context);
    av_frame_free(&m_Frame);
    av_packet_free(&m_Packet);
    ReleaseStamps();
    // Units still queued own their stamps, and so do the stamps already filed in m_Stamps. Both
    // are released here.
    for (Unit_t& unit : m_Units) {
        Unref(unit.stamp);
    }
    // Drops the one reference taken in PutDisplayPicture for each buffer ever handed over, whether
    // it is free or shown.
    for (AL_TBuffer* display : m_Held) {
        AL_Buffer_Unref(display);
    }
}

bool AlFfmpegDecoderEngine::Open()
{
    // Any codec other than HEVC is decoded as H.264.
    const AVCodecID id = m_Settings.eCodec == AL_CODEC_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) {
        SW_LOG_ERROR(m_Log, "no decoder for codec %d", static_cast<int>(m_Settings.eCodec));
        return false;
    }
    m_Context = avcodec_alloc_context3(codec);
    m_Parser = av_parser_init(id);
    m_Frame = av_frame_alloc();
    m_Packet = av_packet_alloc();
    // A partial allocation returns false. The objects already made are freed by the destructor
    // when Create drops the engine.
    if (!m_Context || !m_Parser || !m_Frame || !m_Packet) {
        return false;
    }
    // One picture in, its picture out as soon as the reorder depth allows.
    m_Context->thread_count = 1;
    if (avcodec_open2(m_Context, codec, nullptr) < 0) {
        SW_LOG_ERROR(m_Log, "cannot open the decoder");
        return false;
    }
    return true;
}

bool AlFfmpegDecoderEngine::PushStreamBuffer(AL_TBuffer* buffer, size_t size, uint8_t flags)
{
    const uint8_t* data = AL_Buffer_GetData(buffer);
    // Packet and parser sizes are int, so a size that does not fit is refused. A buffer without
    // data is refused too.
    if (!data || size > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    Unit_t unit;
    // The bytes are copied and the time stamp is cloned, so the engine keeps nothing of the
    // caller's buffer once this returns.
    unit.bytes.assign(data, data + size);
    // Only the end-of-frame flag is looked at: with it the buffer is whole units, and without it
    // the buffer is parsed.
    unit.wholeUnit = (flags & AL_STREAM_BUF_FLAG_ENDOFFRAME) != 0;
    unit.stamp = MakeStamp(m_Allocator, buffer);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Units.push_back(std::move(unit));
    }
    m_Wake.notify_all();
    return true;
}

void AlFfmpegDecoderEngine::Flush()
{
    Unit_t unit;
    // A flush is queued like data, so it runs only after every unit pushed before it.
    unit.flush = true;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Units.push_back(std::move(unit));
    }
    m_Wake.notify_all();
}

void AlFfmpegDecoderEngine::PutDisplayPicture(AL_TBuffer* display)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A buffer already waiting in the free list is ignored, so it is never queued twice.
        if (std::find(m_Free.begin(), m_Free.end(), display) != m_Free.end()) {
            return;
        }
        // The first hand-over of a buffer takes one reference that lasts until destruction. Later
        // hand-overs of the same buffer take none.
        if (std::find(m_Held.begin(), m_Held.end(), display) == m_Held.end()) {
            AL_Buffer_Ref(display);
            m_Held.push_back(display);
        }
        // The buffer's last error is cleared, so GetFrameError on a returned buffer reads success
        // until it is shown again.
        m_FrameErrors.erase(display);
        m_Free.push_back(display);
    }
    m_Wake.notify_all();
}

AL_ERR AlFfmpegDecoderEngine::GetFrameError(AL_TBuffer* frame)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_FrameErrors.find(frame);
    // A buffer never shown since its return has no entry and reads as success.
    return found == m_FrameErrors.end() ? static_cast<AL_ERR>(AL_SUCCESS) : found->second;
}

void AlFfmpegDecoderEngine::Main()
{
    Unit_t unit;
    while (TakeUnit(unit)) {
        Decode(unit);
    }
}

bool AlFfmpegDecoderEngine::TakeUnit(Unit_t& unit)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Blocks until a unit arrives or destruction begins. Stop wins even with units still queued,
    // and their stamps are freed by the destructor.
    m_Wake.wait(lock, [this] { return m_Stop || !m_Units.empty(); });
    if (m_Stop) {
        return false;
    }
    unit = std::move(m_Units.front());
    m_Units.pop_front();
    return true;
}

void AlFfmpegDecoderEngine::Decode(Unit_t& unit)
{
    if (unit.flush) {
        EndFlush();
        return;
    }
    // Every data unit takes the next id, stamped or not. The id travels as the packet pts and
    // comes back as the frame pts in Show.
    const int64_t id = m_NextId++;
    if (unit.stamp) {
        m_Stamps[id] = unit.stamp;
        unit.stamp = nullptr;
        // Ids only rise, so the map's first entry is the oldest. The 65th stamp pushes out the
        // smallest id still held.
        if (m_Stamps.size() > MAX_STAMPS) {
            Unref(m_Stamps.begin()->second);
            m_Stamps.erase(m_Stamps.begin());
        }
    }
    if (unit.wholeUnit) {
        SendUnits(unit, id);
    } else {
        Parse(unit, id);
    }
}

void AlFfmpegDecoderEngine::SendUnits(const Unit_t& unit, int64_t id)
{
    // The codec takes one picture per packet; the rest of a merged buffer would be lost.
    std::vector<size_t> cuts =
        AlAccessUnitCuts(unit.bytes.data(), unit.bytes.size(), m_Settings.eCodec == AL_CODEC_HEVC);
    // The end of the buffer is added as a last cut, so the loop sends every piece. With no cuts,
    // the whole buffer goes as one packet.
    cuts.push_back(unit.bytes.size());
    size_t begin = 0;
    for (size_t cut : cuts) {
        // Every piece of a merged buffer carries the same id, so all its pictures get the buffer's
        // stamp.
        SendPacket(unit.bytes.data() + begin, static_cast<int>(cut - begin), id);
        begin = cut;
    }
}

void AlFfmpegDecoderEngine::Parse(const Unit_t& unit, int64_t id)
{
    // The parser reads past the end it is given; it gets a padded copy.
    std::vector<uint8_t> padded(unit.bytes.begin(), unit.bytes.end());
    padded.resize(unit.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    // Counts only the real bytes; the padding is never offered as data.
    int left = static_cast<int>(unit.bytes.size());
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(m_Parser, m_Context, &out, &outSize, data, left, id, id, 0);
        // Stops when the parser neither consumed input nor produced a packet, which keeps the loop
        // from spinning.
        if (used <= 0 && outSize <= 0) {
            break;
        }
        data += std::max(used, 0);
        left -= std::max(used, 0);
        if (outSize > 0) {
            // The parser gives a fragment's time stamp to the first picture starting in it
            // only; the others started there too.
            if (m_Parser->pts != AV_NOPTS_VALUE) {
                // Until a fragment's pts comes back, m_LastParsedId stays at -1. No stamp is filed
                // under -1, so such pictures carry no handle.
                m_LastParsedId = m_Parser->pts;
            }
            SendPacket(out, outSize, m_LastParsedId);
        }
    }
}

void AlFfmpegDecoderEngine::SendPacket(const uint8_t* data, int size, int64_t id)
{
    av_packet_unref(m_Packet);
    // Null data sends a null packet, which puts the codec in draining mode. EndFlush uses this to
    // get its last pictures out.
    if (data) {
        if (av_new_packet(m_Packet, size) < 0) {
            SW_LOG_ERROR(m_Log, "no memory for a packet of %d bytes", size);
            return;
        }
        std::memcpy(m_Packet->data, data, static_cast<size_t>(size));
        m_Packet->pts = id;
    }
    int result = avcodec_send_packet(m_Context, data ? m_Packet : nullptr);
    // A full codec input is emptied of finished frames once, then the same packet is offered
    // again.
    if (result == AVERROR(EAGAIN)) {
        ReceiveFrames();
        result = avcodec_send_packet(m_Context, data ? m_Packet : nullptr);
    }
    // End of file is expected after draining and is not reported as an error.
    if (result < 0 && result != AVERROR_EOF) {
        ReportDecodeError(result);
    }
    // Frames are collected after every packet, so pictures are shown as soon as the codec releases
    // them.
    ReceiveFrames();
}

void AlFfmpegDecoderEngine::ReceiveFrames()
{
    // Frames are dropped unshown while no resolution is accepted, and after a refusal the rest of
    // the stream is dropped too.
    while (avcodec_receive_frame(m_Context, m_Frame) == 0) {
        if (FindResolution(*m_Frame)) {
            Show(*m_Frame);
        }
        av_frame_unref(m_Frame);
    }
}

void AlFfmpegDecoderEngine::EndFlush()
{
    uint8_t* out = nullptr;
    int outSize = 0;
    // Null input with size 0 makes the parser return the access unit it was still holding.
    av_parser_parse2(m_Parser, m_Context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
        // The held unit gets the parser's pts if it has one, otherwise the last id seen.
        SendPacket(out, outSize, m_Parser->pts != AV_NOPTS_VALUE ? m_Parser->pts : m_LastParsedId);
    }
    SendPacket(nullptr, 0, 0);
    // Resets the codec after draining, so it accepts packets again for the next stream.
    avcodec_flush_buffers(m_Context);
    // The next stream starts afresh: its own parser state and resolution.
    av_parser_close(m_Parser);
    m_Parser = av_parser_init(m_Settings.eCodec == AL_CODEC_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    m_ResolutionFound = false;
    m_StreamRefused = false;
    m_LayoutReported = false;
    ReleaseStamps();
    // Display with null buffer and null info tells the application the flush is over. It comes
    // after every remaining picture was shown.
    if (m_Callbacks.displayCB.func) {
        m_Callbacks.displayCB.func(nullptr, nullptr, m_Callbacks.displayCB.userParam);
    }
}

bool AlFfmpegDecoderEngine::FindResolution(const AVFrame& frame)
{
    // Settles only once per stream. After a refusal every frame returns false until EndFlush
    // clears the flags.
    if (m_ResolutionFound || m_StreamRefused) {
        return m_ResolutionFound;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!desc) {
        return false;
    }
    AL_TStreamSettings stream{};
    stream.tDim = {frame.width, frame.height};
    stream.eChroma = ChromaOf(*desc);
    stream.iBitDepth = desc->comp[0].depth;
    stream.iProfileIdc = m_Context->profile;
    stream.iLevel = m_Context->level;
    stream.eSequenceMode = AL_SM_PROGRESSIVE;
    const int32_t pitch = AL_Decoder_GetMinPitch(frame.width, static_cast<uint8_t>(stream.iBitDepth), AL_FB_RASTER);
    const int chromaLines = stream.eChroma == AL_CHROMA_4_2_0 ? (frame.height + 1) / 2 : frame.height;
    // For example, 1920x1080 4:2:0 gives 540 chroma lines, so the size is pitch times 1620. Any
    // other chroma counts full-height chroma.
    const int bufferSize = pitch * (frame.height + chromaLines);
    // Pictures held back for reordering, the one being shown and one the application holds.
    const int bufferNumber = m_Context->has_b_frames + 2;
    const AL_TCropInfo crop{};
    AL_ERR result = AL_SUCCESS;
    if (m_Callbacks.resolutionFoundCB.func) {
        result = m_Callbacks.resolutionFoundCB.func(bufferNumber, bufferSize, &stream, &crop,
                                                    m_Callbacks.resolutionFoundCB.userParam);
    }
    // Codes above 127 count as a refusal; lower codes let the stream go on.
    if (result > 127) {
        SW_LOG_ERROR(m_Log, "resolution %dx%d refused with 0x%x", frame.width, frame.height, result);
        m_StreamRefused = true;
        return false;
    }
    m_ResolutionFound = true;
    // Starts the window that ReportDecodeError uses to tell early errors from later ones.
    m_ResolutionTimeUs = XP::Time::GetTicks1M();
    return true;
}

void AlFfmpegDecoderEngine::Show(const AVFrame& frame)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const AL_EChromaMode chroma = desc ? ChromaOf(*desc) : AL_CHROMA_4_0_0;
    const int depth = desc ? desc->comp[0].depth : 0;
    const bool little = desc && !(desc->flags & AV_PIX_FMT_FLAG_BE);
    // Only planar little-endian 8- or 10-bit 4:2:0 or 4:2:2 can be copied or packed, and anything
    // else is not shown.
    const bool usable = desc && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && little && (depth == 8 || depth == 10) &&
                        (chroma == AL_CHROMA_4_2_0 || chroma == AL_CHROMA_4_2_2);
    if (!usable) {
        // Every picture of the stream has it; one line says it.
        if (!m_LayoutReported) {
            SW_LOG_ERROR(m_Log, "pixel format %s not supported", desc ? desc->name : "unknown");
            m_LayoutReported = true;
        }
        return;
    }
    // May block the engine thread until the application returns a buffer. It returns null only
    // when destruction begins.
    AL_TBuffer* display = TakeDisplay();
    if (!display) {
        return;
    }
    const bool is422 = chroma == AL_CHROMA_4_2_2;
    AL_PixMapBuffer_SetDimension(display, AL_TDimension{frame.width, frame.height});
    if (depth == 8) {
        AL_PixMapBuffer_SetFourCC(display, is422 ? FOURCC_NV16 : FOURCC_NV12);
    } else {
        AL_PixMapBuffer_SetFourCC(display, is422 ? FOURCC_XV20 : FOURCC_XV15);
    }
    // A corrupt flag or any decode error flag marks the picture as concealed. A failed copy below
    // overrides this with AL_ERR_NO_MEMORY.
    AL_ERR error = (frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags ? AL_WARN_CONCEAL_DETECT : 0;
    const bool copied = depth == 8 ? CopyPicture(frame, display, is422) : PackPicture(frame, display, is422);
    if (!copied) {
        SW_LOG_ERROR(m_Log, "display buffer cannot hold %dx%d", frame.width, frame.height);
        error = AL_ERR_NO_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The error is stored before the display callback runs, so GetFrameError called from
        // inside it already sees this picture's code.
        m_FrameErrors[display] = error;
    }
    // Removes time stamps the buffer carried before, so a reused buffer shows no earlier picture's
    // stamp.
    DropMeta(display, AL_META_TYPE_PTS);
    // The frame pts is the id of the unit the picture came from. A stamp pushed out by MAX_STAMPS
    // or released by a flush is simply not found.
    const auto stamp = m_Stamps.find(frame.pts);
    if (stamp != m_Stamps.end()) {
        AL_THandleMetaData* handles = AL_HandleMetaData_Create(1, sizeof(AL_TDecMetaHandle));
        const AL_TDecMetaHandle handle{AL_DEC_META_STATE_USED, stamp->second};
        if (handles && AL_HandleMetaData_AddHandle(handles, &handle) && AL_Buffer_AddMetaData(display, &handles->tMeta)) {
            if (m_Callbacks.endParsingCB.func) {
                m_Callbacks.endParsingCB.func(display, m_Callbacks.endParsingCB.userParam, 0);
            }
            // The handle record only lives for the end-of-parsing call. The stamp buffer itself
            // stays owned by m_Stamps.
            AL_Buffer_RemoveMetaData(display, &handles->tMeta);
        }
        if (handles) {
            AL_MetaData_Destroy(&handles->tMeta);
        }
    }
    if (AL_THDRMetaData* hdr = HdrRecordOf(display)) {
        WriteHdr(frame, *hdr);
    }
    AL_TInfoDecode info{};
    info.tDim = {frame.width, frame.height};
    info.eChromaMode = chroma;
    info.uBitDepthY = static_cast<uint8_t>(depth);
    info.uBitDepthC = static_cast<uint8_t>(depth);
    info.eFbStorageMode = AL_FB_RASTER;
    info.ePicStruct = AL_PS_FRM;
    info.eOutputID = AL_OUTPUT_MAIN;
    if (m_Callbacks.displayCB.func) {
        m_Callbacks.displayCB.func(display, &info, m_Callbacks.displayCB.userParam);
    }
}

AL_TBuffer* AlFfmpegDecoderEngine::TakeDisplay()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Waits on the same condition variable as TakeUnit; PutDisplayPicture and the destructor both
    // notify it.
    m_Wake.wait(lock, [this] { return m_Stop || !m_Free.empty(); });
    if (m_Stop) {
        return nullptr;
    }
    AL_TBuffer* display = m_Free.front();
    m_Free.pop_front();
    return display;
}

void AlFfmpegDecoderEngine::ReportDecodeError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    SW_LOG_ERROR(m_Log, "decode error: %s", text);
    // Errors are escalated only within one second after an accepted resolution. Before any
    // resolution, and after the window, they are only logged.
    const bool early = m_ResolutionFound && XP::Time::GetTicks1M() - m_ResolutionTimeUs < EARLY_ERROR_WINDOW_US;
    if (early && m_Callbacks.errorCB.func) {
        m_Callbacks.errorCB.func(AL_ERR_MAX_FRAMES_REACHED, m_Callbacks.errorCB.userParam);
    }
}

void AlFfmpegDecoderEngine::ReleaseStamps()
{
    // Runs at each flush and at destruction. Pictures decoded afterwards from older ids find no
    // stamp.
    for (auto& entry : m_Stamps) {
        Unref(entry.second);
    }
    m_Stamps.clear();
}
