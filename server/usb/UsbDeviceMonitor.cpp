/*
 * Turns hot-plug events of a private USB host context into UsbDeviceNotifyMsg_t reports for
 * subscribers. The constructor makes the host and a thread whose body waits in HandleEvents.
 * RegisterCallback adds arrival and departure callbacks that build the messages, and Deregister
 * removes them. Both handles are swapped out under m_Lock, so removal happens once even when
 * StopMonitor and the destructor both deregister. GetStringDescriptors opens a device on its own
 * handle just to read its strings.
 */
#include "usb/UsbDeviceMonitor.h"

#include "usb/UsbDeviceIdentity.h"
#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// One pass of event handling waits at most this long, so a stop never waits longer.
constexpr int EVENT_WAIT_MS = 1000;

} // namespace

UsbDeviceMonitor::UsbDeviceMonitor() : m_Log(log4cpp::Category::getInstance("sw.usbdevmonitor"))
{
    // A null host is logged and kept: later methods check m_Host and then skip their work, sleep,
    // or answer with failure.
    m_Host = UsbHost::Create();
    if (!m_Host) {
        SW_LOG_ERROR(m_Log, "init libusb failed");
    } else if (!m_Host->HasHotplug()) {
        SW_LOG_ERROR(m_Log, "hotplug capabilities are not supported on this platform");
    }
    // The thread body is ProcessMonitorThread; StartMonitor runs it.
    m_Thread = std::make_unique<XP::CThread>([this] { return ProcessMonitorThread(); }, "SW-UsbDevMonitor",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy());
}

UsbDeviceMonitor::~UsbDeviceMonitor()
{
    if (m_Host) {
        // The host is interrupted and the thread cancelled before the callbacks are removed and
        // the host freed, so the thread does not use m_Host while reset destroys it.
        m_Host->Interrupt();
    }
    m_Thread->Cancel();
    Deregister();
    m_Host.reset();
    m_Subscribers.Clear();
}

void UsbDeviceMonitor::StartMonitor()
{
    SW_LOG_DEBUG(m_Log, "start usb device monitor");
    // Callbacks are registered before the thread runs, so arrivals of devices already present are
    // reported during this call.
    RegisterCallback();
    (void)m_Thread->Run();
}

void UsbDeviceMonitor::StopMonitor()
{
    SW_LOG_DEBUG(m_Log, "stop usb device monitor");
    // Callbacks are removed first, so no report fires while the thread is paused and cancelled.
    Deregister();
    m_Thread->Pause();
    if (m_Host) {
        m_Host->Interrupt();
    }
    m_Thread->Cancel();
}

void UsbDeviceMonitor::RegisterCallback()
{
    int attach = -1;
    int detach = -1;
    const auto onAttach = [this](const std::shared_ptr<UsbHostDevice>& d, UsbHotplugEvent_e) {
        return HotplugCallbackAttach(d);
    };
    const auto onDetach = [this](const std::shared_ptr<UsbHostDevice>& d, UsbHotplugEvent_e) {
        return HotplugCallbackDetach(d);
    };
    // If this fails, no handle is stored, so Deregister later has nothing to remove.
    if (!m_Host || m_Host->RegisterHotplug(USB_HOTPLUG_ARRIVED, true, onAttach, attach) != 0) {
        SW_LOG_ERROR(m_Log, "register usb hotplug attach callback failed");
        return;
    }
    {
        // The handle is stored under m_Lock because Deregister may swap it out from another
        // thread.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_AttachHandle = attach;
    }
    // If this fails, the arrival handle stays stored, so Deregister still removes it.
    if (m_Host->RegisterHotplug(USB_HOTPLUG_LEFT, true, onDetach, detach) != 0) {
        SW_LOG_ERROR(m_Log, "register usb hotplug detach callback failed");
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_DetachHandle = detach;
}

void UsbDeviceMonitor::DeregisterCallback()
{
    Deregister();
    m_Thread->Pause();
}

void UsbDeviceMonitor::Deregister()
{
    int attach = -1;
    int detach = -1;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The handles are taken and -1 is left behind in one locked step, so a second call is a
        // no-op (e.g. StopMonitor followed by the destructor).
        std::swap(attach, m_AttachHandle);
        std::swap(detach, m_DetachHandle);
    }
    if (!m_Host) {
        return;
    }
    if (attach >= 0) {
        m_Host->DeregisterHotplug(attach);
    }
    if (detach >= 0) {
        m_Host->DeregisterHotplug(detach);
    }
}

bool UsbDeviceMonitor::ProcessMonitorThread()
{
    if (!m_Host) {
        // Nothing will ever come; wait like an idle event pass instead of spinning.
        XP::CThread::Sleep(EVENT_WAIT_MS);
        return true;
    }
    (void)m_Host->HandleEvents(EVENT_WAIT_MS);
    return true;
}

