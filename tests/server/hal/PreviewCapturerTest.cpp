/*
 * Drives PreviewCapturer against a fake register window and a sparse /dev/mem file mapped over the
 * preview buffer, so each test can place bytes where the capturer reads them and script the
 * capture state register. The fixture maps that buffer before it builds the capturer. It then
 * makes one successful wait and one successful translation, so the once-only log marks that every
 * capturer shares start each test cleared. A capture writes the geometry word in PreparePicture,
 * pulses the request register and polls the state register until it reads zero. It then copies the
 * packed buffer out, splitting format 3 into three planes and copying format 14 as it is.
 */
#include "hal/PreviewCapturer.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"
#include "xp/CMappedMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace PreviewCapturerTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Bytes = std::vector<uint8_t>;

// Register offsets inside the logic's window: the two halves of the buffer address, the geometry
// word, the request strobe and the state that is polled.
constexpr uint32_t BUFFER_LOW = 0x9A120;
constexpr uint32_t BUFFER_HIGH = 0x9A124;
constexpr uint32_t CAPTURE_FORMAT = 0x9A128;
constexpr uint32_t CAPTURE_REQUEST = 0x9A12C;
constexpr uint32_t CAPTURE_STATE = 0x9A130;
constexpr uint64_t MEM_SIZE = 0x880000000; // reaches past the preview buffer

Cmf::PictureInfo_t Info(uint64_t width, uint64_t height, int32_t format)
{
    Cmf::PictureInfo_t info;
    info.width = width;
    info.height = height;
    info.pixelFormat.format = static_cast<Cmf::PictureInfo_t::PixelFormat_e>(format);
    return info;
}

// Builds a picture whose first channel is a slice over bytes with line size lineSize, and whose
// other two channels are empty.
Cmf::Picture Packed(const Cmf::PictureInfo_t& info, const Bytes& bytes, size_t lineSize)
{
    return Cmf::Picture(std::make_shared<Cmf::PictureInfo_t>(info), Cmf::Pcr(),
                        {XP::CByteSlice(bytes.data(), bytes.size()), XP::CByteSlice(), XP::CByteSlice()},
                        {lineSize, 0, 0});
}

// Copies a channel into a vector and gives an empty vector for an empty channel, so comparisons
// never touch its data pointer.
Bytes Channel(const Cmf::Picture& picture, size_t index)
{
    const Cmf::PictureChannel& channel = picture.GetChannel(index);
    return channel.IsEmpty() ? Bytes() : Bytes(channel.Data(), channel.Data() + channel.Size());
}

class PreviewCapturerTest : public ::testing::Test {
protected:
    PreviewCapturerTest()
    {
        m_Root.MakeSparseFile("/dev/mem", MEM_SIZE);
        // m_Ddr maps the preview buffer's range of the sparse file, so a test can fill the bytes
        // the capturer will copy.
        m_Ddr.MapFile(m_Root("/dev/mem"), PreviewCapturer::PREVIEW_PICTURE_DDR_SIZE,
                      PreviewCapturer::PREVIEW_PICTURE_DDR_BASE);
        m_Capturer = std::make_unique<PreviewCapturer>();
        // The once-only marks are shared by every capturer: start each test with a success.
        m_Capturer->WaitDataReady();
        m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 14), Bytes(4), 4), m_Scratch);
        m_Window.ClearLog();
        m_Log.Clear();
    }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    FakeMemAdapter m_Window;
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
    TestSupport::LogCapture m_Log{"sw.previewcapturer"};
    XP::CMappedMem m_Ddr;
    std::unique_ptr<PreviewCapturer> m_Capturer;
    Cmf::Picture m_Scratch;
};

