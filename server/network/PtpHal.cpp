#include "network/PtpHal.h"

#include "hal/IMemAdapter.h"

#include <log4cpp/Category.hh>

PtpHal::PtpHal(IMemAdapter& window) : m_Log(log4cpp::Category::getInstance("sw.PtpHal")), m_Window(window)
{
}

int PtpHal::Read(uint32_t address, uint32_t* value)
{
    *value = m_Window.Read(address);
    return 0;
}

int PtpHal::Write(uint32_t address, uint32_t value)
{
    m_Window.Write(address, value);
    return 0;
}

int PtpHal::ReadBlock(uint32_t count, const uint32_t* addresses, uint32_t* values)
{
    // One lock hold, so a FIFO entry read as a block is not interleaved with another reader.
    IMemAdapter::ScopedLock lock(m_Window);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = m_Window.Read(addresses[i]);
    }
    return 0;
}
