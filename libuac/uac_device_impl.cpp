/*
 * Represents one listed audio device. Construction reads the device descriptor, parses the audio
 * class configuration into m_audio_control and patches one known misreporting device, so any
 * failure along the way keeps the object from existing. Opening gives a handle that holds this
 * device by shared pointer. Routes are filtered from the parsed model, and a route maps to its
 * streaming interface by terminal link.
 */
#include "libuac/uac_device_impl.h"

#include "libuac/uac_audio_route_impl.h"
#include "libuac/uac_context_impl.h"
#include "libuac/uac_device_handle_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"

#include <stdexcept>

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_device";

// A capture device that announces one channel at 96000 Hz and delivers two at 48000 with its
// channels swapped.
constexpr uint16_t QUIRK_VENDOR = 0x534D;
constexpr uint16_t QUIRK_PRODUCTS[] = {0x2109, 0x0021};
constexpr uint8_t QUIRK_CHANNELS = 2;
constexpr uint32_t QUIRK_FREQUENCY = 48000;

UsbDeviceDescriptor_t read_descriptor(const UsbHostDevice& device)
{
    UsbDeviceDescriptor_t descriptor;
    const int result = device.GetDeviceDescriptor(descriptor);
    if (result != 0) {
        throw usb_exception_impl("libusb_get_device_descriptor()", result);
    }
    return descriptor;
}

} // namespace

uac_device_impl::uac_device_impl(std::shared_ptr<uac_context_impl> context, std::shared_ptr<UsbHostDevice> device)
    : m_device(std::move(device)),
      m_context(std::move(context))
{
    // Read first so that a device with an unreadable descriptor fails with a usb_exception before
    // any parsing.
    const UsbDeviceDescriptor_t descriptor = read_descriptor(*m_device);
    UAC_TRACE("try to scan device: %04x:%04x", descriptor.idVendor, descriptor.idProduct);
    m_audio_control = uac_scan_device(*m_device);
    fix_device_quirks();
}

void uac_device_impl::fix_device_quirks()
{
    const UsbDeviceDescriptor_t descriptor = read_descriptor(*m_device);
    bool listed = false;
    // The vendor id together with any of the listed product ids selects the quirk.
    for (uint16_t product : QUIRK_PRODUCTS) {
        listed = listed || (descriptor.idVendor == QUIRK_VENDOR && descriptor.idProduct == product);
    }
    if (!listed) {
        return;
    }
    UAC_TRACE("%s", "Apply device quirks!!");
    // What the device lacks is left alone: no streaming interface or setting, nothing to fix.
    const auto& streams = m_audio_control->streaming_interfaces;
    // Only the first setting of the first streaming interface is changed, and only the first entry
    // of its frequency table; a continuous range is left as it is.
    if (!streams.empty() && !streams.front()->altsettings.empty()) {
        uac_format_type& format = streams.front()->altsettings.front().format;
        format.bNrChannels = QUIRK_CHANNELS;
        if (!format.tSamFreq.empty()) {
            format.tSamFreq.front() = QUIRK_FREQUENCY;
        }
    }
    // Set whenever the device is listed, even when there was nothing to patch.
    m_quirk = true;
}

uint16_t uac_device_impl::get_vendor_id() const
{
    UsbDeviceDescriptor_t descriptor;
    // A failed descriptor read gives 0 rather than an exception.
    return m_device->GetDeviceDescriptor(descriptor) == 0 ? descriptor.idVendor : 0;
}

uint16_t uac_device_impl::get_product_id() const
{
    UsbDeviceDescriptor_t descriptor;
    return m_device->GetDeviceDescriptor(descriptor) == 0 ? descriptor.idProduct : 0;
}

std::shared_ptr<uac_device_handle> uac_device_impl::open()
{
    std::shared_ptr<UsbHostHandle> handle;
    const int result = m_device->Open(handle);
    if (result != 0) {
        throw usb_exception_impl("libusb_open()", result);
    }
    return wrap_handle(handle);
}

std::shared_ptr<uac_device_handle> uac_device_impl::wrap_handle(const std::shared_ptr<UsbHostHandle>& handle)
{
    // If automatic detach cannot be turned on, this throws and no device handle is made.
    const int result = handle->SetAutoDetachKernelDriver(true);
    if (result != 0) {
        throw usb_exception_impl("wrapHandle()", result);
    }
    return std::make_shared<uac_device_handle_impl>(handle, shared_from_this());
}

std::vector<std::shared_ptr<uac_audio_route>> uac_device_impl::query_audio_routes(uint16_t in_type,
                                                                                  uint16_t out_type) const
{
    std::vector<std::shared_ptr<uac_audio_route>> routes;
    for (const auto& route : m_audio_control->routes) {
        // Both tests go through uac_terminal_type_matches, so a wanted type with a zero low byte
        // matches a whole family.
        if (uac_terminal_type_matches(out_type, route->output_terminal().wTerminalType) &&
            route->has_input_terminal_type(in_type)) {
            routes.push_back(route);
        }
    }
    return routes;
}

std::shared_ptr<uac_streaming_interface>
uac_device_impl::get_stream_interface(const std::shared_ptr<uac_audio_route>& route) const
{
    const auto* impl = dynamic_cast<const uac_audio_route_impl*>(route.get());
    // The first streaming interface with any setting linked to the route's output terminal wins. A
    // route of another implementation throws out_of_range, just like a route with no match.
    if (impl != nullptr) {
        const uint8_t terminal = impl->output_terminal().bTerminalID;
        for (const auto& si : m_audio_control->streaming_interfaces) {
            for (const auto& alt : si->altsettings) {
                if (alt.bTerminalLink == terminal) {
                    return si;
                }
            }
        }
    }
    throw std::out_of_range("missing stream interface for a given route");
}

} // namespace uac
