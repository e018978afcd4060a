#pragma once
// The receiver's compressed-audio decoder service: owns the group "AudioDecode" on its
// instance (no client operation does anything), follows "audiodecodeNativeCodecType" on its
// instance and the input selection ("inputselectionActiveSrc", "inputselectionAudioIpGroup" on
// ".0"), and while the active input is the IP stream (3) and the audio IP group the second (2)
// builds a decode chain between the compressed-audio ring reader (AudioFragmentInput) and the
// PCM playback (AudioSoundOutput). It publishes what the chain reports every 2000 ms while
// decoding (status 1 once the bitrate is at least 8000 bit/s, else 2), and zeros once when not.
// After every change of the decoded sample rate it mutes the logic's second audio output until
// 1000 ms after the last change.
//
// Threads: ExecuteOp, HandleEvent and HandleCsfEvent run on the parameter server's threads and
// store settings (atomics) and post the commit; CommitConfig, UpdateStatus and StartAudioOutput
// run on the shared schedule's thread; ReceiveAudioInfo, ReceiveAudioBitrate and
// ProcessAudioSampleRateChanged on the chain's thread (atomics, and the unmute post). One mutex
// guards the three event handles; it is never held while the schedule runs a callback.
//
// Destruction: the owner stops the shared schedule's thread first. The destructor forgets the
// sinks and the handler (waiting for calls in flight), tears the chain down (whose drain may
// still post the unmute) and only then cancels the events.
//
// Failures: codec type 0 at a commit logs "Ignore invalid config" and leaves the service dirty,
// without chain or status; codec type 1 logs "The codecType(%u) is unsupported" and publishes
// status 2 with zeros.
#include "cmf/AudioCodecInfo.h"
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
namespace Cmf {
class AudioDecodeChain;
}
namespace log4cpp {
class Category;
}
class AudioFragmentInput;
class AudioSoundOutput;
class IpmxFpgaHal;

class AudioDecoderService : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* GROUP = "AudioDecode";
    static constexpr uint64_t MIN_BITRATE_BPS = 8000;
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t UNMUTE_DELAY_MS = 1000;
    static constexpr uint32_t ENABLE_ACTIVE_SRC = 3;     // the IP stream input
    static constexpr uint32_t ENABLE_AUDIO_IP_GROUP = 2; // the H.264/H.265 path's group
    // The numbers the debug lines of these functions name.
    static constexpr int LINE_RECEIVE_AUDIO_INFO = 260;
    static constexpr int LINE_START_AUDIO_OUTPUT = 309;
    static constexpr int LINE_SAMPLE_RATE_CHANGED = 316;

    // Reads the followed values, creates the group and posts the first commit.
    AudioDecoderService(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& inst);
    ~AudioDecoderService() override;
    AudioDecoderService(const AudioDecoderService&) = delete;
    AudioDecoderService& operator=(const AudioDecoderService&) = delete;

    // Accepts every operation and does nothing.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // Event 7 with a change pending posts the commit (cancelling a pending one).
    void HandleCsfEvent(CsfEvent_e event) override;
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    void ReceiveAudioInfo(const Cmf::AudioCodecInfo_t& info);
    void ReceiveAudioBitrate(uint64_t bitsPerSecond);
    // Mutes the second audio output now and posts its unmute 1000 ms on.
    void ProcessAudioSampleRateChanged();
    void StartAudioOutput();

    // Whether the active input is the IP stream and the audio IP group the second.
    bool GetState() const;
    bool IsSetUp() const { return m_SetUp.load(); }
    static bool IsSupportCodec(uint32_t codecType);
    static uint32_t GetTranslateCodec(uint32_t codecType);
    static uint32_t GetTranslateBitDepth(uint32_t bits);

private:
    void UpdateVars();
    void CommitConfig();
    void SetUpCodec();
    void TearDownCodec();
    void UpdateStatus();
    void PostCommit();
    void PostStatus(uint32_t delayMs);
    void RegisterSinks(bool on);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    std::mutex m_EventLock; // the three event handles
    XP::CSchedule::CEvent m_CommitEvent;
    XP::CSchedule::CEvent m_StatusEvent;
    XP::CSchedule::CEvent m_UnmuteEvent;
    std::unique_ptr<Cmf::AudioDecodeChain> m_Chain; // schedule thread only; null until set up
    std::unique_ptr<AudioFragmentInput> m_Reader;
    std::unique_ptr<AudioSoundOutput> m_Playback;
    std::unique_ptr<IpmxFpgaHal> m_IpmxFpgaHal;
    CSF::COid m_Inst;

    std::atomic<uint32_t> m_CodecType{2};
    std::atomic<uint32_t> m_ActiveSrc{0};
    std::atomic<uint32_t> m_AudioIpGroup{0};

    std::atomic<uint64_t> m_Bitrate{0};
    std::atomic<uint32_t> m_SampleRate{0};
    std::atomic<uint32_t> m_ChannelCount{2};
    std::atomic<uint32_t> m_BitsPerSample{0};

    std::atomic<bool> m_Dirty{false};
    std::atomic<bool> m_SetUp{false};
    log4cpp::Category& m_Log;
};
