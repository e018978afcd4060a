#pragma once
// Stand-in for the codec library's buffer pool: a fixed set of buffers made at Init, lent
// out by GetBuffer and taken back when their last reference is released (AL_Buffer_Unref).
//
// Every call is thread-safe. Deinit refuses further loans, wakes every thread waiting in
// GetBuffer (they get null) and destroys the buffers at home; a buffer still lent out is
// destroyed when it comes back, so holders may release late. The user data of a pool's
// buffers belongs to the pool. A pool whose Init failed holds nothing; Deinit on it is
// harmless.
#include "vendor/al/al_buffer.h"

#include <stdbool.h>

typedef struct AL_TBufPoolImpl AL_TBufPoolImpl;

typedef struct AL_TBufPool {
    AL_TBufPoolImpl* impl;
} AL_TBufPool;

typedef enum e_BufMode {
    AL_BUF_MODE_BLOCK = 0,    // wait until a buffer is free or the pool is shut
    AL_BUF_MODE_NONBLOCK = 1, // null when none is free
} AL_EBufMode;

// More buffers than this is a mistake, not a pool.
#define AL_BUFPOOL_MAX_BUFFERS 256

// Makes one buffer of a custom pool; it must use releaseCallback. Null when it cannot.
typedef AL_TBuffer* (*AL_PoolMakeBuffer)(void* context, AL_TAllocator* allocator,
                                         PFN_RefCount_CallBack releaseCallback);

#ifdef __cplusplus
extern "C" {
#endif

// count buffers of size bytes, each carrying a copy of meta (may be null). The pool takes
// meta in every case and destroys it. False (nothing allocated) when a buffer cannot be made,
// for a count of 0 or above AL_BUFPOOL_MAX_BUFFERS, or a size of 0.
bool AL_BufPool_Init(AL_TBufPool* pool, AL_TAllocator* allocator, uint32_t count, size_t size, const char* name,
                     AL_TMetaData* meta);
// count buffers made by makeBuffer, with the same failures.
bool AL_BufPool_InitCustom(AL_TBufPool* pool, AL_TAllocator* allocator, uint32_t count, const char* name,
                           AL_PoolMakeBuffer makeBuffer, void* context);
// A buffer with one reference, or null (mode 1 with none free; mode 0 once the pool is shut).
AL_TBuffer* AL_BufPool_GetBuffer(AL_TBufPool* pool, AL_EBufMode mode);
void AL_BufPool_Deinit(AL_TBufPool* pool);
// Buffers at home; 0 for a pool not initialised.
uint32_t AL_BufPool_GetFreeCount(AL_TBufPool* pool);
// Threads waiting in GetBuffer; 0 for a pool not initialised.
uint32_t AL_BufPool_GetWaiterCount(AL_TBufPool* pool);

#ifdef __cplusplus
}
#endif
