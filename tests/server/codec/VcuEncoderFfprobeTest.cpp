// The hardware encoder on its default engine (libx264/libx265 through libavcodec): 60 pictures
// of a moving pattern at 640x480p60, captured into lent source buffers, come out as access
// units that ffprobe reads as a stream of 60 frames with the picture's size, pixel format,
// profile and level; a GOP restart at picture 30 makes it an I frame; HDR10 metadata reaches
// ffprobe as side data.
#include "codec/VcuEncoder.h"

#include "codec/VcuPictureInfo.h"
#include "support/ChildProcess.h"
#include "support/FfprobeOutput.h"
#include "support/CodecDmaRoot.h"
#include "support/WaitFor.h"
#include "vendor/al/al_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace VcuEncoderFfprobeTestFile {

namespace {

using Cmf::PictureInfo_t;
using TestSupport::ChildProcess;
using TestSupport::FfprobeOutput;
using TestSupport::WaitFor;

// 640x480 at 60/1. The restart lands halfway through the 60 pictures.
constexpr uint32_t WIDTH = 640;
constexpr uint32_t HEIGHT = 480;
constexpr int PICTURES = 60;
constexpr int RESTART_AT = 30;

// Access units arrive on the encoder's thread while the test thread polls Count in WaitFor, so
// every access goes through the mutex.
class UnitCollector {
public:
    void OnUnit(const Cmf::VideoAccessUnit& unit)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The units are appended back to back, so m_Bytes forms the elementary stream later
        // written to the file for ffprobe.
        m_Bytes.append(reinterpret_cast<const char*>(unit.GetData()), unit.GetSize());
        ++m_Count;
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Count;
    }
    std::string Bytes() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A copy is returned, taken under the lock.
        return m_Bytes;
    }

private:
    mutable std::mutex m_Lock;
    std::string m_Bytes;
    int m_Count = 0;
};

// A diagonal ramp moving four samples a picture, with a chroma gradient.
void Paint(const VcuPictureInfo_t& info, int frame, bool tenBit, bool is422)
{
    AL_TBuffer* buffer = info.buffer.get();
    uint8_t* luma = AL_PixMapBuffer_GetPlaneAddress(buffer, AL_PLANE_Y);
    uint8_t* chroma = AL_PixMapBuffer_GetPlaneAddress(buffer, AL_PLANE_UV);
    const int lumaPitch = AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_Y);
    const int chromaPitch = AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_UV);
    // 4:2:2 has a chroma line per luma line and 4:2:0 one per two. Each interleaved UV line is
    // WIDTH samples wide, covering both components.
    const int chromaLines = is422 ? HEIGHT : HEIGHT / 2;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            // Luma stays within 16..235. For example x=300, y=200, frame 10 gives (300+200+40) %
            // 220 + 16 = 116.
            const int value = static_cast<int>((x + y + 4 * frame) % 220 + 16);
            if (tenBit) {
                // Ten-bit samples are the 8-bit value times 4: 116 becomes 464.
                AL_XvSetSample(luma + y * lumaPitch, x, static_cast<uint16_t>(value * 4));
            } else {
                luma[y * lumaPitch + x] = static_cast<uint8_t>(value);
            }
        }
    }
    for (int y = 0; y < chromaLines; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            // Chroma stays within 64..191 and does not move with the frame.
            const int value = static_cast<int>(64 + (x / 4 + y / 2) % 128);
            if (tenBit) {
                AL_XvSetSample(chroma + y * chromaPitch, x, static_cast<uint16_t>(value * 4));
            } else {
                chroma[y * chromaPitch + x] = static_cast<uint8_t>(value);
            }
        }
    }
}

// The expected strings are compared against ffprobe's output.
struct Case {
    const char* name;
    Vcu::Codec_e codec;
    PictureInfo_t::PixelFormat_e format;
    bool hdr10;
    const char* codecName;
    const char* pixFmt;
    const char* profile;
    const char* level;
    // Pictures the encoder holds before the first comes out (x265 keeps one even without
    // look-ahead): the restart is asked once every picture before it has gone in.
    int latency;
};

