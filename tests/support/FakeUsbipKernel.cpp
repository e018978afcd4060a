/*
 * Emulates the sysfs side of the usbip kernel drivers for tests. The constructor builds a small
 * sysfs tree under XP::DeviceRoot and installs a write hook, so sysfs writes made through Usbip
 * land in Write. Write traces each one and routes it by path to driver, vhci or socket handling.
 * Driver binding is modelled as a pair of relative symlinks, and the vhci port table lives in
 * m_Ports and is rewritten to the status file after every change. State is guarded by m_Lock, and
 * the OnUnbind and OnAttach actions run after Write releases it.
 */
#include "FakeUsbipKernel.h"

#include "usbip/UsbipSysfs.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Hook paths arrive without the root prefix. These prefixes are matched against them, and m_Root
// is prepended only when touching real files.
const std::string DRIVERS = "/sys/bus/usb/drivers/";
const std::string DEVICES = "/sys/bus/usb/devices/";
const std::string VHCI = "/sys/devices/platform/vhci_hcd.0/";
const std::string HOST_BUS = "/sys/devices/platform/xhci-hcd.0/usb1/";
const std::string VHCI_BUS = "/sys/devices/platform/vhci_hcd.0/usb3/";

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Replaces any existing link and points it relative to its own directory, so the tree still
// resolves under whatever root is in use.
void Link(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    fs::remove(link, error);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Strips trailing newlines and NUL bytes so that "add 1-1" with or without a final newline is
// handled alike.
std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

} // namespace

// Empty attribute files are created so they exist for readers. The hook stays installed until the
// destructor clears it, so this object must outlive every sysfs write it is meant to see.
FakeUsbipKernel::FakeUsbipKernel(int vhciPorts) : m_Root(XP::DeviceRoot::Get()), m_Ports(vhciPorts)
{
    for (const char* driver : {"usbip-host", "usb"}) {
        for (const char* attribute : {"bind", "unbind", "match_busid", "rebind"}) {
            WriteText(m_Root + DRIVERS + driver + "/" + attribute, "");
        }
    }
    WriteText(m_Root + VHCI + "nports", std::to_string(vhciPorts) + "\n");
    WriteText(m_Root + VHCI + "attach", "");
    WriteText(m_Root + VHCI + "detach", "");
    WriteStatus();
    Usbip::SetSysfsWriteHook([this](const std::string& path, const std::string& value) { return Write(path, value); });
}

FakeUsbipKernel::~FakeUsbipKernel()
{
    Usbip::SetSysfsWriteHook({});
}

// Resolves the devices/ link to the real device directory; a missing device yields an empty
// string.
std::string FakeUsbipKernel::DeviceDir(const std::string& busId) const
{
    std::error_code error;
    return fs::canonical(m_Root + DEVICES + busId, error).string();
}

// Attributes are written under the host or vhci bus, each with a trailing newline, then linked
// from devices/. A non-empty driver is bound at once, under m_Lock as Dispatch would hold it.
void FakeUsbipKernel::AddDevice(const Device_t& device)
{
    const std::string dir = m_Root + (device.onVhci ? VHCI_BUS : HOST_BUS) + device.busId;
    const struct {
        const char* name;
        std::string value;
    } attributes[] = {
        {"busnum", std::to_string(device.busnum)},
        {"devnum", std::to_string(device.devnum)},
        {"speed", device.speed},
        {"idVendor", Hex4(device.idVendor)},
        {"idProduct", Hex4(device.idProduct)},
        {"bcdDevice", Hex4(device.bcdDevice)},
        {"bDeviceClass", device.deviceClass},
        {"bDeviceSubClass", "00"},
        {"bDeviceProtocol", "00"},
        {"bConfigurationValue", "1"},
        {"bNumConfigurations", "1"},
        {"bNumInterfaces", " 1"},
    };
    for (const auto& attribute : attributes) {
        WriteText(dir + "/" + attribute.name, attribute.value + "\n");
    }
    Link(m_Root + DEVICES + device.busId, dir);
    if (!device.driver.empty()) {
        std::lock_guard<std::mutex> lock(m_Lock);
        (void)Bind(device.busId, device.driver);
    }
}

