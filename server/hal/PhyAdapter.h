#pragma once
// Knows which PHY sits on which Ethernet port at which MDIO address, builds the PHY drivers
// and answers link-status queries by port name. The network status asks it every 2 s from
// the shared schedule; nothing else queries it, so it takes no lock.
#include "csf/IManagedEventSink.h"
#include "hal/PhyControlHal.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CSF {
class CServerDataEngine;
}

namespace XP {
class CSchedule;
}

namespace log4cpp {
class Category;
}

class PhyAdapter : public CSF::IManagedEventSink, public PhyControlHal {
public:
    static constexpr uint32_t PHY_TYPE_NONE = 0;
    static constexpr uint32_t PHY_TYPE_YT8521S = 1;

    struct PhyInfo_t {
        std::string name;  // network interface name
        EthType_e ethType = ETH_TYPE_0; // the MDIO bus
        uint32_t phyAddress = 0;        // 0-31 on that bus
        uint32_t phyType = PHY_TYPE_NONE;
    };

    PhyAdapter(CSF::CServerDataEngine& engine, XP::CSchedule& schedule);
    ~PhyAdapter() override;
    PhyAdapter(const PhyAdapter&) = delete;
    PhyAdapter& operator=(const PhyAdapter&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // The link state of the PHY at (ethType, phyAddress), read by the driver of its kind. A
    // PHY without a row or without a driver leaves the outputs as they are.
    void GetLinkStatus(EthType_e ethType, uint32_t phyAddress, LinkSpeed_e& speed, LinkStatus_e& status,
                       Duplex_e& duplex) override;
    // The same by interface name ("eth0", "eth1", "eth2"); an unknown name leaves the outputs.
    void GetLinkStatus(const std::string& name, LinkSpeed_e& speed, LinkStatus_e& status, Duplex_e& duplex);

    // Replaces the port table and creates the drivers its PHY kinds need (one per kind).
    void Initialize(const std::vector<PhyInfo_t>& phyTable);
    // The kind of the PHY at (ethType, phyAddress), PHY_TYPE_NONE when no row has it.
    uint32_t GetPhyType(EthType_e ethType, uint32_t phyAddress) const;

    const std::vector<PhyInfo_t>& GetPhyTable() const { return m_PhyTable; }

private:
    static std::string DriverKey(uint32_t phyType);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    std::map<std::string, std::unique_ptr<PhyControlHal>> m_Drivers;
    std::vector<PhyInfo_t> m_PhyTable;
    log4cpp::Category& m_Log;
};
