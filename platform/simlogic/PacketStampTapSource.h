#pragma once
// Where PacketStampTap learns of the frames that crossed the unit's interface: each whole
// Ethernet frame with the realtime nanoseconds of its software time stamp and its direction.
// PacketStampTapSocket reads them from a packet socket; tests script them.
#include <cstdint>
#include <vector>

namespace SimLogic {

class PacketStampTapSource {
public:
    struct Frame_t {
        std::vector<uint8_t> bytes;
        uint64_t realtimeNs = 0;
        bool outgoing = false;
    };

    virtual ~PacketStampTapSource() = default;

    // The next frame waiting, without blocking; false when none is.
    virtual bool Next(Frame_t& frame) = 0;

protected:
    PacketStampTapSource() = default;
    PacketStampTapSource(const PacketStampTapSource&) = default;
    PacketStampTapSource& operator=(const PacketStampTapSource&) = default;
};

} // namespace SimLogic
