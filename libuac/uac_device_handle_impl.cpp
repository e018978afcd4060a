/*
 * Implements an open audio device handle on top of a host handle. Close and destruction release
 * the audio control interface through detach, class requests read a feature unit's mute and
 * volume, and print_configuration dumps the parsed control model. Each call that reaches the host
 * checks m_handle first. Close clears it, and detach clears it when the device has vanished, so
 * later calls get empty strings, a zero result or a NO_DEVICE error instead of reaching the host.
 */
#include "libuac/uac_device_handle_impl.h"

#include "libuac/uac_audio_route_impl.h"
#include "libuac/uac_device_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHostHandle.h"

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_device";

// Class request of a feature unit, to the audio control interface (audio class 1.0).
constexpr uint8_t REQUEST_TYPE_GET_INTERFACE = 0xA1;
// GET_CUR reads a control's current value; wValue holds the control selector in its high byte and
// the channel in its low byte.
constexpr uint8_t GET_CUR = 0x81;
constexpr uint16_t MUTE_CONTROL = 0x0100;   // control selector 1, master channel 0
constexpr uint16_t VOLUME_CONTROL = 0x0200; // control selector 2, master channel 0

// These printing helpers write the parsed model only; none of them sends a device request.
void print_input_terminals(FILE* f, const uac_audio_control& ac)
{
    std::fprintf(f, "Input Terminals:\n");
    for (const auto& t : ac.input_terminals) {
        std::fprintf(f, "- bTerminalID: %d\n\twTerminalType: 0x%04x\n\tbAssocTerminal: %d\n", t.bTerminalID,
                     t.wTerminalType, t.bAssocTerminal);
        std::fprintf(f, "\tbNrChannels: %d\n\twChannelConfig: 0x%04x\n\tiTerminal: %d\n", t.bNrChannels,
                     t.wChannelConfig, t.iTerminal);
    }
}

void print_units_and_outputs(FILE* f, const uac_audio_control& ac)
{
    std::fprintf(f, "Units:\n");
    for (const auto& u : ac.units) {
        std::fprintf(f, "- bUnitID: %d\n\tunitType: 0x%02x\n", u.bUnitID, u.bDescriptorSubtype);
    }
    std::fprintf(f, "Output Terminals:\n");
    for (const auto& t : ac.output_terminals) {
        std::fprintf(f, "- bTerminalID: %d\n\twTerminalType: 0x%04x\n\tbAssocTerminal: %d\n", t.bTerminalID,
                     t.wTerminalType, t.bAssocTerminal);
        std::fprintf(f, "\tbSourceID: %d\n\tiTerminal: %d\n", t.bSourceID, t.iTerminal);
    }
}

void print_format(FILE* f, const uac_format_type& format)
{
    std::fprintf(f, "\t  bFormatType: 0x%02x\n", format.bFormatType);
    if (format.bFormatType != 1 && format.bFormatType != 3) {
        return;
    }
    std::fprintf(f, "\t  bNrChannels: %d\n\t  bSubframeSize: %d\n\t  bBitResolution: %d\n\t  bSamFreqType: %d\n",
                 format.bNrChannels, format.bSubframeSize, format.bBitResolution, format.bSamFreqType);
    // A frequency type of zero means a continuous range, printed as its two limits. Otherwise the
    // discrete table is printed, which may hold fewer entries than bSamFreqType when the
    // descriptor was short.
    if (format.bSamFreqType == 0) {
        std::fprintf(f, "\t  tLowerSamFreq: %d\n\t  tUpperSamFreq: %d\n", static_cast<int>(format.tLowerSamFreq),
                     static_cast<int>(format.tUpperSamFreq));
        return;
    }
    for (size_t i = 0; i < format.tSamFreq.size(); ++i) {
        std::fprintf(f, "\t  tSamFreq[%d]: %d\n", static_cast<int>(i), static_cast<int>(format.tSamFreq[i]));
    }
}

void print_streams(FILE* f, const uac_audio_control& ac)
{
    std::fprintf(f, "Audio Streams:\n");
    for (const auto& si : ac.streaming_interfaces) {
        std::fprintf(f, "- bInterfaceNr: %d\n", si->bInterfaceNr);
        for (const auto& alt : si->altsettings) {
            std::fprintf(f, "\tbAlternateSetting: %d\n\t  bTerminalLink: %d\n\t  wFormatTag: 0x%04x\n\t  bDelay: %d\n",
                         alt.bAlternateSetting, alt.bTerminalLink, alt.wFormatTag, alt.bDelay);
            print_format(f, alt.format);
            std::fprintf(f, "\t  wMaxPacketSize: %d\n", alt.wMaxPacketSize);
        }
    }
}

} // namespace

