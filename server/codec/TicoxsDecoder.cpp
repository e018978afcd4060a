/*
 * Runs the decoder path at register level through the process-wide register window. Reset drives
 * two reset controls in turn and pauses between steps. Configure works out the core's two per-line
 * budgets from the height and frame rate, then stops, configures and restarts the core through the
 * library. GetStatus reads the core's registers and the path's registers in one locked pass.
 */
#include "codec/TicoxsDecoder.h"

#include "hal/FpgaMemAdapter.h"
#include "vendor/ipx/ipx_dec.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Decoder path of the logic, byte offsets in the register window.
constexpr uint32_t REG_RESET_0 = 0x91880;
constexpr uint32_t REG_RESET_1 = 0x91884;
constexpr uint32_t REG_FRAME_RATE = 0x91834;
constexpr uint32_t REG_PROFILE = 0x91838;
constexpr uint32_t REG_ERROR = 0x91890;
constexpr uint32_t REG_ERROR_COUNT = 0x91894;
constexpr uint32_t REG_VALID = 0x91898;
constexpr uint32_t REG_BITRATE = 0x918A4;    // counts of 64 bit/s
constexpr uint32_t REG_PIXEL_RATE = 0x918A8; // counts of 4 pixels/s
constexpr uint32_t BITRATE_UNIT = 64;
constexpr uint32_t PIXEL_RATE_UNIT = 4;
// The core's own status registers, from its base.
constexpr uint32_t REG_CORE_WIDTH = 0x14;
constexpr uint32_t REG_CORE_HEIGHT = 0x1C;
constexpr uint32_t REG_CORE_COLOR_MODE = 0x2C;
constexpr uint32_t REG_CORE_BIT_DEPTH = 0x48;

// Profile codes of a FIP stream; 0 is read before any stream has been seen.
constexpr uint32_t PROFILE_NONE = 0;
constexpr uint32_t PROFILE_FIP = 0x4A50;

constexpr uint32_t FIRST_RESET_SETTLE_MS = 100;
constexpr uint32_t SECOND_RESET_SETTLE_MS = 200;

// These are the dividends of the per-line budgets. For example, 1080 lines at 60 fps gives 64800
// lines/s, so the budgets are 200000000/64800 = 3086 and 250000000/64800 = 3858.
constexpr uint64_t FIRST_COUNT_CLOCK = 200000000;
constexpr uint64_t SECOND_COUNT_CLOCK = 250000000;

// A count scaled to its unit; one the scale would carry past 32 bits reads as the maximum,
// not as a small wrapped rate.
uint32_t Scaled(uint32_t count, uint32_t unit)
{
    // The product is taken in 64 bits before clamping. A bit-rate count of 70000000 times 64 gives
    // 4480000000, which reads as 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * unit, UINT32_MAX));
}

} // namespace

TicoxsDecoder::TicoxsDecoder()
    : m_Mem(FpgaMemAdapter::Instance()), m_Log(log4cpp::Category::getInstance("ticoxsdecoder"))
{
}

void TicoxsDecoder::Reset()
{
    {
        IMemAdapter::ScopedLock lock(m_Mem);
        m_Mem.Write(REG_RESET_0, 0);
        m_Mem.Write(REG_RESET_0, 1);
    }
    // The lock is released before each sleep, so other users of the window are not held up for the
    // settle time.
    XP::CThread::Sleep(FIRST_RESET_SETTLE_MS);
    {
        IMemAdapter::ScopedLock lock(m_Mem);
        m_Mem.Write(REG_RESET_1, 0);
        m_Mem.Write(REG_RESET_1, 1);
    }
    XP::CThread::Sleep(SECOND_RESET_SETTLE_MS);
    IMemAdapter::ScopedLock lock(m_Mem);
    // Both controls are left low as the final state.
    m_Mem.Write(REG_RESET_0, 0);
    m_Mem.Write(REG_RESET_1, 0);
}

void TicoxsDecoder::LineCounts(uint32_t height, uint32_t frameRate, uint16_t& first, uint16_t& second)
{
    const uint64_t linesPerSecond = uint64_t{height} * frameRate;
    // A height or frame rate of 0 would divide by zero, so it returns 0 and 0 instead.
    if (linesPerSecond == 0) {
        first = 0;
        second = 0;
        return;
    }
    first = static_cast<uint16_t>(FIRST_COUNT_CLOCK / linesPerSecond);
    second = static_cast<uint16_t>(SECOND_COUNT_CLOCK / linesPerSecond);
}

bool TicoxsDecoder::Configure(const Config_t& config)
{
    SW_LOG_DEBUG(m_Log, "%s()", "Configure");
    uint16_t first = 0;
    uint16_t second = 0;
    LineCounts(config.height, config.frameRate, first, second);
    // The lock covers stop, send and start together, so no other register access can fall between
    // them.
    IMemAdapter::ScopedLock lock(m_Mem);
    (void)ipx_dec_stop(CORE_BASE);
    (void)ipx_dec_send_cfg(CORE_BASE, static_cast<uint16_t>(config.width), config.height, first, second, config.mode,
                           config.option, config.flags);
    (void)ipx_dec_start(CORE_BASE);
    return true;
}

void TicoxsDecoder::GetStatus(Status_t& status) const
{
    IMemAdapter::ScopedLock lock(m_Mem);
    status.width = m_Mem.Read(CORE_BASE + REG_CORE_WIDTH);
    status.height = m_Mem.Read(CORE_BASE + REG_CORE_HEIGHT);
    status.bitDepth = static_cast<uint16_t>(m_Mem.Read(CORE_BASE + REG_CORE_BIT_DEPTH));
    status.colorMode = static_cast<uint16_t>(m_Mem.Read(CORE_BASE + REG_CORE_COLOR_MODE));
    const uint32_t profile = m_Mem.Read(REG_PROFILE);
    // A profile code of 0, read before any stream arrives, also reports FIP as 1.
    status.fipProfile = profile == PROFILE_NONE || profile == PROFILE_FIP ? 1 : 0;
    status.frameRateWord = m_Mem.Read(REG_FRAME_RATE);
    status.bitrate = Scaled(m_Mem.Read(REG_BITRATE), BITRATE_UNIT);
    status.pixelRate = Scaled(m_Mem.Read(REG_PIXEL_RATE), PIXEL_RATE_UNIT);
    status.error = m_Mem.Read(REG_ERROR);
    status.errorCount = m_Mem.Read(REG_ERROR_COUNT);
    // The stream counts as valid only when the register reads exactly 1.
    status.valid = m_Mem.Read(REG_VALID) == 1;
}
