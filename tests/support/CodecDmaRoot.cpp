/*
 * Sets up a temporary device root for the codec library, with a DMA allocator on its encoder node
 * that the destructor destroys. ReadPhysical maps the sparse memory file at a given offset, and
 * MakePicture allocates one buffer holding both planes.
 */
#include "support/CodecDmaRoot.h"

#include "vendor/al/al_metadata.h"
#include "xp/CMappedMem.h"

#include <stdexcept>

namespace TestSupport {

namespace {

constexpr uint64_t MEM_FILE_SIZE = 0x880000000ULL;

} // namespace

CodecDmaRoot::CodecDmaRoot()
{
    (void)m_Root.MakeSparseFile("/dev/mem", MEM_FILE_SIZE);
    (void)m_Root.WriteFile("/dev/allegroIP", "");
    (void)m_Root.WriteFile("/dev/allegroDecodeIP", "");
    m_Allocator = AL_DmaAlloc_Create("/dev/allegroIP");
    if (!m_Allocator) {
        // Throwing from the constructor means the destructor never runs on a null allocator.
        throw std::runtime_error("no DMA allocator on the test root");
    }
}

CodecDmaRoot::~CodecDmaRoot()
{
    (void)AL_Allocator_Destroy(m_Allocator);
}

std::string CodecDmaRoot::ReadPhysical(uint64_t address, size_t size) const
{
    XP::CMappedMem mapping;
    if (!mapping.MapFile(m_Root("/dev/mem"), size, address, false)) {
        throw std::runtime_error("cannot map the test root's /dev/mem");
    }
    // The bytes are copied out before the mapping goes out of scope.
    return std::string(reinterpret_cast<const char*>(mapping.GetPointer()), size);
}

std::shared_ptr<AL_TBuffer> CodecDmaRoot::MakePicture(AL_TAllocator* allocator, uint32_t fourCC, int32_t width,
                                                      int32_t lines, int32_t pitch, int32_t chromaLines)
{
    const size_t lumaSize = static_cast<size_t>(pitch) * static_cast<size_t>(lines);
    // For example, pitch 2048, 1080 lines and 540 chroma lines give 2,211,840 luma bytes and
    // 3,317,760 in all, with the UV plane at offset 2,211,840.
    const size_t size = lumaSize + static_cast<size_t>(pitch) * static_cast<size_t>(chromaLines);
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(allocator, size, nullptr);
    AL_TPixMapMetaData* meta = AL_PixMapMetaData_Create(AL_TDimension{width, lines}, fourCC);
    if (!buffer || !meta) {
        throw std::runtime_error("cannot make a picture buffer");
    }
    (void)AL_PixMapMetaData_AddPlane(meta, AL_TPlane{0, 0, pitch}, AL_PLANE_Y);
    (void)AL_PixMapMetaData_AddPlane(meta, AL_TPlane{0, static_cast<int32_t>(lumaSize), pitch}, AL_PLANE_UV);
    (void)AL_Buffer_AddMetaData(buffer, &meta->tMeta);
    return std::shared_ptr<AL_TBuffer>(buffer, &AL_Buffer_Unref);
}

} // namespace TestSupport
