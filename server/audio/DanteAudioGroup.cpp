/*
 * Connects one Dante endpoint to a data-engine group. Follow marks a changed setting; a commit
 * event then schedules CommitConfig, which restarts the endpoint (starting it only when enable is
 * on) and schedules a repeating UpdateStatus. Metadata arrives on the endpoint's worker and is
 * kept under its own mutex for PublishStatus. m_EventLock together with m_Closing keeps the event
 * paths from scheduling new work once Close has run.
 */
#include "audio/DanteAudioGroup.h"

#include "common/UnitTypes.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

DanteAudioGroup::DanteAudioGroup(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                 const std::string& logName, const char* startText)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance(logName)),
      m_StartText(startText),
      m_MetadataFunctor(this, &DanteAudioGroup::GetAudioMetadata)
{
}

DanteAudioGroup::~DanteAudioGroup() = default;

void DanteAudioGroup::Open(CSF::CCsfServer& server, const char* group, DanteAudio& endpoint)
{
    m_Endpoint = &endpoint;
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(group, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    m_Endpoint->SubscribeAudioMetadata(m_MetadataFunctor);
}

void DanteAudioGroup::Close()
{
    // The endpoint is stopped before the functor is unsubscribed, so the worker no longer calls
    // it.
    m_Endpoint->Stop();
    m_Endpoint->UnsubscribeAudioMetadata(m_MetadataFunctor);
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Once m_Closing is set under the event lock, HandleCsfEvent and CommitConfig schedule nothing
    // more; pending events are cancelled here.
    m_Closing = true;
    m_StatusEvent.Cancel();
    for (auto& commit : m_Commits) {
        commit.Cancel();
    }
}

void DanteAudioGroup::Follow(std::atomic<uint32_t>& setting, uint32_t value)
{
    // Only a real change of value sets dirty; writing the same value again does not trigger a
    // commit.
    if (setting.exchange(value) != value) {
        m_Dirty = true;
    }
}

void DanteAudioGroup::HandleCsfEvent(CsfEvent_e event)
{
    // These cheap checks run before the lock: only a commit event with a pending change goes
    // further.
    if (event != CSF_EVENT_COMMIT || !m_Dirty.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    // Finished events are pruned so the list does not grow with every commit; the new event runs
    // with delay 0 and does not repeat.
    std::erase_if(m_Commits, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}

void DanteAudioGroup::CommitConfig()
{
    // The exchange clears dirty atomically, so several queued commits act only once per change.
    if (!m_Dirty.exchange(false)) {
        return;
    }
    // The endpoint is always stopped first, so a changed setting takes effect only through a fresh
    // Start.
    m_Endpoint->Stop();
    m_Active = false;
    PrepareStart();
    if (m_Enable.load() == ENABLE_ON) {
        SW_LOG_DEBUG(m_Log, "%s %s", "CommitConfig", m_StartText);
        m_Endpoint->Start();
        m_Active = true;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    // The status event is replaced on each commit and repeats every STATUS_PERIOD_MS.
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

void DanteAudioGroup::GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata)
{
    SetMetadata(metadata);
}

DanteAudio::AudioMetadata_t DanteAudioGroup::Metadata() const
{
    std::lock_guard<std::mutex> lock(m_MetadataLock);
    return m_Metadata;
}

void DanteAudioGroup::SetMetadata(const DanteAudio::AudioMetadata_t& metadata)
{
    std::lock_guard<std::mutex> lock(m_MetadataLock);
    m_Metadata = metadata;
}

void DanteAudioGroup::PublishStatus(const std::string& prefix, bool inputActive)
{
    const AudioStatus_t status = m_Endpoint->GetStatus();
    const DanteAudio::AudioMetadata_t metadata = Metadata();
    const auto write = [&](const char* name, uint64_t value) {
        (void)m_Engine.UpdateVar(prefix + name, m_Inst, std::to_string(value));
    };
    write("SampleRate", IpmxCommon::GetTranslateAudioSampleRate(metadata.sampleRate));
    write("Channels", metadata.channels);
    // Active is reported only when both the endpoint's status and the caller's input flag say so.
    write("ActiveStatus", status.active && inputActive ? STATUS_ACTIVE : STATUS_INACTIVE);
    write("SamplesPerPeriod", metadata.samplesPerPeriod);
    write("SamplesPerChannel", metadata.samplesPerChannel);
    write("MaxNumSamples", status.maxNumSamples);
    write("SamplesMaxTimestampDiff", status.maxTimestampDiff);
}
