#include "audio/DanteAudioOutput.h"

#include "common/UnitTypes.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/DanteAudioHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

constexpr const char* REQUESTER = "csf.server";

constexpr const char* ENABLE = "danteaudiooutputEnable";
constexpr const char* SOURCE = "danteaudiooutputAudioSource";
constexpr const char* TX_LATENCY = "danteaudiooutputTxLatency";
constexpr const char* CLEAR_STATUS = "danteaudiooutputClearStatusApply";

constexpr uint32_t STATUS_ACTIVE = 1;
constexpr uint32_t STATUS_INACTIVE = 2;

} // namespace

DanteAudioOutput::DanteAudioOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                   DanteAudioHal& danteAudioHal, std::string segmentName)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_Sender(std::make_unique<DanteAudioSender>(std::move(segmentName))),
      m_DanteAudioHal(danteAudioHal),
      m_AudioFunctor(this, &DanteAudioOutput::GetAudioData),
      m_MetadataFunctor(this, &DanteAudioOutput::GetAudioMetadata),
      m_Log(log4cpp::Category::getInstance("sw.DanteAudioOutput" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    m_Sender->SubscribeAudio(m_AudioFunctor);
    m_Sender->SubscribeAudioMetadata(m_MetadataFunctor);
    UpdateVars();
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

DanteAudioOutput::~DanteAudioOutput()
{
    m_Engine.ForgetHandler(this);
    m_Sender->Stop();
    m_Sender->UnsubscribeAudio(m_AudioFunctor);
    m_Sender->UnsubscribeAudioMetadata(m_MetadataFunctor);
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Closing = true;
        m_StatusEvent.Cancel();
        for (auto& commit : m_Commits) {
            commit.Cancel();
        }
    }
    m_Sender.reset();
}

uint32_t DanteAudioOutput::ReadVar(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
}

void DanteAudioOutput::UpdateVars()
{
    SW_LOG_DEBUG(m_Log, "%s", "UpdateVars");
    m_Enable = ReadVar(ENABLE, m_Inst);
    m_Source = ReadVar(SOURCE, m_Inst);
    m_TxLatency = ReadVar(TX_LATENCY, m_Inst);
}

void DanteAudioOutput::HandleEvent(const std::string& /*name*/, const CSF::COid& /*inst*/,
                                   const std::string& /*oldVal*/, const std::string& /*newVal*/,
                                   const CSF::CParam& /*value*/)
{
}

CSF::CParam DanteAudioOutput::GetVolatileVal(const std::string& name, const CSF::COid& /*inst*/,
                                             const CSF::CServerDataEngine& /*engine*/) const
{
    if (name == TX_LATENCY) {
        return CSF::CParam(std::to_string(m_TxLatency.load()));
    }
    return CSF::CParam();
}

CSF::CRet DanteAudioOutput::ExecuteOp(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    const std::string& label = op.Label();
    SW_LOG_DEBUG(m_Log, "%s(%u) %s", "ExecuteOp", static_cast<unsigned>(__LINE__), label.c_str());
    const uint32_t value = op.Value().ToUInt32(0);
    if (label == ENABLE) {
        if (m_Enable.exchange(value) != value) {
            m_Dirty = true;
        }
    } else if (label == SOURCE) {
        m_Source = value;
    } else if (label == TX_LATENCY) {
        if (m_TxLatency.exchange(value) != value) {
            m_Dirty = true;
        }
    } else if (label == CLEAR_STATUS) {
        m_Sender->ClearStatus();
    }
    return CSF::CRet();
}

void DanteAudioOutput::HandleCsfEvent(CsfEvent_e event)
{
    if (event != CSF_EVENT_COMMIT || !m_Dirty.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    std::erase_if(m_Commits, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}

void DanteAudioOutput::CommitConfig()
{
    if (!m_Dirty.exchange(false)) {
        return;
    }
    m_Sender->Stop();
    m_Sending = false;
    {
        std::lock_guard<std::mutex> lock(m_MetadataLock);
        m_Metadata = DanteAudio::AudioMetadata_t{};
    }
    m_ReadOffset = 0;
    m_Sender->SetTxLatency(m_TxLatency.load());
    if (m_Enable.load() == ENABLE_ON) {
        SW_LOG_DEBUG(m_Log, "%s Start dante audio send", "CommitConfig");
        m_Sender->Start();
        m_Sending = true;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

void DanteAudioOutput::GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata)
{
    std::lock_guard<std::mutex> lock(m_MetadataLock);
    m_Metadata = metadata;
}

void DanteAudioOutput::GetAudioData(uint32_t count, DanteAudio::Blocks_t& blocks)
{
    uint32_t channels = 0;
    {
        std::lock_guard<std::mutex> lock(m_MetadataLock);
        channels = m_Metadata.channels;
    }
    const uint32_t values = count * channels;
    if (values == 0) {
        return;
    }
    XP::CSlice<int> slice(values);
    const uint32_t offset = m_ReadOffset.load();
    // A refused read leaves the slice as made; the ring position moves on all the same.
    m_DanteAudioHal.ReadAudioData(offset, slice);
    const uint32_t next = offset + values * static_cast<uint32_t>(sizeof(int32_t));
    // A read is never split at the ring's end: the next one starts at what ran past it.
    m_ReadOffset = next % READ_RING_BYTES;
    blocks.push_back(slice);
    m_Dump.Append(slice.Data(), values * sizeof(int32_t));
}

uint32_t DanteAudioOutput::GetAudioInputStatus(uint32_t source) const
{
    switch (source) {
    case INPUT_AUDIO_SOURCE_HDMI:
        return ReadVar("hdmiinputAudioSourceType", CSF::COid(".1")) == 1 ? STATUS_INACTIVE : STATUS_ACTIVE;
    case INPUT_AUDIO_SOURCE_DANTE: return ReadVar("danteaudioinputActiveStatus", CSF::COid(".1"));
    case INPUT_AUDIO_SOURCE_ANALOG:
        return ReadVar("analogaudioInputStatus", CSF::COid(".1")) == 1 ? STATUS_ACTIVE : STATUS_INACTIVE;
    case INPUT_AUDIO_SOURCE_IP: {
        const uint32_t group = ReadVar("inputselectionAudioIpGroup", CSF::COid(".0"));
        const CSF::COid inst(group == 1 ? ".1.1.2.1" : ".2.1.2.1");
        return ReadVar("ipmxinputConnectionStatus", inst) == 1 ? STATUS_ACTIVE : STATUS_INACTIVE;
    }
    default: return STATUS_ACTIVE;
    }
}

void DanteAudioOutput::UpdateStatus()
{
    const AudioStatus_t status = m_Sender->GetStatus();
    const uint32_t input = GetAudioInputStatus(m_Source.load());
    DanteAudio::AudioMetadata_t metadata;
    {
        std::lock_guard<std::mutex> lock(m_MetadataLock);
        metadata = m_Metadata;
    }
    const auto write = [&](const char* name, uint64_t value) {
        (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
    };
    write("danteaudiooutputSampleRate", IpmxCommon::GetTranslateAudioSampleRate(metadata.sampleRate));
    write("danteaudiooutputChannels", metadata.channels);
    write("danteaudiooutputActiveStatus", status.active && input == STATUS_ACTIVE ? STATUS_ACTIVE : STATUS_INACTIVE);
    write("danteaudiooutputSamplesPerPeriod", metadata.samplesPerPeriod);
    write("danteaudiooutputSamplesPerChannel", metadata.samplesPerChannel);
    write("danteaudiooutputMaxNumSamples", status.maxNumSamples);
    write("danteaudiooutputSamplesMaxTimestampDiff", status.maxTimestampDiff);
}
