/*
 * Turns fixture text and raw descriptor bytes into the structures tests use. ParseUsbFixture reads
 * sections line by line, collecting hex bytes into the device buffer or the newest configuration
 * buffer and string lines into the string map. LoadUsbFixture reads the file from the source tree
 * and hands its text over. ParseUsbConfig walks a configuration's descriptors, grouping alternate
 * settings into interfaces and endpoints into their setting, and puts every other descriptor into
 * the class-specific bytes of the level opened last. Reads past the end of the bytes give 0
 * through At and Le16 instead of failing.
 */
#include "support/UsbFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace TestSupport {

namespace {

constexpr uint8_t DT_CONFIG = 2;
constexpr uint8_t DT_INTERFACE = 4;
constexpr uint8_t DT_ENDPOINT = 5;
constexpr size_t CONFIG_HEADER = 9;
constexpr size_t INTERFACE_LENGTH = 9;
constexpr size_t ENDPOINT_LENGTH = 7;

// Gives 0 unless both bytes lie inside the vector, so a truncated descriptor reads as zero fields.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

uint8_t At(const std::vector<uint8_t>& b, size_t at)
{
    return at < b.size() ? b[at] : 0;
}

// Each blank-separated token must be a whole hex number no larger than 0xFF, so "1G" or "100"
// fails the line. Bytes already pushed from that line stay in out.
bool ReadHexLine(const std::string& line, std::vector<uint8_t>& out)
{
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(token, &used, 16);
        } catch (...) {
            return false;
        }
        if (used != token.size() || value > 0xFF) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Where the next class-specific bytes go while walking a configuration.
struct Walk_t {
    UsbConfigDescriptor_t* config;
    UsbInterfaceDescriptor_t* altsetting = nullptr;
    UsbEndpointDescriptor_t* endpoint = nullptr;

    // The innermost open level wins: the endpoint, then the alternate setting, then the
    // configuration itself.
    std::vector<uint8_t>& Extra()
    {
        if (endpoint != nullptr) {
            return endpoint->extra;
        }
        return altsetting != nullptr ? altsetting->extra : config->extra;
    }
};

void AddInterface(Walk_t& walk, const std::vector<uint8_t>& b, size_t at)
{
    UsbInterfaceDescriptor_t alt;
    alt.bInterfaceNumber = At(b, at + 2);
    alt.bAlternateSetting = At(b, at + 3);
    alt.bNumEndpoints = At(b, at + 4);
    alt.bInterfaceClass = At(b, at + 5);
    alt.bInterfaceSubClass = At(b, at + 6);
    alt.bInterfaceProtocol = At(b, at + 7);
    alt.iInterface = At(b, at + 8);
    auto& interfaces = walk.config->interfaces;
    // A new interface starts only when the number differs from the previous setting's, so settings
    // of one interface must be adjacent. A number that returns later opens a second entry.
    if (interfaces.empty() || interfaces.back().altsettings.front().bInterfaceNumber != alt.bInterfaceNumber) {
        interfaces.emplace_back();
    }
    interfaces.back().altsettings.push_back(alt);
    // Each push can move the elements of its vector, so the walk's pointers are re-aimed or
    // cleared right after every push.
    walk.altsetting = &interfaces.back().altsettings.back();
    // A new setting closes any open endpoint, so the class-specific bytes that follow attach to
    // the setting.
    walk.endpoint = nullptr;
}

void AddEndpoint(Walk_t& walk, const std::vector<uint8_t>& b, size_t at)
{
    UsbEndpointDescriptor_t ep;
    ep.bEndpointAddress = At(b, at + 2);
    ep.bmAttributes = At(b, at + 3);
    ep.wMaxPacketSize = Le16(b, at + 4);
    ep.bInterval = At(b, at + 6);
    // The caller checks that a setting is open before calling.
    walk.altsetting->endpoints.push_back(ep);
    walk.endpoint = &walk.altsetting->endpoints.back();
}

} // namespace

