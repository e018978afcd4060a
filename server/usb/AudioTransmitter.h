#pragma once
// One direction of a USB audio relay: moves PCM samples from one sound card to another and
// mirrors the volume and mute switch that the computer sets on the gadget's card onto the USB
// audio device's card. "Mic" reads the device and plays into the gadget; any other name ("Spk")
// reads the gadget and plays into the device. Two threads of its own: name + "PcmLoop" for the
// samples, name + "MixerLoop" for the control events.
//
// Threads: Start, Stop and destruction run on the owner's thread (the gadget processor's). The
// PCM thread alone uses the streams, the sizes and the buffer; the mixer thread alone uses the
// cards, controls and remembered values; both are set up before the threads run and released
// only after they are joined, so there is no lock. A stream that does not open leaves the relay
// inert; a card or control that is missing leaves the samples flowing without the mirroring.
#include "usb/AlsaMixer.h"
#include "usb/AlsaPcm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}

class AudioTransmitter {
public:
    static constexpr unsigned PERIOD_SIZE = 1024; // frames
    static constexpr unsigned PERIOD_COUNT = 4;

    // Devices are "hw:<card>,<device>". Opens both streams and sets up the mirroring.
    AudioTransmitter(const std::string& source, const std::string& destination, const std::string& name, unsigned rate,
                     unsigned channels, unsigned bits);
    ~AudioTransmitter();
    AudioTransmitter(const AudioTransmitter&) = delete;
    AudioTransmitter& operator=(const AudioTransmitter&) = delete;

    // Both only when both streams are open: Start prepares them and runs the threads, Stop
    // pauses the threads (the streams stay open).
    void Start();
    void Stop();

    // 8, 16, 24 (in 4 bytes) and 32 bits; anything else is taken as 16.
    static AlsaPcm::Format_e ConvertBitsToFormat(unsigned bits);
    // The first control whose name contains the key (the first named one for an empty key);
    // empty when none does.
    std::string GetControlNameByKey(const AlsaMixer::Card& card, const std::string& key);

    bool IsRelaying() const { return m_Source && m_Destination; }
    uint32_t GetFrameSize() const { return m_FrameSize; }
    uint32_t GetBufferSize() const { return m_BufferSize; }
    uint32_t GetBlockSize() const { return m_BlockSize; }

private:
    struct Keys_t;

    std::unique_ptr<AlsaPcm::Stream> InitPcm(const std::string& device, bool capture);
    // 0, or -1 when a card or a control is missing.
    int InitMixer(const std::string& source, const std::string& destination, const std::string& name);
    int FindControls(const Keys_t& keys);
    void Cleanup();
    bool PcmLoop();
    bool MixerLoop();
    // Copies the gadget's control that changed onto the device's.
    void MirrorEvent(int type, const std::string& control);
    // The gadget's volume (switch) onto the device's, when it can be read.
    void MirrorVolume();
    void MirrorSwitch();

    std::unique_ptr<AlsaPcm::Stream> m_Source;
    std::unique_ptr<AlsaPcm::Stream> m_Destination;
    std::unique_ptr<AlsaMixer::Card> m_DeviceMixer;
    std::unique_ptr<AlsaMixer::Card> m_GadgetMixer;
    unsigned m_DeviceVolume = 0;
    unsigned m_GadgetVolume = 0;
    uint32_t m_VolumePercent = 0;
    std::string m_GadgetVolumeName;
    unsigned m_DeviceSwitch = 0;
    unsigned m_GadgetSwitch = 0;
    int32_t m_SwitchValue = 0;
    std::string m_GadgetSwitchName;
    uint32_t m_BufferSize = 0;
    uint32_t m_BlockSize = 0;
    uint32_t m_FrameSize = 0;
    std::vector<uint8_t> m_Buffer;
    AlsaPcm::Config_t m_Config;
    std::unique_ptr<XP::CThread> m_PcmThread;
    std::unique_ptr<XP::CThread> m_MixerThread;
    log4cpp::Category& m_Log;
};
