#pragma once
// Baseband audio routing, one instance (".1"). It decides which source feeds each audio output
// (the digital HDMI/I2S path, the analog port, the Dante output), programs the ST 2110 audio
// sender (transmitter) or the IPMX / AES67 audio receiver (receiver), the digital output's mode,
// Audio InfoFrame and the LT86121EX audio mode and rate, drives the analog port (direction,
// output enable, test tone), applies volumes and mutes, keeps the ST 2110 output packet
// interval in step with the input rate, publishes the analog port status and the measured
// transmit rate every 2000 ms, and with feature 3 supervises the Dante platform process
// through DanteDep: rewrites its capability file, (re)starts it while Dante audio is in use
// and stops it after 1800 idle passes of 1000 ms.
//
// Groups on ".1": "AnalogAudio"; "DanteDevice" (feature 3); "St2110OutputAudio" (transmitter);
// "St2110InputAudio" (receiver).
//
// Threads: ExecuteOp, HandleEvent, HandleCsfEvent and ResetConfig (the HDMI output's reset
// notice) run on other components' threads and only store values, raise flags and post the
// commit; UpdateVars, Initialize, CommitConfig and UpdateStatus run on the shared schedule;
// UpdateDanteAudio on the private Dante thread, which exists so that the blocking service
// script never delays the shared schedule. One mutex guards the mirror, the flags, the Dante
// supervision state and the Dante event; no driver, script or engine call is made under it.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor cancels the
// status event, stops and joins the Dante thread, unregisters its sinks; it does not stop the
// Dante service.
//
// Failures: driver results are ignored, a commit always runs to its end; dropped variable
// values (0, source types below 2, AES67 masks above 3) change nothing and commit nothing.
#include "audio/DanteDep.h"
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CSF {
class CCsfServer;
class CDbThread;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class AnalogAudioHal;
class DanteAudioHal;
class DigitalAudioHal;
class IpmxFpgaHal;

class AudioController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t DANTE_PERIOD_MS = 1000;
    // Idle passes after which an unneeded Dante service is stopped.
    static constexpr uint32_t DANTE_IDLE_PASSES = 1800;
    // A measured transmit rate is published only once it moves this far from the last one.
    static constexpr uint32_t MEASURED_RATE_HYSTERESIS_HZ = 1024;

    // Volume bits.
    static constexpr uint8_t VOLUME_IPMX = 1;
    static constexpr uint8_t VOLUME_DIGITAL = 2;
    static constexpr uint8_t VOLUME_ANALOG = 4;
    static constexpr uint8_t VOLUME_DANTE = 8;

    // Words 0-6 of the digital audio record: reserved, rate in Hz, 1, 1-ms flag, channel-pair
    // mask, channel pairs, receiver clock word.
    struct DigitalAudioConfig_t {
        uint32_t reserved = 0;
        uint32_t sampleRate = 0;
        uint32_t one = 1;
        uint32_t oneMs = 0;
        uint32_t channelMask = 1;
        uint32_t channelPairs = 1;
        uint32_t clockWord = 0;
    };

    // The configuration mirror (Part of the controller's state, copied for each commit).
    struct Config_t {
        UnitMode_e unitMode = UNIT_MODE_INVALID;
        bool dante = false;
        uint32_t outputState = 2;
        uint32_t activeSrc = 0;
        uint32_t hdmiSourceType = 3;
        uint32_t hdmiSampleRate = 3;
        uint32_t hdmiBitDepth = 3;
        uint32_t hdmiChannelNumber = 2;
        uint32_t hdmiChannelLayout = 0;
        uint32_t selSource = 1;
        uint32_t selSourceType = 3;
        uint32_t selSampleRate = 3;
        uint32_t selBitDepth = 3;
        uint32_t selChannelNumber = 2;
        uint32_t selChannelLayout = 0;
        uint32_t selChannelNumberLayout = 2;
        uint32_t ipMode = 3;
        uint32_t ipSampleRate = 3;
        uint32_t ipBitDepth = 3;
        uint32_t ipChannelNumber = 2;
        uint32_t ipChannelLayout = 0;
        uint32_t ipChannelNumberLayout = 2;
        uint32_t packetInterval = 1;
        uint32_t packetIntervalMode = 1;
        uint32_t channelSelect = 1;
        bool st2110OutputOn = false;
        uint32_t encodeCodec = 1;
        uint32_t decodeCodec = 1;
        uint32_t ipGroup = 1;
        uint32_t aes67Enable = 2;
        uint32_t aes67ChannelMask = 1;
        uint32_t aes67SampleRate = 3;
        uint32_t aes67BitDepth = 3;
        uint32_t aes67PacketInterval = 2;
        uint32_t aes67ChannelNumber = 1;
        uint32_t analogDirection = 2;
        uint32_t analogInputSource = 1;
        uint32_t analogOutputEnable = 2;
        uint32_t toneEnable = 2;
        uint32_t danteInputSampleRate = 3;
        uint32_t danteOutputSource = 1;
        uint32_t danteOutputEnable = 2;
        uint32_t ipmxVolume = 0; // volumes: low 8 bits
        uint32_t ipmxMute = 0;
        uint32_t digitalVolume = 0;
        uint32_t digitalMute = 0;
        uint32_t analogVolume = 0;
        uint32_t analogMute = 0;
        uint32_t danteVolume = 0;
        uint32_t danteMute = 0;
        DanteDep::Config_t danteConfig;
    };

    // What one digital audio pass programs besides the IPMX words (for tests and logs).
    struct InfoFrameFields_t {
        uint8_t codingType = 0;
        uint8_t channelField = 0; // count - 1 in 3 bits, 0 for "refer to stream header"
        uint8_t sampleRate = 0;
        uint8_t sampleSize = 0;
        uint8_t allocation = 0;
    };

    // Posts the start-up read, Initialize, the first commit and the status refresh; with feature 3
    // starts the Dante thread unless runDanteThread is false (tests then run DanteSchedule()).
    AudioController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmxFpgaHal,
                    DigitalAudioHal& digitalAudio, AnalogAudioHal& analogAudio, DanteAudioHal& danteAudio,
                    bool runDanteThread = true);
    ~AudioController() override;
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // Event 7 with a change pending posts the commit.
    void HandleCsfEvent(CsfEvent_e event) override;
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // The HDMI output re-enabled its bridge chips: re-apply the digital audio.
    void ResetConfig();

    // Translations (no state).
    static AudioMode_e GetDigitalAudioMode(uint32_t sourceType);
    static uint8_t CalculateVolume(uint8_t volume);
    static uint32_t ChannelPairMask(uint32_t layout);
    static void GetAudioChannelInfo(const Config_t& cfg, AudioMode_e mode, uint32_t& mask, uint32_t& pairs);
    static void GetTranslateDigitalAudioConfig(const Config_t& cfg, AudioMode_e mode, DigitalAudioConfig_t& config);
    static InfoFrameFields_t GetInfoFrameFields(const Config_t& cfg, AudioMode_e outputMode);
    // The Dante service as this controller last left it (tests, status).
    bool IsDanteStarted() const;
    XP::CSchedule& DanteSchedule() { return m_DanteSchedule; }
    Config_t Snapshot() const;

