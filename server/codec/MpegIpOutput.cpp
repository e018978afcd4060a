#include "codec/MpegIpOutput.h"

#include "cmf/FfmpegBridge.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int STREAM_TIME_BASE = 90000;
// A PTS that falls back by more than this has wrapped rather than stepped back.
constexpr uint64_t PTS_WRAP_THRESHOLD = 4294967295ULL;
// One UDP datagram carries seven transport packets.
constexpr const char* UDP_PACKET_SIZE = "1316";
constexpr const char* MAX_DELAY_US = "1000000";
constexpr const char* PROTOCOLS = "udp,file";
// A muxer that refuses one packet usually refuses the next ones too.
constexpr uint32_t WRITE_ERROR_LOG_S = 10;
// The mux rate leaves this much above the video for tables and padding, bit/s.
constexpr uint64_t MUXRATE_MARGIN = 2000000;

// A destination that is a file (a bare absolute path or a "file:" URL) lies under the device
// root like every other path; network URLs are taken as they are.
std::string ResolveUrl(const std::string& url)
{
    static const std::string FILE_SCHEME = "file:";
    if (url.compare(0, FILE_SCHEME.size(), FILE_SCHEME) == 0 && url.size() > FILE_SCHEME.size() &&
        url[FILE_SCHEME.size()] == '/') {
        return FILE_SCHEME + XP::DeviceRoot::Resolve(url.substr(FILE_SCHEME.size()));
    }
    return !url.empty() && url[0] == '/' ? XP::DeviceRoot::Resolve(url) : url;
}

// Frees the dictionary however the block is left.
struct Dictionary_t {
    AVDictionary* dict = nullptr;
    ~Dictionary_t() { av_dict_free(&dict); }
};

} // namespace

MpegIpOutput::MpegIpOutput()
    : m_Log(log4cpp::Category::getInstance("sw.vcuipout")), m_Mutex("MpegIpOutput"), m_WriteErrors(WRITE_ERROR_LOG_S)
{
}

MpegIpOutput::~MpegIpOutput()
{
    (void)CloseOutput();
}

void MpegIpOutput::Configure(const Cmf::VideoEncoder::VideoEncoderConfig_t& config, AVCodecID codec)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Codec = codec;
    m_TargetBitrate = config.targetBitrate;
    m_Profile = config.profile;
    m_Level = config.level;
    m_Picture = config.picture;
}

int MpegIpOutput::OpenOutput(const std::string& url)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Open = false;
    if (m_Context != nullptr) {
        // A second open without a close would otherwise leak the first muxer.
        FreeContext(NeedsIo());
    }
    const std::string target = ResolveUrl(url);
    if (avformat_alloc_output_context2(&m_Context, nullptr, "mpegts", target.c_str()) < 0 || m_Context == nullptr) {
        m_Context = nullptr;
        SW_LOG_ERROR(m_Log, "Could not create output context");
        return -1;
    }
    if (!AddStream()) {
        SW_LOG_ERROR(m_Log, "Failed allocating output stream");
        FreeContext(false);
        return -1;
    }
    av_dump_format(m_Context, 0, target.c_str(), 1);
    if (NeedsIo() && !OpenIo()) {
        SW_LOG_ERROR(m_Log, "Could not open output file '%s'", url.c_str());
        FreeContext(false);
        return -1;
    }
    if (!WriteHeader()) {
        SW_LOG_ERROR(m_Log, "Error occurred when opening output file");
        FreeContext(NeedsIo());
        return -1;
    }
    m_Open = true;
    return 0;
}

bool MpegIpOutput::AddStream()
{
    AVStream* stream = avformat_new_stream(m_Context, nullptr);
    if (stream == nullptr) {
        return false;
    }
    stream->time_base = AVRational{1, STREAM_TIME_BASE};
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = m_Codec;
    par->codec_tag = 0;
    par->width = static_cast<int>(m_Picture.width);
    par->height = static_cast<int>(m_Picture.height);
    par->format = Cmf::ConvertToAvFramePixelFormat(m_Picture.pixelFormat);
    par->profile = Cmf::ConvertVideoProfileToAvProfile(m_Profile);
    par->level = m_Codec == AV_CODEC_ID_H264 ? Cmf::ConvertVideoLevelToAvAvcLevel(m_Level)
                                             : Cmf::ConvertVideoLevelToAvHevcLevel(m_Level);
    par->bit_rate = static_cast<int64_t>(m_TargetBitrate);
    return true;
}

