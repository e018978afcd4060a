#pragma once
// The encoder controller of the transmitter: maps the "VideoEncode" parameters (row ".1" for
// AV group 0, row ".2" for AV group 1) onto one encoder service per AV group the unit's
// features allow, commits every changed encoder on the shared schedule after the parameter
// server's commit event, follows the active video input into every encoder, publishes each
// encoder's status every 2000 ms and tells its subscribers when the JPEG XS output bit rate
// has moved by at least 1,000,000. In any unit mode but 2 it stays inert: no group, no
// registration, no encoder, no scheduled work.
//
// Threads: operations, commit events and variable changes arrive on the parameter server's
// threads; the apply and status passes run on the shared schedule's thread. One re-entrant
// mutex guards the changed map and the encoders' settings: ExecuteOp, HandleEvent,
// HandleCsfEvent and both passes take it. Parameters are published and subscribers called
// without it, from snapshots. The encoder map is built in the constructor and not changed
// again until the destructor.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor
// unregisters from the parameter server (waiting for calls in flight), cancels the status
// pass and releases the encoders. The parameter rows stay.
//
// Failures: results of the parameter server's calls are ignored; a label outside the table
// is ignored; an input value 0 is published but neither given to the encoders nor committed.
#include "codec/AVGroup.h"
#include "codec/VideoEncoder.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

#include <atomic>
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
namespace log4cpp {
class Category;
}
class AudioEncoderService;
class AvcHevcEncoder;
class IpmxFpgaHal;

class EncoderController : public CSF::IManagedEventSink, public CSF::ICsfHandler, public XP::CUncopyable {
public:
    static constexpr const char* GROUP = "VideoEncode";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    // The JPEG XS output rate is told again only after a move of at least this.
    static constexpr uint32_t BITRATE_NOTIFY_STEP = 1000000;

    using UpdateVarsSubscriber_t = XP::CFunctor<void(const std::string&, const std::string&, const std::string&)>;
    using Hdr10MetaSubscriber_t = XP::CFunctor<void(const Hdr10Meta_t&)>;

    EncoderController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                      IpmxFpgaHal& ipmxFpgaHal);
    ~EncoderController() override;

    // A client write of a "VideoEncode" row: the value goes to the row's encoder, which is
    // marked changed. Never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // The commit event (7) posts the apply pass when an encoder is marked changed; a refused
    // transaction (6) takes the stored settings back into the encoders.
    void HandleCsfEvent(CsfEvent_e event) override;
    // The followed input parameters.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // Subscribers hear ("videoencodeOutBitrateStatus", ".1", rate) on the schedule's thread.
    void SubscribeUpdateVars(const UpdateVarsSubscriber_t& subscriber);
    void UnsubscribeUpdateVars(const UpdateVarsSubscriber_t& subscriber);
    // The receiver of the input's HDR10 metadata; the JPEG XS path takes none.
    Hdr10MetaSubscriber_t GetHdr10MetaSubscriber();
    // A peer asks the H.264/H.265 encoder for a new group of pictures.
    void RestartVcuStreamGop();
    void CorrectConfig() {}

    UnitMode_e GetUnitMode() const { return m_UnitMode; }
    bool HasEncoder(AVGroup_e group) const;

    // Test-only: forgets the process-wide last notified bit rate, which otherwise carries
    // from one controller (and one test) to the next.
    static void ResetNotifiedBitrate();

private:
    void SetupEncoders();
    void SetupEncoder(AVGroup_e group);
    // The twelve settings of the group's row as the parameter server holds them.
    void LoadSettings(AVGroup_e group);
    void ApplyUpdates();
    void UpdateStatus();
    void PostApply();
    void PostStatus(uint32_t delayMs);
    void ProcessVideoBitrate(uint32_t bitrate);
    void ReceiveHdr10Meta(const Hdr10Meta_t& meta);
    // The group 1 encoder when it is the H.264/H.265 service; null otherwise.
    AvcHevcEncoder* FindAvcHevcEncoder() const;

    // Calls the operation on the group's encoder, if any, and marks the group changed.
    void WithEncoder(AVGroup_e group, const std::function<void(VideoEncoder&)>& operation);
    bool IsChanged(AVGroup_e group) const;
    uint32_t ReadNumber(const std::string& name, const CSF::COid& inst) const;
    // The manual format of the written part and the other part's stored value.
    DisplayType_e StoredManualFormat(const CSF::COid& row, bool resolutionWritten, uint32_t value) const;
    const CSF::COid& RowOf(AVGroup_e group) const;

    // Follows input number index of the followed table into the group's encoder: publishes
    // the value (colorimetry excepted) and, for a value other than 0, hands it to the encoder
    // and marks the group changed; false for 0.
    bool FollowInput(AVGroup_e group, size_t index, uint32_t value);
    // Every encoder in group order; true when every call was (also without encoders).
    bool UpdateEncodersInput(size_t index, uint32_t value);
    // Colorimetry 0 does nothing and gives false.
    bool UpdateEncodersInputColorimetry(uint32_t colorimetry);

    log4cpp::Category& m_Log;
    CSF::CCsfServer& m_Server;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_StatusEvent;
    std::vector<XP::CSchedule::CEvent> m_ApplyEvents;
    IpmxFpgaHal& m_IpmxFpgaHal;
    std::map<AVGroup_e, std::shared_ptr<VideoEncoder>> m_Encoders;
    std::map<AVGroup_e, bool> m_Changed;
    std::shared_ptr<AudioEncoderService> m_AudioEncoder; // feature 4 only; owns its own state
    CSF::COid m_Inst;
    const CSF::COid m_Row1;
    const CSF::COid m_Row2;
    UnitMode_e m_UnitMode;
    XP::CDelegate<void(const std::string&, const std::string&, const std::string&)> m_UpdateVars;
    mutable XP::CMutex m_Mutex;

    // Shared by every controller of the process; only one exists.
    static std::atomic<uint32_t> s_LastNotifiedBitrate;
};
