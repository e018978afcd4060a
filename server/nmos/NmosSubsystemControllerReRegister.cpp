// The re-registration on the event thread: the node is taken down, every record is rebuilt from
// the parameters, and the node comes up again with the current settings and PTP state.
#include "nmos/NmosSubsystemController.h"

#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* GROUP_INST = ".0";
constexpr const char* PTP_INST = ".1";
constexpr uint32_t PTP_STATE_LOCKED = 1;

} // namespace

void NmosSubsystemController::ExecuteReRegister()
{
    const Nmos::NmosConfigurator::ResourceStatusFunctor status(this,
                                                               &NmosSubsystemController::InsertResourceStatusEvent);
    const Nmos::NmosConfigurator::P2pStatusFunctor p2p(this, &NmosSubsystemController::InsertReceiveP2pInfoEvent);
    // No library report of the old node may arrive while the records are rebuilt.
    m_NmosConfigurator.UnsubscribeInfo(status);
    m_NmosConfigurator.UnsubscribeP2pUpdate(p2p);
    m_NmosConfigurator.StopNmos();
    RemoveSender();
    RemoveReceiver();
    {
        XP::CMutexLocker lock(m_ResourceMutex);
        m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_REMOVE, m_Device, false);
    }
    ForgetPeers();
    DeviceConfig();
    if (GetUInt("unitMode", GROUP_INST) == UNIT_MODE_RECEIVER) {
        NmosOutputConfig();
    } else {
        NmosInputConfig();
    }
    SetGeneralConfig();
    AddDevice();
    m_NmosConfigurator.SubscribeInfo(status);
    m_NmosConfigurator.SubscribeP2pUpdate(p2p);
    (void)m_NmosConfigurator.StartNmos();
    Nmos::NmosBroadcaster::PtpStatus_t ptp;
    ptp.locked = GetUInt("ptpState", PTP_INST) == PTP_STATE_LOCKED;
    ptp.clockIdentity = GetText("ptpCurrentClockIdentity", PTP_INST);
    m_NmosConfigurator.SetPtpStatus(ptp);
    m_NmosStarted = true;
}

void NmosSubsystemController::ForgetPeers()
{
    (void)m_DataEngine->RemoveAllRows("NmosDevice", GROUP_INST);
    (void)m_DataEngine->RemoveAllRows("NmosDeviceStream", GROUP_INST);
    XP::CMutexLocker lock(m_PeerMutex);
    m_P2pDevices.clear();
    m_PeerSenders.clear();
    m_StreamRows.clear();
    m_AudioReceiverTagVars.clear();
}
