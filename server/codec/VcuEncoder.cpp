/*
 * Runs one hardware encoder channel on a dedicated thread that reads from a bounded picture queue.
 * Configure stores the settings and queues a token picture. The encode thread holds the context
 * lock for each item: it answers a token by rebuilding the codec context and encodes any other
 * picture, so pictures queued before a change still use the old context. The capture side borrows
 * empty source buffers through RequestPicture and returns them filled through PutPicture. Drain
 * queues a flush picture, waits on the semaphore shared with the hand-off and deletes the context;
 * destruction drains, wakes and cancels the thread, then frees the context, scheduler and
 * allocator.
 */
#include "codec/VcuEncoder.h"

#include "codec/VcuConversions.h"
#include "codec/VcuPictureInfo.h"
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_metadata.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Pause between deleting a context and creating the next one when a new configuration is applied.
constexpr uint32_t RECONFIGURE_PAUSE_MS = 1000;
// Longest wait Drain gives the flush before it deletes the context anyway.
constexpr uint32_t FLUSH_TIMEOUT_MS = 2000;
// How long the encode thread waits for a picture before it looks for a cancel.
constexpr uint32_t QUEUE_POLL_MS = 100;
// CPU core the encode thread is pinned to.
constexpr int ENCODE_AFFINITY = 3;
// Rates for turning a 27 MHz stamp into seconds and 90 kHz units; 300 ticks of 27 MHz make one 90
// kHz tick.
constexpr uint64_t TICKS_27M_PER_SECOND = 27000000;
constexpr uint64_t TICKS_27M_PER_90K = 300;

const char* LogCategory(Vcu::Codec_e codec)
{
    return codec == Vcu::CODEC_AVC ? "sw.vcuavcencoder" : "sw.vcuhevcencoder";
}

const char* ThreadName(Vcu::Codec_e codec)
{
    return codec == Vcu::CODEC_AVC ? "SW-VcuAvcEnc" : "SW-VcuHevcEnc";
}

// A picture with no info, or whose pixel format is NONE, is a reconfiguration token; Configure
// sends an empty Picture for this.
bool IsToken(const Cmf::Picture& picture)
{
    return !picture.GetInfo() || picture.GetInfo()->pixelFormat.format == Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
}

// Wraps a pool buffer so its reference is released through AL_Buffer_Unref when the last owner
// drops it, early returns included.
std::shared_ptr<AL_TBuffer> Share(AL_TBuffer* buffer)
{
    return std::shared_ptr<AL_TBuffer>(buffer, [](AL_TBuffer* b) { AL_Buffer_Unref(b); });
}

} // namespace

VcuEncoder::VcuEncoder(Vcu::Codec_e codec)
    : m_Codec(codec),
      m_Log(log4cpp::Category::getInstance(LogCategory(codec))),
      m_ConfigMutex("VcuEncoder"),
      m_HandOff(m_Log, m_FlushDone, m_Sync),
      m_Queue(MAX_QUEUE_SIZE)
{
    const int policy = XP::CThread::POLICY_FIFO;
    m_Thread = std::make_unique<XP::CThread>(XP::CFunctor<bool()>(this, &VcuEncoder::Encode), ThreadName(codec),
                                             XP::CThread::GetHighestPriority(policy), policy);
    // Init runs before the thread is started, so the first Encode finds the allocator and
    // scheduler already set or null, never half made; the affinity result is ignored.
    Init();
    (void)m_Thread->SetAffinity(ENCODE_AFFINITY);
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "Start of thread %s failed", ThreadName(codec));
    }
}

VcuEncoder::~VcuEncoder()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    // Drain comes first so a running context is flushed while the encode thread can still process
    // it.
    Drain();
    // Wakes an encode thread waiting for a source buffer, so that it can be joined.
    m_SrcPool.Deinit();
    m_Thread->Cancel();
    // An encoder configured but never started still holds a context.
    if (m_Handle || m_SrcPool.IsInitialised() || m_SinkPool.IsInitialised()) {
        // The lock waits out any Encode call still holding the context.
        std::lock_guard<std::mutex> lock(m_ContextLock);
        DeleteEncoderContext();
    }
    if (m_SyncIpState.load(std::memory_order_acquire)) {
        m_Sync.Stop();
    }
    m_Queue.Clear();
    if (m_Scheduler) {
        // The scheduler is destroyed before the allocator it was created on.
        AL_ISchedulerEnc_Destroy(m_Scheduler);
    }
    if (m_Allocator) {
        (void)AL_Allocator_Destroy(m_Allocator);
    }
}

