#pragma once
// One context of the USB host library: the device list, opening by ids, wrapping a device the
// system opened, hot-plug callbacks and event handling. Each component that handles events
// makes a context of its own through Create, so its callbacks run only on its own event thread.
// Device lists and opening may be called from any thread; hot-plug and transfer callbacks run on
// the thread inside HandleEvents, except the arrivals reported for devices already present,
// which run inside RegisterHotplug on its caller's thread.
//
// Create gives a LibusbHost unless a test installed a factory (tests/support/FakeUsbHost does).
#include "usbhost/UsbHostTypes.h"

#include <functional>
#include <memory>
#include <vector>

class UsbHostDevice;
class UsbHostHandle;

class UsbHost {
public:
    // Answer 0 to keep the callback; any other answer to a live event makes the host drop the
    // callback for good (answers to the arrivals reported at registration are not examined).
    using HotplugCallback = std::function<int(const std::shared_ptr<UsbHostDevice>&, UsbHotplugEvent_e)>;
    using Factory = std::function<std::unique_ptr<UsbHost>()>;

    virtual ~UsbHost() = default;

    // The attached devices in the host's order; 0 or a negative UsbHostResult_e (list empty).
    virtual int GetDeviceList(std::vector<std::shared_ptr<UsbHostDevice>>& devices) = 0;
    // The first device with these ids, opened; null when none could be opened.
    virtual std::shared_ptr<UsbHostHandle> OpenByIds(uint16_t vendorId, uint16_t productId) = 0;
    // A handle on a device node the system already opened (the descriptor stays the caller's).
    virtual int WrapSysDevice(int fd, std::shared_ptr<UsbHostHandle>& handle) = 0;

    virtual bool HasHotplug() const = 0;
    // events: a mask of UsbHotplugEvent_e; enumerate reports the present devices as arrivals
    // before returning. Any vendor, product and class. 0 and the handle, or a negative code.
    virtual int RegisterHotplug(int events, bool enumerate, HotplugCallback callback, int& handle) = 0;
    virtual void DeregisterHotplug(int handle) = 0;
    // Handles pending events, waiting at most timeoutMs for one; 0 or a negative code.
    virtual int HandleEvents(int timeoutMs) = 0;
    // Ends a HandleEvents waiting on another thread early.
    virtual void Interrupt() = 0;

    // A new context; null when the library cannot be initialised.
    static std::unique_ptr<UsbHost> Create();
    // Test use only: makes Create call the factory (empty restores the library). Returns the
    // previous factory.
    static Factory Install(Factory factory);
    // The library's name of a result code ("LIBUSB_ERROR_NO_DEVICE").
    static const char* ErrorName(int code);
    // The library's name of a transfer status ("LIBUSB_TRANSFER_CANCELLED").
    static const char* TransferStatusName(int status);
};
