#pragma once
// How the controller describes a stream that a peer unit announced: which side of the link it
// is, and which of the unit's two stream channels pairs with it.
#include <cstdint>

// The peer stream is a sender (this unit connects its receivers to it) or a receiver (this
// unit connects its senders to it).
enum NmosStreamType_e : uint32_t { NMOS_STREAM_TYPE_SENDER = 1, NMOS_STREAM_TYPE_RECEIVER = 2 };

// The first digit of a stream instance: the unit's first channel (JPEG XS), its second
// (H.264/H.265), or not decided yet.
enum StreamChannel_e : uint32_t { STREAM_CHANNEL_NONE = 0, STREAM_CHANNEL_FIRST = 1, STREAM_CHANNEL_SECOND = 2 };
