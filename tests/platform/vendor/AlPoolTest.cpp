// The hardware codec library stand-in's buffer pools: loans, returns on the last release,
// waiting and shutting, failures that return nothing, and the picture pool's layout.
#include "vendor/al/al_bufpool.h"

#include "support/CodecDmaRoot.h"
#include "support/WaitFor.h"
#include "vendor/al/BufPool.h"
#include "vendor/al/PixMapBufPool.h"
#include "vendor/al/bufpool_decommited_error.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace AlPoolTestFile {

namespace {

// A pool of two 256-byte buffers. The extra Ref and Unref show that the pool counts references,
// and that only the release taking the count to zero puts the buffer back on the free list.
TEST(AlPool, TheLastReleaseReturnsABufferToItsPool)
{
    AL_TBufPool pool;
    ASSERT_TRUE(AL_BufPool_Init(&pool, AL_GetDefaultAllocator(), 2, 256, "stream", nullptr));
    EXPECT_EQ(AL_BufPool_GetFreeCount(&pool), 2u);
    AL_TBuffer* a = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_NONBLOCK);
    AL_TBuffer* b = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_NONBLOCK);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // With both buffers on loan, a nonblocking loan gives null at once instead of waiting.
    EXPECT_EQ(AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_NONBLOCK), nullptr);

    AL_Buffer_Ref(a);
    AL_Buffer_Unref(a);
    // The Ref and Unref pair leaves the loan's own reference in place, so the buffer is still out.
    EXPECT_EQ(AL_BufPool_GetFreeCount(&pool), 0u);
    AL_Buffer_Unref(a);
    EXPECT_EQ(AL_BufPool_GetFreeCount(&pool), 1u);
    AL_TBuffer* again = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_NONBLOCK);
    // The only free buffer is the one just returned, so the next loan must be that same buffer.
    EXPECT_EQ(again, a);
    // A buffer lent again starts with a single reference, the borrower's, whatever its count was
    // before.
    EXPECT_EQ(AL_Buffer_GetRefCount(again), 1);
    AL_Buffer_Unref(again);
    AL_Buffer_Unref(b);
    AL_BufPool_Deinit(&pool);
}

// With one buffer held, the waiter blocks. The main thread's release can come before or after the
// waiter starts to wait, and either way the waiter must end up with the very buffer released.
TEST(AlPool, AWaitingLoanGetsTheBufferReleasedOnAnotherThread)
{
    BufPool pool;
    ASSERT_TRUE(pool.Init(AL_GetDefaultAllocator(), 1, 64, "input"));
    AL_TBuffer* held = pool.GetBuffer(AL_BUF_MODE_BLOCK);
    std::atomic<AL_TBuffer*> got{nullptr};
    std::thread waiter([&] { got = pool.GetBuffer(AL_BUF_MODE_BLOCK); });
    AL_Buffer_Unref(held);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return got.load() != nullptr; }));
    waiter.join();
    EXPECT_EQ(got.load(), held);
    AL_Buffer_Unref(got.load());
}

// Two threads block on a one-buffer pool whose only buffer is held. Deinit must wake both, and
// each must get null rather than a buffer.
TEST(AlPool, DeinitWakesEveryWaiterWithNull)
{
    AL_TBufPool pool;
    ASSERT_TRUE(AL_BufPool_Init(&pool, AL_GetDefaultAllocator(), 1, 64, "input", nullptr));
    AL_TBuffer* held = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_BLOCK);
    std::atomic<int> woken{0};
    std::atomic<int> nulls{0};
    std::thread waiters[2];
    for (std::thread& waiter : waiters) {
        waiter = std::thread([&] {
            AL_TBuffer* buffer = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_BLOCK);
            nulls += buffer == nullptr ? 1 : 0;
            ++woken;
        });
    }
    // Both must be inside the wait before the pool shuts, or the test would not show the wake.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return AL_BufPool_GetWaiterCount(&pool) == 2; }));
    EXPECT_EQ(woken.load(), 0);
    AL_BufPool_Deinit(&pool);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(nulls.load(), 2);
    // A shut pool still answers a blocking loan, with null and without waiting.
    EXPECT_EQ(AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_BLOCK), nullptr);
    // A buffer lent before the shut is destroyed when it comes back.
    AL_Buffer_Unref(held);
    // What a caller that needed the buffer raises.
    EXPECT_STREQ(bufpool_decommited_error().what(), "bufpool_decommited_error");
}

// Four borrowers take and return buffers from a pool of two until a loan comes back null. Waiting
// for more than 1000 loans makes sure they are still contending when the pool shuts.
TEST(AlPool, LoansRacingTheShutEndWithNullAndLeaveNothingBehind)
{
    AL_TBufPool pool;
    ASSERT_TRUE(AL_BufPool_Init(&pool, AL_GetDefaultAllocator(), 2, 64, "input", nullptr));
    std::atomic<int> loans{0};
    std::thread borrowers[4];
    for (std::thread& borrower : borrowers) {
        borrower = std::thread([&] {
            // A borrower's loop ends only when GetBuffer returns null. The join below relies on
            // Deinit causing that for every thread, whether it is waiting or about to ask.
            while (AL_TBuffer* buffer = AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_BLOCK)) {
                ++loans;
                AL_Buffer_Unref(buffer);
            }
        });
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return loans.load() > 1000; }));
    AL_BufPool_Deinit(&pool);
    for (std::thread& borrower : borrowers) {
        borrower.join();
    }
    // Once every borrower has left, the pool holds no implementation.
    EXPECT_EQ(pool.impl, nullptr);
}

