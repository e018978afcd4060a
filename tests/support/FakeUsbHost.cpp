/*
 * Simulates a USB host library in memory for tests. One World_t is shared by FakeUsbHost and by
 * every Context its installed factory creates; it holds the devices, the trace and the counters,
 * and its single mutex guards every field of World_t, Dev_t and Ctx_t. The test side changes
 * devices through FakeUsbHost. Plugging and unplugging queue hot-plug events on each live context,
 * and submitted isochronous transfers wait in their context's list. Context::HandleEvents drains
 * both: it waits on the context's condition variable, finishes ready transfers under the lock,
 * then runs hot-plug callbacks and transfer callbacks with the lock released.
 */
#include "support/FakeUsbHost.h"

#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "usbhost/UsbHostTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

namespace TestSupport {

namespace FakeUsbInternal {

// One scripted control exchange: a transfer with a matching setup is answered with reply, or with
// error when error is non-zero.
struct Script_t {
    UsbControlSetup_t setup;
    std::vector<uint8_t> reply;
    int error = 0;
};

// Per-device state seen by every context. configParsed runs parallel to configs and marks which
// entries ParseUsbConfig accepted. failOpen, failDescriptor and failConfig are error codes that
// apply while non-zero, and failSubmits counts down. A Dev_t stays in the world after unplugging,
// with plugged false.
struct Dev_t {
    UsbFixture_t fixture;
    UsbDeviceDescriptor_t descriptor;
    std::vector<UsbConfigDescriptor_t> configs;
    std::vector<bool> configParsed;
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    int address = 0;
    std::string busId;
    bool plugged = true;
    int failOpen = 0;
    int failDescriptor = 0;
    int failConfig = 0;
    int failSubmits = 0; // how many isochronous submissions fail next
    int failSubmitError = 0;
    std::map<uint8_t, int> failString;
    // Consumed by Handle::Control, which removes the first entry whose setup matches, so the same
    // setup can be scripted several times for successive answers.
    std::deque<Script_t> scripts;
    // Per-endpoint queue of isochronous packets; each entry fills at most one packet of a
    // finishing transfer.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> iso;
};

class Transfer;

// A hot-plug callback with its id and the bitmask of events it wants.
struct Registration_t {
    int id;
    int events;
    UsbHost::HotplugCallback callback;
};

// Per-context state: hot-plug events waiting for HandleEvents, the registrations, and transfers
// submitted but not yet finished. cond is notified when events or transfers are added, when a
// transfer is cancelled, on Interrupt, and when a device is unplugged or gets iso packets.
struct Ctx_t {
    std::condition_variable cond;
    std::deque<std::pair<std::shared_ptr<Dev_t>, UsbHotplugEvent_e>> events;
    std::vector<Registration_t> registrations;
    // Hot-plug handles start at 1 and are unique only within this context.
    int nextHandle = 1;
    bool interrupted = false;
    std::vector<Transfer*> submitted;
};

// State shared by the fake and all contexts; every access goes through lock.
struct World_t {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Dev_t>> devices;
    // Held weakly so a destroyed context is skipped rather than kept alive by the world.
    std::vector<std::weak_ptr<Ctx_t>> contexts;
    std::vector<std::string> trace;
    // Device addresses are handed out from 2 upward and never reused.
    int nextAddress = 2;
    bool failCreate = false;
    bool hotplugSupported = true;
    int hotplugRegistrationError = 0;
    int liveContexts = 0;
    int openHandles = 0;

