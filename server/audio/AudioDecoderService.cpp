/*
 * Runs the receiver's compressed-audio decode. Followed settings arrive as events, are stored in
 * atomics and mark the service dirty. A commit posted to the shared schedule tears down any
 * running chain. When the input selection enables decoding and the codec is supported, it then
 * builds a fresh chain: the fragment reader feeds the decode chain, which feeds the sound output.
 * The chain's reports fill atomics that UpdateStatus publishes, and UpdateStatus re-posts itself
 * while decoding. A sample-rate change reported by the playback mutes the second audio output and
 * schedules its unmute.
 */
#include "audio/AudioDecoderService.h"

#include "audio/AudioEventValue.h"
#include "audio/AudioFragmentInput.h"
#include "audio/AudioSoundOutput.h"
#include "cmf/AudioDecodeChain.h"
#include "common/AudioTypes.h"
#include "common/MediaTypes.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/IpmxFpgaHal.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* REQUESTER = "csf.server";
// Instance that holds the input-selection values this service follows.
const CSF::COid INPUT_INST(".0");

constexpr const char* NATIVE_CODEC_TYPE = "audiodecodeNativeCodecType";
constexpr const char* ACTIVE_SRC = "inputselectionActiveSrc";
constexpr const char* AUDIO_IP_GROUP = "inputselectionAudioIpGroup";

constexpr uint32_t CHAIN_CODEC_ADTS = Cmf::AudioCodecInfo_t::CODEC_AAC_ADTS;
constexpr uint32_t CHAIN_CODEC_OTHER = Cmf::AudioCodecInfo_t::CODEC_OTHER;

constexpr uint32_t STATUS_ON = 1;
constexpr uint32_t STATUS_OFF = 2;

using SoundFunctor = XP::CFunctor<void(const Cmf::Sound&)>;
using RateFunctor = XP::CFunctor<void()>;

} // namespace

AudioDecoderService::AudioDecoderService(CSF::CCsfServer& server, XP::CSchedule& schedule, const CSF::COid& inst)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Reader(std::make_unique<AudioFragmentInput>()),
      m_Playback(std::make_unique<AudioSoundOutput>()),
      m_IpmxFpgaHal(std::make_unique<IpmxFpgaHal>(FpgaMemAdapter::Instance())),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.decode.audio" + inst.OidStr()))
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Sinks are registered and the current values read before the first commit is posted, so that
    // commit sees the present input selection and codec type.
    RegisterSinks(true);
    UpdateVars();
    PostCommit();
}

AudioDecoderService::~AudioDecoderService()
{
    RegisterSinks(false);
    m_Engine.ForgetSink(this);
    m_Engine.ForgetHandler(this);
    // The chain's drain may still report a rate change, which posts the unmute: tear down first.
    TearDownCodec();
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_CommitEvent.Cancel();
        m_StatusEvent.Cancel();
        m_UnmuteEvent.Cancel();
    }
    // The HAL, playback and reader are released only after the teardown, which still calls into
    // them.
    m_IpmxFpgaHal.reset();
    m_Playback.reset();
    m_Reader.reset();
    m_Chain.reset();
}

// One table drives both registering and unregistering, so both always cover the same three values
// on their instances.
void AudioDecoderService::RegisterSinks(bool on)
{
    const struct {
        const char* name;
        const CSF::COid& inst;
    } sinks[] = {{NATIVE_CODEC_TYPE, m_Inst}, {ACTIVE_SRC, INPUT_INST}, {AUDIO_IP_GROUP, INPUT_INST}};
    for (const auto& sink : sinks) {
        if (on) {
            (void)m_Engine.RegisterVarSink(sink.name, this, sink.inst);
        } else {
            (void)m_Engine.UnregisterVarSink(sink.name, this, sink.inst);
        }
    }
}

