/*
 * Tests the USB/IP tools' free functions without a network. Bind and unbind run against a sysfs
 * tree prepared by the fake kernel, whose write trace shows their exact sequence. The daemon is
 * fed raw requests, built byte by byte here, over a Unix socket pair, and its answers are read
 * back. Further tests check the port-record limits of the remote-info reader, socket options read
 * back through getsockopt, and port-number parsing into the global port variables.
 */
#include "usb/usbip/usbip-utils/UsbipHost.h"

// Covers the USB/IP tools' free functions without a network: bind and unbind sequences on a
// prepared sysfs tree with the fake kernel, the daemon's answers to raw requests over a socket
// pair (bytes written here, not with the tools' own encoders), the importer's refusals, the
// port record reading limits and the socket options read back with getsockopt.
#include "support/FakeUsbipKernel.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "usb/usbip/usbip-utils/UsbipClient.h"
#include "usb/usbip/usbip-utils/UsbipCommon.h"
#include "usb/usbip/usbip-utils/UsbipDaemon.h"
#include "usb/usbip/usbip-utils/UsbipNetwork.h"
#include "usbip/UsbipVhciDriver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UsbipToolsTestFile {

namespace {

using TestSupport::FakeUsbipKernel;
using TestSupport::StdoutOf;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class UsbipToolsTest : public ::testing::Test {
protected:
    TestSupport::TempRoot m_Root;
    FakeUsbipKernel m_Kernel;
};

TEST_F(UsbipToolsTest, BindAddsTheMatchEntryThenBindsAndUnbindRebindsToTheOrdinaryDriver)
{
    // The device starts on the ordinary "usb" driver.
    m_Kernel.AddDevice({.busId = "1-1.2"});
    EXPECT_EQ(0, usbip_bind_device("1-1.2"));
    EXPECT_EQ("usbip-host", m_Kernel.DriverOf("1-1.2"));
    EXPECT_EQ(std::set<std::string>{"1-1.2"}, m_Kernel.MatchBusIds());
    EXPECT_EQ(0, usbip_unbind_device("1-1.2"));
    EXPECT_EQ("usb", m_Kernel.DriverOf("1-1.2"));
    EXPECT_TRUE(m_Kernel.MatchBusIds().empty());
    // Bind unbinds from usb, adds the match entry and then binds; unbind reverses this, unbinding,
    // deleting the entry and then rebinding to the ordinary driver.
    const std::vector<std::string> expected = {
        "W /sys/bus/usb/drivers/usb/unbind 1-1.2",
        "W /sys/bus/usb/drivers/usbip-host/match_busid add 1-1.2",
        "W /sys/bus/usb/drivers/usbip-host/bind 1-1.2",
        "W /sys/bus/usb/drivers/usbip-host/unbind 1-1.2",
        "W /sys/bus/usb/drivers/usbip-host/match_busid del 1-1.2",
        "W /sys/bus/usb/drivers/usbip-host/rebind 1-1.2",
    };
    EXPECT_EQ(expected, m_Kernel.Trace());
}

TEST_F(UsbipToolsTest, BindRefusalsPrintTheirReasonAndWriteNothing)
{
    // A hub of class 09, a device on vhci and a device already on usbip-host are each refused, as
    // are an unknown id and a path-like id.
    m_Kernel.AddDevice({.busId = "1-1", .driver = "hub", .deviceClass = "09"});
    m_Kernel.AddDevice({.busId = "3-1", .onVhci = true});
    m_Kernel.AddDevice({.busId = "1-1.3", .driver = "usbip-host"});
    const struct {
        const char* busId;
        const char* message;
    } cases[] = {
        {"1-1", "usbip: error: could not unbind driver from device on busid 1-1\n"},
        {"3-1", "usbip: error: bind loop detected: device: /sys/devices/platform/vhci_hcd.0/usb3/3-1 is attached to "
                "vhci_hcd\n"},
        {"1-1.3", "usbip: error: device on busid 1-1.3 is already bound to usbip-host\n"},
        {"1-9.9", "usbip: error: device with the specified bus ID does not exist\n"},
        {"../../../../etc", "usbip: error: device with the specified bus ID does not exist\n"},
    };
    for (const auto& c : cases) {
        int result = 0;
        const std::string out = StdoutOf([&] { result = usbip_bind_device(c.busId); });
        EXPECT_EQ(-1, result) << c.busId;
        EXPECT_TRUE(Has(out, c.message)) << c.busId << ": " << out;
    }
    // No case writes anything to sysfs, and the hub keeps its driver.
    EXPECT_EQ(std::vector<std::string>{}, m_Kernel.Trace());
    EXPECT_EQ("hub", m_Kernel.DriverOf("1-1"));
}

TEST_F(UsbipToolsTest, FailedBindRemovesItsMatchEntry)
{
    m_Kernel.AddDevice({.busId = "1-1.2"});
    // Writes to the usbip-host bind file fail, so the bind fails after the match entry has been
    // added.
    m_Kernel.FailWrites("/usbip-host/bind");
    std::string out;
    // The lambda is called at once so that both the result and the captured output are kept.
    EXPECT_EQ(-1, [&] {
        int result = 0;
        out = StdoutOf([&] { result = usbip_bind_device("1-1.2"); });
        return result;
    }());
    EXPECT_TRUE(Has(out, "usbip: error: could not bind device to usbip-host\n")) << out;
    EXPECT_TRUE(m_Kernel.MatchBusIds().empty());
    // The cleanup delete of the match entry is the last write.
    EXPECT_EQ("W /sys/bus/usb/drivers/usbip-host/match_busid del 1-1.2", m_Kernel.Trace().back());
}

TEST_F(UsbipToolsTest, UnbindOfADeviceNotOnUsbipHostFails)
{
    m_Kernel.AddDevice({.busId = "1-1.2"});
    // The device is still on "usb", so there is nothing to unbind from usbip-host.
    std::string out = StdoutOf([] { EXPECT_EQ(-1, usbip_unbind_device("1-1.2")); });
    EXPECT_TRUE(Has(out, "usbip: error: device is not bound to usbip-host driver\n")) << out;
}

// A request written byte by byte as the protocol lays it out.
std::string Header(uint16_t version, uint16_t code, uint32_t status)
{
    // Unlike ReplyHeader, all four status bytes are big-endian. For example, (0x0111, 0x8003, 0)
    // gives 01 11 80 03 00 00 00 00.
    const unsigned char bytes[8] = {static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version),
                                    static_cast<unsigned char>(code >> 8),    static_cast<unsigned char>(code),
                                    static_cast<unsigned char>(status >> 24), static_cast<unsigned char>(status >> 16),
                                    static_cast<unsigned char>(status >> 8),  static_cast<unsigned char>(status)};
    return std::string(reinterpret_cast<const char*>(bytes), 8);
}

