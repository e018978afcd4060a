#include "support/FakeHidApi.h"

#include <hidapi/hidapi.h>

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

void FakeHidApi::AddInterface(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Interfaces.push_back({vendorId, productId, interfaceNumber, path});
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

} // namespace TestSupport
