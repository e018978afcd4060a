/*
 * Programs the scaler path. The constructor joins the shared frame-buffer switch as a voter,
 * forces bypass and initialises the kit's subsystem record; after that, Configure is the main
 * entry. Configure stops the subsystem and writes the region window. For a non-bypass mode it then
 * describes the input and output streams to the kit through UpdateInputParam, UpdateOutputParam
 * and GetStreamParam, and resets and restarts it. Crop and bypass registers go through the adapter
 * given at construction, while the region window and the switch vote go through the FpgaMemAdapter
 * singleton.
 */
#include "hal/VpssController.h"

#include "hal/FpgaMemAdapter.h"
#include "hal/IMemAdapter.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstring>

namespace {

constexpr uint32_t VPSS_DEVICE_ID = 0;

// Video process block of the logic.
constexpr uint32_t REG_CROP_ENABLE = 0x9A040;
constexpr uint32_t REG_CROP_ORIGIN = 0x9A044;
constexpr uint32_t REG_CROP_SIZE = 0x9A048;
constexpr uint32_t REG_SCALER_BYPASS = 0x9A080;
// Written only through FpgaMemAdapter's common-switch calls with this class's voter name, never by
// a plain Write.
constexpr uint32_t REG_FRAME_BUFFER_SWITCH = 0x9A084;
constexpr uint32_t REG_CROP_ENABLE_2 = 0x9A08C;
constexpr uint32_t REG_REGION_ENABLE = 0x9A0F0;
constexpr uint32_t REG_REGION_SIZE = 0x9A0F4;
constexpr uint32_t REG_REGION_H_MARGINS = 0x9A0F8;
constexpr uint32_t REG_REGION_V_MARGINS = 0x9A0FC;

// The crop and the scaler work on groups of four pixels and lines.
constexpr uint32_t ALIGN_MASK = ~3u;

} // namespace

VpssController::VpssController(IMemAdapter& memAdapter)
    : m_MemAdapter(memAdapter), m_Log(log4cpp::Category::getInstance("sollwind.vpsscontroller")), m_Vpss{}
{
    // The voter is registered with false first, so the switch carries no request from this path
    // until ConfigFrameBuffer votes.
    FpgaMemAdapter::Instance().RegisterCommonSwitchReg(REG_FRAME_BUFFER_SWITCH, FRAME_BUFFER_VOTER, false);
    // Crop and scaler are put in bypass while the subsystem record is still unset.
    ConfigVpss(VPSS_MODE_BYPASS);
    Init();
}

bool VpssController::Init()
{
    // Zeroing first means a failed lookup or initialisation leaves a zeroed record, whose colour
    // depth and pixels per clock GetStreamParam would then read as 0.
    std::memset(&m_Vpss, 0, sizeof(m_Vpss));
    XVprocSs_Config* config = XVprocSs_LookupConfig(VPSS_DEVICE_ID);
    if (!config) {
        SW_LOG_ERROR(m_Log, "VPSS device not found");
        return false;
    }
    if (XVprocSs_CfgInitialize(&m_Vpss, config, config->BaseAddress) != XST_SUCCESS) {
        SW_LOG_ERROR(m_Log, "VPSS init failed");
        return false;
    }
    return true;
}

bool VpssController::Start()
{
    // Reset precedes SetSubsystemConfig, the same order Configure uses when it restarts the
    // subsystem.
    XVprocSs_Reset(&m_Vpss);
    if (XVprocSs_SetSubsystemConfig(&m_Vpss) != XST_SUCCESS) {
        SW_LOG_ERROR(m_Log, "VPSS start failed");
        return false;
    }
    return true;
}

void VpssController::Stop()
{
    XVprocSs_Stop(&m_Vpss);
}

