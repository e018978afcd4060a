/*
 * Builds the receive side on top of DanteAudioGroup. The constructor opens the group, follows the
 * enable setting and the network port, opens the logic's receive filter and posts the first
 * commit. A setting event either marks the group dirty, which commits at once, or moves the filter
 * straight away. The receiver's worker hands each block to GetAudioData, which writes it into the
 * logic's memory in rotating slots and to the dump file. The destructor drops the event sinks and
 * stops the receiver through Close before unsubscribing and releasing it.
 */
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

} // namespace

DanteAudioInput::DanteAudioInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                                 IpFpgaHal& ipFpgaHal, DanteAudioHal& danteAudioHal, std::string segmentName)
    : DanteAudioGroup(server, inst, schedule, "sw.DanteAudioInput" + inst.OidStr(), "Start dante audio receive"),
      m_Receiver(std::make_unique<DanteAudioReceiver>(std::move(segmentName))),
      m_IpFpgaHal(ipFpgaHal),
      m_DanteAudioHal(danteAudioHal),
      m_AudioFunctor(this, &DanteAudioInput::GetAudioData)
{
    // Open runs before the sinks are registered, so no setting event reaches HandleCsfEvent before
    // the group exists and the metadata is followed.
    Open(server, GROUP, *m_Receiver);
    (void)m_Engine.RegisterVarSink(ENABLE_STATUS, this, m_Inst);
    (void)m_Engine.RegisterVarSink(DEVICE_NIC, this, DEVICE_INST);
    m_Receiver->SubscribeAudio(m_AudioFunctor);
    UpdateVars();
    const uint32_t port = m_Port.load();
    // Passing the same port twice switches the entry off and then on again on that port, so the
    // filter starts enabled on the current port.
    UpdateIpFilter(port, port);
    // m_Dirty starts true, so this posts the first commit even though no setting has changed.
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

DanteAudioInput::~DanteAudioInput()
{
    (void)m_Engine.UnregisterVarSink(ENABLE_STATUS, this, m_Inst);
    (void)m_Engine.UnregisterVarSink(DEVICE_NIC, this, DEVICE_INST);
    // After these calls no setting event or operation arrives, and then Close cancels what is
    // still pending.
    m_Engine.ForgetSink(this);
    m_Engine.ForgetHandler(this);
    Close();
    // Close has stopped the receiver's worker by now, so no GetAudioData runs while the
    // subscription is dropped and the receiver released.
    m_Receiver->UnsubscribeAudio(m_AudioFunctor);
    m_Receiver.reset();
}

void DanteAudioInput::UpdateVars()
{
    SW_LOG_DEBUG(m_Log, "%s", "UpdateVars");
    m_Port = m_Engine.GetVar(REQUESTER, DEVICE_NIC, DEVICE_INST).Val().ToUInt32(0);
}

void DanteAudioInput::UpdateIpFilter(uint32_t oldPort, uint32_t newPort)
{
    // The old port's entry is switched off before the new port's entry is switched on; with equal
    // ports the entry ends up on.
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
        Follow(m_Enable, value);
    } else if (name == DEVICE_NIC) {
        // The filter moves at once: the port takes no commit and no restart of the receiver.
        UpdateIpFilter(m_Port.exchange(value), value);
    }
    // The settings arrive as variable events, not as operations, so the commit is started here
    // instead of waiting for the server's commit event; a port change alone does not set m_Dirty.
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

void DanteAudioInput::PrepareStart()
{
    m_BlockOffset = 0;
    m_BlockCounter = 0;
}

void DanteAudioInput::GetAudioData(uint64_t /*timestamp*/, const DanteAudio::Blocks_t& blocks)
{
    if (blocks.empty()) {
        return;
    }
    const XP::CSlice<int>& slice = blocks.front();
    // Only the first slice is counted: for example, 32 samples of 2 interleaved channels are 64
    // values, which is 256 bytes.
    const auto bytes = static_cast<uint32_t>(slice.Size() * sizeof(int32_t));
    const uint32_t offset = m_BlockOffset.load();
    m_DanteAudioHal.WriteAudioInputData(offset, slice);
    m_DanteAudioHal.WriteAudioInputMetadata(0, offset, bytes);
    // With 256-byte blocks the slots are written at 0, 256, 512 and 768. On the fourth block the
    // counter plus one reaches 4, so the next block goes back to offset 0. The slots only stay
    // evenly spaced while every block has the same size.
    if (m_BlockCounter.load() + 1 >= BLOCK_SLOTS) {
        m_BlockOffset = 0;
        m_BlockCounter = 0;
    } else {
        m_BlockOffset = offset + bytes;
        m_BlockCounter = m_BlockCounter.load() + 1;
    }
    // Only a slice that has samples and a buffer behind it is appended to the dump.
    if (slice.Size() != 0 && slice.HasBuffer()) {
        m_Dump.Append(slice.Data(), bytes);
    }
}

void DanteAudioInput::UpdateStatus()
{
    // The input adds no condition of its own, so active follows the receiver alone.
    PublishStatus("danteaudioinput", true);
}
