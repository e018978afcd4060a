// The codec library stand-in's default decoder engine through the decoder calls: ffmpeg-made
// H.264 and H.265 streams (8-bit 4:2:0 and 10-bit 4:2:2), cut into the stream ring's fragments and pushed
// with flags 0, decode into as many pictures as ffprobe counts packets, each of the stream's
// size, NV12 or XV20, shown with output
// kind 1 and carrying the time stamp of its stream buffer; the flush ends with (null, null).
#include "support/CodecDmaRoot.h"
#include "support/VideoStreamFixtures.h"
#include "support/WaitFor.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_decoder.h"
#include "vendor/al/al_format.h"
#include "vendor/al/al_metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace AlFfmpegDecoderEngineFfprobeTestFile {

namespace {

// State shared between the test and the decoder callbacks. The test waits for the flush end with
// WaitFor, so callbacks may run on another thread; hence the mutex around the vectors and the
// atomics for the handle and the flush count.
struct Session_t {
    AL_TAllocator* allocator = nullptr;
    // Set after Create returns; the callbacks load it to give pictures back.
    std::atomic<AL_HDecoder> handle{nullptr};
    std::mutex lock;
    // Owns every picture made for the decoder; once the decoder is destroyed, the session's
    // reference is the only one left.
    std::vector<std::shared_ptr<AL_TBuffer>> pictures;
    int resolutions = 0;
    AL_TDimension streamDim{0, 0};
    std::vector<AL_TDimension> shownDims;
    std::vector<uint32_t> shownFourCCs;
    std::vector<bool> stamped;
    int mainKinds = 0;
    std::atomic<int> flushEnds{0};
};

AL_ERR OnResolution(int number, int size, const AL_TStreamSettings* settings, const AL_TCropInfo*, void* user)
{
    auto* s = static_cast<Session_t*>(user);
    const AL_TDimension dim = settings->tDim;
    const uint8_t depth = static_cast<uint8_t>(settings->iBitDepth);
    // Pitch comes from width and bit depth; 4:2:2 keeps every chroma line, and 4:2:0 keeps half of
    // them.
    const int32_t pitch = AL_Decoder_GetMinPitch(dim.iWidth, depth, AL_FB_RASTER);
    const int32_t chromaLines = settings->eChroma == AL_CHROMA_4_2_2 ? dim.iHeight : dim.iHeight / 2;
    const uint32_t fourCC = settings->eChroma == AL_CHROMA_4_2_2 ? (depth == 8 ? FOURCC_NV16 : FOURCC_XV20)
                                                                 : (depth == 8 ? FOURCC_NV12 : FOURCC_XV15);
    std::vector<AL_TBuffer*> made;
    {
        std::lock_guard<std::mutex> lock(s->lock);
        ++s->resolutions;
        s->streamDim = dim;
        // The engine's per-picture size must hold the luma and chroma lines at that pitch. At
        // pitch p, a 4:2:0 picture 1080 lines high needs p * (1080 + 540) bytes, and anything less
        // is refused.
        if (size < pitch * (dim.iHeight + chromaLines)) {
            return AL_ERR_NO_MEMORY;
        }
        // number pictures are made, each owned by the session.
        for (int i = 0; i < number; ++i) {
            s->pictures.push_back(TestSupport::CodecDmaRoot::MakePicture(s->allocator, fourCC, dim.iWidth, dim.iHeight,
                                                                        pitch, chromaLines));
            made.push_back(s->pictures.back().get());
        }
    }
    // The pictures are given to the decoder only after the lock is released. If a put leads
    // straight into OnDisplay on this thread, its lock on the same non-recursive mutex then cannot
    // deadlock.
    for (AL_TBuffer* picture : made) {
        AL_Decoder_PutDisplayPicture(s->handle.load(), picture);
    }
    return AL_SUCCESS;
}

void OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info, void* user)
{
    auto* s = static_cast<Session_t*>(user);
    if (!frame && !info) {
        ++s->flushEnds;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s->lock);
        s->shownDims.push_back(AL_PixMapBuffer_GetDimension(frame));
        s->shownFourCCs.push_back(AL_PixMapBuffer_GetFourCC(frame));
        // Stamped means the frame carries PTS metadata, which OnEndParsing attaches.
        s->stamped.push_back(AL_Buffer_GetMetaData(frame, AL_META_TYPE_PTS) != nullptr);
        s->mainKinds += info && info->eOutputID == AL_OUTPUT_MAIN ? 1 : 0;
    }
    // Each shown frame is given straight back, so the engine keeps having free pictures to decode
    // into.
    AL_Decoder_PutDisplayPicture(s->handle.load(), frame);
}

// Copies the time stamp out of the stream buffer's handle, as the application does.
void OnEndParsing(AL_TBuffer* frame, void*, int parsingId)
{
    // The frame's handle metadata, indexed by parsingId, points at the stream buffer the picture
    // came from. Any missing link leaves the frame unstamped.
    auto* handles = reinterpret_cast<AL_THandleMetaData*>(AL_Buffer_GetMetaData(frame, AL_META_TYPE_HANDLE));
    auto* handle = handles ? static_cast<AL_TDecMetaHandle*>(AL_HandleMetaData_GetHandle(handles, parsingId)) : nullptr;
    auto* pts = handle && handle->pHandle ? reinterpret_cast<AL_TPtsMetaData*>(
                                                AL_Buffer_GetMetaData(handle->pHandle, AL_META_TYPE_PTS))
                                          : nullptr;
    AL_TPtsMetaData* copy = pts ? AL_PtsMetaData_Clone(pts) : nullptr;
    // A copy the frame refuses is destroyed here so it does not leak.
    if (copy && !AL_Buffer_AddMetaData(frame, &copy->tMeta)) {
        AL_MetaData_Destroy(&copy->tMeta);
    }
}

