/*
 * Moves USB devices between their own drivers and usbip-host through writes to sysfs attributes.
 * Binding looks the device up with FindUsbDevice, refuses devices that sit behind vhci_hcd and
 * releases the current driver with unbind_other. It then adds the bus id to usbip-host's
 * match_busid and writes it to bind, deleting the match entry again if bind fails. Unbinding goes
 * the reverse way: unbind from usbip-host, delete the match entry, then write the bus id to
 * rebind.
 */
#include "usb/usbip/usbip-utils/UsbipHost.h"

#include "usb/usbip/usbip-utils/UsbipCommon.h"
#include "usbip/UsbipDevice.h"
#include "usbip/UsbipSysfs.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

const char* const USBIP_HOST_DRV_NAME = "usbip-host";
const char* const VHCI_DRV_NAME = "vhci_hcd";
const char* const DEVICES_DIR = "/sys/bus/usb/devices";
const char* const HUB_CLASS = "09";

enum Unbind_e { UNBIND_ST_OK, UNBIND_ST_USBIP_HOST, UNBIND_ST_FAILED };

// Bus ids come from the kernel's own names ("1-1.2", "3-1:1.0"); anything else, above all a
// path separator or a dot-only name, could lead a lookup or a write outside sysfs.
bool IsBusIdSafe(const std::string& busId)
{
    // The length limit leaves room for a terminator in SYSFS_BUS_ID_SIZE buffers. "." and ".."
    // contain nothing but dots and are refused.
    if (busId.empty() || busId.size() >= SYSFS_BUS_ID_SIZE || busId.find_first_not_of(".") == std::string::npos) {
        return false;
    }
    return usbip_busid_chars_valid(busId.c_str());
}

std::string DriverAttribute(const std::string& driver, const char* attribute)
{
    char path[SYSFS_PATH_MAX];
    // For driver "usbip-host" and attribute "bind" this gives
    // "/sys/bus/usb/drivers/usbip-host/bind", cut at SYSFS_PATH_MAX - 1 characters.
    std::snprintf(path, sizeof(path), "%s/%s/%s/%s/%s/%s", "/sys", "bus", "usb", "drivers", driver.c_str(), attribute);
    return path;
}

int WriteDriverAttribute(const char* driver, const char* attribute, const std::string& value)
{
    const std::string path = DriverAttribute(driver, attribute);
    return write_sysfs_attribute(path.c_str(), value.c_str(), value.size());
}

Unbind_e unbind_other(const std::string& busId, const UsbipUtils::SysfsDevice_t& device)
{
    std::string deviceClass;
    // An unreadable class counts as failure, so nothing is unbound.
    if (!Usbip::ReadSysfsAttribute(std::string(DEVICES_DIR) + "/" + busId + "/bDeviceClass", deviceClass)) {
        return UNBIND_ST_FAILED;
    }
    // A hub carries the devices behind it; releasing it would take them all away.
    if (deviceClass == HUB_CLASS) {
        return UNBIND_ST_FAILED;
    }
    if (device.driver.empty()) {
        return UNBIND_ST_OK;
    }
    // This is a prefix test: any driver name that starts with "usbip-host" is reported as already
    // bound.
    if (device.driver.compare(0, std::strlen(USBIP_HOST_DRV_NAME), USBIP_HOST_DRV_NAME) == 0) {
        return UNBIND_ST_USBIP_HOST;
    }
    const std::string path = DriverAttribute(device.driver, "unbind");
    if (write_sysfs_attribute(path.c_str(), busId.c_str(), busId.size()) < 0) {
        usbip_err("error unbinding device %s from driver", busId.c_str());
        return UNBIND_ST_FAILED;
    }
    return UNBIND_ST_OK;
}

} // namespace

