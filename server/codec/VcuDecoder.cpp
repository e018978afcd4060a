/*
 * Runs the hardware decoder. Public calls copy access units or fragments into a packet queue, and
 * a dedicated FIFO-priority thread calls Decode over and over: it paces against the queue fill,
 * takes a packet (merged for the first seconds in modes 3 and 5), creates the library decoder
 * context when needed and feeds the packet through the source buffer pool. Library callbacks carry
 * this object as the user pointer and forward to member handlers that build the sink pool, copy
 * PTS metadata, display pictures and report errors. Configure must come first, since it builds the
 * allocator, scheduler and pools and starts the thread. Drain and Stop post an end marker and wait
 * on semaphores; configuration and timing are shared under m_ConfigMutex, and the decoder handle
 * is swapped under m_ResolutionMutex.
 */
#include "codec/VcuDecoder.h"

#include "codec/VcuDecoderPacing.h"
#include "codec/VcuDecoderRules.h"
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_metadata.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

namespace {

// The source pool holds two buffers of 0x400000 (4194304) bytes each.
constexpr uint32_t kSourceCount = 2;
constexpr size_t kSourceSize = 0x400000;
// In modes 3 and 5 without pacing, decoding holds off for 0.8 s after Configure so the queue can
// fill.
constexpr uint64_t kStartupHoldUs = 800000;
// Start-up packet merging lasts 3 s from Configure, then GetPacket switches to single takes for
// good.
constexpr uint64_t kMergePeriodUs = 3000000;
// Width of the sliding windows of arrival and decode timestamps, in microseconds.
constexpr uint64_t kDecodeTimeSpanUs = 1000000;

const char* LogCategory(Vcu::Codec_e codec)
{
    return codec == Vcu::CODEC_HEVC ? "sw.vcuhevcdecoder" : "sw.vcuavcdecoder";
}

const char* ThreadName(Vcu::Codec_e codec)
{
    return codec == Vcu::CODEC_HEVC ? "SW-VcuHevcDec" : "SW-VcuAvcDec";
}

std::string Child(Vcu::Codec_e codec, const char* part)
{
    return std::string(LogCategory(codec)) + "." + part;
}

} // namespace

// m_Pictures and m_Hdr10 are declared before m_Display, so the references it keeps are to
// constructed objects. Decode's return value goes to the thread: it is false on flush, on
// source-pool shutdown or when no packet can be taken.
VcuDecoder::VcuDecoder(Vcu::Codec_e codec)
    : m_Codec(codec),
      m_Log(log4cpp::Category::getInstance(LogCategory(codec))),
      m_Sinks(Child(codec, "sinkpool")),
      m_Display(Child(codec, "display"), m_Pictures, m_Hdr10),
      m_Feeder(Child(codec, "feeder")),
      m_Queue(Child(codec, "queue")),
      m_Thread([this] { return Decode(); }, ThreadName(codec),
               XP::CThread::GetHighestPriority(XP::CThread::POLICY_FIFO), XP::CThread::POLICY_FIFO)
{
    SW_LOG_DEBUG(m_Log, "construct");
}

// The queue is closed and the source pool shut before the thread is cancelled, which gives a
// decode thread blocked on either a way out. Uninit then releases the decoder and the resources it
// used.
VcuDecoder::~VcuDecoder()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    m_Queue.Close();
    m_Sources.Deinit();
    m_Thread.Cancel();
    Uninit();
}