void AudioDecoderService::UpdateVars()
{
    auto read = [&](const char* name, const CSF::COid& inst) {
        return static_cast<uint32_t>(m_Engine.GetVar(REQUESTER, name, inst).Val().ToInt32(0));
    };
    m_CodecType = read(NATIVE_CODEC_TYPE, m_Inst);
    m_AudioIpGroup = read(AUDIO_IP_GROUP, INPUT_INST);
    m_ActiveSrc = read(ACTIVE_SRC, INPUT_INST);
    // Marks the service dirty without condition, so the constructor's first commit runs even when
    // every value equals its default.
    m_Dirty = true;
}

bool AudioDecoderService::GetState() const
{
    return m_ActiveSrc.load() == ENABLE_ACTIVE_SRC && m_AudioIpGroup.load() == ENABLE_AUDIO_IP_GROUP;
}

CSF::CRet AudioDecoderService::ExecuteOp(CSF::COpS& /*op*/, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    return CSF::CRet();
}

void AudioDecoderService::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                      const std::string& newVal, const CSF::CParam& /*value*/)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    // Only the event's number is used. A codec type of AUDIO_CODEC_NONE is dropped, so the last
    // real codec type is kept.
    const uint32_t value = Audio::ParseEventValue(newVal).number;
    std::atomic<uint32_t>* setting = nullptr;
    if (name == NATIVE_CODEC_TYPE) {
        if (value != AUDIO_CODEC_NONE) {
            setting = &m_CodecType;
        }
    } else if (name == ACTIVE_SRC) {
        setting = &m_ActiveSrc;
    } else if (name == AUDIO_IP_GROUP) {
        setting = &m_AudioIpGroup;
    }
    // exchange stores the value and reports whether it changed. A repeated value leaves m_Dirty
    // alone, but a service that is still dirty posts the commit again.
    if (setting != nullptr && setting->exchange(value) != value) {
        m_Dirty = true;
    }
    if (m_Dirty) {
        HandleCsfEvent(CSF_EVENT_COMMIT);
    }
}

void AudioDecoderService::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_COMMIT && m_Dirty) {
        PostCommit();
    }
}

// Cancelling first keeps at most one commit pending, so several changes in a row collapse into a
// single commit run with zero delay.
void AudioDecoderService::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_CommitEvent.Cancel();
    m_CommitEvent = m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
}

void AudioDecoderService::PostStatus(uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, delayMs, false);
}

void AudioDecoderService::CommitConfig()
{
    if (!m_Dirty) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // The pending status is cancelled so that it cannot publish between the teardown and the
        // new chain.
        m_StatusEvent.Cancel();
    }
    // Tears down before any check, so a disabled input or a codec change never leaves the old
    // chain running.
    TearDownCodec();
    if (!GetState()) {
        // Stays dirty: the next followed change commits again.
        SW_LOG_DEBUG(m_Log, "decoder not enabled");
        // The status posted here finds decoding off, so it writes zeros once and does not post
        // again.
        PostStatus(STATUS_PERIOD_MS);
        return;
    }
    const uint32_t codecType = m_CodecType.load();
    // Returns before m_Dirty is cleared and without a status post, so any later followed change
    // commits again.
    if (codecType == AUDIO_CODEC_NONE) {
        SW_LOG_WARN(m_Log, "Ignore invalid config");
        return;
    }
    SW_LOG_DEBUG(m_Log, "codecType:%u", codecType);
    if (!IsSupportCodec(codecType)) {
        SW_LOG_ERROR(m_Log, "The codecType(%u) is unsupported", codecType);
    } else {
        SetUpCodec();
    }
    // An unsupported codec also clears the flag and posts a status. Since that codec type is the
    // uncompressed one, the status writes zeros once.
    m_Dirty = false;
    PostStatus(0);
}

