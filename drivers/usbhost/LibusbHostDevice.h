#pragma once
// A libusb device held by reference for the object's lifetime.
#include "usbhost/UsbHostDevice.h"

struct libusb_device;

class LibusbHostDevice : public UsbHostDevice {
public:
    // Takes a reference of its own on the device.
    explicit LibusbHostDevice(libusb_device* device);
    ~LibusbHostDevice() override;
    LibusbHostDevice(const LibusbHostDevice&) = delete;
    LibusbHostDevice& operator=(const LibusbHostDevice&) = delete;

    uint8_t GetBusNumber() const override;
    uint8_t GetDeviceAddress() const override;
    std::vector<uint8_t> GetPortNumbers() const override;
    int GetDeviceDescriptor(UsbDeviceDescriptor_t& out) const override;
    int GetConfigDescriptor(uint8_t index, UsbConfigDescriptor_t& out) const override;
    int GetActiveConfigDescriptor(UsbConfigDescriptor_t& out) const override;
    int Open(std::shared_ptr<UsbHostHandle>& handle) override;

private:
    libusb_device* m_Device;
};
