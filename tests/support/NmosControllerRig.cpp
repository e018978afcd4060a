/*
 * Builds the rig's parts and writes carrier files under the parameter server's root.
 * MakeController hands each new controller the rig's server, schedule and register window, so the
 * rig must outlive every controller it makes.
 */
#include "support/NmosControllerRig.h"

#include "support/ProductDefinitions.h"

#include <cstdio>

namespace TestSupport {

// m_Mem is declared before m_Hal, so it is already built when m_Hal is given it.
NmosControllerRig::NmosControllerRig() : m_Csf(ProductDefinitions()), m_Schedule("NmosTestSchedule"), m_Hal(m_Mem)
{
    SetCarrier("eth0", "1\n");
}

void NmosControllerRig::SetCarrier(const std::string& nic, const std::string& text)
{
    (void)m_Csf.Root().WriteFile("/sys/class/net/" + nic + "/carrier", text);
}

void NmosControllerRig::RemoveCarrier(const std::string& nic)
{
    (void)std::remove(m_Csf.Root()("/sys/class/net/" + nic + "/carrier").c_str());
}

std::unique_ptr<NmosSubsystemController> NmosControllerRig::MakeController()
{
    return std::make_unique<NmosSubsystemController>(m_Csf.Server(), m_Schedule, m_Hal);
}

} // namespace TestSupport
