/*
 * Drives a Dante endpoint from its worker thread. Each WorkerPass connects the shared-memory
 * buffers when needed, then runs the Runner's period loop with Transfer and Reset as callbacks
 * until the loop ends. Afterwards it disconnects and signals m_Stop. Reset takes one snapshot of
 * the layout, lets the side take its channels and position, and publishes the metadata; Transfer
 * splits new periods into chunks for TransferChunk. StopWorker works with the pass through
 * m_Running, m_InRun and the two semaphores, and Pause waits on m_Wake so that a stop cuts retry
 * pauses short.
 */
#include "audio/DanteAudio.h"

#include "audio/dante/DanteLayout.h"
#include "audio/dante/DantePriority.h"
#include "audio/dante/SharedMemory.h"
#include "audio/dante/Timing.h"
#include "xp/CThread.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>

namespace {

constexpr uint32_t RETRY_PAUSE_MS = 1000;
// One wait of the period loop lasts at most a second; the rest is the callbacks' time.
constexpr uint32_t STOP_WAIT_MS = 1500;

} // namespace

DanteAudio::DanteAudio(std::string segmentName, const Kind_t& kind)
    : m_Name(std::move(segmentName)),
      m_Runner(m_Buffers),
      m_Log(log4cpp::Category::getInstance("sw.DanteAudio")),
      m_EndpointLog(log4cpp::Category::getInstance(kind.logName)),
      m_Kind(kind)
{
    const int policy = XP::CThread::GetPolicy();
    m_Thread = std::make_unique<XP::CThread>([this] { return WorkerPass(); }, kind.threadName,
                                             XP::CThread::GetHighestPriority(policy), policy);
}

DanteAudio::~DanteAudio() = default;

void DanteAudio::EndWorker()
{
    // The period loop is ended first, then the thread is cancelled, and only then are the metadata
    // subscribers dropped.
    StopWorker();
    m_Thread->Cancel();
    m_MetadataSubscribers.Clear();
}

void DanteAudio::Start()
{
    // The status is cleared before the worker starts, so no old maxima carry into the new run.
    ClearStatus();
    StartWorker();
}

void DanteAudio::Stop()
{
    StopWorker();
}

AudioStatus_t DanteAudio::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    AudioStatus_t status = m_Status;
    // active is computed on each call rather than stored: it combines the runner's activity with
    // the side's validity check, taken under the same lock.
    status.active = m_Runner.isActive() && AudioValidLocked();
    return status;
}

void DanteAudio::ClearStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    m_Status = AudioStatus_t{};
    ClearStatusLocked();
}

DanteAudio::AudioMetadata_t DanteAudio::GetAudioMetadata() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    return m_Metadata;
}

void DanteAudio::Reset()
{
    const Dante::buffers_header* header = m_Buffers.getHeader();
    if (!header) {
        SW_LOG_ERROR(m_EndpointLog, "Invalid parameters");
        return;
    }
    // The header is copied so that the channel table, ring and metadata all come from one
    // snapshot; period_count is read from the live header through Dante::load.
    const Dante::buffers_header layout = *header;
    const uint64_t periodCount = Dante::load(header->period_count);
    const size_t channels = TakeChannels(layout);
    if (!TakeRing(layout, channels)) {
        return;
    }
    const uint32_t ahead = AheadSamples(layout);
    // The channels actually moved: a count raised after connect takes effect at the next one.
    const AudioMetadata_t metadata{static_cast<uint32_t>(channels), layout.sample_format, layout.sample_rate,
                                   layout.samples_per_period, layout.samples_per_channel};
    // Uses the samples per period that TakeRing just set, computed in 64 bits. For example, 16 x
    // 3001 + 0 = 48016, and 48016 mod 48000 = 16.
    uint64_t position = uint64_t{m_SamplesPerPeriod} * periodCount + ahead;
    if (m_SamplesPerChannel != 0) {
        position %= m_SamplesPerChannel;
    }
    SetPosition(static_cast<uint32_t>(position));
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        // The metadata is stored under the status lock, and the subscribers are fired only after
        // the lock is released.
        m_Metadata = metadata;
    }
    m_MetadataSubscribers.Fire(metadata);
}

void DanteAudio::Transfer(uint32_t periods)
{
    if (m_SamplesPerChannel == 0) {
        return; // no ring: idle until a reset brings one
    }
    uint32_t samples = GetSamplesNums(periods);
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        // Keeps the largest per-call sample count, taken after GetSamplesNums has wrapped it.
        m_Status.maxNumSamples = std::max(m_Status.maxNumSamples, samples);
        NoteTransferTime(*m_Kind.previousTransfer, m_Status);
    }
    // For example, 80 samples go out as chunks of 32, 32 and 16.
    while (samples > 0) {
        const uint32_t chunk = std::min(samples, MAX_CHUNK_SAMPLES);
        TransferChunk(chunk);
        samples -= chunk;
    }
}

uint32_t DanteAudio::GetSamplesNums(uint32_t periods) const
{
    const uint32_t samples = periods * m_SamplesPerPeriod;
    // Only a count above the ring length is wrapped. 48000 stays 48000, while 48016 becomes 16.
    if (m_SamplesPerChannel != 0 && samples > m_SamplesPerChannel) {
        return samples % m_SamplesPerChannel;
    }
    return samples;
}