int UsbDeviceMonitor::HotplugCallbackAttach(const std::shared_ptr<UsbHostDevice>& device)
{
    // Every path answers 0: the host drops a callback that answers otherwise, and one unreadable
    // device would then silence every later arrival until a restart.
    UsbDeviceDescriptor_t descriptor;
    if (device->GetDeviceDescriptor(descriptor) != 0) {
        SW_LOG_ERROR(m_Log, "get desc failed");
        return 0;
    }
    if (descriptor.bNumConfigurations == 0) {
        SW_LOG_ERROR(m_Log, "no config in desc");
        return 0;
    }
    UsbConfigDescriptor_t config;
    if (device->GetConfigDescriptor(0, config) != 0) {
        SW_LOG_ERROR(m_Log, "get config failed");
        return 0;
    }
    if (config.interfaces.empty() || config.interfaces[0].altsettings.empty()) {
        SW_LOG_ERROR(m_Log, "no interfaces or altsettings");
        return 0;
    }
    const UsbInterfaceDescriptor_t& first = config.interfaces[0].altsettings[0];
    UsbDeviceNotifyMsg_t msg;
    msg.info.id = {descriptor.idVendor, descriptor.idProduct};
    // Only the first alternate setting of the first interface of configuration 0 decides the type.
    // For example, class 3 with protocol 2 gives USB_DEVICE_TYPE_HID_MOUSE, and class 14 gives
    // USB_DEVICE_TYPE_VIDEO whatever its protocol.
    msg.info.type = GetUsbDeviceType(first.bInterfaceClass, first.bInterfaceProtocol);
    msg.info.busNumber = device->GetBusNumber();
    msg.info.deviceAddress = device->GetDeviceAddress();
    msg.info.busId = device->GetBusId();
    msg.attached = true;
    SW_LOG_DEBUG(m_Log, "dev %s attached", msg.info.busId.c_str());
    m_Subscribers.Fire(msg);
    return 0;
}

int UsbDeviceMonitor::HotplugCallbackDetach(const std::shared_ptr<UsbHostDevice>& device)
{
    UsbDeviceNotifyMsg_t msg;
    // Only the location fields are filled; the bus id is what ties this departure to its earlier
    // arrival.
    msg.info.busNumber = device->GetBusNumber();
    msg.info.deviceAddress = device->GetDeviceAddress();
    msg.info.busId = device->GetBusId();
    msg.attached = false;
    SW_LOG_DEBUG(m_Log, "dev %s detached", msg.info.busId.c_str());
    m_Subscribers.Fire(msg);
    return 0;
}

int UsbDeviceMonitor::GetStringDescriptors(const UsbDeviceId_t& id, std::string& manufacturer, std::string& product)
{
    // A handle is opened for each call, and it is released on every return because it is a
    // shared_ptr.
    std::shared_ptr<UsbHostHandle> handle = m_Host ? m_Host->OpenByIds(id.vendorId, id.productId) : nullptr;
    if (!handle) {
        SW_LOG_ERROR(m_Log, "open device %04x:%04x failed", id.vendorId, id.productId);
        return -1;
    }
    UsbDeviceDescriptor_t descriptor;
    if (handle->GetDevice()->GetDeviceDescriptor(descriptor) != 0) {
        SW_LOG_ERROR(m_Log, "get device descriptor failed\n");
        return -1;
    }
    // ReadString answers 1 for a read or an unnamed string, so result < 1 means a failed read. For
    // example, a 0 from GetStringAscii returns 0 here and the product is never read.
    int result = ReadString(*handle, descriptor.iManufacturer, manufacturer, "manufacturer");
    if (result < 1) {
        return result;
    }
    result = ReadString(*handle, descriptor.iProduct, product, "product");
    // Success turns 1 into 0. A failed product read passes on its non-positive result, and
    // manufacturer stays filled.
    return result < 1 ? result : 0;
}

// 1 when the string was read or the device names none, else the read's result.
int UsbDeviceMonitor::ReadString(UsbHostHandle& handle, uint8_t index, std::string& text, const char* what)
{
    // Index 0 means the device names no string, so text is left as the caller had it.
    if (index == 0) {
        return 1;
    }
    std::string read;
    const int result = handle.GetStringAscii(index, read);
    if (result < 1) {
        SW_LOG_WARN(m_Log, "libusb get %s ret %d", what, result);
        return result;
    }
    // Written only after a successful read, so a failure leaves the caller's text unchanged.
    text = read;
    return 1;
}

void UsbDeviceMonitor::SubscribeNotifyMsg(const Subscriber& subscriber)
{
    m_Subscribers.Subscribe(subscriber);
}

void UsbDeviceMonitor::UnsubscribeNotifyMsg(const Subscriber& subscriber)
{
    (void)m_Subscribers.Unsubscribe(subscriber);
}

void UsbDeviceMonitor::PutNotifyMsg(const UsbDeviceNotifyMsg_t& msg)
{
    // Lets a caller inject a report; subscribers run synchronously on the caller's thread, as they
    // do for hot-plug reports.
    m_Subscribers.Fire(msg);
}
