#pragma once
// Encodes blocks of sound into AAC access units on FFmpeg's native AAC encoder. PutSound comes
// from the capture's thread and only queues a copy of the block; the chain's own thread
// ("SW-AudioEnc") resamples it to the configured rate and channels when it differs (a 96 kHz
// block on a 48 kHz chain keeps its speed), encodes it and delivers every access unit to the
// unit subscribers, and once a second the measured bitrate to the bitrate subscribers, both
// synchronously on that thread. The subscriber lists have their own lock; subscribers must not
// call Configure or Drain.
//
// Blocks are taken as planar 32-bit floats (format word 1 after the capture's conversion), as
// many channels as their format names, at their own rate (the configured one when they carry
// none). Codec numbers: 2 gives AAC LC in ADTS frames (0xFFF1, no CRC), 4 raw AAC LC data (the
// ring writer adds the header); any other number (12 among them) is not carried here: one
// warning, no unit, bitrate 0. Each unit carries the time stamp of the block before the one
// whose samples completed it: the encoder holds one frame back, so the writer's key (that
// stamp + 90000) finds the completing block's capture words; units that the first block
// completes carry its own stamp, units that only Drain completes the last block's. A failure
// to open the encoder logs an error and leaves the chain delivering nothing but bitrate 0.
#include "cmf/AudioAccessUnit.h"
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
struct AVPacket;

namespace Cmf {

class AudioEncodeChain {
public:
    // The configuration record of the audio services, word by word. Words 0, 3, 4 and 8 are
    // read; the others (the profile among them: always AAC LC here) are only carried.
    struct Config_t {
        uint32_t codec = AudioCodecInfo_t::CODEC_AAC_ADTS;
        uint32_t profile = 1;
        uint32_t word2 = 0;
        uint32_t sampleRate = 48000; // Hz; 0 or a rate AAC has no index for takes 48000
        uint32_t bitrate = 128000;   // bit/s; 0 takes 128000
        uint32_t word5 = 0;
        uint32_t word6 = 0;
        uint32_t word7 = 0;
        uint32_t channels = 2; // 1 or 2; any other count takes 2
        uint32_t word9 = 0;
        uint32_t word10 = 0;

        bool operator==(const Config_t&) const = default;
    };
    static_assert(sizeof(Config_t) == 11 * sizeof(uint32_t), "the services' record is eleven words");

    static constexpr uint32_t DEFAULT_SAMPLE_RATE = 48000;
    static constexpr uint32_t DEFAULT_BITRATE = 128000;

    using AccessUnitFunctor = XP::CFunctor<void(const AudioAccessUnit&)>;
    using BitrateFunctor = XP::CFunctor<void(uint64_t)>;

    AudioEncodeChain();
    // Stops and joins the chain's thread; nothing is delivered after it (Drain first to keep
    // what is queued).
    ~AudioEncodeChain();
    AudioEncodeChain(const AudioEncodeChain&) = delete;
    AudioEncodeChain& operator=(const AudioEncodeChain&) = delete;

    void Subscribe(const AccessUnitFunctor& receiver);
    void Unsubscribe(const AccessUnitFunctor& receiver);
    void SubscribeBitrate(const BitrateFunctor& receiver);
    void UnsubscribeBitrate(const BitrateFunctor& receiver);

    // Drains what an earlier configuration still holds, then opens the encoder for this one
    // and takes blocks. True when units will flow; false for a codec not carried here or an
    // encoder that could not be opened (blocks are then taken and dropped, bitrate 0).
    bool Configure(const Config_t& config);
    // The configuration as given (the defaults before the first Configure).
    Config_t GetConfig() const;
    // Queues a copy of the block. Dropped: a block without channels or samples, and any block
    // before Configure or after Drain.
    void PutSound(const Sound& sound);
    // Encodes what is queued and what the encoder holds back (the last frame may be short),
    // delivers it, and returns; nothing is delivered after it until the next Configure.
    void Drain();

private:
    struct Impl;
    struct Block_t;

    void Process(Block_t& block);
    void Flush();
    void Tick();
    // Encodes every whole frame the fifo holds; at the end also the short rest.
    void EncodeQueued(bool final);
    // Sends one frame (null: the end of the stream) and delivers every unit that comes out.
    void SendToEncoder(const AVFrame* frame);
    void Deliver(const AVPacket& packet);

    log4cpp::Category& m_Log;
    XP::CDelegate<void(const AudioAccessUnit&)> m_Units;
    XP::CDelegate<void(uint64_t)> m_Bitrates;
    std::mutex m_ControlLock; // orders Configure and Drain; never held by the chain's thread
    mutable std::mutex m_ConfigLock;
    Config_t m_Config;
    std::unique_ptr<Impl> m_Impl; // the encoder; the chain's thread alone uses it while open
};

} // namespace Cmf
