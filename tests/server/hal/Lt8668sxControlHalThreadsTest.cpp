#include "hal/Lt8668sxControlHal.h"
// The LT8668SX driver called from several threads: each operation runs whole, bank selection
// to bank restore, while other callers wait; the EDID update in the flash is not disturbed.
#include "Lt8668sxControlHalFixture.h"
#include "support/Competitor.h"
#include "support/FakeI2c.h"
#include "support/I2cCollision.h"
#include "support/WaitFor.h"
#include "support/devices/FakeLontiumFlashRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace Lt8668sxControlHalThreadsTestFile {

namespace {

using TestSupport::FakeI2cBankedChip;
using TestSupport::FakeLontiumFlashRig;

constexpr uint8_t E0 = 0xE0;

// ---------------------------------------------------------------------------------------------
// Several callers

// Each thread's accesses must land in the bank that thread selected last.
void ExpectEveryAccessInItsOwnBank(const std::vector<FakeI2cBankedChip::Access_t>& accesses)
{
    std::map<std::thread::id, int> selected;
    size_t foreign = 0;
    for (const auto& access : accesses) {
        const auto found = selected.find(access.thread);
        if (found != selected.end() && found->second != access.bank) {
            ++foreign;
        }
        if (access.kind == FakeI2cBankedChip::Kind_e::WRITE && access.reg == 0xFF) {
            selected[access.thread] = access.value;
        }
    }
    EXPECT_EQ(0u, foreign) << "accesses in a bank another operation selected";
}

TEST_F(Lt8668sxControlHalTest, ConcurrentOperationsKeepTheirBanks)
{
    m_Chip.SetTiming(1920, 1080, 2200, 1125, 148500);
    m_Chip.SetHdrInfoFrame(std::vector<uint8_t>(30, 0x87));
    Hal& hal = Started();
    m_Rig.Bus().SetIoctlDelay(std::chrono::microseconds(50));

    constexpr int ROUNDS = 15;
    std::atomic<int> badStatus{0};
    std::atomic<int> badHdr{0};
    std::atomic<int> finished{0};
    std::thread status([&] {
        for (int i = 0; i < ROUNDS * 2; ++i) {
            if (hal.GetStatus().width != 1920) {
                ++badStatus;
            }
        }
        ++finished;
    });
    std::thread hdr([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            if (hal.GetHdrMetaData().bytes[29] != 0x87) {
                ++badHdr;
            }
        }
        ++finished;
    });
    std::thread audio([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            hal.SetAudioMode(i % 2 ? AUDIO_MODE_RAW : AUDIO_MODE_PCM);
            hal.GetHdmiInputColorimetry();
        }
        ++finished;
    });
    // The callers sleep on the manual clock, which only this thread moves.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return finished.load() == 3; }));
    status.join();
    hdr.join();
    audio.join();
    EXPECT_EQ(0, badStatus.load());
    EXPECT_EQ(0, badHdr.load());
    ExpectEveryAccessInItsOwnBank(m_Chip.Chip().Accesses());
    EXPECT_EQ(0, Reg(E0, 0xEE));
    EXPECT_EQ(0, Reg(E0, 0xB4));
}

// A call that comes in the middle of another operation waits for its end, every time (not only
// when the threads happen to meet).
TEST_F(Lt8668sxControlHalTest, CallInTheMiddleOfAnOperationWaitsForItsEnd)
{
    m_Chip.SetTiming(1920, 1080, 2200, 1125, 148500);
    m_Chip.SetHdrInfoFrame(std::vector<uint8_t>(30, 0x87));
    Hal& hal = Started();
    struct Case {
        const char* name;
        std::function<void()> operation;
        std::function<void()> competing;
    };
    const Case cases[] = {
        {"HDR InfoFrame, then status", [&] { EXPECT_EQ(0x87, hal.GetHdrMetaData().bytes[29]); },
         [&] { EXPECT_EQ(1920u, hal.GetStatus().width); }},
        {"audio mode, then input", [&] { EXPECT_EQ(0, hal.SetAudioMode(AUDIO_MODE_PCM)); },
         [&] { hal.SetInputSelection(Hal::LT8668SX_INPUT_SOURCE_USBC); }},
        // The competing call must not sleep itself: a sleeping thread looks blocked.
        {"EDID read, then status", [&] { hal.ReadEdid(); }, [&] { hal.GetStatus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Chip.Chip().ClearAccesses();
        // The fifth transfer: the operation has selected its bank and is at work in it.
        TestSupport::I2cCollision collision(m_Rig.Bus(), 1, 5, c.competing);
        c.operation();
        // A competing call that sleeps waits for this thread to move the manual clock.
        EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return collision.Done(); }));
        collision.Join();
        EXPECT_TRUE(collision.Happened());
        EXPECT_FALSE(collision.RanThrough()) << "the second call ran in the middle of the first";
        ExpectEveryAccessInItsOwnBank(m_Chip.Chip().Accesses());
    }
}

