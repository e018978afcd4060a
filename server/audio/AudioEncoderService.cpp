/*
 * Runs the audio encode path. Settings come from client operations on the service's own instance
 * and from input-selection events; they are held in atomics and mark the service dirty. A commit
 * on the shared schedule tears the capture down and sets the logic's second audio output enable
 * from the state. When the input is known and the codec is supported, it then wires the capture
 * through the long-lived encode chain to the fragment writer. Translators turn setting codes into
 * the chain's codec, profile, sample rate and bitrate, on top of a fixed starting configuration.
 * UpdateStatus publishes the output format and the measured bitrate, re-posting itself every
 * period while the state is on.
 */
#include "audio/AudioEncoderService.h"

#include "audio/AudioEventValue.h"
#include "audio/AudioFragmentOutput.h"
#include "audio/AudioSoundInput.h"
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <array>

namespace {

constexpr const char* REQUESTER = "csf.server";
const CSF::COid INPUT_INST(".0");

constexpr const char* STATE = "audioencodeState";
constexpr const char* MODE = "audioencodeMode";
constexpr const char* CODEC = "audioencodeCodec";
constexpr const char* PROFILE = "audioencodeCodecProfile";
constexpr const char* BITRATE = "audioencodeBitrate";
constexpr const char* INPUT_SOURCE_TYPE = "inputselectionAudioSourceType";
constexpr const char* INPUT_SAMPLE_RATE = "inputselectionAudioSampleRate";

// AudioBitrate_e 3 to 17 in bits per second.
constexpr uint32_t FIRST_BITRATE_CODE = 3;
// The index is the code minus 3: code 3 gives 32000, code 10 gives 128000 and code 17 gives
// 448000.
constexpr std::array<uint32_t, 15> BITRATE_BPS = {32000,  48000,  56000,  64000,  80000,  96000,  112000, 128000,
                                                  160000, 192000, 224000, 256000, 320000, 384000, 448000};
constexpr uint32_t FALLBACK_BITRATE_BPS = 128000;
// Codes 0 to 2 and code 18 log a warning before the fallback; codes above 18 fall back without
// one.
constexpr uint32_t LAST_WARNED_BITRATE_CODE = 18;

// The chain's codec and profile numbers.
constexpr uint32_t CHAIN_CODEC_ADTS = 2;
constexpr uint32_t CHAIN_CODEC_RAW = 4;
constexpr uint32_t CHAIN_CODEC_OTHER = 12;
constexpr uint32_t CHAIN_PROFILE_DEFAULT = 0;
// GetTranslateProfile warns only for profiles 0 and 5; other out-of-range values fall back without
// a warning.
constexpr uint32_t PROFILE_FIRST_WARNED = 0;
constexpr uint32_t PROFILE_LAST_WARNED = 5;

constexpr uint32_t FALLBACK_SAMPLE_RATE_HZ = 48000;
// Unsupported rate codes up to 8 log a warning; higher codes fall back to 48 kHz without one.
constexpr uint32_t LAST_WARNED_SAMPLE_RATE_CODE = 8;

constexpr uint32_t STATUS_ON = 1;
constexpr uint32_t STATUS_OFF = 2;

bool IsPcm(uint32_t sourceType)
{
    return sourceType == AUDIO_SOURCE_TYPE_PCM || sourceType == AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM;
}

// The eleven words every configuration starts from; the service sets codec, profile, sample
// rate and bitrate and passes the others on as they are.
Cmf::AudioEncodeChain::Config_t StartingConfig()
{
    Cmf::AudioEncodeChain::Config_t config;
    config.codec = CHAIN_CODEC_OTHER;
    config.profile = 1;
    config.word2 = 3;
    config.sampleRate = 48000;
    config.bitrate = 448000;
    config.word5 = 31;
    config.word6 = 0;
    config.word7 = 105;
    config.channels = 2;
    config.word9 = 0x0101; // two low bytes 1 and 1
    config.word10 = 0;
    return config;
}

} // namespace

