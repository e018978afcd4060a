#pragma once
// One USB device as the host lists it. The object stays valid after the device left (its
// descriptors stay readable, opening fails), as long as someone holds it. Calls are safe from
// any thread.
#include "usbhost/UsbHostTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class UsbHostHandle;

class UsbHostDevice {
public:
    virtual ~UsbHostDevice() = default;

    virtual uint8_t GetBusNumber() const = 0;
    virtual uint8_t GetDeviceAddress() const = 0;
    // The hub ports from the root hub down; empty for a root hub.
    virtual std::vector<uint8_t> GetPortNumbers() const = 0;
    // 0 or a negative UsbHostResult_e; out is untouched on failure.
    virtual int GetDeviceDescriptor(UsbDeviceDescriptor_t& out) const = 0;
    virtual int GetConfigDescriptor(uint8_t index, UsbConfigDescriptor_t& out) const = 0;
    virtual int GetActiveConfigDescriptor(UsbConfigDescriptor_t& out) const = 0;
    // 0 and a handle, or a negative code and none.
    virtual int Open(std::shared_ptr<UsbHostHandle>& handle) = 0;

    // The kernel's name of the device: bus number, "-", the port path joined by "." ("1-1.2");
    // "usb<bus>" for a root hub, as the kernel names those.
    std::string GetBusId() const;
    static std::string MakeBusId(uint8_t busNumber, const std::vector<uint8_t>& ports);
};
