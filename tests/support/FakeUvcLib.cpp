/*
 * Stands in for libuvc while it lives: the constructor installs it through UvcLib::Install and
 * keeps what was installed before, which the destructor puts back. Init and FindDevice raise one
 * shared count that Exit and UnrefDevice lower, so Held() shows contexts and device references not
 * yet released.
 */
#include "support/FakeUvcLib.h"

namespace TestSupport {

namespace {

// libuvc's "no such device".
constexpr int UVC_ERROR_NO_DEVICE = -4;

} // namespace

FakeUvcLib::FakeUvcLib() : m_Previous(UvcLib::Install(this))
{
}

FakeUvcLib::~FakeUvcLib()
{
    UvcLib::Install(m_Previous);
}

void FakeUvcLib::AddCamera(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Cameras.emplace_back(vendorId, productId);
}

void FakeUvcLib::FailInit(int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_InitError = error;
}

int FakeUvcLib::Held() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Held;
}

int FakeUvcLib::Init(uvc_context** context)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_InitError != 0) {
        return m_InitError;
    }
    ++m_Held;
    *context = reinterpret_cast<uvc_context*>(&m_ContextToken);
    return 0;
}

void FakeUvcLib::Exit(uvc_context*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Held;
}

int FakeUvcLib::FindDevice(uvc_context*, uvc_device** device, int vendorId, int productId, const char*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& [vendor, product] : m_Cameras) {
        // A zero id matches anything, so vendor 0 with product 0xc31c takes the first camera with
        // that product. The first match wins, and every match hands out the same device token.
        if ((vendorId == 0 || vendorId == vendor) && (productId == 0 || productId == product)) {
            ++m_Held;
            *device = reinterpret_cast<uvc_device*>(&m_DeviceToken);
            return 0;
        }
    }
    // A failed search hands out nothing, so the count stays unchanged.
    return UVC_ERROR_NO_DEVICE;
}

void FakeUvcLib::UnrefDevice(uvc_device*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Held;
}

} // namespace TestSupport
