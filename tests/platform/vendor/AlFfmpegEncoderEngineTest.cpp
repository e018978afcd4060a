// The codec library stand-in's default encoder engine through the channel calls: options
// derived from the settings (encoder, pixel format, x265 parameters with HDR10), pictures
// landing in the given stream buffers one section per NAL unit with 0x8 first and an empty
// 0x4 last, one slice per buffer with sub-frame latency, a buffer too small reported as a
// stream overflow, the flush ending with (null, null), and HEVC encoders opened and closed
// again and again keeping no memory.
#include "vendor/al/AlFfmpegEncoderEngine.h"

#include "support/CodecDmaRoot.h"
#include "support/WaitFor.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SW_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SW_TEST_ASAN 1
#endif
#ifdef SW_TEST_ASAN
// GCC's packages ship no sanitizer headers; the runtime's own entry point is declared here.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace AlFfmpegEncoderEngineTestFile {

namespace {

struct Delivery {
    bool flushDone = false;
    AL_TBuffer* source = nullptr;
    AL_ERR lastError = 0;
    std::vector<AL_TStreamSection> sections;
    std::vector<int> nalTypes;
};

struct Channel {
    AL_HEncoder handle = nullptr;
    // Written on the engine's thread until the flush is done, read by the test after that.
    std::vector<Delivery> deliveries;
    std::atomic<bool> flushed{false};

    static void Callback(void* user, AL_TBuffer* stream, AL_TBuffer* source)
    {
        auto* self = static_cast<Channel*>(user);
        Delivery d;
        d.flushDone = !stream && !source;
        d.source = source;
        d.lastError = AL_Encoder_GetLastError(self->handle);
        if (stream) {
            auto* meta = reinterpret_cast<AL_TStreamMetaData*>(AL_Buffer_GetMetaData(stream, AL_META_TYPE_STREAM));
            const uint8_t* data = AL_Buffer_GetData(stream);
            for (int i = 0; i < meta->uNumSection; ++i) {
                const AL_TStreamSection& s = meta->pSections[i];
                d.sections.push_back(s);
                if (s.uLength > 4) {
                    const size_t code = data[s.uOffset + 2] == 1 ? 3 : 4;
                    d.nalTypes.push_back(data[s.uOffset + code] & 0x1F);
                }
            }
            (void)AL_Encoder_PutStreamBuffer(self->handle, stream);
        }
        self->deliveries.push_back(d);
        if (d.flushDone) {
            self->flushed = true;
        }
    }
};

AL_TEncSettings SmallAvc(uint16_t slices, bool subframe)
{
    AL_TEncSettings settings;
    AL_Settings_SetDefaults(&settings);
    settings.tChParam.uEncWidth = settings.tChParam.uSrcWidth = 320;
    settings.tChParam.uEncHeight = settings.tChParam.uSrcHeight = 240;
    settings.tChParam.uNumSlices = slices;
    settings.tChParam.bSubframeLatency = subframe;
    settings.tChParam.tGopParam.uGopLength = 30;
    settings.tChParam.tGopParam.uFreqIDR = 30;
    settings.tChParam.tRCParam.uTargetBitRate = settings.tChParam.tRCParam.uMaxBitRate = 1000000;
    return settings;
}

// Bytes the process holds on its heap; the sanitizer's allocator keeps its own count.
size_t HeapBytesInUse()
{
#ifdef SW_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class AlFfmpegEncoderEngineTest : public testing::Test {
protected:
    void Open(const AL_TEncSettings& settings, size_t streamSize, int streams)
    {
        m_Scheduler = AL_SchedulerMcu_Create(AL_GetHardwareDriver(), m_Dma.Allocator(), "/dev/allegroIP");
        ASSERT_EQ(AL_Encoder_Create(&m_Channel.handle, m_Scheduler, m_Dma.Allocator(), &settings, &Channel::Callback,
                                    &m_Channel),
                  0u);
        for (int i = 0; i < streams; ++i) {
            AL_TBuffer* stream = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), streamSize, nullptr);
            (void)AL_Buffer_AddMetaData(stream, reinterpret_cast<AL_TMetaData*>(AL_StreamMetaData_Create(404)));
            ASSERT_TRUE(AL_Encoder_PutStreamBuffer(m_Channel.handle, stream));
            AL_Buffer_Unref(stream);
        }
    }
    // Encodes the pictures, then flushes and waits for the channel to say so.
    void EncodeAndFlush(int pictures)
    {
        for (int i = 0; i < pictures; ++i) {
            auto picture = TestSupport::CodecDmaRoot::MakePicture(m_Dma.Allocator(), FOURCC_NV12, 320, 240, 320, 120);
            AL_Buffer_MemSet(picture.get(), 16 + 8 * i);
            m_Sources.push_back(picture.get());
            ASSERT_TRUE(AL_Encoder_Process(m_Channel.handle, picture.get(), nullptr));
        }
        ASSERT_TRUE(AL_Encoder_Process(m_Channel.handle, nullptr, nullptr));
        EXPECT_FALSE(AL_Encoder_Process(m_Channel.handle, nullptr, nullptr));
        ASSERT_TRUE(TestSupport::WaitFor([this] { return m_Channel.flushed.load(); }));
        AL_Encoder_Destroy(m_Channel.handle);
        m_Channel.handle = nullptr;
        AL_ISchedulerEnc_Destroy(m_Scheduler);
    }

    TestSupport::CodecDmaRoot m_Dma;
    AL_IEncScheduler* m_Scheduler = nullptr;
    Channel m_Channel;
    std::vector<AL_TBuffer*> m_Sources;
};

