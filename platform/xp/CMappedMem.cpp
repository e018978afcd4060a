/*
 * Maps a window of a file or device with MAP_SHARED, keeping the page-aligned base for munmap and
 * a pointer to the requested offset for callers. Both MapFile forms go through MapFd, which drops
 * any earlier mapping first.
 */
#include "xp/CMappedMem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XP {

CMappedMem::~CMappedMem()
{
    Unmap();
}

void CMappedMem::Unmap()
{
    // The length unmapped includes the alignment slack before the caller's offset.
    if (m_Base) {
        ::munmap(m_Base, m_MappedLength);
    }
    m_Base = nullptr;
    m_Pointer = nullptr;
    m_MappedLength = 0;
    m_Size = 0;
}

bool CMappedMem::MapFile(CFile& file, size_t size, uint64_t offset)
{
    if (!file.IsValid()) {
        return false;
    }
    const int flags = ::fcntl(file.GetFd(), F_GETFL);
    // The descriptor's own access mode decides writability, so a read-only CFile gets a read-only
    // mapping.
    const bool writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return MapFd(file.GetFd(), size, offset, writable);
}

bool CMappedMem::MapFile(const std::string& path, size_t size, uint64_t offset, bool writable)
{
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_SYNC);
    if (fd < 0) {
        return false;
    }
    const bool ok = MapFd(fd, size, offset, writable);
    ::close(fd); // the mapping stays valid without the descriptor
    return ok;
}

bool CMappedMem::MapFd(int fd, size_t size, uint64_t offset, bool writable)
{
    // Unmapping first means a failed call leaves the object empty, not holding the old mapping.
    Unmap();
    if (size == 0) {
        return false;
    }
    struct stat st{};
    // Only regular files are size-checked; devices report no useful size and are mapped as asked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) < offset + size) {
        return false;
    }
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages and offset 0x1234: aligned 0x1000, delta 0x234, the mapping is size +
    // 0x234 bytes, and the pointer is base + 0x234.
    const uint64_t aligned = offset & ~(page - 1);
    const size_t delta = static_cast<size_t>(offset - aligned);
    const size_t length = size + delta;
    const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* base = ::mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(aligned));
    if (base == MAP_FAILED) {
        return false;
    }
    m_Base = base;
    m_MappedLength = length;
    m_Pointer = static_cast<uint8_t*>(base) + delta;
    m_Size = size;
    return true;
}

} // namespace XP
