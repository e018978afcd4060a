/*
 * Runs one isochronous capture on the host handle. The constructor claims the streaming interface
 * and picks a default rate. start sends the rate when the endpoint has the control, selects the
 * alternate setting and submits up to TRANSFER_COUNT transfers, whose completions pass each good
 * packet to the callback and resubmit while running. The active count starts at TRANSFER_COUNT and
 * falls by one for each failed submission and each transfer that ends, and stop waits for it to
 * reach zero before freeing the transfers. The destructor stops the capture and then releases the
 * interface.
 */
#include "libuac/uac_streaming_impl.h"

#include "libuac/uac_device_handle_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostHandle.h"
#include "usbhost/UsbHostTransfer.h"

#include <algorithm>
#include <stdexcept>

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_streaming";

// clang-format off
// Sampling frequency control of an isochronous endpoint (audio class 1.0, endpoint requests).
constexpr uint8_t  REQUEST_TYPE_SET_ENDPOINT = 0x22;
constexpr uint8_t  REQUEST_TYPE_GET_ENDPOINT = 0xA2;
constexpr uint8_t  SET_CUR                   = 0x01;
constexpr uint8_t  GET_CUR                   = 0x81;
constexpr uint16_t SAMPLING_FREQ_CONTROL     = 0x0100;
// The frequency travels as three little-endian bytes.
constexpr uint16_t FREQUENCY_BYTES           = 3;
constexpr uint8_t  EP_SAMPLING_FREQ_CONTROL  = 0x01; // bmAttributes of EP_GENERAL
// Per isochronous transfer; a transfer that times out is resubmitted, not ended.
constexpr unsigned TRANSFER_TIMEOUT_MS       = 1000;
// clang-format on

} // namespace

uac_stream_handle_impl::uac_stream_handle_impl(std::shared_ptr<uac_device_handle_impl> device_handle,
                                               std::shared_ptr<UsbHostHandle> host, uint8_t interface_number,
                                               const uac_altsetting& altsetting, bool channel_quirk)
    : m_device_handle(std::move(device_handle)),
      m_host(std::move(host)),
      m_altsetting(altsetting),
      m_interface_number(interface_number)
{
    UAC_TRACE("claim AS intf(%d)", m_interface_number);
    const int result = m_host->ClaimInterface(m_interface_number);
    if (result < 0) {
        throw usb_exception_impl("libusb_claim_interface()", result);
    }
    // Kept until set_sampling_rate replaces it; only start sends it to the device.
    m_rate = default_rate();
    // With the quirk this counts the bytes still to drop from the start of the capture, one
    // subframe; 0 disables dropping.
    m_swap_bytes = channel_quirk ? m_altsetting.format.bSubframeSize : 0;
}

uac_stream_handle_impl::~uac_stream_handle_impl()
{
    // Stopping first means no completion touches the handle while the interface is released; a
    // release error is only traced, never thrown.
    stop();
    UAC_TRACE("Destroy stream handle and release intf(%d)", m_interface_number);
    const int result = m_host->ReleaseInterface(m_interface_number);
    if (result < 0) {
        UAC_TRACE("Got error when releasing a stream: %s", UsbHost::ErrorName(result));
    }
}

uint32_t uac_stream_handle_impl::default_rate() const
{
    const uac_format_type& format = m_altsetting.format;
    if (!format.tSamFreq.empty()) {
        return format.tSamFreq.front();
    }
    return format.tUpperSamFreq;
}

void uac_stream_handle_impl::set_sampling_rate(uint32_t rate)
{
    // 0 restores the default, so a format with dwSamplingRate 0 still requests a real rate.
    m_rate = rate == 0 ? default_rate() : rate;
}

