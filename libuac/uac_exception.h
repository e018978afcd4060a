#pragma once
// The errors of the USB audio class library. It throws them from any call that reaches a device
// or its descriptors; a failed call leaves the objects it was called on as they were.
//   usb_exception            a host (libusb) call failed: context text, blank, the code's name
//   uac_exception            the descriptors break a rule the parser relies on
//   invalid_device_exception no usable audio control interface ("Invalid device")
#include <exception>
#include <string>

namespace uac {

class usb_exception : public std::exception {
public:
    ~usb_exception() override = default;
    const char* what() const noexcept override = 0;
    // The host library's error code.
    virtual int code() const noexcept = 0;
};

class usb_exception_impl : public usb_exception {
public:
    usb_exception_impl(const std::string& context, int code);
    const char* what() const noexcept override;
    int code() const noexcept override;

private:
    int m_code;
    std::string m_message;
};

class uac_exception : public std::exception {
public:
    explicit uac_exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override;

private:
    std::string m_message;
};

class invalid_device_exception : public uac_exception {
public:
    invalid_device_exception();
};

} // namespace uac