TEST_F(AlFfmpegEncoderEngineTest, EachSliceClosesABufferWithSubFrameLatency)
{
    Open(SmallAvc(2, true), 1 << 20, 4);
    EncodeAndFlush(3);
    ASSERT_FALSE(m_Channel.deliveries.empty());
    EXPECT_TRUE(m_Channel.deliveries.back().flushDone);
    ASSERT_EQ(m_Channel.deliveries.size(), 3u * 2u + 1u);
    for (int picture = 0; picture < 3; ++picture) {
        SCOPED_TRACE(picture);
        const Delivery& first = m_Channel.deliveries[2 * picture];
        const Delivery& second = m_Channel.deliveries[2 * picture + 1];
        EXPECT_EQ(first.source, m_Sources[picture]);
        EXPECT_EQ(second.source, m_Sources[picture]);
        EXPECT_EQ(first.lastError, 0u);
        EXPECT_EQ(first.sections.front().eFlags, 0x8u);
        EXPECT_NE(first.sections.back().eFlags & 0x4u, 0x4u);
        EXPECT_EQ(second.sections.front().eFlags, 0u);
        EXPECT_EQ(second.sections.back().eFlags, 0x4u);
        EXPECT_EQ(second.sections.back().uLength, 0u);
        // One coded slice (type 1 or 5) in each buffer; parameter sets ride with the first.
        for (const Delivery* d : {&first, &second}) {
            int slices = 0;
            for (int type : d->nalTypes) {
                slices += (type == 1 || type == 5) ? 1 : 0;
            }
            EXPECT_EQ(slices, 1);
        }
        // Sections follow each other from the start of the buffer.
        uint32_t offset = 0;
        for (const AL_TStreamSection& s : first.sections) {
            EXPECT_EQ(s.uOffset, offset);
            offset += s.uLength;
        }
    }
    EXPECT_EQ(m_Channel.deliveries[0].nalTypes.front(), 7); // the first picture opens with its SPS
}

TEST_F(AlFfmpegEncoderEngineTest, PictureTooLargeForItsBufferIsAStreamOverflow)
{
    Open(SmallAvc(1, false), 64, 2);
    EncodeAndFlush(1);
    ASSERT_EQ(m_Channel.deliveries.size(), 2u);
    EXPECT_EQ(m_Channel.deliveries[0].lastError, 0x88u);
    EXPECT_TRUE(m_Channel.deliveries[0].sections.empty());
    EXPECT_TRUE(m_Channel.deliveries[1].flushDone);
}