// Stride is two bytes per pixel rounded up to a multiple of 16: 1366 pixels give 2732 bytes,
// rounded to 2736; one pixel gives 2, rounded to 16; zero stays zero.
TEST(PreviewCapturerStride, WholeClocksRoundedToSixteenBytes)
{
    EXPECT_EQ(PreviewCapturer::GetStride(1920), 3840u);
    EXPECT_EQ(PreviewCapturer::GetStride(1), 16u);
    EXPECT_EQ(PreviewCapturer::GetStride(1366), 2736u);
    EXPECT_EQ(PreviewCapturer::GetStride(0), 0u);
}

TEST_F(PreviewCapturerTest, TellsTheLogicWhereTheBufferIs)
{
    FakeMemAdapter window;
    TestSupport::ScopedFpgaWindow scope(window);
    // A capturer built under a fresh window writes the buffer address once at construction, low
    // word 0x7E000000 then high word 8, and writes nothing else.
    PreviewCapturer capturer;
    EXPECT_EQ(window.Writes(), (std::vector<FakeMemAdapter::Access_t>{FakeMemAdapter::W(BUFFER_LOW, 0x7E000000),
                                                                       FakeMemAdapter::W(BUFFER_HIGH, 8)}));
}

TEST_F(PreviewCapturerTest, GeometryWordHoldsStrideHeightAndMode)
{
    m_Capturer->PreparePicture(Info(1920, 1080, 3), false);
    // The word packs the stride into bits 0 to 15 (0x0F00 is 3840), the height into bits 16 to 27
    // (0x438 is 1080) and the mode into the top nibble, which is 1 for false and 2 for true.
    EXPECT_EQ(m_Window.Peek(CAPTURE_FORMAT), 0x14380F00u);
    m_Capturer->PreparePicture(Info(1920, 1080, 3), true);
    EXPECT_EQ(m_Window.Peek(CAPTURE_FORMAT), 0x24380F00u);
    EXPECT_TRUE(m_Log.Contains("width 1920 height 1080 stride 3840 pixelFormat 3"));
}

