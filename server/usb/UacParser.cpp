#include "usb/UacParser.h"

#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "usbhost/UsbHostTypes.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// clang-format off
constexpr uint8_t AUDIO_CLASS             = 1;
constexpr uint8_t AUDIO_STREAMING         = 2;
constexpr uint8_t AS_FORMAT_TYPE          = 2;  // bDescriptorSubtype, byte 2
constexpr uint8_t FORMAT_TYPE_I           = 1;
constexpr uint8_t ENDPOINT_DIR_IN         = 0x80;
constexpr uint8_t TRANSFER_TYPE_MASK      = 0x03;
constexpr size_t  DESCRIPTOR_MIN          = 2;  // bLength and bDescriptorType
constexpr size_t  FORMAT_TYPE_I_FIXED     = 8;  // up to bSamFreqType
constexpr size_t  CONTINUOUS_RANGE_END    = 14; // tLowerSamFreq and tUpperSamFreq, 3 bytes each
constexpr size_t  FREQUENCY_BYTES         = 3;
// clang-format on

uint32_t Frequency(const uint8_t* data)
{
    // Three little-endian bytes: 80 BB 00 gives 0x00BB80 = 48000 Hz.
    return data[0] | (data[1] << 8) | (static_cast<uint32_t>(data[2]) << 16);
}

} // namespace

UacParser::UacParser() : m_Host(UsbHost::Create()), m_Log(log4cpp::Category::getInstance("sw.UacParser"))
{
    if (!m_Host) {
        SW_LOG_ERROR(m_Log, "libusb Init Error ");
    }
}

UacParser::~UacParser()
{
    Stop();
}

bool UacParser::Start(uint16_t vendorId, uint16_t productId)
{
    // Without a host m_Handle stays null, and Start fails exactly as for a device that cannot be
    // opened.
    m_Handle = m_Host ? m_Host->OpenByIds(vendorId, productId) : nullptr;
    if (!m_Handle) {
        SW_LOG_ERROR(m_Log, "Failed to open device ");
        return false;
    }
    ParseUacDevice();
    return true;
}

void UacParser::Stop()
{
    m_Handle.reset();
}

void UacParser::ParseUacDevice()
{
    const std::shared_ptr<UsbHostDevice> device = m_Handle ? m_Handle->GetDevice() : nullptr;
    UsbDeviceDescriptor_t descriptor;
    if (!device || device->GetDeviceDescriptor(descriptor) != 0) {
        SW_LOG_ERROR(m_Log, "cannot read the device descriptor");
        return;
    }
    // Every configuration is walked, not only the active one; a configuration whose descriptor
    // cannot be read is skipped.
    for (uint8_t index = 0; index < descriptor.bNumConfigurations; ++index) {
        UsbConfigDescriptor_t config;
        if (device->GetConfigDescriptor(index, config) != 0) {
            SW_LOG_WARN(m_Log, "configuration %u cannot be read, skipped", index);
            continue;
        }
        for (const auto& interface : config.interfaces) {
            for (const auto& altsetting : interface.altsettings) {
                // Each alternate setting is parsed on its own, so settings sharing an interface
                // number give separate stream entries; a setting with no endpoints adds none.
                if (altsetting.bInterfaceClass == AUDIO_CLASS && altsetting.bInterfaceSubClass == AUDIO_STREAMING) {
                    ParseAudioStreamingInterface(altsetting);
                }
            }
        }
    }
}

void UacParser::ParseAudioStreamingInterface(const UsbInterfaceDescriptor_t& interface)
{
    for (const auto& endpoint : interface.endpoints) {
        // Each isochronous endpoint becomes its own stream, and the setting's extra bytes are
        // walked again for it, so every such endpoint carries that setting's formats.
        if ((endpoint.bmAttributes & TRANSFER_TYPE_MASK) != USB_TRANSFER_TYPE_ISOCHRONOUS) {
            continue;
        }
        AudioStreamInfo stream;
        stream.endpointAddress = endpoint.bEndpointAddress;
        stream.interfaceNumber = interface.bInterfaceNumber;
        stream.alternateSetting = interface.bAlternateSetting;
        stream.maxPacketSize = endpoint.wMaxPacketSize;
        SW_LOG_DEBUG(m_Log, "endpoint:[0x%x]  interfaceNr:[%d]  alternateSetting:[%d]  maxPacketSize:[%d]",
                     stream.endpointAddress, stream.interfaceNumber, stream.alternateSetting, stream.maxPacketSize);
        const std::vector<uint8_t>& extra = interface.extra;
        size_t offset = 0;
        // More than two bytes must remain so that the subtype at offset + 2 can be read; because
        // length is at least 2 and no more than what remains, offset never passes the end and the
        // subtraction cannot wrap.
        while (extra.size() - offset > DESCRIPTOR_MIN) {
            const size_t length = extra[offset];
            // A length that would not advance, or that reaches past the bytes, ends the walk.
            if (length < DESCRIPTOR_MIN || length > extra.size() - offset) {
                break;
            }
            // Descriptors with other subtypes are stepped over by their own bLength.
            if (extra[offset + 2] == AS_FORMAT_TYPE) {
                ParseAsFormatType(stream, &extra[offset], length);
            }
            offset += length;
        }
        ((stream.endpointAddress & ENDPOINT_DIR_IN) != 0 ? m_MicStreams : m_SpeakerStreams).push_back(stream);
    }
}

