/*
 * Maps the stream ring, programs its registers and runs a reader thread. Each pass of
 * ProcessReadThread does one of four things: it idles (when stopped or unmapped), sleeps on an
 * empty ring, empties a nearly full ring, or reads every block between the logic's read and write
 * indices, consuming each block with a strobe pulse. Control threads reach the reader only through
 * atomic flags, a version-stamped copy of the configuration and the stop semaphore, so the block
 * reader's state is touched by the reader thread alone.
 */
#include "codec/VcuDecoderInput.h"

#include "hal/FpgaMemAdapter.h"
#include "hal/FrmBufWrapper.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>

namespace {

// Physical address of the ring as the logic takes it: low and high 32 bits.
constexpr uint32_t RING_BASE_LOW = static_cast<uint32_t>(VcuDecoderInput::RING_BASE);
constexpr uint32_t RING_BASE_HIGH = static_cast<uint32_t>(VcuDecoderInput::RING_BASE >> 32);
constexpr uint32_t RING_OFF = 0;
constexpr uint32_t RING_ON = 1;
constexpr uint32_t INDEX_MASK = VcuDecoderInput::RING_BLOCKS - 1;
// At most a quarter of the ring free: emptied instead of read.
constexpr uint32_t ALMOST_FULL_FREE_BLOCKS = VcuDecoderInput::RING_BLOCKS / 4 - 1;
constexpr uint32_t MAX_CLEAR_STROBES = 1025;
constexpr uint32_t MAX_IDLE_POLLS = 1000;
constexpr uint32_t RUNNING_POLL_US = 300;
constexpr uint32_t STOPPED_POLL_MS = 10;
constexpr uint32_t STOP_WAIT_MS = 1000;
constexpr int READER_POLICY = XP::CThread::POLICY_RR;
constexpr int READER_AFFINITY = 3;
constexpr const char* READER_NAME = "SW-VcuDecIn";

// Counts the blocks the logic may still write before it reaches the read index. Example: read 100
// and write 16300 give 100 + 16384 - 16300 = 184; read 300 and write 100 give 200. Equal indices
// would give the whole ring, but callers return before calling it in that case.
uint32_t FreeBlocks(uint32_t readIndex, uint32_t writeIndex)
{
    return readIndex > writeIndex ? readIndex - writeIndex : readIndex + VcuDecoderInput::RING_BLOCKS - writeIndex;
}

} // namespace

VcuDecoderInput::VcuDecoderInput()
    : m_Log(log4cpp::Category::getInstance("sw.vcudecin")),
      m_Regs(FpgaMemAdapter::Instance()),
      m_FrmBuf(std::make_unique<FrmBufWrapper>(true)),
      m_Blocks(m_Log, [this] { return m_FrmBuf->GetTimeStamp90kTicks(); })
{
    MapRing();
    ProgramRing();
    StartThread();
}

VcuDecoderInput::~VcuDecoderInput()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    // The reader thread is cancelled and destroyed before the ring is unmapped and the file
    // closed, so the mapping outlives the thread object.
    m_Thread->Cancel();
    m_Thread.reset();
    m_Ring.Unmap();
    m_MemFile.Close();
}

void VcuDecoderInput::MapRing()
{
    // MapFile is only tried after the open succeeds. On failure only an error is logged, and the
    // reader, which checks IsValid on every pass, stays idle.
    if (m_MemFile.Open(XP::DeviceRoot::Resolve(MEM_DEV), XP::CFile::MODE_READ_WRITE, 0, O_SYNC) &&
        m_Ring.MapFile(m_MemFile, RING_SIZE, RING_BASE)) {
        SW_LOG_DEBUG(m_Log, "map success");
    } else {
        SW_LOG_ERROR(m_Log, "map failed");
    }
}

void VcuDecoderInput::ProgramRing()
{
    // The adapter lock keeps the sequence together against other register writers. The ring is
    // disabled first and enabled last, so the logic is not enabled while the base, count or size
    // are partly written.
    IMemAdapter::ScopedLock lock(m_Regs);
    m_Regs.Write(REG_ENABLE, RING_OFF);
    m_Regs.Write(REG_CONSUMED, 0);
    m_Regs.Write(REG_BASE_HIGH, RING_BASE_HIGH);
    m_Regs.Write(REG_BASE_LOW, RING_BASE_LOW);
    m_Regs.Write(REG_BLOCK_COUNT, RING_BLOCKS);
    m_Regs.Write(REG_BLOCK_SIZE, BLOCK_SIZE);
    m_Regs.Write(REG_ENABLE, RING_ON);
}