// A VcuDecodeConfig_t selects advanced mode: it is copied with its derived timing under the lock;
// for example 30/1 fps with 1000 ms caching gives 30 caching frames. Any other config resets to
// defaults, but the latency mode keeps its previous value. Either way, the thread is (re)started
// with cleared request flags.
void VcuDecoder::Configure(const Cmf::VideoDecoder::Config_t& config)
{
    if (const auto* vcu = dynamic_cast<const VcuDecodeConfig_t*>(&config)) {
        {
            std::lock_guard<std::mutex> lock(m_ConfigMutex);
            m_Config = *vcu;
            m_Timing = VcuDecoderTiming(vcu->codecInfo.picture.frameRate, vcu->srcQueueCachingMs);
        }
        m_SplitInput = vcu->splitInput;
        m_SinkBufNum = vcu->sinkBufNum;
        m_LogFreq = vcu->logFreq;
        m_LatencyMode = vcu->latencyMode;
        SW_LOG_DEBUG(m_Log, "advanced mode config, lm %d, bf %d, split %d, fps %d/%d, caching %d",
                     static_cast<int>(vcu->latencyMode), vcu->bFramesPresent ? 1 : 0, vcu->splitInput ? 1 : 0,
                     static_cast<int>(Timing().numerator), static_cast<int>(Timing().denominator),
                     static_cast<int>(Timing().cachingFrames));
    } else {
        {
            std::lock_guard<std::mutex> lock(m_ConfigMutex);
            m_Config = VcuDecodeConfig_t{};
            m_Timing = VcuDecodeTiming_t{};
        }
        m_SplitInput = false;
        m_SinkBufNum = 0;
        m_LogFreq = 0;
        SW_LOG_DEBUG(m_Log, "simple mode config");
    }
    const VcuDecodeTiming_t timing = Timing();
    m_Display.SetFrameRate(timing.numerator, timing.denominator);
    // With the flag false, the next packet makes Decode delete any old context and allocate a
    // fresh one from this configuration.
    m_ContextCreated = false;
    Init();
    // The reference time for the start-up hold and the merging period.
    m_ConfigureTime = XP::Time::GetTicks1M();
    m_Running = true;
    m_DrainRequest = false;
    m_StopRequest = false;
    m_Thread.Run();
}

// Returns a copy taken under the lock, because the owner thread writes the timing while the decode
// thread reads it.
VcuDecodeTiming_t VcuDecoder::Timing()
{
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    return m_Timing;
}

// The allocator and scheduler are created once and kept across Configures. A DMA allocator failure
// returns before the scheduler and pool are set up. A scheduler failure is only logged.
void VcuDecoder::Init()
{
    if (!m_Allocator) {
        m_Allocator = AL_DmaAlloc_Create(VCU_DEC_DEVICE);
        if (!m_Allocator) {
            SW_LOG_ERROR(m_Log, "VCU Decoder DMA alloc failed");
            return;
        }
    }
    if (!m_Scheduler) {
        m_Scheduler = AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), VCU_DEC_DEVICE);
        if (!m_Scheduler) {
            SW_LOG_ERROR(m_Log, "VCU Decoder Scheduler create failed\n");
        }
    }
    // Split input takes its source buffers from the DMA allocator; otherwise the library default
    // allocator is used.
    AL_TAllocator* allocator = m_SplitInput ? m_Allocator : AL_GetDefaultAllocator();
    if (!m_Sources.Init(allocator, kSourceCount, kSourceSize, "dec_src_buf")) {
        SW_LOG_ERROR(m_Log, "Failed to create src buf pool");
    }
    SW_LOG_DEBUG(m_Log, "Init src buf pool: %zu x %u", kSourceSize, kSourceCount);
}

// Builds library settings from a locked copy of the configuration, with the current atomic latency
// mode taking priority. It registers the five callbacks with this as the user pointer. On invalid
// settings or a create result above 127, m_Decoder stays null, so Decode tries again on the next
// packet. Codes up to 127 are accepted.
void VcuDecoder::AllocateDecoderContext()
{
    VcuDecodeConfig_t config;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        config = m_Config;
    }
    config.latencyMode = m_LatencyMode;
    m_Settings = VcuDecoderSettings(config, m_Codec == Vcu::CODEC_HEVC);
    AL_TDecCallBacks callbacks{};
    callbacks.endParsingCB = {&DecodingCallbackEndParsing, this};
    callbacks.endDecodingCB = {&DecodingCallbackEndDecoding, this};
    callbacks.displayCB = {&DecodingCallbackDisplay, this};
    callbacks.resolutionFoundCB = {&DecodingCallbackResolutionFound, this};
    callbacks.errorCB = {&DecodingError, this};
    if (AL_DecSettings_CheckValidity(&m_Settings, stdout) != 0) {
        SW_LOG_ERROR(m_Log, "Invalid settings");
        return;
    }
    if (AL_DecSettings_CheckCoherency(&m_Settings, stdout) == -1) {
        SW_LOG_ERROR(m_Log, "Fatal coherency error in settings");
        return;
    }
    AL_HDecoder decoder = nullptr;
    const AL_ERR result = AL_Decoder_Create(&decoder, m_Scheduler, m_Allocator, &m_Settings, &callbacks);
    if (result > 127) {
        SW_LOG_ERROR(m_Log, "Create decoder failed: %s, error code: 0x%X", AL_Codec_ErrorToString(result),
                     static_cast<unsigned>(result));
        return;
    }
    // The handle is published under the same mutex ResolutionFound takes. Emptying the sink pool
    // lets the first resolution callback of this context build fresh sink buffers for it.
    std::lock_guard<std::mutex> lock(m_ResolutionMutex);
    m_Decoder = decoder;
    m_Display.SetDecoder(decoder);
    m_Sinks.Uninit();
}

