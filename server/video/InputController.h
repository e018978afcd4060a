#pragma once
// The input side of the unit: the input selection (primary and secondary source, which of the
// two is active, the IP group, the switching options), the objects that stand for the inputs
// (the HDMI input source and the NDI input table on ".1", the IPMX receivers ".0.1" and ".0.2"
// of the two AV groups where features 1 and 2 exist), and every 200 ms the format of the
// active source, published as the "InputSelection" status on ".0" and written to the logic's
// video-input picture registers. On the receiver it also programs the seamless-switching
// registers of the video-process block.
//
// Threads: ExecuteOp, HandleEvent and HandleCsfEvent (with the commit and the switching
// registers) run on the parameter server's threads; UpdateStatus runs on the shared schedule.
// One mutex guards the settings, the applied picture and the status event; it is never held
// while the engine, a driver or a subscriber runs.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor cancels the
// status refresh, unregisters the sinks it registered and then releases the inputs: NDI, IPMX,
// HDMI, generator, in that order.
//
// Failures: nothing is reported to clients; a parameter that cannot be read gives 0, which
// leads into the default branches (format 60, chroma 3, depth 2; audio 3, 3, 3, 2, 0, 2).
#include "common/FlowReceiver.h"
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CFunctor.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class DanteAudioHal;
class DigitalAudioHal;
class GeneratorInput;
class HdmiInputSource;
class IpmxInputSource;
class IpFpgaHal;
class Lt8668sxControlHal;
class MipiControlHal;
class NdiInput;
class DanteAudioInput;
class St20227FpgaHal;
class VideoInputFpgaHal;
class VideoPreview;

class InputController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t STATUS_PERIOD_MS = 200;
    using StreamChangedFunctor_t = XP::CFunctor<void()>;

    // The picture last written to the video-input registers.
    struct Picture_t {
        uint32_t format = 0; // DisplayType_e
        uint32_t chroma = 0; // VideoChromaFormat_e
        uint32_t depth = 0;  // VideoColorDepth_e
        uint32_t timing = 0; // VideoTimingStandard_e
        bool operator==(const Picture_t&) const = default;
    };

    // Creates the groups, builds the inputs, reads the settings, registers the sinks, on the
    // receiver programs the switching registers, and commits once: the status refresh runs
    // every 200 ms from then on.
    InputController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal,
                    St20227FpgaHal& st20227FpgaHal, Lt8668sxControlHal& lt8668sx, MipiControlHal& mipi,
                    DigitalAudioHal& digitalAudio, DanteAudioHal& danteAudio, VideoInputFpgaHal& videoInput);
    ~InputController() override;
    InputController(const InputController&) = delete;
    InputController& operator=(const InputController&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // On event 7 with a change pending: the commit runs at once on the calling thread. On a
    // refused transaction (6) the settings are read back from the table.
    void HandleCsfEvent(CsfEvent_e event) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Only a generator input (type 4) within range takes part in a flow: true once it is
    // subscribed and enabled (or disabled and unsubscribed). No generator input exists in
    // this system, so both answer false.
    bool SubscribeFlow(InputType_e type, unsigned long index, FlowReceiver_t& receiver);
    bool UnsubscribeFlow(InputType_e type, unsigned long index, FlowReceiver_t& receiver);

    // Forwarded to the IPMX input of AV group 1 when one exists; nothing otherwise.
    void SubscribeStreamChanged(const StreamChangedFunctor_t& functor);
    void UnsubscribeStreamChanged(const StreamChangedFunctor_t& functor);

    // Run every 200 ms on the shared schedule.
    void UpdateStatus();

    Picture_t GetAppliedPicture() const;

private:
    struct Settings_t {
        uint32_t primary = INPUT_TYPE_HDMI;
        uint32_t ipGroup = 1;
        uint32_t secondary = INPUT_TYPE_USBC;
        bool switchRequest = false;
        uint32_t switchOn = 1;
        uint32_t restoreOn = 1;
        uint32_t switchOverInterval = 10;
        uint32_t seamless = 2;
        uint32_t fast = 2;
        uint32_t display = 1;
        uint32_t nativeChroma = 3;
        uint32_t testMode = 2;
        bool dirty = false;
        uint32_t inputActive = 1;
    };
    struct AudioStatus_t;
    static uint32_t Settings_t::*const SETTING_FIELDS[9];

    void BuildInputs(CSF::CCsfServer& server, XP::CSchedule& schedule, Lt8668sxControlHal& lt8668sx,
                     DigitalAudioHal& digitalAudio, DanteAudioHal& danteAudio);
    void RegisterSinks();
    void HandleVars(const std::string& label, const CSF::CParam& value);
    void CommitConfig();
    void UpdateVars();
    // The client settings as the table holds them.
    Settings_t ReadSettings() const;
    // After a refused transaction: the stored settings back, no switchover pending.
    void DropPending();
    void UpdateAudioStatus();
    AudioStatus_t ReadAudioStatus(uint32_t source) const;
    void UpdateActiveSrcStatus(const std::string& label, const CSF::COid& inst, Lock_e state);
    Lock_e GetActiveSrcStatus() const;
    void SwitchingConfig(const Settings_t& settings);
    void SetSeamlessSwitchingMode(const Settings_t& settings);
    void SetVideoInputPicture(const Picture_t& picture);
    Picture_t ActivePicture(const Settings_t& settings, uint32_t activeSrc) const;

    Settings_t Snapshot() const;
    // Stores a setting; marks dirty when it changed.
    void Store(uint32_t Settings_t::*setting, uint32_t value);
    uint32_t Read(const char* name, const CSF::COid& inst) const;
    void Publish(const char* name, const CSF::COid& inst, uint32_t value);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    IpFpgaHal& m_IpFpgaHal;
    St20227FpgaHal& m_St20227FpgaHal;
    MipiControlHal& m_Mipi;
    VideoInputFpgaHal& m_VideoInput;

    mutable std::mutex m_Lock;
    XP::CSchedule::CEvent m_StatusEvent;
    Settings_t m_Settings;
    Picture_t m_Applied;

    const CSF::COid m_Inst;
    const CSF::COid m_IpStatusInst1;
    const CSF::COid m_IpStatusInst2;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;
    // The sinks registered, as (name, instance pattern), in registration order.
    std::vector<std::pair<std::string, std::string>> m_Sinks;

    std::vector<std::unique_ptr<GeneratorInput>> m_GeneratorInputs;
    std::vector<std::unique_ptr<HdmiInputSource>> m_HdmiInputs;
    // By AV group, in AV-group order.
    std::map<AVGroup_e, std::unique_ptr<IpmxInputSource>> m_IpmxInputs;
    std::vector<std::unique_ptr<NdiInput>> m_NdiInputs;
    std::vector<std::unique_ptr<DanteAudioInput>> m_DanteInputs;
    // The JPEG snapshot of the video; built last, destroyed first.
    std::unique_ptr<VideoPreview> m_Preview;
};