bool VpssController::Configure(const VpssConfig_t& config)
{
    // Stopped first so the streams and crop registers change while the subsystem is idle; an early
    // false return leaves it stopped.
    XVprocSs_Stop(&m_Vpss);
    // The region is written before any check, so it follows config even when a stream set-up fails
    // or the mode is bypass.
    ConfigAspectRatio(config.region);

    VpssMode_e mode = VPSS_MODE_BYPASS;
    // In bypass no stream is described and the subsystem is not restarted; it stays stopped with
    // crop and scaler bypassed.
    if (config.mode != VPSS_MODE_BYPASS) {
        if (!UpdateInputParam(config.inputX, config.inputY, config.inputWidth, config.inputHeight,
                              config.inputFrameRate, config.chromaFormat)) {
            return false;
        }
        // The output stream keeps the input rate: rate conversion is the frame buffer's job.
        if (!UpdateOutputParam(config.outputWidth, config.outputHeight, config.inputFrameRate,
                               config.outputScanType, config.chromaFormat)) {
            return false;
        }
        XVprocSs_Reset(&m_Vpss);
        if (XVprocSs_SetSubsystemConfig(&m_Vpss) != XST_SUCCESS) {
            // Crop, bypass and the frame-buffer vote still follow the new configuration.
            SW_LOG_ERROR(m_Log, "VPSS start failed");
        }
        // The requested mode is applied even if the restart above failed.
        mode = config.mode;
    }
    ConfigVpss(mode);
    // ConfigFrameBuffer judges config.mode and both rates, not the mode chosen here.
    ConfigFrameBuffer(config);
    return true;
}

void VpssController::ConfigVpss(VpssMode_e mode)
{
    // Both crop enables get the same value in every case; a mode outside the three cases writes
    // nothing and leaves the registers as they were.
    switch (mode) {
    case VPSS_MODE_BYPASS:
        m_MemAdapter.Write(REG_CROP_ENABLE, 0);
        m_MemAdapter.Write(REG_SCALER_BYPASS, 1);
        m_MemAdapter.Write(REG_CROP_ENABLE_2, 0);
        SW_LOG_DEBUG(m_Log, "VPSS crop and scaler disable");
        break;
    case VPSS_MODE_SCALE:
        m_MemAdapter.Write(REG_CROP_ENABLE, 0);
        m_MemAdapter.Write(REG_SCALER_BYPASS, 0);
        m_MemAdapter.Write(REG_CROP_ENABLE_2, 0);
        SW_LOG_DEBUG(m_Log, "VPSS crop disable and scaler enable");
        break;
    case VPSS_MODE_CROP_SCALE:
        m_MemAdapter.Write(REG_CROP_ENABLE, 1);
        m_MemAdapter.Write(REG_SCALER_BYPASS, 0);
        m_MemAdapter.Write(REG_CROP_ENABLE_2, 1);
        SW_LOG_DEBUG(m_Log, "VPSS crop and scaler enable");
        break;
    default:
        break;
    }
}

void VpssController::ConfigAspectRatio(const RegionConfig_t& region)
{
    SW_LOG_DEBUG(m_Log, "enable:%u width:%u height:%u left:%u right:%u top:%u bottom:%u", region.enable, region.width,
                 region.height, region.left, region.right, region.top, region.bottom);
    FpgaMemAdapter& fpga = FpgaMemAdapter::Instance();
    // Width fills bits 0-15 and height bits 16-31: 1920x1080 gives 0x04380780. A width above
    // 0xFFFF spills into the height half.
    fpga.Write(REG_REGION_SIZE, region.width | region.height << 16);
    // Right margin goes in the low half and left in the high half; the vertical word packs bottom
    // low and top high.
    fpga.Write(REG_REGION_H_MARGINS, region.right | region.left << 16);
    fpga.Write(REG_REGION_V_MARGINS, region.bottom | region.top << 16);
    // Any enable other than exactly 1 writes 0.
    fpga.Write(REG_REGION_ENABLE, region.enable == 1 ? 1 : 0);
}

void VpssController::ConfigFrameBuffer(const VpssConfig_t& config)
{
    // Different input and output rates alone make a vote, even in bypass; a scale with the region
    // off at equal rates votes false.
    const bool vote = config.mode == VPSS_MODE_CROP_SCALE ||
                      (config.mode == VPSS_MODE_SCALE && config.region.enable == 1) ||
                      config.inputFrameRate != config.outputFrameRate;
    FpgaMemAdapter::Instance().WriteCommonSwitchReg(REG_FRAME_BUFFER_SWITCH, FRAME_BUFFER_VOTER, vote);
}

