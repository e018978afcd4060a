#pragma once
// Frame capture for the hardware encoder, without copying: on its own thread "SW-VcuEncIn"
// (highest round-robin priority, pinned to processor 3, alive from construction to
// destruction) it borrows an empty source buffer from the encoder through the request
// subscribers, points the logic's frame-buffer write engine at it, waits until the engine has
// written a frame there, stamps it with the capture time and hands it to the picture
// subscribers. Normal latency hands a buffer over once its frame is complete; low latency (the
// sync channel, or latency mode 5) as soon as the engine is far enough into it, so that
// encoding overlaps the capture.
//
// How the encoder service drives it, from its schedule thread, after the encoder started:
//
//   input.SubscribeRequestPicture(VcuEncoderInput::RequestFunctor(&encoder, &VcuEncoder::RequestPicture));
//   input.Subscribe(VcuEncoderInput::PictureFunctor(&encoder, &VcuEncoder::PutPicture));
//   input.Configure(config); // the picture the encoder was configured with
//   input.Start();
//   ...
//   input.Stop();            // before the encoder drains; then unsubscribe both
//
// Threads: Configure, Start, Stop and the subscriptions come from one thread at a time; the
// capture thread is the only user of the write engine and of the buffers it holds and calls
// the subscribers synchronously, with no lock of ours held. Configure hands its copy over under
// a small lock: the capture thread takes it whole at the start of its next round, restarts and
// primes the engine with it and delivers nothing in that round. Until a configuration has been
// taken the thread captures nothing. A failed call leaves the previous configuration; Stop
// gives up waiting for the thread to hand its buffers back after 2000 ms. The engine polls
// sleep on the toolkit clock: on the manual clock a test that stops or destroys a capture
// waiting for the engine must move virtual time; the idle pauses are real time.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "xp/CFunctor.h"
#include "xp/CLogLimiter.h"
#include "xp/CSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}
class FrmBufWrapper;
struct VcuPictureInfo_t;

struct VcuEncodeInputConfig_t {
    // Low latency without the sync channel: percent of the picture's lines written before the
    // buffer is handed over.
    uint32_t inputDelayRatio = 35;
    // A capture log line every N-th frame; 0 none.
    uint32_t logFreq = 0;
    // The encoder follows the writer through the frame-buffer sync channel (low latency).
    bool syncIpState = false;
    // Size, frame rate and pixel format of the captured video.
    Cmf::PictureInfo_t picture;
    // VcuLatencyMode_e; 5 selects low latency.
    uint32_t latencyMode = 0;
};

class VcuEncoderInput {
public:
    using RequestFunctor = XP::CFunctor<Cmf::Picture()>;
    using PictureFunctor = XP::CFunctor<void(const Cmf::Picture&)>;

    static constexpr uint32_t WAIT_FRAME_TIMEOUT_MS = 5;
    static constexpr uint32_t MAX_DRAIN_WAIT_MS = 2000;
    static constexpr uint64_t FRMBUF_WR_SAFE_BUF_BASE = 0x87B000000;
    static constexpr uint32_t FRMBUF_WR_SAFE_BUF_SIZE = 0x2000000;
    static constexpr uint64_t FRMBUF_WR_SAFE_PLANE0_ADDR = 0x87B000000;
    static constexpr uint64_t FRMBUF_WR_SAFE_PLANE1_ADDR = 0x87C000000;
    // The engine reports frame addresses in 32 bits.
    static constexpr uint32_t FRMBUF_WR_SAFE_PLANE0_ADDR32 = 0x7B000000;

    // Builds the write engine and starts the capture thread (idle until Start).
    VcuEncoderInput();
    // Stops and joins the thread, then gives both buffers back.
    ~VcuEncoderInput();
    VcuEncoderInput(const VcuEncoderInput&) = delete;
    VcuEncoderInput& operator=(const VcuEncoderInput&) = delete;

    // Refused (logged, previous configuration kept) for pixel format -1.
    void Configure(const VcuEncodeInputConfig_t& config);
    void Start();
    // Stops capturing; returns once the thread gave its buffers back, or after 2000 ms.
    void Stop();

    void SubscribeRequestPicture(const RequestFunctor& subscriber);
    void UnsubscribeRequestPicture(const RequestFunctor& subscriber);
    void Subscribe(const PictureFunctor& subscriber);
    void Unsubscribe(const PictureFunctor& subscriber);

    // Derived timings. Frame period in whole microseconds, 0 for a numerator of 0.
    static uint32_t FramePeriodUs(const Cmf::PictureInfo_t::Rational_t& frameRate);
    // Low-latency wait limit: a quarter period in whole milliseconds, or 5 ms without a period.
    static uint32_t LowLatencyTimeoutMs(uint32_t framePeriodUs);
    // The line the engine must pass before a low-latency buffer is handed over.
    static uint32_t LineThreshold(uint64_t height, uint32_t inputDelayRatio);

private:
    bool ProcessReadThread();
    void Idle();
    void ReleaseBuffers();
    std::shared_ptr<VcuPictureInfo_t> RequestNext();
    void TakeConfiguration();
    void Prime();
    void CaptureNormal();
    void CaptureLowLatency();
    void LogNormal();
    void SkipFrame();
    void StampCurrent();
    void Deliver();
    bool WaitCaptureFrameLine(uint32_t line, uint32_t timeoutMs);
    bool WaitCurrentFrameAddress(uint32_t address, uint32_t timeoutMs);
    bool WaitReadDone(uint32_t periodUs);
    uint32_t CurrentLuma() const;

    log4cpp::Category& m_Log;
    // A capture that falls behind (a busy machine) misses frames in runs: the first miss is
    // logged, then one line a minute with the count held back.
    XP::CLogLimiter m_MissedFrameLog{60};
    std::unique_ptr<FrmBufWrapper> m_Engine;

    // Configure's copy, handed to the thread under m_ConfigLock.
    std::mutex m_ConfigLock;
    VcuEncodeInputConfig_t m_PendingConfig;
    // The thread's own copy and what it derives from it.
    VcuEncodeInputConfig_t m_Config;
    bool m_Configured = false;
    uint32_t m_FramePeriodUs = 0;
    uint32_t m_LineThreshold = 0;
    uint32_t m_FrameCounter = 0;
    uint64_t m_LastLogFrameBeginUs = 0;

    std::shared_ptr<VcuPictureInfo_t> m_Current;
    std::shared_ptr<VcuPictureInfo_t> m_Next;

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_ConfigChanged{false};

    std::mutex m_SubscriberLock;
    std::vector<RequestFunctor> m_RequestSubscribers;
    std::vector<PictureFunctor> m_PictureSubscribers;

    XP::CSemaphore m_Stopped;
    // Ends the idle and no-buffer pauses (real time) early: Start, Stop, destruction.
    XP::CSemaphore m_Wake;
    std::unique_ptr<XP::CThread> m_Thread;
};
