#pragma once
// One frame-buffer block of the logic (Xilinx Video Frame Buffer Read or Write layout)
// through its standard registers: control word, interrupts, size, stride, memory format and
// the two plane addresses. The read block fetches decoded frames for the video output, the
// write block stores input frames for the encoder. Registers are reached by physical
// address through the FpgaMemAdapter singleton; the driver takes no lock of its own, so one
// thread drives a block at a time.
#include "vendor/xvidc/xvidc.h"

#include <cstdint>

class FpgaMemAdapter;

namespace log4cpp {
class Category;
}

class FrmBuf {
public:
    static constexpr uint32_t READ_BASE_ADDR = 0x80097000;
    static constexpr uint32_t WRITE_BASE_ADDR = 0x80098000;
    static constexpr uint32_t VCU_DEC_OUT_ALIGN_BYTES = 256;
    static constexpr uint32_t VCU_ENC_IN_ALIGN_BYTES = 64;

    static constexpr uint32_t REG_CONTROL = 0x00;
    static constexpr uint32_t REG_GLOBAL_INT_ENABLE = 0x04;
    static constexpr uint32_t REG_INT_ENABLE = 0x08;
    static constexpr uint32_t REG_INT_STATUS = 0x0C;
    static constexpr uint32_t REG_WIDTH = 0x10;
    static constexpr uint32_t REG_HEIGHT = 0x18;
    static constexpr uint32_t REG_STRIDE = 0x20;
    static constexpr uint32_t REG_FORMAT = 0x28;
    static constexpr uint32_t REG_PLANE0_LOW = 0x30;
    static constexpr uint32_t REG_PLANE0_HIGH = 0x34;
    static constexpr uint32_t REG_PLANE1_LOW = 0x3C;
    static constexpr uint32_t REG_PLANE1_HIGH = 0x40;

    static constexpr uint32_t CONTROL_START = 0x01;
    static constexpr uint32_t CONTROL_IDLE = 0x04;
    static constexpr uint32_t CONTROL_FLUSH = 0x20;
    static constexpr uint32_t CONTROL_FLUSH_DONE = 0x40;
    static constexpr uint32_t CONTROL_AUTO_RESTART = 0x80;
    static constexpr uint32_t INT_STATUS_DONE = 0x01;

    static constexpr uint32_t POLL_RETRIES = 25;
    static constexpr uint32_t POLL_INTERVAL_MS = 2;

    // isRead selects the read block (true) or the write block (false).
    explicit FrmBuf(bool isRead);
    ~FrmBuf();
    FrmBuf(const FrmBuf&) = delete;
    FrmBuf& operator=(const FrmBuf&) = delete;

    // Sets start and keeps auto-restart. Always true.
    bool Start();
    // Clears the control word and flushes; true once the block reported the flush done.
    bool Stop();
    // True once the block is idle (about 50 ms at most).
    bool WaitForIdle();
    void SetFormat(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height);
    void SetBufAddress(uint64_t plane0, uint64_t plane1);
    // The luma address of the frame in progress.
    uint32_t GetFrameAddress();
    bool IsTransactionDone();
    void ClearInterruptStatus();
    void EnableInterrupt();
    // Waits for idle (a block that stays busy is logged and programmed anyway), writes the
    // format with the stride of the block's alignment, enables the interrupt. Always true.
    bool Configure(XVidC_ColorFormat format, uint32_t width, uint32_t height);
    bool Configure(XVidC_ColorFormat format, uint32_t stride, uint32_t width, uint32_t height);

    // width x bytes per pixel of the memory format, rounded up to a multiple of alignment
    // (0 for alignment 0).
    static uint32_t CalculateStride(XVidC_ColorFormat format, uint32_t alignment, uint32_t width);

    bool IsRead() const { return m_IsRead; }
    uint32_t GetBaseAddr() const { return m_BaseAddr; }

private:
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);
    bool PollControl(uint32_t mask);

    FpgaMemAdapter& m_MemAdapter;
    uint32_t m_BaseAddr;
    bool m_IsRead;
    log4cpp::Category& m_Log;
};
