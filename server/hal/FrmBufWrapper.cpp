/*
 * Pairs a FrmBuf with the product control block 0x100 bytes above its standard registers, reaching
 * both through FpgaMemAdapter physical accesses. Configure always resets first: FrmBuf::Stop
 * flushes the standard block, the control block's reset is pulsed for 1 ms, and then
 * FrmBuf::Configure programs the format. Start loads the cached safe planes into the standard
 * block, so SetSafeAddress must come before it; until then the planes are 0. The read-only setters
 * refuse to act on the write block. Time stamps combine nanosecond and second registers into
 * microseconds.
 */
#include "hal/FrmBufWrapper.h"

#include "hal/FpgaMemAdapter.h"
#include "hal/FrmBuf.h"
#include "xp/CThread.h"

FrmBufWrapper::FrmBufWrapper(bool isRead)
    : m_MemAdapter(FpgaMemAdapter::Instance()), m_FrmBuf(std::make_unique<FrmBuf>(isRead)),
      m_CtrlBase(isRead ? READ_CTRL_BASE_ADDR : WRITE_CTRL_BASE_ADDR), m_IsRead(isRead)
{
}

FrmBufWrapper::~FrmBufWrapper() = default;

uint32_t FrmBufWrapper::ReadCtrl(uint32_t offset)
{
    return m_MemAdapter.ReadPhysicalAddr(m_CtrlBase + offset);
}

void FrmBufWrapper::WriteCtrl(uint32_t offset, uint32_t value)
{
    m_MemAdapter.WritePhysicalAddr(m_CtrlBase + offset, value);
}

void FrmBufWrapper::Start()
{
    WriteCtrl(CTRL_ENABLE, 1);
    // m_SafeAddress0 and m_SafeAddress1 are the values cached by the last SetSafeAddress, or 0 if
    // it was never called.
    m_FrmBuf->SetBufAddress(m_SafeAddress0, m_SafeAddress1);
    m_FrmBuf->Start();
}

void FrmBufWrapper::Stop()
{
    WriteCtrl(CTRL_ENABLE, 0);
}

void FrmBufWrapper::ResetControlBlock()
{
    // Stop's result is ignored, and the reset is pulsed even when the flush did not finish.
    m_FrmBuf->Stop();
    WriteCtrl(CTRL_RESET, 1);
    XP::CThread::Sleep(RESET_PULSE_MS);
    WriteCtrl(CTRL_RESET, 0);
}

bool FrmBufWrapper::Configure(XVidC_ColorFormat format, uint32_t width, uint32_t height)
{
    ResetControlBlock();
    return m_FrmBuf->Configure(format, width, height);
}

bool FrmBufWrapper::Configure(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height)
{
    ResetControlBlock();
    return m_FrmBuf->Configure(format, stride, width, height);
}

void FrmBufWrapper::SetBufAddress(uint64_t plane0, uint64_t plane1)
{
    // The block takes the four words at the latch strobe.
    WriteCtrl(CTRL_NEXT_PLANE0_LOW, static_cast<uint32_t>(plane0));
    WriteCtrl(CTRL_NEXT_PLANE0_HIGH, static_cast<uint32_t>(plane0 >> 32));
    WriteCtrl(CTRL_NEXT_PLANE1_LOW, static_cast<uint32_t>(plane1));
    WriteCtrl(CTRL_NEXT_PLANE1_HIGH, static_cast<uint32_t>(plane1 >> 32));
    // The leading 0 ensures the strobe sees a 0-to-1 edge, which latches the four words.
    WriteCtrl(CTRL_NEXT_LATCH, 0);
    WriteCtrl(CTRL_NEXT_LATCH, 1);
    WriteCtrl(CTRL_NEXT_LATCH, 0);
}

void FrmBufWrapper::SetSafeAddress(uint64_t plane0, uint64_t plane1)
{
    WriteCtrl(CTRL_SAFE_PLANE0_LOW, static_cast<uint32_t>(plane0));
    WriteCtrl(CTRL_SAFE_PLANE0_HIGH, static_cast<uint32_t>(plane0 >> 32));
    WriteCtrl(CTRL_SAFE_PLANE1_LOW, static_cast<uint32_t>(plane1));
    WriteCtrl(CTRL_SAFE_PLANE1_HIGH, static_cast<uint32_t>(plane1 >> 32));
    // These are cached for Start, which cannot read them back from the control block.
    m_SafeAddress0 = plane0;
    m_SafeAddress1 = plane1;
}