    void Record(const std::string& line) { trace.push_back(line); }
    // Linear search that also finds unplugged devices, so callers check plugged themselves; must
    // be called with lock held.
    std::shared_ptr<Dev_t> Find(int address) const
    {
        for (const auto& dev : devices) {
            if (dev->address == address) {
                return dev;
            }
        }
        return nullptr;
    }
    // Called with lock held. Queues the event on every live context and wakes it; callbacks hear
    // of it only on that context's next HandleEvents.
    void Notify(const std::shared_ptr<Dev_t>& dev, UsbHotplugEvent_e event)
    {
        for (const auto& weak : contexts) {
            if (auto ctx = weak.lock()) {
                ctx->events.emplace_back(dev, event);
                ctx->cond.notify_all();
            }
        }
    }
};

using WorldPtr = std::shared_ptr<World_t>;
using CtxPtr = std::shared_ptr<Ctx_t>;
using DevPtr = std::shared_ptr<Dev_t>;

// Zero-padded lowercase hex for the trace; e.g. Hex(0x81, 2) gives "81" and Hex(0x100, 4) gives
// "0100".
std::string Hex(unsigned value, int width)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%0*x", width, value);
    return text;
}

// Isochronous transfer bound to one context. Submit puts it in the context's submitted list, and
// HandleEvents finishes it once Ready and then runs the callback. Packet i occupies m_Buffer bytes
// from i*m_Length up to (i+1)*m_Length.
class Transfer : public UsbHostTransfer {
public:
    Transfer(WorldPtr world, CtxPtr ctx, DevPtr dev, uint8_t endpoint, size_t packets, uint32_t length,
             Callback callback)
        : m_World(std::move(world)),
          m_Ctx(std::move(ctx)),
          m_Dev(std::move(dev)),
          m_Endpoint(endpoint),
          m_Length(length),
          m_Buffer(packets * length),
          m_Packets(packets),
          m_Callback(std::move(callback))
    {
        // Every packet starts at the full slot length until SetPacketLengths shrinks it.
        for (auto& p : m_Packets) {
            p.length = length;
        }
    }
    // Removing itself from the list keeps HandleEvents from finishing a freed transfer. This takes
    // the world's lock, so a transfer must not be destroyed while that lock is held.
    ~Transfer() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        auto& list = m_Ctx->submitted;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    // An unplugged device refuses before the failure countdown is touched. E.g. after
    // FailIsoSubmits(a, 2, e), the next two submissions while plugged return e and the third
    // succeeds.
    int Submit() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        if (!m_Dev->plugged) {
            return USB_HOST_ERROR_NO_DEVICE;
        }
        if (m_Dev->failSubmits > 0) {
            --m_Dev->failSubmits;
            return m_Dev->failSubmitError;
        }
        // Clears a cancel left from an earlier round so a resubmitted transfer is not reported
        // cancelled again.
        m_Cancel = false;
        m_Ctx->submitted.push_back(this);
        m_Ctx->cond.notify_all();
        return USB_HOST_SUCCESS;
    }
    // Only a transfer waiting in the submitted list can be cancelled. The cancelled status is set
    // later, by the next HandleEvents.
    int Cancel() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        auto& list = m_Ctx->submitted;
        if (std::find(list.begin(), list.end(), this) == list.end()) {
            return USB_HOST_ERROR_NOT_FOUND;
        }
        m_Cancel = true;
        m_Ctx->cond.notify_all();
        return USB_HOST_SUCCESS;
    }
    UsbTransferStatus_e Status() const override { return m_Status; }
    size_t PacketCount() const override { return m_Packets.size(); }
    // Out-of-range packet indices answer status 1, length 0 and null data instead of failing.
    int PacketStatus(size_t p) const override { return p < m_Packets.size() ? m_Packets[p].status : 1; }
    uint32_t PacketActualLength(size_t p) const override { return p < m_Packets.size() ? m_Packets[p].actual : 0; }
    const uint8_t* PacketData(size_t p) const override
    {
        return p < m_Packets.size() ? m_Buffer.data() + p * m_Length : nullptr;
    }
    // Clamped to the allocated slot so Finish never copies past a packet's share of m_Buffer.
    void SetPacketLengths(uint32_t length) override
    {
        for (auto& p : m_Packets) {
            p.length = std::min(length, m_Length);
        }
    }

    // Under the world's lock: whether HandleEvents can finish it now.
    bool Ready() const { return m_Cancel || !m_Dev->plugged || !m_Dev->iso[m_Endpoint].empty(); }
    // Under the world's lock: fills the result.
    void Finish()
    {
        // Cancellation wins over unplugging, and both leave packet lengths and data untouched.
        if (m_Cancel) {
            m_Status = USB_TRANSFER_CANCELLED;
            return;
        }
        if (!m_Dev->plugged) {
            m_Status = USB_TRANSFER_NO_DEVICE;
            return;
        }
        // Each packet takes one queued entry, truncated to the packet length with the surplus
        // dropped; packets beyond the queue get 0 bytes. E.g. three 192-byte packets with queued
        // entries of 200 and 100 bytes end with actual 192, 100 and 0, and the transfer still
        // counts as completed.
        auto& queue = m_Dev->iso[m_Endpoint];
        for (size_t i = 0; i < m_Packets.size(); ++i) {
            m_Packets[i].actual = 0;
            m_Packets[i].status = 0;
            if (!queue.empty()) {
                const auto& bytes = queue.front();
                const size_t n = std::min<size_t>(bytes.size(), m_Packets[i].length);
                std::copy(bytes.begin(), bytes.begin() + n, m_Buffer.begin() + i * m_Length);
                m_Packets[i].actual = static_cast<uint32_t>(n);
                queue.pop_front();
            }
        }
        m_Status = USB_TRANSFER_COMPLETED;
    }
    // Runs the user callback; HandleEvents calls it only after releasing the world's lock.
    void Call() { m_Callback(*this); }

