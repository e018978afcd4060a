// The hardware codec library stand-in: the DMA allocator over the device root's /dev/mem
// window, buffers with their references and metadata, the device nodes the allocator and
// schedulers need, the format helpers and the settings checks.
#include "vendor/al/al_buffer.h"

#include "support/CodecDmaRoot.h"
#include "support/TempRoot.h"
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_format.h"
#include "vendor/al/al_metadata.h"
#include "vendor/al/al_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace AlBufferTestFile {

namespace {

// The allocator's physical window: every DMA address these tests see lies in [WINDOW_BASE,
// WINDOW_END), which spans 0x38000000 bytes.
constexpr uint64_t WINDOW_BASE = 0x840000000ULL;
constexpr uint64_t WINDOW_END = 0x878000000ULL;

TEST(AlBuffer, BytesWrittenThroughADmaBufferReadBackAtItsPhysicalAddress)
{
    TestSupport::CodecDmaRoot dma;
    AL_TBuffer* first = AL_Buffer_Create_And_Allocate(dma.Allocator(), 5000, nullptr);
    AL_TBuffer* second = AL_Buffer_Create_And_Allocate(dma.Allocator(), 100, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memcpy(AL_Buffer_GetData(first), "first buffer", 12);
    std::memcpy(AL_Buffer_GetData(second), "second", 6);

    const uint64_t a = AL_Buffer_GetPhysicalAddress(first);
    const uint64_t b = AL_Buffer_GetPhysicalAddress(second);
    EXPECT_GE(a, WINDOW_BASE);
    EXPECT_LT(b + 100, WINDOW_END);
    // The two ranges, 5000 and 100 bytes long, must not overlap whichever comes first.
    EXPECT_TRUE(b >= a + 5000 || a >= b + 100) << std::hex << a << " " << b;
    // Bytes written through the mapped pointer are read back from the device root's memory file at
    // the reported physical address, so the mapping and the address must agree.
    EXPECT_EQ(dma.ReadPhysical(a, 12), "first buffer");
    EXPECT_EQ(dma.ReadPhysical(b, 6), "second");

    // Each DMA handle gets its own descriptor, and the two must differ.
    const int fdA = AL_LinuxDmaAllocator_GetFd(dma.Allocator(), AL_Buffer_GetHandle(first));
    const int fdB = AL_LinuxDmaAllocator_GetFd(dma.Allocator(), AL_Buffer_GetHandle(second));
    EXPECT_GE(fdA, 0);
    EXPECT_GE(fdB, 0);
    EXPECT_NE(fdA, fdB);
    AL_Buffer_Unref(first);
    AL_Buffer_Unref(second);
}

TEST(AlBuffer, TheWindowRefusesWhatItCannotHoldAndTakesItAgainOnceFreed)
{
    TestSupport::CodecDmaRoot dma;
    // Half the window is 0x1C000000 bytes, and two halves fill it exactly.
    const size_t half = static_cast<size_t>((WINDOW_END - WINDOW_BASE) / 2);
    // One byte more than the whole window is refused, and so is a zero size.
    EXPECT_EQ(AL_Allocator_Alloc(dma.Allocator(), static_cast<size_t>(WINDOW_END - WINDOW_BASE) + 1), nullptr);
    EXPECT_EQ(AL_Allocator_Alloc(dma.Allocator(), 0), nullptr);

    AL_HANDLE low = AL_Allocator_Alloc(dma.Allocator(), half);
    AL_HANDLE high = AL_Allocator_Alloc(dma.Allocator(), half);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    // With both halves taken, not even one byte remains.
    EXPECT_EQ(AL_Allocator_Alloc(dma.Allocator(), 1), nullptr);

    EXPECT_TRUE(AL_Allocator_Free(dma.Allocator(), low));
    EXPECT_TRUE(AL_Allocator_Free(dma.Allocator(), high));
    // Once both halves are freed, the whole window can be had again as one block that starts at
    // the window's base.
    AL_HANDLE whole = AL_Allocator_Alloc(dma.Allocator(), 2 * half);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(AL_Allocator_GetPhysicalAddr(dma.Allocator(), whole), WINDOW_BASE);
    EXPECT_TRUE(AL_Allocator_Free(dma.Allocator(), whole));
}

TEST(AlBuffer, WithoutItsDeviceNodeThereIsNoAllocatorNorScheduler)
{
    // A sparse /dev/mem of 0x880000000 bytes reaches past WINDOW_END, and only the decoder node is
    // created, so /dev/allegroIP is missing.
    TestSupport::TempRoot root;
    (void)root.MakeSparseFile("/dev/mem", 0x880000000ULL);
    (void)root.WriteFile("/dev/allegroDecodeIP", "");
    // A missing node or a null path gives no allocator, and the decoder scheduler also refuses a
    // missing node.
    EXPECT_EQ(AL_DmaAlloc_Create("/dev/allegroIP"), nullptr);
    EXPECT_EQ(AL_DmaAlloc_Create(nullptr), nullptr);
    EXPECT_EQ(AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroIP"), nullptr);

    AL_TAllocator* decoder = AL_DmaAlloc_Create("/dev/allegroDecodeIP");
    ASSERT_NE(decoder, nullptr);
    // An allocator on an existing node does not let the encoder scheduler open a missing node.
    EXPECT_EQ(AL_SchedulerMcu_Create(AL_GetHardwareDriver(), decoder, "/dev/allegroIP"), nullptr);
    AL_IDecScheduler* scheduler = AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP");
    ASSERT_NE(scheduler, nullptr);
    // The scheduler reports its node's path as resolved under the temporary root.
    EXPECT_EQ(std::string(AL_IDecScheduler_GetDevice(scheduler)), root("/dev/allegroDecodeIP"));
    AL_IDecScheduler_Destroy(scheduler);
    EXPECT_TRUE(AL_Allocator_Destroy(decoder));
}

TEST(AlBuffer, HeapBuffersHaveNeitherPhysicalAddressNorDescriptor)
{
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 64, nullptr);
    ASSERT_NE(buffer, nullptr);
    AL_Buffer_MemSet(buffer, 0xDE);
    EXPECT_EQ(AL_Buffer_GetData(buffer)[63], 0xDE);
    // Heap buffers report 0 as their physical address and -1 as their descriptor.
    EXPECT_EQ(AL_Buffer_GetPhysicalAddress(buffer), 0u);
    EXPECT_EQ(AL_LinuxDmaAllocator_GetFd(AL_GetDefaultAllocator(), AL_Buffer_GetHandle(buffer)), -1);
    // Destroying the default allocator is refused and returns false.
    EXPECT_FALSE(AL_Allocator_Destroy(AL_GetDefaultAllocator()));
    AL_Buffer_Unref(buffer);
}

// Counts release callbacks; because it is global, the test that reads it resets it first.
int g_Released = 0;
void CountRelease(AL_TBuffer*)
{
    ++g_Released;
}

TEST(AlBuffer, OnlyTheLastReleaseCallsTheReleaseCallback)
{
    g_Released = 0;
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 16, &CountRelease);
    // Ref takes the count to 2, so the first Unref only drops it back to 1 and calls no callback.
    AL_Buffer_Ref(buffer);
    AL_Buffer_Unref(buffer);
    EXPECT_EQ(g_Released, 0);
    EXPECT_EQ(AL_Buffer_GetRefCount(buffer), 1);
    AL_Buffer_Unref(buffer);
    EXPECT_EQ(g_Released, 1);
    // After the last Unref has run the callback, the test still destroys the buffer itself.
    AL_Buffer_Destroy(buffer);
}

TEST(AlBuffer, MetadataIsFoundByTypeRemovedWithoutDestroyingAndClonedWhole)
{
    AL_TBuffer* buffer = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 16, nullptr);
    AL_TPtsMetaData* pts = AL_PtsMetaData_Create(7, 8, 9, 0x123456789ULL);
    AL_TStreamMetaData* stream = AL_StreamMetaData_Create(2);
    ASSERT_TRUE(AL_Buffer_AddMetaData(buffer, &pts->tMeta));
    ASSERT_TRUE(AL_Buffer_AddMetaData(buffer, &stream->tMeta));
    // The same metadata object cannot be attached twice.
    EXPECT_FALSE(AL_Buffer_AddMetaData(buffer, &pts->tMeta));
    EXPECT_EQ(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS), &pts->tMeta);
    EXPECT_EQ(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_STREAM), &stream->tMeta);
    EXPECT_EQ(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PIXMAP), nullptr);

    // The stream metadata was created with room for two sections, so AddSection returns each
    // section's index and then -1 once it is full.
    EXPECT_EQ(AL_StreamMetaData_AddSection(stream, 0, 50, AL_SECTION_CONFIG_FLAG), 0);
    EXPECT_EQ(AL_StreamMetaData_AddSection(stream, 50, 10, AL_SECTION_END_FRAME_FLAG), 1);
    EXPECT_EQ(AL_StreamMetaData_AddSection(stream, 60, 1, 0), -1);

    AL_TPtsMetaData* copy = AL_PtsMetaData_Clone(pts);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->uSeconds, 7u);
    EXPECT_EQ(copy->uNanoseconds, 8u);
    EXPECT_EQ(copy->uPts90k, 9u);
    EXPECT_EQ(copy->uPts27m, 0x123456789ULL);
    // The generic clone copies the section array as well, so the copy's pointer differs from the
    // original's.
    auto* streamCopy = reinterpret_cast<AL_TStreamMetaData*>(AL_MetaData_Clone(&stream->tMeta));
    ASSERT_NE(streamCopy, nullptr);
    EXPECT_EQ(streamCopy->uNumSection, 2);
    EXPECT_EQ(streamCopy->pSections[1].uLength, 10u);
    EXPECT_NE(streamCopy->pSections, stream->pSections);

    // Removing detaches without destroying, so pts is still destroyed explicitly below, while the
    // stream metadata stays attached to the buffer.
    EXPECT_TRUE(AL_Buffer_RemoveMetaData(buffer, &pts->tMeta));
    EXPECT_EQ(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS), nullptr);
    EXPECT_TRUE(AL_MetaData_Destroy(&pts->tMeta));
    EXPECT_TRUE(AL_MetaData_Destroy(&copy->tMeta));
    EXPECT_TRUE(AL_MetaData_Destroy(&streamCopy->tMeta));
    AL_Buffer_Unref(buffer);
}

