/*
 * Implements the default HidApi as thin forwards to hidapi, plus a cache of report descriptors.
 * OpenPath reads the descriptor from the path before opening and files it under the returned
 * handle; GetReportDescriptor copies it out, and Close drops it. A process-wide atomic pointer
 * lets Install swap in another implementation, which Get then returns.
 */
#include "usb/HidApi.h"

#include "usb/HidReportDescriptor.h"

#include <hidapi/hidapi.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

class HidApiLibrary : public HidApi {
public:
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override
    {
        return hid_enumerate(vendorId, productId);
    }
    void FreeEnumeration(hid_device_info* list) override { hid_free_enumeration(list); }

    hid_device* OpenPath(const char* path) override
    {
        // Taken before hidapi detaches the kernel's driver from the interface, while its
        // attribute still shows the descriptor.
        std::vector<uint8_t> descriptor;
        // The descriptor is read first. If that read fails the device still opens, but it has no
        // cache entry, so GetReportDescriptor returns -1 for it.
        const bool haveDescriptor = ReadHidReportDescriptor(path, descriptor);
        hid_device* device = hid_open_path(path);
        if (device != nullptr && haveDescriptor) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Descriptors[device] = std::move(descriptor);
        }
        return device;
    }

    void Close(hid_device* device) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // The cache entry goes with the handle, so a later open that returns the same address
            // starts without a stale descriptor.
            m_Descriptors.erase(device);
        }
        hid_close(device);
    }

    int SetNonBlocking(hid_device* device, int nonBlocking) override
    {
        return hid_set_nonblocking(device, nonBlocking);
    }
    int ReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) override
    {
        return hid_read_timeout(device, data, length, milliseconds);
    }
    const wchar_t* Error(hid_device* device) override { return hid_error(device); }

    int GetReportDescriptor(hid_device* device, unsigned char* buffer, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto at = m_Descriptors.find(device);
        // Nothing is copied when the buffer is too small: a 300-byte descriptor and a 256-byte
        // buffer give -1.
        if (at == m_Descriptors.end() || at->second.size() > size) {
            return -1;
        }
        std::memcpy(buffer, at->second.data(), at->second.size());
        return static_cast<int>(at->second.size());
    }

private:
    std::mutex m_Lock;
    std::map<hid_device*, std::vector<uint8_t>> m_Descriptors;
};

std::atomic<HidApi*> g_Installed{nullptr};

} // namespace

HidApi& HidApi::Get()
{
    // Constructed on the first call; returned whenever nothing is installed.
    static HidApiLibrary library;
    HidApi* installed = g_Installed.load();
    return installed != nullptr ? *installed : library;
}

HidApi* HidApi::Install(HidApi* api)
{
    // The previous pointer is returned, so a caller can restore it to undo its install.
    return g_Installed.exchange(api);
}
