#pragma once
// An open USB audio device. The host handle is dropped by close, or by detach when the device
// is found gone; every later call then sees a closed handle. Destruction closes.
#include "libuac/uac_device.h"

#include <memory>

class UsbHostHandle;

namespace uac {

class uac_device_impl;
class uac_audio_route_impl;

class uac_device_handle_impl : public uac_device_handle, public std::enable_shared_from_this<uac_device_handle_impl> {
public:
    uac_device_handle_impl(std::shared_ptr<UsbHostHandle> handle, std::shared_ptr<uac_device_impl> device);
    ~uac_device_handle_impl() override;
    uac_device_handle_impl(const uac_device_handle_impl&) = delete;
    uac_device_handle_impl& operator=(const uac_device_handle_impl&) = delete;

    void close() override;
    std::shared_ptr<uac_device> get_device() const override;
    // uac_streaming.cpp
    std::shared_ptr<uac_stream_handle> start_streaming(const std::shared_ptr<uac_streaming_interface>& interface,
                                                       const uac_stream_format& format,
                                                       uac_stream_callback callback) override;
    std::shared_ptr<uac_stream_handle> start_streaming(const std::shared_ptr<uac_streaming_interface>& interface,
                                                       const uac_stream_format& format, uac_stream_callback callback,
                                                       int burst) override;
    int detach() override;
    std::string get_interface_name() override;
    bool is_master_muted(const std::shared_ptr<uac_audio_route>& route) override;
    int16_t get_feature_master_volume(const std::shared_ptr<uac_audio_route>& route) override;
    void print_configuration(FILE* file) override;

    bool is_open() const { return m_handle != nullptr; }

private:
    std::string getString(uint8_t index);
    // A class request for the current value of a control of the unit feeding the route.
    int get_feature_control(const std::shared_ptr<uac_audio_route>& route, uint16_t control, uint8_t* data,
                            uint16_t length);

    std::shared_ptr<UsbHostHandle> m_handle;
    std::shared_ptr<uac_device_impl> m_device;
};

} // namespace uac