TEST(AlBuffer, HandleMetadataKeepsEachHandleAndRefusesBeyondItsRoom)
{
    // Room for two handles of sizeof(AL_TDecMetaHandle) each: the third add is refused, and index
    // 2 returns null.
    AL_THandleMetaData* meta = AL_HandleMetaData_Create(2, sizeof(AL_TDecMetaHandle));
    AL_TDecMetaHandle first{AL_DEC_META_STATE_USED, nullptr};
    AL_TDecMetaHandle second{AL_DEC_META_STATE_FREE, nullptr};
    EXPECT_TRUE(AL_HandleMetaData_AddHandle(meta, &first));
    EXPECT_TRUE(AL_HandleMetaData_AddHandle(meta, &second));
    EXPECT_FALSE(AL_HandleMetaData_AddHandle(meta, &first));
    EXPECT_EQ(AL_HandleMetaData_GetNumHandles(meta), 2);
    EXPECT_EQ(static_cast<AL_TDecMetaHandle*>(AL_HandleMetaData_GetHandle(meta, 0))->eState, AL_DEC_META_STATE_USED);
    EXPECT_EQ(static_cast<AL_TDecMetaHandle*>(AL_HandleMetaData_GetHandle(meta, 1))->eState, AL_DEC_META_STATE_FREE);
    EXPECT_EQ(AL_HandleMetaData_GetHandle(meta, 2), nullptr);
    EXPECT_TRUE(AL_MetaData_Destroy(&meta->tMeta));
}

