/*
 * Owns and connects the media controllers for one server. The initializer list builds the
 * controllers in declaration order from the borrowed drivers. The body then adds the parts held by
 * pointer, reads the unit mode once and connects the controllers from a table of connect/cancel
 * pairs chosen by that mode. Flows from inputs to outputs are kept in a map by id and routed
 * through the output and input controllers. The destructor detaches the flows and cancels the
 * wiring while every controller still exists; the members are destroyed afterwards, in reverse
 * declaration order.
 */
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

// Instance given to each controller whose constructor takes one.
const CSF::COid CONTROLLER_INSTANCE(".1");

} // namespace

SoftwareController::SoftwareController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal,
                                       IpFpgaHal& ipFpgaHal, St20227FpgaHal& st20227FpgaHal,
                                       ClockRecoveryHal& clockRecoveryHal, Lt8668sxControlHal& lt8668sx,
                                       MipiControlHal& mipi, Lt9611uxcControlHal& lt9611uxc,
                                       Lt86121exControlHal& lt86121ex, DigitalAudioHal& digitalAudio,
                                       AnalogAudioHal& analogAudio, DanteAudioHal& danteAudio,
                                       VideoInputFpgaHal& videoInput)
    : m_Log(log4cpp::Category::getInstance("sw.SoftwareController")),
      m_Engine(&server.GetDataEngine()),
      m_Schedule(&schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_IpFpgaHal(ipFpgaHal),
      m_St20227FpgaHal(st20227FpgaHal),
      m_ClockRecoveryHal(clockRecoveryHal),
      m_TestModeController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_EdidController(CONTROLLER_INSTANCE, server, schedule, lt8668sx, lt9611uxc),
      m_InputController(server, schedule, ipFpgaHal, st20227FpgaHal, lt8668sx, mipi, digitalAudio, danteAudio,
                        videoInput),
      m_AudioController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal, digitalAudio, analogAudio, danteAudio),
      m_EncoderController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_DecoderController(CONTROLLER_INSTANCE, server, schedule, ipmxFpgaHal),
      m_ProcessingController(CONTROLLER_INSTANCE, server, schedule, mipi, lt86121ex),
      m_OutputController(server, schedule, ipFpgaHal, mipi, lt9611uxc, lt86121ex, danteAudio),
      m_HdrController(server, schedule, lt8668sx, lt86121ex, ipmxFpgaHal),
      m_SdpInputController(server),
      m_RtcpController(server, schedule, ipmxFpgaHal),
      m_UnitMode(UNIT_MODE_INVALID)
{
    // Needs DiscoverFeatures to be initialized already; when the feature is absent m_SdpController
    // stays null.
    if (DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        m_SdpController = std::make_unique<SdpController>(server, schedule);
    }
    m_NetworkDaisyChain = std::make_unique<NetworkDaisyChain>(server, ipFpgaHal);
    // Read once and never updated; ClockRecovery and Wire below both depend on it, so it must come
    // before them.
    m_UnitMode = CommonInterface::GetUnitMode(*m_Engine, m_Log);
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        // Only a receiver gets ClockRecovery; elsewhere the pointer stays null, and the RTCP
        // status row that would use it is never connected.
        m_ClockRecovery = std::make_unique<ClockRecovery>(CONTROLLER_INSTANCE, server, schedule, clockRecoveryHal);
    }
    m_PtpController = std::make_unique<PtpController>(server, schedule);
    m_StatusMonitor = std::make_unique<StatusMonitor>(server, schedule);
    // Last, because the table binds raw pointers to ClockRecovery and the other controllers, which
    // must all exist by now.
    Wire();
    SW_LOG_DEBUG(m_Log, "media controllers built in unit mode %u", static_cast<unsigned>(m_UnitMode));
}

