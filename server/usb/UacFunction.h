#pragma once
// One UAC1 function of the gadget at work: finds the USB audio device's sound card and the
// gadget's own card in "/sys/class/sound" and runs an audio relay per direction the device has:
// "Mic" from the device's card into the gadget's, "Spk" from the gadget's card into the device's.
//
// Threads: used only from the gadget processor's thread; each relay runs threads of its own,
// which Disable pauses and destruction joins. A sound card that is not found leaves the default
// "hw:0,0" (device) or "hw:1,0" (gadget); when no such stream exists the relay stays inert.
#include "usb/UacFuncConfig.h"

#include <cstdint>
#include <memory>
#include <string>

namespace log4cpp {
class Category;
}
class AudioTransmitter;

class UacFunction {
public:
    // The gadget card's "id" and its driver's name, as the kernel's UAC1 function gives them.
    static constexpr const char* GADGET_CARD_ID = "UAC1Gadget";
    static constexpr const char* GADGET_MIXER_NAME = "UAC1_Gadget";

    explicit UacFunction(const UacFuncConfig& config);
    ~UacFunction();
    UacFunction(const UacFunction&) = delete;
    UacFunction& operator=(const UacFunction&) = delete;

    // Starts the relays of the directions present; always true.
    bool Enable();
    // Pauses the relays (the cards stay open); nothing when not enabled.
    void Disable();
    bool CheckEnable() const { return m_Enabled; }

    void StartMicrophone();
    void StartSpeaker();
    void StopMicrophone();
    void StopSpeaker();

    // "hw:<card>,<device>" of the first PCM node of the sound card whose USB device has these ids.
    std::string FindSrcSoundDevicePath(uint16_t vendorId, uint16_t productId);
    // "hw:<card>,<device>" of the first PCM node at or after the card whose "id" is cardId.
    std::string FindSinkSoundDevicePath(const std::string& cardId);
    // The number of the card whose name is mixerName, else the first number without a card.
    int GetSinkCardID(const std::string& mixerName);

    const std::shared_ptr<AudioTransmitter>& GetMicrophoneRelay() const { return m_Microphone; }
    const std::shared_ptr<AudioTransmitter>& GetSpeakerRelay() const { return m_Speaker; }

private:
    UacFuncConfig m_Config;
    log4cpp::Category& m_Log;
    std::shared_ptr<AudioTransmitter> m_Speaker;
    std::shared_ptr<AudioTransmitter> m_Microphone;
    bool m_Enabled = false;
};
