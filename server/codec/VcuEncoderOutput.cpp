/*
 * Appends the hardware encoder's fragments to the DDR stream ring and keeps the logic's write
 * position register in step. ReceiveFragment reads both positions, checks room with Fits, copies
 * with CopyToRing, closes a burst with a zeroed marker through CloseBurst, and publishes the new
 * position after a fence. An empty fragment stands for a filler unit while running, or the codec's
 * end unit while stopping. Start reprograms the ring through ResetRingBuffer, and Stop pushes the
 * end unit through the same path.
 */
#include "codec/VcuEncoderOutput.h"

#include "cmf/AvcNal.h"
#include "cmf/HevcNal.h"
#include "hal/FpgaMemAdapter.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr const char* MEM_DEV = "/dev/mem";
// Works as a mask only because the ring size, 0x1000000, is a power of two; every position read
// from the registers or advanced here is reduced with it.
constexpr uint32_t RING_MASK = VcuEncoderOutput::DDR_RBUF_SIZE - 1;
// Physical address of the ring as the logic takes it: low and high 32 bits.
constexpr uint32_t RING_BASE_LOW = static_cast<uint32_t>(VcuEncoderOutput::DDR_RBUF_BASE);
constexpr uint32_t RING_BASE_HIGH = static_cast<uint32_t>(VcuEncoderOutput::DDR_RBUF_BASE >> 32);
constexpr uint32_t RING_OFF = 0;
constexpr uint32_t RING_ON = 1;
// The most zero bytes a marker can take after its six: one block less one byte.
constexpr uint32_t MAX_PADDING = VcuEncoderOutput::RBUF_RD_BLK_SIZE - 1;

constexpr uint8_t AVC_NAL_END_OF_STREAM = 11;
constexpr uint8_t AVC_NAL_FILLER = 12;
constexpr uint8_t HEVC_NAL_END_OF_BITSTREAM = 37;
constexpr uint8_t HEVC_NAL_FILLER = 38;
constexpr uint8_t FILLER_BYTE = 0xEE;
constexpr uint8_t TRAILING_BITS = 0x80;
constexpr uint8_t START_CODE[] = {0x00, 0x00, 0x01};

constexpr uint32_t STOP_WAIT_MS = 1000;

// Free bytes between write position w and read position r; equal positions mean empty.
uint32_t FreeSpace(uint32_t r, uint32_t w)
{
    // For r=100, w=50 this gives 50; for r=50, w=100 it gives 16 MiB less 50. Equal positions give
    // the whole ring, so equal means empty.
    return r > w ? r - w : r - w + VcuEncoderOutput::DDR_RBUF_SIZE;
}

// Bytes of the marker that closes a burst ending at offset end: six zeros, then zeros up to
// the next read block.
uint32_t MarkerSize(uint32_t end)
{
    const uint32_t block = VcuEncoderOutput::RBUF_RD_BLK_SIZE;
    const uint32_t afterZeros = end + VcuEncoderOutput::PADDING_ZERO_BYTES;
    // Rounds end plus six up to a block and subtracts end: end=1000 gives 24, end=506 gives
    // exactly 6, end=507 gives 1024-507=517, the largest, which is six plus MAX_PADDING.
    return (afterZeros + block - 1) / block * block - end;
}

std::vector<uint8_t> Unit(const uint8_t* header, size_t headerSize, std::initializer_list<uint8_t> payload)
{
    std::vector<uint8_t> unit(std::begin(START_CODE), std::end(START_CODE));
    unit.insert(unit.end(), header, header + headerSize);
    unit.insert(unit.end(), payload);
    return unit;
}

std::vector<uint8_t> AvcUnit(uint8_t type, std::initializer_list<uint8_t> payload)
{
    Cmf::AvcNal nal;
    nal.SetUnitType(type);
    return Unit(nal.GetHeader(), nal.GetHeaderSize(), payload);
}

std::vector<uint8_t> HevcUnit(uint8_t type, std::initializer_list<uint8_t> payload)
{
    Cmf::HevcNal nal;
    nal.SetUnitType(type);
    nal.SetLayerId(0);
    nal.SetTemporalIdPlus1(1);
    return Unit(nal.GetHeader(), nal.GetHeaderSize(), payload);
}

} // namespace