private:
    struct Packet_t {
        uint32_t length = 0;
        uint32_t actual = 0;
        int status = 0;
    };
    WorldPtr m_World;
    CtxPtr m_Ctx;
    DevPtr m_Dev;
    uint8_t m_Endpoint;
    uint32_t m_Length;
    std::vector<uint8_t> m_Buffer;
    std::vector<Packet_t> m_Packets;
    Callback m_Callback;
    bool m_Cancel = false;
    // Stays USB_TRANSFER_ERROR until the first Finish.
    UsbTransferStatus_e m_Status = USB_TRANSFER_ERROR;
};

// Open device handle. Device::Open counts it in openHandles and the destructor here takes it off
// again, which keeps OpenHandles balanced and adds a "close" trace line.
class Handle : public UsbHostHandle {
public:
    Handle(WorldPtr world, CtxPtr ctx, DevPtr dev)
        : m_World(std::move(world)),
          m_Ctx(std::move(ctx)),
          m_Dev(std::move(dev))
    {
    }
    ~Handle() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        m_World->openHandles--;
        m_World->Record("close " + m_Dev->busId);
    }

    std::shared_ptr<UsbHostDevice> GetDevice() override;

    // Precedence is unplugged, then a FailString error, then the fixture's string, otherwise a
    // stall. On success text is replaced and its length returned; on failure text is left as it
    // was.
    int GetStringAscii(uint8_t index, std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        int result = USB_HOST_ERROR_PIPE;
        const auto held = m_Dev->fixture.strings.find(index);
        const auto fail = m_Dev->failString.find(index);
        if (!m_Dev->plugged) {
            result = USB_HOST_ERROR_NO_DEVICE;
        } else if (fail != m_Dev->failString.end()) {
            result = fail->second;
        } else if (held != m_Dev->fixture.strings.end()) {
            text = held->second;
            result = static_cast<int>(text.size());
        }
        m_World->Record("string " + m_Dev->busId + " " + std::to_string(index) + " -> " + std::to_string(result));
        return result;
    }

    // The trace line shows request type, request, value and index in hex and the requested length
    // in decimal, e.g. "control 1-1.2 a1 81 0100 0500 1 -> 1". The timeout argument is ignored.
    int ControlTransfer(const UsbControlSetup_t& setup, uint8_t* data, uint16_t length, unsigned) override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        const int result = Control(setup, data, length);
        m_World->Record("control " + m_Dev->busId + " " + Hex(setup.bmRequestType, 2) + " " + Hex(setup.bRequest, 2) +
                        " " + Hex(setup.wValue, 4) + " " + Hex(setup.wIndex, 4) + " " + std::to_string(length) +
                        " -> " + std::to_string(result));
        return result;
    }

    // Interface calls succeed whenever the device is plugged and are only traced.
    int ClaimInterface(int number) override { return Simple("claim", number); }
    int ReleaseInterface(int number) override { return Simple("release", number); }
    int SetAltSetting(int number, int alt) override { return Simple("altsetting", number, " " + std::to_string(alt)); }
    int SetAutoDetachKernelDriver(bool enable) override { return Simple("autodetach", enable ? 1 : 0); }

    // The transfer keeps this handle's context, so it completes only in that context's
    // HandleEvents; the timeout is ignored.
    std::unique_ptr<UsbHostTransfer> AllocIsoTransfer(uint8_t endpoint, size_t packets, uint32_t length, unsigned,
                                                      UsbHostTransfer::Callback callback) override
    {
        return std::make_unique<Transfer>(m_World, m_Ctx, m_Dev, endpoint, packets, length, std::move(callback));
    }