XP::CSlice<int> DanteAudio::GetTranslateBuffer(const XP::CSlice<int>& first, const XP::CSlice<int>& second)
{
    // If either slice has no buffer the result is empty, even when the other slice holds samples.
    if (!first.HasBuffer() || !second.HasBuffer() || first.Size() + second.Size() == 0) {
        return {};
    }
    XP::CSlice<int> joined(first.Size() + second.Size());
    std::copy(first.begin(), first.end(), joined.begin());
    std::copy(second.begin(), second.end(), joined.begin() + first.Size());
    return joined;
}

int DanteAudio::Connect()
{
    const int error = m_Buffers.connect(m_Name, false);
    m_Connected = error == 0;
    return error;
}

void DanteAudio::Disconnect()
{
    m_Buffers.disconnect();
    m_Connected = false;
}

bool DanteAudio::WorkerPass()
{
    const char* function = m_Kind.function;
    std::atomic<int>& lastError = *m_Kind.lastConnectError;
    log4cpp::Category& log = m_EndpointLog;
    // The priority is raised only on the first pass, from the worker thread itself.
    if (m_PriorityPending.exchange(false)) {
        setDantePriority(function);
    }
    // While not running, the pass idles for up to a second, which Stop's signal on m_Wake cuts
    // short.
    if (!m_Running.load()) {
        Pause(RETRY_PAUSE_MS);
        return true;
    }
    if (!m_Connected.load()) {
        const int error = m_Buffers.connect(m_Name, false);
        if (error != 0) {
            // An error is logged only when it differs from the kind's last error. That atomic is
            // not reset on success, so the same error after a later reconnect stays silent.
            if (lastError.exchange(error) != error) {
                XP::Log::Write(log, XP::Log::LEVEL_ERROR, "%s:%d Failed to connect to shared memory: %s", function,
                               __LINE__, Dante::SharedMemory::getErrorMessage(error).c_str());
            }
            Pause(RETRY_PAUSE_MS);
            return true;
        }
        m_Connected = true;
        if (XP::Log::IsEnabled(log, XP::Log::LEVEL_DEBUG)) {
            XP::Log::Write(log, XP::Log::LEVEL_DEBUG, "%s:%d Success to connect to shared memory", function, __LINE__);
        }
    }
    // m_InRun is set before the loop reads m_Running; StopWorker relies on this order.
    m_InRun = true;
    const int error = m_Runner.run(
        m_Running, [this](uint32_t periods) { Transfer(periods); }, [this] { Reset(); });
    // m_Stop is signalled even when nobody waits for it, which is why StopWorker drains it before
    // waiting.
    m_Buffers.disconnect();
    m_Connected = false;
    m_InRun = false;
    m_Stop.Signal();
    if (error != 0) {
        // A layout this side refuses, or a pacing object that cannot be opened: try again later
        // rather than at once, and say so once per new reason.
        if (m_LastRunError.exchange(error) != error) {
            SW_LOG_ERROR(log, "%s: the Dante link ended: %s", function, Dante::Timing::getErrorMessage(error).c_str());
        }
        Pause(RETRY_PAUSE_MS);
    } else {
        // A clean end forgets the last error, so the next failure is logged even if it repeats the
        // old one.
        m_LastRunError = 0;
    }
    return true;
}

void DanteAudio::StartWorker()
{
    m_Running = true;
    (void)m_Thread->Run();
}

void DanteAudio::StopWorker()
{
    m_Thread->Pause();
    // Wakes any Pause in progress, then drains stale m_Stop signals left by passes that nobody
    // waited for.
    m_Wake.Signal();
    while (m_Stop.TryWait()) {
    }
    // Running is cleared before the loop flag is read, and the worker sets the flag before the
    // loop reads running: either the wait below sees the loop, or the loop sees the stop.
    if (m_Running.exchange(false) && m_InRun.load()) {
        // The wait happens only when running was set and the loop is in progress. A timeout is
        // logged, and Stop returns anyway.
        if (!m_Stop.Wait(STOP_WAIT_MS)) {
            SW_LOG_ERROR(m_Log, "the Dante period loop of \"%s\" did not end within %u ms", m_Name.c_str(),
                         STOP_WAIT_MS);
        }
    }
}

bool DanteAudio::TakeRing(const Dante::buffers_header& header, size_t channels)
{
    m_SamplesPerPeriod = header.samples_per_period;
    m_SamplesPerChannel = header.samples_per_channel;
    // For example, 48000 samples x 4 = 192000 bytes must fit in the channel stride; a side that
    // took no channels skips the check.
    const uint64_t ringBytes = uint64_t{m_SamplesPerChannel} * sizeof(int32_t);
    if (channels != 0 && ringBytes > m_Buffers.getChannelStride()) {
        SW_LOG_ERROR(m_EndpointLog, "ring of %u samples outgrows the channel stride of %u bytes; connecting again",
                     m_SamplesPerChannel, m_Buffers.getChannelStride());
        // A zero ring length makes Transfer return at once until a later reset succeeds; the
        // runner is then aborted with EOVERFLOW.
        m_SamplesPerChannel = 0;
        m_Runner.abort(EOVERFLOW);
        return false;
    }
    return true;
}

void DanteAudio::NoteTransferTime(std::atomic<uint64_t>& previous, AudioStatus_t& status)
{
    const uint64_t now = XP::Time::GetTicks1G();
    const uint64_t before = previous.exchange(now);
    // The first call (previous 0) and a clock that did not advance are ignored. Because the time
    // is swapped in by exchange, each call measures from the last call of the same kind.
    if (before != 0 && before < now && now - before > status.maxTimestampDiff) {
        status.maxTimestampDiff = now - before;
    }
}

void DanteAudio::Pause(uint32_t ms)
{
    (void)m_Wake.Wait(ms);
}
