#pragma once
// The entry of the USB audio class library: a context lists the USB Audio Class 1.0 devices of
// the host and wraps devices the system opened. A context made without a host context of its own
// opens one and runs its event handling on a thread of its own until the context is destroyed
// (never destroy it on that thread). Errors are thrown (uac_exception.h).
#include <memory>
#include <vector>

class UsbHost;

namespace uac {

class uac_device;
class uac_device_handle;

class uac_context {
public:
    virtual ~uac_context() = default;
    // Every listed device the parser takes, in the host's order; devices it refuses are left out.
    virtual std::vector<std::shared_ptr<uac_device>> get_device_list() = 0;
    virtual std::shared_ptr<uac_device_handle> wrap_sys_device(int fd) = 0;

    // A context on a host context of its own, with its event thread; usb_exception when the
    // host library cannot start.
    static std::shared_ptr<uac_context> create();
    // A context on the caller's host context, whose events the caller handles; the host must
    // outlive the context and everything made from it.
    static std::shared_ptr<uac_context> create(UsbHost* host);
};

} // namespace uac
