// Where a HID interface's report descriptor comes from: the kernel's attribute of the HID
// device bound to the interface, else a GET_DESCRIPTOR request to the interface; a path that is
// no interface name reads nothing.
#include "usb/HidReportDescriptor.h"

#include "support/FakeUsbHost.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace HidReportDescriptorTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes DESCRIPTOR = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xc0};

class HidReportDescriptorTest : public ::testing::Test {
protected:
    TestSupport::TempRoot m_Root;
    TestSupport::FakeUsbHost m_Host;
};

TEST_F(HidReportDescriptorTest, TheKernelsAttributeIsReadFirst)
{
    m_Root.WriteFile("/sys/bus/usb/devices/1-1.2:1.0/0003:046D:C31C.0001/report_descriptor",
                     std::string(DESCRIPTOR.begin(), DESCRIPTOR.end()));
    Bytes read;
    ASSERT_TRUE(ReadHidReportDescriptor("1-1.2:1.0", read));
    EXPECT_EQ(DESCRIPTOR, read);
    EXPECT_TRUE(m_Host.Trace().empty());
}

TEST_F(HidReportDescriptorTest, WithoutTheAttributeTheInterfaceIsAskedForIt)
{
    const int address = m_Host.Plug(TestSupport::LoadUsbFixture("keyboard_mouse_combo"), 1, {1, 2});
    // Interface 1, HID report descriptor (type 0x22, index 0).
    m_Host.ScriptControl(address, {0x81, 0x06, 0x2200, 0x0001}, DESCRIPTOR);
    Bytes read;
    ASSERT_TRUE(ReadHidReportDescriptor("1-1.2:1.1", read));
    EXPECT_EQ(DESCRIPTOR, read);
}

TEST_F(HidReportDescriptorTest, ARefusedRequestReadsNothing)
{
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard_mouse_combo"), 1, {1, 2});
    Bytes read = {0x42};
    EXPECT_FALSE(ReadHidReportDescriptor("1-1.2:1.0", read));
    EXPECT_EQ(Bytes{0x42}, read);
}

TEST_F(HidReportDescriptorTest, PathsThatAreNoInterfaceNameReadNothing)
{
    m_Root.WriteFile("/etc/passwd:1.0/x/report_descriptor", "secret");
    (void)m_Host.Plug(TestSupport::LoadUsbFixture("keyboard_mouse_combo"), 1, {1, 2});
    for (const char* path : {"", "1-1.2", "1-1.2:1.", "/etc/passwd:1.0", "../../..:1.0", "1-1.2:1.0/../1.1",
                             "1-1.2:1.0000", "0003:046d:c31c", "1-1.2:1.-", "1-1.2:1.-1"}) {
        Bytes read;
        EXPECT_FALSE(ReadHidReportDescriptor(path, read)) << path;
        EXPECT_TRUE(read.empty()) << path;
    }
    EXPECT_TRUE(m_Host.Trace().empty());
}

} // namespace

} // namespace HidReportDescriptorTestFile