struct FourCCCase {
    AL_EChromaMode chroma;
    uint8_t bitDepth;
    uint32_t fourCC;
    // Expected AL_EncGetMinPitch for a 1920-sample line at the case's bit depth.
    int32_t pitch1920;
};

TEST(AlBuffer, FourCCsAndPitchesOfTheFourLayouts)
{
    // An 8-bit line takes one byte a sample, so 1920. A 10-bit line packs three samples into a
    // 4-byte word: 1920 / 3 = 640 words = 2560 bytes, already a multiple of 32. The 4:4:4 case has
    // no FourCC and yields 0.
    const FourCCCase cases[] = {
        {AL_CHROMA_4_2_0, 8, 0x3231564E, 1920},  {AL_CHROMA_4_2_2, 8, 0x3631564E, 1920},
        {AL_CHROMA_4_2_0, 10, 0x35315658, 2560}, {AL_CHROMA_4_2_2, 10, 0x30325658, 2560},
        {AL_CHROMA_4_4_4, 8, 0, 1920},
    };
    for (const FourCCCase& c : cases) {
        const AL_TPicFormat format = AL_EncGetSrcPicFormat(c.chroma, c.bitDepth, AL_FB_RASTER, false);
        EXPECT_EQ(AL_GetFourCC(format), c.fourCC) << c.chroma << "/" << int(c.bitDepth);
        EXPECT_EQ(AL_EncGetMinPitch(1920, c.bitDepth, AL_FB_RASTER), c.pitch1920);
    }
    // 1000 ten-bit samples take 334 words; the line is then padded to 32 bytes.
    EXPECT_EQ(AL_EncGetMinPitch(1000, 10, AL_FB_RASTER), 1344);
    // The 10-bit 4:2:2 FourCC from the table above is semi-planar.
    EXPECT_EQ(AL_GetChromaOrder(0x30325658), AL_C_ORDER_SEMIPLANAR);
    // Lines are rounded up to 8; the 4:2:0 chroma plane has half of them.
    EXPECT_EQ(AL_GetAllocSizeSrc_PixPlane(AL_SRC_NVX, 1920, 1081, AL_CHROMA_4_2_0, AL_PLANE_Y), 1920u * 1088u);
    EXPECT_EQ(AL_GetAllocSizeSrc_PixPlane(AL_SRC_NVX, 1920, 1081, AL_CHROMA_4_2_0, AL_PLANE_UV), 1920u * 544u);
    // 4:2:2 chroma keeps every line, so its plane matches the luma's 1920 * 1088.
    EXPECT_EQ(AL_GetAllocSizeSrc_PixPlane(AL_SRC_NVX, 1920, 1081, AL_CHROMA_4_2_2, AL_PLANE_UV), 1920u * 1088u);
}

