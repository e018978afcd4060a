#pragma once
// A listed USB audio device: the host device (held while the object lives), its context and its
// parsed model. Construction parses the device and throws for devices the library does not take.
#include "libuac/uac_device.h"
#include "libuac/uac_parser.h"

#include <memory>

class UsbHostDevice;
class UsbHostHandle;

namespace uac {

class uac_context_impl;

class uac_device_impl : public uac_device, public std::enable_shared_from_this<uac_device_impl> {
public:
    uac_device_impl(std::shared_ptr<uac_context_impl> context, std::shared_ptr<UsbHostDevice> device);
    ~uac_device_impl() override = default;

    uint16_t get_vendor_id() const override;
    uint16_t get_product_id() const override;
    std::shared_ptr<uac_device_handle> open() override;
    std::vector<std::shared_ptr<uac_audio_route>> query_audio_routes(uint16_t in_type,
                                                                     uint16_t out_type) const override;
    std::shared_ptr<uac_streaming_interface>
    get_stream_interface(const std::shared_ptr<uac_audio_route>& route) const override;

    // Turns an open host handle into a device handle (automatic kernel-driver detach on).
    std::shared_ptr<uac_device_handle> wrap_handle(const std::shared_ptr<UsbHostHandle>& handle);
    const uac_audio_control& audio_control() const { return *m_audio_control; }
    bool has_quirk() const { return m_quirk; }

private:
    void fix_device_quirks();

    std::shared_ptr<UsbHostDevice> m_device;
    std::shared_ptr<uac_context_impl> m_context;
    std::shared_ptr<uac_audio_control> m_audio_control;
    bool m_quirk = false;
};

} // namespace uac
