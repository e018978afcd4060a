#pragma once
// The common part of DanteAudioInput and DanteAudioOutput: a parameter group whose settings
// start or stop a Dante endpoint. A changed setting marks the group dirty; the commit (event 7)
// posts one restart of the endpoint on the shared schedule, after which the stream parameters
// and the endpoint's status are published every 2000 ms.
//
// Threads: the parameter server's threads run HandleCsfEvent and the side's settings; the shared
// schedule runs the commit and the status refresh; the endpoint's worker runs GetAudioMetadata.
// The metadata copy has its own lock, the pending events theirs; no lock is held while calling
// out. The side's constructor calls Open once its members are built, and its destructor calls
// Close before releasing the endpoint: no commit, refresh or metadata call runs after Close.
#include "audio/DanteAudio.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"

#include <atomic>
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

class DanteAudioGroup : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    // The values of the "...ActiveStatus" parameters.
    static constexpr uint32_t STATUS_ACTIVE = 1;
    static constexpr uint32_t STATUS_INACTIVE = 2;
    // While this file exists the moved samples are also appended to the side's dump file, up to
    // the cap.
    static constexpr const char* DUMP_MARKER = "/dev/shm/dante_write_pcm";
    static constexpr uint64_t DUMP_CAP_BYTES = 104857600;

    DanteAudioGroup(const DanteAudioGroup&) = delete;
    DanteAudioGroup& operator=(const DanteAudioGroup&) = delete;

    // On event 7 with a change pending: the commit is posted on the shared schedule.
    void HandleCsfEvent(CsfEvent_e event) override;
    // The endpoint's metadata subscriber.
    void GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata);
    // Run every 2000 ms on the shared schedule once the first commit ran.
    virtual void UpdateStatus() = 0;

protected:
    // startText: the debug line of a commit that starts the endpoint.
    DanteAudioGroup(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule, const std::string& logName,
                    const char* startText);
    ~DanteAudioGroup() override;

    // Hears the commits, creates the group and follows the endpoint's metadata.
    void Open(CSF::CCsfServer& server, const char* group, DanteAudio& endpoint);
    // Stops the endpoint, leaves its metadata and cancels the pending commits and the refresh.
    void Close();
    // Takes a setting's new value; a change marks the group dirty.
    void Follow(std::atomic<uint32_t>& setting, uint32_t value);
    // The side's part of a commit, on the schedule with the endpoint stopped.
    virtual void PrepareStart() {}
    DanteAudio::AudioMetadata_t Metadata() const;
    void SetMetadata(const DanteAudio::AudioMetadata_t& metadata);
    // Writes the stream parameters and the status as "<prefix>SampleRate" and its siblings of
    // the instance; active only while the endpoint is and inputActive holds.
    void PublishStatus(const std::string& prefix, bool inputActive);
    // True between a commit that started the endpoint and the next commit.
    bool IsActive() const { return m_Active.load(); }

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Inst;
    std::atomic<uint32_t> m_Enable{2};
    std::atomic<bool> m_Dirty{true};
    log4cpp::Category& m_Log;

private:
    void CommitConfig();

    const char* m_StartText;
    DanteAudio* m_Endpoint = nullptr;
    std::atomic<bool> m_Active{false};
    DanteAudio::MetadataFunctor_t m_MetadataFunctor;
    mutable std::mutex m_MetadataLock;
    DanteAudio::AudioMetadata_t m_Metadata;
    std::mutex m_EventLock;
    bool m_Closing = false;
    XP::CSchedule::CEvent m_StatusEvent;
    std::vector<XP::CSchedule::CEvent> m_Commits;
};
