#pragma once
// A device root for the hardware codec library: a temporary root with a sparse "/dev/mem"
// covering the codec's memory window and the encoder and decoder device nodes, and a DMA
// allocator on the encoder node, destroyed with the fixture. Also makes picture buffers in
// the layout the codec's pools give them (one chunk, luma then interleaved chroma).
#include "support/TempRoot.h"
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_buffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace TestSupport {

class CodecDmaRoot {
public:
    CodecDmaRoot();
    ~CodecDmaRoot();
    CodecDmaRoot(const CodecDmaRoot&) = delete;
    CodecDmaRoot& operator=(const CodecDmaRoot&) = delete;

    TempRoot& Root() { return m_Root; }
    AL_TAllocator* Allocator() const { return m_Allocator; }
    // Reads size bytes of the root's "/dev/mem" at a physical address through a mapping of
    // its own.
    std::string ReadPhysical(uint64_t address, size_t size) const;

    // A semi-planar picture buffer of one chunk: lines × pitch luma bytes, then chromaLines ×
    // pitch chroma bytes, with the FourCC and dimension in its pixel-map record. Released
    // with AL_Buffer_Unref.
    static std::shared_ptr<AL_TBuffer> MakePicture(AL_TAllocator* allocator, uint32_t fourCC, int32_t width,
                                                   int32_t lines, int32_t pitch, int32_t chromaLines);

private:
    TempRoot m_Root;
    AL_TAllocator* m_Allocator = nullptr;
};

} // namespace TestSupport
