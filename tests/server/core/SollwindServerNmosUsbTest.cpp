#include "core/SollwindServer.h"
// The composition wires the USB/IP export server's status to the NMOS controller: on a receiver a
// keyboard plugged at the host port shows in the node's device tags, and unplugged it goes again.
#include "csf/CServerOpts.h"
#include "support/FakeUdev.h"
#include "support/FakeUsbHost.h"
#include "support/FakeUsbipKernel.h"
#include "support/NetnsPair.h"
#include "support/NmosHttpClient.h"
#include "support/TempRoot.h"
#include "support/UnitSetup.h"
#include "support/UsbFixture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace SollwindServerNmosUsbTestFile {

namespace {

using namespace std::chrono_literals;

class SollwindServerNmosUsbTest : public ::testing::Test {
protected:
    SollwindServerNmosUsbTest()
    {
        m_Root.MakeSparseFile("/dev/mem", 0xA0000000ull);
        m_Root.MkDir("/tmp");
        std::ifstream definitions(std::string(SOLLWIND_SOURCE_DIR) + "/data/parameters.json");
        std::stringstream text;
        text << definitions.rdbuf();
        m_Root.WriteFile("/usr/share/sollwind/parameters.json", text.str());
        m_Root.WriteFile("/sys/class/net/eth0/carrier", "1\n");
        m_Root.MakeRecordingProgram("/sbin/modprobe");
        TestSupport::LinkLogicImage(m_Root, "rx");
        m_Kernel = std::make_unique<TestSupport::FakeUsbipKernel>();
    }
    ~SollwindServerNmosUsbTest() override
    {
        // The server is reset before the fake USB/IP kernel, so the kernel outlives it.
        m_Server.reset();
        m_Kernel.reset();
    }
    // The served device's tag values ("<none>" while the node does not answer).
    std::vector<std::string> DeviceTag(const std::string& name)
    {
        const auto reply = TestSupport::NmosHttpClient().Get("http://127.0.0.1:8181/x-nmos/node/v1.3/devices/");
        const nlohmann::json devices = nlohmann::json::parse(reply.body, nullptr, false);
        if (reply.status != 200 || !devices.is_array() || devices.size() != 1 || !devices[0]["tags"].contains(name)) {
            return {"<none>"};
        }
        return devices[0]["tags"][name].get<std::vector<std::string>>();
    }

    // The server listens on fixed TCP ports (the node's 8181, USB/IP): in a namespace of its own.
    TestSupport::NetnsPair m_Net;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeUsbHost m_Host;
    TestSupport::FakeUdev m_Udev;
    std::unique_ptr<TestSupport::FakeUsbipKernel> m_Kernel;
    std::unique_ptr<SollwindServer> m_Server;
};

TEST_F(SollwindServerNmosUsbTest, KeyboardAtTheReceiversHostPortReachesTheNodesDeviceTags)
{
    // Port 8181 is fixed, so without a namespace of its own the test cannot run.
    if (!m_Net.IsUp()) {
        GTEST_SKIP() << "the node serves on the fixed port 8181: " << m_Net.SkipReason();
    }
    CSF::CServerOpts options(std::vector<std::string>{"sollwind-server", "-f"});
    // The server is built here, after the skip, so a skipped test never binds the port.
    m_Server = std::make_unique<SollwindServer>(options);
    // The node must answer before the plug, so that the count it reports afterwards comes from the
    // plug.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return DeviceTag("deviceUsbdeviceProductCount")[0] != "<none>"; }, 10s));

    const int keyboard = m_Host.Plug(TestSupport::LoadUsbFixture("keyboard"), 1, {1, 2});
    // The count is polled every 20 ms for up to 10 s; on failure the last value read is printed.
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return DeviceTag("deviceUsbdeviceProductCount") == std::vector<std::string>{"1"}; }, 10s, 20ms))
        << DeviceTag("deviceUsbdeviceProductCount")[0];
    EXPECT_EQ(DeviceTag("deviceUsbdeviceProduct").size(), 1u);

    m_Host.Unplug(keyboard);
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return DeviceTag("deviceUsbdeviceProductCount") == std::vector<std::string>{"0"}; }, 10s, 20ms));
    EXPECT_TRUE(DeviceTag("deviceUsbdeviceProduct").empty());
    m_Server.reset();
}

} // namespace

} // namespace SollwindServerNmosUsbTestFile
