#include "mdio/MdioCommunicator.h"

#include "mem/MemAdapter.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <mutex>
#include <utility>

namespace {

std::mutex g_FactoryMutex;
MdioCommunicator::WindowFactory_t g_Factory;

std::shared_ptr<IMemAdapter> MakeWindow(uint32_t base, uint32_t size)
{
    {
        std::lock_guard<std::mutex> lock(g_FactoryMutex);
        if (g_Factory) {
            return g_Factory(base, size);
        }
    }
    return std::make_shared<MemAdapter>(base, size);
}

// Clause-22 frame fields: 5-bit PHY address in bits 27:23, 5-bit register in bits 22:18. A
// wider value would spill into the operation bits and turn a read into something else.
uint32_t Frame(uint32_t operation, uint32_t phyAddress, uint32_t registerNum)
{
    return operation | (phyAddress & 0x1F) << 23 | (registerNum & 0x1F) << 18;
}

} // namespace

MdioCommunicator::MdioCommunicator(uint32_t base, uint32_t size)
    : m_Window(MakeWindow(base, size)), m_Log(log4cpp::Category::getInstance("sollwind.mdiocommunicator"))
{
}

MdioCommunicator::~MdioCommunicator() = default;

void MdioCommunicator::SetWindowFactory(WindowFactory_t factory)
{
    std::lock_guard<std::mutex> lock(g_FactoryMutex);
    g_Factory = std::move(factory);
}

uint32_t MdioCommunicator::Transfer(const char* operation, uint32_t word, uint16_t* data) const
{
    if ((m_Window->Read(NET_STATUS_OFFSET) & NET_STATUS_MGMT_IDLE) == 0) {
        return MDIO_BUS_BUSY;
    }
    m_Window->Write(PHY_MAINT_OFFSET, word);
    // A healthy bus has finished by the first poll, which therefore comes without a pause.
    for (uint32_t attempt = 0; attempt < POLL_ATTEMPTS; ++attempt) {
        if (m_Window->Read(NET_STATUS_OFFSET) & NET_STATUS_MGMT_IDLE) {
            if (data) {
                *data = static_cast<uint16_t>(m_Window->Read(PHY_MAINT_OFFSET) & 0xFFFF);
            }
            return MDIO_SUCCESS;
        }
        XP::CThread::Sleep(POLL_INTERVAL_MS);
    }
    // The data register holds nothing the PHY sent, so the caller must not take it as data.
    m_Log.error("MdioCommunicator:: %s Wait Mgtcr comletion timeout error", operation);
    return MDIO_TIMEOUT;
}

uint32_t MdioCommunicator::XEmacPsPhyRead(uint32_t phyAddress, uint32_t registerNum, uint16_t& value) const
{
    return Transfer("XEmacPsPhyRead", Frame(PHY_MAINT_READ, phyAddress, registerNum), &value);
}

uint32_t MdioCommunicator::XEmacPsPhyWrite(uint32_t phyAddress, uint32_t registerNum, uint16_t value)
{
    return Transfer("XEmacPsPhyWrite", Frame(PHY_MAINT_WRITE, phyAddress, registerNum) | value, nullptr);
}
