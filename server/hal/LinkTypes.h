#pragma once
// Link state of an Ethernet port as the PHY drivers report it, and the MDIO bus a PHY is
// reached on. The numbers travel into the network status parameters unchanged.
#include <cstdint>

// Which MAC block's MDIO bus a PHY hangs on. Named "eth0", "eth1", "eth2" in log messages.
enum EthType_e : uint32_t {
    ETH_TYPE_0 = 0,
    ETH_TYPE_1 = 1,
    ETH_TYPE_2 = 2,
    ETH_TYPE_INVALID = 3,
};

enum LinkSpeed_e : uint32_t {
    LINK_SPEED_INVALID = 0, // the PHY reported a reserved speed code
    // 1 and 2 are not produced by any driver here.
    LINK_SPEED_1000M = 3,
    LINK_SPEED_100M_FULL = 4,
    LINK_SPEED_100M_HALF = 5,
    LINK_SPEED_10M_FULL = 6,
    LINK_SPEED_10M_HALF = 7,
    LINK_SPEED_NO_LINK = 8, // used by the network status for a port without link
};

enum LinkStatus_e : uint32_t {
    LINK_STATUS_NONE = 0,
    LINK_STATUS_DOWN = 1,
    LINK_STATUS_UP = 2,
};

enum Duplex_e : uint32_t {
    DUPLEX_NONE = 0,
    DUPLEX_HALF = 1,
    DUPLEX_FULL = 2,
};