private:
    // Called with the world's lock held. Scripts are matched on the four setup fields only, not on
    // length.
    int Control(const UsbControlSetup_t& setup, uint8_t* data, uint16_t length)
    {
        if (!m_Dev->plugged) {
            return USB_HOST_ERROR_NO_DEVICE;
        }
        auto& scripts = m_Dev->scripts;
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            const auto& s = it->setup;
            if (s.bmRequestType != setup.bmRequestType || s.bRequest != setup.bRequest || s.wValue != setup.wValue ||
                s.wIndex != setup.wIndex) {
                continue;
            }
            // Copied first, because erase invalidates the iterator it refers through.
            const Script_t script = *it;
            scripts.erase(it);
            if (script.error != 0) {
                return script.error;
            }
            // Bit 7 of bmRequestType marks device-to-host. In that case the reply is cut to
            // length, copied and its size returned; e.g. an 18-byte reply to a 64-byte read
            // returns 18. Host-to-device, or a null buffer, reports the whole length as
            // transferred.
            const size_t n = std::min<size_t>(length, script.reply.size());
            if ((setup.bmRequestType & 0x80) != 0 && data != nullptr) {
                std::copy(script.reply.begin(), script.reply.begin() + n, data);
                return static_cast<int>(n);
            }
            return length;
        }
        // No matching script acts as a stall.
        return USB_HOST_ERROR_PIPE;
    }

    // Takes the lock itself, unlike Control, because its callers are the public interface methods.
    int Simple(const char* what, int number, const std::string& more = "")
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        const int result = m_Dev->plugged ? USB_HOST_SUCCESS : USB_HOST_ERROR_NO_DEVICE;
        m_World->Record(std::string(what) + " " + m_Dev->busId + " " + std::to_string(number) + more + " -> " +
                        std::to_string(result));
        return result;
    }

    WorldPtr m_World;
    CtxPtr m_Ctx;
    DevPtr m_Dev;
};

// Lightweight view of a Dev_t. Several Device objects may point at the same device, and each Open
// creates a fresh Handle.
class Device : public UsbHostDevice {
public:
    Device(WorldPtr world, CtxPtr ctx, DevPtr dev)
        : m_World(std::move(world)),
          m_Ctx(std::move(ctx)),
          m_Dev(std::move(dev))
    {
    }
    uint8_t GetBusNumber() const override { return m_Dev->bus; }
    uint8_t GetDeviceAddress() const override { return static_cast<uint8_t>(m_Dev->address); }
    std::vector<uint8_t> GetPortNumbers() const override { return m_Dev->ports; }
    // plugged is not checked here, so a descriptor can still be read after unplugging unless
    // FailDeviceDescriptor set a code.
    int GetDeviceDescriptor(UsbDeviceDescriptor_t& out) const override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        if (m_Dev->failDescriptor != 0) {
            return m_Dev->failDescriptor;
        }
        out = m_Dev->descriptor;
        return USB_HOST_SUCCESS;
    }
    // failConfig overrides every index. Otherwise an index past the fixture's configurations, or
    // one that did not parse, answers NOT_FOUND.
    int GetConfigDescriptor(uint8_t index, UsbConfigDescriptor_t& out) const override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        if (m_Dev->failConfig != 0) {
            return m_Dev->failConfig;
        }
        if (index >= m_Dev->configs.size() || !m_Dev->configParsed[index]) {
            return USB_HOST_ERROR_NOT_FOUND;
        }
        out = m_Dev->configs[index];
        return USB_HOST_SUCCESS;
    }
    // Configuration 0 always stands for the active one.
    int GetActiveConfigDescriptor(UsbConfigDescriptor_t& out) const override { return GetConfigDescriptor(0, out); }
    // Success traces "open <busId>" and failure appends " -> <code>". An unplugged device fails
    // with NO_DEVICE ahead of any FailOpen code.
    int Open(std::shared_ptr<UsbHostHandle>& handle) override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        int result = m_Dev->plugged ? m_Dev->failOpen : USB_HOST_ERROR_NO_DEVICE;
        m_World->Record("open " + m_Dev->busId + (result == 0 ? "" : " -> " + std::to_string(result)));
        if (result != 0) {
            return result;
        }
        m_World->openHandles++;
        handle = std::make_shared<Handle>(m_World, m_Ctx, m_Dev);
        return USB_HOST_SUCCESS;
    }