// The encode chain, capture and writer are created once here and reused by every setup. Only their
// subscriptions and start and stop change from commit to commit.
AudioEncoderService::AudioEncoderService(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& inst)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Chain(std::make_unique<Cmf::AudioEncodeChain>()),
      m_Capture(std::make_unique<AudioSoundInput>()),
      m_Writer(std::make_unique<AudioFragmentOutput>()),
      m_IpmxFpgaHal(std::make_unique<IpmxFpgaHal>(FpgaMemAdapter::Instance())),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.encode.audio" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    RegisterSinks(true);
    UpdateVars();
    PostCommit();
}

AudioEncoderService::~AudioEncoderService()
{
    // Sinks and handler are forgotten and pending events cancelled before the teardown, and the
    // owned objects are released only after it.
    RegisterSinks(false);
    m_Engine.ForgetSink(this);
    m_Engine.ForgetHandler(this);
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_CommitEvent.Cancel();
        m_StatusEvent.Cancel();
    }
    TearDownCodec();
    m_IpmxFpgaHal.reset();
    m_Writer.reset();
    m_Capture.reset();
    m_Chain.reset();
}

void AudioEncoderService::RegisterSinks(bool on)
{
    // Only the two input-selection values are followed as events; the encoder's own values change
    // through ExecuteOp.
    for (const char* name : {INPUT_SOURCE_TYPE, INPUT_SAMPLE_RATE}) {
        if (on) {
            (void)m_Engine.RegisterVarSink(name, this, INPUT_INST);
        } else {
            (void)m_Engine.UnregisterVarSink(name, this, INPUT_INST);
        }
    }
}

void AudioEncoderService::UpdateVars()
{
    auto read = [&](const char* name, const CSF::COid& inst) {
        return static_cast<uint32_t>(m_Engine.GetVar(REQUESTER, name, inst).Val().ToInt32(0));
    };
    // The state is on only for the value 1; any other value turns it off.
    m_State = read(STATE, m_Inst) == 1;
    m_Mode = read(MODE, m_Inst);
    m_CodecType = read(CODEC, m_Inst);
    m_Profile = read(PROFILE, m_Inst);
    m_Bitrate = read(BITRATE, m_Inst);
    m_InputSourceType = read(INPUT_SOURCE_TYPE, INPUT_INST);
    m_InputSampleRate = read(INPUT_SAMPLE_RATE, INPUT_INST);
    m_Dirty = true;
}

// Loads each atomic once, so the rest of a commit or status pass works on fixed values. A change
// arriving meanwhile marks the service dirty for the next commit.
AudioEncoderService::Config_t AudioEncoderService::GetConfig() const
{
    Config_t config;
    config.state = m_State.load();
    config.mode = m_Mode.load();
    config.codecType = m_CodecType.load();
    config.profile = m_Profile.load();
    config.bitrate = m_Bitrate.load();
    config.inputSourceType = m_InputSourceType.load();
    config.inputSampleRate = m_InputSampleRate.load();
    return config;
}

// Returns whether the value changed. Only a change sets m_Dirty, so a repeated value posts no
// commit by itself.
bool AudioEncoderService::Store(std::atomic<uint32_t>& setting, uint32_t value)
{
    if (setting.exchange(value) == value) {
        return false;
    }
    m_Dirty = true;
    return true;
}

// Stores a client's write without committing. The commit is posted later, when HandleCsfEvent gets
// the commit event with the service dirty. Unknown labels are accepted and ignored.
CSF::CRet AudioEncoderService::ExecuteOp(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    const std::string& label = op.Label();
    const uint32_t value = op.Value().ToUInt32(0);
    if (label == STATE) {
        const bool on = value == 1;
        if (m_State.exchange(on) != on) {
            m_Dirty = true;
        }
    } else if (label == MODE) {
        (void)Store(m_Mode, value);
    } else if (label == CODEC) {
        (void)Store(m_CodecType, value);
    } else if (label == PROFILE) {
        (void)Store(m_Profile, value);
    } else if (label == BITRATE) {
        (void)Store(m_Bitrate, value);
    }
    return CSF::CRet();
}