TEST(AlBuffer, TenBitSamplesGoThreeToALittleEndianWord)
{
    // Byte 3 starts with its top two bits set (0xC0) and afterwards reads 0xE0: 0x20 comes from
    // sample 2, plus those kept bits.
    uint8_t line[8] = {0, 0, 0, 0xC0, 0, 0, 0, 0};
    AL_XvSetSample(line, 0, 0x3FF);
    AL_XvSetSample(line, 1, 0x001);
    AL_XvSetSample(line, 2, 0x200);
    AL_XvSetSample(line, 3, 0x155);
    // Word 0: 0x3FF | 0x001 << 10 | 0x200 << 20 = 0x200007FF, top bits kept; word 1 holds sample 3.
    const uint8_t expected[8] = {0xFF, 0x07, 0x00, 0xE0, 0x55, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(line, expected, sizeof(line)), 0);
    EXPECT_EQ(AL_XvGetSample(line, 0), 0x3FF);
    EXPECT_EQ(AL_XvGetSample(line, 1), 0x001);
    EXPECT_EQ(AL_XvGetSample(line, 2), 0x200);
    EXPECT_EQ(AL_XvGetSample(line, 3), 0x155);
}

TEST(AlBuffer, EncoderSettingsRefuseAZeroSizeAnUnknownFormatAndAProfileThatCannotCarryThePicture)
{
    AL_TEncSettings settings;
    AL_Settings_SetDefaults(&settings);
    AL_Settings_SetDefaultParam(&settings);
    // Defaults plus default parameters pass validity with 0. Coherency may return a positive
    // value, so only a negative result counts as a refusal.
    EXPECT_EQ(AL_Settings_CheckValidity(&settings, &settings.tChParam, nullptr), 0);
    EXPECT_GE(AL_Settings_CheckCoherency(&settings, &settings.tChParam, 0x3231564E, nullptr), 0);

    AL_TEncSettings zero = settings;
    // A zero encoded width and an unknown picture format each make validity fail.
    zero.tChParam.uEncWidth = 0;
    EXPECT_NE(AL_Settings_CheckValidity(&zero, &zero.tChParam, nullptr), 0);
    AL_TEncSettings unknown = settings;
    unknown.tChParam.ePicFormat = 0x999;
    EXPECT_NE(AL_Settings_CheckValidity(&unknown, &unknown.tChParam, nullptr), 0);

    struct Case {
        int32_t profile;
        uint32_t picFormat;
        int expected;
    };
    const Case cases[] = {
        {0x64, 0x188, 0},       // High, 4:2:0 8 bits
        {0x64, 0x2AA, -1},      // High cannot carry 4:2:2 10 bits
        {0x7A, 0x2AA, 0},       // High 4:2:2
        {0x1000001, 0x1AA, -1}, // Main cannot carry 10 bits
        {0x1D08004, 0x2AA, 0},  // Main 4:2:2 10
        {0x12345, 0x188, -1},   // unknown profile
    };
    for (const Case& c : cases) {
        AL_TEncSettings s = settings;
        s.tChParam.eProfile = c.profile;
        s.tChParam.ePicFormat = c.picFormat;
        // Coherency is called with a FourCC of 0 here, and its result is collapsed to -1 for any
        // negative value and 0 otherwise.
        EXPECT_EQ(AL_Settings_CheckCoherency(&s, &s.tChParam, 0, nullptr) < 0 ? -1 : 0, c.expected)
            << std::hex << c.profile << " " << c.picFormat;
    }
}

