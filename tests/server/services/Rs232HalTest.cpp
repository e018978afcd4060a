// Rs232Hal: the UART block's register codes on the recording window (speed with its strobe,
// the line-format fields written apart from one another, the defaults for values outside the
// tables, the register byte path), and the terminal operations on a real pseudo-terminal
// found under the device root (raw input, blocking, timed and non-blocking reads, writes,
// a write running while another thread reads without blocking, and a missing device).
#include "services/Rs232Hal.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Rs232HalTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

constexpr auto W = FakeMemAdapter::W;

TEST(Rs232HalTest, SpeedProgramsRateClockAndStrobeWithOutOfTableValuesAt115200)
{
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {1, 1200}, {4, 9600}, {7, 57600}, {8, 115200}, {11, 921600}, {0, 115200}, {12, 115200},
    };
    for (const auto& [speed, rate] : cases) {
        FakeMemAdapter fake;
        Rs232Hal hal(fake);
        hal.SetSpeed(speed);
        EXPECT_EQ(fake.Writes(), Log({W(0x50101C, rate), W(0x501020, 6250000), W(0x501024, 1), W(0x501024, 0)}))
            << "speed " << speed;
        EXPECT_TRUE(fake.AllInOneHold()) << "speed " << speed;
    }
}

TEST(Rs232HalTest, LineFormatFieldsAreWrittenApartFromEachOther)
{
    struct Case_t {
        const char* what;
        uint32_t offset;
        uint32_t before;
        std::function<void(Rs232Hal&)> call;
        uint32_t after;
    };
    const std::vector<Case_t> cases = {
        {"8 data bits", 0x501028, 0xF30, [](Rs232Hal& h) { h.SetDataBits(1); }, 0xF33},
        {"7 data bits", 0x501028, 0x000, [](Rs232Hal& h) { h.SetDataBits(2); }, 0x002},
        {"6 data bits", 0x501028, 0x00F, [](Rs232Hal& h) { h.SetDataBits(3); }, 0x001},
        {"unknown data bits", 0x501028, 0x333, [](Rs232Hal& h) { h.SetDataBits(9); }, 0x330},
        {"2 stop bits", 0x501028, 0x103, [](Rs232Hal& h) { h.SetStopBits(2); }, 0x113},
        {"1 stop bit", 0x501028, 0x113, [](Rs232Hal& h) { h.SetStopBits(1); }, 0x103},
        {"no parity (0)", 0x501028, 0x413, [](Rs232Hal& h) { h.SetParity(0); }, 0x013},
        {"no parity (1)", 0x501028, 0x413, [](Rs232Hal& h) { h.SetParity(1); }, 0x013},
        {"odd parity", 0x501028, 0x003, [](Rs232Hal& h) { h.SetParity(2); }, 0x103},
        {"space parity", 0x501028, 0x033, [](Rs232Hal& h) { h.SetParity(5); }, 0x433},
        {"unknown parity", 0x501028, 0x233, [](Rs232Hal& h) { h.SetParity(6); }, 0x033},
        {"hardware flow", 0x50102C, 0xF0, [](Rs232Hal& h) { h.SetFlowControl(2); }, 0xFC},
        {"software flow", 0x50102C, 0xFC, [](Rs232Hal& h) { h.SetFlowControl(3); }, 0xF3},
        {"no flow", 0x50102C, 0xFC, [](Rs232Hal& h) { h.SetFlowControl(1); }, 0xF0},
        {"interrupt on", 0x50100C, 0x01, [](Rs232Hal& h) { h.SetInterrupt(1); }, 0x11},
        {"interrupt off", 0x50100C, 0x11, [](Rs232Hal& h) { h.SetInterrupt(2); }, 0x01},
    };
    for (const auto& c : cases) {
        FakeMemAdapter fake;
        fake.Poke(c.offset, c.before);
        Rs232Hal hal(fake);
        c.call(hal);
        EXPECT_EQ(fake.Peek(c.offset), c.after) << c.what;
        EXPECT_EQ(fake.Writes().size(), 1u) << c.what;
        EXPECT_TRUE(fake.AllInOneHold()) << c.what;
    }
}

TEST(Rs232HalTest, DataBitsThenParityKeepsBothCodes)
{
    FakeMemAdapter fake;
    Rs232Hal hal(fake);
    hal.SetDataBits(1);
    hal.SetParity(2);
    EXPECT_EQ(fake.Peek(0x501028), 0x103u);
}

TEST(Rs232HalTest, RegisterBytePathReadsOnlyWhenDataWaitsAndWritesEachByte)
{
    FakeMemAdapter fake;
    Rs232Hal hal(fake);
    uint8_t byte = 0;
    fake.ScriptReads(0x501008, {0, 0});
    EXPECT_FALSE(hal.ReadByte(byte));
    EXPECT_EQ(fake.ReadCount(0x501000), 0u);
    fake.ScriptReads(0x501008, {1, 1});
    fake.Poke(0x501000, 0x1A5);
    EXPECT_TRUE(hal.ReadByte(byte));
    EXPECT_EQ(byte, 0xA5);
    fake.ClearLog();
    const uint8_t out[] = {0x41, 0x00, 0xFF};
    hal.WriteBytes(out, sizeof(out));
    EXPECT_EQ(fake.Writes(), Log({W(0x501004, 0x41), W(0x501004, 0x00), W(0x501004, 0xFF)}));
}