TEST(VcuEncoderFfprobeTest, EncodedStreamReadsBackAsConfigured)
{
    if (ChildProcess::FindProgram("ffprobe").empty()) {
        // The test is skipped where ffprobe is missing, since there is nothing to read the stream
        // back with.
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const Case cases[] = {
        {"H.264 8-bit 4:2:0", Vcu::CODEC_AVC, PictureInfo_t::PIXEL_FORMAT_NV12, false, "h264", "yuv420p", "High", "52",
         0},
        {"H.264 10-bit 4:2:2", Vcu::CODEC_AVC, PictureInfo_t::PIXEL_FORMAT_P210, false, "h264", "yuv422p10le",
         "High 4:2:2", "52", 0},
        {"H.265 8-bit 4:2:0", Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_NV12, false, "hevc", "yuv420p", "Main",
         "153", 1},
        {"H.265 10-bit 4:2:2 HDR10", Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_P210, true, "hevc", "yuv422p10le",
         "Rext", "153", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own DMA root, and its stream file is written under it.
        TestSupport::CodecDmaRoot dma;
        UnitCollector units;
        {
            VcuEncoder encoder(c.codec);
            encoder.Subscribe(Cmf::VideoEncoder::AccessUnitFunctor(&units, &UnitCollector::OnUnit));
            VcuEncodeConfig_t config;
            config.targetBitrate = 4000000;
            config.maxBitrate = 4000000;
            // One stream buffer, so one access unit, per picture (2 slices, no sub-frame latency).
            config.encodeMode = 2;
            config.picture.width = WIDTH;
            config.picture.height = HEIGHT;
            config.picture.frameRate = {60, 1};
            config.picture.pixelFormat = {c.format, true};
            if (c.hdr10) {
                config.hdr10Meta.masteringPresent = 1;
                config.hdr10Meta.primaries[0] = (13250u << 16) | 34500u;
                config.hdr10Meta.primaries[1] = (7500u << 16) | 3000u;
                config.hdr10Meta.primaries[2] = (34000u << 16) | 16000u;
                config.hdr10Meta.whitePoint = (15635u << 16) | 16450u;
                config.hdr10Meta.maxLuminance = 10000000;
                config.hdr10Meta.minLuminance = 50;
                config.hdr10Meta.lightLevelPresent = 1;
                config.hdr10Meta.maxCll = 1000;
                config.hdr10Meta.maxFall = 400;
            }
            encoder.Configure(config);
            // Context setup may take seconds, so the wait allows up to 20.
            ASSERT_TRUE(WaitFor([&] { return encoder.IsContextReady(); }, std::chrono::seconds(20)));
            encoder.Start();
            const bool tenBit = c.format == PictureInfo_t::PIXEL_FORMAT_P210;
            for (int i = 0; i < PICTURES; ++i) {
                if (i == RESTART_AT) {
                    // With x265's latency of 1, 29 units out means pictures 0 to 29 are all in.
                    // RestartGop then applies to picture 30 and no earlier.
                    ASSERT_TRUE(
                        WaitFor([&] { return units.Count() == RESTART_AT - c.latency; }, std::chrono::seconds(30)))
                        << units.Count();
                    encoder.RestartGop();
                }
                const Cmf::Picture picture = encoder.RequestPicture();
                ASSERT_FALSE(picture.IsEmpty());
                // tenBit doubles as is422 because the 10-bit format here, P210, is 4:2:2 and NV12
                // is 4:2:0.
                Paint(*std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo()), i, tenBit, tenBit);
                encoder.PutPicture(picture);
            }
            encoder.Drain();
        }
        ASSERT_EQ(units.Count(), PICTURES);
        const std::string file = dma.Root()("/stream.es");
        // The temporary stream is flushed and closed at the end of this statement, before ffprobe
        // opens the file.
        std::ofstream(file, std::ios::binary) << units.Bytes();

        // -count_frames fills nb_read_frames by decoding the whole stream. The flat format prints
        // key=value lines, quoting strings but not numbers, as the level check assumes.
        const std::string stream =
            FfprobeOutput(file, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,pix_fmt,profile,level,nb_read_frames", "-of", "flat"});
        EXPECT_NE(stream.find("codec_name=\"" + std::string(c.codecName) + "\""), std::string::npos) << stream;
        EXPECT_NE(stream.find("width=640"), std::string::npos) << stream;
        EXPECT_NE(stream.find("height=480"), std::string::npos) << stream;
        EXPECT_NE(stream.find("pix_fmt=\"" + std::string(c.pixFmt) + "\""), std::string::npos) << stream;
        EXPECT_NE(stream.find("profile=\"" + std::string(c.profile) + "\""), std::string::npos) << stream;
        EXPECT_NE(stream.find("level=" + std::string(c.level)), std::string::npos) << stream;
        EXPECT_NE(stream.find("nb_read_frames=\"60\""), std::string::npos) << stream;

        // One pict_type per frame, one per line. Only lines starting with I, P or B are kept, so
        // stray output does not shift the indices.
        const std::string frames = FfprobeOutput(file, {"-show_entries", "frame=pict_type", "-of", "csv=p=0"});
        std::vector<std::string> types;
        size_t start = 0;
        for (size_t end; (end = frames.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = frames.substr(start, end - start);
            if (!line.empty() && (line[0] == 'I' || line[0] == 'P' || line[0] == 'B')) {
                types.push_back(line);
            }
        }
        ASSERT_EQ(types.size(), static_cast<size_t>(PICTURES)) << frames;
        EXPECT_EQ(types[0].substr(0, 1), "I");
        // Frame 30 being I, with frame 29 still P, shows that the restart took effect exactly at
        // RESTART_AT.
        EXPECT_EQ(types[RESTART_AT].substr(0, 1), "I") << frames;
        EXPECT_EQ(types[RESTART_AT - 1].substr(0, 1), "P") << frames;

        if (c.hdr10) {
            // %+#1 limits reading to the first frame, which carries the HDR10 side data.
            const std::string side = FfprobeOutput(file, {"-read_intervals", "%+#1", "-show_frames", "-of", "flat"});
            EXPECT_NE(side.find("Mastering display metadata"), std::string::npos) << side;
            // These match maxCll 1000 and maxFall 400 from the config.
            EXPECT_NE(side.find("max_content=1000"), std::string::npos) << side;
            EXPECT_NE(side.find("max_average=400"), std::string::npos) << side;
        }
    }
}

} // namespace

} // namespace VcuEncoderFfprobeTestFile