void VcuEncoder::Init()
{
    // The allocator comes first because the scheduler is created on it; a failure of either leaves
    // that member null and is only logged.
    m_Allocator = AL_DmaAlloc_Create(VCU_ENC_DEVICE);
    if (!m_Allocator) {
        SW_LOG_ERROR(m_Log, "VCU DMA alloc failed");
        return;
    }
    m_Scheduler = AL_SchedulerMcu_Create(AL_GetHardwareDriver(), m_Allocator, VCU_ENC_DEVICE);
    if (!m_Scheduler) {
        SW_LOG_ERROR(m_Log, "VCU Scheduler create failed");
    }
}

VcuEncodeConfig_t VcuEncoder::CopyConfig() const
{
    // Returns a copy under the mutex, so a caller on another thread never reads a record that
    // Configure is overwriting.
    XP::CMutexLocker lock(m_ConfigMutex);
    return m_Config;
}

void VcuEncoder::Configure(const Cmf::VideoEncoder::VideoEncoderConfig_t& config)
{
    // Cleared first so RequestPicture stops lending buffers from the context that is about to be
    // replaced.
    m_ContextReady.store(false, std::memory_order_release);
    // A VcuEncodeConfig_t with expert mode on is stored as given; any other request, including a
    // plain base record (request null), is rebuilt by the simple-mode rules.
    const auto* request = dynamic_cast<const VcuEncodeConfig_t*>(&config);
    if (request && request->expertModeState) {
        SW_LOG_DEBUG(m_Log, "expert mode config");
        XP::CMutexLocker lock(m_ConfigMutex);
        m_Config = *request;
    } else {
        SW_LOG_DEBUG(m_Log, "simple mode config");
        VcuSimpleModeNotes_t notes;
        VcuEncodeConfig_t derived = BuildVcuSimpleModeConfig(config, request, m_Codec, &notes);
        if (notes.profileReplaced) {
            SW_LOG_DEBUG(m_Log, "Profile %d not valid. Set profile to %d", config.profile, derived.profile);
        }
        if (notes.levelReplaced) {
            SW_LOG_DEBUG(m_Log, "Level %d not valid. Set level to %d", config.level, derived.level);
        }
        if (notes.prefetchOff) {
            SW_LOG_DEBUG(m_Log, "The vcu create will be failure when enable frame buffer, diable frame buffer to avoid "
                                "error.");
        }
        XP::CMutexLocker lock(m_ConfigMutex);
        m_Config = derived;
    }
    // With a plain base record the latches keep their defaults, so logging and the sync IP take
    // those defaults too.
    VcuEncoderHandOff::Latches_t latches;
    if (request) {
        latches = {request->logFreq,
                   request->logDetailedState,
                   request->logDelayTarget,
                   request->logDelayTolerance,
                   request->logFrameDurationMaxTolerance,
                   request->syncIpState};
    }
    m_HandOff.SetLatches(latches);
    m_SyncIpState.store(latches.syncIpState, std::memory_order_release);
    m_LogFreq.store(latches.logFreq, std::memory_order_release);
    // Cleared so that the next token deletes the current context instead of keeping it.
    m_ConfigApplied.store(false, std::memory_order_release);
    SW_LOG_DEBUG(m_Log, "Configure VCU encoder");
    if (latches.syncIpState) {
        m_Sync.Start();
    }
    // The token goes last, after the record and the flags are stored, so the encode thread builds
    // from the new configuration.
    m_Queue.Send(Cmf::Picture());
}

void VcuEncoder::Start()
{
    // Running gates PutPicture, Drain and RestartGop; subscribers are told the codec on every
    // Start call.
    m_Running.store(true, std::memory_order_release);
    for (const CodecFunctor& receiver : m_CodecSubscribers) {
        receiver(m_Codec);
    }
}

