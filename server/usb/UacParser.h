#pragma once
// Reads which audio streams a USB audio device offers: every isochronous endpoint of its audio
// streaming alternate settings with the Type I formats described there, sorted into microphone
// (device to host) and speaker (host to device) streams. Lives for one function build on the
// gadget processor's thread; no lock. A device that cannot be opened leaves both lists empty.
//
// Descriptor walks end at a descriptor shorter than 2 bytes or one that runs past the bytes the
// device gave, a frequency table is read only as far as its descriptor reaches, and a
// configuration that cannot be read is skipped.
#include "usb/AudioStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace log4cpp {
class Category;
}
class UsbHost;
class UsbHostHandle;
struct UsbInterfaceDescriptor_t;

class UacParser {
public:
    UacParser();
    ~UacParser();
    UacParser(const UacParser&) = delete;
    UacParser& operator=(const UacParser&) = delete;

    // Opens the first device with these ids and parses it; false (logged) when it cannot be opened.
    bool Start(uint16_t vendorId, uint16_t productId);
    void Stop();

    // The open device's streams; nothing without one.
    void ParseUacDevice();
    void ParseAudioStreamingInterface(const UsbInterfaceDescriptor_t& interface);
    // One format type descriptor of length bytes into the stream; other than Type I is left out.
    void ParseAsFormatType(AudioStreamInfo& stream, const uint8_t* data, size_t length);

    // The first stream of that direction has a format.
    bool SupportsMicrophone() const;
    bool SupportsSpeaker() const;
    const std::vector<AudioStreamInfo>& GetMicStreams() const { return m_MicStreams; }
    const std::vector<AudioStreamInfo>& GetSpeakerStreams() const { return m_SpeakerStreams; }
    // The last format of the last stream that has one; false when none has.
    static bool LastFormat(const std::vector<AudioStreamInfo>& streams, StreamFormatInfo& format);
    void DumpAudioStreamInfo();

private:
    std::unique_ptr<UsbHost> m_Host;
    std::shared_ptr<UsbHostHandle> m_Handle;
    std::vector<AudioStreamInfo> m_MicStreams;
    std::vector<AudioStreamInfo> m_SpeakerStreams;
    log4cpp::Category& m_Log;
};
