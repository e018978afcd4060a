// Handing packets to the scripted codec library: flags by kind, the time stamp on the source
// buffer, oversized packets dropped with their buffer returned, and a shut pool ending the
// feeding without an exception.
#include "codec/VcuDecoderFeeder.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedDecoderEngine.h"
#include "support/WaitFor.h"
#include "vendor/al/BufPool.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace VcuDecoderFeederTestFile {

namespace {

using TestSupport::ScriptedDecoderEngine;

// Log category that LogCapture listens on in the tests below, and the one the feeder is built
// with.
const char* const kCategory = "sw.vcuavcdecoder.feeder";

// Builds a packet of `size` bytes, all 0x5A, so a push's length shows in the recorded bytes; `pts`
// is wrapped in a Cmf::Pcr.
VcuPacket_t Packet(size_t size, bool isAu, uint64_t pts = 0)
{
    VcuPacket_t packet;
    packet.data.assign(size, 0x5A);
    packet.isAu = isAu;
    packet.pts = Cmf::Pcr(pts);
    return packet;
}

// Members are built in declaration order, so the scripted engine override is in place before the
// constructor body creates the decoder; the destructor body tears the decoder and scheduler down
// before the guard and DMA root go away.
class VcuDecoderTest : public ::testing::Test {
protected:
    VcuDecoderTest() : m_Scheduler(AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP"))
    {
        AL_TDecSettings settings{};
        AL_DecSettings_SetDefaults(&settings);
        AL_TDecCallBacks callbacks{};
        (void)AL_Decoder_Create(&m_Decoder, m_Scheduler, m_Dma.Allocator(), &settings, &callbacks);
    }
    ~VcuDecoderTest() override
    {
        AL_Decoder_Destroy(m_Decoder);
        AL_IDecScheduler_Destroy(m_Scheduler);
    }

    // Takes the pool's buffer without blocking and reads its PTS metadata: 0xFFFFFFFF means no PTS
    // metadata, and 0 comes with a failed expectation when no buffer was free; the reference is
    // dropped so a later Feed can take the buffer again.
    uint32_t PtsOfTheOnlySource()
    {
        AL_TBuffer* buffer = m_Sources.GetBuffer(AL_BUF_MODE_NONBLOCK);
        EXPECT_NE(buffer, nullptr);
        if (!buffer) {
            return 0;
        }
        auto* pts = reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS));
        const uint32_t value = pts ? pts->uPts90k : 0xFFFFFFFFu;
        AL_Buffer_Unref(buffer);
        return value;
    }

    std::shared_ptr<ScriptedDecoderEngine::Record_t> m_Record = std::make_shared<ScriptedDecoderEngine::Record_t>();
    std::unique_ptr<AlDecoderEngineOverride> m_Guard = ScriptedDecoderEngine::Install(m_Record);
    TestSupport::CodecDmaRoot m_Dma;
    AL_IDecScheduler* m_Scheduler;
    AL_HDecoder m_Decoder = nullptr;
    BufPool m_Sources;
    VcuDecoderFeeder m_Feeder{kCategory};
};

TEST_F(VcuDecoderTest, PacketsArePushedByKindWithTheirTimeStamp)
{
    // A one-buffer pool makes every Feed reuse the buffer that PtsOfTheOnlySource reads.
    ASSERT_TRUE(m_Sources.Init(m_Dma.Allocator(), 1, 4096, "dec_src_buf"));
    EXPECT_EQ(m_Feeder.Feed(m_Sources, m_Decoder, Packet(100, true, 9000), true), VcuDecoderFeeder::RESULT_PUSHED);
    EXPECT_EQ(PtsOfTheOnlySource(), 9000u);
    EXPECT_EQ(m_Feeder.Feed(m_Sources, m_Decoder, Packet(4096, false, 0x1ABCDEF01), true),
              VcuDecoderFeeder::RESULT_PUSHED);
    // Only the low 32 bits of the stamp survive: 0x1ABCDEF01 reads back as 0xABCDEF01.
    EXPECT_EQ(PtsOfTheOnlySource(), 0xABCDEF01u);
    // Latency mode 5 leaves the stamp alone.
    EXPECT_EQ(m_Feeder.Feed(m_Sources, m_Decoder, Packet(10, true, 77), false), VcuDecoderFeeder::RESULT_PUSHED);
    EXPECT_EQ(PtsOfTheOnlySource(), 0xABCDEF01u);

    // Three Feeds returned RESULT_PUSHED, so three pushes are recorded; only the first two are
    // checked for size and flags.
    const auto pushes = m_Record->engine->Pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].bytes.size(), 100u);
    EXPECT_EQ(pushes[0].flags, 6);
    EXPECT_EQ(pushes[1].bytes.size(), 4096u);
    EXPECT_EQ(pushes[1].flags, 0);
}

TEST_F(VcuDecoderTest, OversizedPacketsGiveTheirSourceBufferBack)
{
    TestSupport::LogCapture log(kCategory);
    ASSERT_TRUE(m_Sources.Init(m_Dma.Allocator(), 2, 256, "dec_src_buf"));
    // Three drops against two buffers: if a drop kept its buffer, the free count below would fall
    // short of 2.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_Feeder.Feed(m_Sources, m_Decoder, Packet(257, true), true), VcuDecoderFeeder::RESULT_DROPPED);
    }
    EXPECT_EQ(AL_BufPool_GetFreeCount(m_Sources.Get()), 2u);
    EXPECT_EQ(log.Count("AU size 257 is more than the decoder input buffer size 256"), 3u);
    // 256 bytes is exactly the buffer size and is pushed, so only sizes above it are dropped.
    EXPECT_EQ(m_Feeder.Feed(m_Sources, m_Decoder, Packet(256, true), true), VcuDecoderFeeder::RESULT_PUSHED);
    EXPECT_EQ(m_Record->engine->Pushes().size(), 1u);
}

TEST_F(VcuDecoderTest, AShutSourcePoolEndsFeedingWithoutAnException)
{
    TestSupport::LogCapture log(kCategory);
    ASSERT_TRUE(m_Sources.Init(m_Dma.Allocator(), 1, 256, "dec_src_buf"));
    // Holding the pool's only buffer makes the feeder thread wait in the pool.
    AL_TBuffer* held = m_Sources.GetBuffer(AL_BUF_MODE_NONBLOCK);
    ASSERT_NE(held, nullptr);
    std::atomic<int> result{-1};
    std::thread feeder([&] { result = m_Feeder.Feed(m_Sources, m_Decoder, Packet(10, true), true); });
    // Waiting for the waiter count ensures Deinit lands while Feed is blocked, not before it
    // starts.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return AL_BufPool_GetWaiterCount(m_Sources.Get()) == 1; }));
    m_Sources.Deinit();
    feeder.join();
    AL_Buffer_Unref(held);
    EXPECT_EQ(result.load(), VcuDecoderFeeder::RESULT_POOL_SHUT);
    EXPECT_EQ(log.Count("bufpool_decommited_error"), 1u);
    EXPECT_TRUE(m_Record->engine->Pushes().empty());
}

} // namespace

} // namespace VcuDecoderFeederTestFile
