#include "audio/AudioFragmentInput.h"

#include "hal/FpgaMemAdapter.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>

#include <cstring>

namespace {

// The receive ring's registers: base address (low 32 bits, bits 39-32), then the control
// bank: enable, slot size, slot count, release strobe (0, 1, 0 hands back the oldest filled
// slot), and the logic's end index (next slot it fills), start index (oldest filled slot) and
// water line (filled slots).
constexpr uint32_t REG_BASE_LOW = 0x99120;
constexpr uint32_t REG_BASE_HIGH = 0x99124;
constexpr uint32_t REG_ENABLE = 0x99230;
constexpr uint32_t REG_SLOT_SIZE = 0x99234;
constexpr uint32_t REG_SLOT_COUNT = 0x99238;
constexpr uint32_t REG_RELEASE = 0x99240;
constexpr uint32_t REG_END_INDEX = 0x99244;
constexpr uint32_t REG_START_INDEX = 0x99248;
constexpr uint32_t REG_WATER_LINE = 0x99250;
// The playback FIFO's fill level, in samples.
constexpr uint32_t REG_PLAYBACK_LEVEL = 0x90890;
// The ADTS header fields the logic puts on the frames it writes, in header order.
constexpr uint32_t REG_ADTS_ID = 0x91E90;
constexpr uint32_t REG_ADTS_LAYER = 0x91E94;
constexpr uint32_t REG_ADTS_PROTECTION_ABSENT = 0x91E98;
constexpr uint32_t REG_ADTS_PROFILE = 0x91E9C;
constexpr uint32_t REG_ADTS_SAMPLING_INDEX = 0x91EA0;
constexpr uint32_t REG_ADTS_CHANNELS = 0x91EA4;
constexpr uint32_t ADTS_INDEX_48000 = 3;
constexpr uint32_t ADTS_STEREO = 2;

constexpr uint32_t RING_BASE_LOW = static_cast<uint32_t>(AudioFragmentInput::RBUF_DDR_BASE);
constexpr uint32_t RING_BASE_HIGH = static_cast<uint32_t>(AudioFragmentInput::RBUF_DDR_BASE >> 32);
constexpr uint32_t MAX_CLEAR_RELEASES = 1025;
constexpr uint32_t MAX_WATER_LINE = 10;
constexpr uint32_t SEND_DONE_TIMEOUT_PASSES = 150;
constexpr uint32_t IDLE_MS = 1;
constexpr uint32_t STOPPED_MS = 5;
constexpr uint32_t FIFO_FULL_PAUSE_MS = 20;
constexpr uint64_t PTS_STEP = 90000;
constexpr uint32_t DUMP_CODEC = 2;
constexpr const char* THREAD_NAME = "AudioFrameReceive";

// Touched only by the reader thread, but the process's: one logic, one stream.
std::atomic<uint32_t> g_SendDoneTimeouts{0};

} // namespace

AudioFragmentInput::AudioFragmentInput()
    : m_Log(log4cpp::Category::getInstance("sw.AudioFragmentInput")),
      m_Regs(FpgaMemAdapter::Instance()),
      m_Dump(DUMP_MARKER)
{
    if (!m_MemFile.Open(XP::DeviceRoot::Resolve(MEM_DEV), XP::CFile::MODE_READ_WRITE, 0, O_SYNC) ||
        !m_Ring.MapFile(m_MemFile, RBUF_DDR_SIZE, RBUF_DDR_BASE)) {
        SW_LOG_ERROR(m_Log, "map failed");
    }
    const int policy = XP::CThread::GetPolicy();
    m_Thread = std::make_unique<XP::CThread>(XP::CFunctor<bool()>(this, &AudioFragmentInput::ReceiveThread),
                                             THREAD_NAME, XP::CThread::GetHighestPriority(policy), policy);
}

AudioFragmentInput::~AudioFragmentInput()
{
    m_Running = false;
    m_Thread->Cancel();
    m_Thread.reset();
    m_Ring.Unmap();
    m_MemFile.Close();
}

void AudioFragmentInput::Start()
{
    if (m_Running.load()) {
        SW_LOG_WARN(m_Log, "It has started");
        return;
    }
    SW_LOG_DEBUG(m_Log, "start writing");
    ResetRingBuffer();
    ConfigAdtsHeader();
    {
        std::lock_guard<std::mutex> lock(m_FrameLock);
        m_FrameCounter = 0;
        m_Assembler.Drop();
    }
    // A request or acknowledgement left by a Stop that timed out must not act on this run.
    m_DrainRequest = false;
    while (m_DrainAck.TryWait()) {
    }
    m_Running = true;
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "Start of thread %s failed", THREAD_NAME);
    }
}

