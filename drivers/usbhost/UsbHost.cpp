/*
 * Create builds a host from the installed test factory when there is one, else a LibusbHost. The
 * factory slot and its lock are function-local statics, set up on first use.
 */
#include "usbhost/UsbHost.h"

#include "usbhost/LibusbHost.h"

#include <libusb.h>

#include <mutex>

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

UsbHost::Factory& InstalledFactory()
{
    static UsbHost::Factory factory;
    return factory;
}

} // namespace

std::unique_ptr<UsbHost> UsbHost::Create()
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        // The factory is copied under the lock and called after the lock is released, so a factory
        // that calls Install or Create does not deadlock.
        factory = InstalledFactory();
    }
    if (factory) {
        return factory();
    }
    auto host = std::make_unique<LibusbHost>();
    if (!host->IsOpen()) {
        return nullptr;
    }
    return host;
}

UsbHost::Factory UsbHost::Install(Factory factory)
{
    std::lock_guard<std::mutex> lock(FactoryLock());
    Factory previous = std::move(InstalledFactory());
    InstalledFactory() = std::move(factory);
    return previous;
}

const char* UsbHost::ErrorName(int code)
{
    return libusb_error_name(code);
}

const char* UsbHost::TransferStatusName(int status)
{
    // libusb names transfer states through the same call as its error codes.
    return libusb_error_name(status);
}