// Opens the muxer's own URL, which is the client's with a file path moved under the device root:
// the client's URL as given would write outside it.
bool MpegIpOutput::OpenIo()
{
    Dictionary_t options;
    (void)av_dict_set(&options.dict, "pkt_size", UDP_PACKET_SIZE, 0);
    (void)av_dict_set(&options.dict, "reuse", "1", 0);
    // The URL comes from a client: only the protocols of the feature, so that no URL reaches
    // the process's descriptors (pipe:), other hosts' services (tcp:, http:) or other files.
    (void)av_dict_set(&options.dict, "protocol_whitelist", PROTOCOLS, 0);
    m_Context->flush_packets = 0;
    return avio_open2(&m_Context->pb, m_Context->url, AVIO_FLAG_WRITE, nullptr, &options.dict) >= 0;
}

bool MpegIpOutput::WriteHeader()
{
    const std::string muxrate = std::to_string(m_TargetBitrate + MUXRATE_MARGIN);
    (void)av_opt_set(m_Context->priv_data, "muxrate", muxrate.c_str(), 0);
    Dictionary_t options;
    (void)av_dict_set(&options.dict, "max_delay", MAX_DELAY_US, 0);
    return avformat_write_header(m_Context, &options.dict) >= 0;
}

bool MpegIpOutput::NeedsIo() const
{
    return m_Context != nullptr && (m_Context->oformat->flags & AVFMT_NOFILE) == 0;
}

void MpegIpOutput::FreeContext(bool closeIo)
{
    if (closeIo) {
        (void)avio_closep(&m_Context->pb);
    }
    avformat_free_context(m_Context);
    m_Context = nullptr;
}

void MpegIpOutput::ReceiveAccessUnit(const Cmf::VideoAccessUnit& unit)
{
    XP::CMutexLocker lock(m_Mutex);
    if (!m_Open) {
        return;
    }
    const uint64_t pts = UnwrapPts(unit);
    if (m_Pending != nullptr && pts == m_PendingPts) {
        AppendToPending(unit);
        return;
    }
    WritePending();
    m_Pending = av_packet_alloc();
    if (m_Pending == nullptr || av_new_packet(m_Pending, static_cast<int>(unit.GetSize())) != 0) {
        SW_LOG_ERROR(m_Log, "Failed to initialize packet");
        av_packet_free(&m_Pending);
        return;
    }
    if (unit.GetSize() > 0) {
        std::memcpy(m_Pending->data, unit.GetData(), unit.GetSize());
    }
    m_PendingPts = pts;
}

void MpegIpOutput::AppendToPending(const Cmf::VideoAccessUnit& unit)
{
    const int offset = m_Pending->size;
    if (av_grow_packet(m_Pending, static_cast<int>(unit.GetSize())) != 0) {
        SW_LOG_ERROR(m_Log, "Failed to initialize packet");
        return;
    }
    if (unit.GetSize() > 0) {
        std::memcpy(m_Pending->data + offset, unit.GetData(), unit.GetSize());
    }
}

void MpegIpOutput::WritePending()
{
    if (m_Pending == nullptr) {
        return;
    }
    m_Pending->pts = static_cast<int64_t>(m_PendingPts);
    m_Pending->dts = static_cast<int64_t>(m_PendingPts);
    m_Pending->stream_index = 0;
    m_Pending->duration = FrameDuration(m_Picture.frameRate);
    m_Pending->pos = -1;
    m_Pending->flags = 0;
    if (av_write_frame(m_Context, m_Pending) < 0) {
        uint64_t held = 0;
        if (m_WriteErrors.Allow(held)) {
            SW_LOG_ERROR(m_Log, "Error muxing packet");
        }
    }
    av_packet_free(&m_Pending);
}

int64_t MpegIpOutput::FrameDuration(const Cmf::PictureInfo_t::Rational_t& rate)
{
    return rate.numerator == 0 ? 0
                               : static_cast<int64_t>(uint64_t{rate.denominator} * STREAM_TIME_BASE / rate.numerator);
}

uint64_t MpegIpOutput::UnwrapPts(const Cmf::VideoAccessUnit& unit)
{
    uint64_t pts = Cmf::ConvertPtsToAvPts(unit.GetPts()) + m_PtsOffset;
    if (pts + PTS_WRAP_THRESHOLD < m_LastPts) {
        m_PtsOffset += PTS_LOOP_VALUE;
        pts += PTS_LOOP_VALUE;
        SW_LOG_DEBUG(m_Log, "Loop PTS %lu", static_cast<unsigned long>(pts));
    }
    m_LastPts = pts;
    return pts;
}

int MpegIpOutput::CloseOutput()
{
    XP::CMutexLocker lock(m_Mutex);
    if (m_Open) {
        WritePending();
    }
    av_packet_free(&m_Pending);
    m_Open = false;
    if (m_Context == nullptr) {
        return 0;
    }
    (void)av_write_trailer(m_Context);
    FreeContext(NeedsIo());
    return 0;
}

bool MpegIpOutput::IsOpen() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Open;
}

uint64_t MpegIpOutput::GetLastPts() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_LastPts;
}

uint64_t MpegIpOutput::GetPtsOffset() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_PtsOffset;
}