void AudioFragmentInput::Stop()
{
    if (!m_Running.load()) {
        SW_LOG_WARN(m_Log, "It has stoped");
        return;
    }
    SW_LOG_DEBUG(m_Log, "stop writing");
    m_Running = false;
    m_DrainRequest = true;
    // The thread takes the request at the start of a pass, drops what it holds, clears the ring
    // and then acknowledges, so once the acknowledgement is here no subscriber is called again
    // and the ring is empty; pausing first would keep it from ever acknowledging. The ring has
    // one clearer per stop: two read-compare-release loops would release slots twice, and a
    // clear running on would strobe into the ring of the next Start.
    if (!m_DrainAck.Wait(MAX_DRAIN_WAIT_MS)) {
        SW_LOG_WARN(m_Log, "the reader did not acknowledge the stop within %u ms", MAX_DRAIN_WAIT_MS);
        // Whoever takes the request clears: here only when the thread never came to it.
        if (m_DrainRequest.exchange(false)) {
            DropPending();
            ClearRingBuffer();
        }
    }
    m_Thread->Pause();
}

void AudioFragmentInput::ResetRingBuffer()
{
    SW_LOG_DEBUG(m_Log, "reset ring buffer");
    IMemAdapter::ScopedLock lock(m_Regs);
    m_Regs.Write(REG_ENABLE, 0);
    m_Regs.Write(REG_RELEASE, 0);
    m_Regs.Write(REG_BASE_HIGH, RING_BASE_HIGH);
    m_Regs.Write(REG_BASE_LOW, RING_BASE_LOW);
    m_Regs.Write(REG_SLOT_COUNT, RBUF_BLK_NUM);
    m_Regs.Write(REG_SLOT_SIZE, RBUF_BLK_SIZE);
    m_Regs.Write(REG_ENABLE, 1);
}

void AudioFragmentInput::Release()
{
    IMemAdapter::ScopedLock lock(m_Regs);
    m_Regs.Write(REG_RELEASE, 0);
    m_Regs.Write(REG_RELEASE, 1);
    m_Regs.Write(REG_RELEASE, 0);
}

void AudioFragmentInput::ClearRingBuffer()
{
    for (uint32_t i = 0; i < MAX_CLEAR_RELEASES; ++i) {
        if (m_Regs.Read(REG_START_INDEX) == m_Regs.Read(REG_END_INDEX)) {
            return;
        }
        Release();
    }
}

void AudioFragmentInput::DropPending()
{
    std::lock_guard<std::mutex> lock(m_FrameLock);
    m_Assembler.Drop();
}

void AudioFragmentInput::ConfigAdtsHeader()
{
    SW_LOG_DEBUG(m_Log, "config adts header");
    IMemAdapter::ScopedLock lock(m_Regs);
    m_Regs.Write(REG_ADTS_ID, 0);
    m_Regs.Write(REG_ADTS_LAYER, 0);
    m_Regs.Write(REG_ADTS_PROTECTION_ABSENT, 1);
    m_Regs.Write(REG_ADTS_PROFILE, 0);
    m_Regs.Write(REG_ADTS_SAMPLING_INDEX, ADTS_INDEX_48000);
    m_Regs.Write(REG_ADTS_CHANNELS, ADTS_STEREO);
}

uint32_t AudioFragmentInput::GetFrameSize(const uint8_t* data, size_t size)
{
    return AudioFragmentAssembler::GetFrameSize(data, size);
}

bool AudioFragmentInput::IsOutputFifoFull()
{
    return m_Regs.Read(REG_PLAYBACK_LEVEL) > UPPER_LIMIT_SIZE - 1;
}

uint32_t AudioFragmentInput::GetRingBufferWaterLine()
{
    return m_Regs.Read(REG_WATER_LINE);
}

uint64_t AudioFragmentInput::CalculatePts()
{
    std::lock_guard<std::mutex> lock(m_FrameLock);
    return m_FrameCounter++ * PTS_STEP;
}

void AudioFragmentInput::SubscribeGetSendDoneFlag(const GetSendDoneFunctor& f)
{
    std::lock_guard<std::mutex> lock(m_GetSendDoneLock);
    m_GetSendDone.push_back(f);
}

void AudioFragmentInput::UnsubscribeGetSendDoneFlag(const GetSendDoneFunctor& f)
{
    std::lock_guard<std::mutex> lock(m_GetSendDoneLock);
    for (auto it = m_GetSendDone.begin(); it != m_GetSendDone.end(); ++it) {
        if (*it == f) {
            m_GetSendDone.erase(it);
            return;
        }
    }
}

bool AudioFragmentInput::AskSendDone()
{
    std::vector<GetSendDoneFunctor> snapshot;
    {
        std::lock_guard<std::mutex> lock(m_GetSendDoneLock);
        snapshot = m_GetSendDone;
    }
    bool done = !snapshot.empty();
    for (const auto& ask : snapshot) {
        done = ask() && done;
    }
    return done;
}

