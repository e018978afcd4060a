/*
 * Builds the send side on top of DanteAudioGroup. The constructor opens the group, subscribes to
 * the sender's sample requests, reads the three settings and posts the first commit. Settings
 * arrive as operations: the enable and the latency mark the group dirty and wait for the server's
 * commit, while the source is only stored. The sender's worker asks GetAudioData for samples,
 * which are read from the logic's ring at a moving offset. Each status refresh checks the selected
 * input's own status parameter to decide whether the output counts as active.
 */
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

} // namespace

DanteAudioOutput::DanteAudioOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                   DanteAudioHal& danteAudioHal, std::string segmentName)
    : DanteAudioGroup(server, inst, schedule, "sw.DanteAudioOutput" + inst.OidStr(), "Start dante audio send"),
      m_Sender(std::make_unique<DanteAudioSender>(std::move(segmentName))),
      m_DanteAudioHal(danteAudioHal),
      m_AudioFunctor(this, &DanteAudioOutput::GetAudioData)
{
    Open(server, GROUP, *m_Sender);
    m_Sender->SubscribeAudio(m_AudioFunctor);
    UpdateVars();
    // m_Dirty starts true, so the first commit is posted even though UpdateVars marks nothing.
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

DanteAudioOutput::~DanteAudioOutput()
{
    m_Engine.ForgetHandler(this);
    Close();
    // Close has stopped the sender by now, so no GetAudioData runs while the subscription is
    // dropped and the sender released.
    m_Sender->UnsubscribeAudio(m_AudioFunctor);
    m_Sender.reset();
}

uint32_t DanteAudioOutput::ReadVar(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
}

void DanteAudioOutput::UpdateVars()
{
    SW_LOG_DEBUG(m_Log, "%s", "UpdateVars");
    // These values are stored directly rather than through Follow, so the values read at start
    // mark nothing dirty.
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
        // The latency is served from the member, and any other name gives an empty parameter.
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
        Follow(m_Enable, value);
    } else if (label == SOURCE) {
        // The source takes no commit and no restart; the next UpdateStatus reads it.
        m_Source = value;
    } else if (label == TX_LATENCY) {
        Follow(m_TxLatency, value);
    } else if (label == CLEAR_STATUS) {
        m_Sender->ClearStatus();
    }
    return CSF::CRet();
}

void DanteAudioOutput::PrepareStart()
{
    // Until the restarted sender delivers new metadata through GetAudioMetadata, GetAudioData
    // works from the default-built metadata.
    SetMetadata(DanteAudio::AudioMetadata_t{});
    m_ReadOffset = 0;
    m_Sender->SetTxLatency(m_TxLatency.load());
}

void DanteAudioOutput::GetAudioData(uint32_t count, DanteAudio::Blocks_t& blocks)
{
    // For example, 32 samples of 2 channels are 64 values, which is 256 bytes. With a channel
    // count of zero the sender gets no block at all.
    const uint32_t values = count * Metadata().channels;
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
        // The HDMI input counts as inactive when its source type reads 1, and the analog input as
        // active when its status reads 1. The Dante input's status is already 1 or 2 and is passed
        // through unchanged.
        return ReadVar("hdmiinputAudioSourceType", CSF::COid(".1")) == 1 ? STATUS_INACTIVE : STATUS_ACTIVE;
    case INPUT_AUDIO_SOURCE_DANTE: return ReadVar("danteaudioinputActiveStatus", CSF::COid(".1"));
    case INPUT_AUDIO_SOURCE_ANALOG:
        return ReadVar("analogaudioInputStatus", CSF::COid(".1")) == 1 ? STATUS_ACTIVE : STATUS_INACTIVE;
    case INPUT_AUDIO_SOURCE_IP: {
        // The IP input's instance depends on the selected group: 1 picks .1.1.2.1 and any other
        // value picks .2.1.2.1.
        const uint32_t group = ReadVar("inputselectionAudioIpGroup", CSF::COid(".0"));
        const CSF::COid inst(group == 1 ? ".1.1.2.1" : ".2.1.2.1");
        return ReadVar("ipmxinputConnectionStatus", inst) == 1 ? STATUS_ACTIVE : STATUS_INACTIVE;
    }
    // An unlisted source never holds the output inactive.
    default: return STATUS_ACTIVE;
    }
}

void DanteAudioOutput::UpdateStatus()
{
    PublishStatus("danteaudiooutput", GetAudioInputStatus(m_Source.load()) == STATUS_ACTIVE);
}
