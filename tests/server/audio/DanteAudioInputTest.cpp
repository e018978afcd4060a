/*
 * These tests build a transmitter-mode bench with Dante features on, a sparse "/dev/mem" file
 * reaching the end of the Dante memory, and the IP and Dante drivers over the bench's register
 * window. They drive a DanteAudioInput by publishing or setting parameters and advancing the
 * bench's schedule. Register effects are read from the window's write log, and memory contents by
 * reading the sparse file at the Dante base. The end-to-end test builds its DanteProcess with the
 * same segment name as its rig, so both attach to one segment.
 */
#include "audio/DanteAudioInput.h"

// The Dante audio input on the baseband bench: enable and commit, the receive filter moved by
// the port alone, the four block slots in the logic's Dante memory, the published stream and
// receive status, the debug dump, and the stand-in Dante process's ramp reaching the window.
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "simdante/DanteProcess.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace DanteAudioInputTestFile {

namespace {

constexpr uint64_t BASE = DanteAudioHal::DANTE_DDR_BASE;
constexpr uint32_t SIZE = DanteAudioHal::DANTE_DDR_SIZE;
// Each block written to Dante memory is announced here with a BlockWord value.
constexpr uint32_t REG_BLOCK = 0x90758;

std::string SegmentName(const std::string& tag)
{
    // The process id and the tag keep segment names apart between tests and concurrent runs, while
    // a process and a rig given one tag meet on the same name.
    return "swdi" + std::to_string(getpid()) + tag;
}

// The bench with Dante, the test root's "/dev/mem" ending with the Dante window, and the two
// drivers over the bench's register window.
class InputRig {
public:
    explicit InputRig(const std::string& tag, const std::string& nic = "1")
        : m_Bench(UNIT_MODE_TRANSMITTER, Features()),
          m_Mem(m_Bench.Root().MakeSparseFile("/dev/mem", BASE + SIZE)),
          m_Ip(m_Bench.Window()),
          m_Dante(m_Bench.Window())
    {
        // The port is published before the input is built, so it is already present when the input
        // is constructed.
        m_Bench.Publish("dantedeviceNic", ".1", nic);
        m_Input = std::make_unique<DanteAudioInput>(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule(), m_Ip,
                                                    m_Dante, SegmentName(tag));
        m_Bench.Advance(10);
    }
    // Resetting in the body destroys the input while the bench and the drivers it was given still
    // exist.
    ~InputRig() { m_Input.reset(); }

    static TestSupport::BasebandFeatures_t Features()
    {
        TestSupport::BasebandFeatures_t features;
        features.dante = true;
        return features;
    }

    // offset is in bytes from the Dante base; a short read fails the expectation, and the missing
    // words stay zero.
    std::vector<int32_t> Window(uint32_t offset, size_t words) const
    {
        std::vector<int32_t> out(words);
        const int fd = ::open(m_Mem.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::pread(fd, out.data(), words * 4, static_cast<off_t>(BASE + offset)),
                  static_cast<ssize_t>(words * 4));
        ::close(fd);
        return out;
    }

    TestSupport::BasebandBench m_Bench;
    std::string m_Mem;
    IpFpgaHal m_Ip;
    DanteAudioHal m_Dante;
    std::unique_ptr<DanteAudioInput> m_Input;
};

DanteAudio::Blocks_t Block(int first, size_t values)
{
    // The single slice holds first, first + 1, ..., so the value at any offset names its block and
    // position.
    XP::CSlice<int> slice(values);
    for (size_t i = 0; i < values; ++i) {
        slice[i] = first + static_cast<int>(i);
    }
    return {slice};
}

uint32_t BlockWord(uint32_t offset, uint32_t bytes)
{
    // For example, BlockWord(256, 256) is 0x01000100.
    return offset << 16 | bytes;
}

off_t FileSize(const std::string& path)
{
    struct stat st {};
    // lstat makes a planted link report its own size, not its target's, and a missing file gives
    // -1.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

TEST(DanteAudioInputTest, EnableOneStartsAtOnceTwoStopsAndTheSameValueAgainDoesNothing)
{
    TestSupport::LogCapture log("sw.DanteAudioInput.1");
    InputRig rig("enable");
    EXPECT_FALSE(rig.m_Input->IsReceiving());

    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "1");
    rig.m_Bench.Advance(10);
    EXPECT_TRUE(rig.m_Input->IsReceiving());
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio receive"));

    // "true" reads as 1: the text changed, the value did not.
    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "true");
    rig.m_Bench.Advance(10);
    EXPECT_TRUE(rig.m_Input->IsReceiving());
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio receive"));

    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "2");
    rig.m_Bench.Advance(10);
    EXPECT_FALSE(rig.m_Input->IsReceiving());
    // Stopping logs no start, so the count is unchanged.
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio receive"));
}