SoftwareController::~SoftwareController()
{
    // Flows first, then wiring, while every controller is still alive; of the pointer-held parts,
    // m_StatusMonitor is destroyed first once this body ends.
    CancelFlows();
    Unwire();
    SW_LOG_DEBUG(m_Log, "releasing the media controllers");
}

bool SoftwareController::ApplyEdid(const std::string& path)
{
    return m_EdidController.ApplyEdid(path);
}

void SoftwareController::RequestApplyEdid(const std::string& path)
{
    m_EdidController.RequestApplyEdid(path);
}

void SoftwareController::RestartEncoderStreamGop()
{
    // On a receiver or in an invalid mode the request is dropped without a log.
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

void SoftwareController::SubscribeOsdControl(const ProcessingController::OsdFunctor_t& subscriber)
{
    m_ProcessingController.SubscribeOsdControl(subscriber);
}

void SoftwareController::UnsubscribeOsdControl(const ProcessingController::OsdFunctor_t& subscriber)
{
    m_ProcessingController.UnsubscribeOsdControl(subscriber);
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

// Example: a flow routed from input A to output B that is moved to output C. Output B's receiver
// is unsubscribed from input A, the record takes the new values, and output C's receiver is
// subscribed to the given input. Each failure logs and stops at that step.
void SoftwareController::UpdateFlow(uint64_t flowId, InputType_e inputType, uint64_t inputIndex,
                                    OutputType_e outputType, uint64_t outputIndex)
{
    FlowReceiver_t receiver;
    // Shared pointer: writing through it updates the record held in the map.
    std::shared_ptr<FlowConfig_t> flow;
    const auto found = m_Flows.find(flowId);
    if (found != m_Flows.end()) {
        flow = found->second;
        // The receiver is looked up from the old output, because that is the one subscribed to the
        // old input.
        if (!m_OutputController.GetFlow(flow->outputType, flow->outputIndex, receiver)) {
            SW_LOG_ERROR(m_Log, "Could not get FlowReceiver from output to unsubscribe.");
            // Returning here leaves the record with its old values and the new route untried.
            return;
        }
        if (!m_InputController.UnsubscribeFlow(flow->inputType, flow->inputIndex, receiver)) {
            SW_LOG_ERROR(m_Log, "Could not unsubscribe from input.");
            return;
        }
    } else {
        flow = std::make_shared<FlowConfig_t>();
        // A new id enters the map before routing, so it stays recorded even when a step below
        // fails, and CancelFlows will try to detach it.
        m_Flows.emplace(flowId, flow);
    }
    *flow = FlowConfig_t{inputType, inputIndex, outputType, outputIndex};
    // The same receiver variable is reused; GetFlow fills it for the new output.
    if (!m_OutputController.GetFlow(outputType, outputIndex, receiver)) {
        SW_LOG_ERROR(m_Log, "Could not get FlowReceiver from output to subscribe.");
        return;
    }
    if (!m_InputController.SubscribeFlow(inputType, inputIndex, receiver)) {
        SW_LOG_ERROR(m_Log, "Could not subscribe to input.");
    }
}

// Stops at the first flow it cannot detach; the map is cleared anyway, so no record remains
// afterwards, whether or not every flow was detached.
void SoftwareController::CancelFlows()
{
    // A flow that cannot be detached stops the teardown of the flows: the rest stay as they are.
    for (const auto& [id, flow] : m_Flows) {
        FlowReceiver_t receiver;
        if (!m_OutputController.GetFlow(flow->outputType, flow->outputIndex, receiver)) {
            SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "~SoftwareController",
                      "Could not get FlowReceiver from output to unsubscribe.");
            break;
        }
        if (!m_InputController.UnsubscribeFlow(flow->inputType, flow->inputIndex, receiver)) {
            SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "~SoftwareController", "Could not unsubscribe from input.");
            break;
        }
    }
    m_Flows.clear();
}

