/*
 * Builds buffers out of up to AL_BUFFER_MAX_CHUNK allocator handles, each stored with its
 * requested size. A buffer also keeps an atomic reference count and a metadata list behind its own
 * mutex. Chunks are added in call order by AllocateChunk. The getters check the chunk index and
 * forward the stored handle to the allocator. When the last reference goes, Unref hands the buffer
 * to its release callback or to Destroy. Destroy runs each record's destroy function and then
 * frees every chunk.
 */
#include "vendor/al/al_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

struct AL_TBuffer {
    AL_TAllocator* allocator = nullptr;
    PFN_RefCount_CallBack release = nullptr;
    void* userData = nullptr;
    // The creator holds the first reference.
    std::atomic<int> refCount{1};
    int chunkCount = 0;
    AL_HANDLE handles[AL_BUFFER_MAX_CHUNK] = {};
    size_t sizes[AL_BUFFER_MAX_CHUNK] = {};
    // Mutable so that the const getter can lock it.
    mutable std::mutex metaLock;
    std::vector<AL_TMetaData*> metas;
};

namespace {

bool ValidChunk(const AL_TBuffer* buffer, int chunk)
{
    // A buffer without chunks fails every index, so GetData and GetSize give null and 0 until a
    // chunk exists.
    return buffer && chunk >= 0 && chunk < buffer->chunkCount;
}

void DestroyMeta(AL_TMetaData* meta)
{
    if (meta && meta->MetaDestroy) {
        (void)meta->MetaDestroy(meta);
    }
}

} // namespace