void VcuEncoder::Drain()
{
    // The exchange makes a second Drain do nothing; running is cleared even when no context is
    // ready, which stops PutPicture at once.
    if (!m_Running.exchange(false, std::memory_order_acq_rel) || !m_ContextReady.load(std::memory_order_acquire)) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "VcuEncoder::Drain Requested");
    SendFlushPicture();
    // A timeout only logs; the context is deleted anyway.
    if (!m_FlushDone.Wait(FLUSH_TIMEOUT_MS)) {
        SW_LOG_WARN(m_Log, "Flush of the VCU encoder did not finish within %u ms", FLUSH_TIMEOUT_MS);
    }
    // Taking the context lock waits until the encode thread finishes its current item.
    std::lock_guard<std::mutex> lock(m_ContextLock);
    if (m_Handle) {
        DeleteEncoderContext();
    }
}

void VcuEncoder::RestartGop()
{
    // Reads the handle without taking the context lock.
    if (m_Running.load(std::memory_order_acquire) && m_Handle) {
        (void)AL_Encoder_RestartGop(m_Handle);
    }
}

void VcuEncoder::SubscribeCodec(const CodecFunctor& receiver)
{
    m_CodecSubscribers.push_back(receiver);
}

void VcuEncoder::UnsubscribeCodec(const CodecFunctor& receiver)
{
    // Removes only the first matching receiver, so a receiver subscribed twice must be removed
    // twice.
    auto found = std::find(m_CodecSubscribers.begin(), m_CodecSubscribers.end(), receiver);
    if (found != m_CodecSubscribers.end()) {
        m_CodecSubscribers.erase(found);
    }
}

void VcuEncoder::SendFlushPicture()
{
    // Only the pixel format is set on the flush picture, so it is not a token.
    auto info = std::make_shared<Cmf::PictureInfo_t>();
    info->pixelFormat = CopyConfig().picture.pixelFormat;
    m_Queue.Send(Cmf::Picture(info, Cmf::Pcr()));
}

void VcuEncoder::PutPicture(const Cmf::Picture& picture)
{
    if (!m_Running.load(std::memory_order_acquire)) {
        return;
    }
    // With blocking off, a full queue of 150 pictures drops the picture; with blocking on, the
    // caller waits for room.
    if (!m_InputBlocking.load(std::memory_order_acquire)) {
        if (!m_Queue.TrySend(picture)) {
            SW_LOG_WARN(m_Log, "VcuEncoder:: dropping picture");
        }
        return;
    }
    m_Queue.Send(picture);
}

bool VcuEncoder::Encode()
{
    Cmf::Picture picture;
    // The context lock is taken only after a picture has arrived, so an empty wait never holds up
    // Drain or destruction; every path returns true.
    if (!m_Queue.Receive(picture, QUEUE_POLL_MS)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_ContextLock);
    if (IsToken(picture)) {
        HandleToken();
    } else {
        HandlePicture(picture);
    }
    return true;
}

void VcuEncoder::HandleToken()
{
    // A reconfiguration token: the message names the token's pixel format; it is no fault.
    SW_LOG_DEBUG(m_Log, "VcuEncoder::Encode() Unknown picture pixel format");
    // Only the first token after Configure, or after an encode failure, deletes the running
    // context; later tokens keep it.
    if (!m_ConfigApplied.exchange(true, std::memory_order_acq_rel)) {
        SW_LOG_DEBUG(m_Log, "Get new encoder config");
        if (m_Handle) {
            DeleteEncoderContext();
            XP::CThread::Sleep(RECONFIGURE_PAUSE_MS);
        }
    }
    // When there is no handle, because it was just deleted or an earlier creation failed, each
    // token tries to create one again.
    if (!m_Handle) {
        if (AllocateEncoderContext()) {
            SW_LOG_DEBUG(m_Log, "Allocate VCU encoder context success");
        } else {
            // The reason was logged just before, as an error the first time.
            SW_LOG_DEBUG(m_Log, "Allocate VCU encoder context failed");
        }
    }
}

