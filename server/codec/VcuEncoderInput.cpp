/*
 * Runs a high-priority capture thread that takes empty picture buffers from the request
 * subscribers and points a frame-buffer write engine at their planes. The thread polls the engine
 * until a frame is written, stamps capture times and hands the picture to the picture subscribers.
 * Two buffers rotate: m_Current is being written or was just written, m_Next is queued as the
 * engine's next target, and after each frame m_Next becomes m_Current. Configure, Start and Stop
 * only set the pending configuration or atomics and wake the thread; a new configuration is
 * applied by priming the engine again. Stop waits, for a bounded time, until the thread's idle
 * pass has released both buffers.
 */
#include "codec/VcuEncoderInput.h"

#include "codec/VcuCodecTypes.h"
#include "codec/VcuConversions.h"
#include "codec/VcuPictureInfo.h"
#include "hal/FrmBufWrapper.h"
#include "xp/CThread.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <string>

namespace {

// Passed to SetAffinity, whose result is ignored, so the thread still runs if pinning fails.
constexpr int CAPTURE_AFFINITY = 3;
// Both sleeps are waits on m_Wake, so Start, Stop and the destructor cut them short.
constexpr uint32_t IDLE_SLEEP_MS = 100;
constexpr uint32_t NO_BUFFER_SLEEP_MS = 10;
// Sleep in microseconds between polls: for read-done while priming, for the line and address
// waits, and for read-done while capturing.
constexpr uint32_t PRIME_POLL_US = 1000;
constexpr uint32_t LINE_POLL_US = 200;
constexpr uint32_t READ_DONE_POLL_US = 300;
// Polls of LINE_POLL_US in one millisecond of a time-out.
constexpr uint32_t POLLS_PER_MS = 1000 / LINE_POLL_US;
// Converts engine microseconds to 27 MHz ticks in StampCurrent.
constexpr uint64_t TICKS_27M_PER_US = 27;

// Sync mode or the low-sync latency mode selects CaptureLowLatency over CaptureNormal.
bool IsLowLatency(const VcuEncodeInputConfig_t& config)
{
    return config.syncIpState || config.latencyMode == VCU_LATENCY_MODE_LOW_SYNC;
}

// The engine stores these two as 4:2:0; its input is 4:2:2, so it has to convert.
bool IsYuv420Memory(XVidC_ColorFormat format)
{
    return format == 19 || format == 23;
}

// Builds text such as "1920x1080 60/1 format 5 hw" for the configuration log.
std::string Describe(const Cmf::PictureInfo_t& picture)
{
    return std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " +
           std::to_string(picture.frameRate.numerator) + "/" + std::to_string(picture.frameRate.denominator) +
           " format " + std::to_string(static_cast<int>(picture.pixelFormat.format)) +
           (picture.pixelFormat.hardware ? " hw" : "");
}

} // namespace

// The pending configuration starts with no pixel format and is not yet taken, so the thread only
// waits until Configure is called. The thread starts at once, at the highest round-robin priority.
VcuEncoderInput::VcuEncoderInput()
    : m_Log(log4cpp::Category::getInstance("sw.vcuencin")), m_Engine(std::make_unique<FrmBufWrapper>(false))
{
    m_PendingConfig.picture.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
    m_Config = m_PendingConfig;
    const int policy = XP::CThread::POLICY_RR;
    m_Thread = std::make_unique<XP::CThread>(XP::CFunctor<bool()>(this, &VcuEncoderInput::ProcessReadThread),
                                             "SW-VcuEncIn", XP::CThread::GetHighestPriority(policy), policy);
    (void)m_Thread->SetAffinity(CAPTURE_AFFINITY);
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "Start of thread %s failed", "SW-VcuEncIn");
    }
}

VcuEncoderInput::~VcuEncoderInput()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    // Every wait of the thread ends once running is off, so the join cannot hang on an
    // engine that stopped writing.
    m_Running.store(false);
    m_Wake.Signal();
    m_Thread->Cancel();
    {
        std::lock_guard<std::mutex> lock(m_SubscriberLock);
        m_RequestSubscribers.clear();
        m_PictureSubscribers.clear();
    }
    // Runs last, so the engine is left pointing at the safe planes before the buffers are dropped.
    ReleaseBuffers();
}

