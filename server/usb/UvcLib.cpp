/*
 * Routes libuvc's context and device lookup through the UvcLib interface. Get returns an installed
 * replacement when one is set, and otherwise a built-in object that calls libuvc.
 */
#include "usb/UvcLib.h"

#include <libuvc/libuvc.h>

#include <atomic>

namespace {

class UvcLibrary : public UvcLib {
public:
    int Init(uvc_context** context) override { return uvc_init(context, nullptr); }
    void Exit(uvc_context* context) override { uvc_exit(context); }
    int FindDevice(uvc_context* context, uvc_device** device, int vendorId, int productId,
                   const char* serialNumber) override
    {
        return uvc_find_device(context, device, vendorId, productId, serialNumber);
    }
    void UnrefDevice(uvc_device* device) override { uvc_unref_device(device); }
};

std::atomic<UvcLib*> g_Installed{nullptr};

} // namespace

UvcLib& UvcLib::Get()
{
    static UvcLibrary library;
    UvcLib* installed = g_Installed.load();
    return installed != nullptr ? *installed : library;
}

UvcLib* UvcLib::Install(UvcLib* lib)
{
    // Swaps atomically and returns the previous one; passing nullptr restores the built-in object.
    return g_Installed.exchange(lib);
}
