#pragma once
// A register window over the memory device "/dev/mem": size bytes of physical memory
// starting at a base address below 4 GiB, mapped once for the adapter's lifetime.
#include "mem/IMemAdapter.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class MemAdapter : public IMemAdapter {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";

    MemAdapter(uint32_t base, uint32_t size);
    ~MemAdapter() override;
    MemAdapter(const MemAdapter&) = delete;
    MemAdapter& operator=(const MemAdapter&) = delete;

    using IMemAdapter::Read;
    using IMemAdapter::Write;
    // A window that failed to open or map reads 0 and ignores writes.
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    bool IsValid() const override;

    // Physical address forms: the offset is address - base (32-bit arithmetic).
    uint32_t ReadPhysicalAddr(uint32_t address);
    void WritePhysicalAddr(uint32_t address, uint32_t value);

    uint32_t GetBaseAddr() const { return m_BaseAddr; }

private:
    XP::CFile m_File;
    XP::CMappedMem m_MappedMem;
    uint32_t m_BaseAddr;
    log4cpp::Category& m_Log;
};
