#pragma once
// One channel of the hardware H.264/H.265 encoder. It lends the frame capture empty source
// buffers (RequestPicture), takes captured pictures into a bounded input queue (PutPicture),
// feeds them to the codec on its encode thread ("SW-VcuAvcEnc" or "SW-VcuHevcEnc") and hands
// every finished stream buffer to its hand-off (codec/VcuEncoderHandOff.h), which delivers
// fragments and access units on the codec's thread.
//
// Threads: the encode thread owns the codec context (handle, settings, both pools); the
// capture thread calls RequestPicture and PutPicture; the service's schedule thread calls
// Configure, Start, Drain, RestartGop and the subscriptions. The stored configuration is
// guarded by one mutex and copied out; running, context ready, configuration applied and
// input blocking are atomic flags; the context itself is guarded by a lock the encode thread
// holds while it uses it. A configuration change reaches the codec through a token
// in the input queue, so pictures queued before it are encoded with the old context. A
// context that cannot be made leaves none and is tried again at the next token; destruction
// drains, stops the encode thread and releases whatever context is left.
#include "cmf/Picture.h"
#include "cmf/VideoEncoder.h"
#include "codec/VcuEncoderConfig.h"
#include "codec/VcuEncoderHandOff.h"
#include "hal/SyncIpControlHal.h"
#include "vendor/al/BufPool.h"
#include "vendor/al/PixMapBufPool.h"
#include "vendor/al/al_encoder.h"
#include "xp/CFunctor.h"
#include "xp/CMessageQueue.h"
#include "xp/CMutex.h"
#include "xp/CSemaphore.h"
#include "xp/CThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

class VcuEncoder {
public:
    using CodecFunctor = XP::CFunctor<void(const Vcu::Codec_e&)>;

    static constexpr size_t MAX_QUEUE_SIZE = 150;
    static constexpr uint32_t SRC_BUFFER_NUM = 16;
    static constexpr uint32_t SINK_BUFFER_NUM = 2;
    static constexpr const char* VCU_ENC_DEVICE = "/dev/allegroIP";

    // Opens the codec device and starts the encode thread; a missing device is logged and
    // leaves an encoder whose every context creation fails.
    explicit VcuEncoder(Vcu::Codec_e codec);
    ~VcuEncoder();
    VcuEncoder(const VcuEncoder&) = delete;
    VcuEncoder& operator=(const VcuEncoder&) = delete;

    // Stores the configuration (a VcuEncodeConfig_t or a plain base record) and queues a
    // rebuild for the encode thread; returns before the codec is rebuilt.
    void Configure(const Cmf::VideoEncoder::VideoEncoderConfig_t& config);
    void Start();
    // Flushes the codec (up to 2 s) and deletes its context; nothing when not running.
    void Drain();
    // The next picture becomes an IDR picture; nothing when not running.
    void RestartGop();
    void AllowInputBlocking(bool allow) { m_InputBlocking.store(allow, std::memory_order_release); }

    // Ignored unless running; dropped with a warning when blocking is off and the queue is full.
    void PutPicture(const Cmf::Picture& picture);
    // An empty source buffer described by a VcuPictureInfo_t, or an empty picture when the
    // context is not ready or its pool was shut.
    Cmf::Picture RequestPicture();

    void Subscribe(const Cmf::VideoEncoder::AccessUnitFunctor& receiver) { m_HandOff.Subscribe(receiver); }
    void Unsubscribe(const Cmf::VideoEncoder::AccessUnitFunctor& receiver) { m_HandOff.Unsubscribe(receiver); }
    void SubscribeFragment(const VcuEncoderHandOff::FragmentFunctor& receiver)
    {
        m_HandOff.SubscribeFragment(receiver);
    }
    void UnsubscribeFragment(const VcuEncoderHandOff::FragmentFunctor& receiver)
    {
        m_HandOff.UnsubscribeFragment(receiver);
    }
    void SubscribeDelay(const VcuEncoderHandOff::DelayFunctor& receiver) { m_HandOff.SubscribeDelay(receiver); }
    void UnsubscribeDelay(const VcuEncoderHandOff::DelayFunctor& receiver) { m_HandOff.UnsubscribeDelay(receiver); }
    void SubscribeCodec(const CodecFunctor& receiver);
    void UnsubscribeCodec(const CodecFunctor& receiver);

    size_t QueuedPictures() const { return m_Queue.Count(); }
    bool IsContextReady() const { return m_ContextReady.load(std::memory_order_acquire); }

private:
    void Init();
    bool Encode();
    void HandleToken();
    void HandlePicture(const Cmf::Picture& picture);
    void EncodeHardwarePicture(const Cmf::Picture& picture);
    void EncodeSoftwarePicture(const Cmf::Picture& picture);
    void ProcessSource(AL_TBuffer* source);
    void SendFlushPicture();
    void StorePictureStamps(AL_TBuffer* buffer, const Cmf::Picture& picture);

    bool AllocateEncoderContext();
    void DeleteEncoderContext();
    void FillSettings(const VcuEncodeConfig_t& config);
    bool InitSrcBufPool();
    void UninitSrcBufPool();
    bool InitSinkBufPool(const VcuEncodeConfig_t& config);
    void UninitSinkBufPool();
    VcuEncodeConfig_t CopyConfig() const;
    // Logs the first refusal until a request succeeds again; an expected one at debug level.
    void ReportRequestFailure(const char* message, bool expected = false);
    // The filled settings a refusal names: picture, profile, level, tier, slices, size and rate.
    std::string RefusedSettings(const VcuEncodeConfig_t& config) const;

    const Vcu::Codec_e m_Codec;
    log4cpp::Category& m_Log;

    mutable XP::CMutex m_ConfigMutex;
    VcuEncodeConfig_t m_Config;
    std::atomic<bool> m_SyncIpState{false};
    std::atomic<uint32_t> m_LogFreq{0};

    // Held by the encode thread while it works on the context, and by whoever else deletes it.
    std::mutex m_ContextLock;
    AL_TAllocator* m_Allocator = nullptr;
    AL_IEncScheduler* m_Scheduler = nullptr;
    std::atomic<AL_HEncoder> m_Handle{nullptr};
    AL_TEncSettings m_Settings{};
    // The settings of the last refused context (encode thread); empty once one was made.
    std::string m_RefusedSettings;
    PixMapBufPool m_SrcPool;
    BufPool m_SinkPool;

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_ContextReady{false};
    std::atomic<bool> m_ConfigApplied{false};
    std::atomic<bool> m_InputBlocking{true};
    std::atomic<bool> m_RequestFailed{false};
    uint64_t m_LastRequestUs = 0;

    XP::CSemaphore m_FlushDone;
    SyncIpControlHal m_Sync;
    VcuEncoderHandOff m_HandOff;
    std::vector<CodecFunctor> m_CodecSubscribers;
    XP::CMessageQueue<Cmf::Picture> m_Queue;
    std::unique_ptr<XP::CThread> m_Thread;
};