namespace UsbipUtils {

bool FindUsbDevice(const std::string& busId, SysfsDevice_t& device)
{
    if (!IsBusIdSafe(busId)) {
        return false;
    }
    // canonical follows the device link to the real directory and fails when the bus id names
    // nothing.
    const std::string link = XP::DeviceRoot::Resolve(std::string(DEVICES_DIR) + "/" + busId);
    std::error_code error;
    std::string path = std::filesystem::canonical(link, error).string();
    if (error) {
        return false;
    }
    const std::string root = XP::DeviceRoot::Get();
    // The root prefix is stripped so the path reads as the kernel names it: with root "/mnt/r",
    // "/mnt/r/sys/devices/..." becomes "/sys/devices/...". A root of "/" is left alone, since
    // stripping it would drop the leading slash.
    if (root != "/" && path.compare(0, root.size(), root) == 0) {
        path.erase(0, root.size());
    }
    device.path = path;
    device.driver.clear();
    // A missing driver link is no error; driver just stays empty.
    const std::filesystem::path driver = std::filesystem::read_symlink(link + "/driver", error);
    if (!error) {
        device.driver = driver.filename().string();
    }
    return true;
}

} // namespace UsbipUtils

int modify_match_busid(const char* busid, int add)
{
    // Leaves room for "add " or "del " (4 characters), a bus id of at most SYSFS_BUS_ID_SIZE - 1
    // characters as FindUsbDevice accepts it, and the terminator.
    char command[SYSFS_BUS_ID_SIZE + 4];
    std::snprintf(command, sizeof(command), "%s %s", add ? "add" : "del", busid);
    if (WriteDriverAttribute(USBIP_HOST_DRV_NAME, "match_busid", command) < 0) {
        usbip_dbg("failed to write match_busid: %s", std::strerror(errno));
        return -1;
    }
    return 0;
}

int usbip_bind_device(const char* busid)
{
    UsbipUtils::SysfsDevice_t device;
    if (!UsbipUtils::FindUsbDevice(busid, device)) {
        usbip_err("device with the specified bus ID does not exist");
        return -1;
    }
    // A path through vhci_hcd means the device is itself imported, and exporting it again would
    // loop.
    if (device.path.find(VHCI_DRV_NAME) != std::string::npos) {
        usbip_err("bind loop detected: device: %s is attached to %s\n", device.path.c_str(), VHCI_DRV_NAME);
        return -1;
    }
    const Unbind_e released = unbind_other(busid, device);
    if (released == UNBIND_ST_FAILED) {
        usbip_err("could not unbind driver from device on busid %s", busid);
        return -1;
    }
    if (released == UNBIND_ST_USBIP_HOST) {
        usbip_err("device on busid %s is already bound to %s", busid, USBIP_HOST_DRV_NAME);
        return -1;
    }
    if (modify_match_busid(busid, 1) < 0) {
        usbip_err("unable to bind device on %s", busid);
        return -1;
    }
    if (WriteDriverAttribute(USBIP_HOST_DRV_NAME, "bind", busid) < 0) {
        usbip_err("error binding device %s to driver: %s", busid, std::strerror(errno));
        usbip_err("could not bind device to %s", USBIP_HOST_DRV_NAME);
        (void)modify_match_busid(busid, 0);
        return -1;
    }
    usbip_info("bind device on busid %s: complete", busid);
    return 0;
}

int usbip_unbind_device(const char* busid)
{
    UsbipUtils::SysfsDevice_t device;
    if (!UsbipUtils::FindUsbDevice(busid, device)) {
        usbip_err("device with the specified bus ID does not exist");
        return -1;
    }
    // This is an exact match, unlike the prefix test in unbind_other.
    if (device.driver != USBIP_HOST_DRV_NAME) {
        usbip_err("device is not bound to usbip-host driver");
        return -1;
    }
    if (WriteDriverAttribute(USBIP_HOST_DRV_NAME, "unbind", busid) < 0) {
        usbip_err("error unbinding device %s from driver", busid);
        return -1;
    }
    if (modify_match_busid(busid, 0) < 0) {
        usbip_err("unable to unbind device on %s", busid);
        return -1;
    }
    if (WriteDriverAttribute(USBIP_HOST_DRV_NAME, "rebind", busid) < 0) {
        usbip_err("error rebinding");
        return -1;
    }
    usbip_info("unbind device on busid %s: complete", busid);
    return 0;
}
