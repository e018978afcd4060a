#pragma once
// What the USB/IP tools share: the port both sides use, and their messages: errors printed on
// standard output as "usbip: <level>: <text>", debug and info lines (their progress) on the log
// category "sw.usbip" at debug level. Callable from any thread; the port is fixed before threads
// start.
#include <cstdarg>

extern int usbip_port;             // 3240
extern char usbip_port_string[16]; // "3240"

// Makes a decimal port number of at most 65535 the port and its text: 0, or -1 after an error
// message with the input left as it was.
int usbip_setup_port_number(const char* arg);

// Whether the text holds nothing but the characters of the kernel's bus ids ("1-1.2",
// "3-1:1.0"); the empty text does. Length is the caller's matter.
bool usbip_busid_chars_valid(const char* busid);

void usbip_print(const char* level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define usbip_err(...) usbip_print("error", nullptr, 0, nullptr, __VA_ARGS__)
#define usbip_info(...) usbip_print("info", nullptr, 0, nullptr, __VA_ARGS__)
#define usbip_dbg(...) usbip_print("debug", __FILE__, __LINE__, __func__, __VA_ARGS__)
