#pragma once
// The optional MPEG-TS output of the H.264/H.265 encoder: every access unit becomes one
// packet of a transport stream holding one video stream, written through libavformat's
// "mpegts" muxer to a URL: udp://host:port (datagrams of 7 × 188 bytes) or a file (a path or a
// file: URL, under the device root); libavformat's other protocols are refused. Time stamps are the access units'
// 90 kHz PTS, unwrapped across the 33-bit wrap so the muxer sees them keep rising. The
// encoder may deliver a picture in several parts (one per stream buffer in its low-latency
// modes), all with the picture's PTS; the muxer refuses a second packet with the same time
// stamp, so the parts are joined into one packet, written when the next picture begins or the
// output closes.
//
// Threads: Configure, OpenOutput and CloseOutput run on the encoder service's schedule
// thread; ReceiveAccessUnit on the hardware encoder's thread that delivers access units.
// One mutex guards the muxer and the time stamps, so a late access unit cannot meet a muxer
// that is being released.
//
// Failures: every failure is logged at error level (a refused write at most once per 10 s); a
// failed open leaves the output closed and later access units are dropped without a line; a
// failed write drops that picture.
#include "cmf/VideoAccessUnit.h"
#include "cmf/VideoEncoder.h"
#include "xp/CLogLimiter.h"
#include "xp/CMutex.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVFormatContext;
struct AVPacket;
namespace log4cpp {
class Category;
}

class MpegIpOutput {
public:
    // The period of a 33-bit PTS.
    static constexpr uint64_t PTS_LOOP_VALUE = 8589934592ULL;

    MpegIpOutput();
    // The owner closes an open output first; an output left open is closed here.
    ~MpegIpOutput();
    MpegIpOutput(const MpegIpOutput&) = delete;
    MpegIpOutput& operator=(const MpegIpOutput&) = delete;

    // Takes effect at the next OpenOutput. codec is AV_CODEC_ID_H264 or AV_CODEC_ID_HEVC.
    void Configure(const Cmf::VideoEncoder::VideoEncoderConfig_t& config, AVCodecID codec);
    // 0 when the muxer is built and the destination open; -1 (logged) leaves it closed.
    int OpenOutput(const std::string& url);
    // The unit joins the picture being gathered, or writes it and begins the next one.
    void ReceiveAccessUnit(const Cmf::VideoAccessUnit& unit);
    // Writes the picture being gathered, finishes and releases the muxer; harmless when
    // closed. Always 0.
    int CloseOutput();

    // One frame period in 90 kHz ticks, the duration of every packet; 0 for a rate of 0.
    static int64_t FrameDuration(const Cmf::PictureInfo_t::Rational_t& rate);

    bool IsOpen() const;
    // The last PTS handed to the muxer and the offset added for wraps, 90 kHz ticks.
    uint64_t GetLastPts() const;
    uint64_t GetPtsOffset() const;

private:
    bool AddStream();
    bool OpenIo();
    bool WriteHeader();
    void FreeContext(bool closeIo);
    void AppendToPending(const Cmf::VideoAccessUnit& unit);
    void WritePending();
    // The unit's PTS with the wrap offset, which grows when the PTS wrapped.
    uint64_t UnwrapPts(const Cmf::VideoAccessUnit& unit);
    bool NeedsIo() const;

    log4cpp::Category& m_Log;
    mutable XP::CMutex m_Mutex;
    AVFormatContext* m_Context = nullptr;
    AVCodecID m_Codec = AV_CODEC_ID_H264;
    uint64_t m_TargetBitrate = 0;
    Cmf::VideoCodecInfo_t::Profile_e m_Profile = Cmf::VideoCodecInfo_t::PROFILE_NONE;
    Cmf::VideoCodecInfo_t::Level_e m_Level = Cmf::VideoCodecInfo_t::LEVEL_NONE;
    Cmf::PictureInfo_t m_Picture;
    // The picture being gathered and its PTS.
    AVPacket* m_Pending = nullptr;
    uint64_t m_PendingPts = 0;
    XP::CLogLimiter m_WriteErrors;
    uint64_t m_LastPts = 0;
    uint64_t m_PtsOffset = 0;
    bool m_Open = false;
};
