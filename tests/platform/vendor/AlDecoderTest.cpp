// The codec library's decoder stand-in over its engine seam: what creation refuses, what
// reaches the engine from pushes, and the references it keeps on display buffers, with the
// scripted engine playing the library's side.
#include "support/CodecDmaRoot.h"
#include "support/ScriptedDecoderEngine.h"
#include "vendor/al/al_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace AlDecoderTestFile {

namespace {

using TestSupport::ScriptedDecoderEngine;

// Records what the decoder's callbacks report; each callback reaches it through its user pointer.
struct Seen_t {
    std::vector<AL_TBuffer*> frames;
    std::vector<AL_EOutputType> kinds;
    std::vector<int> parsingIds;
    int flushEnds = 0;
    std::vector<AL_ERR> errors;
    int resolutions = 0;
};

void OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user)
{
    auto* seen = static_cast<Seen_t*>(user);
    // A call with both frame and info null marks the end of a flush.
    if (!frame && !info) {
        ++seen->flushEnds;
        return;
    }
    seen->frames.push_back(frame);
    // A frame shown without info is recorded as the primary output.
    seen->kinds.push_back(info ? info->eOutputID : AL_OUTPUT_PRIMARY);
}

void OnEndParsing(AL_TBuffer*, void* user, int parsingId)
{
    static_cast<Seen_t*>(user)->parsingIds.push_back(parsingId);
}

AL_ERR OnResolution(int, int, const AL_TStreamSettings*, const AL_TCropInfo*, void* user)
{
    ++static_cast<Seen_t*>(user)->resolutions;
    // Returns an error on purpose so the test can check that the engine receives the callback's
    // own result.
    return AL_ERR_NO_MEMORY;
}

void OnError(AL_ERR code, void* user)
{
    static_cast<Seen_t*>(user)->errors.push_back(code);
}

class AlDecoderTest : public ::testing::Test {
protected:
    // m_Dma is declared before m_Scheduler, so it is built first and its root exists when this
    // initializer creates the scheduler. Swapping the two declarations would create the scheduler
    // before the root.
    AlDecoderTest()
        : m_Scheduler(AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP"))
    {
        AL_DecSettings_SetDefaults(&m_Settings);
        m_Callbacks.displayCB = {&OnDisplay, &m_Seen};
        m_Callbacks.endParsingCB = {&OnEndParsing, &m_Seen};
        m_Callbacks.resolutionFoundCB = {&OnResolution, &m_Seen};
        m_Callbacks.errorCB = {&OnError, &m_Seen};
    }
    ~AlDecoderTest() override { AL_IDecScheduler_Destroy(m_Scheduler); }

    AL_TBuffer* Buffer(size_t size) { return AL_Buffer_Create_And_Allocate(m_Dma.Allocator(), size, nullptr); }

    TestSupport::CodecDmaRoot m_Dma;
    AL_IDecScheduler* m_Scheduler;
    AL_TDecSettings m_Settings{};
    AL_TDecCallBacks m_Callbacks{};
    Seen_t m_Seen;
    // Shared with the scripted engine once it is installed: it holds the engine, its creation and
    // destruction counts, and the error to refuse with.
    std::shared_ptr<ScriptedDecoderEngine::Record_t> m_Record = std::make_shared<ScriptedDecoderEngine::Record_t>();
};

TEST_F(AlDecoderTest, CreationRefusesMissingPartsAndEngines)
{
    ASSERT_NE(m_Scheduler, nullptr);
    // The handle starts non-null so each failed Create can be seen to reset it to null.
    AL_HDecoder handle = reinterpret_cast<AL_HDecoder>(&m_Seen);
    // A null scheduler is refused with this code, and so are null callbacks below.
    EXPECT_EQ(AL_Decoder_Create(&handle, nullptr, m_Dma.Allocator(), &m_Settings, &m_Callbacks),
              AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(AL_Decoder_Create(&handle, m_Scheduler, m_Dma.Allocator(), &m_Settings, nullptr),
              AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE);
    {
        // An engine that cannot be had: the decoder says so with an error code.
        AlDecoderEngineOverride none([](const AL_TDecSettings&, const AL_TDecCallBacks&, AL_TAllocator*, AL_ERR&) {
            return std::unique_ptr<AlDecoderEngine>();
        });
        // An override whose factory returns no engine makes Create fail with some code above 127
        // and leaves the handle null.
        EXPECT_GT(AL_Decoder_Create(&handle, m_Scheduler, m_Dma.Allocator(), &m_Settings, &m_Callbacks), 127u);
        EXPECT_EQ(handle, nullptr);
    }

    auto guard = ScriptedDecoderEngine::Install(m_Record);
    // The scripted factory refuses with this code; Create passes it back, and no engine counts as
    // created.
    m_Record->refuseWith = AL_ERR_NOT_SUPPORTED;
    EXPECT_EQ(AL_Decoder_Create(&handle, m_Scheduler, m_Dma.Allocator(), &m_Settings, &m_Callbacks),
              AL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(m_Record->created, 0);
    // Destroying a null handle is tolerated.
    AL_Decoder_Destroy(nullptr);
}

TEST_F(AlDecoderTest, PushesReachTheEngineWithTheirBytesAndFlags)
{
    auto guard = ScriptedDecoderEngine::Install(m_Record);
    AL_HDecoder handle = nullptr;
    ASSERT_EQ(AL_Decoder_Create(&handle, m_Scheduler, m_Dma.Allocator(), &m_Settings, &m_Callbacks), AL_SUCCESS);
    ScriptedDecoderEngine* engine = m_Record->engine;
    ASSERT_NE(engine, nullptr);

    AL_TBuffer* stream = Buffer(16);
    std::memcpy(AL_Buffer_GetData(stream), "\0\0\0\1\x65\x88", 6);
    EXPECT_TRUE(AL_Decoder_PushStreamBuffer(handle, stream, 6, 6));
    // A push with zero flags is forwarded, and a zero-size push is accepted but never reaches the
    // engine. A size past the 16-byte buffer, a null buffer or a null handle is refused, so only
    // two pushes arrive.
    EXPECT_TRUE(AL_Decoder_PushStreamBuffer(handle, stream, 4, 0));
    EXPECT_TRUE(AL_Decoder_PushStreamBuffer(handle, stream, 0, 6));
    EXPECT_FALSE(AL_Decoder_PushStreamBuffer(handle, stream, 17, 6));
    EXPECT_FALSE(AL_Decoder_PushStreamBuffer(handle, nullptr, 6, 6));
    EXPECT_FALSE(AL_Decoder_PushStreamBuffer(nullptr, stream, 6, 6));

    const auto pushes = engine->Pushes();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88}));
    EXPECT_EQ(pushes[0].flags, 6);
    EXPECT_EQ(pushes[1].bytes.size(), 4u);
    EXPECT_EQ(pushes[1].flags, 0);
    // The decoder keeps no reference on a pushed stream buffer.
    EXPECT_EQ(AL_Buffer_GetRefCount(stream), 1);

