/*
 * Declares the owning wrapper for an open libusb device handle, closed when the wrapper is
 * destroyed.
 */
#pragma once
// A libusb device handle, closed at destruction.
#include "usbhost/UsbHostHandle.h"

// The forward declaration keeps libusb.h out of code that includes this header.
struct libusb_device_handle;

class LibusbHostHandle : public UsbHostHandle {
public:
    // Takes ownership of the open handle.
    explicit LibusbHostHandle(libusb_device_handle* handle);
    ~LibusbHostHandle() override;
    LibusbHostHandle(const LibusbHostHandle&) = delete;
    LibusbHostHandle& operator=(const LibusbHostHandle&) = delete;

    std::shared_ptr<UsbHostDevice> GetDevice() override;
    int GetStringAscii(uint8_t index, std::string& text) override;
    int ControlTransfer(const UsbControlSetup_t& setup, uint8_t* data, uint16_t length, unsigned timeoutMs) override;
    int ClaimInterface(int interfaceNumber) override;
    int ReleaseInterface(int interfaceNumber) override;
    int SetAltSetting(int interfaceNumber, int altSetting) override;
    int SetAutoDetachKernelDriver(bool enable) override;
    std::unique_ptr<UsbHostTransfer> AllocIsoTransfer(uint8_t endpoint, size_t packetCount, uint32_t packetLength,
                                                      unsigned timeoutMs, UsbHostTransfer::Callback callback) override;

private:
    // Owned by this object and closed once in the destructor, which is why copying is deleted.
    libusb_device_handle* m_Handle;
};
