// The shared fake chip is what every bridge-chip test leans on: its bank switching, FIFO
// registers, hooks and access record must behave like the chips do.
#include "i2c/I2cCommunicator.h"
#include "i2c/I2cHandle.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace FakeI2cBankedChipTestFile {

using TestSupport::FakeI2c;
using TestSupport::FakeI2cBankedChip;
using Hook_e = FakeI2cBankedChip::Hook_e;

namespace {

class FakeI2cBankedChipTest : public ::testing::Test {
protected:
    // The chip's bank register is 0xFF and it starts on bank 0xE0, as the first trace entry shows.
    FakeI2cBankedChipTest() : m_Chip(std::make_shared<FakeI2cBankedChip>(0xFF, 0xE0))
    {
        // The chip is attached at address 0x43 on bus 1 before the communicator opens /dev/i2c-1.
        m_Bus.Attach(1, 0x43, m_Chip);
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
    }

    FakeI2c m_Bus;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::unique_ptr<I2cCommunicator> m_I2c;
};

} // namespace

TEST_F(FakeI2cBankedChipTest, BankRegisterSwitchesThePageAndEveryAccessIsRecorded)
{
    // Set and Get address a register by bank and offset directly; they go around the bus and leave
    // no trace entry.
    m_Chip->Set(0xE1, 0x00, 0x19);
    m_Chip->Set(0xE0, 0x00, 0x77);
    uint8_t id = 0;
    m_I2c->I2cWriteRegister(0x43, 0xFF, 0xE1);
    m_I2c->I2cReadRegister(0x43, 0x00, &id);
    EXPECT_EQ(id, 0x19);
    m_I2c->I2cWriteRegister(0x43, 0xFF, 0xE0);
    m_I2c->I2cWriteRegister(0x43, 0xEE, 0x01);
    m_I2c->I2cReadRegister(0x43, 0x00, &id);
    EXPECT_EQ(id, 0x77);
    EXPECT_EQ(m_Chip->Get(0xE0, 0xEE), 0x01);
    // Register 0xEE, written while bank 0xE0 was selected, stays zero on bank 0xE1.
    EXPECT_EQ(m_Chip->Get(0xE1, 0xEE), 0x00);
    // Each entry gives the direction, the current bank, the register and the value in hex. A
    // bank-select write is logged under the bank it leaves.
    EXPECT_EQ(m_Chip->Trace(),
              (std::vector<std::string>{"W E0:FF=E1", "R E1:00=19", "W E1:FF=E0", "W E0:EE=01", "R E0:00=77"}));
    for (const auto& access : m_Chip->Accesses()) {
        // Every recorded access carries the calling thread's id, which here is always the test
        // thread.
        EXPECT_EQ(access.thread, std::this_thread::get_id());
    }
}

TEST_F(FakeI2cBankedChipTest, FifoRegisterTakesAWholeBlock)
{
    std::vector<uint8_t> fifo;
    // A FIFO register keeps the register pointer from advancing, so all 32 block bytes reach the
    // same write hook.
    m_Chip->SetFifo(0xE0, 0x59);
    m_Chip->OnWrite(0xE0, 0x59, [&](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t value) {
        fifo.push_back(value);
        return Hook_e::HANDLED;
    });
    uint8_t page[32];
    for (int i = 0; i < 32; ++i) {
        page[i] = static_cast<uint8_t>(i + 1);
    }
    I2cHandle_t* handle = i2c_get_handle(1);
    ASSERT_EQ(handle->write_block(handle, 0x43, 0x59, 32, page, I2C_FORCE_FLAG), 0);
    EXPECT_EQ(fifo, std::vector<uint8_t>(page, page + 32));
    EXPECT_EQ(m_Chip->Get(0xE0, 0x5A), 0) << "the pointer stayed on the FIFO";

    uint8_t next = 0x10;
    m_Chip->SetFifo(0xE0, 0x5F);
    // The read hook hands out 0x10, 0x11 and so on, so the 32 block bytes come back as 0x10
    // through 0x2F.
    m_Chip->OnRead(0xE0, 0x5F, [&](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t& value) {
        value = next++;
        return Hook_e::HANDLED;
    });
    uint8_t back[32] = {};
    ASSERT_EQ(handle->read_block(handle, 0x43, 0x5F, 32, back, I2C_FORCE_FLAG), 0);
    EXPECT_EQ(back[0], 0x10);
    EXPECT_EQ(back[31], 0x10 + 31);
}

TEST_F(FakeI2cBankedChipTest, HooksCanRefuseAnAccess)
{
    m_Chip->OnAnyWrite([](FakeI2cBankedChip&, uint8_t bank, uint8_t reg, uint8_t) {
        // Refuses only bank 0xE0 register 0x3F and passes every other write through.
        return bank == 0xE0 && reg == 0x3F ? Hook_e::NACK : Hook_e::PASS;
    });
    int result = 0;
    // The refused write prints to stdout, and that output is captured here.
    TestSupport::StdoutOf([&] { result = m_I2c->I2cWriteRegister(0x43, 0x3F, 0xFF); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(m_I2c->I2cWriteRegister(0x43, 0x3E, 0xFF), 0);
    // A refused access is still recorded, marked nack.
    EXPECT_EQ(m_Chip->Trace(), (std::vector<std::string>{"W E0:3F=FF nack", "W E0:3E=FF"}));
}

} // namespace FakeI2cBankedChipTestFile