std::string BusIdField(const std::string& busId)
{
    std::string field = busId;
    // Pads with NULs to the 32-byte bus id field; a longer id would be cut to 32.
    field.resize(32, '\0');
    return field;
}

class UsbipToolsDaemonTest : public UsbipToolsTest {
protected:
    void SetUp() override
    {
        // m_Pair[0] is the daemon's end and m_Pair[1] the client's end.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair));
        m_Kernel.AddDevice({.busId = "1-1.2", .busnum = 1, .devnum = 5, .idVendor = 0x1234, .idProduct = 0xabcd});
        // The device is bound before the daemon is set up.
        ASSERT_EQ(0, usbip_bind_device("1-1.2"));
        ASSERT_EQ(0, usbipd_init());
    }
    void TearDown() override
    {
        usbipd_uninit();
        close(m_Pair[0]);
        if (m_Pair[1] >= 0) {
            close(m_Pair[1]);
        }
    }
    // Sends the bytes, closes the sending side, serves, and returns what the daemon answered.
    std::string Serve(const std::string& request, int& result, char* busid)
    {
        EXPECT_EQ(static_cast<ssize_t>(request.size()), write(m_Pair[1], request.data(), request.size()));
        shutdown(m_Pair[1], SHUT_WR);
        result = usbipd_recv_attaching(m_Pair[0], busid, 64);
        shutdown(m_Pair[0], SHUT_WR);
        std::string answer;
        char buffer[512];
        for (ssize_t n; (n = read(m_Pair[1], buffer, sizeof(buffer))) > 0;) {
            answer.append(buffer, n);
        }
        return answer;
    }
    int m_Pair[2] = {-1, -1};
};

