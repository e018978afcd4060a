/*
 * Turns one ring block into events. Process parses the header; an end-of-stream block is reported
 * and stops there. For any other block it checks the counter, reports codec and GOP changes, logs
 * every n-th block, times the frame, passes the payload on and counts its bytes. Payloads go out
 * as one fragment per block, or through Assemble, which gathers them until a block whose cut flag
 * ends a unit. The last counter, codec, GOP mode, bit rate and assembly are kept per object, while
 * frame timing lives in process-wide atomics.
 */
#include "codec/VcuDecoderInputBlockReader.h"

#include "xp/CSlice.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Block header, big-endian: bytes 0-3 NTP seconds, 4-7 NTP nanoseconds, 8-11 RTP time
// (90 kHz); byte 12 and the high nibble of 13 the 12-bit size; bit 0 of 13 end of stream;
// byte 14 marker (bit 7) and payload type; byte 15 counter (bits 7-2) and cut flags.
constexpr uint32_t END_OF_STREAM_BIT = 0x01;
constexpr uint32_t MARKER_BIT = 0x80;
constexpr uint32_t PAYLOAD_TYPE_MASK = 0x7F;
constexpr uint32_t CUT_MASK = 0x03;
constexpr uint32_t COUNTER_MODULO = 64;
// Cut flags 0 (a unit in one block) and 3 (its last block) end a unit.
constexpr uint8_t CUT_SINGLE = 0;
constexpr uint8_t CUT_LAST = 3;

constexpr uint8_t PT_AVC_GOP_1 = 96;
constexpr uint8_t PT_HEVC_GOP_1 = 97;
constexpr uint8_t PT_AVC_GOP_2 = 98;
constexpr uint8_t PT_HEVC_GOP_2 = 99;

constexpr uint64_t BITRATE_PERIOD_US = 1000000;
constexpr uint32_t TIMING_WARN_INTERVAL_S = 10;

// The logic's frame timing is one for the whole process, so its trackers are too.
std::atomic<bool> g_CounterWarned{false};
std::atomic<bool> g_PreviousMarker{false};
std::atomic<uint64_t> g_FrameStartUs{0};
std::atomic<uint32_t> g_FrameStart90k{0};

uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

bool EndsUnit(uint8_t cut)
{
    return cut == CUT_SINGLE || cut == CUT_LAST;
}

} // namespace

VcuDecoderInputBlockReader::VcuDecoderInputBlockReader(log4cpp::Category& log, Clock90k_t clock90k)
    : m_Log(log), m_Clock90k(std::move(clock90k)), m_Assembly(ASSEMBLY_SIZE), m_TimingWarnings(TIMING_WARN_INTERVAL_S)
{
}

VcuDecoderInputBlockReader::Header_t VcuDecoderInputBlockReader::ParseHeader(const uint8_t* block)
{
    Header_t h;
    h.ntpSeconds = Be32(block);
    h.ntpNanoseconds = Be32(block + 4);
    h.rtpTime = Be32(block + 8);
    // The size spans byte 12 and the high nibble of byte 13. Example: bytes 0x12 and 0x35 give
    // 0x120 | 0x3 = 291, and the low bit of 0x35 also marks end of stream.
    h.size = static_cast<uint32_t>(block[12]) << 4 | block[13] >> 4;
    h.endOfStream = (block[13] & END_OF_STREAM_BIT) != 0;
    h.marker = (block[14] & MARKER_BIT) != 0;
    h.payloadType = static_cast<uint8_t>(block[14] & PAYLOAD_TYPE_MASK);
    h.counter = static_cast<uint8_t>(block[15] >> 2);
    h.cut = static_cast<uint8_t>(block[15] & CUT_MASK);
    return h;
}

HcCodec_e VcuDecoderInputBlockReader::CodecOf(uint8_t payloadType)
{
    switch (payloadType) {
    case PT_AVC_GOP_1:
    case PT_AVC_GOP_2: return HC_CODEC_AVC;
    case PT_HEVC_GOP_1:
    case PT_HEVC_GOP_2: return HC_CODEC_HEVC;
    default: return HC_CODEC_NONE;
    }
}

HcStreamGopMode_e VcuDecoderInputBlockReader::GopModeOf(uint8_t payloadType)
{
    switch (payloadType) {
    case PT_AVC_GOP_1:
    case PT_HEVC_GOP_1: return HC_STREAM_GOP_MODE_1;
    case PT_AVC_GOP_2:
    case PT_HEVC_GOP_2: return HC_STREAM_GOP_MODE_2;
    default: return HC_STREAM_GOP_MODE_NONE;
    }
}

