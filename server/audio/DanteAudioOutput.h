#pragma once
// Audio from the logic into the Dante network: owns a DanteAudioSender and, whenever it asks for
// samples, reads them from the logic's Dante audio memory (a ring of 8192 bytes). Keeps the
// settings of the group "DanteAudioOutput" (on or off, the input that feeds it, the transmit
// latency) and publishes the stream parameters and the send status every 2000 ms; the output
// counts as active while the sender runs and the selected input reports active.
//
// Threads: the parameter server's threads run ExecuteOp, GetVolatileVal and HandleCsfEvent; the
// shared schedule runs the commit and the status refresh; the sender's worker runs GetAudioData
// and GetAudioMetadata. Settings and the read offset are atomics, the metadata copy has its own
// lock, the pending events theirs; no lock is held while calling out. The destructor stops the
// sender (its worker calls nothing after that) before releasing anything.
#include "audio/DanteAudioSender.h"
#include "audio/PcmDumpFile.h"
#include "common/AudioTypes.h"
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
class DanteAudioHal;

class DanteAudioOutput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "DanteAudioOutput";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t READ_RING_BYTES = 8192;
    static constexpr const char* DUMP_MARKER = "/dev/shm/dante_write_pcm";
    static constexpr const char* DUMP_FILE = "/dev/shm/dante_out.pcm";
    static constexpr uint64_t DUMP_CAP_BYTES = 104857600;

    // Builds the sender on the named Dante segment, reads the settings and posts the first
    // commit.
    DanteAudioOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                     DanteAudioHal& danteAudioHal, std::string segmentName = DanteAudio::DEFAULT_SEGMENT);
    ~DanteAudioOutput() override;
    DanteAudioOutput(const DanteAudioOutput&) = delete;
    DanteAudioOutput& operator=(const DanteAudioOutput&) = delete;

    // Follows nothing: the settings arrive as operations.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CParam GetVolatileVal(const std::string& name, const CSF::COid& inst,
                               const CSF::CServerDataEngine& engine) const override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // On event 7 with a change pending: the commit is posted on the shared schedule.
    void HandleCsfEvent(CsfEvent_e event) override;

    // The sender's request: count samples per channel, interleaved, read from the ring.
    void GetAudioData(uint32_t count, DanteAudio::Blocks_t& blocks);
    void GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata);
    // 1 when the input of that InputAudioSource_e reports active, else 2.
    uint32_t GetAudioInputStatus(uint32_t source) const;
    // Run every 2000 ms on the shared schedule once the first commit ran.
    void UpdateStatus();

    bool IsSending() const { return m_Sending.load(); }
    uint32_t ReadOffset() const { return m_ReadOffset.load(); }
    DanteAudioSender& Sender() { return *m_Sender; }

private:
    void CommitConfig();
    void UpdateVars();
    uint32_t ReadVar(const char* name, const CSF::COid& inst) const;

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Inst;
    std::atomic<uint32_t> m_Enable{2};
    std::atomic<uint32_t> m_Source{INPUT_AUDIO_SOURCE_IP};
    std::atomic<uint32_t> m_TxLatency{5};
    std::atomic<bool> m_Dirty{true};
    std::atomic<bool> m_Sending{false};
    mutable std::mutex m_MetadataLock;
    DanteAudio::AudioMetadata_t m_Metadata;
    // Moved by the worker and reset by the commit while the worker is stopped.
    std::atomic<uint32_t> m_ReadOffset{0};
    std::unique_ptr<DanteAudioSender> m_Sender;
    DanteAudioHal& m_DanteAudioHal;
    Audio::PcmDumpFile m_Dump{DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES};
    std::mutex m_EventLock;
    bool m_Closing = false;
    XP::CSchedule::CEvent m_StatusEvent;
    std::vector<XP::CSchedule::CEvent> m_Commits;
    DanteAudioSender::AudioFunctor_t m_AudioFunctor;
    DanteAudioSender::MetadataFunctor_t m_MetadataFunctor;
    log4cpp::Category& m_Log;
};
