// The decoder's packet queue: copies in, one error line per episode of a full queue and per
// kind of packet, a bounded wait for the end marker, start-up merging, and closing.
#include "codec/VcuDecoderPacketQueue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace VcuDecoderPacketQueueTestFile {

namespace {

// The queue and the log captures share this category, so the queue's error lines are counted.
const char* const kCategory = "sw.vcuavcdecoder.queue";

std::vector<uint8_t> Bytes(size_t size, uint8_t value)
{
    return std::vector<uint8_t>(size, value);
}

// Puts one-byte access units until the queue holds kCapacity. A failed ASSERT returns only from
// this helper.
void Fill(VcuDecoderPacketQueue& queue)
{
    const uint8_t byte = 1;
    while (queue.Count() < VcuDecoderPacketQueue::kCapacity) {
        ASSERT_TRUE(queue.Put(&byte, 1, Cmf::Pcr(), true));
    }
}

TEST(VcuDecoderTest, QueueHandsOnCopiesWithTheirStampAndKind)
{
    VcuDecoderPacketQueue queue(kCategory);
    std::vector<uint8_t> unit = Bytes(8, 0x41);
    ASSERT_TRUE(queue.Put(unit.data(), unit.size(), Cmf::Pcr(90000), true));
    // Changing the caller's buffer after the put does not reach the queued packet, which holds its
    // own copy.
    unit[0] = 0;
    // Three bytes, no stamp, not an access unit.
    ASSERT_TRUE(queue.Put(unit.data(), 3, Cmf::Pcr(), false));

    VcuPacket_t packet;
    ASSERT_TRUE(queue.Take(packet));
    EXPECT_EQ(packet.data, Bytes(8, 0x41));
    EXPECT_EQ(packet.pts, Cmf::Pcr(90000));
    EXPECT_TRUE(packet.isAu);
    // TryTake returns false on an empty queue instead of waiting.
    ASSERT_TRUE(queue.TryTake(packet));
    EXPECT_EQ(packet.data.size(), 3u);
    EXPECT_FALSE(packet.isAu);
    EXPECT_FALSE(queue.TryTake(packet));
}

TEST(VcuDecoderTest, FullQueueLogsOncePerEpisodeAndKind)
{
    TestSupport::LogCapture log(kCategory);
    VcuDecoderPacketQueue queue(kCategory);
    Fill(queue);
    const uint8_t byte = 2;
    // Two failures of each kind give one line per kind.
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), true));
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), true));
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), false));
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), false));
    EXPECT_EQ(log.Count("Failed to queue au"), 1u);
    EXPECT_EQ(log.Count("Failed to queue packet"), 1u);

    // A successful put ends the episode of its kind only.
    VcuPacket_t packet;
    // Freeing a slot lets the next access unit in, which ends the access-unit episode, so the
    // failure after it logs again. Plain packets are still in their first episode and log nothing
    // new.
    ASSERT_TRUE(queue.TryTake(packet));
    EXPECT_TRUE(queue.Put(&byte, 1, Cmf::Pcr(), true));
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), true));
    EXPECT_FALSE(queue.Put(&byte, 1, Cmf::Pcr(), false));
    EXPECT_EQ(log.Count("Failed to queue au"), 2u);
    EXPECT_EQ(log.Count("Failed to queue packet"), 1u);
    EXPECT_EQ(queue.Count(), VcuDecoderPacketQueue::kCapacity);
}

TEST(VcuDecoderTest, EndMarkerWaitsForASlotOnlySoLong)
{
    VcuDecoderPacketQueue queue(kCategory);
    Fill(queue);
    // With the queue full, the bounded wait ends without a slot; once a packet is taken, the
    // marker goes in.
    EXPECT_FALSE(queue.PutEnd(20));
    VcuPacket_t packet;
    ASSERT_TRUE(queue.TryTake(packet));
    EXPECT_TRUE(queue.PutEnd(20));
}

TEST(VcuDecoderTest, MergingGathersAtLeastHalfAKilobyte)
{
    VcuDecoderPacketQueue queue(kCategory);
    for (uint8_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> part = Bytes(200, i);
        // Four parts of 200 bytes with stamps 1000 to 1003; the third is not an access unit.
        ASSERT_TRUE(queue.Put(part.data(), part.size(), Cmf::Pcr(1000 + i), i != 2));
    }
    VcuPacket_t merged;
    ASSERT_TRUE(queue.TakeMerged(merged));
    // Gathering stops after three parts, at 600 bytes, the first total to reach half a kilobyte;
    // the fourth part stays queued.
    ASSERT_EQ(merged.data.size(), 600u);
    EXPECT_EQ(merged.data[0], 0);
    EXPECT_EQ(merged.data[599], 2);
    EXPECT_FALSE(merged.isAu);
    EXPECT_FALSE(merged.pts.IsValid());
    EXPECT_EQ(queue.Count(), 1u);

    // An end marker ends the merge empty, dropping what was gathered.
    ASSERT_TRUE(queue.PutEnd(0));
    ASSERT_TRUE(queue.TakeMerged(merged));
    // The 200 bytes gathered before the marker are dropped.
    EXPECT_TRUE(merged.data.empty());
}

TEST(VcuDecoderTest, ClosingEndsTakersForGoodEvenWithPacketsLeft)
{
    VcuDecoderPacketQueue queue(kCategory);
    const std::vector<uint8_t> part = Bytes(100, 7);
    ASSERT_TRUE(queue.Put(part.data(), part.size(), Cmf::Pcr(), true));
    // The queued packet is not handed on after Close.
    queue.Close();
    VcuPacket_t packet;
    EXPECT_FALSE(queue.Take(packet));
    EXPECT_FALSE(queue.TakeMerged(packet));
}

} // namespace

} // namespace VcuDecoderPacketQueueTestFile