TEST_F(PreviewCapturerTest, CaptureSplitsPackedLinesIntoPlanesAndKeepsNoLinkToTheBuffer)
{
    // 8 x 2 pixels: stride 16, one line Y U Y V ... per row.
    Bytes packed(32);
    for (size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<uint8_t>(i);
    }
    std::memcpy(m_Ddr.GetPointer(), packed.data(), packed.size());
    m_Capturer->PreparePicture(Info(8, 2, 3), false);
    m_Window.ScriptReads(CAPTURE_STATE, {0x4, 0x0}); // busy once, then ready

    Cmf::Picture picture;
    ASSERT_TRUE(m_Capturer->RequestPicture(picture));

    // The request is pulsed, 1 then 0, once for the capture.
    EXPECT_EQ(m_Window.WritesTo(CAPTURE_REQUEST), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(m_Window.ReadCount(CAPTURE_STATE), 2u);
    // Pixels are stored as Y U Y V, so luma takes the even bytes, the first chroma plane takes
    // bytes 1, 5, 9 and so on, and the second takes bytes 3, 7, 11; each chroma plane is half the
    // size of luma.
    EXPECT_EQ(Channel(picture, 0), (Bytes{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}));
    EXPECT_EQ(Channel(picture, 1), (Bytes{1, 5, 9, 13, 17, 21, 25, 29}));
    EXPECT_EQ(Channel(picture, 2), (Bytes{3, 7, 11, 15, 19, 23, 27, 31}));
    EXPECT_EQ(picture.GetWidth(), 8u);

    m_Ddr.GetPointer()[0] = 0xAA; // the next capture
    // The picture still holds 0 after the buffer changes, so the capture copied the bytes rather
    // than pointing at the buffer.
    EXPECT_EQ(picture.GetChannel(0).Data()[0], 0);
}

TEST_F(PreviewCapturerTest, FormatFourteenIsHandedOutAsWrittenAsACopy)
{
    // 16 pixels at stride 32 over 2 lines fill exactly these 64 bytes.
    std::memset(m_Ddr.GetPointer(), 0x5A, 64);
    m_Capturer->PreparePicture(Info(16, 2, 14), true);

    Cmf::Picture picture;
    ASSERT_TRUE(m_Capturer->RequestPicture(picture));

    EXPECT_EQ(Channel(picture, 0), Bytes(64, 0x5A));
    // The line size is GetStride(16), which is 32, and the second channel stays empty because
    // nothing is split.
    EXPECT_EQ(picture.GetChannelLineSize(0), 32u);
    EXPECT_TRUE(picture.GetChannel(1).IsEmpty());
    m_Ddr.GetPointer()[0] = 0;
    EXPECT_EQ(picture.GetChannel(0).Data()[0], 0x5A);
}

TEST_F(PreviewCapturerTest, TimeoutAfter199PollsIsLoggedOnceUntilDataIsReadyAgain)
{
    // State 1 never ends the poll.
    m_Window.OnRead(CAPTURE_STATE, [](uint32_t) { return 1u; });
    const uint64_t start = XP::CClock::NowMs();

    EXPECT_FALSE(m_Capturer->WaitDataReady());
    // The wait gives up after 199 reads taken 10 ms apart on the manual clock, which makes 1990
    // ms.
    EXPECT_EQ(m_Window.ReadCount(CAPTURE_STATE), 199u);
    EXPECT_EQ(XP::CClock::NowMs() - start, 1990u);
    // A second timeout in a row still returns false but is not logged again.
    EXPECT_FALSE(m_Capturer->WaitDataReady());
    EXPECT_EQ(m_Log.Count("wait data ready timeout"), 1u);

    // With the handler cleared, the state reads as ready again and the next wait succeeds.
    m_Window.OnRead(CAPTURE_STATE, {});
    EXPECT_TRUE(m_Capturer->WaitDataReady());
    EXPECT_TRUE(m_Capturer->WaitDataReady());
    EXPECT_EQ(m_Log.Count("INFO sw.previewcapturer: WaitDataReady()"), 1u); // only the recovery says so

    // After a recovery, the next timeout is logged again.
    m_Window.OnRead(CAPTURE_STATE, [](uint32_t) { return 1u; });
    EXPECT_FALSE(m_Capturer->WaitDataReady());
    EXPECT_EQ(m_Log.Count("wait data ready timeout"), 2u);
}

TEST_F(PreviewCapturerTest, TimedOutCaptureLeavesTheOutputUntouched)
{
    m_Capturer->PreparePicture(Info(8, 2, 3), false);
    // State 2 never reads as ready either, so the capture times out and must leave the caller's
    // picture as it was.
    m_Window.OnRead(CAPTURE_STATE, [](uint32_t) { return 2u; });
    Cmf::Picture picture = m_Scratch;
    EXPECT_FALSE(m_Capturer->RequestPicture(picture));
    EXPECT_EQ(picture.GetInfo(), m_Scratch.GetInfo());
}

TEST_F(PreviewCapturerTest, TwoPixelLineSplitsIntoLumaAndBothChromaPlanes)
{
    Cmf::Picture planar;
    // One Y U Y V group gives two luma bytes, 0x10 and 0x20, and one byte for each chroma plane.
    ASSERT_TRUE(m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 3), {0x10, 0x80, 0x20, 0x90}, 4), planar));
    EXPECT_EQ(Channel(planar, 0), (Bytes{0x10, 0x20}));
    EXPECT_EQ(Channel(planar, 1), (Bytes{0x80}));
    EXPECT_EQ(Channel(planar, 2), (Bytes{0x90}));
}

