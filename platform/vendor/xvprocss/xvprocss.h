#pragma once
// Stand-in for the Xilinx Video Processing Subsystem driver, as far as the scaler controller
// uses it: the subsystem built in its scaler-only form (a horizontal and a vertical scaler
// behind one reset GPIO), looked up from the generated configuration, initialised, given an
// input and an output stream, started, stopped and reset. The cores are reached only through
// the kit's register port (Xil_In32 / Xil_Out32), so on a simulated unit every register write
// lands in the logic's register window.
//
// How this stand-in drives the cores (offsets from the subsystem's base address):
//   0x00000 horizontal scaler: 0x00 control (bit 0 start, bit 7 auto-restart), 0x10 lines,
//           0x18 input width, 0x20 output width, 0x28 input colour format, 0x30 pixel step
//           (input width << 16 / output width), 0x38 output colour format
//   0x10000 reset GPIO data: bit 0 releases the horizontal, bit 1 the vertical scaler
//   0x20000 vertical scaler: 0x00 control, 0x10 input lines, 0x18 width, 0x20 output lines,
//           0x28 line step (input lines << 16 / output lines), 0x30 colour format
// The vertical scaler works first, on the input width; the horizontal one on the output
// lines. Colour formats are written as their XVidC_ColorFormat number (0-3).
#include "vendor/xvidc/xvidc.h"

#include <cstdint>

#ifndef XST_SUCCESS
#define XST_SUCCESS 0L
#endif
#ifndef XST_FAILURE
#define XST_FAILURE 1L
#endif

enum XVprocSs_Topology : uint8_t {
    XVPROCSS_TOPOLOGY_SCALER_ONLY = 0,
};

// One core inside the subsystem; its address is the subsystem's base plus AddrOffset.
struct XVprocSs_SubCore {
    uint8_t IsPresent;
    uint16_t DeviceId;
    uintptr_t AddrOffset;
};

struct XVprocSs_Config {
    uint16_t DeviceId;
    uintptr_t BaseAddress;
    uintptr_t HighAddress;
    XVprocSs_Topology Topology;
    uint8_t PixPerClock;
    uint16_t ColorDepth;
    uint8_t NumVidComponents;
    uint16_t MaxWidth;
    uint16_t MaxHeight;
    XVprocSs_SubCore HScale;
    XVprocSs_SubCore RstAxis;
    XVprocSs_SubCore VScale;
};

// The instance record. Plain data: zeroed before XVprocSs_CfgInitialize, which makes it ready.
struct XVprocSs {
    XVprocSs_Config Config;
    uint32_t IsReady;
    XVidC_VideoStream VidIn;
    XVidC_VideoStream VidOut;
};

// The generated configuration of a device id (this unit has one subsystem, id 0); null for
// any other id.
XVprocSs_Config* XVprocSs_LookupConfig(uint32_t DeviceId);
// Takes the configuration with the given base address; XST_SUCCESS, or XST_FAILURE for a
// missing record or configuration.
int XVprocSs_CfgInitialize(XVprocSs* InstancePtr, XVprocSs_Config* CfgPtr, uintptr_t EffectiveAddr);
// Stops both scalers and holds them in reset. Nothing happens on an instance that is not ready.
void XVprocSs_Stop(XVprocSs* InstancePtr);
// Pulses the reset of both scalers.
void XVprocSs_Reset(XVprocSs* InstancePtr);
// Keep the stream for the next XVprocSs_SetSubsystemConfig.
int XVprocSs_SetVidStreamIn(XVprocSs* InstancePtr, const XVidC_VideoStream* StrmIn);
int XVprocSs_SetVidStreamOut(XVprocSs* InstancePtr, const XVidC_VideoStream* StrmOut);
// Programs both scalers from the kept streams and starts them. XST_FAILURE (nothing written)
// when the instance is not ready, or a stream is empty, larger than the configured maximum,
// or of a colour format the scalers do not take.
int XVprocSs_SetSubsystemConfig(XVprocSs* InstancePtr);
