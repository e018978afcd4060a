#include "hal/SyncIpControlHal.h"

#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "vendor/xvfbsync/XvfbsyncStandIn.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

namespace SyncIpControlHalTestFile {

namespace {

using Names = std::vector<std::string>;

// These are the set-up calls in the order Start must make them; the failure tests index into this
// list by step.
const Names SET_UP = {"xvfbsync_syncip_chan_populate", "xvfbsync_enc_sync_chan_populate",
                      "xvfbsync_enc_sync_chan_enable", "xvfbsync_enc_sync_chan_set_intr_mask"};

// fcntl with F_GETFD returns -1 for a descriptor that is not open, so this tells whether the hal
// closed it.
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

class SyncIpControlHalTest : public ::testing::Test {
protected:
    SyncIpControlHalTest()
    {
        XvfbsyncStandIn::Reset();
        m_Root.WriteFile(SyncIpControlHal::SYNC_IP_DEVICE, "");
    }
    ~SyncIpControlHalTest() override { XvfbsyncStandIn::Reset(); }

    // Takes the descriptor passed to the first populate call, or -1 if no such call was made, in
    // which case IsOpen is false.
    int PopulatedFd() const
    {
        for (const auto& call : XvfbsyncStandIn::Calls()) {
            if (call.name == "xvfbsync_syncip_chan_populate") {
                return static_cast<int>(call.args.at(0));
            }
        }
        return -1;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::LogCapture m_Log{"sw.SyncIpControlHal"};
};

TEST_F(SyncIpControlHalTest, StartSetsUpTheEncoderChannel)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    EXPECT_TRUE(syncIp.IsInitialised());
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), SET_UP);
    const auto calls = XvfbsyncStandIn::Calls();
    // The first set-up call receives the descriptor of the opened device.
    EXPECT_TRUE(IsOpen(static_cast<int>(calls[0].args.at(0))));
    // The encoder channel is populated with the arguments 32 and 32.
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{32, 32}));
    // Of the ten mask entries, only the last four are 1.
    const uint8_t mask[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(std::vector<uint8_t>(calls[3].mask.sources, calls[3].mask.sources + 10),
              std::vector<uint8_t>(mask, mask + 10));
    EXPECT_EQ(m_Log.Count("SyncIp is set up."), 1u);

    // A second Start only logs and makes no library call.
    syncIp.Start();
    EXPECT_EQ(m_Log.Count("SyncIp is already init."), 1u);
    EXPECT_EQ(XvfbsyncStandIn::Calls().size(), SET_UP.size());
}

class SyncIpSetUpFailure : public SyncIpControlHalTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SyncIpSetUpFailure, StopsAtTheFailingStepAndClosesTheDevice)
{
    static const char* const MESSAGES[] = {
        "Failed to populate syncip channel", "Failed to populate encoder syncip channel",
        "Failed to enable encoder syncip channel", "Failed to set interrupt mask for encoder syncip channel"};
    // When step k fails, calls 0 to k are made and none after them, the descriptor is closed, and
    // only that step's message appears.
    const size_t step = GetParam();
    XvfbsyncStandIn::FailCall(SET_UP[step]);
    SyncIpControlHal syncIp;
    syncIp.Start();
    EXPECT_FALSE(syncIp.IsInitialised());
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), Names(SET_UP.begin(), SET_UP.begin() + step + 1));
    EXPECT_FALSE(IsOpen(PopulatedFd()));
    EXPECT_EQ(m_Log.Count(MESSAGES[step]), 1u);
    EXPECT_EQ(m_Log.Count("SyncIp is set up."), 0u);

    // Adding a buffer on a channel that failed to start reaches no library call, because the call
    // count stays at step + 1.
    EXPECT_FALSE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 42}));
    EXPECT_EQ(XvfbsyncStandIn::Calls().size(), step + 1);

    // A later start tries again from the beginning.
    XvfbsyncStandIn::Reset();
    syncIp.Start();
    EXPECT_TRUE(syncIp.IsInitialised());
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), SET_UP);
}

// Each failing step becomes its own test, named after the library call that fails.
INSTANTIATE_TEST_SUITE_P(Steps, SyncIpSetUpFailure, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const auto& info) { return std::string(SET_UP[info.param]); });