// The handle is detached under the lock and destroyed outside it, so a ResolutionFound callback
// taking the same mutex does not wait on this thread. The display handle is cleared only after the
// destroy.
void VcuDecoder::DeleteDecoderContext()
{
    AL_HDecoder decoder = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_ResolutionMutex);
        decoder = m_Decoder;
        m_Decoder = nullptr;
    }
    AL_Decoder_Destroy(decoder);
    m_Display.SetDecoder(nullptr);
}

// The order is decoder first, then pools, then scheduler and allocator, because the decoder and
// pools use the latter.
void VcuDecoder::Uninit()
{
    DeleteDecoderContext();
    if (m_Sources.IsInitialised()) {
        SW_LOG_DEBUG(m_Log, "Uninit src buffer pool");
        m_Sources.Deinit();
    }
    if (m_Sinks.IsInitialised()) {
        SW_LOG_DEBUG(m_Log, "Uninit sink buffer pool");
        m_Sinks.Uninit();
    }
    AL_IDecScheduler_Destroy(m_Scheduler);
    m_Scheduler = nullptr;
    if (m_Allocator) {
        AL_Allocator_Destroy(m_Allocator);
        m_Allocator = nullptr;
    }
}

// Keeps a window of about one second of arrival times; at most one old entry is dropped per call.
// Example: arrivals at 0, 33333 and 66666 µs give (3-1)*1000000/66666 = 30 units per second. The
// first arrival has span 0, which gives a rate of 0.
void VcuDecoder::RecordArrival()
{
    const uint64_t now = XP::Time::GetTicks1M();
    std::lock_guard<std::mutex> lock(m_ArrivalMutex);
    m_Arrivals.push_back(now);
    const uint64_t span = now - m_Arrivals.front();
    m_AuRate = span == 0 ? 0 : static_cast<uint32_t>((m_Arrivals.size() - 1) * 1000000 / span);
    if (span > kDecodeTimeSpanUs) {
        m_Arrivals.pop_front();
    }
}

void VcuDecoder::PutAu(const Cmf::VideoAccessUnit& au)
{
    // Arrival timing is tracked only when statistics logging is enabled.
    if (m_LogFreq != 0) {
        RecordArrival();
    }
    // The last argument marks a whole access unit, where PutFragment passes false.
    m_Queue.Put(au.GetData(), au.GetSize(), au.GetPts(), true);
}

void VcuDecoder::PutFragment(const Cmf::Fragment& fragment)
{
    m_Queue.Put(fragment.GetData(), fragment.GetSize(), fragment.GetPts(), false);
}

// Only the rate fields are updated; the caching frame count from Configure stays as it was.
// Merging can only be switched off here, never back on.
void VcuDecoder::SetCodecInfo(const Cmf::VideoCodecInfo_t& info)
{
    const VcuDecodeTiming_t timing = VcuDecoderTiming(info.picture.frameRate, 0);
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        m_Config.codecInfo = info;
        m_Timing.numerator = timing.numerator;
        m_Timing.denominator = timing.denominator;
        m_Timing.frameIntervalUs = timing.frameIntervalUs;
    }
    m_Display.SetFrameRate(timing.numerator, timing.denominator);
    if (!VcuDecoderKeepsPacketMerging(m_LatencyMode, info.picture.width, info.picture.height)) {
        m_PacketMerging = false;
        SW_LOG_DEBUG(m_Log, "Low latency mode, disable PacketBufferProcess for less than 4k format");
    }
}

