#pragma once
// The default decoder engine: libavcodec's h264 or hevc decoder on a thread of its own.
// Stream buffers pushed with flags 6 are whole access units and go to the codec one unit per
// packet (a buffer holding several is cut where each begins, vendor/al/AlAccessUnitCuts.h);
// with flags 0 they are cut into access units by FFmpeg's parser first. The engine does not
// keep a stream buffer past its push: its time stamp is copied into a small buffer of the
// engine's that follows the picture and is handed to end-of-parsing through the frame's
// handle metadata.
//
// The resolution is reported once per stream (again after a flush): buffer count from the
// stream's reorder depth, stream settings, no crop (the codec crops). Each picture is copied
// into a display buffer the application handed back (NV12/NV16 for 8-bit 4:2:0/4:2:2,
// XV15/XV20 for 10-bit; other layouts are logged and not shown) and shown with output kind 1.
// A picture waits for a free display buffer. The buffer's HDR record (added when it has none)
// is rewritten for every picture: its colour description and the mastering-display and
// content-light side data. A unit the codec rejects within the first second after the
// resolution (on the toolkit's clock) is reported to the error callback as 0xA2; later ones
// are only logged. Flush decodes what is queued, shows what is left and ends with
// display(null, null); it returns at once and the flush runs on the engine's thread.
//
// One lock guards the queues; callbacks run without it. Destruction stops and joins the
// thread, then gives back every buffer still held.
#include "vendor/al/AlDecoderEngine.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <log4cpp/Category.hh>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

class AlFfmpegDecoderEngine : public AlDecoderEngine {
public:
    // Null with the refusal code when libavcodec has no decoder for the settings.
    static std::unique_ptr<AlDecoderEngine> Create(const AL_TDecSettings& settings, const AL_TDecCallBacks& callbacks,
                                                   AL_TAllocator* allocator, AL_ERR& code);
    ~AlFfmpegDecoderEngine() override;

    bool PushStreamBuffer(AL_TBuffer* buffer, size_t size, uint8_t flags) override;
    void Flush() override;
    void PutDisplayPicture(AL_TBuffer* display) override;
    AL_ERR GetFrameError(AL_TBuffer* frame) override;

private:
    struct Unit_t {
        std::vector<uint8_t> bytes;
        bool wholeUnit = false;
        bool flush = false;
        AL_TBuffer* stamp = nullptr; // the engine's buffer carrying the stream buffer's time stamp
    };

    AlFfmpegDecoderEngine(const AL_TDecSettings& settings, const AL_TDecCallBacks& callbacks,
                          AL_TAllocator* allocator);
    bool Open();
    void Main();
    bool TakeUnit(Unit_t& unit);
    void Decode(Unit_t& unit);
    void SendUnits(const Unit_t& unit, int64_t id);
    void Parse(const Unit_t& unit, int64_t id);
    void SendPacket(const uint8_t* data, int size, int64_t id);
    void ReceiveFrames();
    void EndFlush();
    bool FindResolution(const AVFrame& frame);
    void Show(const AVFrame& frame);
    AL_TBuffer* TakeDisplay();
    void ReportDecodeError(int code);
    void ReleaseStamps();

    const AL_TDecSettings m_Settings;
    const AL_TDecCallBacks m_Callbacks;
    AL_TAllocator* const m_Allocator;
    log4cpp::Category& m_Log;

    // The engine thread's own state.
    AVCodecContext* m_Context = nullptr;
    AVCodecParserContext* m_Parser = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    int64_t m_NextId = 0;
    int64_t m_LastParsedId = -1;
    std::map<int64_t, AL_TBuffer*> m_Stamps; // by packet id
    bool m_ResolutionFound = false;
    bool m_StreamRefused = false;
    bool m_LayoutReported = false;   // once per stream
    uint64_t m_ResolutionTimeUs = 0; // the toolkit's clock, which tests may drive by hand

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<Unit_t> m_Units;
    std::vector<AL_TBuffer*> m_Held; // every display buffer handed over, one reference each
    std::deque<AL_TBuffer*> m_Free;
    std::map<AL_TBuffer*, AL_ERR> m_FrameErrors;
    bool m_Stop = false;
    std::thread m_Thread;
};
