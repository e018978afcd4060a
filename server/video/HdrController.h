#pragma once
// HDR10 static metadata through the unit, and whether the current video is HDR ("hdrStatus"
// on ".0": 1 HDR, 2 not). On the transmitter (unit mode 2) it reads the Dynamic Range and
// Mastering InfoFrame the HDMI source sends to the LT8668SX, hands it to the IPMX transmit
// logic as a nine-word packet, to its subscribers (the encoder side) as an Hdr10Meta_t, and to
// the LT86121EX when the local HDMI output is enabled. In every other unit mode it takes the
// metadata from the selected input (LT8668SX, IPMX receive logic for IP group 1, the
// H.264/H.265 decoder for IP group 2) and switches the LT86121EX's HDR InfoFrame on or off.
//
// Threads: HandleEvent runs on the parameter server's threads and only stores atomics and
// posts a refresh; ReceiveHdr10Meta runs on the decoder's thread and stores the record under
// m_DecoderLock; every refresh and the LT86121EX configuration run on the shared schedule.
// Subscribers are called on the schedule's thread without any lock held.
//
// Destruction: cancels the periodic refresh and every event it posted (refreshes, the pending
// decoder refresh, configuration retries), then unregisters its sinks. The owner stops the
// shared schedule's thread first.
//
// Failures: only the LT86121EX reports one; a configuration is tried five times, 500 ms
// apart, then "Failed to configure HDR ON/OFF." is logged and the next change starts again.
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/LtCommon.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CSchedule.h"
#include "xp/CSlice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class IpmxFpgaHal;
class Lt86121exControlHal;
class Lt8668sxControlHal;

class HdrController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    using Hdr10MetaFunctor_t = XP::CFunctor<void(const Hdr10Meta_t&)>;

    static constexpr uint32_t REFRESH_MS = 2000;
    static constexpr uint32_t CONFIG_RETRY_MS = 500;
    static constexpr uint8_t CONFIG_ATTEMPTS = 5;
    static constexpr size_t PACKET_WORDS = 9;
    static constexpr uint8_t HDR_STATUS_ON = 1;
    static constexpr uint8_t HDR_STATUS_OFF = 2;

    HdrController(CSF::CCsfServer& server, XP::CSchedule& schedule, Lt8668sxControlHal& lt8668sx,
                  Lt86121exControlHal& lt86121ex, IpmxFpgaHal& ipmxFpgaHal);
    ~HdrController() override;
    HdrController(const HdrController&) = delete;
    HdrController& operator=(const HdrController&) = delete;

    // Subscribers hear every transmitter change, in the order they subscribed. Unsubscribe
    // removes the first equal entry; an unknown functor is ignored.
    void SubscribeHdr10Meta(const Hdr10MetaFunctor_t& functor);
    void UnsubscribeHdr10Meta(const Hdr10MetaFunctor_t& functor);
    // The decoded stream's metadata (all zero when the decoder flushes), on the decoder's
    // thread. A burst of records leads to one refresh with the latest.
    void ReceiveHdr10Meta(const Hdr10Meta_t& meta);

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // The start-up state: active input, IP group, and a forced re-read at the next refresh.
    void UpdateVars();
    // One refresh of the unit mode's side, with the force flag (which it then clears).
    void UpdateHdrConfig();
    void RefreshEncoderHdrMeta(bool force);
    void RefreshDecoderHdrMeta(bool force);
    void Refresh2ndDecoderHdrMeta();
    void SetEncoderHdrOutput();
    void SetDecoderHdrOutput();
    // Sends the current InfoFrame (0x37) or switches HDR off (0x38), retrying on failure.
    void ConfigLt86121();

    // Type 0x87, version 1, length 26 and EOTF 2 (SMPTE ST 2084): anything else is not HDR.
    static bool IsHdrInputSource(const LtCommon::HdrMetaData_t& frame);
    static Hdr10Meta_t ConvertLtHdrToHdrMeta(const LtCommon::HdrMetaData_t& frame, bool hdr);
    static LtCommon::HdrMetaData_t ConvertHdrMetaToLtHdr(const Hdr10Meta_t& meta);
    // The packet of a frame: word 0 announces 8 words; the checksum is not carried and the
    // EOTF and descriptor id keep their low three bits.
    static XP::CSlice<uint32_t> PackFrame(const LtCommon::HdrMetaData_t& frame);
    // A packet whose word 0 does not announce 8 words is no metadata (all zero); otherwise
    // the frame with a fresh checksum.
    static void ParsePacket(const XP::CSlice<uint32_t>& packet, LtCommon::HdrMetaData_t& frame);

    // The current InfoFrame packed.
    XP::CSlice<uint32_t> BuildPacket() const;
    void WritePacket(const XP::CSlice<uint32_t>& packet);
    XP::CSlice<uint32_t> ReadPacket();

    LtCommon::HdrMetaData_t GetCurrentFrame() const;
    bool IsCurrentHdr() const;

private:
    // Step 2 of both refreshes for the HDMI input: the chip's frame when it reports a change
    // or force is set, the current one otherwise.
    void ReadHdmiCandidate(bool force, LtCommon::HdrMetaData_t& frame, bool& hdr);
    // Stores the candidate; false when it equals the current state and frame.
    bool StoreCandidate(const LtCommon::HdrMetaData_t& frame, bool hdr);
    void PublishStatus(bool hdr);
    // Posts once on the shared schedule; the event is kept only so destruction can cancel it.
    XP::CSchedule::CEvent Post(std::function<void()> work, uint32_t delayMs);
    uint32_t Read(const char* name, const CSF::COid& inst) const;

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_RefreshEvent;
    XP::CSchedule::CEvent m_DecoderRefreshEvent;
    Lt8668sxControlHal& m_Lt8668sx;
    Lt86121exControlHal& m_Lt86121ex;
    IpmxFpgaHal& m_IpmxFpgaHal;
    uint32_t m_UnitMode = 0;
    std::atomic<uint32_t> m_InputType{1};
    std::atomic<uint32_t> m_IpGroup{1};
    std::atomic<bool> m_Force{false};
    // Written and read on the schedule's thread only (tests read them between steps).
    LtCommon::HdrMetaData_t m_CurrentFrame;
    bool m_CurrentHdr = false;
    uint8_t m_ConfigFailures = 0;
    uint32_t m_DisconnectCount = 0;

    mutable std::mutex m_DecoderLock;
    Hdr10Meta_t m_DecoderMeta;

    // Guards the posted events so destruction can cancel them.
    std::mutex m_EventLock;
    std::vector<XP::CSchedule::CEvent> m_Posted;

    XP::CDelegate<void(const Hdr10Meta_t&)> m_Subscribers;
    const CSF::COid m_Inst;
};
