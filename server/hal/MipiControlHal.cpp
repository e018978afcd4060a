/*
 * Drives the MIPI receive and transmit path through registers of the memory window, and passes
 * input selection and audio mode on to the LT8668SX driver. The Set functions share one pattern.
 * GetPathConfig derives the DSI data type, blanking and picture size from the video parameters,
 * and the registers are written under the window's lock. The receive and loop-back paths then
 * select the chip's input after the lock is released. The path-control register carries the bypass
 * bit and two black-frame bits; SetByPass and SetBlackFrame change them by read-modify-write under
 * the lock.
 */
#include "hal/MipiControlHal.h"

#include "gpio/GpioController.h"
#include "hal/Lt8668sxControlHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <array>

namespace {

constexpr uint32_t REG_PORT0_FORMAT = 0x90180;
constexpr uint32_t REG_PORT1_FORMAT = 0x90184;
constexpr uint32_t REG_RESET_B = 0x90194;
constexpr uint32_t REG_PATH_CONTROL = 0x90198;
constexpr uint32_t REG_RESET_A = 0x9019C;
constexpr uint32_t REG_RX_OPEN = 0x901AC;
constexpr uint32_t REG_TX_OPEN = 0x901B0;
constexpr uint32_t REG_BLANKING = 0x901C0;
constexpr uint32_t REG_TX_PORT_STATE_A = 0x901C4;
constexpr uint32_t REG_TX_PORT_STATE_B = 0x901C8;
constexpr uint32_t REG_DSI_DATA_TYPE = 0x901CC;
constexpr uint32_t REG_PICTURE_SIZE = 0x901D0;
constexpr uint32_t REG_RX_ENABLE = 0x906C4;

// Values for the open and reset registers: 3 sets the two low bits, and 0 clears the register.
constexpr uint32_t PATH_OPEN = 3;
constexpr uint32_t PATH_CLOSED = 0;
constexpr uint32_t RESET_ASSERT = 3;
constexpr uint32_t RESET_RELEASE = 0;

constexpr uint32_t BYPASS_BIT = 0x1;
constexpr uint32_t BLACK_FRAME_FLAG_BIT = 0x2;  // chosen when the flag is true
constexpr uint32_t BLACK_FRAME_OTHER_BIT = 0x4; // chosen when it is false

using Cs = MipiControlHal::ColorSpace_e;

// Indexed [chroma format x 4 + colour depth].
constexpr size_t CHROMA_FORMATS = 5;
constexpr size_t COLOR_DEPTHS = 4;
// Example: chroma format value 3 (the YCbCr 4:2:2 row) with colour depth 3 is entry 3 x 4 + 3 =
// 15, COLOR_SPACE_YCBCR422_12BIT.
constexpr std::array<Cs, CHROMA_FORMATS * COLOR_DEPTHS> COLOR_SPACES = {
    // none
    MipiControlHal::COLOR_SPACE_YCBCR422_10BIT, MipiControlHal::COLOR_SPACE_YCBCR422_10BIT,
    MipiControlHal::COLOR_SPACE_YCBCR422_10BIT, MipiControlHal::COLOR_SPACE_YCBCR422_10BIT,
    // RGB 4:4:4
    MipiControlHal::COLOR_SPACE_RGB_8BIT, MipiControlHal::COLOR_SPACE_RGB_8BIT, MipiControlHal::COLOR_SPACE_RGB_8BIT,
    MipiControlHal::COLOR_SPACE_RGB_8BIT,
    // YCbCr 4:2:0
    MipiControlHal::COLOR_SPACE_YCBCR422_8BIT, MipiControlHal::COLOR_SPACE_YCBCR422_8BIT,
    MipiControlHal::COLOR_SPACE_YCBCR420_10BIT, MipiControlHal::COLOR_SPACE_YCBCR420_10BIT,
    // YCbCr 4:2:2
    MipiControlHal::COLOR_SPACE_YCBCR422_8BIT, MipiControlHal::COLOR_SPACE_YCBCR422_8BIT,
    MipiControlHal::COLOR_SPACE_YCBCR422_10BIT, MipiControlHal::COLOR_SPACE_YCBCR422_12BIT,
    // YCbCr 4:4:4
    MipiControlHal::COLOR_SPACE_RGB_8BIT, MipiControlHal::COLOR_SPACE_RGB_8BIT, MipiControlHal::COLOR_SPACE_RGB_8BIT,
    MipiControlHal::COLOR_SPACE_RGB_8BIT,
};

// Indexed by colour-space value; GetDsiDataType returns 0 for any value past these 12 entries.
constexpr std::array<uint32_t, 12> DSI_DATA_TYPES = {0x3D, 0x3D, 0x3D, 0x2C, 0x0C, 0x1C,
                                                      0x3E, 0x0D, 0x1D, 0x3E, 0x0D, 0x1D};

} // namespace