void VcuEncoder::HandlePicture(const Cmf::Picture& picture)
{
    // Pictures that arrive with no context are discarded: this covers the time before the first
    // token and after a failed creation.
    if (!m_Handle) {
        return;
    }
    // A picture of zero width or height goes to the codec as a null source instead of a frame.
    if (picture.GetWidth() == 0 || picture.GetHeight() == 0) {
        ProcessSource(nullptr);
    } else if (picture.GetInfo()->pixelFormat.hardware) {
        EncodeHardwarePicture(picture);
    } else {
        EncodeSoftwarePicture(picture);
    }
}

void VcuEncoder::ProcessSource(AL_TBuffer* source)
{
    // A failed process clears the applied flag, so the next token deletes this context and builds
    // a new one.
    if (!AL_Encoder_Process(m_Handle, source, nullptr)) {
        SW_LOG_ERROR(m_Log, "VcuEncoder::Encode() Encode failed");
        m_ConfigApplied.store(false, std::memory_order_release);
    }
}

void VcuEncoder::StorePictureStamps(AL_TBuffer* buffer, const Cmf::Picture& picture)
{
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint32_t pts90k = 0;
    uint64_t pts27m = 0;
    const auto info = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
    // Picture info from the capture supplies all four stamps directly.
    if (info) {
        seconds = info->frameSeconds;
        nanoseconds = info->frameNanoseconds;
        pts90k = info->framePts90k;
        pts27m = info->captureTime27m;
    } else {
        // A copied picture carries only its media time stamp; the marker is derived from it.
        pts27m = picture.GetPts().GetBase();
        seconds = static_cast<uint32_t>(pts27m / TICKS_27M_PER_SECOND);
        // One 27 MHz tick is 1000/27 ns. For a base of 27,000,027 the result is seconds 1,
        // remainder 27, nanoseconds 27*1000/27 = 1000, and pts90k 27,000,027/300 = 90,000.
        nanoseconds = static_cast<uint32_t>((pts27m % TICKS_27M_PER_SECOND) * 1000 / 27);
        pts90k = static_cast<uint32_t>(pts27m / TICKS_27M_PER_90K);
    }
    // Pooled buffers keep their metadata between uses, so the PTS record is created once per
    // buffer and overwritten after that.
    auto* meta = reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS));
    if (!meta) {
        meta = AL_PtsMetaData_Create(seconds, nanoseconds, pts90k, pts27m);
        if (!meta || !AL_Buffer_AddMetaData(buffer, reinterpret_cast<AL_TMetaData*>(meta))) {
            SW_LOG_ERROR(m_Log, "Create PTS meta data failed");
            return;
        }
        SW_LOG_DEBUG(m_Log, "Create PTS meta data success");
    }
    meta->uSeconds = seconds;
    meta->uNanoseconds = nanoseconds;
    meta->uPts90k = pts90k;
    meta->uPts27m = pts27m;
}

void VcuEncoder::EncodeHardwarePicture(const Cmf::Picture& picture)
{
    const std::shared_ptr<VcuPictureInfo_t> info = GetVcuPicInfoFromHwPicture(picture);
    if (!info || !info->buffer) {
        SW_LOG_ERROR(m_Log, "VcuEncoder::Encode() Get VCU frame failed");
        return;
    }
    AL_TBuffer* buffer = info->buffer.get();
    StorePictureStamps(buffer, picture);
    // With the sync IP on, its channel is given the buffer's size, format, both pitches and DMA
    // descriptor before the frame goes to the codec.
    if (m_SyncIpState.load(std::memory_order_acquire)) {
        SyncIpControlHal::Config_t sync;
        sync.width = static_cast<uint32_t>(info->width);
        sync.height = static_cast<uint32_t>(info->height);
        sync.format = info->fourCC;
        sync.stride = info->planePitch[0];
        sync.plane = info->planePitch[1];
        sync.buffer = static_cast<uint32_t>(info->fd);
        (void)m_Sync.EncSyncChanAddBuffer(sync);
    }
    ProcessSource(buffer);
}

void VcuEncoder::EncodeSoftwarePicture(const Cmf::Picture& picture)
{
    // Blocks until one of the 16 pooled source buffers is free.
    AL_TBuffer* raw = m_SrcPool.GetBuffer(AL_BUF_MODE_BLOCK);
    if (!raw) {
        // The pool was shut while we waited: the picture has nowhere to go.
        SW_LOG_ERROR(m_Log, "Source buffer pool shut, picture dropped");
        return;
    }
    // Share drops this reference on every return path.
    const std::shared_ptr<AL_TBuffer> buffer = Share(raw);
    if (!GetVcuFrameFromSwPicture(picture, buffer)) {
        SW_LOG_ERROR(m_Log, "Get VCU frame from picture failed");
        return;
    }
    StorePictureStamps(raw, picture);
    ProcessSource(raw);
}

