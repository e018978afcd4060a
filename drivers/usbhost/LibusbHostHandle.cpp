/*
 * Forwards UsbHostHandle calls to one libusb device handle and returns libusb's result codes
 * unchanged. The destructor closes the handle, so any transfer built on it must be finished first.
 * Isochronous transfers are created as LibusbHostTransfer objects bound to this handle.
 */
#include "usbhost/LibusbHostHandle.h"

#include "usbhost/LibusbHostDevice.h"
#include "usbhost/LibusbHostTransfer.h"

#include <libusb.h>

namespace {

// The longest string descriptor: 255 bytes of UTF-16 plus the terminating zero of its ASCII form.
constexpr int STRING_BUFFER = 256;

} // namespace

LibusbHostHandle::LibusbHostHandle(libusb_device_handle* handle) : m_Handle(handle)
{
}

LibusbHostHandle::~LibusbHostHandle()
{
    libusb_close(m_Handle);
}

std::shared_ptr<UsbHostDevice> LibusbHostHandle::GetDevice()
{
    // Builds a new wrapper on each call. The wrapper takes its own device reference, so it can
    // outlive this handle.
    return std::make_shared<LibusbHostDevice>(libusb_get_device(m_Handle));
}

int LibusbHostHandle::GetStringAscii(uint8_t index, std::string& text)
{
    unsigned char buffer[STRING_BUFFER] = {};
    const int result = libusb_get_string_descriptor_ascii(m_Handle, index, buffer, sizeof(buffer));
    // A non-negative result is the string length in bytes, and text changes only on success.
    if (result >= 0) {
        text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(result));
    }
    return result;
}

int LibusbHostHandle::ControlTransfer(const UsbControlSetup_t& setup, uint8_t* data, uint16_t length,
                                      unsigned timeoutMs)
{
    // Runs synchronously and returns the number of bytes transferred or a negative libusb error.
    return libusb_control_transfer(m_Handle, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, data,
                                   length, timeoutMs);
}

int LibusbHostHandle::ClaimInterface(int interfaceNumber)
{
    return libusb_claim_interface(m_Handle, interfaceNumber);
}

int LibusbHostHandle::ReleaseInterface(int interfaceNumber)
{
    return libusb_release_interface(m_Handle, interfaceNumber);
}

int LibusbHostHandle::SetAltSetting(int interfaceNumber, int altSetting)
{
    return libusb_set_interface_alt_setting(m_Handle, interfaceNumber, altSetting);
}

int LibusbHostHandle::SetAutoDetachKernelDriver(bool enable)
{
    // With enable set, claiming an interface first detaches any bound kernel driver, and releasing
    // it reattaches that driver.
    return libusb_set_auto_detach_kernel_driver(m_Handle, enable ? 1 : 0);
}

std::unique_ptr<UsbHostTransfer> LibusbHostHandle::AllocIsoTransfer(uint8_t endpoint, size_t packetCount,
                                                                    uint32_t packetLength, unsigned timeoutMs,
                                                                    UsbHostTransfer::Callback callback)
{
    auto transfer = std::make_unique<LibusbHostTransfer>(m_Handle, endpoint, packetCount, packetLength, timeoutMs,
                                                         std::move(callback));
    // A transfer whose libusb allocation failed is dropped and reported as null.
    if (!transfer->IsAllocated()) {
        return nullptr;
    }
    return transfer;
}