void AudioEncoderService::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                      const std::string& newVal, const CSF::CParam& /*value*/)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    const Audio::EventValue_t value = Audio::ParseEventValue(newVal);
    if (name == INPUT_SOURCE_TYPE) {
        // A word or a number below 2 names no audio format.
        if (!value.word && value.number >= AUDIO_SOURCE_TYPE_RAW_BITSTREAM) {
            (void)Store(m_InputSourceType, value.number);
        }
    } else if (name == INPUT_SAMPLE_RATE) {
        (void)Store(m_InputSampleRate, value.number);
    }
    // Input-selection events post the commit at once instead of waiting for a commit event.
    if (m_Dirty) {
        HandleCsfEvent(CSF_EVENT_COMMIT);
    }
}

void AudioEncoderService::HandleCsfEvent(CsfEvent_e event)
{
    if (event != CSF_EVENT_COMMIT || !m_Dirty) {
        return;
    }
    PostCommit();
}

// Also cancels the pending status, so the status poll stops until the commit posts a new one.
void AudioEncoderService::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_StatusEvent.Cancel();
    m_CommitEvent.Cancel();
    m_CommitEvent = m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
}

void AudioEncoderService::PostStatus(uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, delayMs, false);
}

void AudioEncoderService::CommitConfig()
{
    // Clears the flag at the start, so a change that arrives during this commit marks the service
    // dirty again and is committed next time.
    if (!m_Dirty.exchange(false)) {
        return;
    }
    TearDownCodec();
    const Config_t config = GetConfig();
    // The second output's enable follows the state on every commit, before any validity check.
    m_IpmxFpgaHal->SetSecondAudioOutputEnable(config.state);
    if (!config.state) {
        SW_LOG_DEBUG(m_Log, "encoder not enabled");
        PostStatus(0);
        return;
    }
    // A zero source type or rate returns without a status post. Since PostCommit cancelled the
    // poll, no status is published until the next commit.
    if (config.inputSourceType == 0 || config.inputSampleRate == 0) {
        SW_LOG_WARN(m_Log, "Ignore invalid config");
        return;
    }
    SW_LOG_DEBUG(m_Log, "inputSourceType:%u inputSampleRate:%u", config.inputSourceType, config.inputSampleRate);
    SW_LOG_DEBUG(m_Log, "mode:%u codecType:%u profile:%u bitrate:%u", config.mode, config.codecType, config.profile,
                 config.bitrate);
    // An unsupported codec leaves the chain down but still starts the status poll.
    if (!IsSupportCodec(config.inputSourceType, config.mode, config.codecType)) {
        SW_LOG_ERROR(m_Log, "The codec is unsupported");
    } else {
        SetUpCodec();
    }
    PostStatus(0);
}

// Wires the writer to the chain and starts it, configures the chain, and only then connects and
// starts the capture. Sound therefore flows only into a configured chain with a running writer.
// The published output rate is the chain's rate, which falls back to 48000 for unknown codes; the
// capture runs at the input's own translated rate.
void AudioEncoderService::SetUpCodec()
{
    if (m_SetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec setup");
        return;
    }
    SW_LOG_DEBUG(m_Log, "Set Up audio encoder");
    const Config_t config = GetConfig();
    m_Chain->Subscribe(
        Cmf::AudioEncodeChain::AccessUnitFunctor(m_Writer.get(), &AudioFragmentOutput::ReceiveAccessUnit));
    m_Writer->Start();
    m_Chain->SubscribeBitrate(Cmf::AudioEncodeChain::BitrateFunctor(this, &AudioEncoderService::ReceiveAudioBitrate));
    const Cmf::AudioEncodeChain::Config_t chainConfig = GetTranslateConfig(config);
    (void)m_Chain->Configure(chainConfig);
    m_OutputSampleRate = chainConfig.sampleRate;
    (void)m_Capture->SubscribeSound(AudioSoundInput::SoundFunctor(m_Chain.get(), &Cmf::AudioEncodeChain::PutSound));
    (void)m_Capture->SubscribeTimestamp(
        AudioSoundInput::TimestampFunctor(m_Writer.get(), &AudioFragmentOutput::ReceiveTimestamp));
    AudioSoundInput::Config_t captureConfig;
    captureConfig.sampleRate =
        IpmxCommon::GetTranslateAudioSampleRate(static_cast<AudioSampleRate_e>(config.inputSampleRate));
    captureConfig.channelCount = OUTPUT_CHANNELS;
    captureConfig.samplesPerBlock = SAMPLES_PER_BLOCK;
    m_Capture->Configure(captureConfig);
    m_Capture->Start();
    m_SetUp = true;
}

