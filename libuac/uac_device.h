#pragma once
// The public faces of a USB Audio Class 1.0 device: the device as listed, an open handle on it,
// and one audio route (an output terminal with the units and input terminals that feed it).
// All objects are held in shared ownership: a device keeps its context alive, a handle its
// device. Every call runs on the caller's thread and throws the library's exceptions
// (uac_exception.h) when the device or its descriptors fail it.
#include "libuac/uac_streaming.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace uac {

class uac_device_handle;
class uac_streaming_interface;

class uac_audio_route {
public:
    virtual ~uac_audio_route() = default;
    // True when the output terminal, or an input terminal feeding it, matches the type (a type
    // whose low byte is 0 names a whole terminal family).
    virtual bool has_terminal_type(uint16_t terminal_type) const = 0;
};

class uac_device {
public:
    virtual ~uac_device() = default;
    virtual uint16_t get_vendor_id() const = 0;
    virtual uint16_t get_product_id() const = 0;
    virtual std::shared_ptr<uac_device_handle> open() = 0;
    // The routes, in output terminal order, whose output terminal matches out_type and whose
    // tree holds an input terminal matching in_type.
    virtual std::vector<std::shared_ptr<uac_audio_route>> query_audio_routes(uint16_t in_type,
                                                                             uint16_t out_type) const = 0;
    // The streaming interface carrying the route's output; std::out_of_range when there is none.
    virtual std::shared_ptr<uac_streaming_interface>
    get_stream_interface(const std::shared_ptr<uac_audio_route>& route) const = 0;
};

class uac_device_handle {
public:
    virtual ~uac_device_handle() = default;
    // Releases the audio control interface and closes; later calls find the handle closed.
    virtual void close() = 0;
    virtual std::shared_ptr<uac_device> get_device() const = 0;
    // Captures the interface in the format (found by its find_stream_format) into the callback,
    // burst packets per transfer (1 without). std::invalid_argument for a burst below 1 or a
    // format of no setting of the interface, usb_exception when an interface cannot be claimed
    // or set, std::runtime_error when no transfer could be submitted.
    virtual std::shared_ptr<uac_stream_handle>
    start_streaming(const std::shared_ptr<uac_streaming_interface>& interface, const uac_stream_format& format,
                    uac_stream_callback callback) = 0;
    virtual std::shared_ptr<uac_stream_handle>
    start_streaming(const std::shared_ptr<uac_streaming_interface>& interface, const uac_stream_format& format,
                    uac_stream_callback callback, int burst) = 0;
    // The host's result of releasing the audio control interface; a device found gone closes
    // the handle.
    virtual int detach() = 0;
    virtual std::string get_interface_name() = 0;
    virtual bool is_master_muted(const std::shared_ptr<uac_audio_route>& route) = 0;
    // In 1/256 dB steps.
    virtual int16_t get_feature_master_volume(const std::shared_ptr<uac_audio_route>& route) = 0;
    // The parsed configuration as text, to the file or to the standard error stream (null).
    virtual void print_configuration(FILE* file) = 0;
};

} // namespace uac
