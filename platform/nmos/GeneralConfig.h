#pragma once
// The node's settings: its name and API port, how it finds a registry, its network
// interfaces and clocks. The library keeps a copy of the last one set.
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Nmos {

struct GeneralConfig_t {
    struct EthNic_t {
        std::string name;
        std::string alias;
        XP::CMacAddress mac;
        XP::CIpAddress ip;
    };
    struct Clock_t {
        std::string name;
        int32_t kind = 0;
    };

    std::string name;
    uint16_t port = 8181;
    std::string label;
    uint16_t registryPort = 8181;
    std::string registryAddress = "host";
    int32_t registrationMode = 0;
    uint8_t ptpDomain = 127;
    std::string interfaceName = "undefined";
    bool multicastDns = true;
    bool unicastDns = true;
    bool peerDiscovery = true;
    std::string unicastDomain = "auto";
    std::string peerDomain = "auto";
    std::vector<EthNic_t> nics;
    std::vector<Clock_t> clocks;
};

} // namespace Nmos
