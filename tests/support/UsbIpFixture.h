#pragma once
// What the USB/IP tests share: a namespace pair of their own (the export side listens on the
// USB/IP port, and the sides reach each other or a peer at 10.77.0.1 and 10.77.0.2), a
// parameter server of the product whose modprobe records its calls, and the fakes behind the
// USB host, udev, hidapi, libuvc and the usbip kernel drivers, with the USB port power line
// (VBUS_GPIO) traced. A test fixture derives from it: its own members (log captures, schedules,
// the sides) come after these and go before them, and its TearDown releases what it started
// before calling this one's. Without root SetUp skips the test, and a derived SetUp returns
// when IsSkipped(). Set up and torn down on the test's thread.
#include "support/CsfFixture.h"
#include "support/FakeHidApi.h"
#include "support/FakeUdev.h"
#include "support/FakeUsbHost.h"
#include "support/FakeUsbipKernel.h"
#include "support/FakeUvcLib.h"
#include "support/GpioTrace.h"
#include "support/NetnsPair.h"
#include "support/UsbFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace TestSupport {

class UsbIpFixture : public ::testing::Test {
protected:
    static constexpr uint32_t VBUS_GPIO = 350;

    void SetUp() override;
    void TearDown() override;

    // The keyboard fixture under a product id of its own.
    static UsbFixture_t Keyboard(uint16_t productId);
    // The usbip host driver's device at "1-1.<port>".
    void AddKernelDevice(uint8_t port, uint16_t productId);

    NetnsPair m_Net;
    std::unique_ptr<CsfFixture> m_Csf;
    std::unique_ptr<FakeUsbipKernel> m_Kernel;
    std::unique_ptr<GpioTrace> m_Gpio;
    FakeUsbHost m_Host;
    FakeUdev m_Udev;
    FakeHidApi m_Hid;
    FakeUvcLib m_Uvc;
};

} // namespace TestSupport
