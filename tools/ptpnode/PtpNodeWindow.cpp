/*
 * Stores 32-bit registers in a mutex-guarded map keyed by offset.
 */
#include "tools/ptpnode/PtpNodeWindow.h"

uint32_t PtpNodeWindow::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Registers.find(offset);
    // Uses find rather than operator[], so a read never inserts and an unwritten offset reads as
    // zero.
    return it == m_Registers.end() ? 0 : it->second;
}

void PtpNodeWindow::Write(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Registers[offset] = value;
}
