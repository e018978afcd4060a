/*
 * Drives a scaler-only video processing subsystem made of a vertical scaler, a horizontal scaler
 * and a reset GPIO. Each lives at its own offset from the subsystem's base address. The expected
 * order is: look up the config, initialise an instance from it, which marks it ready, and set the
 * input and output streams. SetSubsystemConfig then checks both streams, writes the size, step and
 * colour registers and starts both scalers. Stop and Reset act only on a ready instance.
 */
#include "vendor/xvprocss/xvprocss.h"

#include "vendor/XilIo.h"

namespace {

// Marker stored by XVprocSs_CfgInitialize; IsReady compares against it.
constexpr uint32_t COMPONENT_READY = 0x11111111;

constexpr uint32_t HSC_CONTROL = 0x00;
constexpr uint32_t HSC_HEIGHT = 0x10;
constexpr uint32_t HSC_WIDTH_IN = 0x18;
constexpr uint32_t HSC_WIDTH_OUT = 0x20;
constexpr uint32_t HSC_COLOR_MODE = 0x28;
constexpr uint32_t HSC_PIXEL_RATE = 0x30;
constexpr uint32_t HSC_COLOR_MODE_OUT = 0x38;

constexpr uint32_t VSC_CONTROL = 0x00;
constexpr uint32_t VSC_HEIGHT_IN = 0x10;
constexpr uint32_t VSC_WIDTH = 0x18;
constexpr uint32_t VSC_HEIGHT_OUT = 0x20;
constexpr uint32_t VSC_LINE_RATE = 0x28;
constexpr uint32_t VSC_COLOR_MODE = 0x30;

constexpr uint32_t GPIO_DATA = 0x00;
constexpr uint32_t RESET_HOLD = 0x0;
constexpr uint32_t RESET_RELEASE = 0x3;

constexpr uint32_t CONTROL_START = 0x01;
constexpr uint32_t CONTROL_AUTO_RESTART = 0x80;
// Steps are fixed point with 16 fraction bits, so 0x10000 is a ratio of 1.
constexpr uint32_t STEP_PRECISION_SHIFT = 16;

// A single subsystem, device 0. Each sub-core entry gives its offset from BaseAddress in its third
// field.
XVprocSs_Config g_Config[] = {{
    0,                             // DeviceId
    0x80400000,                    // BaseAddress
    0x805FFFFF,                    // HighAddress
    XVPROCSS_TOPOLOGY_SCALER_ONLY, // Topology
    2,                             // PixPerClock
    12,                            // ColorDepth
    3,                             // NumVidComponents
    4096,                          // MaxWidth
    2880,                          // MaxHeight
    {1, 0, 0x00000},               // HScale
    {1, 1, 0x10000},               // RstAxis (AXI GPIO, device 1)
    {1, 0, 0x20000},               // VScale
}};

// Absolute register address, truncated to 32 bits. For example, base 0x80400000 + VScale offset
// 0x20000 + VSC_LINE_RATE 0x28 = 0x80420028.
uint32_t CoreAddress(const XVprocSs& vpss, const XVprocSs_SubCore& core, uint32_t reg)
{
    return static_cast<uint32_t>(vpss.Config.BaseAddress + core.AddrOffset + reg);
}

bool IsReady(const XVprocSs* vpss)
{
    return vpss && vpss->IsReady == COMPONENT_READY;
}

// Rejects zero sizes, sizes beyond the configured maximum, and any colour format above
// XVIDC_CSF_YCRCB_420, which includes the memory layouts. Because of the zero check, Step never
// divides by zero.
bool StreamFits(const XVprocSs& vpss, const XVidC_VideoStream& stream)
{
    const XVidC_VideoTiming& t = stream.Timing;
    return t.HActive != 0 && t.VActive != 0 && t.HActive <= vpss.Config.MaxWidth &&
           t.VActive <= vpss.Config.MaxHeight && stream.ColorFormatId <= XVIDC_CSF_YCRCB_420;
}

// Input over output in 16.16 fixed point. For example, 1920 in and 1280 out gives (1920 << 16) /
// 1280 = 98304, which is 0x18000, or 1.5. The shift is done in 64 bits so large inputs cannot
// overflow.
uint32_t Step(uint32_t in, uint32_t out)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(in) << STEP_PRECISION_SHIFT) / out);
}

} // namespace

// Null when no entry has that DeviceId.
XVprocSs_Config* XVprocSs_LookupConfig(uint32_t DeviceId)
{
    for (XVprocSs_Config& config : g_Config) {
        if (config.DeviceId == DeviceId) {
            return &config;
        }
    }
    return nullptr;
}

