// The PCM seam on alsa-lib itself: a configuration that points "hw:C,D" at alsa-lib's file
// plugin (over its null device) stands in for the sound cards, so the real library takes the
// relay's parameters, memory-mapped non-blocking access and thresholds. What is played lands in a
// WAV file that ffprobe and ffmpeg read back; what is captured comes from a raw input file.
// Skipped only where ffmpeg is missing (scripts/setup installs it).
#include "usb/AlsaPcm.h"

#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace AlsaPcmTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// One place per process (tests may run side by side): alsa-lib reads its configuration once.
const std::string DIR = "/tmp/sollwind-alsapcm-" + std::to_string(::getpid());

// Every "hw:C,D" is the file plugin: playback into out-C-D.wav, capture from in-C-D.raw.
std::string Config()
{
    return R"(pcm.hw {
	@args [ CARD DEV SUBDEV ]
	@args.CARD { type string }
	@args.DEV { type integer }
	@args.SUBDEV { type integer default -1 }
	type file
	slave.pcm { type null }
	file { @func concat strings [ ")" +
           DIR + R"(/out-" $CARD "-" $DEV ".wav" ] }
	infile { @func concat strings [ ")" +
           DIR + R"(/in-" $CARD "-" $DEV ".raw" ] }
	format "wav"
}
)";
}

class AlsaPcmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::filesystem::create_directories(DIR);
        std::ofstream(DIR + "/alsa.conf") << Config();
        (void)::setenv("ALSA_CONFIG_PATH", (DIR + "/alsa.conf").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code error;
        std::filesystem::remove_all(DIR, error);
    }

    static Bytes Ramp(size_t bytes, uint8_t step)
    {
        Bytes ramp(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            ramp[i] = static_cast<uint8_t>(i * step + 1);
        }
        return ramp;
    }
    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TestSupport::TempRoot m_Root;
};

TEST_F(AlsaPcmTest, AlsaLibPlaysFramesThatFfmpegReadsBackFromTheFilePlugin)
{
    if (!m_Root.LinkHostProgram("ffprobe") || !m_Root.LinkHostProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    struct Case_t {
        AlsaPcm::Format_e format;
        unsigned channels;
        unsigned rate;
        const char* codec;
        const char* raw;
    };
    const Case_t cases[] = {
        {AlsaPcm::FORMAT_S16_LE, 2, 48000, "pcm_s16le", "s16le"},
        {AlsaPcm::FORMAT_S32_LE, 2, 44100, "pcm_s32le", "s32le"},
        {AlsaPcm::FORMAT_S16_LE, 1, 16000, "pcm_s16le", "s16le"},
    };
    int card = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec + std::string(" ") + std::to_string(c.channels));
        AlsaPcm::Config_t config;
        config.channels = c.channels;
        config.rate = c.rate;
        config.format = c.format;
        std::unique_ptr<AlsaPcm::Stream> stream = AlsaPcm::Get().Open(card, 0, false, config);
        ASSERT_TRUE(stream);
        EXPECT_EQ(4096u, stream->BufferSize());
        EXPECT_EQ(c.channels * AlsaPcm::SampleBytes(c.format), stream->FrameBytes());
        ASSERT_EQ(0, stream->Prepare());
        const unsigned long frames = 3000;
        const Bytes played = Ramp(frames * stream->FrameBytes(), 7);
        unsigned long written = 0;
        for (int pass = 0; pass < 100 && written < frames; ++pass) {
            (void)stream->Wait(100);
            const long moved = stream->WriteFrames(played.data() + written * stream->FrameBytes(), frames - written);
            ASSERT_GE(moved, 0);
            written += static_cast<unsigned long>(moved);
        }
        ASSERT_EQ(frames, written);
        stream.reset(); // the plugin completes the WAV header on close

        const std::string wav = DIR + "/out-" + std::to_string(card) + "-0.wav";
        std::string probe;
        ASSERT_EQ(0, XP::CProgramRunner::Run({"ffprobe", "-v", "error", "-show_entries",
                                              "stream=codec_name,channels,sample_rate,duration_ts", "-of",
                                              "default=noprint_wrappers=1", wav},
                                             &probe));
        EXPECT_EQ("codec_name=" + std::string(c.codec) + "\nsample_rate=" + std::to_string(c.rate) +
                      "\nchannels=" + std::to_string(c.channels) + "\nduration_ts=3000\n",
                  probe);
        const std::string raw = DIR + "/back.raw";
        ASSERT_EQ(
            0, XP::CProgramRunner::Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "copy", "-f", c.raw, raw}));
        EXPECT_EQ(played, ReadFile(raw));
        ++card;
    }
}

TEST_F(AlsaPcmTest, AlsaLibCapturesTheFramesOfTheFilePluginsInput)
{
    const Bytes input = Ramp(4 * 3000, 13);
    std::ofstream(DIR + "/in-5-0.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    AlsaPcm::Config_t config;
    std::unique_ptr<AlsaPcm::Stream> stream = AlsaPcm::Get().Open(5, 0, true, config);
    ASSERT_TRUE(stream);
    ASSERT_EQ(0, stream->Prepare());
    Bytes captured(input.size());
    unsigned long got = 0;
    for (int pass = 0; pass < 100 && got < 3000; ++pass) {
        (void)stream->Wait(100);
        const long read = stream->ReadFrames(captured.data() + got * 4, 3000 - got);
        ASSERT_GE(read, 0);
        got += static_cast<unsigned long>(read);
    }
    EXPECT_EQ(input, captured);
}

TEST_F(AlsaPcmTest, AlsaLibRefusesWhatItCannotOpen)
{
    // No input file: the plugin cannot open the capture.
    AlsaPcm::Config_t config;
    EXPECT_FALSE(AlsaPcm::Get().Open(9, 0, true, config));
    EXPECT_FALSE(AlsaPcm::Get().Open(-1, 0, false, config));
    config.channels = 0;
    EXPECT_FALSE(AlsaPcm::Get().Open(8, 0, false, config));
}

} // namespace

} // namespace AlsaPcmTestFile
