#pragma once
// The calls the USB extension makes of hidapi (libusb backend) go through this one seam, so a
// test can install HID devices of its own. Without an installed fake the calls go to hidapi.
// The list types are hidapi's own.
struct hid_device_info;

class HidApi {
public:
    virtual ~HidApi() = default;
    // As hid_enumerate and hid_free_enumeration: the HID interfaces with these ids (0 matches
    // any), null when none.
    virtual hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) = 0;
    virtual void FreeEnumeration(hid_device_info* list) = 0;

    // The implementation in use: the installed one, else hidapi.
    static HidApi& Get();
    // Test use only: installs an implementation (nullptr restores hidapi); returns the previous
    // installed one. The caller keeps ownership.
    static HidApi* Install(HidApi* api);
};