    AL_TStreamSettings stream4k{};
    stream4k.tDim = {3840, 2160};
    // The engine gets OnResolution's AL_ERR_NO_MEMORY as its result, and errors reach errorCB
    // unchanged.
    EXPECT_EQ(engine->FindResolution(4, 12441600, stream4k), AL_ERR_NO_MEMORY);
    engine->Error(AL_ERR_MAX_FRAMES_REACHED);
    EXPECT_EQ(m_Seen.resolutions, 1);
    EXPECT_EQ(m_Seen.errors, (std::vector<AL_ERR>{AL_ERR_MAX_FRAMES_REACHED}));

    AL_Decoder_Flush(handle);
    // A flush ends with exactly one display call carrying (null, null).
    EXPECT_EQ(m_Seen.flushEnds, 1);
    AL_Decoder_Destroy(handle);
    EXPECT_EQ(m_Record->destroyed, 1);
    AL_Buffer_Unref(stream);
}

TEST_F(AlDecoderTest, DisplayBuffersAreReferencedUntilDestroyAndFreeOnlyOnceGivenBack)
{
    auto guard = ScriptedDecoderEngine::Install(m_Record);
    AL_HDecoder handle = nullptr;
    ASSERT_EQ(AL_Decoder_Create(&handle, m_Scheduler, m_Dma.Allocator(), &m_Settings, &m_Callbacks), AL_SUCCESS);
    ScriptedDecoderEngine* engine = m_Record->engine;

    AL_TBuffer* first = Buffer(64);
    AL_TBuffer* second = Buffer(64);
    AL_Decoder_PutDisplayPicture(handle, first);
    AL_Decoder_PutDisplayPicture(handle, second);
    // Putting second again while it is still free adds no reference: first and second each stand
    // at 2, and two buffers are free.
    AL_Decoder_PutDisplayPicture(handle, second);
    EXPECT_EQ(AL_Buffer_GetRefCount(first), 2);
    EXPECT_EQ(engine->FreeDisplayBuffers(), 2);

    // Shows take the free buffers in the order they were put. Only the first show's parsing id, 3,
    // reaches endParsingCB, and the 0x90 shown with second becomes its frame error.
    ASSERT_TRUE(engine->Show(AL_OUTPUT_MAIN, 0, 3));
    ASSERT_TRUE(engine->Show(AL_OUTPUT_PRIMARY, 0x90));
    // With no free buffer left, a further show fails.
    EXPECT_FALSE(engine->Show());
    EXPECT_EQ(m_Seen.frames, (std::vector<AL_TBuffer*>{first, second}));
    EXPECT_EQ(m_Seen.kinds, (std::vector<AL_EOutputType>{AL_OUTPUT_MAIN, AL_OUTPUT_PRIMARY}));
    EXPECT_EQ(m_Seen.parsingIds, (std::vector<int>{3}));
    EXPECT_EQ(AL_Decoder_GetFrameError(handle, first), AL_SUCCESS);
    EXPECT_EQ(AL_Decoder_GetFrameError(handle, second), 0x90u);
    EXPECT_EQ(engine->FreeDisplayBuffers(), 0);

    // A shown frame comes back free, with its error cleared and no second reference.
    AL_Decoder_PutDisplayPicture(handle, second);
    EXPECT_EQ(engine->FreeDisplayBuffers(), 1);
    EXPECT_EQ(AL_Decoder_GetFrameError(handle, second), AL_SUCCESS);
    EXPECT_EQ(AL_Buffer_GetRefCount(second), 2);
    // The decoder still holds both buffers, with one reference each.
    EXPECT_EQ(engine->HeldDisplayBuffers(), 2);

    AL_Decoder_Destroy(handle);
    // Destroy drops the decoder's references, leaving the test's one.
    EXPECT_EQ(AL_Buffer_GetRefCount(first), 1);
    EXPECT_EQ(AL_Buffer_GetRefCount(second), 1);
    AL_Buffer_Unref(first);
    AL_Buffer_Unref(second);
}

} // namespace

} // namespace AlDecoderTestFile