// One fragment's way into the ring: what it writes and where the ring stood.
struct VcuEncoderOutput::Write_t {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool close = false;
    uint32_t r = 0;
    uint32_t w = 0;
    uint32_t free = 0;
};

VcuEncoderOutput::VcuEncoderOutput()
    : m_Log(log4cpp::Category::getInstance("sw.vcuencout")), m_Regs(FpgaMemAdapter::Instance())
{
    // When the open or the map fails, the ring stays invalid, and ReceiveFragment then never reads
    // the positions or writes the ring but still completes a Stop.
    if (m_MemFile.Open(XP::DeviceRoot::Resolve(MEM_DEV), XP::CFile::MODE_READ_WRITE, 0, O_SYNC) &&
        m_Ring.MapFile(m_MemFile, DDR_RBUF_SIZE, DDR_RBUF_BASE)) {
        SW_LOG_DEBUG(m_Log, "map success");
    } else {
        SW_LOG_ERROR(m_Log, "map failed");
    }
    BuildUnits();
}

VcuEncoderOutput::~VcuEncoderOutput()
{
    SW_LOG_DEBUG(m_Log, "destruct");
    m_Ring.Unmap();
    m_MemFile.Close();
}

void VcuEncoderOutput::BuildUnits()
{
    m_AvcFiller = AvcUnit(AVC_NAL_FILLER, {FILLER_BYTE, FILLER_BYTE, TRAILING_BITS});
    m_HevcFiller = HevcUnit(HEVC_NAL_FILLER, {FILLER_BYTE, TRAILING_BITS});
    m_AvcEnd = AvcUnit(AVC_NAL_END_OF_STREAM, {});
    m_HevcEnd = HevcUnit(HEVC_NAL_END_OF_BITSTREAM, {});
}

const std::vector<uint8_t>& VcuEncoderOutput::FillerUnit(Vcu::Codec_e codec) const
{
    return codec == Vcu::CODEC_HEVC ? m_HevcFiller : m_AvcFiller;
}

const std::vector<uint8_t>& VcuEncoderOutput::EndUnit(Vcu::Codec_e codec) const
{
    return codec == Vcu::CODEC_HEVC ? m_HevcEnd : m_AvcEnd;
}

void VcuEncoderOutput::Configure(const VcuEncodeOutputConfig_t& config)
{
    m_LogFreq = config.logFreq;
    m_FrameCounter = 0;
}

void VcuEncoderOutput::ReceiveCodec(const Vcu::Codec_e& codec)
{
    m_Codec = codec;
    SW_LOG_DEBUG(m_Log, "receive codec %s", codec == Vcu::CODEC_HEVC ? "HEVC" : "AVC");
}

bool VcuEncoderOutput::Start()
{
    SW_LOG_DEBUG(m_Log, "start writing");
    ResetRingBuffer();
    m_Running = true;
    return true;
}

void VcuEncoderOutput::Stop()
{
    SW_LOG_DEBUG(m_Log, "stop writing");
    m_Running = false;
    m_Stopping = true;
    // This empty fragment with m_Stopping set makes ReceiveFragment choose the end unit and signal
    // m_Stopped; the wait is bounded at 1000 ms.
    ReceiveFragment(Cmf::Fragment());
    (void)m_Stopped.Wait(STOP_WAIT_MS);
}

void VcuEncoderOutput::ResetRingBuffer()
{
    // The ring is switched off before its base, size and write position change, and back on only
    // after all four are set.
    m_Regs.Write(REG_RING_ENABLE, RING_OFF);
    m_Regs.Write(REG_RING_BASE_HIGH, RING_BASE_HIGH);
    m_Regs.Write(REG_RING_BASE_LOW, RING_BASE_LOW);
    m_Regs.Write(REG_RING_SIZE, DDR_RBUF_SIZE);
    m_Regs.Write(REG_WRITE_POS, 0);
    m_Regs.Write(REG_RING_ENABLE, RING_ON);
    SW_LOG_DEBUG(m_Log, "reset ring buffer");
}

