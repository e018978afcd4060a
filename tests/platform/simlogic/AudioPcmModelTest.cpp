// The logic's PCM FIFOs: the capture ring, level and stamp words and the interrupt the driver
// sees; the played block, its level and how it drains and clears; the tone; the factory.
#include "simlogic/AudioPcmModel.h"

#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "uio/InterruptHandler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AudioPcmModelTestFile {

namespace {

// Address in the simulated /dev/mem where the model's sample memory begins. ReadMem and WriteMem
// add their offsets to it, so offset 0 is where the capture ring starts and where a played block
// is read from.
constexpr uint64_t WINDOW_BASE = 0xA0000000;

class AudioPcmModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file must reach WINDOW_BASE + 0x40000 so that every pread and pwrite at WINDOW_BASE
        // plus an offset below 0x40000 lies inside it.
        m_Root.MakeSparseFile("/dev/mem", WINDOW_BASE + 0x40000);
        // The sink copies each block into a string so the test can compare the played bytes after
        // the call has returned. m_Lock guards the appends to m_Played.
        m_Model = std::make_shared<SimLogic::AudioPcmModel>([this](const uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Played.emplace_back(reinterpret_cast<const char*>(data), size);
        });
        ASSERT_TRUE(m_Window.Attach(m_Model));
    }

    // Reads count 32-bit words at WINDOW_BASE + offset through a fresh descriptor. It uses EXPECT
    // because gtest's ASSERT macros work only in functions returning void. If the open fails, the
    // words stay zero.
    std::vector<int32_t> ReadMem(uint32_t offset, size_t count) const
    {
        std::vector<int32_t> words(count);
        const int fd = ::open(m_Root("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, words.data(), count * 4, static_cast<off_t>(WINDOW_BASE + offset)),
                  static_cast<ssize_t>(count * 4));
        ::close(fd);
        return words;
    }
    // Writes the words at WINDOW_BASE + offset. Because the function returns void, it can ASSERT
    // on the open and return before writing.
    void WriteMem(uint32_t offset, const std::vector<int32_t>& words) const
    {
        const int fd = ::open(m_Root("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, words.data(), words.size() * 4, static_cast<off_t>(WINDOW_BASE + offset)),
                  static_cast<ssize_t>(words.size() * 4));
        ::close(fd);
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeMemAdapter m_Backing;
    // m_Backing is declared before m_Window, so it is constructed first and the window is handed a
    // built adapter.
    SimLogic::LogicWindow m_Window{m_Backing};
    std::mutex m_Lock;
    std::vector<std::string> m_Played;
    std::shared_ptr<SimLogic::AudioPcmModel> m_Model;
};

TEST_F(AudioPcmModelTest, CaptureFillsTheRingMovesLevelAndStampsAndRaisesTheInterrupt)
{
    // The interrupt is waited for on /dev/uio4 under the temporary root, the node the factory test
    // shows appearing when the model is created.
    InterruptHandler handler("/dev/uio4");
    // 2048 words make 1024 two-channel frames, or 0x2000 bytes. Each word holds its own index, so
    // positions in the ring can be checked.
    std::vector<int32_t> block(2 * 1024);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<int32_t>(i);
    }
    for (uint32_t b = 0; b < 5; ++b) {
        ASSERT_TRUE(m_Model->PushCapture(block));
        EXPECT_TRUE(handler.WaitForInterrupt(1000)) << b;
        // After every block the high half reads 1056, that is 1024 + 32, rather than growing. The
        // low half is 0 because nothing has been played.
        EXPECT_EQ(m_Window.Read(0x90890), (1024u + 32) << 16) << b;
        EXPECT_EQ(m_Window.Read(0x908C8), b);
        // Grows by 1024 per block, the frames pushed before this one, so the fifth block reads
        // 4096.
        EXPECT_EQ(m_Window.Read(0x908C0), b * 1024);
        EXPECT_EQ(m_Window.Read(0x908C4), 0u);
    }
    // Four blocks fill the 0x8000-byte ring; the fifth starts it again.
    EXPECT_EQ(ReadMem(0, 2), (std::vector<int32_t>{0, 1}));
    // 0x6000 is 3 × 0x2000, the start of the fourth block.
    EXPECT_EQ(ReadMem(0x6000, 2), (std::vector<int32_t>{0, 1}));
    // Nothing lands past the ring at 0x8000, because the fifth block went to offset 0.
    EXPECT_EQ(ReadMem(0x8000, 1), (std::vector<int32_t>{0}));
    // 0x8004 / 4 is 8193 words, one word more than the 0x8000-byte ring holds. The push is
    // refused.
    EXPECT_FALSE(m_Model->PushCapture(std::vector<int32_t>(0x8004 / 4)));
    EXPECT_FALSE(m_Model->PushCapture({1, 2, 3})); // not whole frames
}

TEST_F(AudioPcmModelTest, AStrobePlaysTheBlockAddsItsLevelWhichDrainsAndClears)
{
    // 2048 words are 0x2000 bytes. Marking the first and last words shows that the played bytes
    // run exactly from offset 0 to 0x2000.
    std::vector<int32_t> words(2048);
    words[0] = 0x12345600;
    words[2047] = -0x100;
    WriteMem(0, words);
    // The value written here matches the 0x2000 bytes the sink receives.
    m_Window.Write(0x90858, 0x2000);
    m_Window.Write(0x90850, 0);
    // The 0→1 edge after the 0 just written plays the block once.
    m_Window.Write(0x90850, 1);
    m_Window.Write(0x90850, 1); // no edge, no block
    // m_Played is checked straight after the writes, without waiting, so the block reaches the
    // sink during the strobe write.
    ASSERT_EQ(m_Played.size(), 1u);
    EXPECT_EQ(m_Played[0], std::string(reinterpret_cast<const char*>(words.data()), 0x2000));
    // 0x2000 bytes / 8 bytes per two-channel frame gives 1024, which now sits in the low half. The
    // high half stays 0 because nothing was captured.
    EXPECT_EQ(m_Window.Read(0x90890), 1024u);

    m_Window.Write(0x90870, 48000 << 9);
    // 10,000,000 ns at 48000 frames per second drains 480 frames, so 1024 − 480 = 544 remain.
    m_Model->Tick(10000000); // 10 ms at 48 kHz
    EXPECT_EQ(m_Model->PlaybackLevel(), 1024u - 480);
    m_Window.Write(0x9087C, 0);
    // The 0→1 edge on 0x9087C empties whatever playback level remains.
    m_Window.Write(0x9087C, 1);
    EXPECT_EQ(m_Model->PlaybackLevel(), 0u);
    // WritesTo keeps every value written to the offset, in order, including the repeated 1 that
    // played nothing.
    EXPECT_EQ(m_Model->WritesTo(0x90850), (std::vector<uint32_t>{0, 1, 1}));
}

TEST_F(AudioPcmModelTest, TheToneIsAContinuousSineIn24BitWords)
{
    // The options {1000, 48000, 2, 1024} give a 1 kHz tone at 48 kHz in blocks of 1024 two-channel
    // frames, matching the 2048 words checked below. Blocks are pulled directly, so no sink is
    // given.
    SimLogic::AudioPcmModel model(nullptr, {1000, 48000, 2, 1024});
    std::vector<int32_t> left;
    for (int b = 0; b < 3; ++b) {
        const std::vector<int32_t> block = model.NextToneBlock();
        ASSERT_EQ(block.size(), 2048u);
        for (size_t i = 0; i < block.size(); i += 2) {
            EXPECT_EQ(block[i], block[i + 1]);
            // Each sample sits in the top 24 bits of its word, so the low byte is zero.
            EXPECT_EQ(block[i] & 0xFF, 0);
            left.push_back(block[i]);
        }
    }
    // 1 kHz at 48 kHz: a cycle every 48 samples, peaks at half scale.
    size_t crossings = 0;
    for (size_t i = 1; i < left.size(); ++i) {
        // A sign change between neighbours is one zero crossing. 3072 samples in 48-sample cycles
        // are 64 cycles, or about 128 crossings, and this count runs across both block joins.
        crossings += (left[i - 1] < 0) != (left[i] < 0);
    }
    EXPECT_NEAR(static_cast<double>(crossings), 2.0 * left.size() / 48, 2);
    // Sample 12 is a quarter of the 48-sample cycle, the positive peak. 1 << 30 is half of the
    // 2^31 full scale.
    EXPECT_EQ(left[12], 1 << 30);
}

TEST(AudioPcmModelFactoryTest, OptionsAreCheckedAndTheSinkIsAFileUnderTheDeviceRoot)
{
    TestSupport::TempRoot root;
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    EXPECT_EQ(registry.Create("audio-pcm", {{"channels", 0}}, error), nullptr);
    EXPECT_NE(error.find("audio-pcm"), std::string::npos) << error;
    EXPECT_EQ(registry.Create("audio-pcm", {{"samples-per-block", 4097}}, error), nullptr);
    // error is not cleared between these three refusals, so only the first refusal's message is
    // searched for the model's name.
    EXPECT_EQ(registry.Create("audio-pcm", {{"sink", "played.pcm"}}, error), nullptr);
    error.clear();
    // A sink path beginning with / is accepted, and tone-hz may be given as a string.
    auto model = registry.Create("audio-pcm", {{"sink", "/played.pcm"}, {"tone-hz", "440"}}, error);
    ASSERT_NE(model, nullptr) << error;
    // The sink file exists as soon as the model is created, under the temporary root.
    EXPECT_TRUE(root.Exists("/played.pcm"));
    EXPECT_TRUE(root.Exists("/dev/uio4"));
}

} // namespace

} // namespace AudioPcmModelTestFile