void VcuDecoderInput::StartThread()
{
    m_Thread =
        std::make_unique<XP::CThread>(XP::CFunctor<bool()>(this, &VcuDecoderInput::ProcessReadThread), READER_NAME,
                                      XP::CThread::GetHighestPriority(READER_POLICY), READER_POLICY);
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "Start of thread %s failed", READER_NAME);
        return;
    }
    (void)m_Thread->SetAffinity(READER_AFFINITY);
}

void VcuDecoderInput::Configure(const VcuDecodeInputConfig_t& config)
{
    // The version is bumped under the same lock as the copy, so a reader that sees the new version
    // copies a complete configuration.
    std::lock_guard<std::mutex> lock(m_ConfigLock);
    m_Config = config;
    ++m_ConfigVersion;
}

void VcuDecoderInput::Start()
{
    SW_LOG_DEBUG(m_Log, "start reading");
    // The restart request is raised before m_Running, so the first running pass applies Restart
    // before it reads any block.
    m_RestartRequest = true;
    m_Regs.Write(REG_ENABLE, RING_ON);
    m_Running = true;
}

void VcuDecoderInput::Stop()
{
    SW_LOG_DEBUG(m_Log, "stop reading");
    // With m_Running cleared the reader goes to Idle, which answers m_StopRequest by resetting the
    // bit rate and signalling m_StopAck. The ring is disabled after that acknowledgement or after
    // the timeout.
    m_Running = false;
    m_StopRequest = true;
    (void)m_StopAck.Wait(STOP_WAIT_MS);
    m_Regs.Write(REG_ENABLE, RING_OFF);
}

void VcuDecoderInput::SubscribeStreamCodec(const XP::CFunctor<void(const HcCodec_e&)>& receiver)
{
    m_Blocks.CodecReceivers().Subscribe(receiver);
}

void VcuDecoderInput::UnsubscribeStreamCodec(const XP::CFunctor<void(const HcCodec_e&)>& receiver)
{
    (void)m_Blocks.CodecReceivers().Unsubscribe(receiver);
}

void VcuDecoderInput::SubscribeStreamGopMode(const XP::CFunctor<void(const HcStreamGopMode_e&)>& receiver)
{
    m_Blocks.GopModeReceivers().Subscribe(receiver);
}

void VcuDecoderInput::UnsubscribeStreamGopMode(const XP::CFunctor<void(const HcStreamGopMode_e&)>& receiver)
{
    (void)m_Blocks.GopModeReceivers().Unsubscribe(receiver);
}

void VcuDecoderInput::SubscribeFragment(const XP::CFunctor<void(const Cmf::Fragment&)>& receiver)
{
    m_Blocks.FragmentReceivers().Subscribe(receiver);
}

void VcuDecoderInput::UnsubscribeFragment(const XP::CFunctor<void(const Cmf::Fragment&)>& receiver)
{
    (void)m_Blocks.FragmentReceivers().Unsubscribe(receiver);
}

void VcuDecoderInput::SubscribeVideoBitrate(const XP::CFunctor<void(uint64_t)>& receiver)
{
    m_Blocks.BitrateReceivers().Subscribe(receiver);
}

void VcuDecoderInput::UnsubscribeVideoBitrate(const XP::CFunctor<void(uint64_t)>& receiver)
{
    (void)m_Blocks.BitrateReceivers().Unsubscribe(receiver);
}

void VcuDecoderInput::SubscribeEndOfStream(const XP::CFunctor<void()>& receiver)
{
    m_Blocks.EndOfStreamReceivers().Subscribe(receiver);
}

void VcuDecoderInput::UnsubscribeEndOfStream(const XP::CFunctor<void()>& receiver)
{
    (void)m_Blocks.EndOfStreamReceivers().Unsubscribe(receiver);
}

void VcuDecoderInput::ResetInputBitrate()
{
    m_Blocks.ResetInputBitrate();
}