UsbFixture_t ParseUsbFixture(const std::string& text, const std::string& name)
{
    UsbFixture_t fixture;
    fixture.name = name;
    std::vector<uint8_t>* target = nullptr;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // String lines are matched before comments are stripped, so a "#" inside a string's text
        // stays part of it.
        if (line.rfind("[string ", 0) == 0) {
            const size_t close = line.find(']');
            // The index is the text between "[string " and "]", e.g. "[string 1] C-Media" gives
            // index 1 and the text "C-Media".
            const int index = std::stoi(line.substr(8, close - 8));
            const size_t start = line.find_first_not_of(' ', close + 1);
            fixture.strings[static_cast<uint8_t>(index)] = start == std::string::npos ? "" : line.substr(start);
            continue;
        }
        // Everything from "#" on is dropped, so a comment-only line becomes blank and is skipped.
        line = line.substr(0, line.find('#'));
        if (line.rfind("[device]", 0) == 0) {
            target = &fixture.device;
        } else if (line.rfind("[config]", 0) == 0) {
            fixture.configs.emplace_back();
            target = &fixture.configs.back();
        } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
            // Hex before any section header has no buffer to go to and fails the test; parsing
            // still continues to the last line.
            if (target == nullptr || !ReadHexLine(line, *target)) {
                ADD_FAILURE() << "usb fixture " << name << ": line " << number << " is not hex bytes of a section";
            }
        }
    }
    return fixture;
}

UsbFixture_t LoadUsbFixture(const std::string& name)
{
    const std::string path = std::string(SOLLWIND_SOURCE_DIR) + "/tests/data/usb/" + name + ".hex";
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "usb fixture missing: " << path;
        return {};
    }
    std::stringstream text;
    text << file.rdbuf();
    return ParseUsbFixture(text.str(), name);
}

UsbDeviceDescriptor_t ParseUsbDeviceDescriptor(const std::vector<uint8_t>& b)
{
    // Offsets follow the standard device descriptor; the two-byte fields at 2, 8, 10 and 12 are
    // bcdUSB, idVendor, idProduct and bcdDevice.
    return {At(b, 0),   At(b, 1),    Le16(b, 2),  At(b, 4),  At(b, 5),  At(b, 6),  At(b, 7),
            Le16(b, 8), Le16(b, 10), Le16(b, 12), At(b, 14), At(b, 15), At(b, 16), At(b, 17)};
}

bool ParseUsbConfig(const std::vector<uint8_t>& b, UsbConfigDescriptor_t& config)
{
    // Only the size and the type byte are checked; bLength is not.
    if (b.size() < CONFIG_HEADER || At(b, 1) != DT_CONFIG) {
        return false;
    }
    config = {};
    config.wTotalLength = Le16(b, 2);
    config.bNumInterfaces = At(b, 4);
    config.bConfigurationValue = At(b, 5);
    config.iConfiguration = At(b, 6);
    config.bmAttributes = At(b, 7);
    config.MaxPower = At(b, 8);
    // The walk stops at wTotalLength or at the end of the data, whichever comes first, e.g. a
    // header claiming 100 bytes over 80 bytes walks 80.
    const size_t size = std::min<size_t>(b.size(), config.wTotalLength);
    Walk_t walk{&config};
    // The walk starts right after the header, at its own bLength, normally 9.
    size_t at = At(b, 0);
    while (at + 2 <= size) {
        const size_t length = b[at];
        const uint8_t type = b[at + 1];
        // A length under 2 would never advance, and a descriptor running past size would overrun.
        // Either way, all remaining bytes go to the current level and the walk stops.
        if (length < 2 || at + length > size) {
            walk.Extra().insert(walk.Extra().end(), b.begin() + at, b.begin() + size);
            break;
        }
        // Interface or endpoint descriptors too short for their fields, and endpoints that come
        // before any interface, fall through to the class-specific bytes.
        if (type == DT_INTERFACE && length >= INTERFACE_LENGTH) {
            AddInterface(walk, b, at);
        } else if (type == DT_ENDPOINT && length >= ENDPOINT_LENGTH && walk.altsetting != nullptr) {
            AddEndpoint(walk, b, at);
        } else {
            walk.Extra().insert(walk.Extra().end(), b.begin() + at, b.begin() + at + length);
        }
        at += length;
    }
    return true;
}

} // namespace TestSupport