MipiControlHal::MipiControlHal(IMemAdapter& memAdapter, GpioController& gpioController, Lt8668sxControlHal& lt8668sx)
    : m_Log(log4cpp::Category::getInstance("sollwind.mipicontrolhal")), m_MemAdapter(memAdapter),
      m_GpioController(gpioController), m_Lt8668sx(lt8668sx)
{
}

MipiControlHal::~MipiControlHal() = default;

void MipiControlHal::OpenMipiRx()
{
    m_MemAdapter.Write(REG_RX_OPEN, PATH_OPEN);
}

void MipiControlHal::CloseMipiRx()
{
    m_MemAdapter.Write(REG_RX_OPEN, PATH_CLOSED);
}

void MipiControlHal::OpenMipiTx()
{
    m_MemAdapter.Write(REG_TX_OPEN, PATH_OPEN);
}

void MipiControlHal::CloseMipiTx()
{
    m_MemAdapter.Write(REG_TX_OPEN, PATH_CLOSED);
}

MipiControlHal::ColorSpace_e MipiControlHal::GetTranslateColorSpace(VideoChromaFormat_e chromaFormat,
                                                                     VideoColorDepth_e colorDepth)
{
    // Values from a parameter can lie outside the table; they must not index past it.
    if (chromaFormat >= CHROMA_FORMATS || colorDepth >= COLOR_DEPTHS) {
        // Out-of-range values fall back to entry 0, the same result as chroma format 0.
        return COLOR_SPACES[0];
    }
    return COLOR_SPACES[chromaFormat * COLOR_DEPTHS + colorDepth];
}

uint32_t MipiControlHal::GetDsiDataType(ColorSpace_e colorSpace)
{
    return colorSpace < DSI_DATA_TYPES.size() ? DSI_DATA_TYPES[colorSpace] : 0;
}

MipiControlHal::PathConfig_t MipiControlHal::GetPathConfig(DisplayType_e format, VideoChromaFormat_e chromaFormat,
                                                           VideoColorDepth_e colorDepth,
                                                           VideoTimingStandard_e timingStd)
{
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(format);
    const IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(format, timingStd);
    // Example: hTotal 2200 and hActive 1920 give 280, and vTotal 1125 and vActive 1080 give 45, so
    // blanking = 280 | 45 << 16 = 0x002D0118; 1920 x 1080 packs as size 0x04380780.
    const uint32_t hBlank = timing.hTotal - timing.hActive;
    const uint32_t vBlank = timing.vTotal - timing.vActive;
    PathConfig_t config;
    config.blanking = (hBlank & 0xFFFF) | vBlank << 16;
    config.size = info.width | (info.height & 0xFFFF) << 16;
    config.dsiDataType = GetDsiDataType(GetTranslateColorSpace(chromaFormat, colorDepth));
    return config;
}

// SetMipiRx, SetLoopBack, InitInput and RestoreLt8668sxConfig all select the input through here
// and return or convert its result.
bool MipiControlHal::SelectInput(InputType_e inputType)
{
    // The chip's input numbers are the input types: 1 HDMI, anything else USB-C.
    return m_Lt8668sx.SetInputSelection(static_cast<Lt8668sxControlHal::Lt8668sxInputSource_e>(inputType));
}

