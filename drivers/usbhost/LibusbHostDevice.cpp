/*
 * Exposes one libusb device and copies its descriptors into structs that do not depend on libusb.
 * The constructor takes a reference and the destructor drops it, so a wrapper stays valid after
 * libusb's device list is freed. libusb parses a configuration descriptor into a tree that it
 * allocates. ConvertConfig deep-copies the interfaces, alternate settings, endpoints and extra
 * bytes, then frees that tree, so callers never hold libusb memory. Open returns a handle owned by
 * a LibusbHostHandle.
 */
#include "usbhost/LibusbHostDevice.h"

#include "usbhost/LibusbHostHandle.h"

#include <libusb.h>

namespace {

// libusb's own depth limit for hub chains.
constexpr int MAX_PORT_DEPTH = 7;

// Extra bytes are the class-specific descriptors that follow a standard one. A null pointer or a
// non-positive length gives an empty vector.
std::vector<uint8_t> CopyExtra(const unsigned char* extra, int length)
{
    if (extra == nullptr || length <= 0) {
        return {};
    }
    return std::vector<uint8_t>(extra, extra + length);
}

UsbEndpointDescriptor_t ConvertEndpoint(const libusb_endpoint_descriptor& in)
{
    UsbEndpointDescriptor_t out;
    out.bEndpointAddress = in.bEndpointAddress;
    out.bmAttributes = in.bmAttributes;
    out.wMaxPacketSize = in.wMaxPacketSize;
    out.bInterval = in.bInterval;
    out.extra = CopyExtra(in.extra, in.extra_length);
    return out;
}

UsbInterfaceDescriptor_t ConvertAltsetting(const libusb_interface_descriptor& in)
{
    UsbInterfaceDescriptor_t out;
    out.bInterfaceNumber = in.bInterfaceNumber;
    out.bAlternateSetting = in.bAlternateSetting;
    out.bNumEndpoints = in.bNumEndpoints;
    out.bInterfaceClass = in.bInterfaceClass;
    out.bInterfaceSubClass = in.bInterfaceSubClass;
    out.bInterfaceProtocol = in.bInterfaceProtocol;
    out.iInterface = in.iInterface;
    // Both the endpoint count and the pointer are checked before the endpoint array is walked.
    for (int e = 0; e < in.bNumEndpoints && in.endpoint != nullptr; ++e) {
        out.endpoints.push_back(ConvertEndpoint(in.endpoint[e]));
    }
    out.extra = CopyExtra(in.extra, in.extra_length);
    return out;
}

// Copies libusb's parsed tree and frees it.
int ConvertConfig(int result, libusb_config_descriptor* config, UsbConfigDescriptor_t& out)
{
    // On failure there is no tree to free, and out is left untouched.
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    UsbConfigDescriptor_t copy;
    copy.wTotalLength = config->wTotalLength;
    copy.bNumInterfaces = config->bNumInterfaces;
    copy.bConfigurationValue = config->bConfigurationValue;
    copy.iConfiguration = config->iConfiguration;
    copy.bmAttributes = config->bmAttributes;
    copy.MaxPower = config->MaxPower;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        UsbInterface_t interface;
        for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
            interface.altsettings.push_back(ConvertAltsetting(config->interface[i].altsetting[a]));
        }
        copy.interfaces.push_back(std::move(interface));
    }
    copy.extra = CopyExtra(config->extra, config->extra_length);
    libusb_free_config_descriptor(config);
    // out is assigned only after the whole copy is built, so on this path it never holds a partial
    // configuration.
    out = std::move(copy);
    return LIBUSB_SUCCESS;
}

} // namespace

LibusbHostDevice::LibusbHostDevice(libusb_device* device) : m_Device(libusb_ref_device(device))
{
}

LibusbHostDevice::~LibusbHostDevice()
{
    libusb_unref_device(m_Device);
}

uint8_t LibusbHostDevice::GetBusNumber() const
{
    return libusb_get_bus_number(m_Device);
}

uint8_t LibusbHostDevice::GetDeviceAddress() const
{
    return libusb_get_device_address(m_Device);
}

std::vector<uint8_t> LibusbHostDevice::GetPortNumbers() const
{
    // libusb reports at most seven port numbers, on the path from the root hub to the device.
    uint8_t ports[MAX_PORT_DEPTH] = {};
    const int count = libusb_get_port_numbers(m_Device, ports, MAX_PORT_DEPTH);
    // A negative error or an empty path both give an empty vector.
    if (count <= 0) {
        return {};
    }
    return std::vector<uint8_t>(ports, ports + count);
}

int LibusbHostDevice::GetDeviceDescriptor(UsbDeviceDescriptor_t& out) const
{
    libusb_device_descriptor in{};
    const int result = libusb_get_device_descriptor(m_Device, &in);
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    // Copied field by field, in the order of the standard device descriptor.
    out = {in.bLength,         in.bDescriptorType, in.bcdUSB,        in.bDeviceClass,      in.bDeviceSubClass,
           in.bDeviceProtocol, in.bMaxPacketSize0, in.idVendor,      in.idProduct,         in.bcdDevice,
           in.iManufacturer,   in.iProduct,        in.iSerialNumber, in.bNumConfigurations};
    return LIBUSB_SUCCESS;
}

int LibusbHostDevice::GetConfigDescriptor(uint8_t index, UsbConfigDescriptor_t& out) const
{
    libusb_config_descriptor* config = nullptr;
    // ConvertConfig reads config only when the libusb call succeeded.
    return ConvertConfig(libusb_get_config_descriptor(m_Device, index, &config), config, out);
}

int LibusbHostDevice::GetActiveConfigDescriptor(UsbConfigDescriptor_t& out) const
{
    libusb_config_descriptor* config = nullptr;
    return ConvertConfig(libusb_get_active_config_descriptor(m_Device, &config), config, out);
}

int LibusbHostDevice::Open(std::shared_ptr<UsbHostHandle>& handle)
{
    libusb_device_handle* raw = nullptr;
    // On failure the libusb code is returned and handle is left unchanged.
    const int result = libusb_open(m_Device, &raw);
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    handle = std::make_shared<LibusbHostHandle>(raw);
    return LIBUSB_SUCCESS;
}