TEST_F(SyncIpControlHalTest, MissingDeviceIsTriedTwice)
{
    // This root has no device file, so both open attempts fail with errno 2 and no library call is
    // made.
    TestSupport::TempRoot empty;
    SyncIpControlHal syncIp;
    const uint64_t start = XP::CClock::NowMs();
    syncIp.Start();
    EXPECT_FALSE(syncIp.IsInitialised());
    // The second open follows the first after 10 ms on the manual clock.
    EXPECT_EQ(XP::CClock::NowMs() - start, 10u);
    EXPECT_EQ(m_Log.Count("Failed to open syncip device, errno: 2"), 1u);
    EXPECT_EQ(m_Log.Count("Failed to open syncip device again, errno: 2"), 1u);
    EXPECT_TRUE(XvfbsyncStandIn::Calls().empty());
}

TEST_F(SyncIpControlHalTest, AddBufferBeforeStartIsRefusedWithoutTheLibrary)
{
    SyncIpControlHal syncIp;
    EXPECT_FALSE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 42}));
    EXPECT_TRUE(XvfbsyncStandIn::Calls().empty());
}

TEST_F(SyncIpControlHalTest, AddBufferDescribesLumaAndChromaPlanes)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    XvfbsyncStandIn::Reset();
    // The config gives width, height, fourcc, luma pitch 2048, chroma pitch 1024 and descriptor
    // 42, in that order.
    EXPECT_TRUE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 1024, 42}));
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), (Names{"xvfbsync_xlnxll_buf_new", "xvfbsync_enc_sync_chan_add_buffer"}));
    const xvfbsync_xlnxll_buf buffer = XvfbsyncStandIn::Calls()[1].buffer;
    const uint32_t words[12] = {buffer.dmabuf_fd,
                                buffer.fourcc,
                                buffer.width,
                                buffer.height,
                                buffer.planes[0].luma_offset,
                                buffer.planes[0].luma_pitch,
                                buffer.planes[0].chroma_offset,
                                buffer.planes[0].chroma_pitch,
                                buffer.planes[1].luma_offset,
                                buffer.planes[1].luma_pitch,
                                buffer.planes[1].chroma_offset,
                                buffer.planes[1].chroma_pitch};
    // Both plane entries carry the same layout: luma at offset 0 with pitch 2048, and chroma right
    // after it at 1080 × 2048 = 2211840 with pitch 1024.
    const uint32_t expected[12] = {42, 0x3231564E, 1920, 1080, 0, 2048, 1080 * 2048, 1024,
                                   0,  2048,       1080 * 2048, 1024};
    EXPECT_EQ(std::vector<uint32_t>(words, words + 12), std::vector<uint32_t>(expected, expected + 12));
}

TEST_F(SyncIpControlHalTest, NoBufferRecordMeansNoAdd)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    XvfbsyncStandIn::Reset();
    // Only the buffer-record allocation is armed to fail, so the add call is never reached.
    XvfbsyncStandIn::FailCall("xvfbsync_xlnxll_buf_new", 1);
    EXPECT_FALSE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 42}));
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), Names{"xvfbsync_xlnxll_buf_new"});
    EXPECT_EQ(m_Log.Count("Failed to allocate xlnxllbuf"), 1u);
}

TEST_F(SyncIpControlHalTest, AddFailureIsLoggedOnceUntilEightSuccessesInARow)
{
    SyncIpControlHal syncIp;
    SyncIpControlHal other; // the report is shared by every channel
    syncIp.Start();
    other.Start();
    const SyncIpControlHal::Config_t config{1920, 1080, 0x3231564E, 2048, 2048, 42};
    // Arms or disarms a failure of the add call, then adds the same config through the given
    // instance.
    auto add = [&](SyncIpControlHal& hal, bool fail) {
        XvfbsyncStandIn::FailCall("xvfbsync_enc_sync_chan_add_buffer", fail ? 1 : 0);
        return hal.EncSyncChanAddBuffer(config);
    };

    EXPECT_FALSE(add(syncIp, true));
    // A failure on the other instance is not logged again, because the report is shared.
    EXPECT_FALSE(add(other, true));
    EXPECT_EQ(m_Log.Count("Failed to add buffer to syncip channel"), 1u);
    // Seven successes, spread over both instances, are one short of the eight in a row needed to
    // clear the report.
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(add(i % 2 ? syncIp : other, false));
    }
    EXPECT_FALSE(add(syncIp, true)); // the run of successes is broken: still reported, not logged
    EXPECT_EQ(m_Log.Count("Failed to add buffer to syncip channel"), 1u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(add(syncIp, false));
    }
    EXPECT_EQ(m_Log.Count("Successfully add buffer to syncip channel"), 0u);
    // The eighth success in a row is logged as a recovery, and later successes stay silent.
    EXPECT_TRUE(add(syncIp, false));
    EXPECT_EQ(m_Log.Count("Successfully add buffer to syncip channel"), 1u);
    EXPECT_TRUE(add(syncIp, false));
    EXPECT_EQ(m_Log.Count("Successfully add buffer to syncip channel"), 1u);

    // After that recovery, the next failure is logged again.
    EXPECT_FALSE(add(syncIp, true));
    EXPECT_EQ(m_Log.Count("Failed to add buffer to syncip channel"), 2u);
    // Eight successes end this test with the shared report recovered again.
    for (int i = 0; i < 8; ++i) {
        add(syncIp, false);
    }
}