void FrmBufWrapper::SetColorFormatConvert(bool enable)
{
    // Holding the adapter lock makes the read-modify-write one step for other users of the
    // adapter. ReadCtrl and WriteCtrl lock its mutex again inside it.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = ReadCtrl(CTRL_FORMAT_CONVERT);
    WriteCtrl(CTRL_FORMAT_CONVERT, enable ? (value | FORMAT_CONVERT_BIT) : (value & ~FORMAT_CONVERT_BIT));
}

bool FrmBufWrapper::ConfigureRdDelay(uint32_t first, uint32_t second)
{
    if (!m_IsRead) {
        return false;
    }
    // Microseconds to 90 kHz ticks.
    WriteCtrl(CTRL_READ_DELAY_0, first * 90 / 1000);
    WriteCtrl(CTRL_READ_DELAY_1, second * 90 / 1000);
    return true;
}

bool FrmBufWrapper::ConfigureFifoDepth(uint8_t first, uint8_t second)
{
    if (!m_IsRead) {
        return false;
    }
    // first fills bits 0-7 and second bits 8-15. Example: 16 and 32 give 0x2010.
    WriteCtrl(CTRL_FIFO_DEPTH, first + (static_cast<uint32_t>(second) << 8));
    return true;
}

bool FrmBufWrapper::EnableRdOuput(bool enable)
{
    if (!m_IsRead) {
        return false;
    }
    WriteCtrl(CTRL_READ_OUTPUT_ENABLE, enable ? 1 : 0);
    return true;
}

uint32_t FrmBufWrapper::GetCurrentFrameAddress()
{
    return m_FrmBuf->GetFrameAddress();
}

uint32_t FrmBufWrapper::GetReadyFrameAddress()
{
    return ReadCtrl(CTRL_READY_FRAME);
}

bool FrmBufWrapper::IsReadDone()
{
    return ReadCtrl(CTRL_READ_DONE) != 0;
}

void FrmBufWrapper::ClearReadDone()
{
    WriteCtrl(CTRL_READ_DONE_CLEAR, 1);
    WriteCtrl(CTRL_READ_DONE_CLEAR, 0);
}

uint32_t FrmBufWrapper::GetLineCnt()
{
    return ReadCtrl(CTRL_LINE_COUNT);
}

uint64_t FrmBufWrapper::ReadMicroseconds(uint32_t nsecOffset, uint32_t secOffset)
{
    const uint32_t nsec = ReadCtrl(nsecOffset);
    const uint32_t sec = ReadCtrl(secOffset);
    // The nanoseconds are truncated to whole microseconds. Example: sec 2 and nsec 1,500,999 give
    // 2,001,500.
    return static_cast<uint64_t>(sec) * 1000000u + nsec / 1000u;
}

uint64_t FrmBufWrapper::GetTimeUsTicks()
{
    return ReadMicroseconds(CTRL_TIME_NSEC, CTRL_TIME_SEC);
}

uint64_t FrmBufWrapper::GetFrameBeginTimeStamp()
{
    return ReadMicroseconds(CTRL_FRAME_BEGIN_NSEC, CTRL_FRAME_BEGIN_SEC);
}

uint64_t FrmBufWrapper::GetFrameEndTimeStamp()
{
    return ReadMicroseconds(CTRL_FRAME_END_NSEC, CTRL_FRAME_END_SEC);
}

uint32_t FrmBufWrapper::GetFrameTimeStampNsec()
{
    // This is the raw begin register, not converted, unlike GetFrameBeginTimeStamp.
    return ReadCtrl(CTRL_FRAME_BEGIN_NSEC);
}

uint32_t FrmBufWrapper::GetFrameTimeStampSec()
{
    return ReadCtrl(CTRL_FRAME_BEGIN_SEC);
}

uint32_t FrmBufWrapper::GetFrameTimeStamp90k()
{
    return ReadCtrl(CTRL_FRAME_TIME_90K);
}

void FrmBufWrapper::SetFrameTimeStamp90k(uint32_t value)
{
    WriteCtrl(CTRL_FRAME_TIME_90K, value);
}

uint32_t FrmBufWrapper::GetTimeStamp90kTicks()
{
    // Both blocks' adapters read the one media clock: keep each latch and its read together.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The lock spans the latch pulse and the read, so another thread's latch cannot slip in
    // between. These are offset accesses, which an installed override window receives.
    m_MemAdapter.Write(MEDIA_CLOCK_LATCH, 1);
    m_MemAdapter.Write(MEDIA_CLOCK_LATCH, 0);
    return m_MemAdapter.Read(MEDIA_CLOCK_90K);
}