// Builds a new chain on each setup. Consumers are wired first: chain to playback, then playback
// started, then the chain's reports and its codec. The reader is wired and started last, so no
// fragment arrives before its consumers are in place.
void AudioDecoderService::SetUpCodec()
{
    if (m_SetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec setup");
        return;
    }
    SW_LOG_DEBUG(m_Log, "Set Up audio decoder");
    m_Chain = std::make_unique<Cmf::AudioDecodeChain>();
    m_Chain->SubscribeSound(SoundFunctor(m_Playback.get(), &AudioSoundOutput::ReceiveSound));
    m_Playback->SubscribeSampleRateChanged(RateFunctor(this, &AudioDecoderService::ProcessAudioSampleRateChanged));
    m_Playback->Start();
    m_Chain->SubscribeInfo(Cmf::AudioDecodeChain::InfoFunctor(this, &AudioDecoderService::ReceiveAudioInfo));
    m_Chain->SubscribeAudioBitrate(
        Cmf::AudioDecodeChain::BitrateFunctor(this, &AudioDecoderService::ReceiveAudioBitrate));
    (void)m_Chain->SetCodec(GetTranslateCodec(m_CodecType.load()));
    m_Reader->SubscribeFragment(
        AudioFragmentInput::FragmentFunctor(m_Chain.get(), &Cmf::AudioDecodeChain::PutFragment));
    m_Reader->SubscribeGetSendDoneFlag(
        AudioFragmentInput::GetSendDoneFunctor(m_Playback.get(), &AudioSoundOutput::GetSendDoneFlag));
    m_Reader->SubscribeSetSendDoneFlag(
        AudioFragmentInput::SetSendDoneFunctor(m_Playback.get(), &AudioSoundOutput::SetSendDoneFlag));
    m_Reader->SubscribeTimestamp(
        AudioFragmentInput::TimestampFunctor(m_Playback.get(), &AudioSoundOutput::ReceiveTimestamp));
    m_Reader->Start();
    m_SetUp = true;
}

void AudioDecoderService::TearDownCodec()
{
    if (!m_SetUp) {
        SW_LOG_DEBUG(m_Log, "ignore codec teardown");
        return;
    }
    SW_LOG_DEBUG(m_Log, "Tear Down audio decoder");
    // The reader's thread may be calling its subscribers until Stop has waited for it.
    m_Reader->Stop();
    m_Reader->UnsubscribeFragment(
        AudioFragmentInput::FragmentFunctor(m_Chain.get(), &Cmf::AudioDecodeChain::PutFragment));
    m_Reader->UnsubscribeGetSendDoneFlag(
        AudioFragmentInput::GetSendDoneFunctor(m_Playback.get(), &AudioSoundOutput::GetSendDoneFlag));
    m_Reader->UnsubscribeSetSendDoneFlag(
        AudioFragmentInput::SetSendDoneFunctor(m_Playback.get(), &AudioSoundOutput::SetSendDoneFlag));
    m_Reader->UnsubscribeTimestamp(
        AudioFragmentInput::TimestampFunctor(m_Playback.get(), &AudioSoundOutput::ReceiveTimestamp));
    // Info and bitrate reports are cut before the drain, so the drain cannot overwrite the stored
    // values. Sound stays subscribed through the drain, so drained samples still reach playback.
    m_Chain->UnsubscribeInfo(Cmf::AudioDecodeChain::InfoFunctor(this, &AudioDecoderService::ReceiveAudioInfo));
    m_Chain->UnsubscribeAudioBitrate(
        Cmf::AudioDecodeChain::BitrateFunctor(this, &AudioDecoderService::ReceiveAudioBitrate));
    m_Chain->Drain();
    m_Chain->UnsubscribeSound(SoundFunctor(m_Playback.get(), &AudioSoundOutput::ReceiveSound));
    m_Chain.reset();
    // The rate-change subscription is dropped only after the chain is gone, and the playback stops
    // last.
    m_Playback->UnsubscribeSampleRateChanged(RateFunctor(this, &AudioDecoderService::ProcessAudioSampleRateChanged));
    m_Playback->Stop();
    // No chain measures any more: a new chain's first status must not show the old one's rate.
    m_Bitrate = 0;
    m_SetUp = false;
}