// Each functor is built once and captured by value in both lambdas of its row, so the Unsubscribe
// call gets a functor equal to the one subscribed.
std::vector<SoftwareController::Wiring_t> SoftwareController::WiringTable()
{
    // A row per connection, each added with the controllers it joins.
    const RtcpController::RtcpStatusFunctor_t adjustClock(m_ClockRecovery.get(), &ClockRecovery::AdjustClock);
    const RtcpController::RtcpRcvFunctor_t sdpFallback(&m_SdpInputController, &SdpInputController::UpdateSdpSettings);
    const OutputController::ResetFunctor_t resetAudio(&m_AudioController, &AudioController::ResetConfig);
    const OutputController::ConfigVarsFunctor_t outputConfig(&m_ProcessingController,
                                                             &ProcessingController::UpdateConfigVars);
    // The decoder's HDR10 metadata drives the output on a receiver; elsewhere the input's
    // metadata reaches the encoder. The encoder's receiver is asked for again to cancel it.
    const DecoderController::Hdr10MetaSubscriber_t decodedHdr(&m_HdrController, &HdrController::ReceiveHdr10Meta);
    const InputController::StreamChangedFunctor_t streamStopped(&m_DecoderController,
                                                                &DecoderController::ReceiveStreamStopped);
    // Seven rows: a receiver connects its four receiver rows plus the single every-mode row; other
    // modes connect two rows plus that one.
    return {
        {WIRING_OTHER_MODES, [this, resetAudio] { m_OutputController.SubscribeResetHdmi(resetAudio); },
         [this, resetAudio] { m_OutputController.UnsubscribeResetHdmi(resetAudio); }},
        {WIRING_RECEIVER, [this, decodedHdr] { m_DecoderController.SubscribeHdr10Meta(decodedHdr); },
         [this, decodedHdr] { m_DecoderController.UnsubscribeHdr10Meta(decodedHdr); }},
        {WIRING_OTHER_MODES,
         [this] { m_HdrController.SubscribeHdr10Meta(m_EncoderController.GetHdr10MetaSubscriber()); },
         [this] { m_HdrController.UnsubscribeHdr10Meta(m_EncoderController.GetHdr10MetaSubscriber()); }},
        {WIRING_RECEIVER, [this, adjustClock] { m_RtcpController.SubscribeRtcpStatus(adjustClock); },
         [this, adjustClock] { m_RtcpController.UnSubscribeRtcpStatus(adjustClock); }},
        {WIRING_RECEIVER, [this, sdpFallback] { m_RtcpController.SubscribeRtcpRcv(sdpFallback); },
         [this, sdpFallback] { m_RtcpController.UnSubscribeRtcpRcv(sdpFallback); }},
        {WIRING_EVERY_MODE, [this, outputConfig] { m_OutputController.SubscribeConfigVars(outputConfig); },
         [this, outputConfig] { m_OutputController.UnsubscribeConfigVars(outputConfig); }},
        {WIRING_RECEIVER, [this, streamStopped] { m_InputController.SubscribeStreamChanged(streamStopped); },
         [this, streamStopped] { m_InputController.UnsubscribeStreamChanged(streamStopped); }},
    };
}

void SoftwareController::Wire()
{
    // A transmitter and an invalid mode both take the other-mode rows.
    const WiringScope_e modeScope = m_UnitMode == UNIT_MODE_RECEIVER ? WIRING_RECEIVER : WIRING_OTHER_MODES;
    std::vector<Wiring_t> table = WiringTable();
    // Mode rows run before the every-mode row, so on a receiver the cancel order is: decoded
    // HDR10, RTCP status, RTCP receive, stream changed, then output config.
    for (WiringScope_e scope : {modeScope, WIRING_EVERY_MODE}) {
        for (Wiring_t& row : table) {
            if (row.scope == scope) {
                row.connect();
                // Only the cancel is kept; the table, with its connect lambdas, is dropped when
                // Wire returns.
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
    // Clearing makes a second Unwire do nothing.
    m_Cancels.clear();
}
