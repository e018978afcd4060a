#pragma once
// The hardware H.264/H.265 decoder: access units or stream fragments are copied into a
// packet queue; a decode thread of its own paces itself, feeds the codec library and gets
// pictures back through the library's callbacks, which it hands to its subscribers, with the
// stream's HDR10 metadata and, after an early lost-reference error, a count of frames to
// hide. Configure (re)starts the thread; Drain ends it with a flush; Stop makes it discard.
// Public calls come from the owner's thread; callbacks run on the library's.
#include "cmf/Fragment.h"
#include "cmf/VideoAccessUnit.h"
#include "codec/VcuCodecTypes.h"
#include "codec/VcuDecoderConfig.h"
#include "codec/VcuDecoderDisplay.h"
#include "codec/VcuDecoderFeeder.h"
#include "codec/VcuDecoderPacketQueue.h"
#include "codec/VcuDecoderSinkPool.h"
#include "vendor/al/BufPool.h"
#include "vendor/al/al_decoder.h"
#include "xp/CSemaphore.h"
#include "xp/CThread.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace log4cpp {
class Category;
} // namespace log4cpp

class VcuDecoder {
public:
    static constexpr const char* VCU_DEC_DEVICE = "/dev/allegroDecodeIP";
    static constexpr uint32_t kMarkerWaitMs = 2000;

    explicit VcuDecoder(Vcu::Codec_e codec);
    ~VcuDecoder();
    VcuDecoder(const VcuDecoder&) = delete;
    VcuDecoder& operator=(const VcuDecoder&) = delete;

    void Configure(const Cmf::VideoDecoder::Config_t& config);
    void PutAu(const Cmf::VideoAccessUnit& au);
    void PutFragment(const Cmf::Fragment& fragment);
    void Subscribe(const VcuDecoderDisplay::PictureDelegate::Functor& receiver) { m_Pictures.Subscribe(receiver); }
    void Unsubscribe(const VcuDecoderDisplay::PictureDelegate::Functor& receiver) { m_Pictures.Unsubscribe(receiver); }
    void SubscribeIgnoreFrame(const XP::CFunctor<void(unsigned int)>& receiver) { m_IgnoreFrames.Subscribe(receiver); }
    void UnsubscribeIgnoreFrame(const XP::CFunctor<void(unsigned int)>& receiver)
    {
        m_IgnoreFrames.Unsubscribe(receiver);
    }
    void SubscribeHdr10Meta(const VcuDecoderDisplay::Hdr10Delegate::Functor& receiver) { m_Hdr10.Subscribe(receiver); }
    void UnsubscribeHdr10Meta(const VcuDecoderDisplay::Hdr10Delegate::Functor& receiver)
    {
        m_Hdr10.Unsubscribe(receiver);
    }
    void SetCodecInfo(const Cmf::VideoCodecInfo_t& info);
    // True when the flush ended within the wait.
    bool Drain();
    // True when the decode thread acknowledged within the wait.
    bool Stop();
    void AllowInputBlocking(bool allow) { m_InputBlocking = allow; }

    static void DecodingCallbackEndParsing(AL_TBuffer* frame, void* user, int parsingId);
    static void DecodingCallbackEndDecoding(AL_TBuffer* frame, void* user);
    static void DecodingCallbackDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user);
    static AL_ERR DecodingCallbackResolutionFound(int bufferNumber, int bufferSize, const AL_TStreamSettings* settings,
                                                  const AL_TCropInfo* crop, void* user);
    static void DecodingError(AL_ERR error, void* user);

private:
    bool Decode();
    bool Pace(size_t fill);
    bool GetPacket(VcuPacket_t& packet);
    void Init();
    void AllocateDecoderContext();
    void DeleteDecoderContext();
    void Uninit();
    bool Flush();
    void CountDecoded();
    void LogStatistics(uint64_t now, uint64_t sinceNewest);
    void RecordArrival();
    void EndParsing(AL_TBuffer* frame, int parsingId);
    AL_ERR ResolutionFound(int bufferNumber, const AL_TStreamSettings& settings);
    void Error(AL_ERR error);
    bool QueueMarker();
    VcuDecodeTiming_t Timing();

    const Vcu::Codec_e m_Codec;
    log4cpp::Category& m_Log;
    std::mutex m_ConfigMutex;
    VcuDecodeConfig_t m_Config;
    VcuDecodeTiming_t m_Timing;
    std::atomic<uint32_t> m_LatencyMode{3};
    std::atomic<bool> m_SplitInput{false};
    std::atomic<uint32_t> m_SinkBufNum{0};
    AL_TDecSettings m_Settings{};
    AL_HDecoder m_Decoder = nullptr;
    AL_IDecScheduler* m_Scheduler = nullptr;
    AL_TAllocator* m_Allocator = nullptr;
    BufPool m_Sources;
    std::mutex m_ResolutionMutex;
    VcuDecoderSinkPool m_Sinks;
    VcuDecoderDisplay::PictureDelegate m_Pictures;
    VcuDecoderDisplay::Hdr10Delegate m_Hdr10;
    XP::CDelegate<void(unsigned int)> m_IgnoreFrames;
    VcuDecoderDisplay m_Display;
    VcuDecoderFeeder m_Feeder;
    VcuDecoderPacketQueue m_Queue;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_DrainRequest{false};
    std::atomic<bool> m_StopRequest{false};
    std::atomic<bool> m_ContextCreated{false};
    std::atomic<bool> m_SinkReady{false};
    std::atomic<bool> m_PacketMerging{true};
    std::atomic<bool> m_InputBlocking{true};
    XP::CSemaphore m_DrainDone;
    XP::CSemaphore m_StopDone;
    std::atomic<uint64_t> m_ConfigureTime{0};
    std::atomic<uint64_t> m_ResolutionTime{0};
    std::atomic<uint32_t> m_LogFreq{0};
    std::mutex m_ArrivalMutex;
    std::deque<uint64_t> m_Arrivals;
    std::atomic<uint32_t> m_AuRate{0};
    uint64_t m_PreviousDecodeUs = 0;
    uint64_t m_Decoded = 0;
    bool m_Caching = true;
    bool m_Primed = false;
    std::deque<uint64_t> m_DecodeTimes;
    XP::CThread m_Thread;
};
