#pragma once
// Free functions on USB device identity: the device type of a first interface, the front-panel
// port behind a bus id, the row instance of a bus id and back, and the capability probes. All
// are re-entrant: each probe opens and closes a library context of its own, so two threads may
// probe at once. HasUacFunctions parses every attached audio device and takes up to a second;
// it lets the audio class library's exceptions through to its caller.
#include "usb/UsbDeviceTypes.h"

#include "csf/COid.h"

#include <cstdint>
#include <string>

UsbDeviceType_e GetUsbDeviceType(uint8_t interfaceClass, uint8_t interfaceProtocol);
// 2 for devices behind "1-1.1", 1 behind "1-1.2", 0 for anything else or a bus id shorter than
// 5 characters.
int GetUsbDevicePort(std::string busId);
// "1-1.2" <-> ".1.1.2". A text too short for the mapping gives an empty instance or bus id.
CSF::COid GetOidFromBusid(const std::string& busId);
std::string GetBusidFromOid(const CSF::COid& oid);

// True when hidapi enumerates at least one HID interface with these ids.
bool HasHidFunctions(const UsbDeviceId_t& id);
// True when libuvc finds a camera with these ids; prints "uvc_init failed" to standard output
// when the library cannot start.
bool HasUvcFunctions(const UsbDeviceId_t& id);
// True when the USB audio class library lists an audio device with these ids.
bool HasUacFunctions(const UsbDeviceId_t& id);
// Port reset of one device through its usbdevfs node; messages go to standard output.
bool ResetUsbDevice(uint8_t busNumber, uint8_t deviceAddress);
