#pragma once
// An open device: strings, control transfers, interfaces and isochronous transfers. Calls run on
// the caller's thread; completions of isochronous transfers run where the host's events are
// handled. Every call answers 0 (or a length) or a negative UsbHostResult_e; after the device
// left, calls answer USB_HOST_ERROR_NO_DEVICE. Closing happens at destruction.
#include "usbhost/UsbHostTransfer.h"
#include "usbhost/UsbHostTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class UsbHostDevice;

class UsbHostHandle {
public:
    virtual ~UsbHostHandle() = default;

    virtual std::shared_ptr<UsbHostDevice> GetDevice() = 0;
    // The string descriptor as ASCII (characters outside it become '?'): its length, or a
    // negative code; text is left alone on failure.
    virtual int GetStringAscii(uint8_t index, std::string& text) = 0;
    // Bytes moved, or a negative code. timeoutMs 0 waits without limit. data holds length bytes
    // (written for device-to-host requests).
    virtual int ControlTransfer(const UsbControlSetup_t& setup, uint8_t* data, uint16_t length, unsigned timeoutMs) = 0;
    virtual int ClaimInterface(int interfaceNumber) = 0;
    virtual int ReleaseInterface(int interfaceNumber) = 0;
    virtual int SetAltSetting(int interfaceNumber, int altSetting) = 0;
    virtual int SetAutoDetachKernelDriver(bool enable) = 0;
    // An idle transfer of packetCount packets of packetLength bytes each to the endpoint;
    // null when it cannot be allocated.
    virtual std::unique_ptr<UsbHostTransfer> AllocIsoTransfer(uint8_t endpoint, size_t packetCount,
                                                              uint32_t packetLength, unsigned timeoutMs,
                                                              UsbHostTransfer::Callback callback) = 0;
};
