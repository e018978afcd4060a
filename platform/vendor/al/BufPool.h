#pragma once
// A pool of plain buffers (compressed stream data), each of one chunk.
#include "vendor/al/BaseBufPool.h"

class BufPool : public BaseBufPool {
public:
    // count buffers of size bytes with a copy of meta each (taken in every case); false when
    // the pool cannot be made, which leaves it empty. A pool already made is shut first.
    bool Init(AL_TAllocator* allocator, uint32_t count, size_t size, const char* name, AL_TMetaData* meta = nullptr)
    {
        Deinit();
        return AL_BufPool_Init(&m_Pool, allocator, count, size, name, meta);
    }
};