TEST(AlBuffer, DecoderSettingsCheckTheStreamOnlyWhenToldItBeforeParsing)
{
    AL_TDecSettings settings;
    AL_DecSettings_SetDefaults(&settings);
    EXPECT_EQ(AL_DecSettings_CheckValidity(&settings, nullptr), 0);
    EXPECT_EQ(AL_DecSettings_CheckCoherency(&settings, nullptr), 0);

    // Split input needs the stream settings up front, so validity fails until tStream is filled.
    settings.bSplitInput = true;
    EXPECT_NE(AL_DecSettings_CheckValidity(&settings, nullptr), 0);
    settings.tStream = AL_TStreamSettings{{1920, 1080}, AL_CHROMA_4_2_2, 10, 0x64, 51, AL_SM_PROGRESSIVE};
    EXPECT_EQ(AL_DecSettings_CheckValidity(&settings, nullptr), 0);
    // Coherency checks the profile against the stream's 4:2:2 10-bit format: 0x64 cannot carry it
    // and 0x7A can, as in the encoder cases.
    EXPECT_EQ(AL_DecSettings_CheckCoherency(&settings, nullptr), -1);
    settings.tStream.iProfileIdc = 0x7A;
    EXPECT_EQ(AL_DecSettings_CheckCoherency(&settings, nullptr), 0);
}

TEST(AlBuffer, ErrorTextsNameTheWatchdogAndFallBackForUnknownCodes)
{
    EXPECT_STREQ(AL_Codec_ErrorToString(139), "Hardware watchdog time-out");
    // Codes without a text fall back to a fixed string.
    EXPECT_STREQ(AL_Codec_ErrorToString(0x7777), "Unknown error");
}

} // namespace

} // namespace AlBufferTestFile
