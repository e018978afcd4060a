#include "support/I2cCollision.h"

#include "i2c/I2cHandle.h"

#include <linux/i2c-dev.h>

#include <cerrno>
#include <semaphore.h>

namespace TestSupport {

I2cCollision::I2cCollision(FakeI2c& bus, int busIndex, size_t beforeTransfer, std::function<void()> call)
    : m_Bus(bus), m_BusIndex(busIndex), m_Before(beforeTransfer), m_Call(std::move(call)),
      m_Owner(std::this_thread::get_id())
{
    m_Bus.OnIoctl([this](int index, unsigned long request) { OnIoctl(index, request); });
}

I2cCollision::~I2cCollision()
{
    m_Bus.OnIoctl(nullptr);
    Join();
}

void I2cCollision::Join()
{
    if (m_Competitor) {
        m_Competitor->Join();
    }
}

void I2cCollision::OnIoctl(int index, unsigned long request)
{
    // A register transfer starts by setting the device address.
    const bool start = request == I2C_SLAVE || request == I2C_SLAVE_FORCE;
    if (index != m_BusIndex || !start || std::this_thread::get_id() != m_Owner || m_Happened) {
        return;
    }
    if (++m_Transfers != m_Before) {
        return;
    }
    m_Happened = true;
    // This thread holds the bus lock for its transfer: lend it to the competing call.
    I2cHandle_t* handle = i2c_get_handle(m_BusIndex);
    sem_post(&handle->lock);
    m_Competitor = std::make_unique<Competitor>(m_Call);
    m_RanThrough = m_Competitor->RanThrough();
    while (sem_wait(&handle->lock) != 0 && errno == EINTR) {
    }
}

} // namespace TestSupport