int XVprocSs_CfgInitialize(XVprocSs* InstancePtr, XVprocSs_Config* CfgPtr, uintptr_t EffectiveAddr)
{
    if (!InstancePtr || !CfgPtr) {
        return XST_FAILURE;
    }
    InstancePtr->Config = *CfgPtr;
    // Rebases the address window onto EffectiveAddr while keeping its span. With EffectiveAddr
    // 0xA0000000, HighAddress becomes 0xA0000000 + 0x1FFFFF = 0xA01FFFFF.
    InstancePtr->Config.HighAddress = EffectiveAddr + (CfgPtr->HighAddress - CfgPtr->BaseAddress);
    InstancePtr->Config.BaseAddress = EffectiveAddr;
    InstancePtr->IsReady = COMPONENT_READY;
    return XST_SUCCESS;
}

// Clears both scalers' control registers, then holds the sub-cores in reset.
void XVprocSs_Stop(XVprocSs* InstancePtr)
{
    if (!IsReady(InstancePtr)) {
        return;
    }
    const XVprocSs& vpss = *InstancePtr;
    Xil_Out32(CoreAddress(vpss, vpss.Config.HScale, HSC_CONTROL), 0);
    Xil_Out32(CoreAddress(vpss, vpss.Config.VScale, VSC_CONTROL), 0);
    Xil_Out32(CoreAddress(vpss, vpss.Config.RstAxis, GPIO_DATA), RESET_HOLD);
}

void XVprocSs_Reset(XVprocSs* InstancePtr)
{
    if (!IsReady(InstancePtr)) {
        return;
    }
    const XVprocSs& vpss = *InstancePtr;
    // Holding and then releasing the reset gives one reset pulse; the two writes must stay in this
    // order.
    Xil_Out32(CoreAddress(vpss, vpss.Config.RstAxis, GPIO_DATA), RESET_HOLD);
    Xil_Out32(CoreAddress(vpss, vpss.Config.RstAxis, GPIO_DATA), RESET_RELEASE);
}

int XVprocSs_SetVidStreamIn(XVprocSs* InstancePtr, const XVidC_VideoStream* StrmIn)
{
    if (!InstancePtr || !StrmIn) {
        return XST_FAILURE;
    }
    // Stored unchecked; the stream is validated only by XVprocSs_SetSubsystemConfig.
    InstancePtr->VidIn = *StrmIn;
    return XST_SUCCESS;
}

int XVprocSs_SetVidStreamOut(XVprocSs* InstancePtr, const XVidC_VideoStream* StrmOut)
{
    if (!InstancePtr || !StrmOut) {
        return XST_FAILURE;
    }
    InstancePtr->VidOut = *StrmOut;
    return XST_SUCCESS;
}

// Fails before any write if the instance is not ready or either stream does not fit.
int XVprocSs_SetSubsystemConfig(XVprocSs* InstancePtr)
{
    if (!IsReady(InstancePtr) || !StreamFits(*InstancePtr, InstancePtr->VidIn) ||
        !StreamFits(*InstancePtr, InstancePtr->VidOut)) {
        return XST_FAILURE;
    }
    const XVprocSs& vpss = *InstancePtr;
    const XVidC_VideoTiming& in = vpss.VidIn.Timing;
    const XVidC_VideoTiming& out = vpss.VidOut.Timing;

    const XVprocSs_SubCore& v = vpss.Config.VScale;
    // The vertical scaler takes the input width and scales lines, and the horizontal scaler then
    // sees the output line count (HSC_HEIGHT = out.VActive). Scaling therefore runs vertical
    // first. For 1920x1080 to 1280x720, both steps are 98304.
    Xil_Out32(CoreAddress(vpss, v, VSC_HEIGHT_IN), in.VActive);
    Xil_Out32(CoreAddress(vpss, v, VSC_WIDTH), in.HActive);
    Xil_Out32(CoreAddress(vpss, v, VSC_HEIGHT_OUT), out.VActive);
    Xil_Out32(CoreAddress(vpss, v, VSC_LINE_RATE), Step(in.VActive, out.VActive));
    Xil_Out32(CoreAddress(vpss, v, VSC_COLOR_MODE), vpss.VidIn.ColorFormatId);

    const XVprocSs_SubCore& h = vpss.Config.HScale;
    Xil_Out32(CoreAddress(vpss, h, HSC_HEIGHT), out.VActive);
    Xil_Out32(CoreAddress(vpss, h, HSC_WIDTH_IN), in.HActive);
    Xil_Out32(CoreAddress(vpss, h, HSC_WIDTH_OUT), out.HActive);
    Xil_Out32(CoreAddress(vpss, h, HSC_COLOR_MODE), vpss.VidIn.ColorFormatId);
    Xil_Out32(CoreAddress(vpss, h, HSC_PIXEL_RATE), Step(in.HActive, out.HActive));
    Xil_Out32(CoreAddress(vpss, h, HSC_COLOR_MODE_OUT), vpss.VidOut.ColorFormatId);

    // Control is written last, after every setting, so neither scaler starts on a partial
    // configuration; auto-restart keeps it running frame after frame.
    Xil_Out32(CoreAddress(vpss, v, VSC_CONTROL), CONTROL_START | CONTROL_AUTO_RESTART);
    Xil_Out32(CoreAddress(vpss, h, HSC_CONTROL), CONTROL_START | CONTROL_AUTO_RESTART);
    return XST_SUCCESS;
}