bool AudioFragmentInput::WaitSendDone()
{
    if (!AskSendDone()) {
        const uint32_t passes = ++g_SendDoneTimeouts;
        XP::CThread::Sleep(IDLE_MS);
        if (passes < SEND_DONE_TIMEOUT_PASSES) {
            return false;
        }
        SW_LOG_DEBUG(m_Log, "aac received timeout=%dms", static_cast<int>(passes));
        m_SetSendDone.Fire(true);
    }
    g_SendDoneTimeouts = 0;
    return true;
}

bool AudioFragmentInput::ReadIndices(uint32_t& start, uint32_t& end)
{
    start = m_Regs.Read(REG_START_INDEX);
    end = m_Regs.Read(REG_END_INDEX);
    if (start < RBUF_BLK_NUM && end < RBUF_BLK_NUM) {
        return true;
    }
    // Taken as they are, the indices would reach past the mapping.
    if (!m_IndexFaultLogged.exchange(true)) {
        SW_LOG_ERROR(m_Log, "ring indices outside the ring (start %u, end %u): ring cleared", start, end);
    }
    return false;
}

bool AudioFragmentInput::ReceiveThread()
{
    if (m_DrainRequest.exchange(false)) {
        DropPending();
        ClearRingBuffer();
        m_DrainAck.Signal();
        return true;
    }
    // Stopped, the ring is left alone: the stop cleared it once, and the next Start resets it.
    if (!m_Running.load()) {
        XP::CThread::Sleep(STOPPED_MS);
        return true;
    }
    if (!m_Ring.IsValid()) {
        XP::CThread::Sleep(STOPPED_MS);
        DropPending();
        ClearRingBuffer();
        return true;
    }
    if (GetRingBufferWaterLine() > MAX_WATER_LINE) {
        SW_LOG_DEBUG(m_Log, "clear ring buffer when it accumulates more than %d au slices 512B",
                     static_cast<int>(MAX_WATER_LINE));
        DropPending();
        ClearRingBuffer();
        return true;
    }
    if (!WaitSendDone()) {
        return true;
    }
    uint32_t start = 0;
    uint32_t end = 0;
    if (!ReadIndices(start, end)) {
        DropPending();
        ClearRingBuffer();
        XP::CThread::Sleep(IDLE_MS);
        return true;
    }
    if (start == end) {
        XP::CThread::Sleep(IDLE_MS);
        return true;
    }
    ReadSlots(start, end);
    return true;
}

void AudioFragmentInput::ReadSlots(uint32_t start, uint32_t end)
{
    for (uint32_t index = start; index != end; index = (index + 1) % RBUF_BLK_NUM) {
        if (!m_Running.load() || !AskSendDone()) {
            return;
        }
        if (IsOutputFifoFull()) {
            XP::CThread::Sleep(FIFO_FULL_PAUSE_MS);
            return;
        }
        (void)ReadBlock(index);
    }
}

bool AudioFragmentInput::ReadBlock(uint32_t index)
{
    if (index >= RBUF_BLK_NUM || !m_Ring.IsValid()) {
        return true;
    }
    // A copy first: once released, the logic may fill the slot again.
    uint8_t slot[RBUF_BLK_SIZE];
    std::memcpy(slot, m_Ring.GetPointer() + static_cast<size_t>(index) * RBUF_BLK_SIZE, RBUF_BLK_SIZE);
    std::vector<uint8_t> frame;
    AudioFragmentAssembler::Result_t r;
    {
        std::lock_guard<std::mutex> lock(m_FrameLock);
        r = m_Assembler.Add(slot, frame);
    }
    if (r.continuityBreak) {
        SW_LOG_ERROR(m_Log, "aac sliced cc err: cur_slice_cc=%d, last_slice_cc=%d", r.counter, r.lastCounter);
    }
    Release();
    if (r.pendingDropped) {
        SW_LOG_WARN_EVERY(m_Log, 10, "no frame end within %zu bytes: earlier slices dropped",
                          AudioFragmentAssembler::MAX_PENDING);
    }
    if (!r.frameComplete) {
        return true;
    }
    if (r.frameTooShort) {
        SW_LOG_WARN_EVERY(m_Log, 10, "frame shorter than its ADTS length: delivered empty");
    }
    const uint64_t pts = CalculatePts();
    const uint32_t word = AudioFragmentAssembler::ParseSlot(slot).timestampWord;
    const XP::CByteSlice bytes(std::move(frame));
    m_SetSendDone.Fire(false);
    m_Timestamps.Fire(pts, word);
    m_Fragments.Fire(Cmf::Fragment(bytes, Cmf::Pcr(pts), 0));
    (void)m_Dump.Append(DUMP_CODEC, bytes.Data(), bytes.Size());
    return true;
}

void AudioFragmentInput::WriteAudioFile(uint32_t codec, const std::vector<uint8_t>& frame)
{
    (void)m_Dump.Append(codec, frame.data(), frame.size());
}

void AudioFragmentInput::ResetProcessState()
{
    AudioFragmentAssembler::ResetProcessState();
    g_SendDoneTimeouts = 0;
}
