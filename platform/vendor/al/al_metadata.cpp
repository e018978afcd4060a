/*
 * Creates, copies and destroys the metadata records buffers carry, and reads plane layout through
 * a buffer's pixel-map record. Every record starts with an AL_TMetaData head holding its type and
 * two function pointers, and AL_MetaData_Destroy and AL_MetaData_Clone only dispatch through them.
 * Fixed-size records get template functions that delete or copy-construct the whole struct. Stream
 * and handle records own a separately allocated array and have their own pairs that free or
 * duplicate it. Allocation uses nothrow new, so creates and clones return null on failure instead
 * of throwing.
 */
#include "vendor/al/al_metadata.h"

#include <cstring>
#include <new>

namespace {

// Each kind is created by a typed function below and destroyed and copied through the
// head's two operations, so a buffer can release records it knows nothing about.
template <typename Record_t>
bool DestroyRecord(AL_TMetaData* meta)
{
    // The cast back from the head relies on tMeta being the record's first member. NewRecord uses
    // plain new, so plain delete matches it.
    delete reinterpret_cast<Record_t*>(meta);
    return true;
}

template <typename Record_t>
AL_TMetaData* CloneRecord(AL_TMetaData* meta)
{
    // A member-wise copy carries over values and the head's function pointers. It is used only for
    // records without owned arrays, where such a copy is complete.
    auto* copy = new (std::nothrow) Record_t(*reinterpret_cast<Record_t*>(meta));
    return copy ? &copy->tMeta : nullptr;
}

template <typename Record_t>
Record_t* NewRecord(AL_EMetaType type)
{
    // Value-initialised, so every field starts at zero before the head is filled in.
    auto* record = new (std::nothrow) Record_t{};
    if (record) {
        record->tMeta.eType = type;
        record->tMeta.MetaDestroy = &DestroyRecord<Record_t>;
        record->tMeta.MetaClone = &CloneRecord<Record_t>;
    }
    return record;
}

bool DestroyStream(AL_TMetaData* meta)
{
    auto* record = reinterpret_cast<AL_TStreamMetaData*>(meta);
    // The array delete matches the new[] in AL_StreamMetaData_Create.
    delete[] record->pSections;
    delete record;
    return true;
}

AL_TMetaData* CloneStream(AL_TMetaData* meta)
{
    const auto* source = reinterpret_cast<AL_TStreamMetaData*>(meta);
    // Built through the create function, so the copy owns a fresh array of the same capacity.
    AL_TStreamMetaData* copy = AL_StreamMetaData_Create(source->uMaxNumSection);
    if (copy) {
        copy->uNumSection = source->uNumSection;
        // Copies the whole capacity, used or not. A capacity of 0 copies nothing, even though one
        // entry was allocated.
        std::memcpy(copy->pSections, source->pSections, sizeof(AL_TStreamSection) * source->uMaxNumSection);
    }
    return copy ? &copy->tMeta : nullptr;
}

bool DestroyHandles(AL_TMetaData* meta)
{
    auto* record = reinterpret_cast<AL_THandleMetaData*>(meta);
    delete[] record->pHandles;
    delete record;
    return true;
}

AL_TMetaData* CloneHandles(AL_TMetaData* meta)
{
    const auto* source = reinterpret_cast<AL_THandleMetaData*>(meta);
    // Same capacity and handle size, so the byte count copied below fits the new array.
    AL_THandleMetaData* copy = AL_HandleMetaData_Create(source->maxHandles, source->handleSizeInBytes);
    if (copy) {
        copy->numHandles = source->numHandles;
        std::memcpy(copy->pHandles, source->pHandles,
                    static_cast<size_t>(source->maxHandles) * static_cast<size_t>(source->handleSizeInBytes));
    }
    return copy ? &copy->tMeta : nullptr;
}

AL_TPixMapMetaData* PixMap(const AL_TBuffer* buffer)
{
    return reinterpret_cast<AL_TPixMapMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PIXMAP));
}

const AL_TPlane* Plane(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPixMapMetaData* meta = PixMap(buffer);
    // A negative chunk index marks a plane as absent, which is how AL_PixMapMetaData_Create leaves
    // every plane. Ids out of range also give null.
    if (!meta || planeId < AL_PLANE_Y || planeId >= AL_PLANE_MAX_ENUM || meta->tPlanes[planeId].iChunkIdx < 0) {
        return nullptr;
    }
    return &meta->tPlanes[planeId];
}

} // namespace

