#pragma once
// The calls the USB extension makes of libuvc go through this one seam, so a test can install
// cameras of its own. Without an installed fake the calls go to libuvc. The handle types are
// libuvc's own.
struct uvc_context;
struct uvc_device;

class UvcLib {
public:
    virtual ~UvcLib() = default;
    // As uvc_init (with a libusb context of its own), uvc_exit, uvc_find_device and
    // uvc_unref_device: negative libuvc error codes on failure.
    virtual int Init(uvc_context** context) = 0;
    virtual void Exit(uvc_context* context) = 0;
    virtual int FindDevice(uvc_context* context, uvc_device** device, int vendorId, int productId,
                           const char* serialNumber) = 0;
    virtual void UnrefDevice(uvc_device* device) = 0;

    // The implementation in use: the installed one, else libuvc.
    static UvcLib& Get();
    // Test use only: installs an implementation (nullptr restores libuvc); returns the previous
    // installed one. The caller keeps ownership.
    static UvcLib* Install(UvcLib* lib);
};
