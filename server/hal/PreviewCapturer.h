#pragma once
// Single frames (thumbnails) of the logic's preview path. On request the logic writes one
// frame of the selected preview source into a dedicated DDR buffer; the capturer maps that
// buffer, tells the logic the frame geometry, triggers the capture, waits until the logic
// reports the data ready and hands the frame out as a picture, splitting the packed 4:2:2
// lines into planes where the description asks for planes. Used from one thread only.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"

#include <cstdint>

class FpgaMemAdapter;

namespace log4cpp {
class Category;
}

class PreviewCapturer {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t PREVIEW_PICTURE_DDR_BASE = 0x87E000000;
    static constexpr uint32_t PREVIEW_PICTURE_DDR_SIZE = 0x2000000;
    static constexpr uint32_t PPC_MODE = 4;       // pixels the logic writes per clock
    static constexpr uint32_t PPC_MODE_BYTES = 8; // bytes it writes per clock
    static constexpr uint32_t DATA_WIDTH_ALIGN_BYTES = 16;

    // Maps the preview buffer and tells the logic where it is.
    PreviewCapturer();
    ~PreviewCapturer();
    PreviewCapturer(const PreviewCapturer&) = delete;
    PreviewCapturer& operator=(const PreviewCapturer&) = delete;

    // Bytes per line the logic writes for a width: whole clocks of PPC_MODE pixels, rounded
    // up to DATA_WIDTH_ALIGN_BYTES.
    static uint32_t GetStride(uint32_t width);

    // Tells the logic the geometry (stride, height, capture mode flag + 1) and prepares the
    // picture over the buffer. A picture larger than the buffer is refused (logged) and
    // leaves nothing to capture.
    void PreparePicture(const Cmf::PictureInfo_t& info, bool flag);
    // Polls the capture state (199 times, 10 ms apart) until bits 2-0 are clear.
    bool WaitDataReady();
    // Strobes a capture, waits for it and hands out a copy of the frame. False (output
    // untouched) when the data did not become ready, the buffer is not mapped or the frame
    // could not be translated.
    bool RequestPicture(Cmf::Picture& picture);
    // Packed 4:2:2 lines to planes for the formats that ask for planes, the picture as it is
    // for the format the logic writes as is; false for other formats or a size mismatch.
    bool GetTranslatePicture(Cmf::Picture source, Cmf::Picture& destination);

private:
    XP::CFile m_File;
    XP::CMappedMem m_MappedMem;
    uint8_t* m_DdrBase = nullptr;
    Cmf::Picture m_Picture;
    FpgaMemAdapter& m_MemAdapter;
    log4cpp::Category& m_Log;
};
