#pragma once
// Anything that can report the link state of an Ethernet port's PHY.
#include "hal/LinkTypes.h"

#include <cstdint>

class PhyControlHal {
public:
    virtual ~PhyControlHal() = default;

    // Reads the PHY at phyAddress on the MDIO bus of ethType and stores its link state.
    virtual void GetLinkStatus(EthType_e ethType, uint32_t phyAddress, LinkSpeed_e& speed, LinkStatus_e& status,
                               Duplex_e& duplex) = 0;

protected:
    PhyControlHal() = default;
    PhyControlHal(const PhyControlHal&) = default;
    PhyControlHal& operator=(const PhyControlHal&) = default;
};
