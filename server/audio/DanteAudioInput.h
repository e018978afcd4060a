#pragma once
// Audio received from the Dante network into the logic: owns a DanteAudioReceiver and copies
// every block it delivers into the logic's Dante audio memory (four block slots, the logic told
// where each lies), opens the logic's receive filter for the Dante multicast audio on the chosen
// network port, and publishes the stream parameters and the receive status in the group
// "DanteAudioInput" every 2000 ms. Whether it receives follows danteaudioinputEnableStatus (own
// instance), the port follows dantedeviceNic (".1"); both are the audio controller's.
//
// Threads: the parameter server's threads run HandleEvent, ExecuteOp and HandleCsfEvent; the
// shared schedule runs the commit and the status refresh; the receiver's worker runs
// GetAudioData and GetAudioMetadata. Settings and the block position are atomics, the metadata
// copy has its own lock, the pending events theirs; no lock is held while calling out. The
// destructor stops the receiver (its worker calls nothing after that) before releasing anything.
#include "audio/DanteAudioReceiver.h"
#include "audio/PcmDumpFile.h"
#include "common/NetworkTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class IpFpgaHal;
class DanteAudioHal;

class DanteAudioInput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "DanteAudioInput";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t BLOCK_SLOTS = 4;
    static constexpr const char* DUMP_MARKER = "/dev/shm/dante_write_pcm";
    static constexpr const char* DUMP_FILE = "/dev/shm/dante_in.pcm";
    static constexpr uint64_t DUMP_CAP_BYTES = 104857600;
    // The Dante multicast audio the receive filter lets through to the processor.
    static constexpr const char* FILTER_ADDRESS = "239.255.0.0";
    static constexpr uint16_t FILTER_PORT = 4321;

    // Builds the receiver on the named Dante segment, follows the two settings, opens the filter
    // on the current port and posts the first commit.
    DanteAudioInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                    DanteAudioHal& danteAudioHal, std::string segmentName = DanteAudio::DEFAULT_SEGMENT);
    ~DanteAudioInput() override;
    DanteAudioInput(const DanteAudioInput&) = delete;
    DanteAudioInput& operator=(const DanteAudioInput&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // On event 7 with a change pending: the commit is posted on the shared schedule.
    void HandleCsfEvent(CsfEvent_e event) override;

    // The receiver's block subscriber: the first slice goes into the next of the four slots.
    void GetAudioData(uint64_t timestamp, const DanteAudio::Blocks_t& blocks);
    void GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata);
    // Run every 2000 ms on the shared schedule once the first commit ran.
    void UpdateStatus();

    // True between a commit that started the receiver and the next commit.
    bool IsReceiving() const { return m_Receiving.load(); }
    DanteAudioReceiver& Receiver() { return *m_Receiver; }

private:
    void CommitConfig();
    void UpdateVars();
    void UpdateIpFilter(uint32_t oldPort, uint32_t newPort);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Inst;
    std::atomic<uint32_t> m_Enable{2};
    std::atomic<uint32_t> m_Port{NETWORK_CONNECTOR_ETH0};
    std::atomic<bool> m_Dirty{true};
    std::atomic<bool> m_Receiving{false};
    std::unique_ptr<DanteAudioReceiver> m_Receiver;
    IpFpgaHal& m_IpFpgaHal;
    DanteAudioHal& m_DanteAudioHal;
    mutable std::mutex m_MetadataLock;
    DanteAudio::AudioMetadata_t m_Metadata;
    // Written by the worker and reset by the commit while the worker is stopped.
    std::atomic<uint32_t> m_BlockOffset{0};
    std::atomic<uint32_t> m_BlockCounter{0};
    Audio::PcmDumpFile m_Dump{DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES};
    std::mutex m_EventLock;
    bool m_Closing = false;
    XP::CSchedule::CEvent m_StatusEvent;
    std::vector<XP::CSchedule::CEvent> m_Commits;
    DanteAudioReceiver::AudioFunctor_t m_AudioFunctor;
    DanteAudioReceiver::MetadataFunctor_t m_MetadataFunctor;
    log4cpp::Category& m_Log;
};
