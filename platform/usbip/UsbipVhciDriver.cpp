/*
 * Keeps one process-wide vhci_driver built by open. Open reads nports, parses each line of status
 * after the header into a port record, and accepts the scan only when the parsed count equals
 * nports. The free-port lookup searches those records, so it reflects the ports as they were at
 * the last open. Attach and detach write text to the driver's attributes, and remote info comes
 * from the per-port record file rather than sysfs.
 */
#include "usbip/UsbipVhciDriver.h"

#include "usbip/UsbipSysfs.h"
#include "xp/DeviceRoot.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

usbip_vhci_driver* vhci_driver = nullptr;

namespace {

const char* const VHCI_PATH = "/sys/devices/platform/vhci_hcd.0";
const char* const RECORD_FORMAT = "/var/run/vhci_hcd/port%d";

// One port line: "hs  0000 004 000 00000000 000000 0-0". Every field is read with a width
// limit, so a damaged line cannot overrun the bus-id field.
bool ParsePortLine(const std::string& line, usbip_imported_device& idev)
{
    // Buffer sizes follow the scan widths: hub takes %2s plus its terminator, and busid takes %31s
    // plus its terminator.
    char hub[3] = {};
    int port = 0;
    unsigned status = 0;
    unsigned speed = 0;
    unsigned devid = 0;
    int sockfd = 0;
    char busid[SYSFS_BUS_ID_SIZE] = {};
    // A line missing any of the seven fields is skipped and does not count as a port.
    if (std::sscanf(line.c_str(), "%2s %d %u %u %x %d %31s", hub, &port, &status, &speed, &devid, &sockfd, busid) !=
        7) {
        return false;
    }
    std::memset(&idev, 0, sizeof(idev));
    // Any hub text other than "ss" is taken as the high-speed hub.
    idev.hub = std::strcmp(hub, "ss") == 0 ? HUB_SPEED_SUPER : HUB_SPEED_HIGH;
    idev.port = static_cast<uint8_t>(port);
    idev.status = status;
    idev.devid = devid;
    // devid holds the bus number in its upper 16 bits and the device number in its lower bits.
    // Example: 0x00010002 gives busnum 1 and devnum 2.
    idev.busnum = static_cast<uint8_t>(devid >> 16);
    idev.devnum = static_cast<uint8_t>(devid & 0xffff);
    idev.sockfd = sockfd;
    idev.udev.speed = speed;
    std::memcpy(idev.udev.busid, busid, sizeof(busid));
    return true;
}

int ScanPorts(usbip_vhci_driver& driver)
{
    std::string status;
    if (!Usbip::ReadSysfsAttribute(std::string(driver.hc_device_path) + "/status", status)) {
        return -1;
    }
    std::istringstream lines(status);
    std::string line;
    std::getline(lines, line); // the column header
    std::vector<usbip_imported_device> ports;
    while (std::getline(lines, line)) {
        usbip_imported_device idev;
        if (ParsePortLine(line, idev)) {
            ports.push_back(idev);
        }
    }
    // When the count differs from nports, the scan is refused and driver.idev is left unchanged.
    if (static_cast<int>(ports.size()) != driver.nports) {
        return -1;
    }
    driver.idev = ports;
    return 0;
}

int WriteAttribute(const char* name, const std::string& value)
{
    // Without an open driver there is no path to build, so the write fails with -1.
    if (vhci_driver == nullptr) {
        return -1;
    }
    const std::string path = std::string(vhci_driver->hc_device_path) + "/" + name;
    return write_sysfs_attribute(path.c_str(), value.c_str(), value.size());
}

bool Fits(const std::string& field, const char* buffer, size_t size)
{
    // The field must be strictly shorter than the buffer so the terminator fits.
    return buffer != nullptr && field.size() < size;
}

} // namespace

int usbip_vhci_driver_open()
{
    // The new driver is filled and scanned first; vhci_driver is replaced only after that
    // succeeds, and a failure deletes just the new object.
    auto* driver = new usbip_vhci_driver();
    std::snprintf(driver->hc_device_path, sizeof(driver->hc_device_path), "%s", VHCI_PATH);
    std::string nports;
    if (!Usbip::ReadSysfsAttribute(std::string(VHCI_PATH) + "/nports", nports)) {
        delete driver;
        return -1;
    }
    // atoi gives 0 for text that is not a number, and the next check refuses it.
    driver->nports = std::atoi(nports.c_str());
    if (driver->nports <= 0 || ScanPorts(*driver) != 0) {
        delete driver;
        return -1;
    }
    delete vhci_driver;
    vhci_driver = driver;
    return 0;
}

void usbip_vhci_driver_close()
{
    delete vhci_driver;
    vhci_driver = nullptr;
}

int usbip_vhci_get_free_port(uint32_t speed)
{
    if (vhci_driver == nullptr) {
        return -1;
    }
    // Only USB_SPEED_SUPER selects the super-speed hub; any other value, USB_SPEED_SUPER_PLUS
    // included, searches the high-speed hub.
    const hub_speed wanted = speed == USB_SPEED_SUPER ? HUB_SPEED_SUPER : HUB_SPEED_HIGH;
    for (const usbip_imported_device& idev : vhci_driver->idev) {
        if (idev.hub == wanted && idev.status == VDEV_ST_NULL) {
            return idev.port;
        }
    }
    return -1;
}

int usbip_vhci_attach_device(uint8_t port, int sockfd, uint8_t busnum, uint8_t devnum, uint32_t speed)
{
    // Example: busnum 1 and devnum 2 give devid 65538, so port 3, socket 7 and speed 3 write "3 7
    // 65538 3".
    const uint32_t devid = (static_cast<uint32_t>(busnum) << 16) | devnum;
    char value[64];
    std::snprintf(value, sizeof(value), "%u %d %u %u", port, sockfd, devid, speed);
    return WriteAttribute("attach", value);
}

int usbip_vhci_detach_device(uint8_t port)
{
    return WriteAttribute("detach", std::to_string(port));
}

int usbip_vhci_get_remote_info(uint8_t port, char* host, size_t host_len, char* busid, size_t busid_len, int* sockfd)
{
    char path[64];
    // Port 3 reads "/var/run/vhci_hcd/port3", resolved through the device root; only the first
    // line is used.
    std::snprintf(path, sizeof(path), RECORD_FORMAT, port);
    std::ifstream in(XP::DeviceRoot::Resolve(path));
    std::string line;
    if (!in || !std::getline(in, line)) {
        return -1;
    }
    std::istringstream fields(line);
    std::string hostText;
    std::string portText;
    std::string busIdText;
    int socket = -1;
    // A field longer than its buffer is refused whole rather than cut into another host or bus id.
    if (!(fields >> hostText >> portText >> busIdText >> socket) || !Fits(hostText, host, host_len) ||
        !Fits(busIdText, busid, busid_len)) {
        return -1;
    }
    // The copies include the terminator; Fits has already checked that it has room.
    std::memcpy(host, hostText.c_str(), hostText.size() + 1);
    std::memcpy(busid, busIdText.c_str(), busIdText.size() + 1);
    // The socket is optional, and a null sockfd skips it.
    if (sockfd != nullptr) {
        *sockfd = socket;
    }
    return 0;
}