void VcuEncoder::ReportRequestFailure(const char* message, bool expected)
{
    // Only the first failure in a series is logged; a successful request clears the flag.
    if (m_RequestFailed.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (expected) {
        SW_LOG_DEBUG(m_Log, "%s", message);
    } else {
        SW_LOG_ERROR(m_Log, "%s", message);
    }
}

Cmf::Picture VcuEncoder::RequestPicture()
{
    if (!m_ContextReady.load(std::memory_order_acquire)) {
        // The capture asks from the start; until the codec context is built (or while it is
        // rebuilt for a new configuration) it has nothing to lend, and asks again.
        ReportRequestFailure("Request VCU encoder buffer failed: source buffers not ready", true);
        return Cmf::Picture();
    }
    // Ticks are microseconds. t0 is taken before the possibly blocking GetBuffer and t1 after it,
    // so t1 - t0 is the wait for a free buffer and t0 - m_LastRequestUs is the time between
    // requests.
    const uint64_t t0 = XP::Time::GetTicks1M();
    AL_TBuffer* raw = m_SrcPool.GetBuffer(AL_BUF_MODE_BLOCK);
    if (!raw) {
        // The pool was shut while we waited (a rebuild or a drain): nothing to lend.
        ReportRequestFailure("Request VCU encoder buffer failed: source buffer pool shut");
        return Cmf::Picture();
    }
    const std::shared_ptr<AL_TBuffer> buffer = Share(raw);
    const uint64_t t1 = XP::Time::GetTicks1M();
    const VcuEncodeConfig_t config = CopyConfig();
    const uint32_t frame = m_HandOff.GetFrameCounter();
    const uint32_t logFreq = m_LogFreq.load(std::memory_order_acquire);
    // With logFreq 60, frames 0, 60, 120 and so on are logged; a logFreq of 0 turns the log off.
    if (logFreq != 0 && frame % logFreq == 0) {
        SW_LOG_DEBUG(m_Log, "%u: req pic interval %luus, delay %luus", frame,
                     static_cast<unsigned long>(t0 - m_LastRequestUs), static_cast<unsigned long>(t1 - t0));
    }
    m_LastRequestUs = t0;
    // Without pixmap metadata the buffer cannot supply the plane pitches and offsets used below.
    if (!AL_Buffer_GetMetaData(raw, AL_META_TYPE_PIXMAP)) {
        ReportRequestFailure("Request VCU encoder buffer failed: pixmap meta not found");
        return Cmf::Picture();
    }
    m_RequestFailed.store(false, std::memory_order_release);
    auto info = std::make_shared<VcuPictureInfo_t>();
    info->width = config.picture.width;
    info->height = config.picture.height;
    info->pixelFormat = config.picture.pixelFormat;
    info->buffer = buffer;
    // The chroma plane's address is the buffer's physical address plus the UV plane's offset
    // within the same buffer.
    info->planeAddress[0] = AL_Buffer_GetPhysicalAddress(raw);
    info->planeAddress[1] = info->planeAddress[0] + AL_PixMapBuffer_GetPlaneOffset(raw, AL_PLANE_UV);
    info->planePitch[0] = static_cast<uint32_t>(AL_PixMapBuffer_GetPlanePitch(raw, AL_PLANE_Y));
    info->planePitch[1] = static_cast<uint32_t>(AL_PixMapBuffer_GetPlanePitch(raw, AL_PLANE_UV));
    info->fourCC = AL_PixMapBuffer_GetFourCC(raw);
    // This DMA descriptor is what EncodeHardwarePicture later gives the sync IP.
    info->fd = AL_LinuxDmaAllocator_GetFd(AL_Buffer_GetAllocator(raw), AL_Buffer_GetHandle(raw));
    return Cmf::Picture(info, Cmf::Pcr(), false);
}