private:
    WorldPtr m_World;
    CtxPtr m_Ctx;
    DevPtr m_Dev;
};

// Each call returns a new Device object over the same Dev_t.
std::shared_ptr<UsbHostDevice> Handle::GetDevice()
{
    return std::make_shared<Device>(m_World, m_Ctx, m_Dev);
}

// One UsbHost instance made by the installed factory. It registers its Ctx_t with the world on
// construction so that plugging reaches it.
class Context : public UsbHost {
public:
    explicit Context(WorldPtr world) : m_World(std::move(world)), m_Ctx(std::make_shared<Ctx_t>())
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        m_World->contexts.push_back(m_Ctx);
        m_World->liveContexts++;
    }
    ~Context() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        m_World->liveContexts--;
    }

    // Lists only plugged devices, from a snapshot taken under the lock.
    int GetDeviceList(std::vector<std::shared_ptr<UsbHostDevice>>& devices) override
    {
        devices.clear();
        for (const auto& dev : Plugged()) {
            devices.push_back(std::make_shared<Device>(m_World, m_Ctx, dev));
        }
        return USB_HOST_SUCCESS;
    }
    // Opens the first plugged device with matching ids; if that open fails, null is returned
    // without trying later matches.
    std::shared_ptr<UsbHostHandle> OpenByIds(uint16_t vendorId, uint16_t productId) override
    {
        for (const auto& dev : Plugged()) {
            if (dev->descriptor.idVendor == vendorId && dev->descriptor.idProduct == productId) {
                std::shared_ptr<UsbHostHandle> handle;
                Device(m_World, m_Ctx, dev).Open(handle);
                return handle;
            }
        }
        return nullptr;
    }
    // The fake has no device nodes: the descriptor is taken as the address of a plugged device.
    int WrapSysDevice(int fd, std::shared_ptr<UsbHostHandle>& handle) override
    {
        DevPtr dev;
        {
            std::lock_guard<std::mutex> lock(m_World->lock);
            dev = m_World->Find(fd);
        }
        if (!dev || !dev->plugged) {
            return USB_HOST_ERROR_NO_DEVICE;
        }
        return Device(m_World, m_Ctx, dev).Open(handle);
    }
    bool HasHotplug() const override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        return m_World->hotplugSupported;
    }
    int RegisterHotplug(int events, bool enumerate, HotplugCallback callback, int& handle) override;
    // Unknown handles are ignored.
    void DeregisterHotplug(int handle) override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        auto& regs = m_Ctx->registrations;
        regs.erase(std::remove_if(regs.begin(), regs.end(), [&](const Registration_t& r) { return r.id == handle; }),
                   regs.end());
    }
    int HandleEvents(int timeoutMs) override;
    // The flag ends one waiting or upcoming HandleEvents early; HandleEvents clears it.
    void Interrupt() override
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        m_Ctx->interrupted = true;
        m_Ctx->cond.notify_all();
    }

private:
    // Copying under the lock lets callers build Device objects and run callbacks without holding
    // it.
    std::vector<DevPtr> Plugged() const
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        std::vector<DevPtr> out;
        for (const auto& dev : m_World->devices) {
            if (dev->plugged) {
                out.push_back(dev);
            }
        }
        return out;
    }
    void Deliver(const DevPtr& dev, UsbHotplugEvent_e event);

    WorldPtr m_World;
    CtxPtr m_Ctx;
};