// Microseconds per frame from a frame rate: 60000/1001 gives 1001*1000000/60000 = 16683. A zero
// numerator gives 0, which turns off the slow-capture warning and makes LowLatencyTimeoutMs fall
// back to WAIT_FRAME_TIMEOUT_MS.
uint32_t VcuEncoderInput::FramePeriodUs(const Cmf::PictureInfo_t::Rational_t& frameRate)
{
    if (frameRate.numerator == 0) {
        return 0;
    }
    return static_cast<uint32_t>(uint64_t{frameRate.denominator} * 1000000u / frameRate.numerator);
}

// A quarter of the frame period in whole milliseconds: 16683 µs gives 4 ms.
uint32_t VcuEncoderInput::LowLatencyTimeoutMs(uint32_t framePeriodUs)
{
    return framePeriodUs != 0 ? framePeriodUs / 4000 : WAIT_FRAME_TIMEOUT_MS;
}

// The line count CaptureLowLatency waits past, as a percentage of height: 1080 lines at ratio 50
// gives 540.
uint32_t VcuEncoderInput::LineThreshold(uint64_t height, uint32_t inputDelayRatio)
{
    return static_cast<uint32_t>(height * inputDelayRatio / 100);
}

// A configuration with no pixel format is rejected and the previous one stays. Otherwise the
// configuration is stored under the config lock and flagged, and the thread applies it on its next
// pass that obtains a buffer.
void VcuEncoderInput::Configure(const VcuEncodeInputConfig_t& config)
{
    SW_LOG_DEBUG(m_Log, "Setup VCU frame reader: %s", Describe(config.picture).c_str());
    if (config.picture.pixelFormat.format == Cmf::PictureInfo_t::PIXEL_FORMAT_NONE) {
        SW_LOG_ERROR(m_Log, "VcuEncoderInput:: Invalid frame info! This should never happen\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_PendingConfig = config;
    }
    m_ConfigChanged.store(true);
}

void VcuEncoderInput::Start()
{
    m_Running.store(true);
    m_Wake.Signal();
    SW_LOG_DEBUG(m_Log, "start reading");
}

void VcuEncoderInput::Stop()
{
    // A signal left by an earlier Stop that gave up waiting must not answer this one.
    while (m_Stopped.TryWait()) {
    }
    // The stop request is set before running goes off, so the idle pass that follows reports back
    // through m_Stopped.
    m_StopRequested.store(true);
    m_Running.store(false);
    m_Wake.Signal();
    // Returns even on a time-out, while the thread may still be finishing a capture.
    if (!m_Stopped.Wait(MAX_DRAIN_WAIT_MS)) {
        SW_LOG_WARN(m_Log, "capture thread did not stop within %u ms", MAX_DRAIN_WAIT_MS);
    }
    SW_LOG_DEBUG(m_Log, "stop reading");
}

void VcuEncoderInput::SubscribeRequestPicture(const RequestFunctor& subscriber)
{
    std::lock_guard<std::mutex> lock(m_SubscriberLock);
    m_RequestSubscribers.push_back(subscriber);
}

void VcuEncoderInput::UnsubscribeRequestPicture(const RequestFunctor& subscriber)
{
    std::lock_guard<std::mutex> lock(m_SubscriberLock);
    // Removes every equal entry, so a subscriber added twice goes at once.
    std::erase(m_RequestSubscribers, subscriber);
}

void VcuEncoderInput::Subscribe(const PictureFunctor& subscriber)
{
    std::lock_guard<std::mutex> lock(m_SubscriberLock);
    m_PictureSubscribers.push_back(subscriber);
}

void VcuEncoderInput::Unsubscribe(const PictureFunctor& subscriber)
{
    std::lock_guard<std::mutex> lock(m_SubscriberLock);
    std::erase(m_PictureSubscribers, subscriber);
}

// One pass of the thread loop. When stopped it idles; while unconfigured or offered no buffer it
// waits; otherwise it primes or captures one frame.
bool VcuEncoderInput::ProcessReadThread()
{
    if (!m_Running.load()) {
        Idle();
        return true;
    }
    if (!m_ConfigChanged.load() && !m_Configured) {
        (void)m_Wake.Wait(NO_BUFFER_SLEEP_MS);
        return true;
    }
    // A new buffer is requested on every pass, replacing any m_Next left by a pass that returned
    // early.
    m_Next = RequestNext();
    if (!m_Next) {
        (void)m_Wake.Wait(NO_BUFFER_SLEEP_MS);
        return true;
    }
    // The exchange clears the flag, so a configuration posted after this point is taken on a later
    // pass.
    const bool changed = m_ConfigChanged.exchange(false);
    if (changed) {
        TakeConfiguration();
    }
    // After a Stop the thread holds no buffer the engine writes to: start over from the prime.
    if (changed || !m_Current) {
        Prime();
    } else if (IsLowLatency(m_Config)) {
        CaptureLowLatency();
    } else {
        CaptureNormal();
    }
    return true;
}

// Releases the buffers before signalling, so a Stop that returns in time finds both already
// dropped.
void VcuEncoderInput::Idle()
{
    ReleaseBuffers();
    if (m_StopRequested.exchange(false)) {
        m_Stopped.Signal();
    }
    (void)m_Wake.Wait(IDLE_SLEEP_MS);
}

void VcuEncoderInput::ReleaseBuffers()
{
    if (!m_Current && !m_Next) {
        return;
    }
    // The engine keeps the last planes it was given; once the buffers go back to the encoder's
    // pool it must write into the safe buffer instead.
    m_Engine->SetBufAddress(FRMBUF_WR_SAFE_PLANE0_ADDR, FRMBUF_WR_SAFE_PLANE1_ADDR);
    m_Current.reset();
    m_Next.reset();
}

// Subscribers are copied under the lock and called outside it. The first one whose picture carries
// VcuPictureInfo_t supplies the buffer, and later ones are not asked.
std::shared_ptr<VcuPictureInfo_t> VcuEncoderInput::RequestNext()
{
    std::vector<RequestFunctor> subscribers;
    {
        std::lock_guard<std::mutex> lock(m_SubscriberLock);
        subscribers = m_RequestSubscribers;
    }
    for (const RequestFunctor& request : subscribers) {
        const Cmf::Picture picture = request();
        if (auto info = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo())) {
            return info;
        }
    }
    return nullptr;
}