// Each restart of the encoder service closes its channel and opens a new one. One QP keeps the
// encoder's cost tables, which it keeps per QP for the process, from growing.
TEST_F(AlFfmpegEncoderEngineTest, HevcChannelsOpenedAgainAndAgainKeepNoMemory)
{
    AL_TEncSettings hevc = SmallAvc(1, false);
    hevc.tChParam.eProfile = AL_PROFILE_HEVC_MAIN;
    hevc.tChParam.uEncWidth = hevc.tChParam.uSrcWidth = 640;
    hevc.tChParam.uEncHeight = hevc.tChParam.uSrcHeight = 480;
    for (int slice = 0; slice < 3; ++slice) {
        hevc.tChParam.tRCParam.iMinQP[slice] = hevc.tChParam.tRCParam.iMaxQP[slice] = 30;
    }
    constexpr int WARM_UP = 2;
    constexpr int RESTARTS = 12;
    // libx265 keeps about 1.2 KB of copied parameters per encoder; the filter rows it kept
    // before were about 35 KB at this size.
    constexpr size_t BOUND_PER_RESTART = 10 * 1024;
    size_t before = 0;
    for (int round = 0; round < WARM_UP + RESTARTS; ++round) {
        SCOPED_TRACE(round);
        if (round == WARM_UP) {
            before = HeapBytesInUse();
        }
        Channel channel;
        AL_IEncScheduler* scheduler =
            AL_SchedulerMcu_Create(AL_GetHardwareDriver(), m_Dma.Allocator(), "/dev/allegroIP");
        ASSERT_EQ(AL_Encoder_Create(&channel.handle, scheduler, m_Dma.Allocator(), &hevc, &Channel::Callback, &channel),
                  0u);
        for (int i = 0; i < 2; ++i) {
            AL_TBuffer* stream = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 1 << 20, nullptr);
            (void)AL_Buffer_AddMetaData(stream, reinterpret_cast<AL_TMetaData*>(AL_StreamMetaData_Create(404)));
            ASSERT_TRUE(AL_Encoder_PutStreamBuffer(channel.handle, stream));
            AL_Buffer_Unref(stream);
        }
        for (int i = 0; i < 2; ++i) {
            auto picture = TestSupport::CodecDmaRoot::MakePicture(m_Dma.Allocator(), FOURCC_NV12, 640, 480, 640, 240);
            AL_Buffer_MemSet(picture.get(), 16 + 64 * i);
            ASSERT_TRUE(AL_Encoder_Process(channel.handle, picture.get(), nullptr));
        }
        ASSERT_TRUE(AL_Encoder_Process(channel.handle, nullptr, nullptr));
        ASSERT_TRUE(TestSupport::WaitFor([&channel] { return channel.flushed.load(); }, std::chrono::seconds(60)));
        EXPECT_EQ(channel.deliveries.size(), 3u);
        AL_Encoder_Destroy(channel.handle);
        AL_ISchedulerEnc_Destroy(scheduler);
    }
    const size_t after = HeapBytesInUse();
    const size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, RESTARTS * BOUND_PER_RESTART) << "held after " << RESTARTS << " restarts: " << grown << " bytes";
}

TEST(AlFfmpegEncoderEngineOptionsTest, SettingsChooseEncoderFormatAndParameters)
{
    AL_TEncSettings avc = SmallAvc(2, false);
    auto options = AlFfmpegEncoderEngine::MakeOptions(avc, nullptr);
    EXPECT_EQ(options.encoder, "libx264");
    EXPECT_EQ(options.pixelFormat, AV_PIX_FMT_NV12);
    EXPECT_EQ(options.profile, "high");

    AL_TEncSettings hevc = SmallAvc(2, false);
    hevc.tChParam.eProfile = AL_PROFILE_HEVC_MAIN_422_10;
    hevc.tChParam.ePicFormat = AL_PIC_FORMAT_422_10;
    hevc.tChParam.uLevel = 51;
    hevc.tChParam.uTier = 1;
    AL_THDRSEIs seis{};
    seis.bHasMDCV = true;
    seis.tMDCV.display_primaries[0] = {13250, 34500};
    seis.tMDCV.display_primaries[1] = {7500, 3000};
    seis.tMDCV.display_primaries[2] = {34000, 16000};
    seis.tMDCV.white_point = {15635, 16450};
    seis.tMDCV.max_display_mastering_luminance = 10000000;
    seis.tMDCV.min_display_mastering_luminance = 50;
    seis.bHasCLL = true;
    seis.tCLL = {1000, 400};
    options = AlFfmpegEncoderEngine::MakeOptions(hevc, &seis);
    EXPECT_EQ(options.encoder, "libx265");
    EXPECT_EQ(options.pixelFormat, AV_PIX_FMT_YUV422P10LE);
    const std::string& p = options.x265Params;
    EXPECT_NE(p.find("keyint=30:min-keyint=30:bframes=0:slices=2"), std::string::npos) << p;
    EXPECT_NE(p.find("level-idc=5.1:high-tier=1"), std::string::npos) << p;
    EXPECT_NE(p.find("master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("max-cll=1000,400"), std::string::npos) << p;
}

} // namespace

} // namespace AlFfmpegEncoderEngineTestFile
