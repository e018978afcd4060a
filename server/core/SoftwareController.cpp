#include "core/SoftwareController.h"

#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "ipmx/ClockRecovery.h"
#include "ipmx/SdpController.h"
#include "network/NetworkDaisyChain.h"
#include "network/PtpController.h"
#include "services/StatusMonitor.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

const CSF::COid CONTROLLER_INSTANCE(".1");

} // namespace

SoftwareController::SoftwareController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal,
                                       IpFpgaHal& ipFpgaHal, St20227FpgaHal& st20227FpgaHal,
                                       ClockRecoveryHal& clockRecoveryHal, Lt8668sxControlHal& lt8668sx,
                                       MipiControlHal&, Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal&,
                                       DigitalAudioHal&, AnalogAudioHal&, DanteAudioHal&, VideoInputFpgaHal&)
    : m_Log(log4cpp::Category::getInstance("sw.SoftwareController")),
      m_Engine(&server.GetDataEngine()),
      m_Schedule(&schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_IpFpgaHal(ipFpgaHal),
      m_St20227FpgaHal(st20227FpgaHal),
      m_ClockRecoveryHal(clockRecoveryHal),
      m_TestModeController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_EdidController(CONTROLLER_INSTANCE, server, schedule, lt8668sx, lt9611uxc),
      m_EncoderController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_DecoderController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_SdpInputController(server),
      m_RtcpController(server, schedule, ipmxFpgaHal),
      m_UnitMode(UNIT_MODE_INVALID)
{
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        m_SdpController = std::make_unique<SdpController>(server, schedule);
    }
    m_NetworkDaisyChain = std::make_unique<NetworkDaisyChain>(server, ipFpgaHal);
    m_UnitMode = CommonInterface::GetUnitMode(*m_Engine, m_Log);
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_ClockRecovery = std::make_unique<ClockRecovery>(CONTROLLER_INSTANCE, server, schedule, clockRecoveryHal);
    }
    m_PtpController = std::make_unique<PtpController>(server, schedule);
    m_StatusMonitor = std::make_unique<StatusMonitor>(server, schedule);
    Wire();
    SW_LOG_DEBUG(m_Log, "media controllers built in unit mode %u", static_cast<unsigned>(m_UnitMode));
}

SoftwareController::~SoftwareController()
{
    Unwire();
    SW_LOG_DEBUG(m_Log, "releasing the media controllers");
}

bool SoftwareController::ApplyEdid(const std::string& path)
{
    return m_EdidController.ApplyEdid(path);
}

void SoftwareController::RestartEncoderStreamGop()
{
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_EncoderController.RestartVcuStreamGop();
    }
}

void SoftwareController::SubscribeUpdateVars(const EncoderController::UpdateVarsSubscriber_t& subscriber)
{
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_EncoderController.SubscribeUpdateVars(subscriber);
    }
}

void SoftwareController::UnsubscribeUpdateVars(const EncoderController::UpdateVarsSubscriber_t& subscriber)
{
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_EncoderController.UnsubscribeUpdateVars(subscriber);
    }
}

void SoftwareController::SubscribeSendPrivateCtl(const DecoderController::PrivateCtlSubscriber_t& subscriber)
{
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_DecoderController.SubscribeSendPrivateCtl(subscriber);
    }
}

void SoftwareController::UnsubscribeSendPrivateCtl(const DecoderController::PrivateCtlSubscriber_t& subscriber)
{
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        m_DecoderController.UnsubscribeSendPrivateCtl(subscriber);
    }
}

std::vector<SoftwareController::Wiring_t> SoftwareController::WiringTable()
{
    // A row per connection, each added with the controllers it joins.
    const RtcpController::RtcpStatusFunctor_t adjustClock(m_ClockRecovery.get(), &ClockRecovery::AdjustClock);
    const RtcpController::RtcpRcvFunctor_t sdpFallback(&m_SdpInputController, &SdpInputController::UpdateSdpSettings);
    return {
        {WIRING_RECEIVER, [this, adjustClock] { m_RtcpController.SubscribeRtcpStatus(adjustClock); },
         [this, adjustClock] { m_RtcpController.UnSubscribeRtcpStatus(adjustClock); }},
        {WIRING_RECEIVER, [this, sdpFallback] { m_RtcpController.SubscribeRtcpRcv(sdpFallback); },
         [this, sdpFallback] { m_RtcpController.UnSubscribeRtcpRcv(sdpFallback); }},
    };
}

void SoftwareController::Wire()
{
    const WiringScope_e modeScope = m_UnitMode == UNIT_MODE_RECEIVER ? WIRING_RECEIVER : WIRING_OTHER_MODES;
    std::vector<Wiring_t> table = WiringTable();
    for (WiringScope_e scope : {modeScope, WIRING_EVERY_MODE}) {
        for (Wiring_t& row : table) {
            if (row.scope == scope) {
                row.connect();
                m_Cancels.push_back(std::move(row.cancel));
            }
        }
    }
}

void SoftwareController::Unwire()
{
    for (const auto& cancel : m_Cancels) {
        cancel();
    }
    m_Cancels.clear();
}
