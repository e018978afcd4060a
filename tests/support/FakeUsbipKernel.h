#pragma once
// Acts as the kernel's usbip-host and vhci_hcd drivers for the USB/IP tools, in the current
// device root (make a TempRoot first): it lays out the sysfs tree (the usbip-host and usb
// drivers, "vhci_hcd.0" with its free ports), adds USB devices on request, and answers every
// attribute write through the library's write hook: unbind and bind move the driver links,
// match_busid keeps its list, rebind hands a device back to "usb", usbip_sockfd marks a device
// used, and vhci attach and detach fill and free ports in "status". Writes are recorded
// ("W <path> <value>") for failure messages. The hook runs on whichever thread writes; one lock
// guards the fake's state and no callback is called while it is held. Destroy it after the
// threads that write stopped; the destructor removes the hook.
//
//   TestSupport::TempRoot root;
//   TestSupport::FakeUsbipKernel kernel;
//   kernel.AddDevice({.busId = "1-1.2"});
//   EXPECT_EQ(0, usbip_bind_device("1-1.2"));
//   EXPECT_EQ("usbip-host", kernel.DriverOf("1-1.2"));
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeUsbipKernel {
public:
    struct Device_t {
        std::string busId;
        std::string driver = "usb"; // empty: no driver
        std::string deviceClass = "00";
        unsigned busnum = 1;
        unsigned devnum = 2;
        std::string speed = "480"; // as sysfs shows it, Mbit/s
        uint16_t idVendor = 0x046d;
        uint16_t idProduct = 0xc31c;
        uint16_t bcdDevice = 0x0110;
        bool onVhci = false; // sits on the vhci bus (an imported device)
    };
    struct Attach_t {
        int port = -1;
        int sockfd = -1;
        uint32_t devid = 0;
        uint32_t speed = 0;
        std::string localBusId; // "3-<port + 1>", the device's name on the vhci bus
    };

    explicit FakeUsbipKernel(int vhciPorts = 8);
    ~FakeUsbipKernel();
    FakeUsbipKernel(const FakeUsbipKernel&) = delete;
    FakeUsbipKernel& operator=(const FakeUsbipKernel&) = delete;

    void AddDevice(const Device_t& device);
    // The driver holding the device (from its driver link); empty when none.
    std::string DriverOf(const std::string& busId) const;
    std::set<std::string> MatchBusIds() const;
    // The socket handed to usbip-host for the device; -1 when none.
    int ExportedSocket(const std::string& busId) const;
    // Writes to paths ending with the suffix fail with EIO.
    void FailWrites(const std::string& pathSuffix);
    // Attaches to these ports fail with EBUSY although "status" shows them free.
    void SetBusyPorts(const std::set<int>& ports);
    // Marks a port used in "status" (another process's import).
    void OccupyPort(int port);
    // Runs during each write to usbip-host's unbind (a slow kernel: tests move the clock there).
    void OnUnbind(std::function<void()> action);
    // Runs after each vhci attach the fake accepted.
    void OnAttach(std::function<void(const Attach_t&)> action);
    std::vector<std::string> Trace() const;

private:
    struct Port_t {
        int status = 4;
        uint32_t speed = 0;
        uint32_t devid = 0;
        int sockfd = 0;
        std::string localBusId = "0-0";
    };

    int Write(const std::string& path, const std::string& value);
    int Dispatch(const std::string& path, const std::string& value, std::function<void()>& after);
    int DriverWrite(const std::string& driver, const std::string& attribute, const std::string& value,
                    std::function<void()>& after);
    int VhciWrite(const std::string& attribute, const std::string& value, std::function<void()>& after);
    int Bind(const std::string& busId, const std::string& driver);
    int Unbind(const std::string& busId, const std::string& driver);
    void WriteStatus() const;
    std::string DeviceDir(const std::string& busId) const;

    mutable std::mutex m_Lock;
    std::string m_Root;
    std::vector<Port_t> m_Ports;
    std::set<std::string> m_Match;
    std::set<int> m_Busy;
    std::vector<std::string> m_FailSuffixes;
    std::vector<std::string> m_Trace;
    std::function<void()> m_OnUnbind;
    std::function<void(const Attach_t&)> m_OnAttach;
};

} // namespace TestSupport
