#pragma once
// The default encoder engine: libx264 (H.264 profiles) or libx265 (HEVC profiles) through
// libavcodec, on a thread of its own. The channel's settings become encoder options (rates
// and coded-picture buffer, GOP and IDR period, B frames, slices, profile, level and tier, QP
// limits, frame rate); HDR SEIs become libx265's mastering-display and light-level options.
// Semi-planar 8-bit pictures go in as they are where the encoder takes them, and are split
// into planes otherwise; XV15/XV20 pictures are unpacked to 10-bit planes.
//
// Each coded picture goes into stream buffers the application gave back, one section per NAL
// unit, 0x8 on the first, an empty 0x4 section at the end; with sub-frame latency each slice
// closes a buffer of its own. The callback runs on the engine's thread; a picture too large
// for a buffer is reported with AL_ERR_STREAM_OVERFLOW on an empty buffer. Process(null)
// encodes what is queued, then calls back (null, null); the channel takes no picture after.
//
// Process, PutStreamBuffer, RestartGop and SetHDRSEIs may be called from any thread; one lock
// guards the queues, another the codec, and the callback runs under neither. Destruction stops and joins the thread,
// then gives back every buffer still held.
#include "vendor/al/AlEncoderEngine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AlFfmpegEncoderEngine : public AlEncoderEngine {
public:
    // Null with the refusal code when no encoder takes the settings.
    static std::unique_ptr<AlEncoderEngine> Create(const AL_TEncSettings& settings, Callback_t callback, AL_ERR& code);
    ~AlFfmpegEncoderEngine() override;

    bool Process(AL_TBuffer* source) override;
    bool PutStreamBuffer(AL_TBuffer* stream) override;
    AL_ERR GetLastError() override;
    bool RestartGop() override;
    void SetHDRSEIs(const AL_THDRSEIs& seis) override;

    // Libavcodec's options for the settings (exposed for the option tests).
    struct Options_t {
        std::string encoder;  // "libx264" or "libx265"
        int pixelFormat = -1; // AVPixelFormat
        std::string x265Params;
        std::string profile;
    };
    static Options_t MakeOptions(const AL_TEncSettings& settings, const AL_THDRSEIs* seis);

private:
    AlFfmpegEncoderEngine(const AL_TEncSettings& settings, Callback_t callback);
    bool Open();
    void Main();
    bool TakeSource(AL_TBuffer*& source);
    void Encode(AL_TBuffer* source);
    void Flush();
    // Takes what the codec has coded; called under the codec lock.
    std::vector<AVPacket*> ReceivePackets();
    void DeliverAll(std::vector<AVPacket*>& packets);
    void Deliver(const AVPacket& packet);
    AL_TBuffer* TakeStream();
    void SendBuffer(AL_TBuffer* stream, AL_TBuffer* source, AL_ERR code);

    const AL_TEncSettings m_Settings;
    const Callback_t m_Callback;
    std::atomic<AL_ERR> m_LastError{0};
    std::atomic<bool> m_ForceIdr{false};

    std::mutex m_CodecLock;
    AVCodecContext* m_Context = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    AL_THDRSEIs m_Seis{};
    bool m_HasSeis = false;
    bool m_Started = false; // a picture reached the codec: its options are fixed
    bool m_Flushed = false;
    int64_t m_NextPts = 0;
    std::map<int64_t, AL_TBuffer*> m_InFlight; // sources by their frame's pts

    std::mutex m_QueueLock;
    std::condition_variable m_Wake;
    std::deque<AL_TBuffer*> m_Sources; // null: flush
    std::deque<AL_TBuffer*> m_Streams;
    bool m_FlushQueued = false;
    bool m_Stop = false;
    std::thread m_Thread;
};