void UacParser::ParseAsFormatType(AudioStreamInfo& stream, const uint8_t* data, size_t length)
{
    // Byte 3 holds the format type and must exist before it is read.
    if (length < 4) {
        return;
    }
    if (data[3] != FORMAT_TYPE_I) {
        SW_LOG_DEBUG(m_Log, "not support format type %d", data[3]);
        return;
    }
    if (length < FORMAT_TYPE_I_FIXED) {
        return;
    }
    StreamFormatInfo format;
    format.formatType = data[3];
    format.channels = data[4];
    format.subframeSize = data[5];
    format.bitResolution = data[6];
    format.samFreqType = data[7];
    if (format.samFreqType == 0) {
        // A continuous range sits in bytes 8–10 and 11–13, so 14 bytes are needed.
        if (length < CONTINUOUS_RANGE_END) {
            SW_LOG_WARN(m_Log, "continuous range cut short (%zu bytes), format left out", length);
            return;
        }
        format.lowerFrequency = Frequency(data + 8);
        format.upperFrequency = Frequency(data + 11);
    } else {
        // The table is read only as far as the descriptor reaches: the rates that fit are kept.
        for (size_t i = 0; i < format.samFreqType; ++i) {
            // Discrete rate i starts at 8 + 3i: two rates sit at offsets 8 and 11 and need bLength
            // 14.
            const size_t at = FORMAT_TYPE_I_FIXED + i * FREQUENCY_BYTES;
            if (at + FREQUENCY_BYTES > length) {
                SW_LOG_WARN(m_Log, "frequency table cut short at %zu of %d rates", i, format.samFreqType);
                break;
            }
            format.rates.push_back(Frequency(data + at));
        }
    }
    // A stream gathers one entry per format descriptor in its setting, in descriptor order.
    stream.formats.push_back(format);
}

bool UacParser::SupportsMicrophone() const
{
    // Only the first stream of the list is checked, so a list whose first stream has no format
    // reports no support even when later streams have one.
    return !m_MicStreams.empty() && !m_MicStreams.front().formats.empty();
}

bool UacParser::SupportsSpeaker() const
{
    return !m_SpeakerStreams.empty() && !m_SpeakerStreams.front().formats.empty();
}

bool UacParser::LastFormat(const std::vector<AudioStreamInfo>& streams, StreamFormatInfo& format)
{
    // Searching from the end skips trailing streams that have no formats, and the found stream's
    // last format is copied: streams [A{f1, f2}, B{}] give f2.
    for (auto stream = streams.rbegin(); stream != streams.rend(); ++stream) {
        if (!stream->formats.empty()) {
            format = stream->formats.back();
            return true;
        }
    }
    return false;
}

void UacParser::DumpAudioStreamInfo()
{
    // Returning early keeps the loops over every stream and rate from running when debug logging
    // is off.
    if (!m_Log.isDebugEnabled()) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "Support mic:[%d] Support spk:[%d]", SupportsMicrophone(), SupportsSpeaker());
    for (const auto& stream : m_MicStreams) {
        for (const auto& format : stream.formats) {
            SW_LOG_DEBUG(m_Log, "mic formatType:[%d] channels:[%d] bit:[%d] ", format.formatType, format.channels,
                         format.bitResolution);
            for (uint32_t rate : format.rates) {
                SW_LOG_DEBUG(m_Log, "mic rate:[%d]", static_cast<int>(rate));
            }
        }
    }
    for (const auto& stream : m_SpeakerStreams) {
        for (const auto& format : stream.formats) {
            SW_LOG_DEBUG(m_Log, "spk formatType:[%d] channels:[%d] bit:[%d]", format.formatType, format.channels,
                         format.bitResolution);
            for (uint32_t rate : format.rates) {
                SW_LOG_DEBUG(m_Log, "spk rate:[%d]", static_cast<int>(rate));
            }
        }
    }
}
