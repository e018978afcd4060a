/*
 * Adapts one libusb context to the UsbHost interface. Each method first checks the context and
 * returns an error or null when libusb failed to initialise. Devices and handles are wrapped in
 * LibusbHostDevice and LibusbHostHandle objects that hold their own libusb references. Hot-plug
 * callbacks live in heap records whose addresses libusb keeps as user data, and OnHotplug turns
 * each libusb event back into the caller's callback. HandleEvents runs libusb's event loop, where
 * those callbacks run, and Interrupt wakes it from another thread.
 */
#include "usbhost/LibusbHost.h"

#include "usbhost/LibusbHostDevice.h"
#include "usbhost/LibusbHostHandle.h"

#include <libusb.h>

#include <cstdint>
#include <sys/time.h>

namespace {

// libusb calls this for each matching event. user is the address of a callback stored in
// m_Registrations, and its return value goes back to libusb, where a non-zero value deregisters
// it.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user)
{
    auto* callback = static_cast<UsbHost::HotplugCallback*>(user);
    // The wrapper takes its own reference, so the callback may keep the device after it returns.
    auto wrapped = std::make_shared<LibusbHostDevice>(device);
    const UsbHotplugEvent_e what =
        event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? USB_HOTPLUG_ARRIVED : USB_HOTPLUG_LEFT;
    return (*callback)(wrapped, what);
}

} // namespace

LibusbHost::LibusbHost()
{
    // A failed init leaves the context null, which IsOpen and every method test.
    if (libusb_init(&m_Context) != LIBUSB_SUCCESS) {
        m_Context = nullptr;
    }
}

LibusbHost::~LibusbHost()
{
    if (m_Context != nullptr) {
        libusb_exit(m_Context);
    }
}

int LibusbHost::GetDeviceList(std::vector<std::shared_ptr<UsbHostDevice>>& devices)
{
    devices.clear();
    if (m_Context == nullptr) {
        return USB_HOST_ERROR_OTHER;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_Context, &list);
    if (count < 0) {
        // libusb error codes are negative and are passed through unchanged.
        return static_cast<int>(count);
    }
    for (ssize_t i = 0; i < count; ++i) {
        devices.push_back(std::make_shared<LibusbHostDevice>(list[i]));
    }
    // Frees the list and drops its references. Each wrapper above took its own reference, so the
    // devices stay valid.
    libusb_free_device_list(list, 1);
    return USB_HOST_SUCCESS;
}

std::shared_ptr<UsbHostHandle> LibusbHost::OpenByIds(uint16_t vendorId, uint16_t productId)
{
    if (m_Context == nullptr) {
        return nullptr;
    }
    // Opens the first device that matches the IDs. Null covers both no match and a failed open.
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(m_Context, vendorId, productId);
    if (handle == nullptr) {
        return nullptr;
    }
    return std::make_shared<LibusbHostHandle>(handle);
}

int LibusbHost::WrapSysDevice(int fd, std::shared_ptr<UsbHostHandle>& handle)
{
    if (m_Context == nullptr) {
        return USB_HOST_ERROR_OTHER;
    }
    libusb_device_handle* raw = nullptr;
    // Wraps a file descriptor for a USB device that is already open, without enumerating the bus.
    const int result = libusb_wrap_sys_device(m_Context, static_cast<intptr_t>(fd), &raw);
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    handle = std::make_shared<LibusbHostHandle>(raw);
    return USB_HOST_SUCCESS;
}

bool LibusbHost::HasHotplug() const
{
    return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
}

int LibusbHost::RegisterHotplug(int events, bool enumerate, HotplugCallback callback, int& handle)
{
    if (m_Context == nullptr) {
        return USB_HOST_ERROR_OTHER;
    }
    // Each record is a separate unique pointer in a list, so the callback's address stays fixed as
    // further registrations are added.
    auto record = std::make_unique<Registration_t>();
    record->callback = std::move(callback);
    HotplugCallback* user = &record->callback;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Registrations.push_back(std::move(record));
    }
    // With enumerate, libusb also reports devices that are already attached as arrivals while
    // registering.
    int flags = enumerate ? LIBUSB_HOTPLUG_ENUMERATE : 0;
    int wanted = 0;
    wanted |= (events & USB_HOTPLUG_ARRIVED) ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : 0;
    wanted |= (events & USB_HOTPLUG_LEFT) ? LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT : 0;
    libusb_hotplug_callback_handle raw = -1;
    const int result = libusb_hotplug_register_callback(
        m_Context, static_cast<libusb_hotplug_event>(wanted), static_cast<libusb_hotplug_flag>(flags),
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, user, &raw);
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    handle = raw;
    return USB_HOST_SUCCESS;
}

void LibusbHost::DeregisterHotplug(int handle)
{
    if (m_Context != nullptr && handle >= 0) {
        libusb_hotplug_deregister_callback(m_Context, handle);
    }
}

int LibusbHost::HandleEvents(int timeoutMs)
{
    if (m_Context == nullptr) {
        return USB_HOST_ERROR_OTHER;
    }
    // Splits milliseconds into seconds and microseconds; for example, 2500 ms becomes 2 s and
    // 500000 us.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return libusb_handle_events_timeout_completed(m_Context, &timeout, nullptr);
}

void LibusbHost::Interrupt()
{
    if (m_Context != nullptr) {
        // Wakes a thread blocked in HandleEvents so it can return and check its own state.
        libusb_interrupt_event_handler(m_Context);
    }
}
