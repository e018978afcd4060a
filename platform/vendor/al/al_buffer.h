#pragma once
// Stand-in for the codec library's buffers: one or more chunks of memory from an allocator,
// a reference count and a list of metadata records (vendor/al/al_metadata.h).
//
// A buffer starts with one reference. The release that drops the last one calls the
// buffer's release callback when it has one (a pool takes the buffer back this way) and
// destroys the buffer otherwise. References are atomic; the metadata list has a lock of its
// own, so any thread may reference, release, read and attach metadata. The bytes themselves
// are not guarded: whoever holds a buffer writes it.
//
// The memory of a DMA buffer is a shared mapping of physical memory that the processor and
// the logic see alike, so flushing and invalidating are nothing to do here; the calls exist
// because the hardware needs them.
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_types.h"

#include <stdbool.h>

typedef struct AL_TBuffer AL_TBuffer;
typedef struct AL_TMetaData AL_TMetaData;

// Kinds of metadata a buffer carries; the numbers are fixed.
typedef enum e_MetaType {
    AL_META_TYPE_PIXMAP = 0, // planes, pitches and FourCC of a picture
    AL_META_TYPE_STREAM = 1, // sections of a coded stream
    AL_META_TYPE_HANDLE = 5, // handles the decoder attaches to a frame
    AL_META_TYPE_HDR = 7,    // HDR colour description and SEI
    AL_META_TYPE_PTS = 10,   // time stamps
} AL_EMetaType;

// The head of every metadata record: its kind and how to destroy and copy it.
struct AL_TMetaData {
    AL_EMetaType eType;
    bool (*MetaDestroy)(AL_TMetaData* meta);
    AL_TMetaData* (*MetaClone)(AL_TMetaData* meta);
};
typedef void (*PFN_RefCount_CallBack)(AL_TBuffer* buffer);

#define AL_BUFFER_MAX_CHUNK 3

#ifdef __cplusplus
extern "C" {
#endif

// A buffer without chunks; null when out of memory.
AL_TBuffer* AL_Buffer_CreateEmpty(AL_TAllocator* allocator, PFN_RefCount_CallBack releaseCallback);
// Adds a chunk of size bytes; its index, or -1 when no chunk is left or the allocator refuses.
int AL_Buffer_AllocateChunk(AL_TBuffer* buffer, size_t size);
// A buffer with one chunk of size bytes; null when the allocator refuses.
AL_TBuffer* AL_Buffer_Create_And_Allocate(AL_TAllocator* allocator, size_t size, PFN_RefCount_CallBack releaseCallback);
// Frees the chunks and destroys every metadata record, whatever the reference count.
void AL_Buffer_Destroy(AL_TBuffer* buffer);

void AL_Buffer_Ref(AL_TBuffer* buffer);
void AL_Buffer_Unref(AL_TBuffer* buffer);
int AL_Buffer_GetRefCount(const AL_TBuffer* buffer);
void AL_Buffer_SetUserData(AL_TBuffer* buffer, void* userData);
void* AL_Buffer_GetUserData(const AL_TBuffer* buffer);

AL_TAllocator* AL_Buffer_GetAllocator(const AL_TBuffer* buffer);
int AL_Buffer_GetChunkCount(const AL_TBuffer* buffer);
// Chunk 0 unless said otherwise; null, 0 or -1 for a missing chunk.
uint8_t* AL_Buffer_GetData(const AL_TBuffer* buffer);
uint8_t* AL_Buffer_GetDataChunk(const AL_TBuffer* buffer, int chunk);
size_t AL_Buffer_GetSize(const AL_TBuffer* buffer);
size_t AL_Buffer_GetSizeChunk(const AL_TBuffer* buffer, int chunk);
AL_HANDLE AL_Buffer_GetHandle(const AL_TBuffer* buffer);
AL_HANDLE AL_Buffer_GetHandleChunk(const AL_TBuffer* buffer, int chunk);
AL_PADDR AL_Buffer_GetPhysicalAddress(const AL_TBuffer* buffer);
AL_PADDR AL_Buffer_GetPhysicalAddressChunk(const AL_TBuffer* buffer, int chunk);

// Fills every chunk with the byte value.
void AL_Buffer_MemSet(const AL_TBuffer* buffer, int value);
void AL_Buffer_InvalidateMemory(const AL_TBuffer* buffer);
void AL_Buffer_FlushMemory(const AL_TBuffer* buffer);

// The buffer owns a record once added and destroys it with itself. Get gives the first
// record of the type or null; Remove detaches a record without destroying it.
bool AL_Buffer_AddMetaData(AL_TBuffer* buffer, AL_TMetaData* meta);
bool AL_Buffer_RemoveMetaData(AL_TBuffer* buffer, AL_TMetaData* meta);
AL_TMetaData* AL_Buffer_GetMetaData(const AL_TBuffer* buffer, AL_EMetaType type);

#ifdef __cplusplus
}
#endif