void VcuDecoderInputBlockReader::ResetProcessState()
{
    g_CounterWarned = false;
    g_PreviousMarker = false;
    g_FrameStartUs = 0;
    g_FrameStart90k = 0;
}

void VcuDecoderInputBlockReader::Restart()
{
    m_LastCodec = HC_CODEC_NONE;
    m_LastGopMode = HC_STREAM_GOP_MODE_NONE;
    m_LastCounter = 0;
    m_LoggedBlocks = 0;
    // The blocks after the part of a unit read before a stop were cleared from the ring.
    m_Assembled = 0;
    m_DroppingUnit = false;
}

bool VcuDecoderInputBlockReader::Process(const uint8_t* block, uint32_t index, const VcuDecodeInputConfig_t& config)
{
    const Header_t header = ParseHeader(block);
    // An end-of-stream block is handled alone: there is no counter check, no payload and no byte
    // count, and returning false ends the caller's batch.
    if (header.endOfStream) {
        m_EndOfStreamReceivers.Fire();
        return false;
    }
    CheckContinuity(header, index);
    TakePayloadType(header.payloadType);
    LogBlock(header, index, config.logFreq);
    // The 12-bit size can reach 4095, more than a block holds, so the payload is capped at 1008
    // bytes.
    const uint32_t length = std::min(header.size, MAX_PAYLOAD);
    const uint32_t timeStamp = TimeFrame(header, config);
    const uint8_t* payload = block + HEADER_SIZE;
    if (config.assemble) {
        Assemble(payload, length, header.cut, timeStamp);
    } else if (length != 0) {
        m_FragmentReceivers.Fire(Cmf::Fragment(XP::CByteSlice(payload, length), Cmf::Pcr(timeStamp, 0)));
    }
    CountBytes(length);
    return true;
}

void VcuDecoderInputBlockReader::CheckContinuity(const Header_t& header, uint32_t index)
{
    // The 6-bit counter wraps at 64, so after 63 the next in-order value is 0; after 5, a value of
    // 7 warns. Because the flag is process-wide, a run of broken counters gives one warning until
    // an in-order counter clears the flag.
    if ((m_LastCounter + 1u) % COUNTER_MODULO == header.counter) {
        g_CounterWarned = false;
    } else if (!g_CounterWarned.exchange(true)) {
        SW_LOG_WARN(m_Log, "cc error old %d new %d, rd addr %08x", m_LastCounter, header.counter, index * BLOCK_SIZE);
    }
    m_LastCounter = header.counter;
}

void VcuDecoderInputBlockReader::TakePayloadType(uint8_t payloadType)
{
    const HcStreamGopMode_e gopMode = GopModeOf(payloadType);
    // A change is only taken while someone is subscribed. Otherwise the old value is kept, so the
    // first block after a subscription reports the current value. A codec change also restarts the
    // bit-rate measurement.
    if (gopMode != m_LastGopMode && m_GopModeReceivers.Count() != 0) {
        m_LastGopMode = gopMode;
        m_GopModeReceivers.Fire(gopMode);
    }
    const HcCodec_e codec = CodecOf(payloadType);
    if (codec != m_LastCodec && m_CodecReceivers.Count() != 0) {
        m_LastCodec = codec;
        m_CodecReceivers.Fire(codec);
        ResetInputBitrate();
    }
}

void VcuDecoderInputBlockReader::LogBlock(const Header_t& h, uint32_t index, uint32_t logFreq)
{
    // The counter is incremented before the test, so logFreq 100 logs blocks 100, 200 and so on. A
    // logFreq of 0 turns logging off without counting.
    if (logFreq == 0 || ++m_LoggedBlocks % logFreq != 0) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "rd addr %08x, cc %02x, pt %02x, size %u, cut %x, ntp_s %u, ntp_nsec %u, ts %u, codec %u",
                 index * BLOCK_SIZE, h.counter, h.payloadType, h.size, h.cut, h.ntpSeconds, h.ntpNanoseconds, h.rtpTime,
                 static_cast<unsigned>(CodecOf(h.payloadType)));
}

