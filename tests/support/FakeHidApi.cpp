/*
 * Stands in for hidapi while installed. Interfaces the test adds are what Enumerate lists and
 * OpenPath opens by path, and each open makes a Handle_t whose address is handed out as the
 * hid_device. ReadTimeout waits on m_Changed for a queued report or a close, so QueueReport and
 * Close notify it. Counters of open handles, waiting readers, descriptor reads, enumerations and
 * unfreed lists let a test check how the library was used; all state is under m_Lock.
 */
#include "support/FakeHidApi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace TestSupport {

FakeHidApi::FakeHidApi() : m_Previous(HidApi::Install(this))
{
}

FakeHidApi::~FakeHidApi()
{
    HidApi::Install(m_Previous);
}

void FakeHidApi::AddInterface(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& path,
                              const std::vector<uint8_t>& reportDescriptor)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Interface_t& added = m_Interfaces.emplace_back();
    added.vendorId = vendorId;
    added.productId = productId;
    added.interfaceNumber = interfaceNumber;
    added.path = path;
    added.descriptor = reportDescriptor;
}

// A negative count fails every read from then on, since GetReportDescriptor decrements only
// positive counts; a path never added is ignored.
void FakeHidApi::FailDescriptorReads(const std::string& path, int count)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (Interface_t* found = Find(path)) {
        found->failDescriptorReads = count;
    }
}

void FakeHidApi::FailOpen(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (Interface_t* found = Find(path)) {
        found->failOpen = true;
    }
}

// A report for an unknown path is dropped; notifying after the lock is released wakes any reader
// waiting in ReadTimeout.
void FakeHidApi::QueueReport(const std::string& path, const std::vector<uint8_t>& report)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (Interface_t* found = Find(path)) {
            found->reports.push_back(report);
        }
    }
    m_Changed.notify_all();
}

// Closed handles stay in m_Handles, so only those still marked open are counted.
int FakeHidApi::OpenDevices() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int open = 0;
    for (const auto& handle : m_Handles) {
        open += handle->open ? 1 : 0;
    }
    return open;
}

int FakeHidApi::DescriptorReads(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& i : m_Interfaces) {
        if (i.path == path) {
            return i.descriptorReads;
        }
    }
    return 0;
}

int FakeHidApi::ReadsWaiting() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int waiting = 0;
    for (const auto& handle : m_Handles) {
        waiting += handle->readers;
    }
    return waiting;
}

bool FakeHidApi::CloseDuringRead() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_CloseDuringRead;
}

int FakeHidApi::OpenLists() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenLists;
}

int FakeHidApi::Enumerations() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Enumerations;
}

// A zero vendor or product matches any. Nodes come from calloc and strdup so FreeEnumeration can
// release them with free; tail always points at the last next field, keeping the order of
// AddInterface. An empty result is nullptr and is not counted as an open list.
hid_device_info* FakeHidApi::Enumerate(unsigned short vendorId, unsigned short productId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_Enumerations;
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const auto& i : m_Interfaces) {
        if ((vendorId != 0 && vendorId != i.vendorId) || (productId != 0 && productId != i.productId)) {
            continue;
        }
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(i.path.c_str());
        info->vendor_id = i.vendorId;
        info->product_id = i.productId;
        info->interface_number = i.interfaceNumber;
        *tail = info;
        tail = &info->next;
    }
    if (head != nullptr) {
        ++m_OpenLists;
    }
    return head;
}

// Frees each node and its path, then decrements m_OpenLists once per call.
void FakeHidApi::FreeEnumeration(hid_device_info* list)
{
    while (list != nullptr) {
        hid_device_info* next = list->next;
        std::free(list->path);
        std::free(list);
        list = next;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_OpenLists;
}

// Handles stay allocated until the fake goes, so a device used after its close is noticed here
// instead of crashing the test.
hid_device* FakeHidApi::OpenPath(const char* path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Interface_t* found = Find(path);
    if (found == nullptr || found->failOpen) {
        return nullptr;
    }
    // Each open makes a new handle, even for a path already open.
    m_Handles.push_back(std::make_unique<Handle_t>(Handle_t{path}));
    return reinterpret_cast<hid_device*>(m_Handles.back().get());
}

void FakeHidApi::Close(hid_device* device)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Handle_t* handle = HandleOf(device);
        if (handle == nullptr) {
            return;
        }
        // Records a close that came while a ReadTimeout on this handle was waiting; the handle
        // stays allocated, only marked closed.
        m_CloseDuringRead = m_CloseDuringRead || handle->readers > 0;
        handle->open = false;
    }
    m_Changed.notify_all();
}

int FakeHidApi::SetNonBlocking(hid_device* device, int /*nonBlocking*/)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Handle_t* handle = HandleOf(device);
    // The mode is ignored; only an open, known handle succeeds.
    return handle != nullptr && handle->open ? 0 : -1;
}

int FakeHidApi::ReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds)
{
    // A unique_lock is needed because wait_for releases it while waiting.
    std::unique_lock<std::mutex> lock(m_Lock);
    Handle_t* handle = HandleOf(device);
    if (handle == nullptr || !handle->open) {
        return -1;
    }
    // readers counts threads waiting on this handle, read by ReadsWaiting and by Close.
    ++handle->readers;
    Interface_t* found = Find(handle->path);
    (void)m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return !handle->open || (found != nullptr && !found->reports.empty()); });
    --handle->readers;
    // A close during the wait wins over a queued report and gives -1.
    if (!handle->open) {
        return -1;
    }
    if (found == nullptr || found->reports.empty()) {
        return 0;
    }
    const std::vector<uint8_t> report = found->reports.front();
    found->reports.pop_front();
    // A report longer than the buffer is cut to length and its rest dropped: an 8-byte report read
    // into 4 bytes returns 4.
    const size_t copied = std::min(length, report.size());
    std::memcpy(data, report.data(), copied);
    return static_cast<int>(copied);
}

const wchar_t* FakeHidApi::Error(hid_device* /*device*/)
{
    return L"fake hidapi failure";
}

int FakeHidApi::GetReportDescriptor(hid_device* device, unsigned char* buffer, size_t size)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Handle_t* handle = HandleOf(device);
    // A closed handle fails the same way as an unknown one.
    Interface_t* found = handle != nullptr && handle->open ? Find(handle->path) : nullptr;
    if (found == nullptr) {
        return -1;
    }
    // Counted before any failure, so failed reads show in DescriptorReads.
    ++found->descriptorReads;
    if (found->failDescriptorReads != 0) {
        found->failDescriptorReads -= found->failDescriptorReads > 0 ? 1 : 0;
        return -1;
    }
    // A descriptor larger than the buffer fails instead of being truncated.
    if (found->descriptor.size() > size) {
        return -1;
    }
    std::memcpy(buffer, found->descriptor.data(), found->descriptor.size());
    return static_cast<int>(found->descriptor.size());
}

FakeHidApi::Interface_t* FakeHidApi::Find(const std::string& path)
{
    for (auto& i : m_Interfaces) {
        if (i.path == path) {
            return &i;
        }
    }
    return nullptr;
}

// Matches by address; any pointer OpenPath did not hand out gives nullptr.
FakeHidApi::Handle_t* FakeHidApi::HandleOf(hid_device* device)
{
    for (const auto& handle : m_Handles) {
        if (reinterpret_cast<hid_device*>(handle.get()) == device) {
            return handle.get();
        }
    }
    return nullptr;
}

} // namespace TestSupport
