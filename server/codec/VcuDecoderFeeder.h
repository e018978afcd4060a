#pragma once
// How the hardware decoder's thread hands one packet to the codec library: into a source
// buffer from the pool (waiting for one), stamped with the packet's time so that the picture
// decoded from it gets it back, and pushed as a whole access unit or as a fragment. A packet
// larger than a source buffer is dropped and the buffer goes back to the pool; a pool shut
// while waiting ends the feeding instead of throwing through the thread. Decode thread only.
#include "codec/VcuDecoderPacketQueue.h"
#include "vendor/al/BaseBufPool.h"
#include "vendor/al/al_decoder.h"

#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

class VcuDecoderFeeder {
public:
    enum Result_e { RESULT_PUSHED, RESULT_DROPPED, RESULT_POOL_SHUT };

    explicit VcuDecoderFeeder(const std::string& logCategory);
    VcuDecoderFeeder(const VcuDecoderFeeder&) = delete;
    VcuDecoderFeeder& operator=(const VcuDecoderFeeder&) = delete;

    // stamp: give the buffer the packet's time stamp (every latency mode but 5).
    Result_e Feed(BaseBufPool& sources, AL_HDecoder decoder, const VcuPacket_t& packet, bool stamp);

private:
    void Stamp(AL_TBuffer* buffer, const VcuPacket_t& packet);

    log4cpp::Category& m_Log;
};
