#pragma once
// The video-process block of the logic: which source feeds the processing path (baseband
// input, IP input or the test pattern), the path's output timing and clock, the scaler on the
// transmitter, the black frame, the HDMI 5 V supply, the MIPI transmitter and whether the
// on-screen display is shown while the input signal is lost. It owns no parameters: it follows
// those of the input, output, codec and test-mode components. On the receiver it owns the
// video wall, which drives the scaler there.
//
// Threads: HandleEvent runs on the parameter server's threads and UpdateConfigVars on the
// output controller's commit thread; both only store values (atomics) and post work. All
// hardware work, the delayed actions and the OSD subscribers run on the shared schedule
// thread. m_EventLock guards only the event handles; nothing is called out while it is held.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor unregisters
// the sinks, cancels what is pending, clears the OSD subscribers and releases the drivers.
//
// Failures: nothing is reported; driver results are ignored, values that do not convert
// become 0, a timing standard or active input status of 0 keeps the old value.
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/VideoProcessFpgaHal.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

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
class Lt86121exControlHal;
class MipiControlHal;
class VideoWall;
class VpssController;

class ProcessingController : public CSF::IManagedEventSink, public CSF::ICsfHandler, private XP::CUncopyable {
public:
    using ConfigVars_t = std::map<std::string, uint32_t>;
    using OsdFunctor_t = XP::CFunctor<void(bool)>;

    // Delay before the on-screen display is shown in output video mode 5, in milliseconds.
    static constexpr uint32_t OSD_OUTPUT_TIMEOUT = 6000;
    // Delay before the video output is closed in output video mode 1, in milliseconds.
    static constexpr uint32_t VIDEO_OUTPUT_CLOSE_TIMEOUT = 4000;

    // Builds the drivers (and the video wall on the receiver), registers the sinks, reads the
    // parameters and posts the first commit.
    ProcessingController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, MipiControlHal& mipi,
                         Lt86121exControlHal& lt86121ex);
    ~ProcessingController() override;

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // The output controller's map: "outputVideoMode", "outputVideoModeTimeout",
    // "outputHdmi5vCloseTimeout"; posts the selection when at least one is present.
    void UpdateConfigVars(const ConfigVars_t& vars);

    // Subscribers are called in the order of their subscription, on the schedule thread.
    void SubscribeOsdControl(const OsdFunctor_t& functor);
    // Removes the first equal entry; an unknown functor is ignored.
    void UnsubscribeOsdControl(const OsdFunctor_t& functor);
    size_t OsdSubscriberCount() const { return m_OsdSubscribers.Count(); }
    // Handles of posted commits and selections held for cancelling at destruction (for tests).
    size_t HeldEventCount() const;

    VideoProcessFpgaHal::VideoInputSelection_e GetInputSource() const;
    void GetOutputVideoFormatAndTiming(DisplayType_e& format, VideoTimingStandard_e& timingStandard) const;

    void UpdateVars();
    void CommitConfig();
    void ConfigVideoProcess();
    void ConfigVideoSelection();
    void ConfigBlackFrame();
    void ConfigVpss();
    void SetVideoOutput(bool open);
    void SetOsdOutput(bool show);

private:
    struct Slot_t {
        std::atomic<uint32_t> format{0};
        std::atomic<uint32_t> timingStandard{0};
        std::atomic<uint32_t> chroma{0};
        std::atomic<uint32_t> depth{0};
    };

    void RegisterSinks();
    // The slot that the HDMI output (receiver) or an encoder output instance feeds.
    Slot_t& SlotOf(const CSF::COid& inst);
    Slot_t& OutputSlot() { return m_Feature1 ? m_Slot1 : m_Slot2; }
    const Slot_t& OutputSlot() const { return m_Feature1 ? m_Slot1 : m_Slot2; }
    void SelectTestPattern();
    void SelectInput();
    void SetOutputChannels();
    XP::CSchedule::CEvent Post(XP::CSchedule::Callback callback, uint32_t ms);
    // Posts without delay and keeps the handle in m_Posted; m_EventLock held.
    void PostTracked(XP::CSchedule::Callback callback);
    void Replace(XP::CSchedule::CEvent& slot, XP::CSchedule::CEvent event);
    uint32_t Read(const char* name, const CSF::COid& inst) const;

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    MipiControlHal& m_Mipi;
    Lt86121exControlHal& m_Lt86121ex;
    std::unique_ptr<VpssController> m_Vpss;
    std::unique_ptr<VideoProcessFpgaHal> m_VideoProcess;
    std::unique_ptr<VideoWall> m_VideoWall;
    bool m_Feature1 = false;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;

    std::atomic<uint32_t> m_ActiveInputType{0};
    std::atomic<uint32_t> m_IpGroup{0};
    std::atomic<uint32_t> m_InputFormat{0};
    std::atomic<uint32_t> m_InputTimingStandard{0};
    Slot_t m_Slot1;
    Slot_t m_Slot2;
    std::atomic<uint32_t> m_AspectRatioMode{1};
    std::atomic<uint32_t> m_TestMode{0};
    std::atomic<uint32_t> m_Seamless{0};
    std::atomic<uint32_t> m_ActiveInputStatus{0};
    std::atomic<uint32_t> m_OutputVideoMode{0};
    std::atomic<uint32_t> m_BlackFrameDelay{1};
    std::atomic<uint32_t> m_Hdmi5vOffDelay{1};
    std::atomic<uint32_t> m_LastOutputFormat{0};
    std::atomic<bool> m_OsdState{false};
    std::atomic<bool> m_Dirty{false};
    std::atomic<bool> m_Selection{false};

    mutable std::mutex m_EventLock;
    XP::CSchedule::CEvent m_OutputActionEvent;
    XP::CSchedule::CEvent m_VideoOutputEvent;
    XP::CSchedule::CEvent m_OsdEvent;
    // Commits and selections posted from the storing side, cancelled at destruction.
    std::vector<XP::CSchedule::CEvent> m_Posted;

    XP::CDelegate<void(bool)> m_OsdSubscribers;
    // The sinks registered, as (name, instance pattern), in registration order.
    std::vector<std::pair<std::string, std::string>> m_Sinks;
};