void AudioEncoderService::TearDownCodec()
{
    if (!m_SetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec teardown");
        return;
    }
    SW_LOG_DEBUG(m_Log, "Tear Down audio encoder");
    // The capture's thread may be calling its subscribers until Stop has waited for it.
    m_Capture->Stop();
    m_Capture->UnsubscribeSound(AudioSoundInput::SoundFunctor(m_Chain.get(), &Cmf::AudioEncodeChain::PutSound));
    m_Capture->UnsubscribeTimestamp(
        AudioSoundInput::TimestampFunctor(m_Writer.get(), &AudioFragmentOutput::ReceiveTimestamp));
    m_Chain->UnsubscribeBitrate(Cmf::AudioEncodeChain::BitrateFunctor(this, &AudioEncoderService::ReceiveAudioBitrate));
    // The capture is stopped and the bitrate report cut before the drain. The writer stays
    // subscribed through it, so drained access units are still written before the writer stops.
    m_Chain->Drain();
    m_Chain->Unsubscribe(
        Cmf::AudioEncodeChain::AccessUnitFunctor(m_Writer.get(), &AudioFragmentOutput::ReceiveAccessUnit));
    m_Writer->Stop();
    // No chain measures any more: a later status must not show the old chain's rate.
    m_MeasuredBitrate = 0;
    m_SetUp = false;
}

