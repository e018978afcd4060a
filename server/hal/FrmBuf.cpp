/*
 * Drives one frame-buffer block by adding register offsets to a physical base, chosen by the read
 * or write flag at construction. The resulting addresses go to FpgaMemAdapter's physical
 * accessors. Configure polls the control word for idle, then writes size, stride and format and
 * enables interrupts, which leaves the block stopped until Start. CalculateStride takes the row
 * pitch from a bytes-per-pixel table for the library's memory formats.
 */
#include "hal/FrmBuf.h"

#include "hal/FpgaMemAdapter.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <iterator>

namespace {

// The ratio keeps packed formats such as 4/3 and 3/2 bytes per pixel exact until the stride is
// rounded.
struct BytesPerPixel_t {
    uint32_t numerator;
    uint32_t denominator;
};

// Memory formats 12-39 of the video common library; every other format counts 4 bytes.
constexpr BytesPerPixel_t MEMORY_FORMAT_BPP[] = {
    {2, 1}, // 12
    {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, // 13-17
    {1, 1}, {1, 1}, // 18, 19
    {3, 1}, {3, 1}, // 20, 21
    {4, 3}, {4, 3}, // 22, 23
    {1, 1}, // 24
    {4, 3}, // 25
    {4, 1}, {4, 1}, // 26, 27
    {2, 1}, // 28
    {3, 1}, // 29
    {5, 1}, {5, 1}, // 30, 31
    {3, 2}, {3, 2}, {3, 2}, // 32-34
    {6, 1}, {6, 1}, // 35, 36
    {2, 1}, {2, 1}, {2, 1}, // 37-39
};
// The table is indexed by offset from XVIDC_CSF_MEM_FIRST, so the build fails if the library's
// memory-format range changes length.
static_assert(std::size(MEMORY_FORMAT_BPP) == XVIDC_CSF_MEM_LAST - XVIDC_CSF_MEM_FIRST + 1);

BytesPerPixel_t BytesPerPixel(XVidC_ColorFormat format)
{
    if (format >= XVIDC_CSF_MEM_FIRST && format <= XVIDC_CSF_MEM_LAST) {
        return MEMORY_FORMAT_BPP[format - XVIDC_CSF_MEM_FIRST];
    }
    return {4, 1};
}

} // namespace

FrmBuf::FrmBuf(bool isRead)
    : m_MemAdapter(FpgaMemAdapter::Instance()), m_BaseAddr(isRead ? READ_BASE_ADDR : WRITE_BASE_ADDR),
      m_IsRead(isRead), m_Log(log4cpp::Category::getInstance("sw.vcufrmbuf"))
{
}

FrmBuf::~FrmBuf() = default;

uint32_t FrmBuf::Read(uint32_t offset)
{
    return m_MemAdapter.ReadPhysicalAddr(m_BaseAddr + offset);
}

void FrmBuf::Write(uint32_t offset, uint32_t value)
{
    m_MemAdapter.WritePhysicalAddr(m_BaseAddr + offset, value);
}

bool FrmBuf::PollControl(uint32_t mask)
{
    // Checks once at once and then up to 25 more times, 2 ms apart. A block that never raises a
    // mask bit is given up on after about 50 ms.
    if (Read(REG_CONTROL) & mask) {
        return true;
    }
    for (uint32_t retry = 0; retry < POLL_RETRIES; ++retry) {
        XP::CThread::Sleep(POLL_INTERVAL_MS);
        if (Read(REG_CONTROL) & mask) {
            return true;
        }
    }
    return false;
}

bool FrmBuf::Start()
{
    // Of the current control word, only the auto-restart bit survives; start is added and every
    // other bit is cleared.
    Write(REG_CONTROL, (Read(REG_CONTROL) & CONTROL_AUTO_RESTART) | CONTROL_START);
    return true;
}

bool FrmBuf::Stop()
{
    // Writing 0 first drops start and auto-restart before the flush bit is set.
    Write(REG_CONTROL, 0);
    Write(REG_CONTROL, CONTROL_FLUSH);
    return PollControl(CONTROL_FLUSH_DONE);
}

bool FrmBuf::WaitForIdle()
{
    return PollControl(CONTROL_IDLE);
}

void FrmBuf::SetFormat(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height)
{
    m_Log.debug("set format: format %d, stride %u, width %u, height %u", static_cast<int>(format), stride, width,
                height);
    Write(REG_WIDTH, width);
    Write(REG_HEIGHT, height);
    Write(REG_STRIDE, stride);
    Write(REG_FORMAT, format);
}

void FrmBuf::SetBufAddress(uint64_t plane0, uint64_t plane1)
{
    Write(REG_PLANE0_LOW, static_cast<uint32_t>(plane0));
    // The high word carries bits 32 to 63 of each plane address.
    Write(REG_PLANE0_HIGH, static_cast<uint32_t>(plane0 >> 32));
    Write(REG_PLANE1_LOW, static_cast<uint32_t>(plane1));
    Write(REG_PLANE1_HIGH, static_cast<uint32_t>(plane1 >> 32));
}

uint32_t FrmBuf::GetFrameAddress()
{
    // Only the low 32 bits of plane 0 are returned.
    return Read(REG_PLANE0_LOW);
}

bool FrmBuf::IsTransactionDone()
{
    return Read(REG_INT_STATUS) & INT_STATUS_DONE;
}

void FrmBuf::ClearInterruptStatus()
{
    // Writing the done bit back to the status register clears it.
    Write(REG_INT_STATUS, INT_STATUS_DONE);
}

void FrmBuf::EnableInterrupt()
{
    Write(REG_INT_ENABLE, 1);
    Write(REG_GLOBAL_INT_ENABLE, 1);
    // Clearing the control word stops the block, so a configured block waits for Start.
    Write(REG_CONTROL, 0);
}

bool FrmBuf::Configure(XVidC_ColorFormat format, uint32_t width, uint32_t height)
{
    // The read block aligns rows to 256 bytes and the write block to 64.
    const uint32_t alignment = m_IsRead ? VCU_DEC_OUT_ALIGN_BYTES : VCU_ENC_IN_ALIGN_BYTES;
    return Configure(format, CalculateStride(format, alignment, width), width, height);
}

bool FrmBuf::Configure(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height)
{
    // A block that stays busy is only logged, and the format is written anyway.
    if (!WaitForIdle()) {
        m_Log.warn("%s WaitForIdle failed\n", "Configure");
    }
    SetFormat(format, stride, width, height);
    EnableInterrupt();
    return true;
}

uint32_t FrmBuf::CalculateStride(XVidC_ColorFormat format, uint32_t alignment, uint32_t width)
{
    if (alignment == 0) {
        return 0;
    }
    const BytesPerPixel_t bpp = BytesPerPixel(format);
    // The product is taken in 64 bits so that width times numerator cannot overflow. Example:
    // width 1920 at 3/2 gives 2880 bytes, which becomes 3072 with alignment 256 and stays 2880
    // with alignment 64.
    const uint64_t bytes = static_cast<uint64_t>(width) * bpp.numerator / bpp.denominator;
    return static_cast<uint32_t>((bytes + alignment - 1) / alignment * alignment);
}
