#pragma once
// Driver of the logic's MIPI DSI block. The LT8668SX input bridge sends the HDMI or USB-C
// picture to the logic's MIPI receiver; the logic's MIPI transmitter feeds the output bridge.
// The driver sets format, size, blanking, DSI data type, bypass and black frame of both paths
// and, on the receive side, selects the matching input of the LT8668SX.
#include "common/AudioTypes.h"
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "hal/IMemAdapter.h"

#include <cstdint>

class GpioController;
class Lt8668sxControlHal;

namespace log4cpp {
class Category;
}

class MipiControlHal {
public:
    // Pixel encodings of the DSI link; the comment gives the DSI data type each one is sent as.
    enum ColorSpace_e : uint32_t {
        COLOR_SPACE_YCBCR420_8BIT = 0,   // 0x3D
        COLOR_SPACE_YCBCR420_10BIT = 1,  // 0x3D
        COLOR_SPACE_YCBCR420_12BIT = 2,  // 0x3D
        COLOR_SPACE_YCBCR422_8BIT = 3,   // 0x2C, 16-bit YCbCr 4:2:2
        COLOR_SPACE_YCBCR422_10BIT = 4,  // 0x0C, 20-bit loosely packed YCbCr 4:2:2
        COLOR_SPACE_YCBCR422_12BIT = 5,  // 0x1C, 24-bit YCbCr 4:2:2
        COLOR_SPACE_YCBCR444_8BIT = 6,   // 0x3E
        COLOR_SPACE_YCBCR444_10BIT = 7,  // 0x0D
        COLOR_SPACE_YCBCR444_12BIT = 8,  // 0x1D
        COLOR_SPACE_RGB_8BIT = 9,        // 0x3E, 24-bit packed pixels
        COLOR_SPACE_RGB_10BIT = 10,      // 0x0D
        COLOR_SPACE_RGB_12BIT = 11,      // 0x1D
    };

    enum ByPass_e : uint32_t {
        BYPASS_OFF = 0,
        BYPASS_ON = 1,
    };

    enum OutputBlackFrame_e : uint32_t {
        OUTPUT_BLACK_FRAME_NONE = 0,
        OUTPUT_BLACK_FRAME_ON = 1,
    };

    // MIPI transmitter port state as GetMipiTxPortStatus reports it.
    static constexpr uint32_t PORT_RUNNING = 1;
    static constexpr uint32_t PORT_STOPPED = 2;
    static constexpr uint32_t RESET_MS = 100;

    MipiControlHal(IMemAdapter& memAdapter, GpioController& gpioController, Lt8668sxControlHal& lt8668sx);
    ~MipiControlHal();
    MipiControlHal(const MipiControlHal&) = delete;
    MipiControlHal& operator=(const MipiControlHal&) = delete;

    void OpenMipiRx();
    void CloseMipiRx();
    void OpenMipiTx();
    void CloseMipiTx();

    // Receive path for the input picture and the LT8668SX input; ENABLE_ON enables the
    // receiver, any other value switches it and the bypass off. Input type 0 is refused
    // (false, nothing written). Otherwise the LT8668SX selection result.
    bool SetMipiRx(DisplayType_e format, InputType_e inputType, Enable_e enable, VideoChromaFormat_e chromaFormat,
                   VideoColorDepth_e colorDepth, VideoTimingStandard_e timingStd);
    // Receive path looped back to the transmitter (bypass on).
    bool SetLoopBack(DisplayType_e format, InputType_e inputType, VideoChromaFormat_e chromaFormat,
                     VideoColorDepth_e colorDepth, VideoTimingStandard_e timingStd);
    void SetMipiTx(DisplayType_e format, VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth,
                   VideoTimingStandard_e timingStd);
    // Selects the LT8668SX input and, unless the audio mode is AUDIO_MODE_AUTO, its audio
    // mode: 0 when the last LT8668SX call succeeded, -1 otherwise.
    int InitInput(InputType_e inputType, AudioMode_e audioMode);
    bool RestoreLt8668sxConfig(InputType_e inputType, VideoChromaFormat_e chromaFormat,
                               VideoColorDepth_e colorDepth);
    // Resets both paths, then pulses the LT8668SX reset line; blocks for 200 ms. The result of
    // the last GPIO write.
    int ResetMipiRxTx();

    // Read-modify-writes of the path control register.
    void SetByPass(ByPass_e mode);
    // Mode 1 sets one of the two black-frame bits, chosen by the flag.
    void SetBlackFrame(OutputBlackFrame_e mode, bool flag);
    // Writes the DSI data type of the colour space; the two numbers are not used.
    void SetVideoFormat(uint32_t width, uint32_t height, ColorSpace_e colorSpace);
    // A chroma format or colour depth outside the table counts as none.
    static ColorSpace_e GetTranslateColorSpace(VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth);
    // 0 for a colour space outside the table.
    static uint32_t GetDsiDataType(ColorSpace_e colorSpace);

    bool GetMipiTxReady();
    uint32_t GetMipiTxPortStatus();
    uint32_t GetMipiPort0VideoFormat();
    uint32_t GetMipiPort1VideoFormat();

private:
    // Blanking, size and DSI data type of a receive or transmit configuration.
    struct PathConfig_t {
        uint32_t blanking = 0;
        uint32_t size = 0;
        uint32_t dsiDataType = 0;
    };
    static PathConfig_t GetPathConfig(DisplayType_e format, VideoChromaFormat_e chromaFormat,
                                      VideoColorDepth_e colorDepth, VideoTimingStandard_e timingStd);
    bool SelectInput(InputType_e inputType);

    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
    GpioController& m_GpioController;
    Lt8668sxControlHal& m_Lt8668sx;
};
