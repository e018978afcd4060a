/*
 * Lists the devices bound to usbip-host. It collects the bus-id links in the driver's sysfs
 * directory, then fills one exported-device record per device from that device's attributes under
 * /sys/bus/usb/devices, resolving every path through the device root. host_driver uses Refresh as
 * both open and refresh_device_list, so each call rebuilds the list from scratch.
 * usbip_export_device hands a socket to the kernel by writing it to the device's usbip_sockfd
 * attribute.
 */
#include "usbip/UsbipHostDriver.h"

#include "usbip/UsbipSysfs.h"
#include "xp/DeviceRoot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char* const HOST_DRIVER_DIR = "/sys/bus/usb/drivers/usbip-host";
const char* const DEVICES_DIR = "/sys/bus/usb/devices";

// A missing attribute gives 0, and so does text strtoul cannot parse. IDs and class codes are
// parsed in base 16 and counts in base 10.
unsigned long ReadNumber(const std::string& dir, const char* name, int base)
{
    std::string text;
    if (!Usbip::ReadSysfsAttribute(dir + "/" + name, text)) {
        return 0;
    }
    return std::strtoul(text.c_str(), nullptr, base);
}

// sysfs gives the speed in Mbit/s as text.
uint32_t SpeedFromText(const std::string& text)
{
    // A match needs the exact text, which works because ReadSysfsAttribute trims trailing newlines
    // and spaces. Both "10000" and "20000" map to USB_SPEED_SUPER_PLUS, and any other text gives
    // USB_SPEED_UNKNOWN.
    static const struct {
        const char* text;
        uint32_t speed;
    } SPEEDS[] = {
        {"1.5", USB_SPEED_LOW},           {"12", USB_SPEED_FULL},    {"480", USB_SPEED_HIGH},
        {"53.3-480", USB_SPEED_WIRELESS}, {"5000", USB_SPEED_SUPER}, {"10000", USB_SPEED_SUPER_PLUS},
        {"20000", USB_SPEED_SUPER_PLUS},
    };
    for (const auto& row : SPEEDS) {
        if (text == row.text) {
            return row.speed;
        }
    }
    return USB_SPEED_UNKNOWN;
}

// The device's real path as the kernel shows it, without the device root in front.
std::string DevicePath(const std::string& busId)
{
    // On failure, the unresolved "/sys/bus/usb/devices/<bus id>" is returned. Stripping the root
    // matters because usbip_export_device builds its attribute path from this value and
    // write_sysfs_attribute resolves it through the root again. Example: root "/tmp/r" and
    // "/tmp/r/sys/devices/x" give "/sys/devices/x".
    std::error_code error;
    const std::string root = XP::DeviceRoot::Get();
    std::string path =
        std::filesystem::canonical(XP::DeviceRoot::Resolve(std::string(DEVICES_DIR) + "/" + busId), error).string();
    if (error) {
        return std::string(DEVICES_DIR) + "/" + busId;
    }
    if (root != "/" && path.compare(0, root.size(), root) == 0) {
        path.erase(0, root.size());
    }
    return path;
}

bool ReadDevice(const std::string& busId, usbip_exported_device& edev)
{
    const std::string dir = std::string(DEVICES_DIR) + "/" + busId;
    std::string speed;
    // The speed attribute also works as a presence check: a bus id whose speed cannot be read is
    // left out of the list.
    if (!Usbip::ReadSysfsAttribute(dir + "/speed", speed)) {
        return false;
    }
    // Zeroing first gives 0 to every field not set below and NUL-terminates both strings; snprintf
    // cuts a longer path to fit its buffer.
    std::memset(&edev, 0, sizeof(edev));
    std::snprintf(edev.udev.path, sizeof(edev.udev.path), "%s", DevicePath(busId).c_str());
    std::snprintf(edev.udev.busid, sizeof(edev.udev.busid), "%s", busId.c_str());
    edev.udev.busnum = ReadNumber(dir, "busnum", 10);
    edev.udev.devnum = ReadNumber(dir, "devnum", 10);
    edev.udev.speed = SpeedFromText(speed);
    edev.udev.idVendor = ReadNumber(dir, "idVendor", 16);
    edev.udev.idProduct = ReadNumber(dir, "idProduct", 16);
    edev.udev.bcdDevice = ReadNumber(dir, "bcdDevice", 16);
    edev.udev.bDeviceClass = ReadNumber(dir, "bDeviceClass", 16);
    edev.udev.bDeviceSubClass = ReadNumber(dir, "bDeviceSubClass", 16);
    edev.udev.bDeviceProtocol = ReadNumber(dir, "bDeviceProtocol", 16);
    edev.udev.bConfigurationValue = ReadNumber(dir, "bConfigurationValue", 10);
    edev.udev.bNumConfigurations = ReadNumber(dir, "bNumConfigurations", 10);
    edev.udev.bNumInterfaces = ReadNumber(dir, "bNumInterfaces", 10);
    // With no readable usbip_status, status is 0, and usbip_export_device then refuses the device.
    edev.status = static_cast<int>(ReadNumber(dir, "usbip_status", 10));
    return true;
}

int Refresh(usbip_host_driver* hdriver)
{
    // The list is cleared before the directory is read, so a missing driver directory leaves an
    // empty list and returns -1.
    hdriver->edev_list.clear();
    hdriver->ndevs = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(XP::DeviceRoot::Resolve(HOST_DRIVER_DIR), error);
    if (error) {
        return -1;
    }
    std::vector<std::string> busIds;
    for (const auto& entry : it) {
        // The driver's directory lists its devices as links named by bus id, beside its attributes.
        if (entry.is_symlink(error) && entry.path().filename() != "module") {
            busIds.push_back(entry.path().filename().string());
        }
    }
    // Sorting gives edev_list its bus-id order whatever order the directory listed the entries in.
    std::sort(busIds.begin(), busIds.end());
    for (const std::string& busId : busIds) {
        usbip_exported_device edev;
        // A bus id of 32 or more characters would not fit busid with its terminator, so that
        // device is skipped.
        if (busId.size() < SYSFS_BUS_ID_SIZE && ReadDevice(busId, edev)) {
            hdriver->edev_list.push_back(edev);
        }
    }
    hdriver->ndevs = static_cast<int>(hdriver->edev_list.size());
    return 0;
}

void Close(usbip_host_driver* hdriver)
{
    hdriver->edev_list.clear();
    hdriver->ndevs = 0;
}

} // namespace

// Starts with no devices; open and refresh both run Refresh, and close runs Close.
usbip_host_driver host_driver = {0, {}, {Refresh, Close, Refresh}};

int usbip_export_device(usbip_exported_device* edev, int sockfd)
{
    // Only a device whose status is 1 can be exported.
    const int SDEV_ST_AVAILABLE = 1;
    if (edev == nullptr || edev->status != SDEV_ST_AVAILABLE) {
        return -1;
    }
    const std::string attribute = std::string(edev->udev.path) + "/usbip_sockfd";
    // The socket number goes as decimal text with a trailing newline; the result is
    // write_sysfs_attribute's 0 or -1.
    const std::string value = std::to_string(sockfd) + "\n";
    return write_sysfs_attribute(attribute.c_str(), value.c_str(), value.size());
}
