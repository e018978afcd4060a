/*
 * Routes the video kit's 32-bit register port to the FpgaMemAdapter singleton. Xil_In32 and
 * Xil_Out32 take physical addresses; the WithOffset pair passes offsets to its plain Read and
 * Write.
 */
#include "hal/XilIo.h"

#include "hal/FpgaMemAdapter.h"

extern "C" uint32_t Xil_In32(uint32_t address)
{
    return FpgaMemAdapter::Instance().ReadPhysicalAddr(address);
}

extern "C" void Xil_Out32(uint32_t address, uint32_t value)
{
    FpgaMemAdapter::Instance().WritePhysicalAddr(address, value);
}

extern "C" uint32_t Xil_In32WithOffset(uint32_t offset)
{
    return FpgaMemAdapter::Instance().Read(offset);
}

extern "C" void Xil_Out32WithOffset(uint32_t offset, uint32_t value)
{
    FpgaMemAdapter::Instance().Write(offset, value);
}