void VcuEncoderInput::TakeConfiguration()
{
    std::lock_guard<std::mutex> lock(m_ConfigLock);
    m_Config = m_PendingConfig;
    m_Configured = true;
    m_FramePeriodUs = FramePeriodUs(m_Config.picture.frameRate);
    // In sync mode the threshold is 0, so the line wait ends as soon as the engine reports any
    // line.
    m_LineThreshold = m_Config.syncIpState ? 0 : LineThreshold(m_Config.picture.height, m_Config.inputDelayRatio);
}

// Restarts the engine for the current configuration with m_Next as its first target, then waits
// without a time-out for the first frame. If running goes off meanwhile, it returns without taking
// m_Next. The first frame is stamped with the host clock and kept as m_Current, not delivered.
void VcuEncoderInput::Prime()
{
    m_Engine->Stop();
    const XVidC_ColorFormat format = ConvertPixelFormatToXilinxColorFormat(m_Config.picture.pixelFormat.format);
    const bool convert = IsYuv420Memory(format);
    if (convert) {
        SW_LOG_DEBUG(m_Log, "Output picture is yuv420, enable the conversion of yuv422 to yuv42");
    }
    m_Engine->SetColorFormatConvert(convert);
    (void)m_Engine->Configure(format, static_cast<uint32_t>(m_Config.picture.width),
                              static_cast<uint32_t>(m_Config.picture.height));
    m_Engine->SetSafeAddress(FRMBUF_WR_SAFE_PLANE0_ADDR, FRMBUF_WR_SAFE_PLANE1_ADDR);
    m_Engine->SetBufAddress(m_Next->planeAddress[0], m_Next->planeAddress[1]);
    m_Engine->ClearReadDone();
    m_Engine->Start();
    if (!WaitReadDone(PRIME_POLL_US)) {
        return;
    }
    m_FrameCounter = 0;
    m_Engine->ClearReadDone();
    m_Next->captureTime27m = XP::Time::GetTicks27M();
    m_Next->frameSeconds = m_Engine->GetFrameTimeStampSec();
    m_Next->frameNanoseconds = m_Engine->GetFrameTimeStampNsec();
    m_Next->framePts90k = m_Engine->GetFrameTimeStamp90k();
    m_Current = m_Next;
    SW_LOG_DEBUG(m_Log, "first frame %ldx%ld %08x rdyaddr %08x", static_cast<long>(m_Config.picture.width),
                 static_cast<long>(m_Config.picture.height), CurrentLuma(), m_Engine->GetReadyFrameAddress());
}