TEST_F(UsbipToolsDaemonTest, ImportOfABoundDeviceIsAnsweredWithTheRecordAndHandsTheSocketToTheKernel)
{
    int result = -1;
    char busid[64] = {};
    // 8 header bytes and a 32-byte bus id make the 40-byte import request.
    const std::string answer = Serve(Header(0x0111, 0x8003, 0) + BusIdField("1-1.2"), result, busid);
    EXPECT_EQ(0, result);
    EXPECT_STREQ("1-1.2", busid);
    // The reply is an 8-byte header followed by the 312-byte device record.
    ASSERT_EQ(8u + 312u, answer.size());
    EXPECT_EQ(Header(0x0111, 0x0003, 0), answer.substr(0, 8));
    // The sysfs path sits at record offset 0 and the bus id at offset 256, each ending in a NUL.
    EXPECT_EQ("/sys/devices/platform/xhci-hcd.0/usb1/1-1.2", std::string(answer.c_str() + 8));
    EXPECT_EQ("1-1.2", std::string(answer.c_str() + 8 + 256));
    const std::string numbers("\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00\x03\x12\x34\xab\xcd\x01\x10", 18);
    EXPECT_EQ(numbers, answer.substr(8 + 288, 18));
    // The daemon's end of the pair is what gets handed to the kernel.
    EXPECT_EQ(m_Pair[0], m_Kernel.ExportedSocket("1-1.2"));
}

TEST_F(UsbipToolsDaemonTest, BadRequestsGetTheProtocolsAnswerOrNone)
{
    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } cases[] = {
        {"unlisted bus id", Header(0x0111, 0x8003, 0) + BusIdField("1-9.9"), Header(0x0111, 0x0003, 4)},
        {"device-list request", Header(0x0111, 0x8005, 0), ""},
        {"unknown code", Header(0x0111, 0x8077, 0) + BusIdField("1-1.2"), ""},
        {"wrong version", Header(0x0106, 0x8003, 0) + BusIdField("1-1.2"), ""},
        {"short header", Header(0x0111, 0x8003, 0).substr(0, 5), ""},
        {"short request", Header(0x0111, 0x8003, 0) + "1-1.2", ""},
    };
    for (const auto& c : cases) {
        // The previous case left the pair half-closed, so each case after the first starts on a
        // new pair.
        if (m_Pair[1] >= 0) {
            close(m_Pair[0]);
            close(m_Pair[1]);
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair));
        }
        int result = 0;
        char busid[64] = {};
        std::string answer;
        (void)StdoutOf([&] { answer = Serve(c.request, result, busid); });
        // Only the unlisted bus id gets an answer, status 4; the other cases end with no bytes
        // sent back.
        EXPECT_EQ(-1, result) << c.name;
        EXPECT_EQ(c.answer, answer) << c.name;
    }
    // No case exported the device.
    EXPECT_EQ(-1, m_Kernel.ExportedSocket("1-1.2"));
}

