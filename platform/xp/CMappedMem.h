#pragma once
// A shared mapping of a file or device window (such as a /dev/mem register block).
#include "xp/CFile.h"

#include <cstddef>
#include <cstdint>

namespace XP {

class CMappedMem {
public:
    CMappedMem() = default;
    ~CMappedMem();
    CMappedMem(const CMappedMem&) = delete;
    CMappedMem& operator=(const CMappedMem&) = delete;

    // Maps size bytes at offset (any 64-bit offset; need not be page aligned). A regular
    // file shorter than offset + size is refused rather than mapped, since touching the
    // missing part would kill the process.
    bool MapFile(CFile& file, size_t size, uint64_t offset);
    bool MapFile(const std::string& path, size_t size, uint64_t offset, bool writable = true);
    void Unmap();
    bool IsValid() const { return m_Pointer != nullptr; }
    uint8_t* GetPointer() const { return m_Pointer; }
    size_t GetSize() const { return m_Size; }

private:
    bool MapFd(int fd, size_t size, uint64_t offset, bool writable);

    uint8_t* m_Pointer = nullptr;
    void* m_Base = nullptr;
    size_t m_MappedLength = 0;
    size_t m_Size = 0;
};

} // namespace XP
