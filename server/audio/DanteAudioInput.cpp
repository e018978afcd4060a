#include "audio/DanteAudioInput.h"

#include "audio/AudioEventValue.h"
#include "common/UnitTypes.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CIpAddress.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

constexpr const char* REQUESTER = "csf.server";
const CSF::COid DEVICE_INST(".1");

constexpr const char* ENABLE_STATUS = "danteaudioinputEnableStatus";
constexpr const char* DEVICE_NIC = "dantedeviceNic";
constexpr const char* CLEAR_STATUS = "danteaudioinputClearStatusApply";

// The receive filter entry the Dante audio takes, and the logic's codes for it.
constexpr uint32_t FILTER_ENTRY = 4;
constexpr uint32_t FILTER_CHANNEL = 4;
constexpr uint32_t FILTER_THIRD_CODE = 1;
constexpr uint32_t FILTER_SECOND_CODE = 0;
constexpr uint32_t FILTER_FIRST_CODE = 5;

constexpr uint32_t STATUS_ACTIVE = 1;
constexpr uint32_t STATUS_INACTIVE = 2;

} // namespace

DanteAudioInput::DanteAudioInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                 IpFpgaHal& ipFpgaHal, DanteAudioHal& danteAudioHal, std::string segmentName)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_Receiver(std::make_unique<DanteAudioReceiver>(std::move(segmentName))),
      m_IpFpgaHal(ipFpgaHal),
      m_DanteAudioHal(danteAudioHal),
      m_AudioFunctor(this, &DanteAudioInput::GetAudioData),
      m_MetadataFunctor(this, &DanteAudioInput::GetAudioMetadata),
      m_Log(log4cpp::Category::getInstance("sw.DanteAudioInput" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    (void)m_Engine.RegisterVarSink(ENABLE_STATUS, this, m_Inst);
    (void)m_Engine.RegisterVarSink(DEVICE_NIC, this, DEVICE_INST);
    m_Receiver->SubscribeAudio(m_AudioFunctor);
    m_Receiver->SubscribeAudioMetadata(m_MetadataFunctor);
    UpdateVars();
    const uint32_t port = m_Port.load();
    UpdateIpFilter(port, port);
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

DanteAudioInput::~DanteAudioInput()
{
    (void)m_Engine.UnregisterVarSink(ENABLE_STATUS, this, m_Inst);
    (void)m_Engine.UnregisterVarSink(DEVICE_NIC, this, DEVICE_INST);
    m_Engine.ForgetSink(this);
    m_Engine.ForgetHandler(this);
    m_Receiver->Stop();
    m_Receiver->UnsubscribeAudio(m_AudioFunctor);
    m_Receiver->UnsubscribeAudioMetadata(m_MetadataFunctor);
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Closing = true;
        m_StatusEvent.Cancel();
        for (auto& commit : m_Commits) {
            commit.Cancel();
        }
    }
    m_Receiver.reset();
}

void DanteAudioInput::UpdateVars()
{
    SW_LOG_DEBUG(m_Log, "%s", "UpdateVars");
    m_Port = m_Engine.GetVar(REQUESTER, DEVICE_NIC, DEVICE_INST).Val().ToUInt32(0);
}

void DanteAudioInput::UpdateIpFilter(uint32_t oldPort, uint32_t newPort)
{
    const XP::CIpAddress address(FILTER_ADDRESS);
    (void)m_IpFpgaHal.SetRxDestinationIpAndPort(static_cast<NetworkConnector_e>(oldPort), ENABLE_OFF, FILTER_ENTRY,
                                                FILTER_CHANNEL, FILTER_THIRD_CODE, FILTER_SECOND_CODE, address,
                                                FILTER_PORT, FILTER_FIRST_CODE);
    (void)m_IpFpgaHal.SetRxDestinationIpAndPort(static_cast<NetworkConnector_e>(newPort), ENABLE_ON, FILTER_ENTRY,
                                                FILTER_CHANNEL, FILTER_THIRD_CODE, FILTER_SECOND_CODE, address,
                                                FILTER_PORT, FILTER_FIRST_CODE);
}

void DanteAudioInput::HandleEvent(const std::string& name, const CSF::COid& /*inst*/, const std::string& /*oldVal*/,
                                  const std::string& newVal, const CSF::CParam& /*value*/)
{
    const uint32_t value = Audio::ParseEventValue(newVal).number;
    if (name == ENABLE_STATUS) {
        if (m_Enable.exchange(value) != value) {
            m_Dirty = true;
        }
    } else if (name == DEVICE_NIC) {
        // The filter moves at once: the port takes no commit and no restart of the receiver.
        UpdateIpFilter(m_Port.exchange(value), value);
    }
    if (m_Dirty.load()) {
        HandleCsfEvent(CSF_EVENT_COMMIT);
    }
}

CSF::CRet DanteAudioInput::ExecuteOp(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    if (op.Label() == CLEAR_STATUS) {
        m_Receiver->ClearStatus();
    }
    return CSF::CRet();
}

void DanteAudioInput::HandleCsfEvent(CsfEvent_e event)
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

void DanteAudioInput::CommitConfig()
{
    if (!m_Dirty.exchange(false)) {
        return;
    }
    m_Receiver->Stop();
    m_Receiving = false;
    // The worker is stopped: the first block after the restart goes into the first slot.
    m_BlockOffset = 0;
    m_BlockCounter = 0;
    if (m_Enable.load() == ENABLE_ON) {
        SW_LOG_DEBUG(m_Log, "%s Start dante audio receive", "CommitConfig");
        m_Receiver->Start();
        m_Receiving = true;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

void DanteAudioInput::GetAudioMetadata(const DanteAudio::AudioMetadata_t& metadata)
{
    std::lock_guard<std::mutex> lock(m_MetadataLock);
    m_Metadata = metadata;
}

void DanteAudioInput::GetAudioData(uint64_t /*timestamp*/, const DanteAudio::Blocks_t& blocks)
{
    if (blocks.empty()) {
        return;
    }
    const XP::CSlice<int>& slice = blocks.front();
    const auto bytes = static_cast<uint32_t>(slice.Size() * sizeof(int32_t));
    const uint32_t offset = m_BlockOffset.load();
    m_DanteAudioHal.WriteAudioInputData(offset, slice);
    m_DanteAudioHal.WriteAudioInputMetadata(0, offset, bytes);
    if (m_BlockCounter.load() + 1 >= BLOCK_SLOTS) {
        m_BlockOffset = 0;
        m_BlockCounter = 0;
    } else {
        m_BlockOffset = offset + bytes;
        m_BlockCounter = m_BlockCounter.load() + 1;
    }
    if (slice.Size() != 0 && slice.HasBuffer()) {
        m_Dump.Append(slice.Data(), bytes);
    }
}

void DanteAudioInput::UpdateStatus()
{
    const AudioStatus_t status = m_Receiver->GetStatus();
    DanteAudio::AudioMetadata_t metadata;
    {
        std::lock_guard<std::mutex> lock(m_MetadataLock);
        metadata = m_Metadata;
    }
    const auto write = [&](const char* name, uint64_t value) {
        (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
    };
    write("danteaudioinputSampleRate", IpmxCommon::GetTranslateAudioSampleRate(metadata.sampleRate));
    write("danteaudioinputChannels", metadata.channels);
    write("danteaudioinputActiveStatus", status.active ? STATUS_ACTIVE : STATUS_INACTIVE);
    write("danteaudioinputSamplesPerPeriod", metadata.samplesPerPeriod);
    write("danteaudioinputSamplesPerChannel", metadata.samplesPerChannel);
    write("danteaudioinputMaxNumSamples", status.maxNumSamples);
    write("danteaudioinputSamplesMaxTimestampDiff", status.maxTimestampDiff);
}