uint32_t VcuDecoderInputBlockReader::TimeFrame(const Header_t& header, const VcuDecodeInputConfig_t& config)
{
    const uint64_t now = XP::Time::GetTicks1M();
    // A block without a marker that follows a block with one starts a new frame: its local 90 kHz
    // time and its wall time are latched, and the delay is checked. The marker block that ends the
    // frame is then measured against that start.
    if (g_PreviousMarker.load() && !header.marker) {
        const uint32_t local = m_Clock90k ? m_Clock90k() : 0;
        g_FrameStartUs = now;
        g_FrameStart90k = local;
        CheckDelay(local, header.rtpTime, config);
    } else if (header.marker && config.frameDurationMaxTolerance != 0 &&
               now - g_FrameStartUs.load() >= config.frameDurationMaxTolerance) {
        SW_LOG_WARN_LIMITED(m_Log, m_TimingWarnings, "Frame duration %luus is greater than max tolerance %u",
                            static_cast<unsigned long>(now - g_FrameStartUs.load()), config.frameDurationMaxTolerance);
    }
    g_PreviousMarker = header.marker;
    // In local mode every block of a frame carries the latched start, which stays 0 until a marker
    // block has been followed by a new frame. Otherwise each block carries its own RTP time.
    return config.localTimestampEnable == VcuDecodeInputConfig_t::LOCAL_TIMESTAMP_ON ? g_FrameStart90k.load()
                                                                                     : header.rtpTime;
}

void VcuDecoderInputBlockReader::CheckDelay(uint32_t local90k, uint32_t rtpTime, const VcuDecodeInputConfig_t& config)
{
    if (config.delayTarget == 0) {
        return;
    }
    // The 90 kHz difference is divided by 90 in whole steps and scaled to microseconds. Example:
    // 9000 ticks give 9000 / 2 / 45 = 100, times 1000 = 100000 us; any difference under 90 ticks
    // gives 0.
    const uint32_t delay = (local90k - rtpTime) / 2 / 45 * 1000;
    // Signed bounds: a tolerance above the target must not wrap the lower bound round.
    const int64_t target = config.delayTarget;
    const int64_t tolerance = config.delayTolerance;
    if (delay > target + tolerance || delay < target - tolerance) {
        SW_LOG_WARN_LIMITED(m_Log, m_TimingWarnings, "Frame cur90kTs %u, frame90kTs %u, delay %uus", local90k, rtpTime,
                            delay);
    }
}

void VcuDecoderInputBlockReader::Assemble(const uint8_t* payload, uint32_t length, uint8_t cut, uint32_t timeStamp)
{
    if (m_DroppingUnit) {
        // The rest of a unit that overflowed: dropped up to and with its last block.
        m_DroppingUnit = !EndsUnit(cut);
        return;
    }
    // On overflow the bytes gathered so far are discarded. If this block also ends the unit,
    // nothing more is dropped; otherwise the following blocks are dropped up to and including the
    // unit's end. Example: 4194000 gathered plus 1008 exceeds 4194304.
    if (m_Assembled + length > ASSEMBLY_SIZE) {
        SW_LOG_ERROR(m_Log, "copy nalu fragment overflow");
        m_Assembled = 0;
        m_DroppingUnit = !EndsUnit(cut);
        return;
    }
    std::memcpy(m_Assembly.Get() + m_Assembled, payload, length);
    m_Assembled += length;
    if (EndsUnit(cut)) {
        // A unit that gathered no bytes fires nothing, and the assembly restarts at 0 in either
        // case.
        if (m_Assembled != 0) {
            m_FragmentReceivers.Fire(Cmf::Fragment(m_Assembly.Get(), m_Assembled, Cmf::Pcr(timeStamp, 0)));
        }
        m_Assembled = 0;
    }
}

void VcuDecoderInputBlockReader::CountBytes(uint32_t length)
{
    m_Bitrate.AddBytes(length);
    const uint64_t now = XP::Time::GetTicks1M();
    // A rate is reported only when more than 1000000 us have passed since the last report, so
    // blocks in between only add their bytes.
    if (now - m_LastBitrateTime > BITRATE_PERIOD_US) {
        m_LastBitrate = m_Bitrate.CalculateBitrate();
        m_BitrateReceivers.Fire(m_LastBitrate);
        m_LastBitrateTime = now;
    }
}

void VcuDecoderInputBlockReader::ResetInputBitrate()
{
    // Skipping when the rate is already 0 makes repeated resets report 0 only once. Setting the
    // report time makes the next regular report come a full period later.
    if (m_LastBitrate == 0) {
        return;
    }
    m_Bitrate.Reset();
    m_LastBitrate = 0;
    m_BitrateReceivers.Fire(0);
    m_LastBitrateTime = XP::Time::GetTicks1M();
}