bool VpssController::UpdateInputParam(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                      VideoFrameRate_e frameRate, VideoChromaFormat_e chroma)
{
    // Size and origin are rounded down to multiples of four for both the kit stream and the crop
    // registers: a 1922x1082 input at (3,5) becomes 1920x1080 at (0,4).
    const uint32_t w = width & ALIGN_MASK;
    const uint32_t h = height & ALIGN_MASK;
    const uint32_t alignedX = x & ALIGN_MASK;
    const uint32_t alignedY = y & ALIGN_MASK;

    Fpga::XilinxVideoInfo_t info;
    info.width = w;
    info.height = h;
    info.frameRate = Fpga::TranslateFrameRate(frameRate);
    info.colorFormat = Fpga::TranslateColorFormat(chroma);
    // The input stream is always described as progressive; only the output takes a scan type.
    info.interlaced = false;
    XVidC_VideoStream stream{};
    GetStreamParam(info, stream);
    XVprocSs_SetVidStreamIn(&m_Vpss, &stream);

    // Multiplying by 0x10000 puts y in the high half: (8,4) gives 0x00040008.
    m_MemAdapter.Write(REG_CROP_ORIGIN, alignedX + alignedY * 0x10000);
    m_MemAdapter.Write(REG_CROP_SIZE, w + h * 0x10000);
    SW_LOG_DEBUG(m_Log, "VPSS input original values: x: %d, y: %d, w: %d, h: %d", static_cast<int>(x),
                 static_cast<int>(y), static_cast<int>(width), static_cast<int>(height));
    SW_LOG_DEBUG(m_Log, "VPSS input adjusted values: x: %d, y: %d, w: %d, h: %d", static_cast<int>(alignedX),
                 static_cast<int>(alignedY), static_cast<int>(w), static_cast<int>(h));
    return true;
}

bool VpssController::UpdateOutputParam(uint32_t width, uint32_t height, VideoFrameRate_e frameRate,
                                       VideoScanType_e scanType, VideoChromaFormat_e chroma)
{
    Fpga::XilinxVideoInfo_t info;
    // Unlike the input, the output size is not aligned.
    info.width = width;
    info.height = height;
    info.frameRate = Fpga::TranslateFrameRate(frameRate);
    info.colorFormat = Fpga::TranslateColorFormat(chroma);
    info.interlaced = scanType == VIDEO_SCAN_INTERLACED;
    XVidC_VideoStream stream{};
    GetStreamParam(info, stream);
    XVprocSs_SetVidStreamOut(&m_Vpss, &stream);
    SW_LOG_DEBUG(m_Log, "VPSS output w: %d, h: %d, fps: %d", static_cast<int>(width), static_cast<int>(height),
                 static_cast<int>(info.frameRate));
    return true;
}

bool VpssController::GetStreamParam(const Fpga::XilinxVideoInfo_t& info, XVidC_VideoStream& stream)
{
    // Cleared first so fields not set below are zero in either branch.
    stream = XVidC_VideoStream{};
    const XVidC_VideoMode modeId =
        XVidC_GetVideoModeId(info.width, info.height, info.frameRate, info.interlaced ? 1 : 0);
    const XVidC_VideoTiming* timing = XVidC_GetTimingInfo(modeId);
    // For a format the kit has no mode of, only the active size is kept, cut to 16 bits; VmId
    // still records the unsupported id.
    if (modeId == XVIDC_VM_NOT_SUPPORTED || !timing) {
        SW_LOG_DEBUG(m_Log, "VPSS non-standard stream w: %d, h: %d, fps: %d, intf: %d", static_cast<int>(info.width),
                     static_cast<int>(info.height), static_cast<int>(info.frameRate), info.interlaced ? 1 : 0);
        stream.Timing.HActive = static_cast<uint16_t>(info.width);
        stream.Timing.VActive = static_cast<uint16_t>(info.height);
    } else {
        stream.Timing = *timing;
    }
    stream.ColorFormatId = info.colorFormat;
    // Depth and pixels per clock come from the subsystem record Init filled, not from info.
    stream.ColorDepth = static_cast<XVidC_ColorDepth>(m_Vpss.Config.ColorDepth);
    stream.VmId = modeId;
    stream.IsInterlaced = info.interlaced ? 1 : 0;
    stream.PixPerClk = static_cast<XVidC_PixelsPerClock>(m_Vpss.Config.PixPerClock);
    stream.FrameRate = info.frameRate;
    return true;
}