extern "C" {

bool AL_MetaData_Destroy(AL_TMetaData* meta)
{
    // Null, or a head without a destroy function, returns false and frees nothing.
    return meta && meta->MetaDestroy ? meta->MetaDestroy(meta) : false;
}

AL_TMetaData* AL_MetaData_Clone(AL_TMetaData* meta)
{
    return meta && meta->MetaClone ? meta->MetaClone(meta) : nullptr;
}

AL_TPixMapMetaData* AL_PixMapMetaData_Create(AL_TDimension dimension, TFourCC fourCC)
{
    auto* meta = NewRecord<AL_TPixMapMetaData>(AL_META_TYPE_PIXMAP);
    if (meta) {
        meta->tDim = dimension;
        meta->tFourCC = fourCC;
        for (AL_TPlane& plane : meta->tPlanes) {
            // Chunk -1 marks each plane absent until AddPlane fills it.
            plane = AL_TPlane{-1, 0, 0};
        }
    }
    return meta;
}

bool AL_PixMapMetaData_AddPlane(AL_TPixMapMetaData* meta, AL_TPlane plane, AL_EPlaneId planeId)
{
    if (!meta || planeId < AL_PLANE_Y || planeId >= AL_PLANE_MAX_ENUM) {
        return false;
    }
    // Overwrites any plane already set under this id. Nothing checks that the chunk exists in a
    // buffer.
    meta->tPlanes[planeId] = plane;
    return true;
}

TFourCC AL_PixMapBuffer_GetFourCC(const AL_TBuffer* buffer)
{
    const AL_TPixMapMetaData* meta = PixMap(buffer);
    return meta ? meta->tFourCC : 0;
}

void AL_PixMapBuffer_SetFourCC(AL_TBuffer* buffer, TFourCC fourCC)
{
    if (AL_TPixMapMetaData* meta = PixMap(buffer)) {
        meta->tFourCC = fourCC;
    }
}

AL_TDimension AL_PixMapBuffer_GetDimension(const AL_TBuffer* buffer)
{
    const AL_TPixMapMetaData* meta = PixMap(buffer);
    return meta ? meta->tDim : AL_TDimension{0, 0};
}

void AL_PixMapBuffer_SetDimension(AL_TBuffer* buffer, AL_TDimension dimension)
{
    if (AL_TPixMapMetaData* meta = PixMap(buffer)) {
        meta->tDim = dimension;
    }
}

int32_t AL_PixMapBuffer_GetPlanePitch(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPlane* plane = Plane(buffer, planeId);
    // A missing plane gives pitch -1, while the offset getter gives 0 and the chunk getter gives
    // -1.
    return plane ? plane->iPitch : -1;
}

int32_t AL_PixMapBuffer_GetPlaneOffset(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPlane* plane = Plane(buffer, planeId);
    return plane ? plane->iOffset : 0;
}

int32_t AL_PixMapBuffer_GetPlaneChunkIdx(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPlane* plane = Plane(buffer, planeId);
    return plane ? plane->iChunkIdx : -1;
}

uint8_t* AL_PixMapBuffer_GetPlaneAddress(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPlane* plane = Plane(buffer, planeId);
    // Null when the plane is absent or the buffer has no data for its chunk. Otherwise the result
    // is the chunk's start plus the plane's offset.
    uint8_t* data = plane ? AL_Buffer_GetDataChunk(buffer, plane->iChunkIdx) : nullptr;
    return data ? data + plane->iOffset : nullptr;
}

AL_PADDR AL_PixMapBuffer_GetPlanePhysicalAddress(const AL_TBuffer* buffer, AL_EPlaneId planeId)
{
    const AL_TPlane* plane = Plane(buffer, planeId);
    const AL_PADDR base = plane ? AL_Buffer_GetPhysicalAddressChunk(buffer, plane->iChunkIdx) : 0;
    // A chunk physical address of 0 counts as none, so the result is 0 rather than the bare
    // offset.
    return base ? base + static_cast<AL_PADDR>(plane->iOffset) : 0;
}

AL_TStreamMetaData* AL_StreamMetaData_Create(uint16_t maxSections)
{
    auto* meta = new (std::nothrow) AL_TStreamMetaData{};
    if (!meta) {
        return nullptr;
    }
    // A capacity of 0 still allocates one entry, so a created record never has a null pSections.
    // The stored capacity stays 0, so every AddSection is refused.
    meta->pSections = new (std::nothrow) AL_TStreamSection[maxSections > 0 ? maxSections : 1]{};
    if (!meta->pSections) {
        delete meta;
        return nullptr;
    }
    meta->tMeta = AL_TMetaData{AL_META_TYPE_STREAM, &DestroyStream, &CloneStream};
    meta->uMaxNumSection = maxSections;
    return meta;
}

int AL_StreamMetaData_AddSection(AL_TStreamMetaData* meta, uint32_t offset, uint32_t length, uint32_t flags)
{
    // With capacity 2, the third add returns -1.
    if (!meta || meta->uNumSection >= meta->uMaxNumSection) {
        return -1;
    }
    meta->pSections[meta->uNumSection] = AL_TStreamSection{offset, length, flags};
    // Returns the index before incrementing, so the first section gets index 0.
    return meta->uNumSection++;
}

void AL_StreamMetaData_ClearAllSections(AL_TStreamMetaData* meta)
{
    if (meta) {
        // Only the count resets; the old entries stay and are overwritten by later adds.
        meta->uNumSection = 0;
    }
}

AL_THandleMetaData* AL_HandleMetaData_Create(int32_t maxHandles, int32_t handleSizeInBytes)
{
    // Rejects non-positive sizes before allocating; the byte count below is computed in size_t.
    if (maxHandles <= 0 || handleSizeInBytes <= 0) {
        return nullptr;
    }
    auto* meta = new (std::nothrow) AL_THandleMetaData{};
    if (!meta) {
        return nullptr;
    }
    meta->pHandles = new (std::nothrow) uint8_t[static_cast<size_t>(maxHandles) * handleSizeInBytes]{};
    if (!meta->pHandles) {
        delete meta;
        return nullptr;
    }
    meta->tMeta = AL_TMetaData{AL_META_TYPE_HANDLE, &DestroyHandles, &CloneHandles};
    meta->maxHandles = maxHandles;
    meta->handleSizeInBytes = handleSizeInBytes;
    return meta;
}

bool AL_HandleMetaData_AddHandle(AL_THandleMetaData* meta, const void* handle)
{
    if (!meta || !handle || meta->numHandles >= meta->maxHandles) {
        return false;
    }
    // Handles sit back to back, each handleSizeInBytes long, so slot n starts at n times that
    // size.
    std::memcpy(meta->pHandles + static_cast<size_t>(meta->numHandles) * meta->handleSizeInBytes, handle,
                static_cast<size_t>(meta->handleSizeInBytes));
    ++meta->numHandles;
    return true;
}

int32_t AL_HandleMetaData_GetNumHandles(const AL_THandleMetaData* meta)
{
    return meta ? meta->numHandles : 0;
}

void* AL_HandleMetaData_GetHandle(const AL_THandleMetaData* meta, int32_t index)
{
    if (!meta || index < 0 || index >= meta->numHandles) {
        return nullptr;
    }
    // Points into the record's array, so it lasts only as long as the record.
    return meta->pHandles + static_cast<size_t>(index) * meta->handleSizeInBytes;
}

AL_THDRMetaData* AL_HDRMetaData_Create(void)
{
    auto* meta = NewRecord<AL_THDRMetaData>(AL_META_TYPE_HDR);
    if (meta) {
        // Zero-initialisation would not give these codes, since unspecified is 2 for each, so they
        // are set explicitly.
        meta->eColourDescription = AL_COLOUR_DESC_UNSPECIFIED;
        meta->eTransferCharacteristics = AL_TRANSFER_CHARAC_UNSPECIFIED;
        meta->eColourMatrixCoeffs = AL_COLOUR_MAT_COEFF_UNSPECIFIED;
    }
    return meta;
}

void AL_HDRMetaData_Copy(const AL_THDRMetaData* source, AL_THDRMetaData* destination)
{
    if (!source || !destination) {
        return;
    }
    // Copies field by field, leaving the destination's head (type and operations) untouched.
    destination->eColourDescription = source->eColourDescription;
    destination->eTransferCharacteristics = source->eTransferCharacteristics;
    destination->eColourMatrixCoeffs = source->eColourMatrixCoeffs;
    destination->tHDRSEIs = source->tHDRSEIs;
}

AL_TPtsMetaData* AL_PtsMetaData_Create(uint32_t seconds, uint32_t nanoseconds, uint32_t pts90k, uint64_t pts27m)
{
    auto* meta = NewRecord<AL_TPtsMetaData>(AL_META_TYPE_PTS);
    if (meta) {
        meta->uSeconds = seconds;
        meta->uNanoseconds = nanoseconds;
        meta->uPts90k = pts90k;
        meta->uPts27m = pts27m;
    }
    return meta;
}

AL_TPtsMetaData* AL_PtsMetaData_Clone(const AL_TPtsMetaData* meta)
{
    // Rebuilds through Create, so the copy gets its own head instead of the source's.
    return meta ? AL_PtsMetaData_Create(meta->uSeconds, meta->uNanoseconds, meta->uPts90k, meta->uPts27m) : nullptr;
}

} // extern "C"