// While decoding (enabled and codec not uncompressed) it re-posts itself every STATUS_PERIOD_MS.
// Status is 1 only at MIN_BITRATE_BPS or more, so 7999 bit/s gives 2. Otherwise it zeroes the
// bitrate and publishes status 2 with zero rate and channels once. Bits per sample always shows
// the last reported value.
void AudioDecoderService::UpdateStatus()
{
    uint32_t status = STATUS_OFF;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    if (GetState() && m_CodecType.load() != AUDIO_CODEC_UNCOMPRESSED) {
        PostStatus(STATUS_PERIOD_MS);
        status = m_Bitrate.load() < MIN_BITRATE_BPS ? STATUS_OFF : STATUS_ON;
        sampleRate = m_SampleRate.load();
        channels = m_ChannelCount.load();
    } else {
        m_Bitrate = 0;
    }
    auto write = [&](const char* name, uint64_t value) {
        (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value));
    };
    write("audiodecodeStatus", status);
    write("audiodecodeNativeBitrate", m_Bitrate.load());
    write("audiodecodeSampleRate", sampleRate);
    write("audiodecodeBitsPerSample", m_BitsPerSample.load());
    write("audiodecodeChannelNumber", channels);
}

void AudioDecoderService::ReceiveAudioInfo(const Cmf::AudioCodecInfo_t& info)
{
    if (XP::Log::IsEnabled(m_Log, XP::Log::LEVEL_DEBUG)) {
        XP::Log::Write(m_Log, XP::Log::LEVEL_DEBUG, "%s()%d:", "ReceiveAudioInfo", LINE_RECEIVE_AUDIO_INFO);
    }
    // Called on the chain's thread; the atomics let UpdateStatus read these values on the
    // schedule's thread.
    m_SampleRate = info.sampleRate;
    m_ChannelCount = info.GetChannelCount();
    m_BitsPerSample = GetTranslateBitDepth(info.bitsPerSample);
}

void AudioDecoderService::ReceiveAudioBitrate(uint64_t bitsPerSecond)
{
    m_Bitrate = bitsPerSecond;
}

// Each change mutes at once and replaces the pending unmute. With changes at 0 ms and 600 ms, the
// output unmutes at 1600 ms.
void AudioDecoderService::ProcessAudioSampleRateChanged()
{
    if (XP::Log::IsEnabled(m_Log, XP::Log::LEVEL_DEBUG)) {
        XP::Log::Write(m_Log, XP::Log::LEVEL_DEBUG, "%s()%d:", "ProcessAudioSampleRateChanged",
                       LINE_SAMPLE_RATE_CHANGED);
    }
    m_IpmxFpgaHal->SetSecondAudioOutputMute(true);
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_UnmuteEvent.Cancel();
    m_UnmuteEvent = m_Schedule.AddEvent([this] { StartAudioOutput(); }, UNMUTE_DELAY_MS, false);
}

void AudioDecoderService::StartAudioOutput()
{
    if (XP::Log::IsEnabled(m_Log, XP::Log::LEVEL_DEBUG)) {
        XP::Log::Write(m_Log, XP::Log::LEVEL_DEBUG, "%s()%d:", "StartAudioOutput", LINE_START_AUDIO_OUTPUT);
    }
    m_IpmxFpgaHal->SetSecondAudioOutputMute(false);
}

bool AudioDecoderService::IsSupportCodec(uint32_t codecType)
{
    // Only the uncompressed type is rejected; every other value, unknown ones included, counts as
    // supported.
    return codecType != AUDIO_CODEC_UNCOMPRESSED;
}

uint32_t AudioDecoderService::GetTranslateCodec(uint32_t codecType)
{
    // AUDIO_CODEC_COMPRESSED selects the chain's AAC ADTS codec; any other code selects
    // CODEC_OTHER.
    return codecType == AUDIO_CODEC_COMPRESSED ? CHAIN_CODEC_ADTS : CHAIN_CODEC_OTHER;
}

// Maps the chain's bit-depth code to the published code: 1 to 3 map to themselves, 5 maps to 4,
// and 4 and every unknown code map to 0.
uint32_t AudioDecoderService::GetTranslateBitDepth(uint32_t bits)
{
    switch (bits) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 0;
    case 5: return 4;
    default: return 0;
    }
}