// Each Init here must fail: buffers too large for the DMA window, a count above
// AL_BUFPOOL_MAX_BUFFERS, zero buffers and zero bytes.
TEST(AlPool, PoolsThatCannotBeMadeHoldNothing)
{
    TestSupport::CodecDmaRoot dma;
    AL_TBufPool pool;
    // Two buffers of half the window plus 4096 bytes need the whole window plus 8192 bytes, so at
    // most the first of them could ever be placed.
    const size_t over = static_cast<size_t>(AL_DMA_WINDOW_SIZE / 2) + 4096;
    EXPECT_FALSE(AL_BufPool_Init(&pool, dma.Allocator(), 2, over, "sink", &AL_StreamMetaData_Create(4)->tMeta));
    EXPECT_EQ(pool.impl, nullptr);
    EXPECT_EQ(AL_BufPool_GetBuffer(&pool, AL_BUF_MODE_BLOCK), nullptr);
    // Deinit on a pool whose Init failed is expected to pass quietly.
    AL_BufPool_Deinit(&pool);
    EXPECT_FALSE(AL_BufPool_Init(&pool, dma.Allocator(), AL_BUFPOOL_MAX_BUFFERS + 1, 4096, "sink", nullptr));
    EXPECT_FALSE(AL_BufPool_Init(&pool, dma.Allocator(), 0, 4096, "sink", nullptr));
    EXPECT_FALSE(AL_BufPool_Init(&pool, dma.Allocator(), 1, 0, "sink", nullptr));

    // The failed pool gave back what it had taken: the whole window is free again.
    AL_HANDLE whole = AL_Allocator_Alloc(dma.Allocator(), static_cast<size_t>(AL_DMA_WINDOW_SIZE));
    EXPECT_NE(whole, nullptr);
    (void)AL_Allocator_Free(dma.Allocator(), whole);
}

// Two buffers from one pool built with a stream metadata template of 404 sections.
TEST(AlPool, EachBufferCarriesItsOwnCopyOfThePoolsMetadata)
{
    BufPool pool;
    ASSERT_TRUE(pool.Init(AL_GetDefaultAllocator(), 2, 128, "stream", &AL_StreamMetaData_Create(404)->tMeta));
    AL_TBuffer* a = pool.GetBuffer(AL_BUF_MODE_NONBLOCK);
    AL_TBuffer* b = pool.GetBuffer(AL_BUF_MODE_NONBLOCK);
    auto* metaA = reinterpret_cast<AL_TStreamMetaData*>(AL_Buffer_GetMetaData(a, AL_META_TYPE_STREAM));
    auto* metaB = reinterpret_cast<AL_TStreamMetaData*>(AL_Buffer_GetMetaData(b, AL_META_TYPE_STREAM));
    ASSERT_NE(metaA, nullptr);
    ASSERT_NE(metaB, nullptr);
    // Different addresses show that each buffer got its own metadata object instead of sharing the
    // template.
    EXPECT_NE(metaA, metaB);
    EXPECT_EQ(metaA->uMaxNumSection, 404);
    AL_Buffer_Unref(a);
    AL_Buffer_Unref(b);
}

TEST(AlPool, PicturePoolBuffersHoldTheirPlanesWhereTheChunkPutsThem)
{
    TestSupport::CodecDmaRoot dma;
    PixMapBufPool pool;
    pool.SetFormat(AL_TDimension{1920, 1080}, FOURCC_XV20);
    const int32_t pitch = 2560;
    // Each plane is given 2560 × 1088 = 2,785,280 bytes, so the chunk is 5,570,560 bytes, with UV
    // starting right after luma.
    const size_t luma = static_cast<size_t>(pitch) * 1088;
    ASSERT_TRUE(pool.AddChunk(2 * luma, {{AL_PLANE_Y, 0, pitch}, {AL_PLANE_UV, static_cast<int32_t>(luma), pitch}}));
    ASSERT_TRUE(pool.Init(dma.Allocator(), 3, "dec_sink_buf"));

    AL_TBuffer* buffer = pool.GetBuffer(AL_BUF_MODE_NONBLOCK);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(AL_PixMapBuffer_GetFourCC(buffer), 0x30325658u);
    // The reported height is the 1080 from SetFormat, not the 1088 rows the chunk was sized for.
    EXPECT_EQ(AL_PixMapBuffer_GetDimension(buffer).iHeight, 1080);
    EXPECT_EQ(AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_UV), pitch);
    // The chunk lays out no U plane, so asking for its pitch gives -1.
    EXPECT_EQ(AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_U), -1);
    // The UV plane sits at the chunk's luma offset from the buffer's base address.
    EXPECT_EQ(AL_PixMapBuffer_GetPlanePhysicalAddress(buffer, AL_PLANE_UV),
              AL_Buffer_GetPhysicalAddress(buffer) + luma);
    EXPECT_EQ(AL_Buffer_GetSize(buffer), 2 * luma);
    AL_Buffer_Unref(buffer);
    // After Uninit the pool reports that it is no longer initialised.
    pool.Uninit();
    EXPECT_FALSE(pool.IsInitialised());
}

} // namespace

} // namespace AlPoolTestFile
