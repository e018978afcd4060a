/*
 * Tests the C I2C handle layer and the I2cCommunicator built on it. A FakeI2c stands in for the
 * bus device and records every ioctl with its request, address, SMBus fields, messages and calling
 * thread. Bus names resolve to shared handles by index, and a communicator opens its handle on
 * construction and closes it on destruction. Register reads and writes are each an address-set
 * ioctl followed by one SMBus transfer under a bus lock, block transfers clamp at 32 bytes, and
 * message transfers go through I2C_RDWR. Failures return -1, print a line to stdout and leave the
 * caller's output untouched.
 */
#include "i2c/I2cCommunicator.h"
#include "i2c/I2cHandle.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace I2cHandleTestFile {

using TestSupport::FakeI2c;
using TestSupport::FakeI2cBankedChip;

namespace {

class I2cHandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no bank register the chip has a single page, addressed as bank 0 in Set and Get.
        m_Chip = std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
        m_Bus.Attach(1, 0x43, m_Chip);
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Handle = i2c_get_handle(1);
        // Clears what opening the bus recorded, so each test sees only its own ioctls.
        m_Bus.ClearRecords();
    }
    // Resetting the communicator closes the shared bus handle before the fake bus is destroyed.
    void TearDown() override { m_I2c.reset(); }

    FakeI2c m_Bus;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::unique_ptr<I2cCommunicator> m_I2c;
    I2cHandle_t* m_Handle = nullptr;
};

std::string Captured(const std::function<void()>& action)
{
    return TestSupport::StdoutOf(action);
}

} // namespace

TEST(I2cHandleNames, IndexOfEachBusName)
{
    EXPECT_EQ(i2c_get_index("/dev/i2c-0"), 0);
    EXPECT_EQ(i2c_get_index("/dev/i2c-1"), 1);
    // Only the exact names of buses 0 and 1 resolve, and anything else, including a trailing space
    // or null, gives -1.
    EXPECT_EQ(i2c_get_index("/dev/i2c-2"), -1);
    EXPECT_EQ(i2c_get_index("/dev/i2c-1 "), -1);
    EXPECT_EQ(i2c_get_index(nullptr), -1);
}

TEST(I2cHandleNames, HandleOfUnknownIndexIsNullWithMessage)
{
    // Starts non-null so the check below proves the call assigned null.
    I2cHandle_t* handle = reinterpret_cast<I2cHandle_t*>(1);
    EXPECT_EQ(Captured([&] { handle = i2c_get_handle(2); }), "Params Error, index = 2\n");
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(i2c_get_handle(-1), nullptr);
    EXPECT_NE(i2c_get_handle(0), nullptr);
}

TEST(I2cHandleNames, CommunicatorOnUnknownBusStopsTheProcess)
{
    // The threadsafe style runs the death check in a freshly executed copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Bus 7 has no index, and the communicator's assertion on that stops the process.
    EXPECT_DEATH(I2cCommunicator("/dev/i2c-7"), "m_Index != I2C_FAILURE");
}

// A simulated unit has no I2C device nodes: the bus stays closed and every transfer fails
// without touching the caller's byte.
TEST(I2cFailedOpen, EveryTransferFailsAndLeavesTheValue)
{
    TestSupport::LogCapture log("sw.i2ccommunicator");
    std::unique_ptr<I2cCommunicator> i2c;
    // With no FakeI2c in place, opening /dev/i2c-0 fails, and the failure is both printed and
    // logged.
    const std::string opened = Captured([&] { i2c = std::make_unique<I2cCommunicator>("/dev/i2c-0"); });
    EXPECT_EQ(opened, "i2c_dev_open:open[/dev/i2c-0] error.\n");
    EXPECT_TRUE(log.Contains("i2c_open_bus i2c-0 fail to open"));
    EXPECT_FALSE(i2c->IsOpen());

    uint8_t value = 0x5A;
    uint8_t buffer[4] = {1, 2, 3, 4};
    std::string out = Captured([&] {
        EXPECT_EQ(i2c->I2cReadRegister(0x2B, 0x00, &value), -1);
        EXPECT_EQ(i2c->I2cWriteRegister(0x2B, 0x00, 1), -1);
        EXPECT_EQ(i2c->I2cSmbusReg8bitRead(0x2B, 0x00, &value), -1);
        EXPECT_EQ(i2c->I2cReg8bitRead(0x2B, buffer, 4), -1);
        EXPECT_EQ(i2c->I2cReg8bitWrite(0x2B, buffer, 4), -1);
    });
    // None of the failed reads wrote to value.
    EXPECT_EQ(value, 0x5A);
    // Each failed call prints the bus index together with the -1 descriptor.
    EXPECT_NE(out.find("Params Error, index = 0 fd = -1\n"), std::string::npos);
    I2cHandle_t* handle = i2c_get_handle(0);
    EXPECT_EQ(Captured([&] { EXPECT_EQ(handle->read_block(handle, 0x2B, 0, 8, buffer, I2C_FORCE_FLAG), -1); }),
              "Params Error, index = 0 fd = -1\n");
    // The destructor's close of the never-opened bus only reports it.
    EXPECT_EQ(Captured([&] { i2c.reset(); }), "Params Error, index = 0 fd = -1\n");
}

