#pragma once
// The shared fake USB host: installs itself behind UsbHost::Create for its lifetime, so every
// context the code under test creates sees the fake's devices. Devices come from annotated-hex
// fixtures (UsbFixture.h); the test plugs and unplugs them, and every context hears of it on its
// next HandleEvents, as with libusb. A hot-plug callback that answers non-zero to a live event is
// dropped, as libusb drops it. Control transfers, opening and strings follow scripts; every call
// that reaches a device is recorded in a readable trace:
//
//   TestSupport::FakeUsbHost host;
//   const int mic = host.Plug(TestSupport::LoadUsbFixture("microphone"), 1, {1, 2});
//   host.ScriptControl(mic, {0xA1, 0x81, 0x0100, 0x0500}, {0x01});
//   ... host.Trace() == {"open 1-1.2", "control 1-1.2 a1 81 0100 0500 1 -> 1", ...}
//
// Isochronous transfers complete inside HandleEvents with packets queued by QueueIsoPackets,
// with "no device" once their device is unplugged, or as cancelled.
#include "support/UsbFixture.h"
#include "usbhost/UsbHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

namespace FakeUsbInternal {
struct World_t;
}

class FakeUsbHost {
public:
    FakeUsbHost();
    // Restores the previous factory. Contexts still alive keep working on an empty world.
    ~FakeUsbHost();
    FakeUsbHost(const FakeUsbHost&) = delete;
    FakeUsbHost& operator=(const FakeUsbHost&) = delete;

    // Attaches a device behind the given hub ports of the bus; returns its device address
    // (unique, from 2 up), which names it in the calls below.
    int Plug(const UsbFixture_t& fixture, uint8_t bus, const std::vector<uint8_t>& ports);
    void Unplug(int address);

    // The next control transfer matching the setup answers these bytes (device to host) or
    // takes them (host to device); an unmatched transfer stalls (USB_HOST_ERROR_PIPE).
    void ScriptControl(int address, const UsbControlSetup_t& setup, const std::vector<uint8_t>& reply);
    void ScriptControlError(int address, const UsbControlSetup_t& setup, int error);
    // Opening the device fails with this code (0 clears).
    void FailOpen(int address, int error);
    // Reading the device descriptor or configuration index fails with this code.
    void FailDeviceDescriptor(int address, int error);
    void FailConfig(int address, int error);
    // Reading a string the fixture does not hold fails with USB_HOST_ERROR_PIPE; this makes a
    // held one fail too.
    void FailString(int address, uint8_t index, int error);
    // Data for the isochronous endpoint: each entry is one packet's bytes.
    void QueueIsoPackets(int address, uint8_t endpoint, const std::vector<std::vector<uint8_t>>& packets);
    // The next count isochronous submissions to the device fail with the error.
    void FailIsoSubmits(int address, int count, int error);

    // Create answers null (the library cannot start).
    void FailCreate(bool fail);
    void SetHotplugSupported(bool supported);
    // Registering a hot-plug callback fails with this code (0 clears).
    void FailHotplugRegistration(int error);

    std::vector<std::string> Trace() const;
    void ClearTrace();
    int LiveContexts() const;
    int OpenHandles() const;
    int HotplugRegistrations() const;

private:
    std::shared_ptr<FakeUsbInternal::World_t> m_World;
    UsbHost::Factory m_Previous;
};

} // namespace TestSupport
