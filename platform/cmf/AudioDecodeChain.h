#pragma once
// Decodes AAC frames in ADTS into blocks of sound on FFmpeg's native AAC decoder. PutFragment
// comes from the ring reader's thread and only queues a copy of the bytes; the chain's own
// thread ("SW-AudioDec") decodes them and delivers, synchronously on that thread, each decoded
// block to the sound subscribers, the stream's description to the info subscribers (on the
// first block and whenever the rate or channel count changes) and, once a second, the measured
// bitrate to the bitrate subscribers. The subscriber lists have their own lock; subscribers must
// not call SetCodec or Drain.
//
// Blocks are format word 1: two planar 32-bit float channels at the stream's rate, stamped
// with the time stamp of the fragment they came from. A stream of another channel count is
// remixed to two (a mono stream gives two equal channels) while the info subscribers hear its
// own count; decoded AAC reports bits code 3. Codec 2 is decoded; any other number (12 among
// them) is not carried here: one warning, nothing delivered, bitrate 0. An empty fragment
// delivers nothing; bytes that are not ADTS frames, or that the decoder refuses, deliver
// nothing and log one error until a fragment decodes again.
#include "cmf/AudioCodecInfo.h"
#include "cmf/Fragment.h"
#include "cmf/Sound.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace log4cpp {
class Category;
}

struct AVFrame;

namespace Cmf {

class AudioDecodeChain {
public:
    using SoundFunctor = XP::CFunctor<void(const Sound&)>;
    using InfoFunctor = XP::CFunctor<void(const AudioCodecInfo_t&)>;
    using BitrateFunctor = XP::CFunctor<void(uint64_t)>;

    AudioDecodeChain();
    // Stops and joins the chain's thread; nothing is delivered after it (Drain first to keep
    // what is queued).
    ~AudioDecodeChain();
    AudioDecodeChain(const AudioDecodeChain&) = delete;
    AudioDecodeChain& operator=(const AudioDecodeChain&) = delete;

    void SubscribeSound(const SoundFunctor& receiver);
    void UnsubscribeSound(const SoundFunctor& receiver);
    void SubscribeInfo(const InfoFunctor& receiver);
    void UnsubscribeInfo(const InfoFunctor& receiver);
    void SubscribeAudioBitrate(const BitrateFunctor& receiver);
    void UnsubscribeAudioBitrate(const BitrateFunctor& receiver);

    // Drains what an earlier codec still holds, then opens the decoder for this codec number
    // and takes fragments. True when blocks will flow; false for a codec not carried here or a
    // decoder that could not be opened (fragments are then taken and dropped, bitrate 0).
    bool SetCodec(uint32_t codec);
    // Queues a copy of the fragment's bytes. Dropped before SetCodec and after Drain.
    void PutFragment(const Fragment& fragment);
    // Decodes and delivers what is queued, then returns; nothing is delivered after it until
    // the next SetCodec.
    void Drain();

private:
    struct Impl;
    struct Item_t;

    void Process(Item_t& item);
    void Flush();
    void Tick();
    // Sends one frame's bytes (null: the end) and delivers every block that comes out; false
    // when the decoder refused them.
    bool Decode(const uint8_t* data, size_t size, const Pcr& pts);
    void Deliver(const AVFrame& frame, const Pcr& pts);

    log4cpp::Category& m_Log;
    XP::CDelegate<void(const Sound&)> m_Sounds;
    XP::CDelegate<void(const AudioCodecInfo_t&)> m_Infos;
    XP::CDelegate<void(uint64_t)> m_Bitrates;
    std::mutex m_ControlLock;     // orders SetCodec and Drain; never held by the chain's thread
    std::unique_ptr<Impl> m_Impl; // the decoder; the chain's thread alone uses it while open
};

} // namespace Cmf
