#pragma once
// A pool of picture buffers: each holds the chunks added with AddChunk, and a pixel-map
// record with the format's dimension and FourCC and every plane where its chunk puts it.
// Set the format and the chunks, then Init; a failed Init leaves the pool empty and the
// format kept, so Init may be tried again with another count.
#include "vendor/al/BaseBufPool.h"
#include "vendor/al/al_metadata.h"

#include <vector>

struct AL_TPlaneDescription {
    AL_EPlaneId ePlaneId;
    int32_t iOffset;
    int32_t iPitch;
};

class PixMapBufPool : public BaseBufPool {
public:
    void SetFormat(AL_TDimension dimension, TFourCC fourCC);
    // A chunk of size bytes holding the planes; false beyond AL_BUFFER_MAX_CHUNK chunks.
    bool AddChunk(size_t size, const std::vector<AL_TPlaneDescription>& planes);
    // Forgets the chunks added, for a pool that is laid out anew (the pool itself is not shut).
    void ClearChunks() { m_Chunks.clear(); }
    bool Init(AL_TAllocator* allocator, uint32_t count, const char* name);
    void Uninit() { Deinit(); }

private:
    struct Chunk_t {
        size_t size;
        std::vector<AL_TPlaneDescription> planes;
    };

    static AL_TBuffer* MakeBuffer(void* context, AL_TAllocator* allocator, PFN_RefCount_CallBack release);

    AL_TDimension m_Dimension{0, 0};
    TFourCC m_FourCC = 0;
    std::vector<Chunk_t> m_Chunks;
};