private:
    struct Flags_t {
        bool commit = false;
        bool digital = true;
        bool outputState = false;
        bool analog = true;
        bool dante = true;
        bool capabilityFile = true;
        uint8_t volume = VOLUME_IPMX | VOLUME_DIGITAL | VOLUME_ANALOG | VOLUME_DANTE;
    };
    struct DanteState_t {
        uint32_t wanted = 0;
        uint32_t idle = 0;
        bool idleStopped = true;
    };

    void BuildDataGroup();
    void UpdateVars();
    void Initialize();
    void CommitConfig();
    void UpdateStatus();
    void UpdateDanteAudio();
    // Manual mode keeps the published interval, automatic derives it from the HDMI input rate.
    void CorrectConfig();
    void PostCommit();
    // Posts a one-shot event on the shared schedule, kept so that the destructor can cancel it;
    // the caller holds m_Lock.
    void PostLocked(std::function<void()> callback);

    void SetAudioSource(const Config_t& cfg);
    void SetAudioSelection(const Config_t& cfg);
    void SetAnalogAudio(const Config_t& cfg);
    void CheckConfig(const Config_t& cfg);
    void SetDigitalAudio(const Config_t& cfg);
    void SetAudioOutput(const Config_t& cfg);
    void SetOutputVolume(const Config_t& cfg, uint8_t bits);
    uint32_t GetOutputMeasuredSampleRate();

    uint32_t Read(const char* name, const CSF::COid& inst) const;
    void Publish(const char* name, const CSF::COid& inst, uint32_t value);
    // Stores an accepted value into the mirror under the lock; true when it changed.
    bool StoreLocked(uint32_t Config_t::*field, uint32_t value);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule m_DanteSchedule{"audio-dante"};
    std::unique_ptr<CSF::CDbThread> m_DanteThread;
    IpmxFpgaHal& m_IpmxFpgaHal;
    DigitalAudioHal& m_DigitalAudio;
    AnalogAudioHal& m_AnalogAudio;
    DanteAudioHal& m_DanteAudio;
    CSF::COid m_Inst;

    mutable std::mutex m_Lock; // everything below up to m_Sinks
    Config_t m_Cfg;
    Flags_t m_Flags;
    DanteState_t m_DanteState;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_DanteEvent;
    uint64_t m_DantePosts = 0;                   // Dante passes posted (under m_Lock)
    std::vector<XP::CSchedule::CEvent> m_Posted; // one-shot events still pending
    uint32_t m_MeasuredRate = 0;
    bool m_DanteStarted = false;

    DanteDep m_DanteDep; // the Dante thread only
    std::vector<std::pair<std::string, std::string>> m_Sinks;
};
