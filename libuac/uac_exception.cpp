/*
 * Builds the message text of the library's exceptions once, at construction, so what() only
 * returns the stored text.
 */
#include "libuac/uac_exception.h"

#include "usbhost/UsbHost.h"

#include <cstdarg>
#include <cstdio>

namespace uac {

usb_exception_impl::usb_exception_impl(const std::string& context, int code)
    : m_code(code),
      m_message(context + " " + UsbHost::ErrorName(code))
{
}

const char* usb_exception_impl::what() const noexcept
{
    return m_message.c_str();
}

int usb_exception_impl::code() const noexcept
{
    return m_code;
}

uac_exception::uac_exception(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Formatted text longer than 511 characters is cut off, because vsnprintf stops at the buffer
    // size and terminates the text.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    m_message = text;
}

const char* uac_exception::what() const noexcept
{
    return m_message.c_str();
}

invalid_device_exception::invalid_device_exception() : uac_exception("%s", "Invalid device")
{
}

} // namespace uac
