#pragma once
// The identification text over the HDMI output: the unit's address, NMOS name and model and,
// once a stream is connected, its sender's address and name. The text is rendered with a
// TrueType font into an 8-bit bitmap, saved as a BMP file in shared memory, read back and
// handed to the logic's OSD plane, on every change of a watched value while enabled.
//
// Threads: EnableOsd comes from the processing controller's schedule thread, HandleEvent from
// the parameter server's threads. m_Lock serialises the cached values and every rendering;
// engine reads are made before it is taken. Without a font nothing is read, watched or
// rendered. A BMP file whose header does not describe the pixel bytes it holds leaves the
// plane as it was.
#include "csf/IManagedEventSink.h"
#include "csf/ICsfHandler.h"
#include "hal/OsdController.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}
class Lt8668sxControlHal;
struct _TTF_Font;
struct SDL_Surface;

class OsdGenerator : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* OSD_FONT_PATH = "/rfs/active/fonts/SourceSansPro-Regular.ttf";
    static constexpr const char* OSD_BMP_PATH = "/dev/shm/osd_pal8.bmp";
    static constexpr float OSD_FONT_SIZE_SMALL = 25.0F;
    static constexpr float OSD_FONT_SIZE_BIG = 50.0F;
    static constexpr uint32_t BMP_HEADER_SIZE = 54;

    // What the BMP header says, checked against the file.
    struct BmpInfo_t {
        uint32_t fileSize = 0; // the header's field
        uint32_t dataOffset = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t imageSize = 0;  // the header's field; not used to size anything
        uint32_t stride = 0;     // width rounded up to 4
        uint64_t pixelBytes = 0; // what the file holds after the offset
    };

    OsdGenerator(CSF::CServerDataEngine& engine, Lt8668sxControlHal& lt8668sx);
    ~OsdGenerator() override;
    OsdGenerator(const OsdGenerator&) = delete;
    OsdGenerator& operator=(const OsdGenerator&) = delete;

    void EnableOsd(bool on);
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // False (info untouched) unless the file has the whole header, 8 bits per pixel, positive
    // sizes, an offset within the file and all rows within the pixel bytes.
    static bool ParseBmpHeader(const uint8_t* header, uint64_t fileSize, BmpInfo_t& info);
    static OsdController::Config_t PlaneConfig(const BmpInfo_t& bmp, uint32_t outWidth, uint32_t outHeight);
    static std::string ComposeText(const std::string& ip, const std::string& name, const std::string& model,
                                   const std::string& streamIp, const std::string& streamName);
    static float FontSizeFor(uint32_t outWidth);

private:
    struct Values_t {
        std::string adapterInst;
        std::string ipAddress;
        std::string unitModel;
        std::string nmosName;
        std::string streamIp;
        std::string streamName;
        uint32_t outWidth = 0;
        uint32_t outHeight = 0;
    };

    std::string ReadText(const std::string& name, const std::string& inst) const;
    Values_t ReadValues() const;
    void ReadStream(const std::string& connectId, std::string& ip, std::string& name) const;
    void ReadOutputSize(uint32_t format, uint32_t& width, uint32_t& height) const;
    void SetSinks(bool on);
    // Under m_Lock.
    void DisplayOsd(bool on);
    bool RenderBmp(float fontSize);
    bool ReadBmp(BmpInfo_t& info, XP::CByteSlice& pixels);

    _TTF_Font* m_Font;
    SDL_Surface* m_Surface;
    OsdController m_OsdController;
    Values_t m_Values;
    bool m_Enabled;
    CSF::CServerDataEngine& m_Engine;
    log4cpp::Category& m_Log;
    bool m_TtfStarted;
    // The adapter instance the address sink was registered with.
    std::string m_SinkInst;
    std::mutex m_Lock;
};