void uac_stream_handle_impl::set_sampling_freq(uint32_t rate)
{
    UAC_TRACE("set_sampling_freq (%d)", static_cast<int>(rate));
    // 48000 (0x00BB80) goes out as 0x80, 0xBB, 0x00; bits above the 24th are lost.
    uint8_t data[FREQUENCY_BYTES] = {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                                     static_cast<uint8_t>(rate >> 16)};
    const int result = m_host->ControlTransfer(
        {REQUEST_TYPE_SET_ENDPOINT, SET_CUR, SAMPLING_FREQ_CONTROL, m_altsetting.bEndpointAddress}, data,
        FREQUENCY_BYTES, 0);
    if (result < 0) {
        throw usb_exception_impl("set_sampling_freq()", result);
    }
}

uint32_t uac_stream_handle_impl::get_sampling_freq()
{
    uint8_t data[FREQUENCY_BYTES] = {};
    const int result = m_host->ControlTransfer(
        {REQUEST_TYPE_GET_ENDPOINT, GET_CUR, SAMPLING_FREQ_CONTROL, m_altsetting.bEndpointAddress}, data,
        FREQUENCY_BYTES, 0);
    if (result < 0) {
        throw usb_exception_impl("get_sampling_freq()", result);
    }
    // Reassembles the same three bytes, low byte first.
    const uint32_t rate = data[0] | (data[1] << 8) | (static_cast<uint32_t>(data[2]) << 16);
    UAC_TRACE("get_sampling_freq (%d)", static_cast<int>(rate));
    return rate;
}

void uac_stream_handle_impl::start(uac_stream_callback callback, int burst)
{
    m_callback = std::move(callback);
    // Bytes per transfer, only traced: 192-byte packets with burst 4 make 768.
    const int total = m_altsetting.wMaxPacketSize * burst;
    UAC_TRACE("configure iso packets: wMaxPacketSize=%d, total_size=%d", m_altsetting.wMaxPacketSize, total);
    // Without this control the endpoint is never told m_rate.
    if ((m_altsetting.bmAttributes & EP_SAMPLING_FREQ_CONTROL) != 0) {
        set_sampling_freq(m_rate);
    }
    UAC_TRACE("set_altsetting %d at intf(%d) ep 0x%x", m_altsetting.bAlternateSetting, m_interface_number,
              m_altsetting.bEndpointAddress);
    // This failure, or one in set_sampling_freq, throws before m_running is set, so the handle
    // stays stopped.
    const int result = m_host->SetAltSetting(m_interface_number, m_altsetting.bAlternateSetting);
    if (result < 0) {
        throw usb_exception_impl("libusb_set_interface_alt_setting()", result);
    }
    // Running before the first submission: a transfer completing at once must be resubmitted,
    // not taken for one that stop interrupted.
    m_running = true;
    // Only a total failure undoes the start; if some transfers went out, capture runs with fewer.
    if (submit_transfers(burst) == 0) {
        m_running = false;
        (void)m_host->SetAltSetting(m_interface_number, 0);
        throw std::runtime_error("No transfers submitted!");
    }
}

int uac_stream_handle_impl::submit_transfers(int burst)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set to the full count before the first submission, so a transfer that ends early cannot
        // push the count below the number still in flight; each failed submission takes one back.
        m_active_transfers = TRANSFER_COUNT;
    }
    int submitted = 0;
    for (int i = 0; i < TRANSFER_COUNT; ++i) {
        std::unique_ptr<UsbHostTransfer> transfer = m_host->AllocIsoTransfer(
            m_altsetting.bEndpointAddress, static_cast<size_t>(burst), m_altsetting.wMaxPacketSize, TRANSFER_TIMEOUT_MS,
            [this](UsbHostTransfer& done) { on_transfer(done); });
        // A failed allocation takes the same path as a refused submission.
        int result = USB_HOST_ERROR_NO_MEM;
        if (transfer) {
            transfer->SetPacketLengths(m_altsetting.wMaxPacketSize);
            // The list is the caller thread's alone (completions never touch it), so no lock is
            // held while the host submits.
            m_transfers.push_back(std::move(transfer));
            result = m_transfers.back()->Submit();
            if (result < 0) {
                // m_transfers keeps only submitted transfers, the ones stop cancels and waits for.
                m_transfers.pop_back();
            }
        }
        UAC_TRACE("submit transfer %d... %s", i, UsbHost::ErrorName(result));
        if (result < 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_active_transfers;
        } else {
            ++submitted;
        }
    }
    return submitted;
}

