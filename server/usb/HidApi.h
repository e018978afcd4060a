#pragma once
// The calls the USB extension makes of hidapi (libusb backend) go through this one seam, so a
// test can install HID devices of its own. Without an installed fake the calls go to hidapi.
// The list and device types are hidapi's own.
#include <cstddef>

struct hid_device_info;
struct hid_device_;
typedef struct hid_device_ hid_device;

class HidApi {
public:
    virtual ~HidApi() = default;
    // As hid_enumerate and hid_free_enumeration: the HID interfaces with these ids (0 matches
    // any), null when none.
    virtual hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) = 0;
    virtual void FreeEnumeration(hid_device_info* list) = 0;

    // As hid_open_path: the interface opened, null when it cannot be. Its report descriptor is
    // taken on the way (hidapi 0.13 cannot ask an open device for it).
    virtual hid_device* OpenPath(const char* path) = 0;
    virtual void Close(hid_device* device) = 0;
    // As hid_set_nonblocking, hid_read_timeout and hid_error (the text of the last failure).
    virtual int SetNonBlocking(hid_device* device, int nonBlocking) = 0;
    virtual int ReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) = 0;
    virtual const wchar_t* Error(hid_device* device) = 0;
    // The interface's report descriptor into buffer: its length, or -1 (buffer untouched).
    virtual int GetReportDescriptor(hid_device* device, unsigned char* buffer, size_t size) = 0;

    // The implementation in use: the installed one, else hidapi.
    static HidApi& Get();
    // Test use only: installs an implementation (nullptr restores hidapi); returns the previous
    // installed one. The caller keeps ownership.
    static HidApi* Install(HidApi* api);
};
