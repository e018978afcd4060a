#pragma once
// The export side's constants, its device records and the resource budget over them. UsbIpServer
// derives from this class, so the names read as UsbIpServer::Device_t and
// UsbIpServer::USBIP_RESOURCE_SCORE; they live apart so that the budget can be checked without
// the server's threads and seams. Plain values and pure functions: the server holds its device
// lock around every call that takes its device map or score total.
#include "usb/UsbDeviceTypes.h"
#include "xp/CSchedule.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class UsbIpServerTypes {
public:
    // The scores of all offered devices together may not exceed this.
    static constexpr uint8_t USBIP_RESOURCE_SCORE = 5;
    // Bind failures of one device in a row beyond which the USB/IP modules are reloaded.
    static constexpr uint32_t USBIP_FAILURE_LIMIT = 5;
    static constexpr uint32_t USB_VBUS_TURN_OFF_MS = 1000;
    // How long a device the kernel added may take until libusb reports it.
    static constexpr uint32_t USB_ENUMERATION_TIMEOUT_MS = 5000;
    static constexpr uint32_t USB_VBUS_MIO_NUM = 16;
    // Defined for one model family; every VBUS switch uses USB_VBUS_MIO_NUM.
    static constexpr uint32_t RKTX2D_4D_USB_VBUS_MIO_NUM = 9;
    static constexpr uint32_t MSG_ENQUEUE_WAIT_MS = 400;
    static constexpr size_t NOTIFY_QUEUE_SIZE = 16;
    // Power cycles in a row for one bus id whose strings did not read, after which it is
    // published with empty strings so that one broken device does not keep the others down.
    static constexpr uint32_t STRING_READ_RESET_LIMIT = 3;

    // Pairing channel timing.
    static constexpr uint32_t MAIN_LOOP_TICK_MS = 1000;
    static constexpr uint32_t DISABLED_POLL_MS = 500;
    static constexpr uint32_t HEARTBEAT_MISS_LIMIT = 8;
    static constexpr uint32_t CONNECT_TIMEOUT_MS = 2000;
    static constexpr uint32_t SETTINGS_CLOSE_DELAY_MS = 200;
    static constexpr uint32_t SETTINGS_OPEN_DELAY_MS = 220;
    static constexpr uint32_t MODULE_RESET_DELAY_MS = 100;
    // USB/IP daemon: wait for a connection, and retry of a failed set-up.
    static constexpr uint32_t DAEMON_ACCEPT_WAIT_MS = 2000;
    static constexpr uint32_t DAEMON_RETRY_MS = 2000;

    // usbipserverConnectStatus.
    enum ConnectStatus_e { CONNECT_STATUS_CONNECTED = 1, CONNECT_STATUS_NOT_CONNECTED = 2 };

    struct Device_t {
        // Within the budget (or switched on by a client) and to be exported.
        bool offered = false;
        // Bound to usbip-host.
        bool bound = false;
        // The USB/IP connection carrying the device to the partner, -1 when none.
        int socket = -1;
        uint8_t busNumber = 0;
        uint8_t deviceAddress = 0;
        std::string busId;
        UsbDeviceId_t id;
        uint8_t score = 0;
        // Bind attempts that failed in a row.
        uint32_t bindFailures = 0;
    };
    // Ordered by bus id as text: the order of announcements and of the budget walk.
    using DeviceMap_t = std::map<std::string, Device_t>;

    // A device the kernel has added and libusb has not yet reported.
    struct EarlyDevice_t {
        // The kernel name, equal to the bus id.
        std::string name;
        // Milliseconds of the kernel event.
        uint64_t time = 0;
        // The pending enumeration time-out.
        XP::CSchedule::CEvent timeout;
    };
    using EarlyDeviceMap_t = std::map<std::string, EarlyDevice_t>;

    // Power cycles in a row, by bus id, that a device's unreadable strings caused. Kept apart
    // from the device map, which a power cycle empties.
    using StringResetMap_t = std::map<std::string, uint32_t>;

    struct BudgetCheck_t {
        // The total was already above USBIP_RESOURCE_SCORE - 1: nothing was looked at.
        bool maximumReached = false;
        // For each waiting device that did not fit, the total it would have needed.
        std::vector<unsigned> refusedSums;
        // The score total after the walk.
        unsigned total = 0;
    };

    // Offers waiting devices in bus-id order while the score total leaves room, adding their
    // scores to scoreTotal; a device that does not fit is skipped and a later smaller one may
    // still be offered. The caller logs from the result.
    static BudgetCheck_t OfferWithinBudget(DeviceMap_t& devices, uint8_t& scoreTotal);
    // The score total after an offered device of this score leaves; never below 0, since a
    // device a client switched on was offered without adding its score.
    static uint8_t GiveBackScore(uint8_t scoreTotal, uint8_t score);

    // The strings of an arriving device did not read: true when the port is to be power-cycled
    // (counted for this bus id), false once STRING_READ_RESET_LIMIT cycles in a row have not
    // helped, when the device is to be published with empty strings (its count starts again).
    static bool ResetForUnreadStrings(StringResetMap_t& resets, const std::string& busId);
    // The strings of an arriving device did read: its count starts again.
    static void StringsRead(StringResetMap_t& resets, const std::string& busId);
};