// While the state is on it re-posts itself every STATUS_PERIOD_MS, and status is 1 only once the
// measured bitrate reaches MIN_BITRATE_BPS. When the state is off it zeroes the bitrate and
// publishes once. The output codec and profile come from the settings, not from a running chain.
void AudioEncoderService::UpdateStatus()
{
    const Config_t config = GetConfig();
    const OutputFormat_t format = GetOutputAudioFormat(config);
    uint32_t status = STATUS_OFF;
    if (config.state) {
        status = m_MeasuredBitrate.load() < MIN_BITRATE_BPS ? STATUS_OFF : STATUS_ON;
        PostStatus(STATUS_PERIOD_MS);
    } else {
        m_MeasuredBitrate = 0;
    }
    auto write = [&](const char* name, uint64_t value) {
        (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
    };
    write("audioencodeStatus", status);
    write("audioencodeInputSourceType", config.inputSourceType);
    write("audioencodeOutputCodecType", format.codecType);
    write("audioencodeOutputProfile", format.profile);
    write("audioencodeOutputBitrate", m_MeasuredBitrate.load());
    write("audioencodeOutputSampleRate", m_OutputSampleRate.load());
    write("audioencodeOutputChannelNumber", m_OutputChannelNumber);
}

void AudioEncoderService::ReceiveAudioBitrate(uint64_t bitsPerSecond)
{
    m_MeasuredBitrate = bitsPerSecond;
}

// In auto mode, support depends only on the input being PCM. In any other mode, every codec except
// the uncompressed type is accepted, whatever the input.
bool AudioEncoderService::IsSupportCodec(uint32_t sourceType, uint32_t mode, uint32_t codecType)
{
    if (mode == MODE_AUTO) {
        return IsPcm(sourceType);
    }
    return codecType != AUDIO_CODEC_UNCOMPRESSED;
}

// Auto mode reports the default codec and profile for PCM input, and uncompressed with profile 0
// otherwise. Other modes report the chosen codec and profile unless the codec is uncompressed.
AudioEncoderService::OutputFormat_t AudioEncoderService::GetOutputAudioFormat(const Config_t& config)
{
    if (config.mode == MODE_AUTO) {
        if (IsPcm(config.inputSourceType)) {
            return {DEFAULT_CODEC_TYPE, DEFAULT_PROFILE};
        }
        return {AUDIO_CODEC_UNCOMPRESSED, 0};
    }
    if (config.codecType == AUDIO_CODEC_UNCOMPRESSED) {
        return {AUDIO_CODEC_UNCOMPRESSED, 0};
    }
    return {config.codecType, config.profile};
}

uint32_t AudioEncoderService::GetTranslateBitrate(uint32_t bitrate) const
{
    if (bitrate >= FIRST_BITRATE_CODE && bitrate < FIRST_BITRATE_CODE + BITRATE_BPS.size()) {
        return BITRATE_BPS[bitrate - FIRST_BITRATE_CODE];
    }
    if (bitrate <= LAST_WARNED_BITRATE_CODE) {
        SW_LOG_WARN(m_Log, "The bitrate(%u) is unsupported", bitrate);
    }
    return FALLBACK_BITRATE_BPS;
}

uint32_t AudioEncoderService::GetTranslateCodec(uint32_t codecType, uint32_t profile) const
{
    // Example: compressed with profile 2 gives CHAIN_CODEC_ADTS (2), and compressed with profile 3
    // gives CHAIN_CODEC_OTHER. Non-compressed codes up to 3 warn and also give CHAIN_CODEC_OTHER.
    if (codecType == AUDIO_CODEC_COMPRESSED) {
        if (profile == 1) {
            return CHAIN_CODEC_RAW;
        }
        if (profile == 2) {
            return CHAIN_CODEC_ADTS;
        }
        return CHAIN_CODEC_OTHER;
    }
    if (codecType <= 3) {
        SW_LOG_WARN(m_Log, "The codecType(%u) is unsupported", codecType);
    }
    return CHAIN_CODEC_OTHER;
}

uint32_t AudioEncoderService::GetTranslateProfile(uint32_t profile) const
{
    // Profiles 1 to 4 become chain profiles 0 to 3, so profile 3 gives 2.
    if (profile >= 1 && profile <= 4) {
        return profile - 1;
    }
    if (profile == PROFILE_FIRST_WARNED || profile == PROFILE_LAST_WARNED) {
        SW_LOG_WARN(m_Log, "The profile is invalid");
    }
    return CHAIN_PROFILE_DEFAULT;
}

uint32_t AudioEncoderService::GetTranslateSampleRate(uint32_t sampleRate) const
{
    switch (sampleRate) {
    case AUDIO_SAMPLE_RATE_32000: return 32000;
    case AUDIO_SAMPLE_RATE_44100: return 44100;
    case AUDIO_SAMPLE_RATE_48000: return 48000;
    default: break;
    }
    if (sampleRate <= LAST_WARNED_SAMPLE_RATE_CODE) {
        SW_LOG_WARN(m_Log, "The sampleRate(%u) is unsupported, default sample rate", sampleRate);
    }
    return FALLBACK_SAMPLE_RATE_HZ;
}

Cmf::AudioEncodeChain::Config_t AudioEncoderService::GetTranslateConfig(const Config_t& config) const
{
    Cmf::AudioEncodeChain::Config_t chain = StartingConfig();
    // Auto mode ignores the chosen codec, profile and bitrate and translates the defaults instead.
    // Compressed profiles 1 and 2 map straight to chain profiles 0 and 1. The sample rate comes
    // from the input's code in both modes.
    if (config.mode == MODE_AUTO) {
        chain.codec = GetTranslateCodec(DEFAULT_CODEC_TYPE, DEFAULT_PROFILE);
        chain.profile = GetTranslateProfile(DEFAULT_PROFILE);
        chain.bitrate = GetTranslateBitrate(DEFAULT_BITRATTE);
    } else {
        chain.codec = GetTranslateCodec(config.codecType, config.profile);
        if (config.codecType == AUDIO_CODEC_COMPRESSED && (config.profile == 1 || config.profile == 2)) {
            chain.profile = config.profile - 1;
        } else {
            chain.profile = GetTranslateProfile(config.profile);
        }
        chain.bitrate = GetTranslateBitrate(config.bitrate);
    }
    chain.sampleRate = GetTranslateSampleRate(config.inputSampleRate);
    return chain;
}