extern "C" {

AL_TBuffer* AL_Buffer_CreateEmpty(AL_TAllocator* allocator, PFN_RefCount_CallBack releaseCallback)
{
    if (!allocator) {
        return nullptr;
    }
    auto* buffer = new (std::nothrow) AL_TBuffer;
    if (buffer) {
        buffer->allocator = allocator;
        buffer->release = releaseCallback;
    }
    return buffer;
}

int AL_Buffer_AllocateChunk(AL_TBuffer* buffer, size_t size)
{
    // A fourth call returns -1 without asking the allocator.
    if (!buffer || buffer->chunkCount >= AL_BUFFER_MAX_CHUNK) {
        return -1;
    }
    AL_HANDLE handle = AL_Allocator_Alloc(buffer->allocator, size);
    if (!handle) {
        return -1;
    }
    // The count grows only after the allocator succeeded, so a failed call leaves the buffer
    // unchanged; indices come out 0, 1, 2 in call order.
    const int chunk = buffer->chunkCount++;
    buffer->handles[chunk] = handle;
    buffer->sizes[chunk] = size;
    return chunk;
}

AL_TBuffer* AL_Buffer_Create_And_Allocate(AL_TAllocator* allocator, size_t size, PFN_RefCount_CallBack releaseCallback)
{
    AL_TBuffer* buffer = AL_Buffer_CreateEmpty(allocator, releaseCallback);
    if (buffer && AL_Buffer_AllocateChunk(buffer, size) < 0) {
        // Destroy rather than Unref, so the release callback never sees a buffer that failed to
        // get its chunk.
        AL_Buffer_Destroy(buffer);
        return nullptr;
    }
    return buffer;
}

void AL_Buffer_Destroy(AL_TBuffer* buffer)
{
    if (!buffer) {
        return;
    }
    // Records are destroyed before the chunks are freed; neither the reference count nor the
    // release callback is consulted.
    for (AL_TMetaData* meta : buffer->metas) {
        DestroyMeta(meta);
    }
    for (int chunk = 0; chunk < buffer->chunkCount; ++chunk) {
        (void)AL_Allocator_Free(buffer->allocator, buffer->handles[chunk]);
    }
    delete buffer;
}

void AL_Buffer_Ref(AL_TBuffer* buffer)
{
    if (buffer) {
        // Relaxed ordering is enough because the caller already holds a reference that keeps the
        // buffer alive.
        buffer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void AL_Buffer_Unref(AL_TBuffer* buffer)
{
    // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
    // goes on. With two references, the first Unref sees 2 and returns, and the second sees 1.
    // acq_rel makes other holders' writes visible to whoever releases.
    if (!buffer || buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (buffer->release) {
        // The callback takes the buffer as is, with its count at 0; nothing is freed here.
        buffer->release(buffer);
    } else {
        AL_Buffer_Destroy(buffer);
    }
}

int AL_Buffer_GetRefCount(const AL_TBuffer* buffer)
{
    return buffer ? buffer->refCount.load(std::memory_order_acquire) : 0;
}

void AL_Buffer_SetUserData(AL_TBuffer* buffer, void* userData)
{
    if (buffer) {
        buffer->userData = userData;
    }
}

void* AL_Buffer_GetUserData(const AL_TBuffer* buffer)
{
    return buffer ? buffer->userData : nullptr;
}

AL_TAllocator* AL_Buffer_GetAllocator(const AL_TBuffer* buffer)
{
    return buffer ? buffer->allocator : nullptr;
}

int AL_Buffer_GetChunkCount(const AL_TBuffer* buffer)
{
    return buffer ? buffer->chunkCount : 0;
}

uint8_t* AL_Buffer_GetDataChunk(const AL_TBuffer* buffer, int chunk)
{
    return ValidChunk(buffer, chunk) ? AL_Allocator_GetVirtualAddr(buffer->allocator, buffer->handles[chunk]) : nullptr;
}

uint8_t* AL_Buffer_GetData(const AL_TBuffer* buffer)
{
    return AL_Buffer_GetDataChunk(buffer, 0);
}

size_t AL_Buffer_GetSizeChunk(const AL_TBuffer* buffer, int chunk)
{
    return ValidChunk(buffer, chunk) ? buffer->sizes[chunk] : 0;
}

size_t AL_Buffer_GetSize(const AL_TBuffer* buffer)
{
    return AL_Buffer_GetSizeChunk(buffer, 0);
}

AL_HANDLE AL_Buffer_GetHandleChunk(const AL_TBuffer* buffer, int chunk)
{
    return ValidChunk(buffer, chunk) ? buffer->handles[chunk] : nullptr;
}

AL_HANDLE AL_Buffer_GetHandle(const AL_TBuffer* buffer)
{
    return AL_Buffer_GetHandleChunk(buffer, 0);
}

AL_PADDR AL_Buffer_GetPhysicalAddressChunk(const AL_TBuffer* buffer, int chunk)
{
    return ValidChunk(buffer, chunk) ? AL_Allocator_GetPhysicalAddr(buffer->allocator, buffer->handles[chunk]) : 0;
}

AL_PADDR AL_Buffer_GetPhysicalAddress(const AL_TBuffer* buffer)
{
    return AL_Buffer_GetPhysicalAddressChunk(buffer, 0);
}

void AL_Buffer_MemSet(const AL_TBuffer* buffer, int value)
{
    for (int chunk = 0; chunk < AL_Buffer_GetChunkCount(buffer); ++chunk) {
        // Fills each chunk's requested size, not any page-rounded tail.
        std::memset(AL_Buffer_GetDataChunk(buffer, chunk), value, buffer->sizes[chunk]);
    }
}

void AL_Buffer_InvalidateMemory(const AL_TBuffer* buffer)
{
    (void)buffer;
}

void AL_Buffer_FlushMemory(const AL_TBuffer* buffer)
{
    (void)buffer;
}

bool AL_Buffer_AddMetaData(AL_TBuffer* buffer, AL_TMetaData* meta)
{
    if (!buffer || !meta) {
        return false;
    }
    std::lock_guard<std::mutex> lock(buffer->metaLock);
    // Refusing a record already present keeps Destroy from destroying it twice.
    if (std::find(buffer->metas.begin(), buffer->metas.end(), meta) != buffer->metas.end()) {
        return false;
    }
    buffer->metas.push_back(meta);
    return true;
}

bool AL_Buffer_RemoveMetaData(AL_TBuffer* buffer, AL_TMetaData* meta)
{
    if (!buffer || !meta) {
        return false;
    }
    std::lock_guard<std::mutex> lock(buffer->metaLock);
    auto it = std::find(buffer->metas.begin(), buffer->metas.end(), meta);
    if (it == buffer->metas.end()) {
        return false;
    }
    // The record is not destroyed; the caller owns it again.
    buffer->metas.erase(it);
    return true;
}

AL_TMetaData* AL_Buffer_GetMetaData(const AL_TBuffer* buffer, AL_EMetaType type)
{
    if (!buffer) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(buffer->metaLock);
    // Records are searched in the order they were added.
    for (AL_TMetaData* meta : buffer->metas) {
        if (meta->eType == type) {
            return meta;
        }
    }
    return nullptr;
}

} // extern "C"
