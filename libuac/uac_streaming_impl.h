#pragma once
// One capture of an audio streaming alternate setting: the interface is claimed for the handle's
// life; start selects the setting and keeps 16 isochronous transfers in flight, each resubmitted
// from its completion on the context's event thread; stop cancels them and waits until every one
// has come back. The active count is guarded by the handle's mutex; the running flag is atomic;
// the channel-swap count is touched only by completions. Failures throw (uac_exception.h and the
// standard exceptions) and leave the handle stopped.
#include "libuac/uac_parser.h"
#include "libuac/uac_streaming.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class UsbHostHandle;
class UsbHostTransfer;

namespace uac {

class uac_device_handle_impl;

class uac_stream_handle_impl : public uac_stream_handle {
public:
    static constexpr int TRANSFER_COUNT = 16;

    // Claims the streaming interface (usb_exception when refused).
    uac_stream_handle_impl(std::shared_ptr<uac_device_handle_impl> device_handle, std::shared_ptr<UsbHostHandle> host,
                           uint8_t interface_number, const uac_altsetting& altsetting, bool channel_quirk);
    ~uac_stream_handle_impl() override;
    uac_stream_handle_impl(const uac_stream_handle_impl&) = delete;
    uac_stream_handle_impl& operator=(const uac_stream_handle_impl&) = delete;

    void stop() override;
    void set_sampling_rate(uint32_t rate) override;
    // Each transfer carries burst packets of the endpoint's maximum size.
    void start(uac_stream_callback callback, int burst);
    void set_sampling_freq(uint32_t rate);
    uint32_t get_sampling_freq();
    bool is_running() const { return m_running.load(); }

private:
    // The format's first listed rate, or the top of a continuous range, which lists none.
    uint32_t default_rate() const;
    int submit_transfers(int burst);
    void on_transfer(UsbHostTransfer& transfer);
    void deliver_packets(UsbHostTransfer& transfer);
    void drop_transfer();

    std::shared_ptr<uac_device_handle_impl> m_device_handle;
    std::shared_ptr<UsbHostHandle> m_host;
    uac_altsetting m_altsetting;
    uint8_t m_interface_number;
    uac_stream_callback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int32_t m_active_transfers = 0;
    int32_t m_swap_bytes = 0;
    uint32_t m_rate = 0;
    std::atomic<bool> m_running{false};
    std::vector<std::unique_ptr<UsbHostTransfer>> m_transfers;
};

} // namespace uac
