/*
 * Copies one packet into a source buffer from the pool, optionally attaches the packet's 90 kHz
 * time as PTS metadata, and pushes the buffer to the decoder as a whole access unit or as a
 * fragment. Feed reports which of the three outcomes happened, and every path that obtained a
 * buffer drops the feeder's reference before returning.
 */
#include "codec/VcuDecoderFeeder.h"

#include "vendor/al/al_metadata.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstring>

namespace {

constexpr uint8_t kWholeAccessUnit = AL_STREAM_BUF_FLAG_ENDOFSLICE | AL_STREAM_BUF_FLAG_ENDOFFRAME;

} // namespace

VcuDecoderFeeder::VcuDecoderFeeder(const std::string& logCategory)
    : m_Log(log4cpp::Category::getInstance(logCategory))
{
}

VcuDecoderFeeder::Result_e VcuDecoderFeeder::Feed(BaseBufPool& sources, AL_HDecoder decoder,
                                                  const VcuPacket_t& packet, bool stamp)
{
    // Block mode waits for a free buffer, so a null result is taken to mean the pool was shut.
    AL_TBuffer* buffer = sources.GetBuffer(AL_BUF_MODE_BLOCK);
    if (!buffer) {
        SW_LOG_ERROR(m_Log, "bufpool_decommited_error: source pool shut, %zu bytes dropped", packet.data.size());
        return RESULT_POOL_SHUT;
    }
    const size_t capacity = AL_Buffer_GetSize(buffer);
    if (capacity < packet.data.size()) {
        SW_LOG_ERROR(m_Log, "AU size %ld is more than the decoder input buffer size %ld",
                     static_cast<long>(packet.data.size()), static_cast<long>(capacity));
        AL_Buffer_Unref(buffer);
        return RESULT_DROPPED;
    }
    // An empty packet copies nothing but is still pushed, with size 0.
    if (!packet.data.empty()) {
        std::memcpy(AL_Buffer_GetData(buffer), packet.data.data(), packet.data.size());
    }
    if (stamp) {
        Stamp(buffer, packet);
    }
    const uint8_t flags = packet.isAu ? kWholeAccessUnit : 0;
    // A refused push is only logged. The result is still RESULT_PUSHED, and the reference is
    // dropped below either way.
    if (!AL_Decoder_PushStreamBuffer(decoder, buffer, packet.data.size(), flags)) {
        SW_LOG_ERROR(m_Log, "VCU Decode failed, flags %x, isAu %d", flags, packet.isAu ? 1 : 0);
    }
    AL_Buffer_Unref(buffer);
    return RESULT_PUSHED;
}

void VcuDecoderFeeder::Stamp(AL_TBuffer* buffer, const VcuPacket_t& packet)
{
    const auto base = static_cast<uint32_t>(packet.pts.GetBase());
    // An existing PTS entry is overwritten in place. Otherwise a new one is created and attached,
    // and it is destroyed again if attaching fails. Only the 90 kHz field carries the packet's
    // base time.
    auto* pts = reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS));
    if (pts) {
        pts->uSeconds = 0;
        pts->uNanoseconds = 0;
        pts->uPts27m = 0;
        pts->uPts90k = base;
        return;
    }
    pts = AL_PtsMetaData_Create(0, 0, base, 0);
    if (pts && AL_Buffer_AddMetaData(buffer, &pts->tMeta)) {
        SW_LOG_DEBUG(m_Log, "Create PTS meta data success");
        return;
    }
    if (pts) {
        pts->tMeta.MetaDestroy(&pts->tMeta);
    }
    SW_LOG_ERROR(m_Log, "Create PTS meta data failed");
}
