#pragma once
// The outputs of the unit and the output video format. It builds the outputs (the IPMX senders
// ".1" and ".2" where features 1 and 2 exist, the NDI output table and the HDMI output on ".1"),
// follows the parameters of whichever source is active, publishes the resolved format as the
// "Output" status on ".0" (and hdmioutputVideoFormat on ".1"), hands outputVideoMode,
// outputVideoModeTimeout and outputHdmi5vCloseTimeout to its configuration subscribers on every
// commit, and relays the HDMI output's chip-reset notices. It touches no hardware itself.
//
// Threads: HandleEvent runs on the parameter server's threads and posts CommitConfig to the
// shared schedule, where UpdateVars runs (the first time on the constructing thread). The
// stored values and the dirty flag are atomics; m_CommitLock guards only the posted commits.
// Subscribers are called on the schedule's thread without any lock held and must not block.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor unregisters
// the sinks, cancels the commits still pending, and releases the outputs: NDI, IPMX, HDMI,
// test-flow, in that order.
//
// Failures: nothing is reported; a parameter that cannot be read gives 0 and the fall-backs
// to the active input's format; a value that stays 0 is published as "0".
#include "common/FlowReceiver.h"
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CSchedule.h"

#include <atomic>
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
class HdmiOutput;
class IpFpgaHal;
class IpmxOutput;
class Lt86121exControlHal;
class Lt9611uxcControlHal;
class MipiControlHal;
class MockOutput;
class NdiOutput;
class DanteAudioOutput;

class OutputController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    using ConfigVars_t = std::map<std::string, uint32_t>;
    using ConfigVarsFunctor_t = XP::CFunctor<void(const ConfigVars_t&)>;
    using ResetFunctor_t = XP::CFunctor<void()>;

    // Creates the group, resolves and publishes the format (the HDMI output reads it when it
    // is built), builds the outputs and registers the sinks.
    OutputController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal, MipiControlHal& mipi,
                     Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex, DanteAudioHal& danteAudio);
    ~OutputController() override;
    OutputController(const OutputController&) = delete;
    OutputController& operator=(const OutputController&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // Only the test-flow outputs (type 0) within range are served: true with the receiver
    // overwritten; false otherwise, the receiver untouched. No test-flow output exists in
    // this system, so every call answers false.
    bool GetFlow(OutputType_e type, unsigned long index, FlowReceiver_t& receiver);

    // Passed to every HDMI output: called each time it has re-enabled its bridge chips.
    void SubscribeResetHdmi(const ResetFunctor_t& functor);
    void UnsubscribeResetHdmi(const ResetFunctor_t& functor);
    // Called with the three output settings on every commit that runs. Unsubscribe removes
    // the first equal entry; an unknown functor is ignored.
    void SubscribeConfigVars(const ConfigVarsFunctor_t& functor);
    void UnsubscribeConfigVars(const ConfigVarsFunctor_t& functor);

    // Reads the format of the active source again, publishes it and notifies the subscribers.
    void UpdateVars();
    // UpdateVars when something changed since the last commit; nothing otherwise.
    void CommitConfig();

private:
    void BuildOutputs(CSF::CCsfServer& server, Lt9611uxcControlHal& lt9611uxc, Lt86121exControlHal& lt86121ex,
                      DanteAudioHal& danteAudio);
    void RegisterSinks();
    void PostCommit();
    // Stores a value; marks dirty when it changed.
    void Store(std::atomic<uint32_t>& field, uint32_t value);
    uint32_t Read(const char* name, const CSF::COid& inst) const;
    void Publish(const char* name, const CSF::COid& inst, uint32_t value);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    IpFpgaHal& m_IpFpgaHal;
    MipiControlHal& m_Mipi;

    std::atomic<uint32_t> m_ActiveSrc{INPUT_TYPE_HDMI};
    std::atomic<uint32_t> m_TestMode{ENABLE_OFF};
    std::atomic<uint32_t> m_DisplayType{60};
    std::atomic<uint32_t> m_TimingStandard{0};
    std::atomic<uint32_t> m_ChromaFormat{3};
    std::atomic<uint32_t> m_ColorDepth{3};
    std::atomic<uint32_t> m_ProcessChromaFormat{3};
    std::atomic<uint32_t> m_ProcessColorDepth{3};
    std::atomic<bool> m_Dirty{false};
    const CSF::COid m_Inst;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;

    XP::CDelegate<void(const ConfigVars_t&)> m_ConfigSubscribers;
    std::mutex m_CommitLock;
    std::vector<XP::CSchedule::CEvent> m_Commits;
    // The sinks registered, as (name, instance pattern), in registration order.
    std::vector<std::pair<std::string, std::string>> m_Sinks;

    std::vector<std::unique_ptr<MockOutput>> m_MockOutputs;
    std::vector<std::unique_ptr<HdmiOutput>> m_HdmiOutputs;
    std::vector<std::unique_ptr<IpmxOutput>> m_IpmxOutputs;
    std::vector<std::unique_ptr<NdiOutput>> m_NdiOutputs;
    std::vector<std::unique_ptr<DanteAudioOutput>> m_DanteOutputs;
};