void uac_stream_handle_impl::on_transfer(UsbHostTransfer& transfer)
{
    const UsbTransferStatus_e status = transfer.Status();
    // Any other status ends this transfer: it is counted out and not resubmitted.
    if (status != USB_TRANSFER_COMPLETED && status != USB_TRANSFER_TIMED_OUT) {
        UAC_TRACE("finish transfer due to %s", UsbHost::TransferStatusName(status));
        drop_transfer();
        return;
    }
    // A timed-out transfer delivers nothing but is still resubmitted.
    if (status == USB_TRANSFER_COMPLETED) {
        deliver_packets(transfer);
    }
    // Once stop has cleared m_running, a completion is counted out instead of resubmitted, which
    // lets stop's wait end; a failed resubmission is counted out too.
    const int result = m_running ? transfer.Submit() : USB_HOST_ERROR_INTERRUPTED;
    if (result != 0) {
        UAC_TRACE("on time out: submit transfer... %s", UsbHost::ErrorName(result));
        drop_transfer();
    }
}

void uac_stream_handle_impl::deliver_packets(UsbHostTransfer& transfer)
{
    for (size_t packet = 0; packet < transfer.PacketCount(); ++packet) {
        size_t length = transfer.PacketActualLength(packet);
        // Failed or empty packets never reach the callback and use up none of the bytes to drop.
        if (transfer.PacketStatus(packet) != 0 || length == 0) {
            continue;
        }
        const uint8_t* data = transfer.PacketData(packet);
        if (m_swap_bytes > 0) {
            // Dropping one subframe once puts the quirk device's swapped channels back in order.
            const size_t drop = std::min(static_cast<size_t>(m_swap_bytes), length);
            data += drop;
            length -= drop;
            // With a 2-byte subframe and a first packet of 192 bytes, data moves on by 2, the
            // callback gets 190 bytes and the count reaches 0. A packet no longer than the count
            // is taken whole, the callback then getting length 0, and the rest comes off the next
            // packet.
            m_swap_bytes -= static_cast<int32_t>(drop);
            UAC_TRACE("SWAP CHANNELS packet %d actual_len=%d offset=%d", static_cast<int>(packet),
                      static_cast<int>(length), static_cast<int>(drop));
        }
        // Without a callback the packets are read and discarded.
        if (m_callback) {
            m_callback(data, length);
        }
    }
}

void uac_stream_handle_impl::drop_transfer()
{
    // Notifies on every decrement; stop's predicate decides when to wake.
    std::lock_guard<std::mutex> lock(m_mutex);
    UAC_TRACE("drop transfer... %d", m_active_transfers);
    --m_active_transfers;
    m_cond.notify_all();
}

void uac_stream_handle_impl::stop()
{
    // Also makes a second stop, or the destructor after a stop, do nothing.
    if (!m_running) {
        return;
    }
    UAC_TRACE("Stop stream intf(%d), altsetting=%d", m_interface_number, m_altsetting.bAlternateSetting);
    m_running = false;
    // Cancel results are ignored; a transfer that already ended has been counted out by its
    // completion.
    for (const auto& transfer : m_transfers) {
        (void)transfer->Cancel();
    }
    (void)m_host->SetAltSetting(m_interface_number, 0);
    if (m_transfers.empty()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for every submitted transfer's completion to count it out; those completions run
        // on the event thread, so this wait cannot be made there.
        m_cond.wait(lock, [this] { return m_active_transfers <= 0; });
    }
    UAC_TRACE("%s", "Free up transfers..");
    // Freed only after the wait, since a transfer stays in use until its completion has run.
    m_transfers.clear();
}

} // namespace uac
