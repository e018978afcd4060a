#pragma once
// Audio from the logic into the Dante network: owns a DanteAudioSender and, whenever it asks for
// samples, reads them from the logic's Dante audio memory (a ring of 8192 bytes). Keeps the
// settings of the group "DanteAudioOutput" (on or off, the input that feeds it, the transmit
// latency) and publishes the stream parameters and the send status every 2000 ms; the output
// counts as active while the sender runs and the selected input reports active.
//
// Threads: as DanteAudioGroup; the parameter server's threads also run ExecuteOp and
// GetVolatileVal, the sender's worker GetAudioData. The settings and the read offset are atomics.
// The destructor stops the sender (its worker calls nothing after that) before releasing anything.
#include "audio/DanteAudioGroup.h"
#include "audio/DanteAudioSender.h"
#include "audio/PcmDumpFile.h"
#include "common/AudioTypes.h"

#include <atomic>
#include <memory>
#include <string>

class DanteAudioHal;

class DanteAudioOutput : public DanteAudioGroup {
public:
    static constexpr const char* GROUP = "DanteAudioOutput";
    static constexpr const char* DUMP_FILE = "/dev/shm/dante_out.pcm";
    static constexpr uint32_t READ_RING_BYTES = 8192;

    // Builds the sender on the named Dante segment, reads the settings and posts the first
    // commit.
    DanteAudioOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                     DanteAudioHal& danteAudioHal, std::string segmentName = DanteAudio::DEFAULT_SEGMENT);
    ~DanteAudioOutput() override;

    // Follows nothing: the settings arrive as operations.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CParam GetVolatileVal(const std::string& name, const CSF::COid& inst,
                               const CSF::CServerDataEngine& engine) const override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // The sender's request: count samples per channel, interleaved, read from the ring.
    void GetAudioData(uint32_t count, DanteAudio::Blocks_t& blocks);
    // 1 when the input of that InputAudioSource_e reports active, else 2.
    uint32_t GetAudioInputStatus(uint32_t source) const;
    void UpdateStatus() override;

    bool IsSending() const { return IsActive(); }
    uint32_t ReadOffset() const { return m_ReadOffset.load(); }
    DanteAudioSender& Sender() { return *m_Sender; }

private:
    // The metadata and the read position start over; the latency goes to the sender.
    void PrepareStart() override;
    void UpdateVars();
    uint32_t ReadVar(const char* name, const CSF::COid& inst) const;

    std::atomic<uint32_t> m_Source{INPUT_AUDIO_SOURCE_IP};
    std::atomic<uint32_t> m_TxLatency{5};
    // Moved by the worker and reset by the commit while the worker is stopped.
    std::atomic<uint32_t> m_ReadOffset{0};
    std::unique_ptr<DanteAudioSender> m_Sender;
    DanteAudioHal& m_DanteAudioHal;
    Audio::PcmDumpFile m_Dump{DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES};
    DanteAudioSender::AudioFunctor_t m_AudioFunctor;
};
