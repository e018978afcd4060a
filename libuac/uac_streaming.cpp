// The format queries of a streaming interface and the device handle's start of a capture.
#include "libuac/uac_streaming.h"

#include "libuac/uac_device_handle_impl.h"
#include "libuac/uac_device_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_parser.h"
#include "libuac/uac_streaming_impl.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHostHandle.h"

#include <set>
#include <stdexcept>

namespace uac {

namespace {

// Names this file's trace lines for UAC_TRACE.
constexpr const char* UAC_SOURCE = "uac_streaming";

// Only for types 1 and 3 does the model fill channels, subframe size, resolution and rates, so the
// queries match and collect no others.
bool is_pcm_like(const uac_altsetting& alt)
{
    return alt.format.bFormatType == 1 || alt.format.bFormatType == 3;
}

// bSamFreqType 0 marks a continuous range, tested inclusively: 8000 to 48000 accepts 8000, 44100
// and 48000. Otherwise the rate must equal one listed entry, so an empty list matches nothing.
bool supports_rate(const uac_format_type& format, uint32_t rate)
{
    if (format.bSamFreqType == 0) {
        return format.tLowerSamFreq <= rate && rate <= format.tUpperSamFreq;
    }
    for (uint32_t listed : format.tSamFreq) {
        if (listed == rate) {
            return true;
        }
    }
    return false;
}

// Every value that the settings of the format tag give, ascending and without repeats.
template <typename Value, typename Take>
std::vector<Value> collect(const std::vector<uac_altsetting>& altsettings, uac_audio_data_format_type format, Take take)
{
    std::set<Value> values;
    for (const auto& alt : altsettings) {
        if (alt.wFormatTag == format && is_pcm_like(alt)) {
            take(alt.format, values);
        }
    }
    return std::vector<Value>(values.begin(), values.end());
}

} // namespace

std::vector<uac_audio_data_format_type> uac_streaming_interface::get_supported_formats() const
{
    // Unlike the other queries, every setting counts here whatever its format type, so a tag can
    // be listed whose channels, rates and resolutions come back empty.
    std::set<uac_audio_data_format_type> formats;
    for (const auto& alt : altsettings) {
        formats.insert(static_cast<uac_audio_data_format_type>(alt.wFormatTag));
    }
    return std::vector<uac_audio_data_format_type>(formats.begin(), formats.end());
}

std::vector<uint8_t> uac_streaming_interface::get_supported_channels(uac_audio_data_format_type format) const
{
    return collect<uint8_t>(altsettings, format,
                            [](const uac_format_type& f, std::set<uint8_t>& out) { out.insert(f.bNrChannels); });
}

std::vector<uint32_t> uac_streaming_interface::get_supported_sampling_rates(uac_audio_data_format_type format) const
{
    return collect<uint32_t>(altsettings, format, [](const uac_format_type& f, std::set<uint32_t>& out) {
        // A continuous range adds only its two ends: 8000 to 48000 gives 8000 and 48000, although
        // find_stream_format also accepts 44100.
        if (f.bSamFreqType == 0) {
            out.insert(f.tLowerSamFreq);
            out.insert(f.tUpperSamFreq);
        }
        out.insert(f.tSamFreq.begin(), f.tSamFreq.end());
    });
}

std::vector<uint8_t> uac_streaming_interface::get_supported_bit_resolutions(uac_audio_data_format_type format) const
{
    return collect<uint8_t>(altsettings, format,
                            [](const uac_format_type& f, std::set<uint8_t>& out) { out.insert(f.bBitResolution); });
}

std::optional<uac_stream_format> uac_streaming_interface::find_stream_format(uac_audio_data_format_type format,
                                                                             uint8_t channels, uint32_t rate) const
{
    // Settings are tried in stored order and the first that passes all four tests wins, even if a
    // later one has a larger packet size.
    for (const auto& alt : altsettings) {
        if (!is_pcm_like(alt) || (format != UAC_FORMAT_ANY && alt.wFormatTag != format) ||
            alt.format.bNrChannels != channels || !supports_rate(alt.format, rate)) {
            continue;
        }
        uac_stream_format found;
        found.wFormatTag = format;
        found.bAlternateSetting = alt.bAlternateSetting;
        found.bSubframeSize = alt.format.bSubframeSize;
        found.bBitResolution = alt.format.bBitResolution;
        found.bNrChannels = alt.format.bNrChannels;
        found.wMaxPacketSize = alt.wMaxPacketSize;
        // The requested rate is kept, not a range end, so the stream later asks the endpoint for
        // exactly this rate.
        found.dwSamplingRate = rate;
        return found;
    }
    return std::nullopt;
}

std::shared_ptr<uac_stream_handle>
uac_device_handle_impl::start_streaming(const std::shared_ptr<uac_streaming_interface>& interface,
                                        const uac_stream_format& format, uac_stream_callback callback)
{
    // One packet per transfer.
    return start_streaming(interface, format, std::move(callback), 1);
}

std::shared_ptr<uac_stream_handle>
uac_device_handle_impl::start_streaming(const std::shared_ptr<uac_streaming_interface>& interface,
                                        const uac_stream_format& format, uac_stream_callback callback, int burst)
{
    // Checked before anything is claimed, so a bad burst leaves the device untouched.
    if (burst <= 0) {
        throw std::invalid_argument("invalid burst value");
    }
    const uac_altsetting* altsetting = nullptr;
    if (!interface) {
        throw std::invalid_argument("invalid format");
    }
    // The format ties to the interface only by its alternate setting number; the first setting
    // with that number is used.
    for (const auto& alt : interface->altsettings) {
        if (alt.bAlternateSetting == format.bAlternateSetting) {
            altsetting = &alt;
            break;
        }
    }
    if (altsetting == nullptr) {
        throw std::invalid_argument("invalid format");
    }
    // The control interface is claimed on the device handle before the stream's constructor claims
    // the streaming one. Without a host handle the claim fails as USB_HOST_ERROR_NO_DEVICE, and
    // that error is thrown as a usb exception.
    const int control = m_device->audio_control().bInterfaceNumber;
    UAC_TRACE("claim AC intf(%d)", control);
    const int result = m_handle ? m_handle->ClaimInterface(control) : USB_HOST_ERROR_NO_DEVICE;
    if (result < 0) {
        throw usb_exception_impl("libusb_claim_interface()", result);
    }
    // The quirk flag makes the stream drop one subframe at the start of the capture.
    auto stream = std::make_shared<uac_stream_handle_impl>(shared_from_this(), m_handle, interface->bInterfaceNr,
                                                           *altsetting, m_device->has_quirk());
    // A rate of 0 falls back to the setting's default rate; it only reaches the endpoint in start,
    // and only when the setting has the sampling frequency control bit.
    stream->set_sampling_rate(format.dwSamplingRate);
    // If start throws, the stream is not running, and its destruction on unwinding releases the
    // streaming interface.
    stream->start(std::move(callback), burst);
    return stream;
}

} // namespace uac
