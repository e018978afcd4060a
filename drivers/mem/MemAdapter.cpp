#include "mem/MemAdapter.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>

MemAdapter::MemAdapter(uint32_t base, uint32_t size)
    : m_BaseAddr(base), m_Log(log4cpp::Category::getInstance("sollwind.memadapter"))
{
    const std::string path = XP::DeviceRoot::Resolve(MEM_DEV);
    // O_SYNC keeps the device mapping uncached: every access must reach the logic.
    const bool opened = m_File.Open(path, XP::CFile::MODE_READ_WRITE, 0, O_SYNC);
    const bool mapped = opened && m_MappedMem.MapFile(m_File, size, base);
    if (!mapped) {
        // Logged once here; afterwards the window reads 0 and drops writes quietly, since a
        // driver polling a register would otherwise flood the log.
        SW_LOG_ERROR(m_Log, "cannot %s %s for 0x%x bytes at 0x%x", opened ? "map" : "open", path.c_str(), size, base);
    }
}

MemAdapter::~MemAdapter()
{
    m_MappedMem.Unmap();
    m_File.Close();
}

uint32_t MemAdapter::Read(uint32_t offset)
{
    uint8_t* start = m_MappedMem.GetPointer();
    if (!start || static_cast<uint64_t>(offset) + sizeof(uint32_t) > m_MappedMem.GetSize()) {
        return 0;
    }
    return *reinterpret_cast<volatile uint32_t*>(start + offset);
}

void MemAdapter::Write(uint32_t offset, uint32_t value)
{
    uint8_t* start = m_MappedMem.GetPointer();
    if (!start || static_cast<uint64_t>(offset) + sizeof(uint32_t) > m_MappedMem.GetSize()) {
        return;
    }
    *reinterpret_cast<volatile uint32_t*>(start + offset) = value;
}

bool MemAdapter::IsValid() const
{
    return m_MappedMem.IsValid();
}

uint32_t MemAdapter::ReadPhysicalAddr(uint32_t address)
{
    return Read(address - m_BaseAddr);
}

void MemAdapter::WritePhysicalAddr(uint32_t address, uint32_t value)
{
    Write(address - m_BaseAddr, value);
}
