#pragma once
// The context: a host context (its own, or the caller's) and, with its own, the thread that
// handles the host's events. The running flag is the only state the event thread shares.
#include "libuac/uac_context.h"

#include <atomic>
#include <memory>
#include <thread>

namespace uac {

class uac_context_impl : public uac_context, public std::enable_shared_from_this<uac_context_impl> {
public:
    // host null: opens a host context and starts the event thread (usb_exception when the host
    // library cannot start). Otherwise uses the caller's.
    explicit uac_context_impl(UsbHost* host);
    ~uac_context_impl() override;
    uac_context_impl(const uac_context_impl&) = delete;
    uac_context_impl& operator=(const uac_context_impl&) = delete;

    std::vector<std::shared_ptr<uac_device>> get_device_list() override;
    std::shared_ptr<uac_device_handle> wrap_sys_device(int fd) override;

    UsbHost& host() { return *m_host; }

private:
    void run_events();

    std::unique_ptr<UsbHost> m_own_host;
    UsbHost* m_host;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

} // namespace uac