// The operations that wait in the middle of their sequence (for an InfoFrame capture, for the
// transmitter) hold the driver's lock through the wait: every other operation that comes then
// waits for the end, every time. The first operation runs on a thread of its own, so it waits
// on the manual clock until this thread moves it.
TEST_F(Lt8668sxControlHalTest, CallDuringAnOperationsWaitWaitsForItsEnd)
{
    m_Chip.SetTiming(1920, 1080, 2200, 1125, 148500);
    Hal& hal = Started();
    struct Operation_t {
        const char* name;
        const char* reached; // the trace line written just before the wait
        std::function<void()> run;
    };
    const Operation_t operations[] = {
        {"GetHdrMetaData", "W F0:0E=87", [&] { hal.GetHdrMetaData(); }},
        {"GetAudioInfoFrame", "W F0:0E=84", [&] { hal.GetAudioInfoFrame(); }},
        {"GetHdmiInputColorimetry", "W E0:B4=01", [&] { hal.GetHdmiInputColorimetry(); }},
        {"ResetMipiTx", "R E0:B3=", [&] { hal.ResetMipiTx(); }},
    };
    std::vector<unsigned char> version(2);
    const std::pair<const char*, std::function<void()>> competitors[] = {
        {"GetStatus", [&] { hal.GetStatus(); }},
        {"SetAudioMode", [&] { hal.SetAudioMode(AUDIO_MODE_PCM); }},
        {"SetInputSelection", [&] { hal.SetInputSelection(Hal::LT8668SX_INPUT_SOURCE_HDMI); }},
        {"GetInputSelection", [&] { hal.GetInputSelection(); }},
        {"SetColorSpace", [&] { hal.SetColorSpace(Hal::LT8668SX_COLOR_SPACE_CODE_9); }},
        {"GetHdmiHotPlugState", [&] { hal.GetHdmiHotPlugState(); }},
        {"GetUsbcHotPlugState", [&] { hal.GetUsbcHotPlugState(); }},
        {"GetUsbcInputColorimetry", [&] { hal.GetUsbcInputColorimetry(); }},
        {"GetHdrChangedStatus", [&] { hal.GetHdrChangedStatus(); }},
        {"VerifyChipId", [&] { hal.VerifyChipId(); }},
        {"EnableOsdDisplay", [&] { hal.EnableOsdDisplay(true); }},
        {"SetOsdOverlayIpAddr", [&] { hal.SetOsdOverlayIpAddr("10.1.2.3"); }},
        {"GetOsdVersionNum", [&] { hal.GetOsdVersionNum(version); }},
        {"Disable", [&] { hal.Disable(); }},
        {"Enable", [&] { hal.Enable(); }},
    };
    for (const Operation_t& operation : operations) {
        for (const auto& [name, competing] : competitors) {
            SCOPED_TRACE(std::string(operation.name) + ", then " + name);
            m_Chip.Chip().ClearAccesses();
            std::atomic<pid_t> tid{0};
            std::atomic<bool> done{false};
            std::thread first([&] {
                tid = static_cast<pid_t>(::syscall(SYS_gettid));
                operation.run();
                done = true;
            });
            const auto waiting = [&] {
                const auto trace = Trace();
                const bool reached = std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
                    return line.rfind(operation.reached, 0) == 0;
                });
                return reached && tid != 0 && TestSupport::Competitor::Sleeping(tid);
            };
            EXPECT_TRUE(TestSupport::WaitFor(waiting));
            TestSupport::Competitor other(competing);
            EXPECT_FALSE(other.RanThrough()) << "ran during the other operation's wait";
            EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return done.load() && other.Done(); }));
            other.Join();
            first.join();
        }
    }
}

TEST_F(Lt8668sxControlHalTest, EdidUpdateIsNotDisturbedByOtherCallers)
{
    const std::vector<uint8_t> edid = FakeLontiumFlashRig::RandomImage(256, 5);
    m_Root.WriteFile("/var/config/edid/input.bin", std::string(edid.begin(), edid.end()));
    m_Chip.SetHdrInfoFrame(std::vector<uint8_t>(30, 0x11));
    Hal& hal = Started();
    m_Rig.Bus().SetIoctlDelay(std::chrono::microseconds(20));

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<bool> otherEnded{false};
    std::thread other([&] {
        while (!done) {
            hal.GetHdrMetaData();
            started = true;
            hal.SetAudioMode(AUDIO_MODE_PCM);
        }
        otherEnded = true;
    });
    // Both callers sleep on the manual clock, which only this thread moves.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return started.load(); }));
    std::atomic<bool> updated{false};
    bool written = false;
    std::vector<unsigned char> read;
    std::thread update([&] {
        written = hal.UpdateEdid("/var/config/edid/input.bin");
        read = hal.ReadEdid().ToVector();
        updated = true;
    });
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return updated.load(); }));
    update.join();
    done = true;
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return otherEnded.load(); }));
    other.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(edid, m_Chip.Flash().Contents(0x70000, 256));
    EXPECT_EQ(edid, read);
    ExpectEveryAccessInItsOwnBank(m_Chip.Chip().Accesses());
}

} // namespace

} // namespace Lt8668sxControlHalThreadsTestFile
