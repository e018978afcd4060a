/*
 * Relays one direction of USB audio. The constructor fills the PCM configuration, opens the
 * capture source and playback destination through AlsaPcm, and ties the gadget card's volume and
 * switch controls to the device card's. PcmLoop moves whatever capture has ready straight into
 * playback through one buffer the size of the capture buffer. MixerLoop waits for control events
 * on the gadget card, and MirrorEvent copies the changed value onto the device card. IsRelaying
 * gates Start, Stop and PcmLoop, so a stream that failed to open keeps both threads from being
 * run.
 */
#include "usb/AudioTransmitter.h"

#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstdio>

namespace {

// clang-format off
constexpr unsigned START_THRESHOLD   = 1024; // frames
constexpr unsigned STOP_THRESHOLD    = 4096;
constexpr unsigned SILENCE_THRESHOLD = 4096;
constexpr int PCM_WAIT_MS            = 100;
constexpr int MIXER_WAIT_MS          = 1000;
constexpr uint32_t ERROR_PAUSE_MS    = 10;
// clang-format on

bool ParseDevice(const std::string& text, int& card, int& device)
{
    // True only when both numbers were read; otherwise the caller's -1 defaults stay in place for
    // whatever was not parsed.
    return std::sscanf(text.c_str(), "hw:%d,%d", &card, &device) == 2;
}

bool IsXrun(long error)
{
    // -EPIPE is an over- or underrun and -ESTRPIPE a suspend; both leave the stream stopped until
    // Recover.
    return error == -EPIPE || error == -ESTRPIPE;
}

// The first control with exactly this name.
bool FindControl(const AlsaMixer::Card& card, const std::string& name, unsigned& id)
{
    // An empty name never matches, so an empty result from GetControlNameByKey counts as a missing
    // control.
    for (unsigned i = 0; !name.empty() && i < card.ControlCount(); ++i) {
        if (card.ControlName(i) == name) {
            id = i;
            return true;
        }
    }
    return false;
}

} // namespace

// The control names each direction reads on the gadget's card and writes on the device's.
struct AudioTransmitter::Keys_t {
    // For "Mic" the device is the capture side, so its capture controls follow the gadget's
    // playback ones; SPK_KEYS swaps each pair.
    const char* deviceVolume;
    const char* gadgetVolume;
    const char* deviceSwitch;
    const char* gadgetSwitch;
};

