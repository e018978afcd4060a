/*
 * Writes the video input block's registers through a shared register window. Single-register
 * settings are plain writes. Multi-register sequences and read-modify-write updates hold the
 * window's lock for the whole sequence, and the picture timing goes out as the shared ten-word
 * parameter block.
 */
#include "hal/VideoInputFpgaHal.h"

#include "hal/VideoParamBlock.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint32_t REG_INPUT_CONFIG = 0x9002C;
constexpr uint32_t REG_CLOCK_CONFIG = 0x90030;
constexpr uint32_t REG_PICTURE_BLOCK = 0x90150;
constexpr uint32_t REG_JPEG_CLOCK_M = 0x91A30;
constexpr uint32_t REG_JPEG_CLOCK_N = 0x91A34;
constexpr uint32_t REG_JPEG_CLOCK_LOAD = 0x91A38; // bit 0 strobe, bits 4-11 divider

constexpr uint32_t CLOCK_CONFIG_MASK = 0xFF0;

} // namespace

VideoInputFpgaHal::VideoInputFpgaHal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.videoInputFpgaHal")), m_MemAdapter(memAdapter)
{
}

VideoInputFpgaHal::~VideoInputFpgaHal() = default;

void VideoInputFpgaHal::SetVideoInputRegister(VideoCfg_e config)
{
    m_MemAdapter.Write(REG_INPUT_CONFIG, config);
}

void VideoInputFpgaHal::SetJpegVideoClock(uint32_t m, uint32_t n, uint32_t divider)
{
    // Example: divider 0x105 keeps 0x05, so load is 0x50. The register is written 0x51 and then
    // 0x50, after M and N.
    const uint32_t load = (divider & 0xFF) << 4;
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_JPEG_CLOCK_M, m);
    m_MemAdapter.Write(REG_JPEG_CLOCK_N, n);
    m_MemAdapter.Write(REG_JPEG_CLOCK_LOAD, load | 1);
    m_MemAdapter.Write(REG_JPEG_CLOCK_LOAD, load);
}

void VideoInputFpgaHal::SetVideoPictureRegister(const IpmxCommon::VideoTimingInfo_t& timing)
{
    VideoParamBlock::Write(m_MemAdapter, REG_PICTURE_BLOCK, timing);
}

void VideoInputFpgaHal::SetVideoClockCfg(uint32_t value)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // Read and write happen in one hold of the lock, so no other writer's change lands between
    // them and is lost. Example: old 0x12345678 and value 0xAB give 0x12345008 | 0xAB0 =
    // 0x12345AB8.
    const uint32_t old = m_MemAdapter.Read(REG_CLOCK_CONFIG);
    m_MemAdapter.Write(REG_CLOCK_CONFIG, (old & ~CLOCK_CONFIG_MASK) | (value & 0xFF) << 4);
}
