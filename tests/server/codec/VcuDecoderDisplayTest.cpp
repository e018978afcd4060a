// The decoder's display step over the scripted codec library: good frames become pictures
// with the decoder's frame rate when they carry none, HDR10 metadata goes out on change, every
// frame goes back to the library (also one with an error or an unexpected output kind), and
// the end of a flush sends empty HDR metadata. Subscribers may call back into the display.
#include "codec/VcuDecoderDisplay.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedDecoderEngine.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace VcuDecoderDisplayTestFile {

namespace {

using TestSupport::ScriptedDecoderEngine;

const char* const kCategory = "sw.vcuavcdecoder.display";

struct Sink_t {
    std::vector<Cmf::Picture> pictures;
    std::vector<Hdr10Meta_t> hdr;
    void OnPicture(const Cmf::Picture& picture) { pictures.push_back(picture); }
    void OnHdr(const Hdr10Meta_t& meta) { hdr.push_back(meta); }
};

// Calls back into the display from another thread and waits a bounded time for it to return,
// so a display that held its lock through the subscribers fails here instead of hanging.
struct CallBack_t {
    VcuDecoderDisplay* display = nullptr;
    uint32_t numerator = 0;
    std::vector<std::future<void>> calls;
    std::vector<bool> returned;
    void Call()
    {
        const uint32_t rate = ++numerator;
        calls.push_back(std::async(std::launch::async, [this, rate] { display->SetFrameRate(rate, 1); }));
        returned.push_back(calls.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    }
    void OnPicture(const Cmf::Picture& /*picture*/) { Call(); }
    void OnHdr(const Hdr10Meta_t& /*meta*/) { Call(); }
};

class VcuDecoderTest : public ::testing::Test {
protected:
    VcuDecoderTest() : m_Scheduler(AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP"))
    {
        m_Pictures.Subscribe(XP::CFunctor<void(const Cmf::Picture&)>(&m_Sink, &Sink_t::OnPicture));
        m_Hdr.Subscribe(XP::CFunctor<void(const Hdr10Meta_t&)>(&m_Sink, &Sink_t::OnHdr));
        AL_TDecSettings settings{};
        AL_DecSettings_SetDefaults(&settings);
        AL_TDecCallBacks callbacks{};
        callbacks.displayCB = {&OnDisplay, this};
        (void)AL_Decoder_Create(&m_Decoder, m_Scheduler, m_Dma.Allocator(), &settings, &callbacks);
        m_Display.SetDecoder(m_Decoder);
        AL_TStreamSettings stream{};
        stream.tDim = {64, 32};
        stream.eChroma = AL_CHROMA_4_2_0;
        stream.iBitDepth = 8;
        m_Record->engine->FindResolution(2, 0, stream);
        m_Frame = TestSupport::CodecDmaRoot::MakePicture(m_Dma.Allocator(), AL_FOURCC('N', 'V', '1', '2'), 64, 32,
                                                          64, 16);
        AL_Decoder_PutDisplayPicture(m_Decoder, m_Frame.get());
    }
    ~VcuDecoderTest() override
    {
        m_Sink.pictures.clear();
        AL_Decoder_Destroy(m_Decoder);
        m_Frame.reset();
        AL_IDecScheduler_Destroy(m_Scheduler);
    }

    static void OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user)
    {
        auto* self = static_cast<VcuDecoderTest*>(user);
        self->m_FlushEnds += self->m_Display.OnDisplay(frame, info) ? 1 : 0;
    }

    void MarkHdr10(uint16_t maxCll)
    {
        AL_THDRMetaData* hdr = AL_HDRMetaData_Create();
        hdr->eColourDescription = AL_COLOUR_DESC_BT_2020;
        hdr->eTransferCharacteristics = AL_TRANSFER_CHARAC_BT_2100_PQ;
        hdr->eColourMatrixCoeffs = AL_COLOUR_MAT_COEFF_BT_2100_YCBCR;
        hdr->tHDRSEIs.bHasCLL = true;
        hdr->tHDRSEIs.tCLL.max_content_light_level = maxCll;
        if (AL_TMetaData* old = AL_Buffer_GetMetaData(m_Frame.get(), AL_META_TYPE_HDR)) {
            AL_Buffer_RemoveMetaData(m_Frame.get(), old);
            old->MetaDestroy(old);
        }
        ASSERT_TRUE(AL_Buffer_AddMetaData(m_Frame.get(), &hdr->tMeta));
    }