AudioTransmitter::AudioTransmitter(const std::string& source, const std::string& destination, const std::string& name,
                                   unsigned rate, unsigned channels, unsigned bits)
    : m_PcmThread(std::make_unique<XP::CThread>([this] { return PcmLoop(); }, name + "PcmLoop",
                                                XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_MixerThread(std::make_unique<XP::CThread>([this] { return MixerLoop(); }, name + "MixerLoop",
                                                  XP::CThread::GetPriority(), XP::CThread::GetPolicy())),
      m_Log(log4cpp::Category::getInstance("sw.AudioTransmitter"))
{
    m_Config.channels = channels;
    m_Config.rate = rate;
    m_Config.periodSize = PERIOD_SIZE;
    m_Config.periodCount = PERIOD_COUNT;
    m_Config.format = ConvertBitsToFormat(bits);
    m_Config.startThreshold = START_THRESHOLD;
    m_Config.stopThreshold = STOP_THRESHOLD;
    m_Config.silenceThreshold = SILENCE_THRESHOLD;
    // Source is opened for capture and destination for playback with the same configuration, so
    // both share a format and frame size.
    m_Source = InitPcm(source, true);
    m_Destination = InitPcm(destination, false);
    (void)InitMixer(source, destination, name);
    if (IsRelaying()) {
        m_FrameSize = m_Source->FrameBytes();
        // The read buffer holds the whole capture buffer, so one read never overflows it. For
        // example, 4096 frames of 16-bit stereo (4 bytes each) gives 16384 bytes.
        m_BufferSize = static_cast<uint32_t>(m_Source->BufferSize());
        m_BlockSize = m_BufferSize * m_FrameSize;
        m_Buffer.resize(m_BlockSize);
    }
    SW_LOG_DEBUG(m_Log, "AudioTransmitter m_FrameSize:[%u],m_BufferSize:[%u] m_BlockSize:[%u] period_size:[%d]",
                 m_FrameSize, m_BufferSize, m_BlockSize, static_cast<int>(PERIOD_SIZE));
}

AudioTransmitter::~AudioTransmitter()
{
    if (IsRelaying()) {
        // Threads are paused before Cleanup cancels them and releases the streams and cards they
        // use.
        m_PcmThread->Pause();
        m_MixerThread->Pause();
    }
    Cleanup();
}

void AudioTransmitter::Start()
{
    if (!IsRelaying()) {
        return;
    }
    (void)m_Source->Prepare();
    (void)m_Destination->Prepare();
    // A thread failure is only logged; the streams stay prepared.
    if (!m_PcmThread->Run() || !m_MixerThread->Run()) {
        SW_LOG_ERROR(m_Log, "cannot start the relay threads");
    }
}

void AudioTransmitter::Stop()
{
    if (!IsRelaying()) {
        return;
    }
    m_PcmThread->Pause();
    m_MixerThread->Pause();
}

AlsaPcm::Format_e AudioTransmitter::ConvertBitsToFormat(unsigned bits)
{
    switch (bits) {
    case 8: return AlsaPcm::FORMAT_S8;
    case 24: return AlsaPcm::FORMAT_S24_LE;
    case 32: return AlsaPcm::FORMAT_S32_LE;
    default: return AlsaPcm::FORMAT_S16_LE;
    }
}

std::unique_ptr<AlsaPcm::Stream> AudioTransmitter::InitPcm(const std::string& device, bool capture)
{
    int card = -1;
    int number = -1;
    (void)ParseDevice(device, card, number);
    std::unique_ptr<AlsaPcm::Stream> stream = AlsaPcm::Get().Open(card, number, capture, m_Config);
    if (!stream) {
        SW_LOG_ERROR(m_Log, "Failed to open for Pcm %u,%u", static_cast<unsigned>(card), static_cast<unsigned>(number));
    }
    return stream;
}

int AudioTransmitter::InitMixer(const std::string& source, const std::string& destination, const std::string& name)
{
    static const Keys_t MIC_KEYS = {"Capture Volume", "Playback Volume", "Capture Switch", "Playback Switch"};
    static const Keys_t SPK_KEYS = {"Playback Volume", "Capture Volume", "Playback Switch", "Capture Switch"};
    // Any name other than "Mic" takes the speaker direction.
    const bool mic = name == "Mic";
    int sourceCard = -1;
    int destinationCard = -1;
    int device = 0;
    (void)ParseDevice(source, sourceCard, device);
    (void)ParseDevice(destination, destinationCard, device);
    // For "Mic" the device's card is the source card and the gadget's is the destination card;
    // otherwise the other way round.
    m_DeviceMixer = AlsaMixer::Get().Open(mic ? sourceCard : destinationCard);
    if (!m_DeviceMixer) {
        SW_LOG_ERROR(m_Log, "Failed to open %s mixer", source.c_str());
        return -1;
    }
    m_GadgetMixer = AlsaMixer::Get().Open(mic ? destinationCard : sourceCard);
    if (!m_GadgetMixer) {
        SW_LOG_ERROR(m_Log, "Failed to open %s mixer", destination.c_str());
        return -1;
    }
    if (FindControls(mic ? MIC_KEYS : SPK_KEYS) != 0) {
        return -1;
    }
    // The names are kept so MirrorEvent can recognize events by name. The first mirror copies the
    // current gadget values before any event arrives, and events are subscribed only after it.
    m_GadgetVolumeName = m_GadgetMixer->ControlName(m_GadgetVolume);
    MirrorVolume();
    m_GadgetSwitchName = m_GadgetMixer->ControlName(m_GadgetSwitch);
    MirrorSwitch();
    (void)m_GadgetMixer->SubscribeEvents();
    return 0;
}

int AudioTransmitter::FindControls(const Keys_t& keys)
{
    // Stops at the first missing control; the indices not yet found stay 0.
    if (!FindControl(*m_DeviceMixer, GetControlNameByKey(*m_DeviceMixer, keys.deviceVolume), m_DeviceVolume)) {
        SW_LOG_ERROR(m_Log, "Failed to get capture volume control");
        return -1;
    }
    if (!FindControl(*m_GadgetMixer, GetControlNameByKey(*m_GadgetMixer, keys.gadgetVolume), m_GadgetVolume)) {
        SW_LOG_ERROR(m_Log, "Failed to get playback volume control");
        return -1;
    }
    if (!FindControl(*m_DeviceMixer, GetControlNameByKey(*m_DeviceMixer, keys.deviceSwitch), m_DeviceSwitch)) {
        SW_LOG_ERROR(m_Log, "Failed to get capture switch control");
        return -1;
    }
    if (!FindControl(*m_GadgetMixer, GetControlNameByKey(*m_GadgetMixer, keys.gadgetSwitch), m_GadgetSwitch)) {
        SW_LOG_ERROR(m_Log, "Failed to get playback switch control");
        return -1;
    }
    return 0;
}

std::string AudioTransmitter::GetControlNameByKey(const AlsaMixer::Card& card, const std::string& key)
{
    for (unsigned id = 0; id < card.ControlCount(); ++id) {
        const std::string name = card.ControlName(id);
        if (name.empty()) {
            continue;
        }
        SW_LOG_DEBUG(m_Log, "id:[%u] control name:[%s]", id, name.c_str());
        // Substring match, so the key "Playback Volume" also matches a control such as "PCM
        // Playback Volume". An empty key matches the first named control.
        if (name.find(key) != std::string::npos) {
            return name;
        }
    }
    return std::string();
}

void AudioTransmitter::Cleanup()
{
    // Threads are cancelled before the cards and streams they use are released.
    m_PcmThread->Cancel();
    m_MixerThread->Cancel();
    m_DeviceMixer.reset();
    m_GadgetMixer.reset();
    m_Source.reset();
    m_Destination.reset();
}

bool AudioTransmitter::PcmLoop()
{
    if (!IsRelaying()) {
        return false;
    }
    // A time-out (0) falls through to a read, which then returns 0 frames.
    const int waited = m_Source->Wait(PCM_WAIT_MS);
    if (waited < 0) {
        // alsa-lib leaves an overrun stream stopped; without the pause any failure would spin.
        if (IsXrun(waited)) {
            (void)m_Source->Recover(waited);
        }
        XP::CThread::Sleep(ERROR_PAUSE_MS);
        return true;
    }
    // Reads at most one capture buffer of frames.
    const long frames = m_Source->ReadFrames(m_Buffer.data(), m_BufferSize);
    if (frames < 0) {
        if (IsXrun(frames)) {
            (void)m_Source->Recover(static_cast<int>(frames));
        }
        // A read error does not pause, unlike a wait error.
        return true;
    }
    if (frames > 0) {
        // Only the frames actually read are written. A short write is not retried, and an error
        // other than an xrun is not acted on.
        const long written = m_Destination->WriteFrames(m_Buffer.data(), static_cast<unsigned long>(frames));
        if (IsXrun(written)) {
            (void)m_Destination->Recover(static_cast<int>(written));
        }
    }
    return true;
}

bool AudioTransmitter::MixerLoop()
{
    // Without both cards this thread has nothing to mirror and returns false.
    if (!m_DeviceMixer || !m_GadgetMixer) {
        return false;
    }
    // A time-out or a wait error just returns, so the next call waits again.
    if (m_GadgetMixer->WaitEvent(MIXER_WAIT_MS) <= 0) {
        return true;
    }
    int type = 0;
    std::string control;
    if (m_GadgetMixer->ReadEvent(type, control) == 1) {
        SW_LOG_DEBUG(m_Log, "control name:[%s]", control.c_str());
        MirrorEvent(type, control);
    }
    return true;
}

void AudioTransmitter::MirrorEvent(int type, const std::string& control)
{
    // The emptiness checks keep an event with an empty name from matching a name that was never
    // set.
    if (!m_GadgetVolumeName.empty() && control == m_GadgetVolumeName) {
        MirrorVolume();
        SW_LOG_DEBUG(m_Log, "event type:[%d] name:[%s] volume percent :[%d]", type, control.c_str(),
                     static_cast<int>(m_VolumePercent));
    } else if (!m_GadgetSwitchName.empty() && control == m_GadgetSwitchName) {
        MirrorSwitch();
        SW_LOG_DEBUG(m_Log, "event type:[%d] name:[%s] switch:[%d]", type, control.c_str(), m_SwitchValue);
    }
}

void AudioTransmitter::MirrorVolume()
{
    // A value that cannot be read is not copied: a failed read must not silence the device.
    int percent = 0;
    if (m_GadgetMixer->GetPercent(m_GadgetVolume, 0, percent) == 0) {
        // m_VolumePercent and m_SwitchValue are kept only for the debug log. Both controls are
        // read and written on value index 0.
        m_VolumePercent = static_cast<uint32_t>(percent);
        (void)m_DeviceMixer->SetPercent(m_DeviceVolume, 0, percent);
    }
}

void AudioTransmitter::MirrorSwitch()
{
    long value = 0;
    if (m_GadgetMixer->GetValue(m_GadgetSwitch, 0, value) == 0) {
        m_SwitchValue = static_cast<int32_t>(value);
        (void)m_DeviceMixer->SetValue(m_DeviceSwitch, 0, value);
    }
}