bool VcuDecoder::QueueMarker()
{
    // The decode thread may be gone with the queue full: waiting for ever would hang the
    // caller with its control lock held.
    if (m_Queue.PutEnd(kMarkerWaitMs)) {
        return true;
    }
    SW_LOG_ERROR(m_Log, "No queue slot for the end marker within %u ms", kMarkerWaitMs);
    return false;
}

// m_Running is cleared before the marker goes in, so the decode thread takes the drain branch
// instead of feeding. The result is false if the marker cannot be queued or the flush does not end
// within kMarkerWaitMs.
bool VcuDecoder::Drain()
{
    SW_LOG_DEBUG(m_Log, "Drain Requested");
    // The done semaphore is signalled by the display callback at the library's end of flush, or by
    // Flush when there is no decoder.
    m_Running = false;
    m_DrainRequest = true;
    // An earlier flush (an empty unit) may have signalled already; this drain waits for its own.
    while (m_DrainDone.TryWait()) {
    }
    return QueueMarker() && m_DrainDone.Wait(kMarkerWaitMs);
}

// Acknowledged by the decode thread when it takes a packet while m_Running is false and finds the
// stop request.
bool VcuDecoder::Stop()
{
    SW_LOG_DEBUG(m_Log, "Stop Requested");
    m_Running = false;
    m_StopRequest = true;
    return QueueMarker() && m_StopDone.Wait(kMarkerWaitMs);
}

// Returns false only during initial caching, sleeping one frame interval. At 30 fps that is 33333
// µs, or 33 ms, while fill is below 30. After that, it drops one packet at twice the caching count
// or more. It sleeps two intervals when fill is at most 1, and one interval until ten decode times
// exist.
bool VcuDecoder::Pace(size_t fill)
{
    const VcuDecodeTiming_t timing = Timing();
    const uint32_t caching = timing.cachingFrames;
    const uint32_t interval = timing.frameIntervalUs;
    if (m_Caching) {
        if (fill < caching) {
            XP::CThread::Sleep(interval / 1000);
            return false;
        }
        SW_LOG_DEBUG(m_Log, "au queue cache full");
        m_Caching = false;
    }
    if (fill >= 2ull * caching) {
        VcuPacket_t dropped;
        (void)m_Queue.TryTake(dropped);
        SW_LOG_WARN(m_Log, "%lu: drop for queue full, queue size %lu, au fps %u", static_cast<unsigned long>(m_Decoded),
                    static_cast<unsigned long>(fill), m_AuRate.load());
    } else if (fill <= 1) {
        XP::CThread::Sleep(2 * interval / 1000);
        SW_LOG_WARN(m_Log, "%lu: wait for queue empty, queue size %lu, au fps %u",
                    static_cast<unsigned long>(m_Decoded), static_cast<unsigned long>(fill), m_AuRate.load());
    } else if (m_DecodeTimes.size() <= 9) {
        XP::CThread::Sleep(interval / 1000);
    } else {
        // Sleeps for the rest of the frame interval since the last decode, scaled by a factor from
        // the mean decode spacing, the fill and the caching target. The window loses one old entry
        // per call once it spans over a second.
        const uint64_t now = XP::Time::GetTicks1M();
        const uint64_t sinceLast = now - m_DecodeTimes.back();
        const uint64_t sinceFirst = now - m_DecodeTimes.front();
        if (sinceLast < interval) {
            const uint64_t avg = sinceFirst / m_DecodeTimes.size();
            const VcuPacingFactor_t factor = VcuDecoderPacingFactor(avg, interval, fill, caching);
            XP::CThread::Sleep(static_cast<uint32_t>(VcuDecoderPacingSleepMs(interval - sinceLast, factor)));
        }
        if (sinceFirst > kDecodeTimeSpanUs) {
            m_DecodeTimes.pop_front();
        }
    }
    return true;
}

