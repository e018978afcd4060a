/*
 * Drives the logic's OSD overlay. Its registers are written through the FpgaMemAdapter singleton,
 * and its bitmap is copied into a buffer of physical memory mapped from the memory device.
 * Configure writes the registers and stores width, height and source stride, and UpdateBmpBuffer
 * uses these stored values, so Configure must run before a copy is meaningful. Until then all
 * three are zero, and UpdateBmpBuffer returns true without copying.
 */
#include "hal/OsdController.h"

#include "hal/FpgaMemAdapter.h"
#include "hal/Lt8668sxControlHal.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr uint32_t REG_DISPLAY_ENABLE = 0x9A150;
constexpr uint32_t REG_X_POS = 0x9A160;
constexpr uint32_t REG_Y_POS = 0x9A164;
constexpr uint32_t REG_WIDTH = 0x9A168;
constexpr uint32_t REG_HEIGHT = 0x9A16C;
constexpr uint32_t REG_BLEND = 0x9A170;
constexpr uint32_t REG_DST_STRIDE = 0x9A17C;

// The source stride raised to the logic's alignment, before the limit is applied.
uint64_t AlignedStride(uint32_t srcStride)
{
    // Rounds up to a multiple of 16 in 64 bits: 1000 becomes 1008, and 0xFFFFFFFF becomes
    // 0x100000000 instead of wrapping to 0, so the later limit still clamps it to MAX_STRIDE.
    constexpr uint64_t mask = OsdController::STRIDE_ALIGN - 1;
    return (static_cast<uint64_t>(srcStride) + mask) & ~mask;
}

} // namespace

OsdController::OsdController(Lt8668sxControlHal& lt8668sx)
    : m_Lt8668sx(lt8668sx), m_MemAdapter(FpgaMemAdapter::Instance()),
      m_Log(log4cpp::Category::getInstance("sw.osdcontroller"))
{
    // The overlay is switched off before the buffer is mapped, so the logic does not blend
    // whatever the memory holds at start.
    EnableDisplay(false);
    const std::string path = XP::DeviceRoot::Resolve(MEM_DEV);
    // O_SYNC keeps the mapping uncached: the logic reads the buffer while it is shown.
    const bool opened = m_File.Open(path, XP::CFile::MODE_READ_WRITE, 0, O_SYNC);
    // A failed open or map is only logged; UpdateBmpBuffer then gets no pointer and refuses to
    // copy.
    if (!opened || !m_MappedMem.MapFile(m_File, OSD_BUFFER_SIZE, OSD_BUFFER_BASE)) {
        SW_LOG_ERROR(m_Log, "cannot %s %s for the OSD buffer", opened ? "map" : "open", path.c_str());
    }
}

OsdController::~OsdController()
{
    m_MappedMem.Unmap();
    m_File.Close();
}

void OsdController::Configure(const Config_t& config)
{
    uint32_t width = config.width;
    if (width > MAX_WIDTH) {
        SW_LOG_WARN(m_Log, "Truncate OSD dst width %u to %u", width, MAX_WIDTH);
        width = MAX_WIDTH;
    }
    uint32_t height = config.height;
    if (height > MAX_HEIGHT) {
        SW_LOG_WARN(m_Log, "Truncate OSD dst height %u to %u", height, MAX_HEIGHT);
        height = MAX_HEIGHT;
    }
    const uint64_t aligned = AlignedStride(config.stride);
    // Only the destination stride is clamped; the source stride is kept as given, because it
    // describes the layout of the bitmap that UpdateBmpBuffer will read.
    uint32_t dstStride = static_cast<uint32_t>(std::min<uint64_t>(aligned, MAX_STRIDE));
    if (aligned > MAX_STRIDE) {
        SW_LOG_WARN(m_Log, "Truncate OSD dst stride %llu to %u", static_cast<unsigned long long>(aligned), MAX_STRIDE);
    }

    m_MemAdapter.Write(REG_WIDTH, width);
    m_MemAdapter.Write(REG_HEIGHT, height);
    m_MemAdapter.Write(REG_DST_STRIDE, dstStride);
    m_MemAdapter.Write(REG_BLEND, config.blend);
    m_MemAdapter.Write(REG_X_POS, config.xPos);
    m_MemAdapter.Write(REG_Y_POS, config.yPos);

    m_Width = width;
    m_Height = height;
    m_SrcStride = config.stride;
}

void OsdController::EnableDisplay(bool show)
{
    m_MemAdapter.Write(REG_DISPLAY_ENABLE, show ? 1 : 0);
}

bool OsdController::UpdateBmpBuffer(XP::CSlice<unsigned char> bitmap)
{
    // This is computed the same way as in Configure, so it matches the stride written to
    // REG_DST_STRIDE.
    const uint32_t dstStride = static_cast<uint32_t>(std::min<uint64_t>(AlignedStride(m_SrcStride), MAX_STRIDE));
    SW_LOG_DEBUG(m_Log, "osd_size: %dx%d, src_stride: %d, dst_stride: %d", static_cast<int>(m_Width),
                 static_cast<int>(m_Height), static_cast<int>(m_SrcStride), static_cast<int>(dstStride));
    uint8_t* buffer = m_MappedMem.GetPointer();
    if (!buffer) {
        SW_LOG_ERROR(m_Log, "the OSD buffer is not mapped, bitmap not copied");
        return false;
    }
    if (m_Height == 0) {
        return true;
    }

    // Width, height and stride are bounded by Configure: every row lies inside the buffer.
    const size_t copyLength = std::min(m_Width, dstStride);
    const size_t available = bitmap.Size();
    uint32_t missingRows = 0;
    // At most 2160 rows of 4096 bytes make 8,847,360 bytes, which fits in the 0x900000 (9,437,184)
    // byte buffer.
    for (uint32_t i = 0; i < m_Height; ++i) {
        // Bitmap row i goes to buffer row height-1-i: with height 3, bitmap row 0 (the BMP's
        // bottom row) lands in buffer row 2.
        uint8_t* row = buffer + static_cast<size_t>(m_Height - 1 - i) * dstStride;
        const size_t offset = static_cast<size_t>(i) * m_SrcStride;
        size_t copied = 0;
        // offset is compared with available before the subtraction, so available - offset cannot
        // wrap; with 1000 bytes, stride 400 and width 400, row 2 at offset 800 needs 400 bytes but
        // only 200 remain, so that row is left blank.
        if (copyLength > 0 && offset <= available && copyLength <= available - offset) {
            std::memcpy(row, bitmap.Data() + offset, copyLength);
            copied = copyLength;
        } else if (copyLength > 0) {
            // A row the bitmap does not hold in full is left blank rather than half-copied.
            ++missingRows;
        }
        // Zeroes the rest of the destination row, or the whole row when nothing was copied; with
        // width 0, every row is only cleared.
        std::memset(row + copied, 0, dstStride - copied);
    }
    if (missingRows > 0) {
        SW_LOG_WARN(m_Log, "bitmap of %zu bytes lacks %u of %u rows of %u bytes, cleared", available, missingRows,
                    m_Height, m_SrcStride);
        return false;
    }
    return true;
}

void OsdController::SetOverlayIpAddr(const std::string& ipAddr) const
{
    m_Lt8668sx.SetOsdOverlayIpAddr(ipAddr);
}
