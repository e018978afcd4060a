#pragma once
// The processor's side of the decoder's stream ring: a ring of 16384 blocks of 1024 bytes at
// physical 0x87D000000 (16 MiB, mapped from "/dev/mem") into which the logic writes the
// received H.264/H.265 RTP payload, block by block. Construction programs and enables the
// ring and starts the reader thread "SW-VcuDecIn"; while started, the thread polls the
// logic's read and write indices (every 300 us when idle), hands every new block to the
// block reader (VcuDecoderInputBlockReader) and consumes it with the strobe. Stopped, it only
// empties the ring every 10 ms. A ring with at most a quarter free is emptied, not read.
//
// Configure, Start, Stop and the subscriptions run on the decoder service's threads; the
// configuration is handed over under its own small lock and a start's reset is applied by the
// reader itself, so the reader's state stays its own. Every subscriber is called on the
// reader thread. An end-of-stream subscriber may call Stop there: it then waits its full
// 1000 ms before disabling the ring. When the ring cannot be mapped ("map failed") the reader
// never touches it and only empties the logic's side with the strobe.
#include "codec/VcuCodecTypes.h"
#include "codec/VcuDecoderInputBlockReader.h"
#include "codec/VcuDecoderInputConfig.h"
#include "xp/CFile.h"
#include "xp/CFunctor.h"
#include "xp/CMappedMem.h"
#include "xp/CSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}
class FrmBufWrapper;
class IMemAdapter;

class VcuDecoderInput {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t RING_BASE = 0x87D000000;
    static constexpr uint32_t RING_SIZE = 0x1000000;
    static constexpr uint32_t RING_BLOCKS = 0x4000;
    static constexpr uint32_t BLOCK_SIZE = VcuDecoderInputBlockReader::BLOCK_SIZE;

    static constexpr uint32_t REG_BASE_LOW = 0x99110;
    static constexpr uint32_t REG_BASE_HIGH = 0x99114;
    static constexpr uint32_t REG_ENABLE = 0x99200;
    static constexpr uint32_t REG_BLOCK_SIZE = 0x99204;
    static constexpr uint32_t REG_BLOCK_COUNT = 0x99208;
    static constexpr uint32_t REG_CONSUMED = 0x99210;
    static constexpr uint32_t REG_WRITE_INDEX = 0x99214;
    static constexpr uint32_t REG_READ_INDEX = 0x99218;

    // Maps the ring, programs it into the logic (FpgaMemAdapter::Instance) and starts reading.
    VcuDecoderInput();
    // Stops the reader thread; the ring registers are left as they are.
    ~VcuDecoderInput();
    VcuDecoderInput(const VcuDecoderInput&) = delete;
    VcuDecoderInput& operator=(const VcuDecoderInput&) = delete;

    bool IsMapped() const { return m_Ring.IsValid(); }

    // Takes effect at the next block.
    void Configure(const VcuDecodeInputConfig_t& config);
    void Start();
    // Waits at most 1000 ms for the reader to see the stop, then disables the ring.
    void Stop();

    void SubscribeStreamCodec(const XP::CFunctor<void(const HcCodec_e&)>& receiver);
    void UnsubscribeStreamCodec(const XP::CFunctor<void(const HcCodec_e&)>& receiver);
    void SubscribeStreamGopMode(const XP::CFunctor<void(const HcStreamGopMode_e&)>& receiver);
    void UnsubscribeStreamGopMode(const XP::CFunctor<void(const HcStreamGopMode_e&)>& receiver);
    void SubscribeFragment(const XP::CFunctor<void(const Cmf::Fragment&)>& receiver);
    void UnsubscribeFragment(const XP::CFunctor<void(const Cmf::Fragment&)>& receiver);
    void SubscribeVideoBitrate(const XP::CFunctor<void(uint64_t)>& receiver);
    void UnsubscribeVideoBitrate(const XP::CFunctor<void(uint64_t)>& receiver);
    void SubscribeEndOfStream(const XP::CFunctor<void()>& receiver);
    void UnsubscribeEndOfStream(const XP::CFunctor<void()>& receiver);

    // Reader thread only: discards at most 1025 pending blocks with the strobe.
    void ClearRingBuffer();
    // Reader thread only: processes and consumes block index; false when the batch ends.
    bool ReadBlock(unsigned int index);
    // The reader thread's body; always true.
    bool ProcessReadThread();
    // Reader thread only: reports a bit rate of 0 when a rate was reported.
    void ResetInputBitrate();

private:
    void MapRing();
    void ProgramRing();
    void StartThread();
    void Strobe();
    void Idle();
    void ReadBatch(uint32_t readIndex, uint32_t writeIndex);

    log4cpp::Category& m_Log;
    IMemAdapter& m_Regs;
    std::unique_ptr<FrmBufWrapper> m_FrmBuf;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Ring;
    VcuDecoderInputBlockReader m_Blocks;
    XP::CSemaphore m_StopAck;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_StopRequest{false};
    std::atomic<bool> m_RestartRequest{false};
    uint32_t m_IdleCount = 0;
    bool m_WarnedUnmapped = false;

    std::mutex m_ConfigLock;
    VcuDecodeInputConfig_t m_Config;
    std::atomic<uint64_t> m_ConfigVersion{0};
    VcuDecodeInputConfig_t m_ReaderConfig; // the reader's copy
    uint64_t m_ReaderConfigVersion = 0;

    std::unique_ptr<XP::CThread> m_Thread;
};
