#pragma once
// The hardware decoder's pool of display buffers, built once per stream when the decoder has
// found its resolution: one chunk per buffer holding every plane of the decoder's picture
// format at the decoder's minimum pitch, at least the decoder's reorder depth + 2 buffers.
// When the codec memory cannot hold them all, the pool shrinks to what 95 % of the free codec
// memory ("CmaFree") holds and is tried once more. Each buffer is filled with 0xDE, given an
// HDR record and handed to the decoder, which then holds the only reference. Belongs to the
// decoder's resolution callback; not thread-safe on its own.
#include "vendor/al/PixMapBufPool.h"
#include "vendor/al/al_decoder.h"

#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

class VcuDecoderSinkPool {
public:
    struct Request_t {
        AL_TStreamSettings stream{};
        int bufferNumber = 0;
        uint32_t minCount = 0;
        AL_EFbStorageMode storageMode = AL_FB_RASTER;
        bool compressed = false;
    };

    explicit VcuDecoderSinkPool(const std::string& logCategory);
    VcuDecoderSinkPool(const VcuDecoderSinkPool&) = delete;
    VcuDecoderSinkPool& operator=(const VcuDecoderSinkPool&) = delete;

    // 0 with every buffer handed to the decoder, or 0x87 with the pool left empty.
    AL_ERR Build(AL_TAllocator* allocator, AL_HDecoder decoder, const Request_t& request);
    bool IsInitialised() const { return m_Initialised; }
    uint32_t Count() const { return m_Count; }
    uint32_t FrameSize() const { return m_FrameSize; }
    TFourCC FourCC() const { return m_FourCC; }
    void Uninit();

private:
    uint32_t Layout(const Request_t& request);
    void HandOver(AL_HDecoder decoder);

    log4cpp::Category& m_Log;
    PixMapBufPool m_Pool;
    bool m_Initialised = false;
    uint32_t m_Count = 0;
    uint32_t m_FrameSize = 0;
    TFourCC m_FourCC = 0;
};