// A false result from the queue ends Decode with false.
bool VcuDecoder::GetPacket(VcuPacket_t& packet)
{
    const uint32_t mode = m_LatencyMode;
    if ((mode == 3 || mode == 5) && m_PacketMerging) {
        if (XP::Time::GetTicks1M() - m_ConfigureTime < kMergePeriodUs) {
            return m_Queue.TakeMerged(packet);
        }
        SW_LOG_DEBUG(m_Log, "The packet buffer process is done.");
        m_PacketMerging = false;
    }
    return m_Queue.Take(packet);
}

// Runs one step per call. Pacing applies only once caching is configured and CountDecoded has
// primed it. Otherwise modes 3 and 5 hold, with 1 ms sleeps, for 0.8 s after Configure. Both paths
// clear the same m_Caching flag.
bool VcuDecoder::Decode()
{
    const uint32_t mode = m_LatencyMode;
    if (Timing().cachingFrames > 0 && m_Primed) {
        if (!Pace(m_Queue.Count())) {
            return true;
        }
    } else if ((mode == 3 || mode == 5) && m_Caching) {
        if (XP::Time::GetTicks1M() - m_ConfigureTime <= kStartupHoldUs) {
            XP::CThread::Sleep(1);
            return true;
        }
        SW_LOG_DEBUG(m_Log, "The cached data is full, the queue size is %lu", static_cast<unsigned long>(m_Queue.Count()));
        m_Caching = false;
    }
    VcuPacket_t packet;
    if (!GetPacket(packet)) {
        return false;
    }
    // The first packet after Configure or Flush finds the flag false and rebuilds the context. A
    // failed allocation is retried while m_Decoder is null.
    if (!m_ContextCreated.exchange(true)) {
        DeleteDecoderContext();
        AllocateDecoderContext();
    } else if (!m_Decoder) {
        AllocateDecoderContext();
    }
    if (m_Running) {
        // While running, an empty packet is a caller's flush request.
        if (packet.data.empty()) {
            return Flush();
        }
        // RESULT_POOL_SHUT stops the thread; only a pushed packet counts as decoded.
        const VcuDecoderFeeder::Result_e result = m_Feeder.Feed(m_Sources, m_Decoder, packet, mode != 5);
        if (result == VcuDecoderFeeder::RESULT_POOL_SHUT) {
            return false;
        }
        if (result == VcuDecoderFeeder::RESULT_PUSHED) {
            CountDecoded();
        }
        return true;
    }
    // Not running: the drain request flushes, the stop request is acknowledged, and other packets
    // are dropped.
    if (m_DrainRequest.exchange(false)) {
        return Flush();
    }
    if (m_StopRequest.exchange(false)) {
        m_StopDone.Signal();
    }
    return true;
}

// Clears the context flag so the next packet builds a fresh decoder. With a decoder present, the
// end of the flush comes later through the display callback.
bool VcuDecoder::Flush()
{
    m_ContextCreated = false;
    AL_Decoder_Flush(m_Decoder);
    if (!m_Decoder) {
        // Without a decoder no flush can end through display; whoever drains must not wait.
        m_DrainDone.Signal();
    }
    SW_LOG_DEBUG(m_Log, "End of stream. Flush decoder");
    return false;
}

// Counts only with split input and a ready sink pool. Without caching, it logs every freq-th
// decode with the time since the previous log. With caching, it records decode times and latches
// m_Primed once the count reaches cachingFrames, for example on the 30th decode. Statistics start
// after that.
void VcuDecoder::CountDecoded()
{
    const uint32_t caching = Timing().cachingFrames;
    if (!m_SplitInput || !m_SinkReady) {
        return;
    }
    ++m_Decoded;
    const uint64_t now = XP::Time::GetTicks1M();
    const uint32_t freq = m_LogFreq;
    if (caching == 0) {
        if (freq != 0 && m_Decoded % freq == 0) {
            const uint64_t since = m_PreviousDecodeUs == 0 ? 0 : now - m_PreviousDecodeUs;
            m_PreviousDecodeUs = now;
            SW_LOG_DEBUG(m_Log, "%lu: fps %u, duration %lu", static_cast<unsigned long>(m_Decoded), m_AuRate.load(),
                         static_cast<unsigned long>(since));
        }
        return;
    }
    const uint64_t sinceNewest = m_DecodeTimes.empty() ? 0 : now - m_DecodeTimes.back();
    m_DecodeTimes.push_back(now);
    if (m_Decoded <= caching) {
        m_Primed = m_Primed || m_Decoded == caching;
        return;
    }
    if (freq != 0 && m_Decoded % freq == 0) {
        LogStatistics(now, sinceNewest);
    }
}

