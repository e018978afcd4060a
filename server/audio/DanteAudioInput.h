#pragma once
// Audio received from the Dante network into the logic: owns a DanteAudioReceiver and copies
// every block it delivers into the logic's Dante audio memory (four block slots, the logic told
// where each lies), opens the logic's receive filter for the Dante multicast audio on the chosen
// network port, and publishes the stream parameters and the receive status in the group
// "DanteAudioInput" every 2000 ms. Whether it receives follows danteaudioinputEnableStatus (own
// instance), the port follows dantedeviceNic (".1"); both are the audio controller's.
//
// Threads: as DanteAudioGroup; the receiver's worker also runs GetAudioData. The port and the
// block position are atomics. The destructor stops the receiver (its worker calls nothing after
// that) before releasing anything.
#include "audio/DanteAudioGroup.h"
#include "audio/DanteAudioReceiver.h"
#include "audio/PcmDumpFile.h"
#include "common/NetworkTypes.h"

#include <atomic>
#include <memory>
#include <string>

class IpFpgaHal;
class DanteAudioHal;

class DanteAudioInput : public DanteAudioGroup {
public:
    static constexpr const char* GROUP = "DanteAudioInput";
    static constexpr uint32_t BLOCK_SLOTS = 4;
    // The Dante multicast audio the receive filter lets through to the processor.
    static constexpr const char* FILTER_ADDRESS = "239.255.0.0";
    static constexpr uint16_t FILTER_PORT = 4321;
    static constexpr const char* DUMP_FILE = "/dev/shm/dante_in.pcm";

    // Builds the receiver on the named Dante segment, follows the two settings, opens the filter
    // on the current port and posts the first commit.
    DanteAudioInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                    DanteAudioHal& danteAudioHal, std::string segmentName = DanteAudio::DEFAULT_SEGMENT);
    ~DanteAudioInput() override;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // The receiver's block subscriber: the first slice goes into the next of the four slots.
    void GetAudioData(uint64_t timestamp, const DanteAudio::Blocks_t& blocks);
    void UpdateStatus() override;

    // True between a commit that started the receiver and the next commit.
    bool IsReceiving() const { return IsActive(); }
    DanteAudioReceiver& Receiver() { return *m_Receiver; }

private:
    // The first block after the restart goes into the first slot.
    void PrepareStart() override;
    void UpdateVars();
    void UpdateIpFilter(uint32_t oldPort, uint32_t newPort);

    std::atomic<uint32_t> m_Port{NETWORK_CONNECTOR_ETH0};
    std::unique_ptr<DanteAudioReceiver> m_Receiver;
    IpFpgaHal& m_IpFpgaHal;
    DanteAudioHal& m_DanteAudioHal;
    // Written by the worker and reset by the commit while the worker is stopped.
    std::atomic<uint32_t> m_BlockOffset{0};
    std::atomic<uint32_t> m_BlockCounter{0};
    Audio::PcmDumpFile m_Dump{DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES};
    DanteAudioReceiver::AudioFunctor_t m_AudioFunctor;
};
