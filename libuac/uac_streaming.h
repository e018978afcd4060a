#pragma once
// Capturing a USB audio streaming interface: the format a caller picks with the interface's
// find_stream_format, the data callback and the handle start_streaming returns. The callback runs
// on the context's event thread with the bytes of one received packet; the handle captures until
// stop or its destruction, which must not run on that thread.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace uac {

struct uac_stream_format {
    uint16_t wFormatTag = 0; // the tag asked for; 0xFFFF when any was accepted
    uint8_t bAlternateSetting = 0;
    uint8_t bSubframeSize = 0;
    uint8_t bBitResolution = 0;
    uint8_t bNrChannels = 0;
    uint16_t wMaxPacketSize = 0;
    uint32_t dwSamplingRate = 0; // Hz
};

using uac_stream_callback = std::function<void(const uint8_t* data, size_t length)>;

class uac_stream_handle {
public:
    virtual ~uac_stream_handle() = default;
    // Cancels the transfers, waits for them to end and selects the zero-bandwidth setting again;
    // nothing when not running.
    virtual void stop() = 0;
    // The rate the next start requests; 0 selects the format's default.
    virtual void set_sampling_rate(uint32_t rate) = 0;
};

} // namespace uac