    std::shared_ptr<ScriptedDecoderEngine::Record_t> m_Record = std::make_shared<ScriptedDecoderEngine::Record_t>();
    std::unique_ptr<AlDecoderEngineOverride> m_Guard = ScriptedDecoderEngine::Install(m_Record);
    TestSupport::CodecDmaRoot m_Dma;
    AL_IDecScheduler* m_Scheduler;
    Sink_t m_Sink;
    VcuDecoderDisplay::PictureDelegate m_Pictures;
    VcuDecoderDisplay::Hdr10Delegate m_Hdr;
    VcuDecoderDisplay m_Display{kCategory, m_Pictures, m_Hdr};
    AL_HDecoder m_Decoder = nullptr;
    std::shared_ptr<AL_TBuffer> m_Frame;
    int m_FlushEnds = 0;
};

TEST_F(VcuDecoderTest, GoodFrameBecomesAPictureWithTheDecoderRateAndGoesBack)
{
    ASSERT_NE(m_Decoder, nullptr);
    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_EQ(m_Sink.pictures.size(), 1u);
    EXPECT_EQ(m_Sink.pictures[0].GetWidth(), 64u);
    EXPECT_EQ(m_Sink.pictures[0].GetInfo()->frameRate, (Cmf::PictureInfo_t::Rational_t{60, 1}));
    EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 1);

    m_Display.SetFrameRate(50, 1);
    ASSERT_TRUE(m_Record->engine->Show(AL_OUTPUT_POSTPROC));
    ASSERT_EQ(m_Sink.pictures.size(), 2u);
    EXPECT_EQ(m_Sink.pictures[1].GetInfo()->frameRate, (Cmf::PictureInfo_t::Rational_t{50, 1}));
    EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 1);
}

struct BadFrameCase {
    AL_EOutputType kind;
    AL_ERR error;
    const char* line;
};

TEST_F(VcuDecoderTest, FramesWithAnErrorOrAnotherOutputKindAreLoggedAndGoBack)
{
    const BadFrameCase cases[] = {
        {AL_OUTPUT_MAIN, 0x90, "Unknown error: 144"},
        {AL_OUTPUT_PRIMARY, 0, "Why come here?"},
        {AL_OUTPUT_PRIMARY, 0xA2, "Unknown error: 162"},
    };
    for (const BadFrameCase& c : cases) {
        TestSupport::LogCapture log(kCategory);
        // Many more than the pool holds: a frame kept back would stop the shows.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(m_Record->engine->Show(c.kind, c.error)) << c.line;
        }
        EXPECT_EQ(log.Count(c.line), 5u);
        EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 1) << c.line;
    }
    EXPECT_TRUE(m_Sink.pictures.empty());
    EXPECT_TRUE(m_Sink.hdr.empty());
}

TEST_F(VcuDecoderTest, Hdr10MetadataGoesOutOnChangeAndEmptyAtTheEndOfAFlush)
{
    MarkHdr10(1000);
    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_EQ(m_Sink.hdr.size(), 1u);
    EXPECT_EQ(m_Sink.hdr[0].lightLevelPresent, 1);
    EXPECT_EQ(m_Sink.hdr[0].maxCll, 1000);
    MarkHdr10(400);
    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_EQ(m_Sink.hdr.size(), 2u);
    EXPECT_EQ(m_Sink.hdr[1].maxCll, 400);

    AL_Decoder_Flush(m_Decoder);
    EXPECT_EQ(m_FlushEnds, 1);
    ASSERT_EQ(m_Sink.hdr.size(), 3u);
    EXPECT_EQ(m_Sink.hdr[2], Hdr10Meta_t{});
    // The flush leaves what was last sent: the same metadata again is no change.
    ASSERT_TRUE(m_Record->engine->Show());
    EXPECT_EQ(m_Sink.hdr.size(), 3u);
}

TEST_F(VcuDecoderTest, SubscribersMayCallBackIntoTheDisplay)
{
    CallBack_t callBack;
    callBack.display = &m_Display;
    m_Pictures.Subscribe(XP::CFunctor<void(const Cmf::Picture&)>(&callBack, &CallBack_t::OnPicture));
    m_Hdr.Subscribe(XP::CFunctor<void(const Hdr10Meta_t&)>(&callBack, &CallBack_t::OnHdr));
    MarkHdr10(1000);
    ASSERT_TRUE(m_Record->engine->Show());
    AL_Decoder_Flush(m_Decoder);
    // A picture, its new HDR metadata and the empty metadata of the flush's end.
    EXPECT_EQ(callBack.returned, std::vector<bool>(3, true));
    EXPECT_EQ(m_FlushEnds, 1);
    EXPECT_EQ(m_Record->engine->FreeDisplayBuffers(), 1);
    // The rate the picture subscriber set is the one the next picture without its own carries.
    ASSERT_TRUE(m_Record->engine->Show());
    ASSERT_EQ(m_Sink.pictures.size(), 2u);
    EXPECT_EQ(m_Sink.pictures[1].GetInfo()->frameRate, (Cmf::PictureInfo_t::Rational_t{3, 1}));
    m_Pictures.Clear();
    m_Hdr.Clear();
}

} // namespace

} // namespace VcuDecoderDisplayTestFile
