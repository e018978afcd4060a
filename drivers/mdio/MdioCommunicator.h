#pragma once
// Clause-22 MDIO through the PHY-maintenance register of one of the SoC's Ethernet MAC
// blocks. The MAC window is mapped from "/dev/mem" for the communicator's lifetime.
//
// Results follow the Xilinx status convention: 0 success, MDIO_BUS_BUSY when an operation
// was already in progress (nothing is started), MDIO_TIMEOUT when the started operation
// never completed (a read then leaves its output untouched).
//
// There is no lock: the check-idle, start, poll sequence is not atomic, so all traffic of
// one bus must come from one thread.
#include <cstdint>
#include <functional>
#include <memory>

class IMemAdapter;

namespace log4cpp {
class Category;
}

class MdioCommunicator {
public:
    static constexpr uint32_t MDIO_SUCCESS = 0;
    static constexpr uint32_t MDIO_BUS_BUSY = 1004;
    static constexpr uint32_t MDIO_TIMEOUT = 1005;

    static constexpr uint32_t MAC_WINDOW_SIZE = 0x1000;
    static constexpr uint32_t NET_STATUS_OFFSET = 0x08;
    static constexpr uint32_t NET_STATUS_MGMT_IDLE = 0x4;
    static constexpr uint32_t PHY_MAINT_OFFSET = 0x34;
    static constexpr uint32_t PHY_MAINT_READ = 0x60020000;
    static constexpr uint32_t PHY_MAINT_WRITE = 0x50020000;
    static constexpr uint32_t POLL_ATTEMPTS = 30;
    static constexpr uint32_t POLL_INTERVAL_MS = 100;

    // Makes the window of a MAC block; the default maps it from "/dev/mem".
    using WindowFactory_t = std::function<std::shared_ptr<IMemAdapter>(uint32_t base, uint32_t size)>;

    MdioCommunicator(uint32_t base, uint32_t size);
    ~MdioCommunicator();
    MdioCommunicator(const MdioCommunicator&) = delete;
    MdioCommunicator& operator=(const MdioCommunicator&) = delete;

    uint32_t XEmacPsPhyRead(uint32_t phyAddress, uint32_t registerNum, uint16_t& value) const;
    uint32_t XEmacPsPhyWrite(uint32_t phyAddress, uint32_t registerNum, uint16_t value);

    // Seam: communicators built while a factory is set take their window from it. An empty
    // function restores the "/dev/mem" mapping. Set by tests, and by main on a simulated unit
    // to put its PHY models on the buses; never on a unit.
    static void SetWindowFactory(WindowFactory_t factory);

private:
    // Starts one operation and waits for it; the low 16 bits of the maintenance register
    // go to data when it completed.
    uint32_t Transfer(const char* operation, uint32_t word, uint16_t* data) const;

    std::shared_ptr<IMemAdapter> m_Window;
    log4cpp::Category& m_Log;
};
