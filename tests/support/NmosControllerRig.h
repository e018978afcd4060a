#pragma once
// What an NmosSubsystemController needs around it in a test: a parameter server with the
// product's definitions on a temporary root, a schedule that the test runs itself
// (RunDue), a register window for the FPGA driver, and the carrier files of the network
// interfaces. eth0 has carrier ("1") to begin with.
#include "hal/IpFpgaHal.h"
#include "nmos/NmosSubsystemController.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "xp/CSchedule.h"

#include <memory>
#include <string>

namespace TestSupport {

class NmosControllerRig {
public:
    NmosControllerRig();

    CsfFixture& Csf() { return m_Csf; }
    XP::CSchedule& Schedule() { return m_Schedule; }
    FakeMemAdapter& Mem() { return m_Mem; }
    IpFpgaHal& Hal() { return m_Hal; }

    // "/sys/class/net/<nic>/carrier" holds the text; RemoveCarrier deletes the file.
    void SetCarrier(const std::string& nic, const std::string& text);
    void RemoveCarrier(const std::string& nic);
    std::unique_ptr<NmosSubsystemController> MakeController();

private:
    CsfFixture m_Csf;
    XP::CSchedule m_Schedule;
    FakeMemAdapter m_Mem;
    IpFpgaHal m_Hal;
};

} // namespace TestSupport