bool MipiControlHal::SetMipiRx(DisplayType_e format, InputType_e inputType, Enable_e enable,
                               VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth,
                               VideoTimingStandard_e timingStd)
{
    m_Log.debug("%s() format:%u inputType:%u chromaFormat:%u colorDepth:%u timingStd:%u", __func__,
                static_cast<uint32_t>(format), static_cast<uint32_t>(inputType), static_cast<uint32_t>(chromaFormat),
                static_cast<uint32_t>(colorDepth), static_cast<uint32_t>(timingStd));
    // The input is rejected before any register is written, so a NONE input leaves the path as it
    // was.
    if (inputType == INPUT_TYPE_NONE) {
        m_Log.warn("%s() Invalid parameter: inputType=%d", __func__, static_cast<int>(inputType));
        return false;
    }
    const PathConfig_t config = GetPathConfig(format, chromaFormat, colorDepth, timingStd);
    {
        // The lock covers only the register writes; it is released before SelectInput talks to the
        // chip.
        IMemAdapter::ScopedLock lock(m_MemAdapter);
        if (enable == ENABLE_ON) {
            m_MemAdapter.Write(REG_RX_ENABLE, 1);
            m_MemAdapter.Write(REG_DSI_DATA_TYPE, config.dsiDataType);
            // The whole register: bypass on, both black-frame bits off.
            m_MemAdapter.Write(REG_PATH_CONTROL, BYPASS_BIT);
            m_MemAdapter.Write(REG_BLANKING, config.blanking);
        } else {
            // Disabling clears the whole path-control register, bypass and black-frame bits alike,
            // and leaves the data type and blanking registers as they were.
            m_MemAdapter.Write(REG_RX_ENABLE, 0);
            m_MemAdapter.Write(REG_PATH_CONTROL, 0);
        }
        // The picture size is written whether the path is enabled or not.
        m_MemAdapter.Write(REG_PICTURE_SIZE, config.size);
    }
    return SelectInput(inputType);
}

bool MipiControlHal::SetLoopBack(DisplayType_e format, InputType_e inputType, VideoChromaFormat_e chromaFormat,
                                 VideoColorDepth_e colorDepth, VideoTimingStandard_e timingStd)
{
    m_Log.debug("%s() format:%u inputType:%u chromaFormat:%u colorDepth:%u timingStd:%u", __func__,
                static_cast<uint32_t>(format), static_cast<uint32_t>(inputType), static_cast<uint32_t>(chromaFormat),
                static_cast<uint32_t>(colorDepth), static_cast<uint32_t>(timingStd));
    const PathConfig_t config = GetPathConfig(format, chromaFormat, colorDepth, timingStd);
    {
        IMemAdapter::ScopedLock lock(m_MemAdapter);
        // Unlike SetMipiRx, loop-back sets only the bypass bit and keeps the black-frame bits.
        SetByPass(BYPASS_ON);
        m_MemAdapter.Write(REG_DSI_DATA_TYPE, config.dsiDataType);
        m_MemAdapter.Write(REG_BLANKING, config.blanking);
        m_MemAdapter.Write(REG_PICTURE_SIZE, config.size);
    }
    return SelectInput(inputType);
}

void MipiControlHal::SetMipiTx(DisplayType_e format, VideoChromaFormat_e chromaFormat, VideoColorDepth_e colorDepth,
                               VideoTimingStandard_e timingStd)
{
    m_Log.debug("%s() format:%u chromaFormat:%u colorDepth:%u timingStd:%u", __func__, static_cast<uint32_t>(format),
                static_cast<uint32_t>(chromaFormat), static_cast<uint32_t>(colorDepth),
                static_cast<uint32_t>(timingStd));
    const PathConfig_t config = GetPathConfig(format, chromaFormat, colorDepth, timingStd);
    // Held until the function returns, covering all four register updates.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_DSI_DATA_TYPE, config.dsiDataType);
    // Clears only the bypass bit; the black-frame bits set by SetBlackFrame stay.
    SetByPass(BYPASS_OFF);
    m_MemAdapter.Write(REG_BLANKING, config.blanking);
    m_MemAdapter.Write(REG_PICTURE_SIZE, config.size);
}

int MipiControlHal::InitInput(InputType_e inputType, AudioMode_e audioMode)
{
    const bool selected = SelectInput(inputType);
    if (audioMode == AUDIO_MODE_AUTO) {
        // The same convention as the audio-mode path (0 success): the selection's bool passed on
        // as it is would read as a failure to a caller that tests for 0.
        return selected ? 0 : -1;
    }
    // For any other audio mode, the selection result is dropped and only the audio mode's result
    // is returned.
    return m_Lt8668sx.SetAudioMode(audioMode);
}