// The fps is (k-1) intervals over the span, rounded to the nearest integer. Example: k=31 and span
// 1000000 µs give (300000000/1000000+5)/10 = 30, with an average of 1000000/30 = 33333 µs.
void VcuDecoder::LogStatistics(uint64_t now, uint64_t sinceNewest)
{
    const uint64_t k = m_DecodeTimes.size();
    const uint64_t span = now - m_DecodeTimes.front();
    if (span == 0) {
        return;
    }
    const auto fps = static_cast<uint32_t>(((k * 10000000 - 10000000) / span + 5) / 10);
    const uint64_t avg = k > 1 ? span / (k - 1) : 0;
    SW_LOG_DEBUG(m_Log, "%lu: fps %u(%u), queue %lu, duration %lu - %lu", static_cast<unsigned long>(m_Decoded), fps,
                 m_AuRate.load(), static_cast<unsigned long>(m_Queue.Count()), static_cast<unsigned long>(sinceNewest),
                 static_cast<unsigned long>(avg));
}

// The static callbacks cast the user pointer back to the VcuDecoder registered in
// AllocateDecoderContext.
void VcuDecoder::DecodingCallbackEndParsing(AL_TBuffer* frame, void* user, int parsingId)
{
    static_cast<VcuDecoder*>(user)->EndParsing(frame, parsingId);
}

void VcuDecoder::DecodingCallbackEndDecoding(AL_TBuffer*, void*)
{
}

// OnDisplay returns true at the library's end of flush, which releases a waiting Drain.
void VcuDecoder::DecodingCallbackDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user)
{
    auto* self = static_cast<VcuDecoder*>(user);
    if (self->m_Display.OnDisplay(frame, info)) {
        self->m_DrainDone.Signal();
    }
}

// Null settings return AL_ERROR without touching the sink pool.
AL_ERR VcuDecoder::DecodingCallbackResolutionFound(int bufferNumber, int, const AL_TStreamSettings* settings,
                                                   const AL_TCropInfo*, void* user)
{
    return settings ? static_cast<VcuDecoder*>(user)->ResolutionFound(bufferNumber, *settings)
                    : static_cast<AL_ERR>(AL_ERROR);
}

void VcuDecoder::DecodingError(AL_ERR error, void* user)
{
    static_cast<VcuDecoder*>(user)->Error(error);
}

// Copies the PTS metadata from the buffer behind parsing handle parsingId onto the output frame,
// where Deliver later takes it off. It is skipped in mode 5. Each missing piece is logged and ends
// the copy. An existing PTS on the frame is kept. A clone that cannot be attached is destroyed.
void VcuDecoder::EndParsing(AL_TBuffer* frame, int parsingId)
{
    if (m_LatencyMode == 5) {
        return;
    }
    auto* handles = reinterpret_cast<AL_THandleMetaData*>(AL_Buffer_GetMetaData(frame, AL_META_TYPE_HANDLE));
    if (!handles) {
        SW_LOG_ERROR(m_Log, "HandleMetaData null");
        return;
    }
    if (parsingId < 0 || parsingId >= AL_HandleMetaData_GetNumHandles(handles)) {
        SW_LOG_ERROR(m_Log, "ParsingID is out of bounds");
        return;
    }
    auto* meta = static_cast<AL_TDecMetaHandle*>(AL_HandleMetaData_GetHandle(handles, parsingId));
    if (!meta) {
        SW_LOG_ERROR(m_Log, "DecMetaData null");
        return;
    }
    if (meta->eState != AL_DEC_META_STATE_USED) {
        SW_LOG_ERROR(m_Log, "DecMetaData ignore state %d", static_cast<int>(meta->eState));
        return;
    }
    if (!meta->pHandle) {
        SW_LOG_ERROR(m_Log, "TBuffer is not allocated");
        return;
    }
    auto* pts = reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(meta->pHandle, AL_META_TYPE_PTS));
    if (!pts) {
        SW_LOG_ERROR(m_Log, "PTS meta data null");
        return;
    }
    if (AL_Buffer_GetMetaData(frame, AL_META_TYPE_PTS)) {
        return;
    }
    AL_TPtsMetaData* copy = AL_PtsMetaData_Clone(pts);
    if (!copy || !AL_Buffer_AddMetaData(frame, &copy->tMeta)) {
        if (copy) {
            copy->tMeta.MetaDestroy(&copy->tMeta);
        }
        SW_LOG_ERROR(m_Log, "Clone PTS meta data failed");
    }
}

