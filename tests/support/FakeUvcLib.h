#pragma once
// The shared fake libuvc: installs itself for its lifetime and finds the cameras the test adds,
// by vendor and product id (0 matches any). Contexts and device references are counted, so a
// leak shows; Init can be made to fail.
#include "usb/UvcLib.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace TestSupport {

class FakeUvcLib : public UvcLib {
public:
    FakeUvcLib();
    ~FakeUvcLib() override;
    FakeUvcLib(const FakeUvcLib&) = delete;
    FakeUvcLib& operator=(const FakeUvcLib&) = delete;

    void AddCamera(uint16_t vendorId, uint16_t productId);
    // Init answers this libuvc error (0 clears).
    void FailInit(int error);
    // Contexts and device references handed out and not yet released.
    int Held() const;

    int Init(uvc_context** context) override;
    void Exit(uvc_context* context) override;
    int FindDevice(uvc_context* context, uvc_device** device, int vendorId, int productId,
                   const char* serialNumber) override;
    void UnrefDevice(uvc_device* device) override;

private:
    mutable std::mutex m_Lock;
    UvcLib* m_Previous;
    std::vector<std::pair<uint16_t, uint16_t>> m_Cameras;
    int m_InitError = 0;
    int m_Held = 0;
    char m_ContextToken = 0;
    char m_DeviceToken = 0;
};

} // namespace TestSupport