TEST(I2cFailedOpen, MissingBusOfTheFakeFailsTheSameWay)
{
    FakeI2c bus;
    // Bus 1 is marked absent, so the chip attached to it is never reached.
    bus.SetBusPresent(1, false);
    auto chip = std::make_shared<FakeI2cBankedChip>();
    bus.Attach(1, 0x43, chip);
    int result = 0;
    uint8_t value = 7;
    TestSupport::StdoutOf([&] {
        I2cCommunicator i2c("/dev/i2c-1");
        result = i2c.I2cReadRegister(0x43, 0x10, &value);
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(value, 7);
    // The failed open leaves no ioctl records and no counted open.
    EXPECT_TRUE(bus.Records().empty());
    EXPECT_EQ(bus.OpenCount(1), 0);
}

TEST_F(I2cHandleTest, CommunicatorOpensAndClosesTheSharedHandle)
{
    // The fixture's communicator opened bus 1 exactly once.
    EXPECT_EQ(m_Bus.OpenCount(1), 1);
    EXPECT_TRUE(m_I2c->IsOpen());
    EXPECT_GE(m_Handle->fd, 0);
    EXPECT_EQ(m_Handle->index, 1);
    EXPECT_STREQ(m_Handle->devName, "/dev/i2c-1");
    m_I2c.reset();
    // Closing sets the shared handle's descriptor to -1, so a second close of it fails with a
    // printout.
    EXPECT_EQ(m_Handle->fd, -1);
    EXPECT_EQ(m_Bus.CloseCount(1), 1);
    EXPECT_EQ(m_Bus.OpenDescriptors(), 0);
    EXPECT_EQ(Captured([&] { EXPECT_EQ(i2c_close_bus(m_Handle), -1); }), "Params Error, index = 1 fd = -1\n");
}

TEST_F(I2cHandleTest, RegisterWriteAndReadAreOneForcedSmbusByteDataEach)
{
    ASSERT_EQ(m_I2c->I2cWriteRegister(0x43, 0x16, 0x80), 0);
    m_Chip->Set(0, 0x82, 0x05);
    uint8_t value = 0;
    ASSERT_EQ(m_I2c->I2cReadRegister(0x43, 0x82, &value), 0);
    EXPECT_EQ(value, 0x05);
    EXPECT_EQ(m_Chip->Get(0, 0x16), 0x80);

    const auto records = m_Bus.Records();
    // Each register access is two ioctls, a forced address set followed by one SMBus transfer, so
    // two accesses make four records.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].request, static_cast<unsigned long>(I2C_SLAVE_FORCE));
    EXPECT_EQ(records[0].address, 0x43u);
    EXPECT_EQ(records[1].request, static_cast<unsigned long>(I2C_SMBUS));
    EXPECT_EQ(records[1].readWrite, I2C_SMBUS_WRITE);
    EXPECT_EQ(records[1].command, 0x16);
    // Size code 2 is I2C_SMBUS_BYTE_DATA, and the write carries its byte in the data union.
    EXPECT_EQ(records[1].size, 2u);
    EXPECT_EQ(records[1].dataIn.byte, 0x80);
    EXPECT_EQ(records[3].readWrite, I2C_SMBUS_READ);
    EXPECT_EQ(records[3].size, 2u);
    EXPECT_EQ(records[3].dataIn.byte, 0) << "the data byte is cleared before a read";
}

TEST_F(I2cHandleTest, ForceFlagZeroUsesPlainSlaveAndRespectsAClaimedAddress)
{
    // A claimed address makes the plain I2C_SLAVE set fail, while I2C_SLAVE_FORCE still succeeds.
    m_Bus.ClaimAddress(1, 0x43);
    std::string out = Captured([&] { EXPECT_EQ(i2c_write(m_Handle, 0x43, 0x10, 1, 0), -1); });
    // The address-set failure is printed twice: once by the set itself and once by the write,
    // which names bus 1.
    EXPECT_EQ(out, "Could not set address to 0x43,ret = -1.\ni2c1_write Could not set address to 0x43,ret = -1.\n");
    EXPECT_EQ(m_Bus.Records().back().request, static_cast<unsigned long>(I2C_SLAVE));
    // The lock was released on the failure path: the forced transfer goes through.
    EXPECT_EQ(i2c_write(m_Handle, 0x43, 0x10, 1, I2C_FORCE_FLAG), 0);
    EXPECT_EQ(m_Chip->Get(0, 0x10), 1);
    uint8_t value = 9;
    out = Captured([&] { EXPECT_EQ(i2c_read(m_Handle, 0x43, 0x10, &value, 0), -1); });
    EXPECT_NE(out.find("i2c1_read Could not set address to 0x43,ret = -1.\n"), std::string::npos);
    // The failed read leaves value at 9.
    EXPECT_EQ(value, 9);
}

TEST_F(I2cHandleTest, FailedReadPrintsAndLeavesTheValue)
{
    m_Chip->SetNack(true);
    uint8_t value = 0x33;
    // 0x105 & 0xFF is offset 5, and the -1 result prints as ffffffff.
    std::string out = Captured([&] { EXPECT_EQ(m_I2c->I2cReadRegister(0x43, 0x105 & 0xFF, &value), -1); });
    EXPECT_EQ(value, 0x33);
    EXPECT_EQ(out, "i2c1_read address[0x43]:read offset 5 error,ret = ffffffff \r\n");
    out = Captured([&] { EXPECT_EQ(m_I2c->I2cWriteRegister(0x43, 0x06, 1), -1); });
    EXPECT_EQ(out, "i2c1_write address[0x43]:write offset 6 error,ret = ffffffff.\n");
    m_Chip->SetNack(false);
    EXPECT_EQ(m_I2c->I2cReadRegister(0x43, 0x05, &value), 0) << "the lock must have been released";
}

TEST_F(I2cHandleTest, BlockTransfersUseTheirSizeCodesAndTheClamp)
{
    struct Case {
        const char* what;
        bool read;
        int length;
        uint32_t size;
        uint8_t count;
    };
    // Writes always use size code 6. Reads shorter than 32 use code 8, and reads of 32 or more use
    // code 6. block[0] holds the byte count clamped to 32, so a request for 40 carries 32.
    const Case cases[] = {
        {"write 5", false, 5, 6, 5},   {"write 32", false, 32, 6, 32}, {"write 40 clamps", false, 40, 6, 32},
        {"read 16", true, 16, 8, 16},  {"read 31", true, 31, 8, 31},   {"read 32", true, 32, 6, 32},
        {"read 40", true, 40, 6, 32},
    };
    uint8_t source[40];
    for (int i = 0; i < 40; ++i) {
        source[i] = static_cast<uint8_t>(0xA0 + i);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Bus.ClearRecords();
        if (c.read) {
            // Forty source bytes are loaded from register 0x40 so a clamped read has more
            // available than it may take.
            m_Chip->Set(0, 0x40, std::vector<uint8_t>(source, source + 40));
            uint8_t dst[32];
            // Filling with 0xEE shows that a read zeroes the 32-byte buffer past the count; for
            // example, read 16 leaves bytes 16 to 31 at 0.
            std::memset(dst, 0xEE, sizeof(dst));
            ASSERT_EQ(i2c_read_block(m_Handle, 0x43, 0x40, c.length, dst, I2C_FORCE_FLAG), 0);
            for (int i = 0; i < 32; ++i) {
                EXPECT_EQ(dst[i], i < c.count ? source[i] : 0) << "byte " << i;
            }
        } else {
            ASSERT_EQ(i2c_write_block(m_Handle, 0x43, 0x60, c.length, source, I2C_FORCE_FLAG), 0);
            // Also checks two registers past 32, to prove nothing beyond the clamp was written.
            for (int i = 0; i < 34; ++i) {
                EXPECT_EQ(m_Chip->Get(0, static_cast<uint8_t>(0x60 + i)), i < c.count ? source[i] : 0);
            }
            // Resets the written area so the next write case starts from zeros.
            for (int i = 0; i < 0x40; ++i) {
                m_Chip->Set(0, static_cast<uint8_t>(0x60 + i), 0);
            }
        }
        // Whatever the length, each block transfer makes exactly one SMBus ioctl.
        const auto smbus = m_Bus.Records(I2C_SMBUS);
        ASSERT_EQ(smbus.size(), 1u);
        EXPECT_EQ(smbus[0].size, c.size);
        EXPECT_EQ(smbus[0].dataIn.block[0], c.count);
        EXPECT_EQ(smbus[0].readWrite, c.read ? I2C_SMBUS_READ : I2C_SMBUS_WRITE);
    }
}

TEST_F(I2cHandleTest, MessageTransfersAndTheirEmptyLength)
{
    const uint8_t write[3] = {0x20, 0x11, 0x22};
    // The first byte is the register pointer, and the rest land in consecutive registers 0x20 and
    // 0x21.
    ASSERT_EQ(m_I2c->I2cReg8bitWrite(0x43, write, 3), 0);
    EXPECT_EQ(m_Chip->Get(0, 0x20), 0x11);
    EXPECT_EQ(m_Chip->Get(0, 0x21), 0x22);
    uint8_t read[2] = {};
    ASSERT_EQ(m_I2c->I2cReg8bitWrite(0x43, write, 1), 0); // register pointer only
    // The read continues from the pointer set by the one-byte write.
    ASSERT_EQ(m_I2c->I2cReg8bitRead(0x43, read, 2), 0);
    EXPECT_EQ(read[0], 0x11);
    EXPECT_EQ(read[1], 0x22);

    const auto rdwr = m_Bus.Records(I2C_RDWR);
    // There are three I2C_RDWR transfers of one message each: two writes with flags 0, then the
    // read with I2C_M_RD.
    ASSERT_EQ(rdwr.size(), 3u);
    ASSERT_EQ(rdwr[0].messages.size(), 1u);
    EXPECT_EQ(rdwr[0].messages[0].addr, 0x43);
    EXPECT_EQ(rdwr[0].messages[0].flags, 0);
    EXPECT_EQ(rdwr[0].messages[0].data, std::vector<uint8_t>(write, write + 3));
    EXPECT_EQ(rdwr[2].messages[0].flags, I2C_M_RD);

    m_Bus.ClearRecords();
    // Address 0x143 is printed as 0x43, and a zero length fails before any ioctl.
    std::string out = Captured([&] { EXPECT_EQ(i2c_write_msg(m_Handle, 0x143, write, 0), -1); });
    EXPECT_EQ(out, "i2c1_write_msg address[0x43]: error,ret = ffffffff.\n");
    // A negative length also fails without reaching the bus.
    out = Captured([&] { EXPECT_EQ(i2c_receive_msg(m_Handle, 0x43, read, -1), -1); });
    EXPECT_EQ(out, "i2c1_read_msg address[0x43]: error,ret = ffffffff.\n");
    EXPECT_TRUE(m_Bus.Records().empty()) << "an empty message never reaches the bus";

    out = Captured([&] {
        // The no-ack variant returns 0 and prints nothing, both for an empty message and for an
        // address with no device.
        EXPECT_EQ(i2c_write_msg_no_ack(m_Handle, 0x43, write, 0), 0);
        EXPECT_EQ(i2c_write_msg_no_ack(m_Handle, 0x50, write, 3), 0); // nobody at 0x50
    });
    EXPECT_EQ(out, "");
    out = Captured([&] { EXPECT_EQ(i2c_write_msg(m_Handle, 0x50, write, 3), -1); });
    // The checking variant reports the same absent device as a failure.
    EXPECT_EQ(out, "i2c1_write_msg address[0x50]: error,ret = ffffffff.\n");
}

TEST_F(I2cHandleTest, NullHandleFailsWithMessage)
{
    uint8_t value = 0;
    EXPECT_EQ(Captured([&] { EXPECT_EQ(i2c_read(nullptr, 0x43, 0, &value, 1), -1); }),
              "Params Error, pI2cHandle = (nil)\n");
}

// Two threads talking to two devices of one bus: each address set is followed by its own
// data transfer, never by the other thread's.
TEST_F(I2cHandleTest, BusLockHoldsAcrossAddressSetAndTransfer)
{
    auto other = std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
    m_Bus.Attach(1, 0x2B, other);
    // Register 0 of each chip holds that chip's own address, so a read that reached the wrong
    // device is detected.
    m_Chip->Set(0, 0x00, 0x43);
    other->Set(0, 0x00, 0x2B);
    // Each ioctl is slowed by 200 microseconds, which widens the gap between address set and
    // transfer where the other thread could interleave.
    m_Bus.SetIoctlDelay(std::chrono::microseconds(200));
    std::atomic<int> wrong{0};
    auto reader = [&](uint16_t addr) {
        for (int i = 0; i < 40; ++i) {
            uint8_t value = 0;
            if (m_I2c->I2cReadRegister(addr, 0x00, &value) != 0 || value != addr) {
                ++wrong;
            }
        }
    };
    std::thread a(reader, 0x43);
    std::thread b(reader, 0x2B);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto records = m_Bus.Records();
    // Two threads times 40 reads, at two ioctls each, give 160 records.
    ASSERT_EQ(records.size(), 160u);
    // Records are checked in pairs: each address set and its transfer must come from one thread
    // and target one address.
    for (size_t i = 0; i < records.size(); i += 2) {
        EXPECT_EQ(records[i].request, static_cast<unsigned long>(I2C_SLAVE_FORCE));
        EXPECT_EQ(records[i + 1].request, static_cast<unsigned long>(I2C_SMBUS));
        EXPECT_EQ(records[i].thread, records[i + 1].thread) << "record " << i;
        EXPECT_EQ(records[i].address, records[i + 1].address);
    }
}

} // namespace I2cHandleTestFile