struct Case_t {
    const char* fixture;
    uint32_t fourCC;
};

class AlFfmpegDecoderEngineFfprobeTest : public ::testing::TestWithParam<Case_t> {};

TEST_P(AlFfmpegDecoderEngineFfprobeTest, FragmentedStreamDecodesIntoEveryPictureOfItsSize)
{
    const TestSupport::VideoFixture_t* found = nullptr;
    for (const auto& f : TestSupport::StandardVideoFixtures()) {
        // Scans all fixtures; the last one with the parameter's name wins.
        found = f.name == GetParam().fixture ? &f : found;
    }
    ASSERT_NE(found, nullptr);
    const TestSupport::VideoFixture_t& fixture = *found;
    std::string error;
    const std::string path = TestSupport::MakeVideoFixture(fixture, error);
    if (path.empty()) {
        GTEST_SKIP() << "no fixture: " << error;
    }
    TestSupport::FfprobeStream_t probe;
    ASSERT_TRUE(TestSupport::FfprobeStream(path, probe));
    const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());

    TestSupport::CodecDmaRoot dma;
    AL_IDecScheduler* scheduler = AL_DecSchedulerMcu_Create(AL_GetHardwareDriver(), "/dev/allegroDecodeIP");
    ASSERT_NE(scheduler, nullptr);
    Session_t session;
    session.allocator = dma.Allocator();
    AL_TDecSettings settings{};
    AL_DecSettings_SetDefaults(&settings);
    settings.eCodec = fixture.hevc ? AL_CODEC_HEVC : AL_CODEC_AVC;
    AL_TDecCallBacks callbacks{};
    callbacks.displayCB = {&OnDisplay, &session};
    callbacks.resolutionFoundCB = {&OnResolution, &session};
    callbacks.endParsingCB = {&OnEndParsing, &session};
    AL_HDecoder handle = nullptr;
    ASSERT_EQ(AL_Decoder_Create(&handle, scheduler, dma.Allocator(), &settings, &callbacks), AL_SUCCESS);
    session.handle = handle;

    // Fragment ends for 1008-byte pieces, plus the file's end so the last piece is pushed too; the
    // stream buffer is 1008 bytes to match.
    std::vector<size_t> cuts = TestSupport::FragmentCuts(bytes.size(), TestSupport::CUT_1008_BYTES);
    cuts.push_back(bytes.size());
    AL_TBuffer* stream = AL_Buffer_Create_And_Allocate(dma.Allocator(), 1008, nullptr);
    ASSERT_NE(stream, nullptr);
    AL_TPtsMetaData* pts = AL_PtsMetaData_Create(0, 0, 0, 0);
    ASSERT_TRUE(AL_Buffer_AddMetaData(stream, &pts->tMeta));
    size_t at = 0;
    for (size_t cut : cuts) {
        // The engine copies what it is pushed, so one stream buffer serves every fragment.
        std::memcpy(AL_Buffer_GetData(stream), bytes.data() + at, cut - at);
        // The time stamp carries the fragment's byte offset, so each push is marked differently.
        pts->uPts90k = static_cast<uint32_t>(at);
        ASSERT_TRUE(AL_Decoder_PushStreamBuffer(handle, stream, cut - at, 0));
        at = cut;
    }
    AL_Decoder_Flush(handle);
    // Decoding runs asynchronously, so the test waits up to 60 seconds for the single flush end
    // before destroying the decoder.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return session.flushEnds.load() == 1; }, std::chrono::seconds(60)));
    AL_Decoder_Destroy(handle);
    AL_Buffer_Unref(stream);

    // Exactly one resolution event is expected, at the size ffprobe reports.
    EXPECT_EQ(session.resolutions, 1);
    EXPECT_EQ(session.streamDim.iWidth, static_cast<int32_t>(probe.width));
    EXPECT_EQ(session.streamDim.iHeight, static_cast<int32_t>(probe.height));
    // One shown picture per ffprobe packet, each of the stream's size, with the case's FourCC and
    // a time stamp.
    ASSERT_EQ(session.shownDims.size(), probe.packets);
    for (size_t k = 0; k < session.shownDims.size(); ++k) {
        EXPECT_EQ(session.shownDims[k].iWidth, static_cast<int32_t>(probe.width)) << k;
        EXPECT_EQ(session.shownDims[k].iHeight, static_cast<int32_t>(probe.height)) << k;
        EXPECT_EQ(session.shownFourCCs[k], GetParam().fourCC) << k;
        EXPECT_TRUE(session.stamped[k]) << k;
    }
    EXPECT_EQ(session.mainKinds, static_cast<int>(probe.packets));
    for (const auto& picture : session.pictures) {
        // After Destroy the decoder holds no picture, and only the session's reference remains.
        EXPECT_EQ(AL_Buffer_GetRefCount(picture.get()), 1);
    }
    // The scheduler outlives the decoder made on it and is destroyed last.
    AL_IDecScheduler_Destroy(scheduler);
}

// Each case pairs a fixture with the FourCC its pictures should show, and each test is named after
// its fixture.
INSTANTIATE_TEST_SUITE_P(Fixtures, AlFfmpegDecoderEngineFfprobeTest,
                         ::testing::Values(Case_t{"avc_high_bframes", FOURCC_NV12},
                                           Case_t{"avc_high422_10_5994", FOURCC_XV20},
                                           Case_t{"hevc_main", FOURCC_NV12},
                                           Case_t{"hevc_main422_10", FOURCC_XV20}),
                         [](const ::testing::TestParamInfo<Case_t>& info) { return std::string(info.param.fixture); });

} // namespace

} // namespace AlFfmpegDecoderEngineFfprobeTestFile
