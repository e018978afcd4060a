#pragma once
// A frame-buffer block together with the product's control block 0x100 bytes after its
// standard registers: enable, reset, next and safe plane addresses, read delays, FIFO
// depths, completion flags, line count and time stamps. The codec adapters drive the frame
// buffers only through this class.
#include "vendor/xvidc/xvidc.h"

#include <cstdint>
#include <memory>

class FpgaMemAdapter;
class FrmBuf;

class FrmBufWrapper {
public:
    static constexpr uint32_t READ_CTRL_BASE_ADDR = 0x80097100;
    static constexpr uint32_t WRITE_CTRL_BASE_ADDR = 0x80098100;

    static constexpr uint32_t CTRL_RESET = 0x10;
    static constexpr uint32_t CTRL_FORMAT_CONVERT = 0x14;
    static constexpr uint32_t FORMAT_CONVERT_BIT = 0x10;
    static constexpr uint32_t CTRL_ENABLE = 0x18;
    static constexpr uint32_t CTRL_NEXT_PLANE0_LOW = 0x20;
    static constexpr uint32_t CTRL_NEXT_PLANE0_HIGH = 0x24;
    static constexpr uint32_t CTRL_NEXT_PLANE1_LOW = 0x28;
    static constexpr uint32_t CTRL_NEXT_PLANE1_HIGH = 0x2C;
    static constexpr uint32_t CTRL_SAFE_PLANE0_LOW = 0x30;
    static constexpr uint32_t CTRL_SAFE_PLANE0_HIGH = 0x34;
    static constexpr uint32_t CTRL_SAFE_PLANE1_LOW = 0x38;
    static constexpr uint32_t CTRL_SAFE_PLANE1_HIGH = 0x3C;
    static constexpr uint32_t CTRL_READY_FRAME = 0x40;
    static constexpr uint32_t CTRL_NEXT_LATCH = 0x50;
    static constexpr uint32_t CTRL_READ_OUTPUT_ENABLE = 0x54;
    static constexpr uint32_t CTRL_READ_DELAY_0 = 0x60;
    static constexpr uint32_t CTRL_READ_DELAY_1 = 0x64;
    static constexpr uint32_t CTRL_FIFO_DEPTH = 0x6C;
    static constexpr uint32_t CTRL_TIME_NSEC = 0x80;
    static constexpr uint32_t CTRL_TIME_SEC = 0x84;
    static constexpr uint32_t CTRL_FRAME_BEGIN_NSEC = 0x88;
    static constexpr uint32_t CTRL_FRAME_BEGIN_SEC = 0x8C;
    static constexpr uint32_t CTRL_FRAME_END_NSEC = 0x90;
    static constexpr uint32_t CTRL_FRAME_END_SEC = 0x94;
    static constexpr uint32_t CTRL_FRAME_TIME_90K = 0x98;
    static constexpr uint32_t CTRL_LINE_COUNT = 0xA0;
    static constexpr uint32_t CTRL_READ_DONE = 0xB0;
    static constexpr uint32_t CTRL_READ_DONE_CLEAR = 0xB4;
    // Media clock latch, offsets in the logic's register window.
    static constexpr uint32_t MEDIA_CLOCK_LATCH = 0x90A8C;
    static constexpr uint32_t MEDIA_CLOCK_90K = 0x90AA0;
    static constexpr uint32_t RESET_PULSE_MS = 1;

    // isRead selects the read block (true) or the write block (false).
    explicit FrmBufWrapper(bool isRead);
    ~FrmBufWrapper();
    FrmBufWrapper(const FrmBufWrapper&) = delete;
    FrmBufWrapper& operator=(const FrmBufWrapper&) = delete;

    // Enables the control block, points the block at the safe buffer and starts it.
    void Start();
    // Disables the control block; the standard block is left running.
    void Stop();
    // Flushes and stops the block, pulses the control block's reset, then programs the format.
    bool Configure(XVidC_ColorFormat format, uint32_t width, uint32_t height);
    bool Configure(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height);
    // The buffer for the next frame.
    void SetBufAddress(uint64_t plane0, uint64_t plane1);
    // The buffer used when no new one is given; also what Start points the block at.
    void SetSafeAddress(uint64_t plane0, uint64_t plane1);
    // 4:2:2 <-> 4:2:0 conversion of the block.
    void SetColorFormatConvert(bool enable);
    // Read block only (false and nothing written on the write block). Delays in microseconds.
    bool ConfigureRdDelay(uint32_t first, uint32_t second);
    bool ConfigureFifoDepth(uint8_t first, uint8_t second);
    bool EnableRdOuput(bool enable);

    uint32_t GetCurrentFrameAddress();
    uint32_t GetReadyFrameAddress();
    bool IsReadDone();
    void ClearReadDone();
    uint32_t GetLineCnt();
    // The block's clock and the current frame's begin and end, in microseconds.
    uint64_t GetTimeUsTicks();
    uint64_t GetFrameBeginTimeStamp();
    uint64_t GetFrameEndTimeStamp();
    uint32_t GetFrameTimeStampNsec();
    uint32_t GetFrameTimeStampSec();
    uint32_t GetFrameTimeStamp90k();
    void SetFrameTimeStamp90k(uint32_t value);
    // The logic's 90 kHz media clock, latched now.
    uint32_t GetTimeStamp90kTicks();

    bool IsRead() const { return m_IsRead; }

private:
    uint32_t ReadCtrl(uint32_t offset);
    void WriteCtrl(uint32_t offset, uint32_t value);
    uint64_t ReadMicroseconds(uint32_t nsecOffset, uint32_t secOffset);
    void ResetControlBlock();

    uint64_t m_SafeAddress0 = 0;
    uint64_t m_SafeAddress1 = 0;
    FpgaMemAdapter& m_MemAdapter;
    std::unique_ptr<FrmBuf> m_FrmBuf;
    uint32_t m_CtrlBase;
    bool m_IsRead;
};