bool MipiControlHal::RestoreLt8668sxConfig(InputType_e inputType, VideoChromaFormat_e chromaFormat,
                                           VideoColorDepth_e colorDepth)
{
    m_Log.debug("%s() inputType:%u chromaFormat:%u colorDepth:%u", __func__, static_cast<uint32_t>(inputType),
                static_cast<uint32_t>(chromaFormat), static_cast<uint32_t>(colorDepth));
    // Only the input is restored; chroma format and colour depth are logged but not applied.
    return SelectInput(inputType);
}

int MipiControlHal::ResetMipiRxTx()
{
    // The window's lock is not held across the waits: every register access of the process
    // would stall behind them.
    m_MemAdapter.Write(REG_RESET_A, RESET_ASSERT);
    m_MemAdapter.Write(REG_RESET_B, RESET_ASSERT);
    XP::CThread::Sleep(RESET_MS);
    m_MemAdapter.Write(REG_RESET_A, RESET_RELEASE);
    m_MemAdapter.Write(REG_RESET_B, RESET_RELEASE);

    // After the MIPI resets, the LT8668SX reset line is held low for RESET_MS. The result is that
    // of driving it high again; the earlier writes' results are not checked.
    m_GpioController.SetValue(Lt8668sxControlHal::RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, false);
    XP::CThread::Sleep(RESET_MS);
    return m_GpioController.SetValue(Lt8668sxControlHal::RESET_PIN, GpioController::GPIO_PIN_TYPE_MIO, true);
}

void MipiControlHal::SetByPass(ByPass_e mode)
{
    // Held across the read-modify-write so that the black-frame bits written by another
    // thread in between are not lost.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = m_MemAdapter.Read(REG_PATH_CONTROL);
    // Any mode other than on or off clears the whole register, black-frame bits included.
    if (mode == BYPASS_OFF) {
        m_MemAdapter.Write(REG_PATH_CONTROL, value & ~BYPASS_BIT);
    } else if (mode == BYPASS_ON) {
        m_MemAdapter.Write(REG_PATH_CONTROL, value | BYPASS_BIT);
    } else {
        m_MemAdapter.Write(REG_PATH_CONTROL, 0);
    }
}

void MipiControlHal::SetBlackFrame(OutputBlackFrame_e mode, bool flag)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // Both black-frame bits are cleared before one of them is set, so at most one ends up set, and
    // the bypass bit is kept.
    const uint32_t value = m_MemAdapter.Read(REG_PATH_CONTROL) & ~(BLACK_FRAME_FLAG_BIT | BLACK_FRAME_OTHER_BIT);
    if (mode == OUTPUT_BLACK_FRAME_NONE) {
        m_MemAdapter.Write(REG_PATH_CONTROL, value);
    } else if (mode == OUTPUT_BLACK_FRAME_ON) {
        m_MemAdapter.Write(REG_PATH_CONTROL, value | (flag ? BLACK_FRAME_FLAG_BIT : BLACK_FRAME_OTHER_BIT));
    } else {
        // Any other mode writes 0, which also clears the bypass bit.
        m_MemAdapter.Write(REG_PATH_CONTROL, 0);
    }
}

void MipiControlHal::SetVideoFormat(uint32_t /*width*/, uint32_t /*height*/, ColorSpace_e colorSpace)
{
    // The colour space maps through GetDsiDataType, so a value past its table writes 0.
    m_MemAdapter.Write(REG_DSI_DATA_TYPE, GetDsiDataType(colorSpace));
}

bool MipiControlHal::GetMipiTxReady()
{
    return true;
}

uint32_t MipiControlHal::GetMipiTxPortStatus()
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // Running needs both state registers non-zero; when the first reads 0, the second is not read.
    const bool running = m_MemAdapter.Read(REG_TX_PORT_STATE_A) != 0 && m_MemAdapter.Read(REG_TX_PORT_STATE_B) != 0;
    return running ? PORT_RUNNING : PORT_STOPPED;
}

uint32_t MipiControlHal::GetMipiPort0VideoFormat()
{
    // A single read, taken without the window's lock.
    return m_MemAdapter.Read(REG_PORT0_FORMAT);
}

uint32_t MipiControlHal::GetMipiPort1VideoFormat()
{
    return m_MemAdapter.Read(REG_PORT1_FORMAT);
}
