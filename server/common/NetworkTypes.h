#pragma once
// The unit's network ports.
//
// Values are the numbers that travel in parameters, registers and tables, so every
// enumeration has a fixed 32-bit unsigned base: any number read from a parameter can be
// held, including values outside the named ones, and the tables decide what such values mean.
//
// Keep this header free of anything heavier than <cstdint>: every subsystem includes it.
#include <cstdint>

// Network ports "eth0", "eth1", "eth2".
enum NetworkConnector_e : uint32_t {
    NETWORK_CONNECTOR_NONE = 0,
    NETWORK_CONNECTOR_ETH0 = 1,
    NETWORK_CONNECTOR_ETH1 = 2,
    NETWORK_CONNECTOR_ETH2 = 3,
    NETWORK_CONNECTOR_INVALID = 4,
};