uac_device_handle_impl::uac_device_handle_impl(std::shared_ptr<UsbHostHandle> handle,
                                               std::shared_ptr<uac_device_impl> device)
    : m_handle(std::move(handle)),
      m_device(std::move(device))
{
}

uac_device_handle_impl::~uac_device_handle_impl()
{
    close();
}

void uac_device_handle_impl::close()
{
    UAC_TRACE_BEGIN("close");
    // Guarding on m_handle lets close run more than once, so the destructor's call after an
    // explicit close does nothing.
    if (m_handle) {
        (void)detach();
        // Reset even when detach failed; a NO_DEVICE result has already reset it.
        m_handle.reset();
    }
}

std::shared_ptr<uac_device> uac_device_handle_impl::get_device() const
{
    return m_device;
}

int uac_device_handle_impl::detach()
{
    UAC_TRACE_BEGIN("detach");
    // A closed handle reports success without touching the host.
    if (!m_handle) {
        return 0;
    }
    const int number = m_device->audio_control().bInterfaceNumber;
    UAC_TRACE("release AC intf(%d)", number);
    const int result = m_handle->ReleaseInterface(number);
    // Only a vanished device closes the handle here; other release errors leave it open and are
    // simply returned.
    if (result == USB_HOST_ERROR_NO_DEVICE) {
        m_handle.reset();
    }
    return result;
}

std::string uac_device_handle_impl::get_interface_name()
{
    return getString(m_device->audio_control().iInterface);
}

std::string uac_device_handle_impl::getString(uint8_t index)
{
    std::string text;
    // String index 0 means the device offers no string, so no request is made.
    if (index == 0) {
        return text;
    }
    // A failed read and a closed handle both give an empty string rather than an exception.
    if (!m_handle || m_handle->GetStringAscii(index, text) < 0) {
        UAC_TRACE("%s", "Failed to read string descriptor");
        return {};
    }
    return text;
}

int uac_device_handle_impl::get_feature_control(const std::shared_ptr<uac_audio_route>& route, uint16_t control,
                                                uint8_t* data, uint16_t length)
{
    // A route from another implementation cannot be resolved to a unit, so it is reported like a
    // missing device.
    const auto* impl = dynamic_cast<const uac_audio_route_impl*>(route.get());
    if (!m_handle || impl == nullptr) {
        return USB_HOST_ERROR_NO_DEVICE;
    }
    // The unit feeding the output terminal is the output's source.
    const uint16_t unit = impl->output_terminal().bSourceID;
    // wIndex carries the unit id in its high byte and the audio control interface in its low byte;
    // unit 5 on interface 0 gives 0x0500.
    const uint16_t index = static_cast<uint16_t>(unit << 8 | m_device->audio_control().bInterfaceNumber);
    return m_handle->ControlTransfer({REQUEST_TYPE_GET_INTERFACE, GET_CUR, control, index}, data, length, 0);
}

bool uac_device_handle_impl::is_master_muted(const std::shared_ptr<uac_audio_route>& route)
{
    uint8_t mute = 0;
    const int result = get_feature_control(route, MUTE_CONTROL, &mute, sizeof(mute));
    if (result < 0) {
        throw usb_exception_impl("is_master_muted()", result);
    }
    // Any non-zero byte counts as muted.
    return mute != 0;
}

int16_t uac_device_handle_impl::get_feature_master_volume(const std::shared_ptr<uac_audio_route>& route)
{
    uint8_t volume[2] = {};
    const int result = get_feature_control(route, VOLUME_CONTROL, volume, sizeof(volume));
    if (result < 0) {
        throw usb_exception_impl("get_feature_master_volume", result);
    }
    // The two bytes form a little-endian signed value; bytes 0x00, 0xFF give 0xFF00, which is
    // -256, or -1 dB.
    return static_cast<int16_t>(volume[0] | (volume[1] << 8));
}

void uac_device_handle_impl::print_configuration(FILE* file)
{
    FILE* f = file != nullptr ? file : stderr;
    const uac_audio_control& ac = m_device->audio_control();
    std::fprintf(f, "--- USB AUDIO DEVICE CONFIGURATION ---\nAudio Control:\n");
    std::fprintf(f, "bcdADC: 0x%04x\nbInterfaceNumber: %d\n", ac.bcdADC, ac.bInterfaceNumber);
    // Index 0 prints as 0 without a string request. Any other index prints the fetched text, which
    // is empty when the handle is closed or the read fails.
    if (ac.iInterface != 0) {
        std::fprintf(f, "iInterface: %s\n", get_interface_name().c_str());
    } else {
        std::fprintf(f, "iInterface: 0\n");
    }
    print_input_terminals(f, ac);
    print_units_and_outputs(f, ac);
    print_streams(f, ac);
}

} // namespace uac
