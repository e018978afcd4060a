#pragma once
// The model of a USB Audio Class 1.0 device that uac_scan_device reads from its configuration
// descriptor: the audio control interface (header, terminals, feature and mixer units), the
// audio streaming interfaces with their usable alternate settings and formats, and one route
// tree per output terminal. The model is built once, on the caller's thread, and only read
// afterwards (the quirk fix of a device aside, which runs before anyone else sees it).
// Descriptor walks never read past a descriptor or the bytes the host gave.
#include "libuac/uac_streaming.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class UsbHostDevice;

namespace uac {

class uac_audio_route_impl;

enum uac_audio_data_format_type : uint16_t {
    UAC_FORMAT_TYPE_I_UNDEFINED = 0x0000,
    UAC_FORMAT_PCM = 0x0001,
    UAC_FORMAT_PCM8 = 0x0002,
    UAC_FORMAT_IEEE_FLOAT = 0x0003,
    UAC_FORMAT_ALAW = 0x0004,
    UAC_FORMAT_MULAW = 0x0005,
    UAC_FORMAT_ANY = 0xFFFF,
};

enum uac_unit_subtype : uint8_t {
    UAC_MIXER_UNIT = 4,
    UAC_FEATURE_UNIT = 6,
};

struct uac_input_terminal {
    uint8_t bTerminalID = 0;
    uint16_t wTerminalType = 0;
    uint8_t bAssocTerminal = 0;
    uint8_t bNrChannels = 0;
    uint16_t wChannelConfig = 0;
    uint8_t iChannelNames = 0;
    uint8_t iTerminal = 0;
};

struct uac_output_terminal {
    uint8_t bTerminalID = 0;
    uint16_t wTerminalType = 0;
    uint8_t bAssocTerminal = 0;
    uint8_t bSourceID = 0;
    uint8_t iTerminal = 0;
};

struct uac_unit {
    uint8_t bDescriptorSubtype = 0;
    uint8_t bUnitID = 0;
    uint8_t bSourceID = 0;    // feature units only
    uint8_t bControlSize = 0; // feature units only
};

struct uac_format_type {
    uint8_t bFormatType = 0;
    // Types 1 and 3 only.
    uint8_t bNrChannels = 0;
    uint8_t bSubframeSize = 0;
    uint8_t bBitResolution = 0;
    uint8_t bSamFreqType = 0;
    uint32_t tLowerSamFreq = 0; // continuous range only
    uint32_t tUpperSamFreq = 0;
    std::vector<uint32_t> tSamFreq; // the discrete frequencies the descriptor holds, in its order
};

struct uac_altsetting {
    uint8_t bAlternateSetting = 0;
    uint8_t bTerminalLink = 0;
    uint8_t bDelay = 0;
    uint16_t wFormatTag = 0;
    uint8_t bEndpointAddress = 0;
    uint16_t wMaxPacketSize = 0;
    uint8_t bmAttributes = 0; // bit 0: sampling frequency control
    uint8_t bLockDelayUnits = 0;
    uint16_t wLockDelay = 0;
    uac_format_type format;
};

class uac_streaming_interface {
public:
    explicit uac_streaming_interface(uint8_t interface_number) : bInterfaceNr(interface_number) {}
    virtual ~uac_streaming_interface() = default;

    // Over the accepted alternate settings, each list ascending and without repeats
    // (uac_streaming.cpp). Channels, rates and resolutions come from the settings of that format
    // tag whose format type is 1 or 3; a continuous range gives its two ends.
    virtual std::vector<uac_audio_data_format_type> get_supported_formats() const;
    virtual std::vector<uint8_t> get_supported_channels(uac_audio_data_format_type format) const;
    virtual std::vector<uint32_t> get_supported_sampling_rates(uac_audio_data_format_type format) const;
    virtual std::vector<uint8_t> get_supported_bit_resolutions(uac_audio_data_format_type format) const;
    // The first setting of that tag (UAC_FORMAT_ANY: any), channel count and rate; none when no
    // setting offers them.
    virtual std::optional<uac_stream_format> find_stream_format(uac_audio_data_format_type format, uint8_t channels,
                                                                uint32_t rate) const;

    uint8_t bInterfaceNr;
    std::vector<uac_altsetting> altsettings;
};

struct uac_audio_control {
    uint16_t bcdADC = 0;
    uint16_t wTotalLength = 0;
    std::vector<std::shared_ptr<uac_streaming_interface>> streaming_interfaces;
    std::vector<uac_input_terminal> input_terminals;
    std::vector<uac_output_terminal> output_terminals;
    std::vector<uac_unit> units;
    uint8_t bInterfaceNumber = 0;
    uint8_t iInterface = 0;
    std::vector<std::shared_ptr<uac_audio_route_impl>> routes;
};

// The device's model; throws usb_exception (no configuration), invalid_device_exception (no
// audio control interface, or streaming before it) or uac_exception (broken audio control,
// a usable alternate setting with other than one endpoint).
std::shared_ptr<uac_audio_control> uac_scan_device(UsbHostDevice& device);

// Whether a terminal type matches a wanted one: exactly, or, for a wanted type whose low byte
// is 0, when every bit of its high byte lies within the wanted high byte.
bool uac_terminal_type_matches(uint16_t wanted, uint16_t terminal_type);

} // namespace uac
