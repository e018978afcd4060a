#pragma once
// The frames of one network interface as a packet socket sees them (AF_PACKET, every protocol,
// both directions, SO_TIMESTAMPNS): the kernel's software time stamp of each frame on
// CLOCK_REALTIME. Needs CAP_NET_RAW. One reader thread at a time.
#include "simlogic/PacketStampTapSource.h"

#include <string>

namespace SimLogic {

class PacketStampTapSocket : public PacketStampTapSource {
public:
    // Largest frame kept whole; longer ones are cut (no PTP frame comes near it).
    static constexpr size_t FRAME_MAX = 2048;

    // Opens on the interface; IsOpen() tells whether that worked (a name longer than 15
    // characters or not naming an interface opens nothing).
    explicit PacketStampTapSocket(const std::string& interfaceName);
    ~PacketStampTapSocket() override;
    PacketStampTapSocket(const PacketStampTapSocket&) = delete;
    PacketStampTapSocket& operator=(const PacketStampTapSocket&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }
    bool Next(Frame_t& frame) override;

private:
    int m_Fd = -1;
};

} // namespace SimLogic