class Rs232HalPtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[64] = {};
        ASSERT_EQ(::openpty(&m_Master, &m_Slave, name, nullptr, nullptr), 0);
        m_Root.MkDir("/dev");
        ASSERT_EQ(::symlink(name, m_Root("/dev/ttyUL2").c_str()), 0);
    }
    void TearDown() override
    {
        ::close(m_Master);
        ::close(m_Slave);
    }

    // What the far end has received within two seconds, until count bytes are there.
    std::string ReadFromMaster(size_t count)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_Master, POLLIN, 0};
            char buffer[16];
            const ssize_t n = ::poll(&p, 1, 50) == 1 ? ::read(m_Master, buffer, sizeof(buffer)) : 0;
            got.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        return got;
    }

    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Fake;
    Rs232Hal m_Hal{m_Fake};
    int m_Master = -1;
    int m_Slave = -1;
};

TEST_F(Rs232HalPtyTest, RawInputDeliversBytesWithoutALineEndAndWritesReachThePeer)
{
    ASSERT_TRUE(m_Hal.Open("/dev/ttyUL2"));
    uint8_t buffer[16] = {};
    ASSERT_EQ(::write(m_Master, "abc", 3), 3);
    // Line editing holds the bytes back until a line end.
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer), 100), 0u);
    m_Hal.SetRawInputMode();
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer), 1000), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");

    ASSERT_EQ(::write(m_Master, "de", 2), 2);
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer)), 2u);
    EXPECT_EQ(m_Hal.NonBlockingRead(buffer, sizeof(buffer)), 0u);
    ASSERT_EQ(::write(m_Master, "f", 1), 1);
    EXPECT_EQ(m_Hal.NonBlockingRead(buffer, 0), 0u);
    ASSERT_EQ(m_Hal.Read(buffer, sizeof(buffer), 1000), 1u);

    const uint8_t out[] = {'x', 0x00, 0x7F};
    EXPECT_EQ(m_Hal.Write(out, sizeof(out)), 3u);
    EXPECT_TRUE(m_Hal.Flush());
    termios raw{};
    ASSERT_EQ(::tcgetattr(m_Slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    // "abc" came back as an echo while the line editing was on; after it, only what we wrote.
    EXPECT_EQ(ReadFromMaster(6), std::string("abcx\0\x7F", 6));
    EXPECT_TRUE(m_Hal.Close());
    EXPECT_FALSE(m_Hal.IsOpen());
}

TEST_F(Rs232HalPtyTest, TimedReadWithNothingWaitingReturnsZeroAfterItsTimeOut)
{
    ASSERT_TRUE(m_Hal.Open("/dev/ttyUL2"));
    m_Hal.SetRawInputMode();
    uint8_t buffer[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer), 200), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(180));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(Rs232HalPtyTest, NonBlockingReadsOnOneThreadLeaveAConcurrentWriteBlocking)
{
    // The bridge polls the port for a burst's rest while TCP peers write to it; a write that
    // met the port switched to non-blocking would end early and drop the rest of its bytes.
    ASSERT_TRUE(m_Hal.Open("/dev/ttyUL2"));
    m_Hal.SetRawInputMode();
    const std::vector<uint8_t> out(256 * 1024, 'w');
    std::atomic<size_t> written{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        written = m_Hal.Write(out.data(), out.size());
        done = true;
    });
    uint8_t buffer[64];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        (void)m_Hal.NonBlockingRead(buffer, sizeof(buffer));
    }
    size_t drained = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(done && drained >= written) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_Master, POLLIN, 0};
        char chunk[4096];
        const ssize_t n = ::poll(&p, 1, 20) == 1 ? ::read(m_Master, chunk, sizeof(chunk)) : 0;
        drained += n > 0 ? static_cast<size_t>(n) : 0;
    }
    writer.join();
    EXPECT_EQ(written.load(), out.size());
    EXPECT_EQ(drained, out.size());
}

TEST_F(Rs232HalPtyTest, MissingDeviceIsLoggedAndEveryTerminalCallOfTheClosedPortGivesNothing)
{
    TestSupport::LogCapture log("sollwind.rs232Hal");
    EXPECT_FALSE(m_Hal.Open("/dev/ttyUL9"));
    EXPECT_TRUE(log.Contains("Error opening port: /dev/ttyUL9"));
    uint8_t buffer[4];
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(m_Hal.Read(buffer, sizeof(buffer), 10), 0u);
    EXPECT_EQ(m_Hal.NonBlockingRead(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(m_Hal.Write(buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(m_Hal.Flush());
    EXPECT_TRUE(m_Hal.Close());
}

} // namespace

} // namespace Rs232HalTestFile

namespace Rs232HalTestFile {

namespace {

// A simulated unit without scripts/sim-serial has no port: that is said once, as information,
// and the read worker adds nothing while the port is not open.
TEST_F(Rs232HalPtyTest, AMissingPortOfASimulatedUnitIsInformationNotAnError)
{
    TestSupport::LogCapture log("sollwind.rs232Hal");
    EXPECT_FALSE(m_Hal.Open("/dev/ttyUL9"));
    EXPECT_EQ(log.Count("INFO"), 1u);
    EXPECT_EQ(log.Count("ERROR"), 0u);
}

} // namespace

} // namespace Rs232HalTestFile
