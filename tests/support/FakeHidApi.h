#pragma once
// The shared fake hidapi: installs itself for its lifetime and enumerates the HID interfaces the
// test adds, by vendor and product id (0 matches any, as with hidapi). Lists are built fresh for
// each enumeration and counted, so a list that is not freed shows.
#include "usb/HidApi.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class FakeHidApi : public HidApi {
public:
    FakeHidApi();
    ~FakeHidApi() override;
    FakeHidApi(const FakeHidApi&) = delete;
    FakeHidApi& operator=(const FakeHidApi&) = delete;

    void AddInterface(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& path);
    // Enumerations handed out and not yet freed.
    int OpenLists() const;
    int Enumerations() const;

    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override;
    void FreeEnumeration(hid_device_info* list) override;

private:
    struct Interface_t {
        uint16_t vendorId;
        uint16_t productId;
        int interfaceNumber;
        std::string path;
    };

    mutable std::mutex m_Lock;
    HidApi* m_Previous;
    std::vector<Interface_t> m_Interfaces;
    int m_OpenLists = 0;
    int m_Enumerations = 0;
};

} // namespace TestSupport
