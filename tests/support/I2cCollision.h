#pragma once
// Makes a competing call collide with a register sequence on a fake I2C bus, at a chosen point
// and every time: before the n-th transfer that the arming thread starts on the bus, the
// handle layer's bus lock is handed over, the call runs as a Competitor until it ended or
// blocked, and the bus is taken back. A driver whose own lock keeps the sequence whole blocks
// the call until the sequence ended; without that lock the call runs in the middle of it.
//
//   TestSupport::I2cCollision collision(bus, 0, 4, [&] { hal.GetMipiRxCrcFifoStatus(); });
//   hal.SetCecPower(Hal::LT9611UXC_ENABLE);
//   EXPECT_TRUE(collision.Happened());
//   EXPECT_FALSE(collision.RanThrough());
#include "support/Competitor.h"
#include "support/FakeI2c.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace TestSupport {

class I2cCollision {
public:
    I2cCollision(FakeI2c& bus, int busIndex, size_t beforeTransfer, std::function<void()> call);
    // Removes the hook and joins the competing call.
    ~I2cCollision();
    I2cCollision(const I2cCollision&) = delete;
    I2cCollision& operator=(const I2cCollision&) = delete;

    bool Happened() const { return m_Happened; }
    // True when the call ran to its end in the middle of the sequence.
    bool RanThrough() const { return m_RanThrough; }
    // No competing call is under way (it ended, or never started).
    bool Done() const { return !m_Competitor || m_Competitor->Done(); }
    // Waits for the competing call (after the sequence released it).
    void Join();

private:
    void OnIoctl(int bus, unsigned long request);

    FakeI2c& m_Bus;
    int m_BusIndex;
    size_t m_Before;
    std::function<void()> m_Call;
    std::thread::id m_Owner;
    size_t m_Transfers = 0;
    std::atomic<bool> m_Happened{false};
    std::atomic<bool> m_RanThrough{false};
    std::unique_ptr<Competitor> m_Competitor;
};

} // namespace TestSupport
