#pragma once
// The composition root of the media controllers. The server builds exactly one and lends it
// the shared schedule and the drivers; it builds the controllers in a fixed order, reads the
// unit mode once, connects the controllers to each other by unit mode, and releases them in
// reverse order.
//
// Threads: built and destroyed on the main thread, inside the server's construction and
// destruction (after the server has stopped the shared schedule's thread). The wiring's events
// run on the producers' threads. The stored unit mode never changes after construction, so
// the wiring is cancelled along the path it was made.
#include "audio/AudioController.h"
#include "codec/DecoderController.h"
#include "codec/EncoderController.h"
#include "common/UnitTypes.h"
#include "common/MediaTypes.h"
#include "core/TestModeController.h"
#include "ipmx/RtcpController.h"
#include "ipmx/SdpInputController.h"
#include "video/EdidController.h"
#include "video/HdrController.h"
#include "video/InputController.h"
#include "video/OutputController.h"
#include "video/ProcessingController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace XP {
class CSchedule;
}
namespace log4cpp {
class Category;
}
class AnalogAudioHal;
class ClockRecovery;
class ClockRecoveryHal;
class DanteAudioHal;
class DigitalAudioHal;
class IpFpgaHal;
class IpmxFpgaHal;
class Lt86121exControlHal;
class Lt8668sxControlHal;
class Lt9611uxcControlHal;
class MipiControlHal;
class NetworkDaisyChain;
class PtpController;
class SdpController;
class St20227FpgaHal;
class StatusMonitor;
class VideoInputFpgaHal;

class SoftwareController {
public:
    // One software flow: the output whose receiver callbacks the input feeds.
    struct FlowConfig_t {
        InputType_e inputType = INPUT_TYPE_NONE;
        uint64_t inputIndex = 0;
        OutputType_e outputType = OUTPUT_TYPE_MOCK;
        uint64_t outputIndex = 0;
    };

    SoftwareController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal, IpFpgaHal& ipFpgaHal,
                       St20227FpgaHal& st20227FpgaHal, ClockRecoveryHal& clockRecoveryHal, Lt8668sxControlHal& lt8668sx,
                       MipiControlHal& mipi, Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex,
                       DigitalAudioHal& digitalAudio, AnalogAudioHal& analogAudio, DanteAudioHal& danteAudio,
                       VideoInputFpgaHal& videoInput);
    ~SoftwareController();
    SoftwareController(const SoftwareController&) = delete;
    SoftwareController& operator=(const SoftwareController&) = delete;

    // The unit mode read during construction; 0 when it was invalid.
    UnitMode_e GetUnitMode() const { return m_UnitMode; }

    // Applies the EDID file at the device path (an NMOS EDID request), in every unit mode, on
    // the caller's thread: true when the input bridge took it.
    bool ApplyEdid(const std::string& path);
    // The same handed to the EDID store's apply thread, returning at once; an empty path
    // restores the default EDID.
    void RequestApplyEdid(const std::string& path);

    // A peer asks for a new group of pictures: passed to the encoder controller on a
    // transmitter; nothing in other unit modes.
    void RestartEncoderStreamGop();
    // The encoder controller's notifications of variables (name, instance, value), on a
    // transmitter only; in other unit modes a subscriber never hears anything.
    void SubscribeUpdateVars(const EncoderController::UpdateVarsSubscriber_t& subscriber);
    void UnsubscribeUpdateVars(const EncoderController::UpdateVarsSubscriber_t& subscriber);
    // The decoder's requests for a new group of pictures from the peer encoder, on a receiver
    // only; in other unit modes nothing is subscribed.
    void SubscribeSendPrivateCtl(const DecoderController::PrivateCtlSubscriber_t& subscriber);
    void UnsubscribeSendPrivateCtl(const DecoderController::PrivateCtlSubscriber_t& subscriber);

    // Whether the on-screen display is to be shown (true) or hidden, on the schedule thread,
    // in every unit mode. Unsubscribe removes the first equal entry.
    void SubscribeOsdControl(const ProcessingController::OsdFunctor_t& subscriber);
    void UnsubscribeOsdControl(const ProcessingController::OsdFunctor_t& subscriber);

    // Routes the flow to the output and input given: detaches the output it had from its input
    // first. The record keeps the new values even when a step fails; failures are logged. Only
    // generator inputs (4) and mock outputs (0) take part, and none exists in this system.
    // One caller at a time.
    void UpdateFlow(uint64_t flowId, InputType_e inputType, uint64_t inputIndex, OutputType_e outputType,
                    uint64_t outputIndex);

private:
    // Which unit modes a connection between two controllers belongs to. The rows for other
    // modes apply on a transmitter and in the invalid modes alike.
    enum WiringScope_e { WIRING_RECEIVER, WIRING_OTHER_MODES, WIRING_EVERY_MODE };
    // One connection: the producer's Subscribe and Unsubscribe with a functor bound to the
    // consumer.
    struct Wiring_t {
        WiringScope_e scope;
        std::function<void()> connect;
        std::function<void()> cancel;
    };

    std::vector<Wiring_t> WiringTable();
    // Detaches every flow's output from its input, in the order of the identifiers.
    void CancelFlows();
    // The rows of the stored unit mode, then the rows of every mode.
    void Wire();
    // Cancels what Wire made, in the order it was made.
    void Unwire();

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine* m_Engine;
    XP::CSchedule* m_Schedule;
    IpmxFpgaHal& m_IpmxFpgaHal;
    IpFpgaHal& m_IpFpgaHal;
    St20227FpgaHal& m_St20227FpgaHal;
    ClockRecoveryHal& m_ClockRecoveryHal;

    TestModeController m_TestModeController;
    EdidController m_EdidController;
    InputController m_InputController;
    AudioController m_AudioController;
    EncoderController m_EncoderController;
    DecoderController m_DecoderController;
    ProcessingController m_ProcessingController;
    OutputController m_OutputController;
    HdrController m_HdrController;
    // Only where feature 1 (the JPEG XS path) exists.
    std::unique_ptr<SdpController> m_SdpController;
    SdpInputController m_SdpInputController;
    RtcpController m_RtcpController;
    // Built after the other media controllers; released after the forwarder.
    std::unique_ptr<PtpController> m_PtpController;
    std::unique_ptr<NetworkDaisyChain> m_NetworkDaisyChain;
    // Only on a receiver.
    std::unique_ptr<ClockRecovery> m_ClockRecovery;
    // Built last and released first: it only watches what the others drive.
    std::unique_ptr<StatusMonitor> m_StatusMonitor;

    std::vector<std::function<void()>> m_Cancels;
    std::map<uint64_t, std::shared_ptr<FlowConfig_t>> m_Flows;
    UnitMode_e m_UnitMode;
};