// Error precedence is a forced registration error, then lack of hot-plug support. The handle is
// stored and the registration is live before the enumeration callbacks run outside the lock. Their
// return values are ignored, so answering non-zero there does not drop the registration.
int Context::RegisterHotplug(int events, bool enumerate, HotplugCallback callback, int& handle)
{
    std::vector<DevPtr> present;
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        if (m_World->hotplugRegistrationError != 0) {
            return m_World->hotplugRegistrationError;
        }
        if (!m_World->hotplugSupported) {
            return USB_HOST_ERROR_NOT_SUPPORTED;
        }
        handle = m_Ctx->nextHandle++;
        m_Ctx->registrations.push_back({handle, events, callback});
    }
    if (enumerate && (events & USB_HOTPLUG_ARRIVED) != 0) {
        for (const auto& dev : Plugged()) {
            (void)callback(std::make_shared<Device>(m_World, m_Ctx, dev), USB_HOTPLUG_ARRIVED);
        }
    }
    return USB_HOST_SUCCESS;
}

// Works on a copy of the registrations, because a callback answering non-zero leads to
// DeregisterHotplug, which takes the lock and edits the list.
void Context::Deliver(const DevPtr& dev, UsbHotplugEvent_e event)
{
    std::vector<Registration_t> regs;
    {
        std::lock_guard<std::mutex> lock(m_World->lock);
        regs = m_Ctx->registrations;
    }
    for (const auto& reg : regs) {
        if ((reg.events & event) == 0) {
            continue;
        }
        if (reg.callback(std::make_shared<Device>(m_World, m_Ctx, dev), event) != 0) {
            // What libusb does with a callback that answers non-zero.
            DeregisterHotplug(reg.id);
        }
    }
}

// Waits up to timeoutMs for an event, an Interrupt or a ready transfer, and carries on whether or
// not one came.
int Context::HandleEvents(int timeoutMs)
{
    std::deque<std::pair<DevPtr, UsbHotplugEvent_e>> events;
    std::vector<Transfer*> done;
    {
        std::unique_lock<std::mutex> lock(m_World->lock);
        auto ready = [&] {
            return !m_Ctx->events.empty() || m_Ctx->interrupted ||
                   std::any_of(m_Ctx->submitted.begin(), m_Ctx->submitted.end(),
                               [](Transfer* t) { return t->Ready(); });
        };
        m_Ctx->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        // Cleared unconditionally, so one Interrupt ends at most one wait.
        m_Ctx->interrupted = false;
        // Taking all events at once lets new ones queue while callbacks run; those are delivered
        // on the following call.
        events.swap(m_Ctx->events);
        auto& list = m_Ctx->submitted;
        // Ready transfers are finished and removed under the lock, so Submit and Cancel always see
        // a consistent list.
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->Ready()) {
                (*it)->Finish();
                done.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Hot-plug events go out before transfer callbacks. Both run without the lock, since callbacks
    // may resubmit or cancel transfers, and both of those take it.
    for (const auto& [dev, event] : events) {
        Deliver(dev, event);
    }
    for (Transfer* transfer : done) {
        transfer->Call();
    }
    return USB_HOST_SUCCESS;
}

} // namespace FakeUsbInternal

using namespace FakeUsbInternal;

// Installs a factory for this object's lifetime. Each factory call reads failCreate at that
// moment, so FailCreate affects only contexts created afterwards.
FakeUsbHost::FakeUsbHost() : m_World(std::make_shared<World_t>())
{
    WorldPtr world = m_World;
    m_Previous = UsbHost::Install([world]() -> std::unique_ptr<UsbHost> {
        {
            std::lock_guard<std::mutex> lock(world->lock);
            if (world->failCreate) {
                return nullptr;
            }
        }
        return std::make_unique<Context>(world);
    });
}

// Puts back the factory that was installed before this one.
FakeUsbHost::~FakeUsbHost()
{
    UsbHost::Install(m_Previous);
}

// Descriptors are parsed before the lock is taken. A configuration that fails to parse keeps its
// slot, marked unparsed, so later indices keep their positions. The address is assigned and
// ARRIVED is queued to every live context under the lock.
int FakeUsbHost::Plug(const UsbFixture_t& fixture, uint8_t bus, const std::vector<uint8_t>& ports)
{
    auto dev = std::make_shared<Dev_t>();
    dev->fixture = fixture;
    dev->descriptor = ParseUsbDeviceDescriptor(fixture.device);
    for (const auto& bytes : fixture.configs) {
        dev->configs.emplace_back();
        dev->configParsed.push_back(ParseUsbConfig(bytes, dev->configs.back()));
    }
    dev->bus = bus;
    dev->ports = ports;
    dev->busId = UsbHostDevice::MakeBusId(bus, ports);
    std::lock_guard<std::mutex> lock(m_World->lock);
    dev->address = m_World->nextAddress++;
    m_World->devices.push_back(dev);
    m_World->Notify(dev, USB_HOTPLUG_ARRIVED);
    return dev->address;
}

