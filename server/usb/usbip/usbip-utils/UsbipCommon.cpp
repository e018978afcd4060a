/*
 * Formats and routes the tools' messages and parses the USB/IP port. usbip_print sends debug and
 * info lines to the log and everything else to standard output, and usbip_setup_port_number sets
 * the port number and its text together.
 */
#include "usb/usbip/usbip-utils/UsbipCommon.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int usbip_port = 3240;
char usbip_port_string[16] = "3240";

void usbip_print(const char* level, const char* file, int line, const char* function, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Some messages carry their own line end; every message ends in exactly one.
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[length - 1] = '\0';
    }
    const bool chatter = std::strcmp(level, "debug") == 0 || std::strcmp(level, "info") == 0;
    if (chatter) {
        // Progress of the tools inside the server is no business of the terminal's.
        log4cpp::Category::getInstance("sw.usbip").debug("%s", text);
        return;
    }
    if (file != nullptr) {
        // Only the file's base name is printed, so "a/b/UsbipDaemon.cpp" shows as
        // "UsbipDaemon.cpp".
        const char* base = std::strrchr(file, '/');
        std::printf("usbip: %s: %s:%d:[%s] %s\n", level, base != nullptr ? base + 1 : file, line, function, text);
    } else {
        std::printf("usbip: %s: %s\n", level, text);
    }
    std::fflush(stdout);
}

int usbip_setup_port_number(const char* arg)
{
    const int PORT_MAX = 65535;
    char* end = nullptr;
    // errno is cleared so that an ERANGE left by earlier code is not taken for an overflow here.
    errno = 0;
    const unsigned long port = std::strtoul(arg, &end, 10);
    if (end == arg) {
        usbip_err("port: could not parse '%s' as a decimal integer\n", arg);
        return -1;
    }
    if (*end != '\0') {
        usbip_err("port: garbage at end of '%s'\n", arg);
        return -1;
    }
    // strtoul turns "-1" into a huge value without setting ERANGE, so the limit check catches it
    // too. "70000" fails here; "3240x" already failed above.
    if (errno == ERANGE || port > static_cast<unsigned long>(PORT_MAX)) {
        usbip_err("port: %s too high (max=%d)\n", arg, PORT_MAX);
        return -1;
    }
    usbip_port = static_cast<int>(port);
    std::snprintf(usbip_port_string, sizeof(usbip_port_string), "%lu", port);
    return 0;
}

bool usbip_busid_chars_valid(const char* busid)
{
    static const char* const BUS_ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:_";
    // strspn counts the leading characters that belong to the set, and the text passes only if
    // that run reaches the terminator: "1-1.2" gives 5 and busid[5] is the end, while "1-1/2"
    // stops at 3.
    return busid != nullptr && busid[std::strspn(busid, BUS_ID_CHARS)] == '\0';
}
