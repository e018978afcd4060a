#pragma once
// Register port of the Xilinx video driver kit. The kit's drivers pass absolute physical
// addresses inside the logic's register window to Xil_In32 / Xil_Out32; the offset forms take
// byte offsets into the window. The kit only declares the port: the process supplies it
// (server/hal/XilIo.cpp binds it to FpgaMemAdapter::Instance), so the kit needs nothing above it.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t Xil_In32(uint32_t address);
void Xil_Out32(uint32_t address, uint32_t value);
uint32_t Xil_In32WithOffset(uint32_t offset);
void Xil_Out32WithOffset(uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
