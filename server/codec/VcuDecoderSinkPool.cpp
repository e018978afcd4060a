/*
 * Lays out one buffer's planes from the stream settings, sizes the pool, and hands every buffer it
 * gets to the decoder. Build calls Layout first and records the frame size. If the pool cannot be
 * initialised, Build shrinks the count from the free codec memory and retries once. Uninit
 * releases the pool only after a successful Build.
 */
#include "codec/VcuDecoderSinkPool.h"

#include "codec/VcuConversions.h"
#include "codec/VcuDecoderRules.h"
#include "vendor/al/al_format.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <vector>

VcuDecoderSinkPool::VcuDecoderSinkPool(const std::string& logCategory)
    : m_Log(log4cpp::Category::getInstance(logCategory))
{
}

uint32_t VcuDecoderSinkPool::Layout(const Request_t& request)
{
    const AL_TStreamSettings& stream = request.stream;
    const auto bitDepth = static_cast<uint8_t>(stream.iBitDepth);
    AL_TPicFormat format = AL_GetDecPicFormat(stream.eChroma, bitDepth, request.storageMode, request.compressed);
    const int32_t minPitch = AL_Decoder_GetMinPitch(stream.tDim.iWidth, bitDepth, request.storageMode);
    const TFourCC fourCC = AL_GetDecFourCC(format);
    m_FourCC = fourCC;
    m_Pool.SetFormat(stream.tDim, fourCC);
    // The pool is cleared before its single chunk is added, so it never keeps a previous layout.
    m_Pool.ClearChunks();

    AL_EPlaneId ids[AL_PLANE_MAX_ENUM] = {};
    const int count = AL_Plane_GetBufferPixelPlanes(format, ids);
    std::vector<AL_TPlaneDescription> planes;
    uint32_t size = 0;
    for (int i = 0; i < count; ++i) {
        // Luma uses the minimum pitch and chroma uses the pitch derived from it for the fourCC.
        const int32_t pitch = ids[i] == AL_PLANE_Y ? minPitch : AL_GetChromaPitch(fourCC, minPitch);
        // Each plane starts where the previous planes end: luma at 0, chroma at the luma size.
        planes.push_back({ids[i], static_cast<int32_t>(size), pitch});
        size += AL_DecGetAllocSize_Frame_PixPlane(&format, stream.tDim, pitch, ids[i]);
    }
    m_Pool.AddChunk(size, planes);
    return size;
}

AL_ERR VcuDecoderSinkPool::Build(AL_TAllocator* allocator, AL_HDecoder decoder, const Request_t& request)
{
    m_FrameSize = Layout(request);
    // A bufferNumber of 4 asks for 6 buffers, and a minCount of 8 raises that to 8; a bufferNumber
    // below -2 clamps to 0 before minCount applies.
    const auto wanted = static_cast<uint32_t>(std::max(request.bufferNumber + 2, 0));
    m_Count = std::max(wanted, request.minCount);
    if (!m_Pool.Init(allocator, m_Count, "dec_sink_buf")) {
        SW_LOG_ERROR(m_Log, "SinkBufPool init failed %d x %d(%d)", static_cast<int>(m_FrameSize),
                     static_cast<int>(m_Count), request.bufferNumber);
        const uint32_t freeKb = GetCmaFreeSizeFromSystem();
        // This returns m_Count unchanged when the need fits or the frame size is 0; the retry then
        // uses the same count.
        const uint32_t shrunk = VcuDecoderShrunkSinkCount(freeKb, m_FrameSize, m_Count);
        if (shrunk != m_Count) {
            SW_LOG_ERROR(m_Log, "Cma memory not enough, need: %uKB, free: %uKB",
                         static_cast<uint32_t>(static_cast<uint64_t>(m_FrameSize) * m_Count / 1024), freeKb);
            m_Count = shrunk;
        }
        // An empty pool would leave the decoder nothing to show pictures in.
        if (m_Count == 0 || !m_Pool.Init(allocator, m_Count, "dec_sink_buf")) {
            SW_LOG_ERROR(m_Log, "SinkBufPool init failed again %d x %d(%d)", static_cast<int>(m_FrameSize),
                         static_cast<int>(m_Count), request.bufferNumber);
            // This leaves Uninit with nothing to release.
            m_Initialised = false;
            return AL_ERR_NO_MEMORY;
        }
    }
    SW_LOG_DEBUG(m_Log, "Init sink buf pool: %d x %d(%d)", static_cast<int>(m_FrameSize), static_cast<int>(m_Count),
                 request.bufferNumber);
    m_Initialised = true;
    HandOver(decoder);
    return AL_SUCCESS;
}

void VcuDecoderSinkPool::HandOver(AL_HDecoder decoder)
{
    for (uint32_t i = 0; i < m_Count; ++i) {
        // Non-blocking, so the loop stops early if the pool yields fewer buffers than m_Count;
        // m_Count itself stays unchanged.
        AL_TBuffer* buffer = m_Pool.GetBuffer(AL_BUF_MODE_NONBLOCK);
        if (!buffer) {
            break;
        }
        AL_Buffer_MemSet(buffer, 0xDE);
        // A record is added only when the buffer has none; if adding fails, the record is
        // destroyed here because the buffer did not take it.
        if (!AL_Buffer_GetMetaData(buffer, AL_META_TYPE_HDR)) {
            AL_THDRMetaData* hdr = AL_HDRMetaData_Create();
            if (hdr && !AL_Buffer_AddMetaData(buffer, &hdr->tMeta)) {
                hdr->tMeta.MetaDestroy(&hdr->tMeta);
            }
        }
        AL_Decoder_PutDisplayPicture(decoder, buffer);
        // Drops the reference that GetBuffer returned once the decoder has been given the buffer.
        AL_Buffer_Unref(buffer);
    }
}

void VcuDecoderSinkPool::Uninit()
{
    if (m_Initialised) {
        m_Pool.Uninit();
        m_Initialised = false;
    }
}