TEST(DanteAudioInputTest, APortChangeMovesTheReceiveFilterAtOnceWithoutACommit)
{
    TestSupport::LogCapture log("sw.DanteAudioInput.1");
    InputRig rig("nic");
    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "1");
    rig.m_Bench.Advance(10);
    // Clearing the log leaves only the writes caused by the port change.
    rig.m_Bench.Window().ClearLog();

    rig.m_Bench.Publish("dantedeviceNic", ".1", "2");
    const TestSupport::FakeMemAdapter& window = rig.m_Bench.Window();
    // The checks run before any Advance, so the filter writes happen inside Publish; every
    // register is written twice, and 0x90340 goes 1, 0 twice.
    EXPECT_EQ(window.WritesTo(0x90310), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(window.WritesTo(0x90344), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(window.WritesTo(0x90348), (std::vector<uint32_t>{0x00004105, 0x80004105}));
    EXPECT_EQ(window.WritesTo(0x9034C), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(window.WritesTo(0x90350), (std::vector<uint32_t>{0xEFFF, 0xEFFF}));
    EXPECT_EQ(window.WritesTo(0x90354), (std::vector<uint32_t>{0x10E1, 0x10E1}));
    EXPECT_EQ(window.WritesTo(0x90340), (std::vector<uint32_t>{1, 0, 1, 0}));

    rig.m_Bench.Advance(10);
    EXPECT_EQ(1u, log.Count("CommitConfig Start dante audio receive")) << "the port restarts nothing";
    EXPECT_TRUE(rig.m_Input->IsReceiving());
}

TEST(DanteAudioInputTest, BlocksGoToFourSlotsInTurnAndACommitStartsAgainAtTheFirst)
{
    InputRig rig("slots");
    rig.m_Bench.Window().ClearLog();
    for (int i = 0; i < 5; ++i) {
        // Each block is 64 ints, or 256 bytes, so the slots sit at 0, 256, 512 and 768, and the
        // fifth block wraps to 0.
        rig.m_Input->GetAudioData(0, Block(1000 * (i + 1), 64));
    }
    EXPECT_EQ(rig.m_Bench.Window().WritesTo(REG_BLOCK),
              (std::vector<uint32_t>{BlockWord(0, 256), BlockWord(256, 256), BlockWord(512, 256), BlockWord(768, 256),
                                     BlockWord(0, 256)}));
    EXPECT_EQ(rig.Window(0, 2), (std::vector<int32_t>{5000, 5001})) << "the fifth block took the first slot";
    EXPECT_EQ(rig.Window(256, 2), (std::vector<int32_t>{2000, 2001}));
    // The fourth slot's last word is 4000 + 63.
    EXPECT_EQ(rig.Window(768 + 252, 1), (std::vector<int32_t>{4063}));

    rig.m_Input->GetAudioData(0, Block(6000, 64)); // slot 2
    rig.m_Input->GetAudioData(0, {});              // nothing at all
    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "1");
    rig.m_Bench.Advance(10);
    rig.m_Bench.Window().ClearLog();
    rig.m_Input->GetAudioData(0, Block(7000, 64));
    // Without the commit, the 7000 block would have gone to 512, the slot after 6000's.
    EXPECT_EQ(rig.m_Bench.Window().WritesTo(REG_BLOCK), (std::vector<uint32_t>{BlockWord(0, 256)}));
}

TEST(DanteAudioInputTest, TheStatusPublishesTheRateCodeAndTheStreamFiguresEveryTwoSeconds)
{
    struct Case {
        uint32_t rate;
        const char* code;
    };
    InputRig rig("status");
    // 22050 also reads "3".
    for (const Case& c : {Case{48000, "3"}, Case{22050, "3"}, Case{96000, "5"}, Case{44100, "2"}}) {
        // Only the first, fourth and fifth fields are checked, at the end, as channels, samples
        // per period and samples per channel.
        rig.m_Input->GetAudioMetadata({4, 24, c.rate, 32, 9600});
        rig.m_Bench.Advance(DanteAudioInput::STATUS_PERIOD_MS);
        EXPECT_EQ(c.code, rig.m_Bench.Get("danteaudioinputSampleRate", ".1")) << c.rate;
    }
    EXPECT_EQ("4", rig.m_Bench.Get("danteaudioinputChannels", ".1"));
    EXPECT_EQ("32", rig.m_Bench.Get("danteaudioinputSamplesPerPeriod", ".1"));
    EXPECT_EQ("9600", rig.m_Bench.Get("danteaudioinputSamplesPerChannel", ".1"));
    // Metadata alone does not make the stream active.
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudioinputActiveStatus", ".1"));
}

TEST(DanteAudioInputTest, TheDumpStopsPastItsLimitStartsAgainWhenDeletedAndRefusesAPlantedLink)
{
    InputRig rig("dump");
    const TestSupport::TempRoot& root = rig.m_Bench.Root();
    const std::string dump = root("/dev/shm/dante_in.pcm");
    ::mkdir(root("/dev").c_str(), 0755);
    ::mkdir(root("/dev/shm").c_str(), 0755);

    rig.m_Input->GetAudioData(0, Block(1, 8));
    // Without the dante_write_pcm marker, no file is created.
    EXPECT_EQ(-1, FileSize(dump)) << "no marker, no dump";

    ASSERT_EQ(0, ::close(::open(root("/dev/shm/dante_write_pcm").c_str(), O_CREAT | O_WRONLY, 0644)));
    rig.m_Input->GetAudioData(0, Block(1, 8));
    // Eight ints of 4 bytes make 32 bytes.
    EXPECT_EQ(32, FileSize(dump));
    struct stat st {};
    ASSERT_EQ(0, ::stat(dump.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Past the limit the file stops growing.
    ASSERT_EQ(0, ::truncate(dump.c_str(), DanteAudioInput::DUMP_CAP_BYTES + 1));
    rig.m_Input->GetAudioData(0, Block(1, 8));
    EXPECT_EQ(static_cast<off_t>(DanteAudioInput::DUMP_CAP_BYTES + 1), FileSize(dump));

    ASSERT_EQ(0, ::unlink(dump.c_str()));
    rig.m_Input->GetAudioData(0, Block(1, 8));
    EXPECT_EQ(32, FileSize(dump)) << "a deleted dump starts anew";

    // A link planted at the name is neither followed nor replaced.
    ASSERT_EQ(0, ::unlink(dump.c_str()));
    const std::string target = root("/victim");
    ASSERT_EQ(0, ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0644)));
    ASSERT_EQ(0, ::symlink(target.c_str(), dump.c_str()));
    rig.m_Input->GetAudioData(0, Block(1, 8));
    rig.m_Input->GetAudioData(0, Block(1, 8));
    // The target stays empty after two blocks, and the link stays in place.
    EXPECT_EQ(0, FileSize(target));
}

TEST(DanteAudioInputTest, TheDanteProcessRampLandsInTheWindowAndClearStatusWaitsForASecondOfSound)
{
    SimDante::DanteProcess::Layout_t layout;
    layout.name = SegmentName("e2e");
    SimDante::DanteProcess sim(layout);
    ASSERT_EQ(0, sim.GetError());
    InputRig rig("e2e");
    rig.m_Bench.Publish("danteaudioinputEnableStatus", ".1", "1");
    rig.m_Bench.Advance(10);
    // Periods of 333 µs; the wait below polls every 10 ms for up to 20 s until the receiver
    // reports active.
    sim.StartPeriods(std::chrono::microseconds(333));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return rig.m_Input->Receiver().GetStatus().active; },
                                     std::chrono::seconds(20), std::chrono::milliseconds(10)));
    rig.m_Bench.Advance(DanteAudioInput::STATUS_PERIOD_MS);
    EXPECT_EQ("1", rig.m_Bench.Get("danteaudioinputActiveStatus", ".1"));
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudioinputChannels", ".1"));

    // The clear takes effect without a commit, and after one status period the stream reads
    // inactive again.
    EXPECT_TRUE(rig.m_Bench.Set("danteaudioinputClearStatusApply", ".1", "1").Ok());
    rig.m_Bench.Advance(DanteAudioInput::STATUS_PERIOD_MS);
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudioinputActiveStatus", ".1")) << "a second of sound is needed again";
    sim.StopPeriods();
    // The input is destroyed first, so nothing writes to the window while the slot is read.
    rig.m_Input.reset();

    // Each slot holds consecutive ramp frames of the two channels.
    const std::vector<int32_t> slot = rig.Window(0, 64);
    for (uint32_t i = 1; i < 16; ++i) { // a period of 16 frames at least in each block
        for (uint32_t c = 0; c < 2; ++c) {
            // Bits 24 to 29 of each word carry the channel index, and each frame's value is one
            // more than the frame before it.
            EXPECT_EQ(static_cast<int32_t>(c << 24), slot[2 * i + c] & 0x3F000000) << "channel " << c;
            ASSERT_EQ(slot[2 * (i - 1) + c] + 1, slot[2 * i + c]) << "frame " << i << " channel " << c;
        }
    }
}

} // namespace DanteAudioInputTestFile
