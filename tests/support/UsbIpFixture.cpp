/*
 * Sets up and tears down the shared USB/IP test environment. It also offers two helpers for
 * building devices: one gives the keyboard fixture another product id, the other registers a
 * device with the fake usbip kernel.
 */
#include "support/UsbIpFixture.h"

#include "support/ProductDefinitions.h"

#include <string>
#include <vector>

namespace TestSupport {

void UsbIpFixture::SetUp()
{
    if (!m_Net.IsUp()) {
        // Skipping returns before anything is created, so the pointers stay null and a derived
        // SetUp has to check IsSkipped().
        GTEST_SKIP() << m_Net.SkipReason();
    }
    m_Csf = std::make_unique<CsfFixture>(ProductDefinitions());
    m_Csf->Root().MakeRecordingProgram("/sbin/modprobe");
    m_Kernel = std::make_unique<FakeUsbipKernel>();
    m_Gpio = std::make_unique<GpioTrace>(std::vector<uint32_t>{VBUS_GPIO});
}

void UsbIpFixture::TearDown()
{
    // Released in the reverse order of their creation in SetUp.
    m_Gpio.reset();
    m_Kernel.reset();
    m_Csf.reset();
}

UsbFixture_t UsbIpFixture::Keyboard(uint16_t productId)
{
    UsbFixture_t fixture = LoadUsbFixture("keyboard");
    // Bytes 10 and 11 of the device descriptor hold idProduct, low byte first.
    fixture.device[10] = static_cast<uint8_t>(productId & 0xff);
    fixture.device[11] = static_cast<uint8_t>(productId >> 8);
    return fixture;
}

void UsbIpFixture::AddKernelDevice(uint8_t port, uint16_t productId)
{
    FakeUsbipKernel::Device_t device;
    device.busId = "1-1." + std::to_string(port);
    device.idProduct = productId;
    m_Kernel->AddDevice(device);
}

} // namespace TestSupport
