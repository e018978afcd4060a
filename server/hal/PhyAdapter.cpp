/*
 * Keeps a table of Ethernet ports, each with a name, MDIO bus, PHY address and PHY kind, plus one
 * driver per PHY kind, keyed by a string built from the kind. A link-status query by name finds
 * the port's row and forwards its bus and address. That query then looks up the kind at that
 * address, and then the driver for that kind, which fills the outputs. The constructor fills the
 * table with three ports, and HandleEvent only logs what it receives.
 */
#include "hal/PhyAdapter.h"

#include "csf/COid.h"
#include "csf/CParam.h"
#include "hal/CYt8521SControlHal.h"

#include <log4cpp/Category.hh>

PhyAdapter::PhyAdapter(CSF::CServerDataEngine& engine, XP::CSchedule& schedule)
    : CSF::IManagedEventSink("PhyAdapter"), m_Engine(engine), m_Schedule(schedule),
      m_Log(log4cpp::Category::getInstance("sw.phyadapter"))
{
    m_Log.debug("PhyAdapter:: %s", "PhyAdapter");
    // All three PHYs hang on the MDIO bus of MAC 0.
    Initialize({
        {"eth0", ETH_TYPE_0, 3, PHY_TYPE_YT8521S},
        {"eth1", ETH_TYPE_0, 5, PHY_TYPE_YT8521S},
        {"eth2", ETH_TYPE_0, 1, PHY_TYPE_YT8521S},
    });
}

PhyAdapter::~PhyAdapter() = default;

std::string PhyAdapter::DriverKey(uint32_t phyType)
{
    // The kind is used for both parts of the identifier, so the same kind always yields the same
    // key.
    return CSF::COid(phyType, phyType).OidStr();
}

void PhyAdapter::Initialize(const std::vector<PhyInfo_t>& phyTable)
{
    // Only the table is cleared, so drivers from an earlier call stay in m_Drivers and are reused
    // instead of being built again.
    m_PhyTable.clear();
    for (const auto& row : phyTable) {
        // Only the YT8521S kind gets a driver. Rows of any other kind still enter the table, but
        // queries for them find no driver and return without touching the outputs.
        if (row.phyType == PHY_TYPE_YT8521S && m_Drivers.find(DriverKey(row.phyType)) == m_Drivers.end()) {
            // One driver serves every port with this kind of PHY.
            m_Drivers[DriverKey(row.phyType)] = std::make_unique<CYt8521SControlHal>();
        }
        m_PhyTable.push_back(row);
    }
}

uint32_t PhyAdapter::GetPhyType(EthType_e ethType, uint32_t phyAddress) const
{
    // The first matching row wins, so a later row with the same bus and address is never
    // consulted.
    for (const auto& row : m_PhyTable) {
        if (row.ethType == ethType && row.phyAddress == phyAddress) {
            return row.phyType;
        }
    }
    return PHY_TYPE_NONE;
}

void PhyAdapter::GetLinkStatus(EthType_e ethType, uint32_t phyAddress, LinkSpeed_e& speed, LinkStatus_e& status,
                               Duplex_e& duplex)
{
    // An address with no row yields PHY_TYPE_NONE, and lookup goes through that kind's key like
    // any other.
    auto driver = m_Drivers.find(DriverKey(GetPhyType(ethType, phyAddress)));
    if (driver == m_Drivers.end()) {
        return;
    }
    driver->second->GetLinkStatus(ethType, phyAddress, speed, status, duplex);
}

void PhyAdapter::GetLinkStatus(const std::string& name, LinkSpeed_e& speed, LinkStatus_e& status, Duplex_e& duplex)
{
    for (const auto& row : m_PhyTable) {
        // Only the first row with this name is used.
        if (row.name == name) {
            GetLinkStatus(row.ethType, row.phyAddress, speed, status, duplex);
            return;
        }
    }
}

void PhyAdapter::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                             const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", name.c_str(), inst.c_str(), oldVal.c_str(),
                newVal.c_str());
}
