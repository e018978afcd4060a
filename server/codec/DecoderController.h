#pragma once
// The decoder controller of the receiver: keeps the one "VideoDecode" configuration (row
// ".1") and hands it to the decoder of the AV group the input selection points at, switching
// the other decoder off. It applies 200 ms after the last change, publishes the selected
// decoder's status every 200 ms, and watches the JPEG XS decoder: while the IPMX input is
// connected and continuous but nothing is decoded it restarts the decoder after nine checks
// in a row, and gives up after six restarts. In any unit mode but 1 it stays inert: no row,
// no registration, no decoder, no scheduled work.
//
// Threads: operations, commit events and variable changes arrive on the parameter server's
// threads; the apply, status and monitor passes run on the shared schedule's thread. One
// re-entrant mutex guards the stored settings, the changed flag, the counters and the
// pending events: ExecuteOp, HandleEvent, HandleCsfEvent and the three passes take it. The
// decoders are called under it (a commit blocks for at least 300 ms); parameters are read
// and published without it. The decoder map is built in the constructor and not changed
// again until the destructor.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor cancels
// the passes, unregisters from the parameter server (waiting for calls in flight) and
// releases the decoders. The parameter row stays.
//
// Failures: results of the parameter server's calls are ignored; a label outside the table
// is ignored; a source pointing at an absent decoder configures nothing and switches the
// present ones off.
#include "codec/AVGroup.h"
#include "codec/VideoDecoder.h"
#include "common/MediaTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class AudioDecoderService;
class IpmxFpgaHal;

// Which receiver carries the video: 1 the AV group 0 receiver, 2 the AV group 1 receiver.
enum InputIpGroup_e : uint32_t {
    INPUT_IP_GROUP_NONE = 0,
    INPUT_IP_GROUP_1 = 1,
    INPUT_IP_GROUP_2 = 2,
};

class DecoderController : public CSF::IManagedEventSink, public CSF::ICsfHandler, public XP::CUncopyable {
public:
    static constexpr const char* GROUP = "VideoDecode";
    static constexpr uint32_t APPLY_DELAY_MS = 200;
    static constexpr uint32_t STATUS_PERIOD_MS = 200;
    static constexpr uint32_t MONITOR_PERIOD_MS = 1000;
    // Checks in a row that find the stream arriving undecoded before a restart is allowed.
    static constexpr uint32_t UNLOCK_THRESHOLD = 8;
    // Restarts in a row after which the monitor gives up.
    static constexpr uint32_t RESET_THRESHOLD = 5;

    // The input source: 0 none, 1 the AV group 0 decoder, 2 the AV group 1 decoder.
    enum InputSource_e : uint32_t { SOURCE_NONE = 0, SOURCE_GROUP_0 = 1, SOURCE_GROUP_1 = 2 };

    using Hdr10MetaSubscriber_t = XP::CFunctor<void(const Hdr10Meta_t&)>;
    using PrivateCtlSubscriber_t = XP::CFunctor<void()>;

    DecoderController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                      IpmxFpgaHal& ipmxFpgaHal);
    ~DecoderController() override;

    // A client write of the "VideoDecode" row: stored, and the changed flag set when the
    // value differs. Never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // The commit event (7) with a change pending schedules one apply pass 200 ms on; a refused
    // transaction (6) takes the row's stored settings back.
    void HandleCsfEvent(CsfEvent_e event) override;
    // The followed input selection, native stream and test-mode values.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // Forwarded to the H.264/H.265 decoder; nothing without one.
    void SubscribeHdr10Meta(const Hdr10MetaSubscriber_t& subscriber);
    void UnsubscribeHdr10Meta(const Hdr10MetaSubscriber_t& subscriber);
    void SubscribeSendPrivateCtl(const PrivateCtlSubscriber_t& subscriber);
    void UnsubscribeSendPrivateCtl(const PrivateCtlSubscriber_t& subscriber);
    // The IPMX input of AV group 1 stopped or changed its stream.
    void ReceiveStreamStopped();

    static InputSource_e GetInputSource(InputType_e activeSource, InputIpGroup_e ipGroup);

    UnitMode_e GetUnitMode() const { return m_UnitMode; }
    bool HasDecoder(AVGroup_e group) const;
    // Test seam: puts a decoder in place of the one the features built (or adds one).
    void SetDecoderForTest(AVGroup_e group, std::shared_ptr<VideoDecoder> decoder);

private:
    // The values the controller keeps, each as the number its parameter carries.
    struct Settings_t {
        uint32_t state = ENABLE_OFF;
        uint32_t monitorEnable = ENABLE_OFF;
        uint32_t testMode = ENABLE_OFF;
        uint32_t activeSource = INPUT_TYPE_NONE;
        uint32_t ipGroup = INPUT_IP_GROUP_NONE;
        uint32_t nativeFormat = DISPLAY_TYPE_NONE;
        uint32_t nativeTimingStd = VIDEO_TIMING_STD_NONE;
        uint32_t nativeChromaFormat = VIDEO_CHROMA_NONE;
        uint32_t nativeColorDepth = VIDEO_COLOR_DEPTH_NONE;
        uint32_t manualFormat = DISPLAY_TYPE_NONE;
        uint32_t formatMode = MODE_AUTO_MANUAL_NONE;
        uint32_t chromaFormat = VIDEO_CHROMA_NONE;
        uint32_t colorMode = VIDEO_COLOR_MODE_NONE;
        uint32_t colorDepth = VIDEO_COLOR_DEPTH_NONE;
    };

    void BuildDecoders();
    // The row's ExecuteOp settings as the parameter server holds them.
    void LoadRowSettings();
    void LoadFollowedSettings();
    void ApplyUpdates();
    void UpdateStatus();
    void MonitorProcess();
    // Under the lock: one of the three passes, after cancelling its pending one.
    void PostApply(uint32_t delayMs);
    void PostStatus();
    void PostMonitor();
    // The setting a label writes; null for a label outside both tables and for the two
    // parts of the manual format.
    static uint32_t Settings_t::*FieldOf(const std::string& label);
    // Under the lock: the field, changed when it differs.
    void Store(uint32_t Settings_t::*field, uint32_t value);
    void Configure(VideoDecoder& decoder, const Settings_t& settings);
    std::shared_ptr<VideoDecoder> DecoderOf(AVGroup_e group) const;
    uint32_t ReadNumber(const std::string& name, const CSF::COid& inst) const;
    uint32_t ReadManualFormat(bool resolutionWritten, uint32_t value) const;

    log4cpp::Category& m_Log;
    CSF::CCsfServer& m_Server;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_MonitorEvent;
    XP::CSchedule::CEvent m_ApplyEvent;
    IpmxFpgaHal& m_IpmxFpgaHal;
    UnitMode_e m_UnitMode;
    CSF::COid m_Inst;
    const CSF::COid m_SelectionInst;
    std::map<AVGroup_e, std::shared_ptr<VideoDecoder>> m_Decoders;
    std::shared_ptr<AudioDecoderService> m_AudioDecoder; // feature 4 only; owns its own state
    Settings_t m_Settings;
    uint32_t m_InputSource = SOURCE_NONE;
    uint32_t m_PreviousInputSource = SOURCE_NONE;
    bool m_Changed = false;
    uint32_t m_LastStatus = 0;
    uint32_t m_UnlockCount = 0;
    uint32_t m_ResetCount = 0;
    mutable XP::CMutex m_Mutex;
};