std::string FakeUsbipKernel::DriverOf(const std::string& busId) const
{
    std::error_code error;
    const fs::path driver = fs::read_symlink(DeviceDir(busId) + "/driver", error);
    return error ? "" : driver.filename().string();
}

std::set<std::string> FakeUsbipKernel::MatchBusIds() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Match;
}

// Reads back the descriptor written to usbip_sockfd, or -1 when none was written.
int FakeUsbipKernel::ExportedSocket(const std::string& busId) const
{
    std::ifstream in(DeviceDir(busId) + "/usbip_sockfd");
    int socket = -1;
    return (in >> socket) ? socket : -1;
}

void FakeUsbipKernel::FailWrites(const std::string& pathSuffix)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FailSuffixes.push_back(pathSuffix);
}

void FakeUsbipKernel::SetBusyPorts(const std::set<int>& ports)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Busy = ports;
}

// Marks the port with status 6 and local bus id "3-<port+1>", as an attach would; at() throws for
// a port out of range.
void FakeUsbipKernel::OccupyPort(int port)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Ports.at(port).status = 6;
    m_Ports.at(port).localBusId = "3-" + std::to_string(port + 1);
    WriteStatus();
}

void FakeUsbipKernel::OnUnbind(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OnUnbind = std::move(action);
}

void FakeUsbipKernel::OnAttach(std::function<void(const Attach_t&)> action)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OnAttach = std::move(action);
}

std::vector<std::string> FakeUsbipKernel::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

// The value is traced and dispatched with trailing newlines removed. The action chosen by Dispatch
// runs after the lock is released, so it may call back into this object.
int FakeUsbipKernel::Write(const std::string& path, const std::string& value)
{
    std::function<void()> after;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Trace.push_back("W " + path + " " + Trim(value));
        result = Dispatch(path, Trim(value), after);
    }
    if (after) {
        after();
    }
    return result;
}

int FakeUsbipKernel::Dispatch(const std::string& path, const std::string& value, std::function<void()>& after)
{
    // A registered suffix fails every matching write with EIO before any other handling.
    for (const std::string& suffix : m_FailSuffixes) {
        if (EndsWith(path, suffix)) {
            errno = EIO;
            return -1;
        }
    }
    if (path.compare(0, DRIVERS.size(), DRIVERS) == 0) {
        const std::string rest = path.substr(DRIVERS.size());
        const size_t slash = rest.find('/');
        return DriverWrite(rest.substr(0, slash), rest.substr(slash + 1), value, after);
    }
    if (path.compare(0, VHCI.size(), VHCI) == 0) {
        return VhciWrite(path.substr(VHCI.size()), value, after);
    }
    // 13 is the length of "/usbip_sockfd". The write is accepted only when the device directory
    // exists; it records the descriptor and sets usbip_status to 2.
    if (EndsWith(path, "/usbip_sockfd") && fs::exists(m_Root + path.substr(0, path.size() - 13))) {
        WriteText(m_Root + path, value + "\n");
        WriteText(m_Root + path.substr(0, path.size() - 13) + "/usbip_status", "2\n");
        return 0;
    }
    errno = ENOENT;
    return -1;
}

int FakeUsbipKernel::DriverWrite(const std::string& driver, const std::string& attribute, const std::string& value,
                                 std::function<void()>& after)
{
    // Unbinding from usbip-host schedules the OnUnbind action even when the unbind itself fails.
    if (attribute == "unbind") {
        if (driver == "usbip-host") {
            after = m_OnUnbind;
        }
        return Unbind(value, driver);
    }
    // usbip-host binds only bus ids first added through match_busid; any other answers ENODEV.
    if (attribute == "bind") {
        if (driver == "usbip-host" && m_Match.count(value) == 0) {
            errno = ENODEV;
            return -1;
        }
        return Bind(value, driver);
    }
    if (attribute == "match_busid" && driver == "usbip-host") {
        // Values are "add <busid>" or "del <busid>", e.g. "add 1-1.2" gives busId "1-1.2".
        // Deleting a bus id not in the set falls through to EINVAL.
        const std::string busId = value.size() > 4 ? value.substr(4) : "";
        if (value.compare(0, 4, "add ") == 0 && !busId.empty()) {
            m_Match.insert(busId);
            return 0;
        }
        if (value.compare(0, 4, "del ") == 0 && m_Match.erase(busId) == 1) {
            return 0;
        }
    }
    // rebind hands a device back to the usb driver, and only when its bus id is no longer in the
    // match set.
    if (attribute == "rebind" && driver == "usbip-host" && m_Match.count(value) == 0) {
        return Bind(value, "usb");
    }
    errno = EINVAL;
    return -1;
}

