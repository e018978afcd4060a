/*
 * Creates the library context around a host. The host is either the caller's, used as given, or
 * one created here along with a thread that handles the host's events until destruction. The
 * running flag and the host's Interrupt call let the destructor stop that thread. Devices and
 * handles made here keep the context alive through shared_from_this, so the context must live in a
 * shared pointer, which both create overloads ensure.
 */
#include "libuac/uac_context_impl.h"

#include "libuac/uac_device_handle_impl.h"
#include "libuac/uac_device_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_context";
constexpr int EVENT_TIMEOUT_MS = 1000;

} // namespace

std::shared_ptr<uac_context> uac_context::create()
{
    return std::make_shared<uac_context_impl>(nullptr);
}

std::shared_ptr<uac_context> uac_context::create(UsbHost* host)
{
    return std::make_shared<uac_context_impl>(host);
}

uac_context_impl::uac_context_impl(UsbHost* host) : m_host(host)
{
    m_running = true;
    UAC_TRACE("create context with usb context: %p", static_cast<void*>(host));
    if (host != nullptr) {
        return;
    }
    // Only a context that creates its own host also owns the event thread; a caller's host gets
    // neither a thread nor any shutdown work.
    m_own_host = UsbHost::Create();
    if (!m_own_host) {
        throw usb_exception_impl("libusb_init()", -99);
    }
    m_host = m_own_host.get();
    // Started last, once m_host points at the new host, because the thread reads it at once.
    m_thread = std::thread([this] { run_events(); });
}

uac_context_impl::~uac_context_impl()
{
    UAC_TRACE("destroy context with usb context: %p", static_cast<void*>(m_own_host ? nullptr : m_host));
    if (!m_own_host) {
        return;
    }
    // Cleared before Interrupt so that the loop, woken early, sees the flag and leaves rather than
    // waiting again.
    m_running = false;
    UAC_TRACE("%s", "JOIN THREAD");
    // Ends the current wait at once instead of after its time-out.
    m_host->Interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void uac_context_impl::run_events()
{
    [this] {
        UAC_TRACE("THREAD START %p", static_cast<void*>(this));
        while (m_running) {
            (void)m_host->HandleEvents(EVENT_TIMEOUT_MS);
        }
        UAC_TRACE("%s", "THREAD STOP");
    }();
}

std::vector<std::shared_ptr<uac_device>> uac_context_impl::get_device_list()
{
    std::vector<std::shared_ptr<UsbHostDevice>> listed;
    (void)m_host->GetDeviceList(listed);
    std::vector<std::shared_ptr<uac_device>> devices;
    for (const auto& device : listed) {
        try {
            // Any exception while taking a device, including a failed descriptor read, drops just
            // that device; the list keeps the others in host order.
            devices.push_back(std::make_shared<uac_device_impl>(shared_from_this(), device));
        } catch (...) {
            // A device the library does not take is simply not an audio device here.
        }
    }
    return devices;
}

std::shared_ptr<uac_device_handle> uac_context_impl::wrap_sys_device(int fd)
{
    std::shared_ptr<UsbHostHandle> handle;
    const int result = m_host->WrapSysDevice(fd, handle);
    if (result != 0) {
        throw usb_exception_impl("libusb_wrap_sys_device()", result);
    }
    // Dropping the host handle on the way out of a throw closes it.
    auto device = std::make_shared<uac_device_impl>(shared_from_this(), handle->GetDevice());
    return device->wrap_handle(handle);
}

} // namespace uac