// Unplugging an unknown or already unplugged address fails the test. The device stays in the world
// with plugged false, so its address is not reused, and pending transfers become ready and finish
// with NO_DEVICE on the next HandleEvents.
void FakeUsbHost::Unplug(int address)
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    auto dev = m_World->Find(address);
    if (!dev || !dev->plugged) {
        ADD_FAILURE() << "FakeUsbHost: no plugged device at address " << address;
        return;
    }
    dev->plugged = false;
    m_World->Notify(dev, USB_HOTPLUG_LEFT);
    for (const auto& weak : m_World->contexts) {
        if (auto ctx = weak.lock()) {
            ctx->cond.notify_all();
        }
    }
}

namespace {

// Applies change to a device under the world's lock, whether it is plugged or not; an unknown
// address fails the test instead.
template <typename Change>
void ChangeDevice(World_t& world, int address, Change&& change)
{
    std::lock_guard<std::mutex> lock(world.lock);
    auto dev = world.Find(address);
    if (!dev) {
        ADD_FAILURE() << "FakeUsbHost: no device at address " << address;
        return;
    }
    change(*dev);
}

} // namespace

// Scripts queue in order; with two for the same setup, the first answers the first matching
// transfer.
void FakeUsbHost::ScriptControl(int address, const UsbControlSetup_t& setup, const std::vector<uint8_t>& reply)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.scripts.push_back({setup, reply, 0}); });
}

void FakeUsbHost::ScriptControlError(int address, const UsbControlSetup_t& setup, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.scripts.push_back({setup, {}, error}); });
}

// Replaces any countdown already running rather than adding to it.
void FakeUsbHost::FailIsoSubmits(int address, int count, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) {
        dev.failSubmits = count;
        dev.failSubmitError = error;
    });
}

void FakeUsbHost::FailOpen(int address, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.failOpen = error; });
}

void FakeUsbHost::FailDeviceDescriptor(int address, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.failDescriptor = error; });
}

void FakeUsbHost::FailConfig(int address, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.failConfig = error; });
}

// Several indices can fail at once; setting an index again replaces its code.
void FakeUsbHost::FailString(int address, uint8_t index, int error)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) { dev.failString[index] = error; });
}

// Packets are appended to the endpoint's queue. Every context is then woken, so a waiting
// HandleEvents can finish a transfer that now has data.
void FakeUsbHost::QueueIsoPackets(int address, uint8_t endpoint, const std::vector<std::vector<uint8_t>>& packets)
{
    ChangeDevice(*m_World, address, [&](Dev_t& dev) {
        for (const auto& p : packets) {
            dev.iso[endpoint].push_back(p);
        }
    });
    std::lock_guard<std::mutex> lock(m_World->lock);
    for (const auto& weak : m_World->contexts) {
        if (auto ctx = weak.lock()) {
            ctx->cond.notify_all();
        }
    }
}

void FakeUsbHost::FailCreate(bool fail)
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    m_World->failCreate = fail;
}

void FakeUsbHost::SetHotplugSupported(bool supported)
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    m_World->hotplugSupported = supported;
}

void FakeUsbHost::FailHotplugRegistration(int error)
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    m_World->hotplugRegistrationError = error;
}

std::vector<std::string> FakeUsbHost::Trace() const
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    return m_World->trace;
}

void FakeUsbHost::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    m_World->trace.clear();
}

int FakeUsbHost::LiveContexts() const
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    return m_World->liveContexts;
}

int FakeUsbHost::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    return m_World->openHandles;
}

// Counts registrations over all live contexts.
int FakeUsbHost::HotplugRegistrations() const
{
    std::lock_guard<std::mutex> lock(m_World->lock);
    int count = 0;
    for (const auto& weak : m_World->contexts) {
        if (auto ctx = weak.lock()) {
            count += static_cast<int>(ctx->registrations.size());
        }
    }
    return count;
}

} // namespace TestSupport