uint32_t VcuEncoderInput::CurrentLuma() const
{
    return m_Current ? static_cast<uint32_t>(m_Current->planeAddress[0]) : 0;
}

// Waits until the engine is writing m_Current's luma or the safe plane, then queues m_Next and
// waits for read-done, which marks m_Current finished. When the ready address is not m_Current's
// luma, the picture is still delivered and the following read-done is consumed by SkipFrame.
void VcuEncoderInput::CaptureNormal()
{
    const uint32_t luma = CurrentLuma();
    while (m_Running.load()) {
        const uint32_t address = m_Engine->GetCurrentFrameAddress();
        if (address == luma || address == FRMBUF_WR_SAFE_PLANE0_ADDR32) {
            break;
        }
        XP::CThread::SleepUs(READ_DONE_POLL_US);
    }
    const uint64_t t0 = XP::Time::GetTicks1M();
    m_Engine->SetBufAddress(m_Next->planeAddress[0], m_Next->planeAddress[1]);
    if (!WaitReadDone(READ_DONE_POLL_US)) {
        return;
    }
    StampCurrent();
    const uint64_t elapsed = XP::Time::GetTicks1M() - t0;
    // Warns when the wait reached 1.8 frame periods; at 16683 µs that is 30030 µs or more.
    if (m_Config.logFreq != 0 && m_FramePeriodUs != 0 && elapsed * 10 >= uint64_t{m_FramePeriodUs} * 18) {
        SW_LOG_WARN(m_Log, "%u: capture picture frame timeout, interval %luus", m_FrameCounter,
                    static_cast<unsigned long>(elapsed));
    }
    const uint32_t ready = m_Engine->GetReadyFrameAddress();
    m_Engine->ClearReadDone();
    LogNormal();
    if (ready == luma) {
        Deliver();
    } else {
        SW_LOG_WARN_LIMITED(m_Log, m_MissedFrameLog, "err ready frame %u, expect %08x but %08x", m_FrameCounter, luma,
                            ready);
        Deliver();
        SkipFrame();
    }
    m_Current = m_Next;
}

// The frame counter only advances while logFreq is non-zero. The interval is measured between
// logged frames on the engine's microsecond clock.
void VcuEncoderInput::LogNormal()
{
    if (m_Config.logFreq == 0) {
        return;
    }
    ++m_FrameCounter;
    if (m_FrameCounter % m_Config.logFreq == 0) {
        const uint64_t frameBeginUs = m_Engine->GetFrameBeginTimeStamp();
        const uint64_t now = m_Engine->GetTimeUsTicks();
        SW_LOG_DEBUG(m_Log, "%u: capture hwFrmBgnTime %luus delay %luus, interval %luus", m_FrameCounter,
                     static_cast<unsigned long>(frameBeginUs),
                     static_cast<unsigned long>(now >= frameBeginUs ? now - frameBeginUs : 0),
                     static_cast<unsigned long>(now - m_LastLogFrameBeginUs));
        m_LastLogFrameBeginUs = now;
    }
}

void VcuEncoderInput::SkipFrame()
{
    if (!WaitReadDone(READ_DONE_POLL_US)) {
        return;
    }
    (void)m_Engine->GetReadyFrameAddress();
    m_Engine->ClearReadDone();
}

