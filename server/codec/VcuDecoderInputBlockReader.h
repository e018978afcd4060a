#pragma once
// What the decoder's stream ring input does with one 1024-byte block the logic wrote: it
// reads the 16-byte big-endian header, checks the continuity counter, derives the codec and
// GOP mode from the payload type, watches frame timing, and hands the payload on as
// fragments, one per block or, with the assemble switch, one per unit in a 4 MiB assembly
// buffer. It also measures the incoming bit rate and reports the end of the stream.
//
// Only the ring reader's thread calls it (subscriptions aside, which the delegates guard);
// every subscriber is called synchronously on that thread. Three values are shared by the
// whole process, as the frame timing of the logic is: the continuity-warning flag, the
// previous block's marker and the start of the current frame.
//
// A unit too long for the assembly buffer is dropped with its remaining blocks up to the next
// unit end ("copy nalu fragment overflow", once per unit), and reading goes on. A block or unit
// without payload gives no fragment: the hardware decoder takes an empty one as the end of
// the stream.
#include "cmf/BitrateCalculator.h"
#include "cmf/Fragment.h"
#include "codec/VcuCodecTypes.h"
#include "codec/VcuDecoderInputConfig.h"
#include "xp/CDelegate.h"
#include "xp/CLogLimiter.h"
#include "xp/CPtrRef.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace log4cpp {
class Category;
}

class VcuDecoderInputBlockReader {
public:
    static constexpr uint32_t BLOCK_SIZE = 1024;
    static constexpr uint32_t HEADER_SIZE = 16;
    static constexpr uint32_t MAX_PAYLOAD = BLOCK_SIZE - HEADER_SIZE;
    static constexpr uint32_t ASSEMBLY_SIZE = 0x400000;

    struct Header_t {
        uint32_t ntpSeconds = 0;
        uint32_t ntpNanoseconds = 0;
        uint32_t rtpTime = 0;
        uint32_t size = 0; // the 12-bit field as written
        bool endOfStream = false;
        bool marker = false;
        uint8_t payloadType = 0;
        uint8_t counter = 0;
        uint8_t cut = 0;
    };

    // The logic's 90 kHz media clock, latched now.
    using Clock90k_t = std::function<uint32_t()>;

    VcuDecoderInputBlockReader(log4cpp::Category& log, Clock90k_t clock90k);
    VcuDecoderInputBlockReader(const VcuDecoderInputBlockReader&) = delete;
    VcuDecoderInputBlockReader& operator=(const VcuDecoderInputBlockReader&) = delete;

    static Header_t ParseHeader(const uint8_t* block);
    static HcCodec_e CodecOf(uint8_t payloadType);
    static HcStreamGopMode_e GopModeOf(uint8_t payloadType);

    // Processes the block at ring index (its 1024 bytes at block); false when the batch ends
    // here (end of stream). The caller consumes the block either way.
    bool Process(const uint8_t* block, uint32_t index, const VcuDecodeInputConfig_t& config);
    // A new start: last codec and GOP mode, continuity counter and logged block count 0; a
    // partly assembled unit is dropped.
    void Restart();
    // When a rate was reported: forgets it and reports 0.
    void ResetInputBitrate();
    // Test-only: clears the process-wide flag, marker and frame start.
    static void ResetProcessState();

    XP::CDelegate<void(const HcCodec_e&)>& CodecReceivers() { return m_CodecReceivers; }
    XP::CDelegate<void(const HcStreamGopMode_e&)>& GopModeReceivers() { return m_GopModeReceivers; }
    XP::CDelegate<void(const Cmf::Fragment&)>& FragmentReceivers() { return m_FragmentReceivers; }
    XP::CDelegate<void(uint64_t)>& BitrateReceivers() { return m_BitrateReceivers; }
    XP::CDelegate<void()>& EndOfStreamReceivers() { return m_EndOfStreamReceivers; }

private:
    void CheckContinuity(const Header_t& header, uint32_t index);
    void TakePayloadType(uint8_t payloadType);
    void LogBlock(const Header_t& header, uint32_t index, uint32_t logFreq);
    uint32_t TimeFrame(const Header_t& header, const VcuDecodeInputConfig_t& config);
    void CheckDelay(uint32_t local90k, uint32_t rtpTime, const VcuDecodeInputConfig_t& config);
    void Assemble(const uint8_t* payload, uint32_t length, uint8_t cut, uint32_t timeStamp);
    void CountBytes(uint32_t length);

    log4cpp::Category& m_Log;
    Clock90k_t m_Clock90k;
    XP::CDelegate<void(const HcCodec_e&)> m_CodecReceivers;
    XP::CDelegate<void(const HcStreamGopMode_e&)> m_GopModeReceivers;
    XP::CDelegate<void(const Cmf::Fragment&)> m_FragmentReceivers;
    XP::CDelegate<void(uint64_t)> m_BitrateReceivers;
    XP::CDelegate<void()> m_EndOfStreamReceivers;

    HcCodec_e m_LastCodec = HC_CODEC_NONE;
    HcStreamGopMode_e m_LastGopMode = HC_STREAM_GOP_MODE_NONE;
    uint8_t m_LastCounter = 0;
    uint64_t m_LoggedBlocks = 0;
    Cmf::BitrateCalculator m_Bitrate;
    uint64_t m_LastBitrateTime = 0;
    uint64_t m_LastBitrate = 0;
    XP::CPtrRef<uint8_t> m_Assembly;
    size_t m_Assembled = 0;
    bool m_DroppingUnit = false;
    XP::CLogLimiter m_TimingWarnings;
};
