#include "codec/TicoxsEncoder.h"

#include "hal/FpgaMemAdapter.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Encoder path of the logic, byte offsets in the register window.
constexpr uint32_t REG_RESET_0 = 0x91030;
constexpr uint32_t REG_RESET_1 = 0x91034;
constexpr uint32_t REG_RESET_2 = 0x91038;
constexpr uint32_t REG_INPUT_RATE = 0x91050;  // counts of 144 bit/s
constexpr uint32_t REG_OUTPUT_RATE = 0x91054; // counts of 64 bit/s
constexpr uint32_t INPUT_RATE_UNIT = 144;
constexpr uint32_t OUTPUT_RATE_UNIT = 64;

// The first two controls must have settled before the third is released, and the core
// after that before anything configures it.
constexpr uint32_t FIRST_RESET_SETTLE_MS = 100;
constexpr uint32_t SECOND_RESET_SETTLE_MS = 200;

// The header's pre-header mode and position the core expects for the video support box.
constexpr uint32_t PRE_HEADER_MODE = 1;
constexpr uint32_t PRE_HEADER_POSITION = 26;

// A count scaled to bit/s; a count the scale would carry past 32 bits reads as the maximum,
// not as a small wrapped rate.
uint32_t Scaled(uint32_t count, uint32_t unit)
{
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * unit, UINT32_MAX));
}

} // namespace

TicoxsEncoder::TicoxsEncoder()
    : m_Mem(FpgaMemAdapter::Instance()), m_Log(log4cpp::Category::getInstance("sw.ticoxsencoder"))
{
}

void TicoxsEncoder::Reset()
{
    {
        IMemAdapter::ScopedLock lock(m_Mem);
        m_Mem.Write(REG_RESET_0, 0);
        m_Mem.Write(REG_RESET_0, 1);
        m_Mem.Write(REG_RESET_1, 0);
        m_Mem.Write(REG_RESET_1, 1);
    }
    XP::CThread::Sleep(FIRST_RESET_SETTLE_MS);
    {
        IMemAdapter::ScopedLock lock(m_Mem);
        m_Mem.Write(REG_RESET_2, 0);
        m_Mem.Write(REG_RESET_2, 1);
    }
    XP::CThread::Sleep(SECOND_RESET_SETTLE_MS);
    IMemAdapter::ScopedLock lock(m_Mem);
    m_Mem.Write(REG_RESET_0, 0);
    m_Mem.Write(REG_RESET_1, 0);
    m_Mem.Write(REG_RESET_2, 0);
}

void TicoxsEncoder::GetStatus(Status_t& status) const
{
    status.inputRate = Scaled(m_Mem.Read(REG_INPUT_RATE), INPUT_RATE_UNIT);
    status.outputRate = Scaled(m_Mem.Read(REG_OUTPUT_RATE), OUTPUT_RATE_UNIT);
}

bool TicoxsEncoder::Configure(const Config_t& config)
{
    PrintConfig(config);
    // The core's length field holds fewer than 64 words.
    const uint32_t length = static_cast<uint32_t>(config.header.Size() % 64) * 4;
    IMemAdapter::ScopedLock lock(m_Mem);
    (void)ipx_enc_send_cfg(CORE_BASE, config.width, config.height, config.colorMode, config.bitDepth, config.budget,
                           config.weightType, config.csProfile, config.profile, config.level);
    (void)ipx_enc_load_pre_header(CORE_BASE, config.header.Data(), length, PRE_HEADER_MODE, PRE_HEADER_POSITION);
    (void)ipx_enc_start(CORE_BASE);
    return true;
}

void TicoxsEncoder::PrintConfig(const Config_t& config) const
{
    if (!m_Log.isDebugEnabled()) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "image width: %u", config.width);
    SW_LOG_DEBUG(m_Log, "image height: %u", config.height);
    switch (config.colorMode) {
    case IPX_ENC_COLORMODE_RGB: SW_LOG_DEBUG(m_Log, "The color mode: RGB"); break;
    case IPX_ENC_COLORMODE_YUV422: SW_LOG_DEBUG(m_Log, "The color mode: YUV422"); break;
    case IPX_ENC_COLORMODE_YUV420: SW_LOG_DEBUG(m_Log, "The color mode: YUV420"); break;
    case IPX_ENC_COLORMODE_YUV444: SW_LOG_DEBUG(m_Log, "The color mode: YUV444"); break;
    default: break;
    }
    SW_LOG_DEBUG(m_Log, "The color depth: %u", static_cast<unsigned>(config.bitDepth));
    SW_LOG_DEBUG(m_Log, "The budget size: %u", config.budget);
    if (config.weightType == 0) {
        SW_LOG_DEBUG(m_Log, "The weight type: VISUAL");
    } else if (config.weightType == 1) {
        SW_LOG_DEBUG(m_Log, "The weight type: PSNR");
    }
    switch (config.csProfile) {
    case IPX_ENC_CS_PROFILE_FIP: SW_LOG_DEBUG(m_Log, "The cs profile: FIP"); break;
    case IPX_ENC_CS_PROFILE_FIP_EC: SW_LOG_DEBUG(m_Log, "The cs profile: FIP EC"); break;
    case IPX_ENC_CS_PROFILE_JPEGXS_HIGH: SW_LOG_DEBUG(m_Log, "The cs profile: JPEG XS HIGH"); break;
    default: break;
    }
    SW_LOG_DEBUG(m_Log, "The profile: 0x%x", static_cast<unsigned>(config.profile));
    SW_LOG_DEBUG(m_Log, "The level: 0x%x", static_cast<unsigned>(config.level));
}