TEST_F(UsbipToolsTest, RemoteInfoRefusesRecordFieldsLongerThanTheCallersBuffers)
{
    // port2 fits the 32-byte buffers, port3's host is 60 characters long and port4's bus id is 40;
    // no record exists for port5.
    m_Root.WriteFile("/var/run/vhci_hcd/port2", "10.77.0.2 3240 1-1.2 17\n");
    m_Root.WriteFile("/var/run/vhci_hcd/port3", std::string(60, 'h').append(" 3240 1-1.2 18\n"));
    m_Root.WriteFile("/var/run/vhci_hcd/port4", "10.77.0.2 3240 " + std::string(40, '1') + " 19\n");
    char host[32] = "untouched";
    char busid[32] = "untouched";
    int socket = -1;
    EXPECT_EQ(0, usbip_vhci_get_remote_info(2, host, sizeof(host), busid, sizeof(busid), &socket));
    EXPECT_STREQ("10.77.0.2", host);
    EXPECT_STREQ("1-1.2", busid);
    EXPECT_EQ(17, socket);
    for (uint8_t port : {3, 4, 5}) {
        char otherHost[32] = "untouched";
        char otherBusid[32] = "untouched";
        // Each refusal returns -1 and leaves the caller's buffers unchanged.
        EXPECT_EQ(-1, usbip_vhci_get_remote_info(port, otherHost, 32, otherBusid, 32, &socket)) << int(port);
        EXPECT_STREQ("untouched", otherHost);
        EXPECT_STREQ("untouched", otherBusid);
    }
}

int IntOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t size = sizeof(value);
    EXPECT_EQ(0, getsockopt(fd, level, option, &value, &size));
    return value;
}

TEST_F(UsbipToolsTest, SocketOptionsReadBackAsSet)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, usbip_net_set_keepalive(fd));
    EXPECT_EQ(0, usbip_net_enable_sockopt_timeout(fd));
    EXPECT_EQ(0, usbip_net_set_nodelay(fd));
    EXPECT_EQ(0, usbip_net_set_reuseaddr(fd));
    EXPECT_EQ(1, IntOption(fd, SOL_SOCKET, SO_KEEPALIVE));
    // Keepalive probing starts after 2 s idle, probes every 1 s, and gives up after 3 probes.
    EXPECT_EQ(2, IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(1, IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(3, IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT));
    EXPECT_EQ(1, IntOption(fd, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(1, IntOption(fd, SOL_SOCKET, SO_REUSEADDR));
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval timeout = {};
        socklen_t size = sizeof(timeout);
        EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, option, &timeout, &size));
        // Both the receive and the send timeout are 6 seconds.
        EXPECT_EQ(6, timeout.tv_sec);
    }
    EXPECT_EQ(0, usbip_net_disable_sockopt_timeout(fd));
    timeval timeout = {1, 1};
    socklen_t size = sizeof(timeout);
    EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size));
    // Disabling sets the timeout back to 0, meaning no limit, overwriting the {1, 1} preset.
    EXPECT_EQ(0, timeout.tv_sec);
    // SO_BINDTODEVICE needs privilege, so that step is checked only when running as root.
    if (geteuid() == 0) {
        EXPECT_EQ(0, usbip_net_bind_network_interface(fd, "lo"));
        char name[16] = {};
        socklen_t length = sizeof(name);
        EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length));
        EXPECT_STREQ("lo", name);
    }
    close(fd);
}

TEST(UsbipToolsPortTest, PortNumbersAreParsedWholeAndAtMost65535)
{
    const struct {
        const char* text;
        int result;
        const char* message;
    } cases[] = {
        {"x", -1, "usbip: error: port: could not parse 'x' as a decimal integer\n"},
        {"32x", -1, "usbip: error: port: garbage at end of '32x'\n"},
        {"65536", -1, "usbip: error: port: 65536 too high (max=65535)\n"},
        {"3241", 0, ""},
        {"3240", 0, ""},
    };
    for (const auto& c : cases) {
        int result = 1;
        const std::string out = StdoutOf([&] { result = usbip_setup_port_number(c.text); });
        EXPECT_EQ(c.result, result) << c.text;
        EXPECT_EQ(c.message, out) << c.text;
    }
    // The last successful parse, "3240", is what is left in the global port number and string.
    EXPECT_EQ(3240, usbip_port);
    EXPECT_STREQ("3240", usbip_port_string);
}

} // namespace

} // namespace UsbipToolsTestFile