TEST_F(SyncIpControlHalTest, ChannelErrorIsResetOnce)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    XvfbsyncStandIn::Reset();
    // The next add reports a channel error, which the hal clears with one reset call; the second
    // add reports none, so no reset follows it.
    XvfbsyncStandIn::RaiseErrorOnNextAdd({1, 0, 0, 0, 0, 0});
    EXPECT_TRUE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 42}));
    EXPECT_TRUE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 43}));
    EXPECT_EQ(XvfbsyncStandIn::CallNames(),
              (Names{"xvfbsync_xlnxll_buf_new", "xvfbsync_enc_sync_chan_add_buffer", "xvfbsync_syncip_reset_err_status",
                     "xvfbsync_xlnxll_buf_new", "xvfbsync_enc_sync_chan_add_buffer"}));
}

TEST_F(SyncIpControlHalTest, StopCleansUpOnceAndClosesTheDevice)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    const int fd = PopulatedFd();
    XvfbsyncStandIn::Reset();
    // Stop depopulates the encoder channel, closes the descriptor and marks the hal not
    // initialised.
    syncIp.Stop();
    EXPECT_FALSE(syncIp.IsInitialised());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), Names{"xvfbsync_enc_sync_chan_depopulate"});
    EXPECT_EQ(m_Log.Count("SyncIp is cleaned up."), 1u);

    // A second Stop only logs, and adds are refused afterwards.
    syncIp.Stop();
    EXPECT_EQ(m_Log.Count("SyncIp is not init."), 1u);
    EXPECT_EQ(XvfbsyncStandIn::Calls().size(), 1u);
    EXPECT_FALSE(syncIp.EncSyncChanAddBuffer({1920, 1080, 0x3231564E, 2048, 2048, 42}));
}

TEST_F(SyncIpControlHalTest, FailedDepopulateStillCleansUp)
{
    SyncIpControlHal syncIp;
    syncIp.Start();
    const int fd = PopulatedFd();
    // Even when depopulate fails, Stop still closes the descriptor and clears the initialised
    // state.
    XvfbsyncStandIn::FailCall("xvfbsync_enc_sync_chan_depopulate");
    syncIp.Stop();
    EXPECT_EQ(m_Log.Count("Failed to depopulate encoder syncip channel"), 1u);
    EXPECT_FALSE(syncIp.IsInitialised());
    EXPECT_FALSE(IsOpen(fd));
}

TEST_F(SyncIpControlHalTest, ResetSetsUpAgainAndDestructorCleansUp)
{
    auto syncIp = std::make_unique<SyncIpControlHal>();
    syncIp->Start();
    XvfbsyncStandIn::Reset();
    // Reset is a depopulate followed by the full set-up.
    syncIp->Reset();
    Names expected{"xvfbsync_enc_sync_chan_depopulate"};
    expected.insert(expected.end(), SET_UP.begin(), SET_UP.end());
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), expected);
    EXPECT_TRUE(syncIp->IsInitialised());

    const int fd = PopulatedFd();
    XvfbsyncStandIn::Reset();
    // Destroying an initialised hal depopulates the channel and closes the descriptor.
    syncIp.reset();
    EXPECT_EQ(XvfbsyncStandIn::CallNames(), Names{"xvfbsync_enc_sync_chan_depopulate"});
    EXPECT_FALSE(IsOpen(fd));
}

} // namespace

} // namespace SyncIpControlHalTestFile
