#pragma once
// The USB host seam on libusb-1.0: one libusb context per object, opened in the constructor and
// closed in the destructor. Hot-plug registrations stay allocated until destruction, because
// libusb may still be inside a callback on the event thread while another thread deregisters it.
// Destroy it only after the thread handling its events has stopped.
#include "usbhost/UsbHost.h"

#include <list>
#include <memory>
#include <mutex>

struct libusb_context;

class LibusbHost : public UsbHost {
public:
    LibusbHost();
    ~LibusbHost() override;
    LibusbHost(const LibusbHost&) = delete;
    LibusbHost& operator=(const LibusbHost&) = delete;

    // False when libusb could not be initialised; every call then fails.
    bool IsOpen() const { return m_Context != nullptr; }

    int GetDeviceList(std::vector<std::shared_ptr<UsbHostDevice>>& devices) override;
    std::shared_ptr<UsbHostHandle> OpenByIds(uint16_t vendorId, uint16_t productId) override;
    int WrapSysDevice(int fd, std::shared_ptr<UsbHostHandle>& handle) override;
    bool HasHotplug() const override;
    int RegisterHotplug(int events, bool enumerate, HotplugCallback callback, int& handle) override;
    void DeregisterHotplug(int handle) override;
    int HandleEvents(int timeoutMs) override;
    void Interrupt() override;

private:
    struct Registration_t {
        HotplugCallback callback;
    };

    libusb_context* m_Context = nullptr;
    std::mutex m_Lock;
    std::list<std::unique_ptr<Registration_t>> m_Registrations;
};
