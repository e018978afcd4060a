/*
 * Makes picture buffers for a library pool on demand. SetFormat and AddChunk record a dimension, a
 * FourCC and chunk layouts; Init hands MakeBuffer to the pool with this object as context, and the
 * pool calls it for each buffer. Each buffer gets one chunk per recorded layout and a pixel-map
 * record placing every plane in its chunk.
 */
#include "vendor/al/PixMapBufPool.h"

void PixMapBufPool::SetFormat(AL_TDimension dimension, TFourCC fourCC)
{
    m_Dimension = dimension;
    m_FourCC = fourCC;
}

bool PixMapBufPool::AddChunk(size_t size, const std::vector<AL_TPlaneDescription>& planes)
{
    // A zero size is refused as well.
    if (size == 0 || m_Chunks.size() >= AL_BUFFER_MAX_CHUNK) {
        return false;
    }
    m_Chunks.push_back(Chunk_t{size, planes});
    return true;
}

bool PixMapBufPool::Init(AL_TAllocator* allocator, uint32_t count, const char* name)
{
    Deinit();
    if (m_Chunks.empty()) {
        return false;
    }
    return AL_BufPool_InitCustom(&m_Pool, allocator, count, name, &PixMapBufPool::MakeBuffer, this);
}

AL_TBuffer* PixMapBufPool::MakeBuffer(void* context, AL_TAllocator* allocator, PFN_RefCount_CallBack release)
{
    const auto* self = static_cast<const PixMapBufPool*>(context);
    AL_TBuffer* buffer = AL_Buffer_CreateEmpty(allocator, release);
    AL_TPixMapMetaData* meta = AL_PixMapMetaData_Create(self->m_Dimension, self->m_FourCC);
    bool ok = buffer && meta;
    for (size_t i = 0; ok && i < self->m_Chunks.size(); ++i) {
        // The planes name the chunk index this allocation returns; once a step fails, the
        // remaining planes are not added.
        const int chunk = AL_Buffer_AllocateChunk(buffer, self->m_Chunks[i].size);
        ok = chunk >= 0;
        for (const AL_TPlaneDescription& plane : self->m_Chunks[i].planes) {
            ok = ok && AL_PixMapMetaData_AddPlane(meta, AL_TPlane{chunk, plane.iOffset, plane.iPitch}, plane.ePlaneId);
        }
    }
    // Any failed step, attaching the record included, destroys both and hands the pool null.
    if (!ok || !AL_Buffer_AddMetaData(buffer, &meta->tMeta)) {
        (void)AL_MetaData_Destroy(meta ? &meta->tMeta : nullptr);
        AL_Buffer_Destroy(buffer);
        return nullptr;
    }
    return buffer;
}
