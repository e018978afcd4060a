/*
 * Builds the kernel-style bus id from a bus number and a port path.
 */
#include "usbhost/UsbHostDevice.h"

std::string UsbHostDevice::GetBusId() const
{
    return MakeBusId(GetBusNumber(), GetPortNumbers());
}

std::string UsbHostDevice::MakeBusId(uint8_t busNumber, const std::vector<uint8_t>& ports)
{
    if (ports.empty()) {
        return "usb" + std::to_string(busNumber);
    }
    std::string id = std::to_string(busNumber) + "-";
    for (size_t i = 0; i < ports.size(); ++i) {
        // The dot goes before every port but the first, so no separator trails.
        if (i != 0) {
            id += '.';
        }
        id += std::to_string(ports[i]);
    }
    return id;
}