void VcuEncoderOutput::ReceiveFragment(const Cmf::Fragment& fragment)
{
    // Read once, so the unit chosen and the final signal agree within this call; a stopping writer
    // still passes the gate after m_Running was cleared.
    const bool stopping = m_Stopping.load();
    if (!m_Running.load() && !stopping) {
        return;
    }
    if (m_Ring.IsValid()) {
        Write_t write;
        write.r = m_Regs.Read(REG_READ_POS) & RING_MASK;
        write.w = m_Regs.Read(REG_WRITE_POS) & RING_MASK;
        write.free = FreeSpace(write.r, write.w);
        if (fragment.GetSize() > 0) {
            write.data = fragment.GetData();
            write.size = fragment.GetSize();
            // Only a fragment with a valid PTS closes its burst with a marker; others continue the
            // same burst.
            write.close = fragment.GetPts().IsValid();
        } else {
            const std::vector<uint8_t>& unit = stopping ? EndUnit(m_Codec) : FillerUnit(m_Codec);
            write.data = unit.data();
            write.size = unit.size();
            write.close = true;
        }
        if (Fits(write)) {
            CopyToRing(write.w, write.data, write.size);
            // Fits keeps size well below the ring size, so one mask wraps the position: w=0xFFFF00
            // plus 0x200 gives 0x000100.
            write.w = static_cast<uint32_t>((write.w + write.size) & RING_MASK);
            if (write.close) {
                CloseBurst(write);
            }
            // The logic may read up to the new position the moment it is written.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            m_Regs.Write(REG_WRITE_POS, write.w);
        }
    }
    // The exchange lets only one call clear the flag and signal, and it runs whether or not the
    // ring was mapped or the unit fitted.
    if (stopping && m_Stopping.exchange(false)) {
        m_Stopped.Signal();
    }
}

// Whatever the fragment is, room is kept for a whole marker after it, so the writer never
// reaches the read position: equal positions would tell the logic the ring is empty.
bool VcuEncoderOutput::Fits(const Write_t& write)
{
    // The worst case is size plus a 517-byte marker; the strict less-than keeps at least one byte
    // free, so free=1000 accepts at most 482 bytes.
    const uint64_t needed = static_cast<uint64_t>(write.size) + PADDING_ZERO_BYTES + MAX_PADDING;
    if (needed < write.free) {
        return true;
    }
    SW_LOG_WARN(m_Log, "dropping data to prevent the fifo from getting full");
    SW_LOG_WARN(m_Log, "rd pos %u, wr pos %u, empty size %u, frag size %zu", write.r, write.w, write.free, write.size);
    return false;
}

void VcuEncoderOutput::CloseBurst(Write_t& write)
{
    // Zeroes from the end of the data past six zeros to the next 512-byte boundary of the ring, so
    // the next burst starts on a block.
    const uint32_t marker = MarkerSize(write.w);
    ZeroRing(write.w, marker);
    write.w = (write.w + marker) & RING_MASK;
    const uint32_t logFreq = m_LogFreq.load();
    if (logFreq == 0) {
        return;
    }
    const uint32_t frame = ++m_FrameCounter;
    if (frame % logFreq == 0) {
        SW_LOG_DEBUG(m_Log, "frame %u: wr next %08x [old: rd %08x empty %u]", frame, write.w, write.r, write.free);
    }
}

void VcuEncoderOutput::CopyToRing(uint32_t offset, const uint8_t* data, size_t size)
{
    uint8_t* ring = m_Ring.GetPointer();
    // Splits at the ring's end: offset=SIZE-10 with size 30 copies 10 bytes at the end and 20 at
    // the start; without a wrap the second copy has size 0.
    const size_t first = std::min<size_t>(size, DDR_RBUF_SIZE - offset);
    std::memcpy(ring + offset, data, first);
    std::memcpy(ring, data + first, size - first);
}

void VcuEncoderOutput::ZeroRing(uint32_t offset, size_t size)
{
    uint8_t* ring = m_Ring.GetPointer();
    const size_t first = std::min<size_t>(size, DDR_RBUF_SIZE - offset);
    std::memset(ring + offset, 0, first);
    std::memset(ring, 0, size - first);
}