TEST_F(PreviewCapturerTest, OddLineSizeReadsNoHalfPixelPastTheLine)
{
    // Two lines of five bytes: the fifth byte of a line starts no whole pixel.
    Cmf::Picture planar;
    // Each line holds one whole Y U Y V group in its first four bytes, and the fifth byte (5, then
    // 10) is skipped. Luma is sized 6 bytes and each chroma plane 4, and any byte that no group
    // fills stays zero.
    ASSERT_TRUE(m_Capturer->GetTranslatePicture(Packed(Info(3, 2, 3), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5), planar));
    EXPECT_EQ(Channel(planar, 0), (Bytes{1, 3, 6, 8, 0, 0}));
    EXPECT_EQ(Channel(planar, 1), (Bytes{2, 7, 0, 0}));
    EXPECT_EQ(Channel(planar, 2), (Bytes{4, 9, 0, 0}));
}

TEST_F(PreviewCapturerTest, TranslationErrorsAreLoggedOnceUntilASuccess)
{
    Cmf::Picture out;
    EXPECT_FALSE(m_Capturer->GetTranslatePicture(Packed(Info(2, 2, 3), Bytes(4), 4), out)); // needs 8 bytes
    // Format 8 is unsupported, yet its message is not logged, because the first failure already
    // took the shared mark.
    EXPECT_FALSE(m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 8), Bytes(4), 4), out));
    EXPECT_EQ(m_Log.Count("GetTranslatePicture()"), 1u);
    EXPECT_EQ(m_Log.Count(": Input picture size(4) is not dismatch lineSize(4) height(2)"), 1u);
    EXPECT_EQ(m_Log.Count("Unsupport pixel format"), 0u);
    EXPECT_TRUE(out.IsEmpty());

    // A success with format 6 clears the mark, so the next unsupported format is logged once more
    // and the one after it is not.
    ASSERT_TRUE(m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 6), Bytes(4), 4), out));
    EXPECT_FALSE(m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 8), Bytes(4), 4), out));
    EXPECT_FALSE(m_Capturer->GetTranslatePicture(Packed(Info(2, 1, 8), Bytes(4), 4), out));
    EXPECT_EQ(m_Log.Count(": Unsupport pixel format(8)"), 1u);
    EXPECT_EQ(m_Log.Count("GetTranslatePicture()"), 2u);
    EXPECT_FALSE(m_Capturer->GetTranslatePicture(Cmf::Picture(), out));
}

TEST_F(PreviewCapturerTest, PictureLargerThanTheBufferIsNeverCaptured)
{
    // A stride of 16384 times 4095 lines is 67092480 bytes, which is above the 33554432 the buffer
    // holds, so no request is ever written.
    m_Capturer->PreparePicture(Info(8192, 4095, 3), false);
    Cmf::Picture picture;
    EXPECT_FALSE(m_Capturer->RequestPicture(picture));
    EXPECT_TRUE(m_Window.WritesTo(CAPTURE_REQUEST).empty());
    EXPECT_TRUE(m_Log.Contains("the preview buffer holds 33554432"));
}

TEST(PreviewCapturerUnmapped, RefusesToCaptureWithoutTheBuffer)
{
    XP::CManualClockScope clock;
    TestSupport::TempRoot root; // no /dev/mem
    FakeMemAdapter window;
    TestSupport::ScopedFpgaWindow scope(window);
    TestSupport::LogCapture log("sw.previewcapturer");
    PreviewCapturer capturer;
    capturer.PreparePicture(Info(1920, 1080, 3), false);

    Cmf::Picture picture;
    // Without /dev/mem the mapping fails and is logged with cannot open. Both requests fail before
    // any strobe, and the unmapped buffer is reported only once across the two.
    EXPECT_FALSE(capturer.RequestPicture(picture));
    EXPECT_FALSE(capturer.RequestPicture(picture));
    EXPECT_TRUE(picture.IsEmpty());
    EXPECT_TRUE(window.WritesTo(CAPTURE_REQUEST).empty());
    EXPECT_TRUE(log.Contains("cannot open"));
    EXPECT_EQ(log.Count("the preview buffer is not mapped"), 1u);
}

} // namespace

} // namespace PreviewCapturerTestFile
