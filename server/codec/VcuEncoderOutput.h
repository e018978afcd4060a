#pragma once
// Writer of the stream ring: a 16 MiB ring in DDR (physical 0x87D000000, mapped from
// "/dev/mem") from which the logic reads the encoded H.264/H.265 byte stream in 512-byte
// blocks and sends it as RTP. Every fragment of the hardware encoder's hand-off is appended;
// a burst that ends a picture (or part of one) is closed with an end marker of six zero bytes
// padded to the next 512-byte block, and the write position register follows each fragment,
// written only once the bytes are in memory.
//
// ReceiveFragment runs on the codec's callback thread; Configure, Start and Stop run on the
// encoder service's schedule thread, which stops the writer only after the encoder drained, so
// the two never write the ring at once. The flags, the codec and the log frequency are atomic.
// A fragment that would leave less than a marker's worth of room before the logic's read
// position is dropped whole with two warnings. When the mapping failed nothing touches the
// ring; fragments are then dropped silently.
#include "cmf/Fragment.h"
#include "codec/VcuCodecTypes.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"
#include "xp/CSemaphore.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace log4cpp {
class Category;
}
class IMemAdapter;

struct VcuEncodeOutputConfig_t {
    uint32_t logFreq = 0;
};

class VcuEncoderOutput {
public:
    static constexpr uint64_t DDR_RBUF_BASE = 0x87D000000;
    static constexpr uint32_t DDR_RBUF_SIZE = 0x1000000;
    static constexpr uint32_t RBUF_RD_BLK_SIZE = 512;
    static constexpr uint32_t PADDING_ZERO_BYTES = 6;

    static constexpr uint32_t REG_RING_BASE_LOW = 0x99020;
    static constexpr uint32_t REG_RING_BASE_HIGH = 0x99024;
    static constexpr uint32_t REG_RING_ENABLE = 0x99030;
    static constexpr uint32_t REG_RING_SIZE = 0x99034;
    static constexpr uint32_t REG_WRITE_POS = 0x99038;
    static constexpr uint32_t REG_READ_POS = 0x9903C;

    // Maps the ring and takes the logic's register window (FpgaMemAdapter::Instance).
    VcuEncoderOutput();
    ~VcuEncoderOutput();
    VcuEncoderOutput(const VcuEncoderOutput&) = delete;
    VcuEncoderOutput& operator=(const VcuEncoderOutput&) = delete;

    bool IsMapped() const { return m_Ring.IsValid(); }

    void Configure(const VcuEncodeOutputConfig_t& config);
    void ReceiveCodec(const Vcu::Codec_e& codec);
    // Resets and enables the ring, then accepts fragments; always true.
    bool Start();
    void ReceiveFragment(const Cmf::Fragment& fragment);
    // Writes the codec's end unit (when it fits) and stops accepting fragments.
    void Stop();
    void ResetRingBuffer();

    // The four units, start code and NAL header first.
    const std::vector<uint8_t>& FillerUnit(Vcu::Codec_e codec) const;
    const std::vector<uint8_t>& EndUnit(Vcu::Codec_e codec) const;

private:
    struct Write_t;

    void BuildUnits();
    bool Fits(const Write_t& write);
    void CopyToRing(uint32_t offset, const uint8_t* data, size_t size);
    void ZeroRing(uint32_t offset, size_t size);
    void CloseBurst(Write_t& write);

    log4cpp::Category& m_Log;
    IMemAdapter& m_Regs;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Ring;
    XP::CSemaphore m_Stopped;
    std::vector<uint8_t> m_AvcFiller;
    std::vector<uint8_t> m_HevcFiller;
    std::vector<uint8_t> m_AvcEnd;
    std::vector<uint8_t> m_HevcEnd;

    std::atomic<Vcu::Codec_e> m_Codec{Vcu::CODEC_AVC};
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Stopping{false};
    std::atomic<uint32_t> m_LogFreq{0};
    std::atomic<uint32_t> m_FrameCounter{0};
};