// ENODEV for an unknown device, EBUSY when a driver link already exists. Binding to usbip-host
// also sets usbip_status to 1.
int FakeUsbipKernel::Bind(const std::string& busId, const std::string& driver)
{
    const std::string dir = DeviceDir(busId);
    if (dir.empty() || fs::is_symlink(dir + "/driver")) {
        errno = dir.empty() ? ENODEV : EBUSY;
        return -1;
    }
    Link(dir + "/driver", m_Root + DRIVERS + driver);
    Link(m_Root + DRIVERS + driver + "/" + busId, dir);
    if (driver == "usbip-host") {
        WriteText(dir + "/usbip_status", "1\n");
    }
    return 0;
}

// The device must be bound to exactly this driver. Unbinding removes the usbip status and socket
// files along with both links.
int FakeUsbipKernel::Unbind(const std::string& busId, const std::string& driver)
{
    const std::string dir = DeviceDir(busId);
    std::error_code error;
    if (dir.empty() || fs::read_symlink(dir + "/driver", error).filename() != driver) {
        errno = ENODEV;
        return -1;
    }
    fs::remove(dir + "/driver", error);
    fs::remove(m_Root + DRIVERS + driver + "/" + busId, error);
    fs::remove(dir + "/usbip_status", error);
    fs::remove(dir + "/usbip_sockfd", error);
    return 0;
}

// attach takes "port sockfd devid speed". The port must be in range, not in m_Busy and at status
// 4; it then becomes status 6 with local bus id "3-<port+1>", e.g. port 0 gives "3-1".
int FakeUsbipKernel::VhciWrite(const std::string& attribute, const std::string& value, std::function<void()>& after)
{
    std::istringstream fields(value);
    Attach_t attach;
    if (attribute == "attach" && (fields >> attach.port >> attach.sockfd >> attach.devid >> attach.speed) &&
        attach.port >= 0 && attach.port < static_cast<int>(m_Ports.size())) {
        Port_t& port = m_Ports[attach.port];
        if (m_Busy.count(attach.port) != 0 || port.status != 4) {
            errno = EBUSY;
            return -1;
        }
        attach.localBusId = "3-" + std::to_string(attach.port + 1);
        port = {6, attach.speed, attach.devid, attach.sockfd, attach.localBusId};
        WriteStatus();
        if (m_OnAttach) {
            after = [action = m_OnAttach, attach] { action(attach); };
        }
        return 0;
    }
    // detach takes a port number and resets any in-range port not at status 4.
    int number = -1;
    if (attribute == "detach" && (fields >> number) && number >= 0 && number < static_cast<int>(m_Ports.size()) &&
        m_Ports[number].status != 4) {
        m_Ports[number] = Port_t();
        WriteStatus();
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// Rewrites the whole status file. The first half of the ports is labelled hs and the rest ss; e.g.
// with 8 ports, 0-3 are hs and 4-7 are ss.
void FakeUsbipKernel::WriteStatus() const
{
    std::string text = "hub port sta spd dev      sockfd local_busid\n";
    for (size_t i = 0; i < m_Ports.size(); ++i) {
        const Port_t& port = m_Ports[i];
        char line[96];
        std::snprintf(line, sizeof(line), "%s  %04zu %03d %03u %08x %06d %s\n", i < m_Ports.size() / 2 ? "hs" : "ss", i,
                      port.status, port.speed, port.devid, port.sockfd, port.localBusId.c_str());
        text += line;
    }
    WriteText(m_Root + VHCI + "status", text);
}

} // namespace TestSupport