// Builds the sink pool once per decoder context, because AllocateDecoderContext empties it; later
// calls return success unchanged. A build failure clears m_SinkReady, which stops CountDecoded.
// The FourCC is printed low byte first, and the stamped time feeds Error.
AL_ERR VcuDecoder::ResolutionFound(int bufferNumber, const AL_TStreamSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_ResolutionMutex);
    if (m_Sinks.IsInitialised()) {
        SW_LOG_DEBUG(m_Log, "VCU Decoder Resolution Found2");
        return AL_SUCCESS;
    }
    SW_LOG_DEBUG(m_Log, "VCU Decoder Resolution Found:");
    VcuDecoderSinkPool::Request_t request;
    request.stream = settings;
    request.bufferNumber = bufferNumber;
    request.minCount = m_SinkBufNum;
    request.storageMode = m_Settings.eFBStorageMode;
    request.compressed = m_Settings.bFrameBufferCompression;
    const AL_ERR result = m_Sinks.Build(m_Allocator, m_Decoder, request);
    if (result != AL_SUCCESS) {
        m_SinkReady = false;
        return result;
    }
    SW_LOG_DEBUG(m_Log, "VCU Decoder Stream Info:");
    SW_LOG_DEBUG(m_Log, "Resolution: %dx%d", settings.tDim.iWidth, settings.tDim.iHeight);
    const TFourCC fourCC = m_Sinks.FourCC();
    SW_LOG_DEBUG(m_Log, "FourCC: %c%c%c%c", static_cast<char>(fourCC & 0xFF), static_cast<char>(fourCC >> 8 & 0xFF),
                 static_cast<char>(fourCC >> 16 & 0xFF), static_cast<char>(fourCC >> 24 & 0xFF));
    SW_LOG_DEBUG(m_Log, "Profile: %d", settings.iProfileIdc);
    SW_LOG_DEBUG(m_Log, "Level: %d", settings.iLevel);
    SW_LOG_DEBUG(m_Log, "Bitdepth: %d", settings.iBitDepth);
    m_SinkReady = true;
    m_ResolutionTime = XP::Time::GetTicks1M();
    return AL_SUCCESS;
}

// Codes up to 127 are ignored, the same threshold as decoder creation. When frames are rejected as
// too many and someone listens, the frames elapsed since the resolution callback at the configured
// rate are reported as frames to hide. The error is logged in every case.
void VcuDecoder::Error(AL_ERR error)
{
    if (error <= 127) {
        return;
    }
    if (error == AL_ERR_MAX_FRAMES_REACHED && m_IgnoreFrames.Count() > 0) {
        const auto elapsed = static_cast<int64_t>(XP::Time::GetTicks1M() - m_ResolutionTime);
        const VcuDecodeTiming_t timing = Timing();
        const uint32_t frames = VcuDecoderHiddenFrames(elapsed, timing.numerator, timing.denominator);
        if (frames > 0) {
            SW_LOG_WARN(m_Log, "DecodingError error: %s, Ignore frame number: %u", AL_Codec_ErrorToString(error),
                        frames);
            m_IgnoreFrames.Fire(frames);
        }
    }
    SW_LOG_ERROR(m_Log, "DecodingError error: %s, error code: 0x%X", AL_Codec_ErrorToString(error),
                 static_cast<unsigned>(error));
}
