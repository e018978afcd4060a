/*
 * Hands out memory blocks of two kinds behind AL_TAllocator. A DMA allocator rounds each request
 * up to whole pages and reserves that many bytes from the process-wide DmaWindow free list. It
 * then opens the memory device and maps the block at its reserved physical address. The default
 * allocator zero-fills heap memory with calloc. Every handle is a Block pointer that Free and the
 * getters cast back. On free, a DMA block's run returns to the window and merges with the free
 * runs next to it.
 */
#include "vendor/al/al_allocator.h"

#include "xp/CFile.h"
#include "xp/CMappedMem.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// The rounding mask in AllocDma needs this to be a power of two.
constexpr uint64_t PAGE_SIZE_BYTES = 4096;
constexpr const char* MEM_DEVICE = "/dev/mem";

log4cpp::Category& Log()
{
    static log4cpp::Category& category = log4cpp::Category::getInstance("sw.al.allocator");
    return category;
}

// The physical window all DMA allocators of the process share, as a list of free runs
// (offset from the window's base -> length); allocation takes the first run that fits.
class DmaWindow {
public:
    static DmaWindow& Instance()
    {
        static DmaWindow window;
        return window;
    }

    // First fit in offset order: the chosen run is erased and its tail put back. For example, free
    // {0: W} with size 8192 leaves {8192: W-8192} and yields AL_DMA_WINDOW_BASE + 0. On false,
    // address is left untouched.
    bool Reserve(uint64_t size, AL_PADDR& address)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto it = m_Free.begin(); it != m_Free.end(); ++it) {
            if (it->second < size) {
                continue;
            }
            const uint64_t offset = it->first;
            const uint64_t rest = it->second - size;
            m_Free.erase(it);
            if (rest > 0) {
                m_Free.emplace(offset + size, rest);
            }
            address = AL_DMA_WINDOW_BASE + offset;
            return true;
        }
        return false;
    }

    // Merges the freed run with the free run just after it and the one just before it when they
    // touch. For example, free {8192: R} plus a release of offset 0 and size 8192 gives {0:
    // R+8192}. Size must be the amount Reserve took.
    void Release(AL_PADDR address, uint64_t size)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        uint64_t offset = address - AL_DMA_WINDOW_BASE;
        auto next = m_Free.lower_bound(offset);
        if (next != m_Free.end() && offset + size == next->first) {
            size += next->second;
            next = m_Free.erase(next);
        }
        // After the erase, next is the first run beyond the freed one, so only its predecessor can
        // end at offset.
        if (next != m_Free.begin()) {
            auto previous = std::prev(next);
            if (previous->first + previous->second == offset) {
                offset = previous->first;
                size += previous->second;
                m_Free.erase(previous);
            }
        }
        m_Free.emplace(offset, size);
    }

private:
    DmaWindow() { m_Free.emplace(0, AL_DMA_WINDOW_SIZE); }

    std::mutex m_Mutex;
    std::map<uint64_t, uint64_t> m_Free;
};

// What a handle points at; heap blocks keep physical 0 and never open file or mapping.
struct Block {
    AL_PADDR physical = 0;
    uint64_t reserved = 0;
    uint8_t* data = nullptr;
    XP::CFile file;
    XP::CMappedMem mapping;
};

} // namespace

// Both kinds behind one type; dma tells them apart.
struct AL_TAllocator {
    bool dma = false;
    std::string memPath;
};

