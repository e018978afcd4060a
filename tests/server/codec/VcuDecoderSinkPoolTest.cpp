// The decoder's display pool as its resolution callback builds it: the count from the
// reorder depth and the configured minimum, buffers handed to the decoder filled and with an
// HDR record, and the retry with what the free codec memory holds when the full count fails.
#include "codec/VcuDecoderSinkPool.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedDecoderEngine.h"
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

namespace VcuDecoderSinkPoolTestFile {

namespace {

using TestSupport::ScriptedDecoderEngine;

// The pool is built with this category so its log lines reach the LogCapture of the shrink test,
// which listens on the same name.
const char* const kCategory = "sw.vcuhevcdecoder.sinkpool";

// The scripted engine is installed by member initialisers, which run before the constructor body
// creates the decoder. So the decoder and the pool talk to the scripted library, and every shown
// frame lands in m_Shown.
class VcuDecoderTest : public ::testing::Test {
protected:
    // The decoder's result is ignored here; the first test asserts that m_Decoder is non-null
    // before relying on it.
    VcuDecoderTest() : m_Scheduler(AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP"))
    {
        AL_TDecSettings settings{};
        AL_DecSettings_SetDefaults(&settings);
        AL_TDecCallBacks callbacks{};
        // The user pointer is &m_Shown, so OnDisplay overwrites it with the most recently
        // displayed frame.
        callbacks.displayCB = {&OnDisplay, &m_Shown};
        (void)AL_Decoder_Create(&m_Decoder, m_Scheduler, m_Dma.Allocator(), &settings, &callbacks);
    }
    // The decoder goes before the scheduler it was created on. The filler is returned only when
    // LeaveInWindow took one.
    ~VcuDecoderTest() override
    {
        AL_Decoder_Destroy(m_Decoder);
        if (m_Filler) {
            AL_Allocator_Free(m_Dma.Allocator(), m_Filler);
        }
        AL_IDecScheduler_Destroy(m_Scheduler);
    }

    static void OnDisplay(AL_TBuffer* frame, AL_TInfoDecode*, void* user)
    {
        *static_cast<AL_TBuffer**>(user) = frame;
    }

    // The request is an 8-bit 4:2:0 stream of the given size. Tests expect bufferNumber 4 with
    // minimum 16 to give 16 buffers, and 20 with 16 to give 22.
    static VcuDecoderSinkPool::Request_t Request(int32_t width, int32_t height, int bufferNumber, uint32_t minCount)
    {
        VcuDecoderSinkPool::Request_t request;
        request.stream.tDim = {width, height};
        request.stream.eChroma = AL_CHROMA_4_2_0;
        request.stream.iBitDepth = 8;
        request.bufferNumber = bufferNumber;
        request.minCount = minCount;
        return request;
    }

    // Leaves only `bytes` of the codec memory window to allocate from.
    void LeaveInWindow(uint64_t bytes)
    {
        // The filler takes everything but `bytes` from the window. The ASSERT ends only this
        // helper, not the calling test.
        m_Filler = AL_Allocator_Alloc(m_Dma.Allocator(), AL_DMA_WINDOW_SIZE - bytes);
        ASSERT_NE(m_Filler, nullptr);
    }

    // The engine record is shared with the installed override. The tests read the created engine
    // and its display buffers through it.
    std::shared_ptr<ScriptedDecoderEngine::Record_t> m_Record = std::make_shared<ScriptedDecoderEngine::Record_t>();
    // The override stays installed for the fixture's life. Members are destroyed after the
    // destructor body, so it outlives the decoder.
    std::unique_ptr<AlDecoderEngineOverride> m_Guard = ScriptedDecoderEngine::Install(m_Record);
    TestSupport::CodecDmaRoot m_Dma;
    AL_IDecScheduler* m_Scheduler;
    AL_HDecoder m_Decoder = nullptr;
    AL_HANDLE m_Filler = nullptr;
    AL_TBuffer* m_Shown = nullptr;
};

TEST_F(VcuDecoderTest, PoolHandsEveryBufferFilledToTheDecoder)
{
    ASSERT_NE(m_Decoder, nullptr);
    VcuDecoderSinkPool pool(kCategory);
    ASSERT_EQ(pool.Build(m_Dma.Allocator(), m_Decoder, Request(1920, 1080, 4, 16)), AL_SUCCESS);
    EXPECT_TRUE(pool.IsInitialised());
    EXPECT_EQ(pool.Count(), 16u);
    // 1920 x 1080 x 3 / 2 = 3110400 bytes for 8-bit 4:2:0. The check is GE so that the pool may
    // add padding.
    EXPECT_GE(pool.FrameSize(), 1920u * 1080u * 3u / 2u);
    EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 16);

    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_NE(m_Shown, nullptr);
    // The decoder holds the only reference; the pool's own went with the hand-over.
    EXPECT_EQ(AL_Buffer_GetRefCount(m_Shown), 1);
    // The first and last bytes of the frame carry the 0xDE fill the pool writes before handing the
    // buffer over.
    EXPECT_EQ(AL_Buffer_GetData(m_Shown)[0], 0xDE);
    EXPECT_EQ(AL_Buffer_GetData(m_Shown)[pool.FrameSize() - 1], 0xDE);
    EXPECT_NE(AL_Buffer_GetMetaData(m_Shown, AL_META_TYPE_HDR), nullptr);
    EXPECT_NE(AL_Buffer_GetMetaData(m_Shown, AL_META_TYPE_PIXMAP), nullptr);
}

TEST_F(VcuDecoderTest, PoolCountFollowsADeepReorderBuffer)
{
    VcuDecoderSinkPool pool(kCategory);
    ASSERT_EQ(pool.Build(m_Dma.Allocator(), m_Decoder, Request(1280, 720, 20, 16)), AL_SUCCESS);
    // The reorder depth outweighs the minimum here: 20 requested with minimum 16 gives 22.
    EXPECT_EQ(pool.Count(), 22u);
    EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 22);
}

TEST_F(VcuDecoderTest, PoolShrinksToFreeCodecMemoryThenFailsWithNoMemory)
{
    TestSupport::LogCapture log(kCategory);
    (void)m_Dma.Root().WriteFile("/proc/meminfo", "MemTotal: 4000000 kB\nCmaFree:  100000 kB\n");
    const uint64_t frame = 12441600;
    // This leaves 93312000 bytes, room for 7 frames (87091200) but not 12.
    LeaveInWindow(frame * 15 / 2);
    {
        VcuDecoderSinkPool pool(kCategory);
        ASSERT_EQ(pool.Build(m_Dma.Allocator(), m_Decoder, Request(3840, 2160, 4, 12)), AL_SUCCESS);
        EXPECT_EQ(pool.FrameSize(), frame);
        // 95% of 100000 kB holds 7 whole frames of 12441600 bytes.
        EXPECT_EQ(pool.Count(), 7u);
        EXPECT_EQ(log.Count("SinkBufPool init failed 12441600 x 12(4)"), 1u);
        EXPECT_EQ(log.Count("Cma memory not enough, need: 145800KB, free: 100000KB"), 1u);
        // The decoder is destroyed while the first pool is still in scope, and it is nulled so the
        // fixture destructor does not destroy it again.
        AL_Decoder_Destroy(m_Decoder);
        m_Decoder = nullptr;
    }
    AL_Allocator_Free(m_Dma.Allocator(), m_Filler);
    // Five frames, 62208000 bytes, are left. This is less than the 7 the retry asks for, so both
    // attempts fail.
    LeaveInWindow(frame * 5);
    VcuDecoderSinkPool pool(kCategory);
    EXPECT_EQ(pool.Build(m_Dma.Allocator(), nullptr, Request(3840, 2160, 4, 12)), AL_ERR_NO_MEMORY);
    EXPECT_FALSE(pool.IsInitialised());
    EXPECT_EQ(log.Count("SinkBufPool init failed again 12441600 x 7(4)"), 1u);
}

} // namespace

} // namespace VcuDecoderSinkPoolTestFile
