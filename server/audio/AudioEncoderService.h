#pragma once
// The transmitter's compressed-audio encoder service: owns the group "AudioEncode" on its
// instance, follows the input's audio format ("inputselectionAudioSourceType" and
// "inputselectionAudioSampleRate" on ".0"), and joins an encode chain between the PCM capture
// (AudioSoundInput) and the compressed-audio ring writer (AudioFragmentOutput) while it is on
// and the input can be encoded. The logic's second audio output is enabled exactly while the
// service is on. While on it publishes its status every 2000 ms: 1 when the chain's measured
// bitrate is at least 8000 bit/s, else 2; off it publishes status 2 and bitrate 0 once.
//
// Threads: ExecuteOp, HandleEvent and HandleCsfEvent run on the parameter server's threads and
// only store settings (atomics) and post the commit; CommitConfig and UpdateStatus run on the
// shared schedule's thread; ReceiveAudioBitrate on the chain's thread (an atomic). m_EventLock
// guards the two event handles and is never held while the schedule or the engine is called
// back into.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor forgets the
// sinks and the handler (waiting for calls in flight), tears the chain down and cancels the
// events.
//
// Failures: an input format of 0 while on logs "Ignore invalid config" and publishes nothing;
// an input that cannot be encoded logs "The codec is unsupported" and leaves the chain torn
// down; values outside the tables fall back with a warning (128000 bit/s, codec 12, profile
// number 0, 48000 Hz).
#include "cmf/AudioEncodeChain.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class AudioSoundInput;
class AudioFragmentOutput;
class IpmxFpgaHal;

class AudioEncoderService : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "AudioEncode";
    static constexpr uint64_t MIN_BITRATE_BPS = 8000;
    static constexpr uint32_t DEFAULT_CODEC_TYPE = 2;
    static constexpr uint32_t DEFAULT_PROFILE = 2;
    static constexpr uint32_t DEFAULT_BITRATTE = 10;
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t OUTPUT_CHANNELS = 2;
    static constexpr uint32_t SAMPLES_PER_BLOCK = 1024;

    struct Config_t {
        bool state = false;
        uint32_t mode = 1;      // ModeAutoManual_e: 1 automatic, anything else manual
        uint32_t codecType = 2; // AudioCodecType_e
        uint32_t profile = 1;   // AudioProfile_e
        uint32_t bitrate = 10;  // AudioBitrate_e
        uint32_t inputSourceType = 3;
        uint32_t inputSampleRate = 3; // AudioSampleRate_e
    };

    // The output codec type and profile that status publishes.
    struct OutputFormat_t {
        uint32_t codecType = 0;
        uint32_t profile = 0;
    };

    // Registers the handler, creates the group, follows the input's format, reads the
    // configuration and posts the first commit.
    AudioEncoderService(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& inst);
    ~AudioEncoderService() override;
    AudioEncoderService(const AudioEncoderService&) = delete;
    AudioEncoderService& operator=(const AudioEncoderService&) = delete;

    // Stores a client's setting; never refuses.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // Event 7 with a setting changed posts the commit (cancelling a pending commit and status).
    void HandleCsfEvent(CsfEvent_e event) override;
    // The followed input format.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // The chain's bitrate notification (bits per second).
    void ReceiveAudioBitrate(uint64_t bitsPerSecond);

    static bool IsSupportCodec(uint32_t sourceType, uint32_t mode, uint32_t codecType);
    static OutputFormat_t GetOutputAudioFormat(const Config_t& config);
    // The next functions log their fall-backs to this service's category.
    uint32_t GetTranslateBitrate(uint32_t bitrate) const;
    uint32_t GetTranslateCodec(uint32_t codecType, uint32_t profile) const;
    uint32_t GetTranslateProfile(uint32_t profile) const;
    uint32_t GetTranslateSampleRate(uint32_t sampleRate) const;
    Cmf::AudioEncodeChain::Config_t GetTranslateConfig(const Config_t& config) const;

    // A snapshot of the stored configuration.
    Config_t GetConfig() const;
    bool IsSetUp() const { return m_SetUp.load(); }

    // Test-only: the chain and the capture the service drives.
    const Cmf::AudioEncodeChain& Chain() const { return *m_Chain; }
    const AudioSoundInput& Capture() const { return *m_Capture; }

private:
    void UpdateVars();
    void CommitConfig();
    void SetUpCodec();
    void TearDownCodec();
    void UpdateStatus();
    void PostCommit();
    void PostStatus(uint32_t delayMs);
    bool Store(std::atomic<uint32_t>& setting, uint32_t value);
    void RegisterSinks(bool on);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    std::mutex m_EventLock; // the two event handles
    XP::CSchedule::CEvent m_CommitEvent;
    XP::CSchedule::CEvent m_StatusEvent;
    std::unique_ptr<Cmf::AudioEncodeChain> m_Chain;
    std::unique_ptr<AudioSoundInput> m_Capture;
    std::unique_ptr<AudioFragmentOutput> m_Writer;
    std::unique_ptr<IpmxFpgaHal> m_IpmxFpgaHal;

    std::atomic<bool> m_State{false};
    std::atomic<uint32_t> m_Mode{1};
    std::atomic<uint32_t> m_CodecType{2};
    std::atomic<uint32_t> m_Profile{1};
    std::atomic<uint32_t> m_Bitrate{DEFAULT_BITRATTE};
    std::atomic<uint32_t> m_InputSourceType{3};
    std::atomic<uint32_t> m_InputSampleRate{3};

    std::atomic<bool> m_Dirty{false};
    std::atomic<bool> m_SetUp{false};
    std::atomic<uint64_t> m_MeasuredBitrate{0};
    std::atomic<uint32_t> m_OutputSampleRate{0};
    uint32_t m_OutputChannelNumber = OUTPUT_CHANNELS;

    CSF::COid m_Inst;
    log4cpp::Category& m_Log;
};