namespace {

AL_HANDLE AllocDma(AL_TAllocator* allocator, size_t size)
{
    // Rounds up to a page multiple: 5000 bytes become (5000 + 4095) & ~4095 = 8192.
    const uint64_t reserved = (static_cast<uint64_t>(size) + PAGE_SIZE_BYTES - 1) & ~(PAGE_SIZE_BYTES - 1);
    auto block = std::make_unique<Block>();
    // A request larger than the whole window can never fit, so it is refused before Reserve takes
    // the lock.
    if (reserved > AL_DMA_WINDOW_SIZE || !DmaWindow::Instance().Reserve(reserved, block->physical)) {
        SW_LOG_ERROR(Log(), "no room for %zu bytes in the DMA window", size);
        return nullptr;
    }
    block->reserved = reserved;
    // Each DMA block opens its own descriptor of the memory device, which GetFd returns while the
    // block lives.
    if (!block->file.Open(allocator->memPath, XP::CFile::MODE_READ_WRITE) ||
        !block->mapping.MapFile(block->file, size, block->physical)) {
        SW_LOG_ERROR(Log(), "cannot map %zu bytes at 0x%llx of %s", size,
                     static_cast<unsigned long long>(block->physical), allocator->memPath.c_str());
        // Gives the run back so a failed allocation leaves nothing reserved; the unique_ptr
        // deletes the Block.
        DmaWindow::Instance().Release(block->physical, reserved);
        return nullptr;
    }
    block->data = block->mapping.GetPointer();
    return block.release();
}

AL_HANDLE AllocHeap(size_t size)
{
    auto block = std::make_unique<Block>();
    block->data = static_cast<uint8_t*>(std::calloc(1, size));
    if (!block->data) {
        return nullptr;
    }
    return block.release();
}

} // namespace

extern "C" {

AL_TAllocator* AL_DmaAlloc_Create(const char* deviceFile)
{
    if (!deviceFile) {
        return nullptr;
    }
    const std::string device = XP::DeviceRoot::Resolve(deviceFile);
    if (::access(device.c_str(), F_OK) != 0) {
        SW_LOG_ERROR(Log(), "codec device %s not found", device.c_str());
        return nullptr;
    }
    auto* allocator = new (std::nothrow) AL_TAllocator;
    if (allocator) {
        allocator->dma = true;
        allocator->memPath = XP::DeviceRoot::Resolve(MEM_DEVICE);
    }
    return allocator;
}

AL_TAllocator* AL_GetDefaultAllocator(void)
{
    static AL_TAllocator heap;
    return &heap;
}

bool AL_Allocator_Destroy(AL_TAllocator* allocator)
{
    // The static default allocator is never deleted; false means nothing was done.
    if (!allocator || allocator == AL_GetDefaultAllocator()) {
        return false;
    }
    delete allocator;
    return true;
}

AL_HANDLE AL_Allocator_Alloc(AL_TAllocator* allocator, size_t size)
{
    // A zero size yields null for both kinds before the window or calloc is asked.
    if (!allocator || size == 0) {
        return nullptr;
    }
    return allocator->dma ? AllocDma(allocator, size) : AllocHeap(size);
}

bool AL_Allocator_Free(AL_TAllocator* allocator, AL_HANDLE handle)
{
    if (!allocator || !handle) {
        return false;
    }
    // Owning the Block here deletes it, with its file and mapping, when the call returns.
    std::unique_ptr<Block> block(static_cast<Block*>(handle));
    // The window base is nonzero, so only DMA blocks have a nonzero physical address. The run is
    // released last so no other thread can reserve it while it is still mapped.
    if (block->physical != 0) {
        block->mapping.Unmap();
        block->file.Close();
        DmaWindow::Instance().Release(block->physical, block->reserved);
    } else {
        std::free(block->data);
    }
    return true;
}

uint8_t* AL_Allocator_GetVirtualAddr(AL_TAllocator* allocator, AL_HANDLE handle)
{
    // The allocator is only checked for null; the answer comes from the Block alone.
    return allocator && handle ? static_cast<Block*>(handle)->data : nullptr;
}

AL_PADDR AL_Allocator_GetPhysicalAddr(AL_TAllocator* allocator, AL_HANDLE handle)
{
    return allocator && handle ? static_cast<Block*>(handle)->physical : 0;
}

int AL_LinuxDmaAllocator_GetFd(AL_TAllocator* allocator, AL_HANDLE handle)
{
    if (!allocator || !handle) {
        return -1;
    }
    const Block* block = static_cast<const Block*>(handle);
    return block->physical != 0 ? block->file.GetFd() : -1;
}

} // extern "C"
