#pragma once
// The on-screen-display overlay of the logic: an 8-bit bitmap in a 9 MiB buffer of physical
// memory that the logic blends over the output picture, and the registers that set its
// size, position, blend, stride and visibility. The OSD text generator renders a BMP image
// and hands its rows (bottom row first, as a BMP file stores them) to this driver, hiding
// the overlay while the buffer is rewritten. Used from one thread only.
#include "xp/CFile.h"
#include "xp/CMappedMem.h"
#include "xp/CSlice.h"

#include <cstdint>
#include <string>

class FpgaMemAdapter;
class Lt8668sxControlHal;

namespace log4cpp {
class Category;
}

class OsdController {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t OSD_BUFFER_BASE = 0x878C00000;
    static constexpr uint32_t OSD_BUFFER_SIZE = 0x900000;
    static constexpr uint32_t MAX_WIDTH = 4096;
    static constexpr uint32_t MAX_HEIGHT = 2160;
    static constexpr uint32_t MAX_STRIDE = 4096;
    static constexpr uint32_t STRIDE_ALIGN = 16;

    struct Config_t {
        uint8_t blend = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0; // bytes per row of the bitmap given to UpdateBmpBuffer, at least the width
        uint32_t xPos = 0;
        uint32_t yPos = 0;
    };

    // Hides the overlay and maps its buffer.
    explicit OsdController(Lt8668sxControlHal& lt8668sx);
    ~OsdController();
    OsdController(const OsdController&) = delete;
    OsdController& operator=(const OsdController&) = delete;

    // Programs size, position, blend and stride (truncated to what the logic takes, with a
    // warning) and keeps size and source stride for the next copy.
    void Configure(const Config_t& config);
    void EnableDisplay(bool show);
    // Copies the bitmap into the buffer, top row first, each row padded with zeros to the
    // destination stride. False when the buffer is not mapped (nothing copied) or the bitmap
    // is shorter than the configured rows (the rows present are copied, the others cleared).
    bool UpdateBmpBuffer(XP::CSlice<unsigned char> bitmap);
    // The bridge chip's own OSD address line.
    void SetOverlayIpAddr(const std::string& ipAddr) const;

private:
    XP::CFile m_File;
    XP::CMappedMem m_MappedMem;
    Lt8668sxControlHal& m_Lt8668sx;
    FpgaMemAdapter& m_MemAdapter;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_SrcStride = 0;
    log4cpp::Category& m_Log;
};
