#pragma once
// The unit's local video input: the LT8668SX input bridge (HDMI and USB-C connectors), the
// logic's MIPI receive path and the digital audio receiver. It follows the input selection
// through variable sinks, opens, closes and configures the receive path for the selected
// connector (the transmitter's MIPI receiver, or the receiver's loop-back path), publishes the
// incoming format as the "HdmiInput" status on its instance every 500 ms (reading the chip
// every tenth tick), debounces the hot-plug lines, resets the chip when a signal is present
// and no picture arrives, and powers the chip down in economy mode.
//
// Threads: the parameter server's threads call HandleEvent, which stores settings (atomics)
// and posts the commit; everything else runs on the shared schedule's thread. One mutex
// guards the event handles, the published status and the restore counters; it is never held
// while a driver, the engine or the schedule's callbacks run.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor unregisters
// the sinks (waiting for calls in flight) and then cancels every event it posted, the single
// commits included; the chip and the receivers keep their state.
//
// Failures: the driver results are not examined (a silent chip reads as no input, published
// as connection 2) and parameter writes are not checked.
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/Lt8668sxControlHal.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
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
class MipiControlHal;
class DigitalAudioHal;

class HdmiInputSource : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "HdmiInput";
    static constexpr uint32_t STATUS_PERIOD_MS = 500;
    static constexpr uint32_t HOT_PLUG_FAST_MS = 200;
    static constexpr uint32_t HOT_PLUG_SLOW_MS = 1000;
    static constexpr uint32_t RESTORE_PERIOD_MS = 1000;
    static constexpr uint8_t RESTORE_LIMIT = 5;
    static constexpr uint8_t MIPI_RESET_LIMIT = 6;
    static constexpr uint8_t ABNORMAL_TICK_LIMIT = 12;
    static constexpr uint8_t USBC_DEBOUNCE_POLLS = 5;
    static constexpr uint8_t STATUS_READ_DIVISOR = 10;

    // The published status. Equality ignores the timing standard, the colorimetry and the
    // connection: a change of those alone does not ask for a new colorimetry read.
    struct HdmiInputStatus_t {
        uint32_t videoFormat = DISPLAY_TYPE_4096x2160P_6000;
        uint32_t timingStandard = 0;
        uint32_t chromaFormat = 3;
        uint32_t colorDepth = 2;
        uint32_t colorimetry = 0;
        uint32_t audioSourceType = 3;
        uint32_t audioChannelNumber = 2;
        uint32_t audioChannelNumberLayout = 2;
        uint32_t audioChannelLayout = 0;      // CTA-861 channel allocation code
        uint32_t audioChannelSamples = 48000; // sample rate in Hz
        uint32_t audioBitDepth = 0;
        uint32_t connectionStatus = 0; // Lock_e

        bool operator==(const HdmiInputStatus_t& other) const;
        bool operator!=(const HdmiInputStatus_t& other) const { return !(*this == other); }
    };

    // Creates the group, publishes connection and hot plug "0", registers the sinks, reads the
    // settings, posts the first commit and opens the restore process.
    HdmiInputSource(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule,
                    Lt8668sxControlHal& lt8668sx, MipiControlHal& mipi, DigitalAudioHal& digitalAudio);
    ~HdmiInputSource() override;
    HdmiInputSource(const HdmiInputSource&) = delete;
    HdmiInputSource& operator=(const HdmiInputSource&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // The status record of a chip reading, before the sample rate and colorimetry are added.
    static HdmiInputStatus_t GetTranslateStatus(const Lt8668sxControlHal::Status_t& chip);
    // An event's value: the leading decimal number; text that is not exactly that number
    // gives 1 for "true" and 0 for "false" in any case, otherwise the number read.
    static uint32_t ParseEventValue(const std::string& text);

    Colorimetry_e GetInputColorimetry();
    uint32_t GetInputSampleRate();
    // The status last published.
    HdmiInputStatus_t GetStatus() const;

    // Run on the shared schedule.
    void CommitConfig();
    void UpdateStatus();
    void HotPlugProcess();
    void RestoreProcess();

private:
    enum RestoreState_e : uint32_t { RESTORE_OPEN = 1, RESTORE_CLOSED = 2 };

    void RegisterSinks(bool on);
    void UpdateVars();
    void SetEconomyMode(uint32_t economy);
    void RestoreOpen();
    void RestoreClose();
    void OpenRx();
    void CloseRx();
    void ApplyReceivePath();
    void StartPolls();
    void StopPolls();
    void PostCommit();
    // Stores a setting; marks dirty when it changed. False when it did not.
    bool Store(std::atomic<uint32_t>& setting, uint32_t value);
    // Decides one restore tick under the lock; the returned actions run without it.
    struct RestoreActions_t;
    RestoreActions_t RestoreTick(uint32_t port0, uint32_t port1, uint32_t published);
    void Publish(const HdmiInputStatus_t& status, uint32_t hotPlug);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    MipiControlHal& m_Mipi;
    Lt8668sxControlHal& m_Lt8668sx;
    DigitalAudioHal& m_DigitalAudio;
    CSF::COid m_Inst;
    log4cpp::Category& m_Log;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;

    // Settings: written by the sinks, read on the schedule.
    std::atomic<uint32_t> m_InputEnable{1};
    std::atomic<uint32_t> m_VideoFormat{DISPLAY_TYPE_3840x2160P_6000};
    std::atomic<uint32_t> m_TimingStandard{0};
    std::atomic<uint32_t> m_InputType{0};
    std::atomic<uint32_t> m_LoopBack{1};
    std::atomic<uint32_t> m_ChromaFormat{3};
    std::atomic<uint32_t> m_ColorDepth{2};
    std::atomic<uint32_t> m_DecodeTestMode{0};
    std::atomic<uint32_t> m_Economy{2};
    std::atomic<uint32_t> m_OutputState{2};
    std::atomic<bool> m_ChipSwitch{false};
    std::atomic<bool> m_Dirty{false};
    std::atomic<bool> m_ColorimetryRefresh{false};

    // Schedule thread only.
    uint32_t m_AppliedEconomy = 2;
    uint32_t m_LastCommittedHotPlug = 1;
    uint32_t m_LastUsbc = 0;
    uint8_t m_UsbcDebounce = 0;
    uint8_t m_StatusTick = 0;
    std::atomic<uint32_t> m_HotPlugStatus{1};

    mutable std::mutex m_Lock;
    HdmiInputStatus_t m_Status;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_HotPlugEvent;
    XP::CSchedule::CEvent m_RestoreEvent;
    std::vector<XP::CSchedule::CEvent> m_Commits;
    bool m_Closing = false;
    RestoreState_e m_RestoreState = RESTORE_CLOSED;
    uint32_t m_RestoreGeneration = 0;
    uint8_t m_RestoreCount = 0;
    uint8_t m_MipiResetCount = 0;
    uint32_t m_AbnormalTicks = 0;
};