void VcuEncoderInput::CaptureLowLatency()
{
    const uint32_t timeoutMs = LowLatencyTimeoutMs(m_FramePeriodUs);
    if (m_Config.syncIpState) {
        (void)WaitCaptureFrameLine(0, timeoutMs);
    } else if (!WaitCaptureFrameLine(m_LineThreshold, 0)) {
        return;
    }
    m_Engine->SetBufAddress(m_Next->planeAddress[0], m_Next->planeAddress[1]);
    StampCurrent();
    const uint32_t luma = CurrentLuma();
    if (WaitCurrentFrameAddress(luma, timeoutMs)) {
        Deliver();
    } else {
        SW_LOG_WARN(m_Log, "wait current frame address timeout, expect %08x but %08x", luma,
                    m_Engine->GetCurrentFrameAddress());
    }
    if (m_Config.logFreq != 0) {
        ++m_FrameCounter;
        if (m_FrameCounter % m_Config.logFreq == 0) {
            const uint64_t begin = m_Engine->GetFrameBeginTimeStamp();
            const uint64_t now = m_Engine->GetTimeUsTicks();
            SW_LOG_DEBUG(m_Log, "%u: capture hwFrmBgnTime %luus delay %luus %u ", m_FrameCounter,
                         static_cast<unsigned long>(begin), static_cast<unsigned long>(now >= begin ? now - begin : 0),
                         m_LineThreshold);
        }
    }
    // Read-done is still consumed, so the next frame's wait starts clear; a mismatched ready
    // address is only logged.
    if (WaitReadDone(READ_DONE_POLL_US)) {
        m_Engine->ClearReadDone();
        const uint32_t ready = m_Engine->GetReadyFrameAddress();
        if (ready != luma) {
            SW_LOG_WARN_LIMITED(m_Log, m_MissedFrameLog, "err ready frame %u, expect %08x but %08x", m_FrameCounter,
                                luma, ready);
        }
    }
    // Rotates even when delivery timed out, so the queued buffer is tracked as the one now being
    // written.
    m_Current = m_Next;
}

// Capture time is the host 27 MHz clock minus the time since the engine's frame began. A frame
// begun 1000 µs ago moves it back 27000 ticks, and the result floors at 0.
void VcuEncoderInput::StampCurrent()
{
    m_Current->frameSeconds = m_Engine->GetFrameTimeStampSec();
    m_Current->frameNanoseconds = m_Engine->GetFrameTimeStampNsec();
    m_Current->framePts90k = m_Engine->GetFrameTimeStamp90k();
    const uint64_t now = m_Engine->GetTimeUsTicks();
    const uint64_t begin = m_Engine->GetFrameBeginTimeStamp();
    // A frame begin the engine reports after its own clock is taken as now.
    const uint64_t sinceBegin27m = (now > begin ? now - begin : 0) * TICKS_27M_PER_US;
    const uint64_t ticks = XP::Time::GetTicks27M();
    m_Current->captureTime27m = ticks > sinceBegin27m ? ticks - sinceBegin27m : 0;
}

// Builds one picture from m_Current and its capture time, then calls copies of the subscribers
// outside the lock.
void VcuEncoderInput::Deliver()
{
    std::vector<PictureFunctor> subscribers;
    {
        std::lock_guard<std::mutex> lock(m_SubscriberLock);
        subscribers = m_PictureSubscribers;
    }
    const Cmf::Picture picture(m_Current, Cmf::Pcr(m_Current->captureTime27m), false);
    for (const PictureFunctor& subscriber : subscribers) {
        subscriber(picture);
    }
}

// Has no time-out and returns false only once running goes off, which is what lets Stop and the
// destructor end these waits.
bool VcuEncoderInput::WaitReadDone(uint32_t periodUs)
{
    while (m_Running.load()) {
        if (m_Engine->IsReadDone()) {
            return true;
        }
        XP::CThread::SleepUs(periodUs);
    }
    return false;
}

// Polls every LINE_POLL_US for up to timeoutMs, so 4 ms gives 20 polls. A time-out of 0 means no
// limit, and the wait also ends when running goes off.
bool VcuEncoderInput::WaitCaptureFrameLine(uint32_t line, uint32_t timeoutMs)
{
    const uint64_t limit = uint64_t{timeoutMs} * POLLS_PER_MS;
    for (uint64_t polls = 0; m_Running.load() && (limit == 0 || polls < limit); ++polls) {
        if (m_Engine->GetLineCnt() > line) {
            return true;
        }
        XP::CThread::SleepUs(LINE_POLL_US);
    }
    return false;
}

// Polls the same way as WaitCaptureFrameLine, but matches the engine's current write address
// against the given luma address.
bool VcuEncoderInput::WaitCurrentFrameAddress(uint32_t address, uint32_t timeoutMs)
{
    const uint64_t limit = uint64_t{timeoutMs} * POLLS_PER_MS;
    for (uint64_t polls = 0; m_Running.load() && (limit == 0 || polls < limit); ++polls) {
        if (m_Engine->GetCurrentFrameAddress() == address) {
            return true;
        }
        XP::CThread::SleepUs(LINE_POLL_US);
    }
    return false;
}
