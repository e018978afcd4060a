#include "usb/HidApi.h"

#include <hidapi/hidapi.h>

#include <atomic>

namespace {

class HidApiLibrary : public HidApi {
public:
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override
    {
        return hid_enumerate(vendorId, productId);
    }
    void FreeEnumeration(hid_device_info* list) override { hid_free_enumeration(list); }
};

std::atomic<HidApi*> g_Installed{nullptr};

} // namespace

HidApi& HidApi::Get()
{
    static HidApiLibrary library;
    HidApi* installed = g_Installed.load();
    return installed != nullptr ? *installed : library;
}

HidApi* HidApi::Install(HidApi* api)
{
    return g_Installed.exchange(api);
}