void VcuDecoderInput::Strobe()
{
    // The three writes form a 0-1-0 pulse on the consumed register, and holding the adapter lock
    // keeps another writer from splitting it.
    IMemAdapter::ScopedLock lock(m_Regs);
    m_Regs.Write(REG_CONSUMED, 0);
    m_Regs.Write(REG_CONSUMED, 1);
    m_Regs.Write(REG_CONSUMED, 0);
}

void VcuDecoderInput::ClearRingBuffer()
{
    for (uint32_t i = 0; i < MAX_CLEAR_STROBES; ++i) {
        // Each strobe consumes one block, so one call discards at most 1025 blocks and stops early
        // once the masked indices meet. A larger backlog is emptied over later passes.
        if ((m_Regs.Read(REG_READ_INDEX) & INDEX_MASK) == (m_Regs.Read(REG_WRITE_INDEX) & INDEX_MASK)) {
            return;
        }
        Strobe();
    }
}

bool VcuDecoderInput::ProcessReadThread()
{
    if (!m_Running.load() || !m_Ring.IsValid()) {
        Idle();
        return true;
    }
    if (m_RestartRequest.exchange(false)) {
        m_Blocks.Restart();
    }
    const uint32_t readIndex = m_Regs.Read(REG_READ_INDEX) & INDEX_MASK;
    const uint32_t writeIndex = m_Regs.Read(REG_WRITE_INDEX) & INDEX_MASK;
    if (readIndex == writeIndex) {
        XP::CThread::SleepUs(RUNNING_POLL_US);
        // The count is clamped, so after more than 1000 empty polls in a row every further empty
        // poll asks for a bit-rate reset. The block reader reports 0 only the first time, because
        // it skips the reset when no rate is held.
        if (++m_IdleCount > MAX_IDLE_POLLS) {
            m_IdleCount = MAX_IDLE_POLLS;
            m_Blocks.ResetInputBitrate();
        }
        return true;
    }
    const uint32_t freeBlocks = FreeBlocks(readIndex, writeIndex);
    if (freeBlocks <= ALMOST_FULL_FREE_BLOCKS) {
        SW_LOG_DEBUG(m_Log, "rbuf almost full, empty size %u", freeBlocks);
        ClearRingBuffer();
        return true;
    }
    m_IdleCount = 0;
    ReadBatch(readIndex, writeIndex);
    return true;
}

// Stopped, or without the ring: keeps the logic's side empty and acknowledges a stop.
void VcuDecoderInput::Idle()
{
    if (m_Running.load() && !m_WarnedUnmapped) {
        m_WarnedUnmapped = true;
        SW_LOG_WARN(m_Log, "stream ring not mapped, discarding what the logic writes");
    }
    ClearRingBuffer();
    if (m_StopRequest.exchange(false)) {
        m_Blocks.ResetInputBitrate();
        m_StopAck.Signal();
    }
    XP::CThread::Sleep(STOPPED_POLL_MS);
}

void VcuDecoderInput::ReadBatch(uint32_t readIndex, uint32_t writeIndex)
{
    // Both indices are a snapshot, so blocks written meanwhile are read on a later pass. The loop
    // ends at the snapshot's write index or at the first block that ends the batch.
    for (uint32_t index = readIndex; index != writeIndex; index = (index + 1) & INDEX_MASK) {
        if (!ReadBlock(index)) {
            return;
        }
    }
}

bool VcuDecoderInput::ReadBlock(unsigned int index)
{
    if (!m_Ring.IsValid() || index >= RING_BLOCKS) {
        return false;
    }
    // The lock is taken only when the version has changed, so a reconfiguration costs one copy and
    // ordinary blocks cost none.
    if (m_ConfigVersion.load() != m_ReaderConfigVersion) {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_ReaderConfig = m_Config;
        m_ReaderConfigVersion = m_ConfigVersion.load();
    }
    const bool more =
        m_Blocks.Process(m_Ring.GetPointer() + static_cast<size_t>(index) * BLOCK_SIZE, index, m_ReaderConfig);
    // The block is consumed whether or not it ended the batch, so an end-of-stream block is not
    // read again.
    Strobe();
    return more;
}
