// The encoder's stream hand-off on a scripted codec engine: finished stream buffers become the
// time-stamp marker, section fragments (split where a section wraps past the buffer end) and
// the end-of-picture fragment, and one access unit per buffer; filler sections completed or
// dropped; codec warnings and errors; the buffer always given back; the flush signal; a
// watchdog time-out resetting the sync channel.
#include "codec/VcuEncoderHandOff.h"

#include "hal/SyncIpControlHal.h"
#include "support/CodecDmaRoot.h"
#include "support/LogCapture.h"
#include "support/ScriptedEncoderEngine.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_metadata.h"
#include "xp/CSemaphore.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace VcuEncoderHandOffTestFile {

namespace {

using TestSupport::ScriptedEncoderEngine;

// Every stream buffer the rig makes has this size, so a section starting at STREAM_SIZE lies just
// past the end, and one starting 40 bytes short of it wraps.
constexpr size_t STREAM_SIZE = 8192;
// Given to the capture stamps in Source(); the access units and the stamped fragments must report
// it back as their time-stamp base.
constexpr uint64_t STAMP_27M = 0x123456789ULL;

struct Section {
    uint32_t offset;
    uint32_t length;
    uint32_t flags;
};

// One delivered fragment or access unit, copied out inside the callback so the tests can look at
// it after Play() returns.
struct Seen {
    size_t size;
    bool valid;
    uint64_t base;
    std::string bytes;
};

// Builds a real encoder handle around the scripted engine and subscribes to all three outputs of
// the hand-off. Members are built in declaration order: the public members first, then m_Dma,
// m_Record, m_Install, m_Sync and m_HandOff. m_Install needs m_Record, and m_HandOff needs m_Log,
// m_FlushDone and m_Sync, so all of these must stay declared before the members that use them.
class HandOffRig {
public:
    HandOffRig()
        : m_Log(log4cpp::Category::getInstance("sw.vcuavcencoder")),
          m_Capture("sw"),
          m_Install(ScriptedEncoderEngine::Install(m_Record)),
          m_HandOff(m_Log, m_FlushDone, m_Sync)
    {
        // The engine has to be installed in the initializer list before these calls, so that the
        // scheduler and the encoder are created on the scripted engine.
        m_Scheduler = AL_SchedulerMcu_Create(AL_GetHardwareDriver(), m_Dma.Allocator(), "/dev/allegroIP");
        AL_TEncSettings settings{};
        // The hand-off itself is the callback's context pointer, so each buffer the scripted
        // engine finishes reaches m_HandOff.
        EXPECT_EQ(AL_Encoder_Create(&m_Handle, m_Scheduler, m_Dma.Allocator(), &settings,
                                    &VcuEncoderHandOff::EncodingCallback, &m_HandOff),
                  0u);
        // The handle can only be given after AL_Encoder_Create has filled it in.
        m_HandOff.SetHandle(m_Handle);
        m_HandOff.SubscribeFragment(VcuEncoderHandOff::FragmentFunctor(this, &HandOffRig::OnFragment));
        m_HandOff.Subscribe(VcuEncoderHandOff::AccessUnitFunctor(this, &HandOffRig::OnUnit));
        m_HandOff.SubscribeDelay(VcuEncoderHandOff::DelayFunctor(this, &HandOffRig::OnDelay));
    }
    ~HandOffRig()
    {
        // The encoder goes before the scheduler it was created on. The buffers are released last,
        // so the codec holds none of them while they are freed.
        AL_Encoder_Destroy(m_Handle);
        AL_ISchedulerEnc_Destroy(m_Scheduler);
        for (AL_TBuffer* buffer : m_Buffers) {
            AL_Buffer_Unref(buffer);
        }
    }

    AL_TBuffer* Stream(const std::vector<Section>& sections)
    {
        AL_TBuffer* stream = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), STREAM_SIZE, nullptr);
        uint8_t* data = AL_Buffer_GetData(stream);
        // The pattern i * 7 + 1 repeats only every 256 bytes, so a fragment copied from the wrong
        // offset fails the Bytes() comparisons.
        for (size_t i = 0; i < STREAM_SIZE; ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        AL_TStreamMetaData* meta = AL_StreamMetaData_Create(16);
        // Sections are added in the order given, which is the order the hand-off walks them.
        for (const Section& s : sections) {
            AL_StreamMetaData_AddSection(meta, s.offset, s.length, s.flags);
        }
        AL_Buffer_AddMetaData(stream, reinterpret_cast<AL_TMetaData*>(meta));
        // The rig keeps a reference to every buffer it creates until its destructor runs, whatever
        // the codec does with it.
        m_Buffers.push_back(stream);
        return stream;
    }
    AL_TBuffer* Source(bool withPts)
    {
        AL_TBuffer* source = AL_Buffer_Create_And_Allocate(AL_GetDefaultAllocator(), 64, nullptr);
        // Without this metadata the access unit's stamp base comes out as UINT64_MAX, and the
        // marker fragment is not produced (see the "no capture stamps" case).
        if (withPts) {
            AL_Buffer_AddMetaData(source, reinterpret_cast<AL_TMetaData*>(
                                              AL_PtsMetaData_Create(0x01020304, 0x0A0B0C0D, 0x11223344, STAMP_27M)));
        }
        m_Buffers.push_back(source);
        return source;
    }
    // This returns the engine that the install recorded in m_Record.
    ScriptedEncoderEngine& Engine() { return *m_Record->engine; }

    std::vector<Seen> fragments;
    std::vector<Seen> units;
    std::vector<uint64_t> delays;
    log4cpp::Category& m_Log;
    TestSupport::LogCapture m_Capture;
    XP::CSemaphore m_FlushDone;
    VcuEncoderHandOff& HandOff() { return m_HandOff; }

private:
    void OnFragment(const Cmf::Fragment& f)
    {
        fragments.push_back({f.GetSize(), f.GetPts().IsValid(), f.GetPts().GetBase(),
                             std::string(reinterpret_cast<const char*>(f.GetData()), f.GetSize())});
    }
    void OnUnit(const Cmf::VideoAccessUnit& u)
    {
        units.push_back({u.GetSize(), u.GetPts().IsValid(), u.GetPts().GetBase(),
                         std::string(reinterpret_cast<const char*>(u.GetData()), u.GetSize())});
    }
    // The tests only check how many delays arrive, one per encoded buffer.
    void OnDelay(const uint64_t& delay) { delays.push_back(delay); }

    TestSupport::CodecDmaRoot m_Dma;
    std::shared_ptr<ScriptedEncoderEngine::Record_t> m_Record = std::make_shared<ScriptedEncoderEngine::Record_t>();
    std::unique_ptr<AlEncoderEngineOverride> m_Install;
    SyncIpControlHal m_Sync;
    VcuEncoderHandOff m_HandOff;
    AL_IEncScheduler* m_Scheduler = nullptr;
    AL_HEncoder m_Handle = nullptr;
    std::vector<AL_TBuffer*> m_Buffers;
};

// This is the expected content of a fragment: length bytes of the buffer starting at offset, with
// no wrapping.
std::string Bytes(AL_TBuffer* stream, size_t offset, size_t length)
{
    return std::string(reinterpret_cast<const char*>(AL_Buffer_GetData(stream)) + offset, length);
}

struct HandOffCase {
    const char* name;
    std::vector<Section> sections;
    bool withPts;
    AL_ERR lastError;
    // Fragment sizes with their time stamp validity; the access unit's size, -1 for none.
    std::vector<std::pair<size_t, bool>> fragments;
    // Uses a signed type so that -1 can stand for the case where no access unit is delivered.
    long unitSize;
};

TEST(VcuEncoderHandOffTest, StreamBuffersBecomeFragmentsAndAccessUnits)
{
    // 8192 - 40 = 8152, so a 100-byte section there yields a 40-byte fragment up to the end and a
    // 60-byte one from offset 0. The unit is still 100 bytes.
    const size_t wrapAt = STREAM_SIZE - 40;
    // Picture case: a 32-byte stamped marker comes first, then the 50 and 4000 byte sections
    // without a stamp, then a stamped zero-length fragment. The unit spans 0 to 4050. Error 5
    // still delivers everything except the stamp-less marker case, while 0x87 delivers nothing. A
    // section at offset 8192 is skipped, and the 20-byte one after it still forms the unit.
    const HandOffCase cases[] = {
        {"picture",
         {{0, 50, 0x8}, {50, 4000, 0}, {4050, 0, 0x4}},
         true,
         0,
         {{32, true}, {50, false}, {4000, false}, {0, true}},
         4050},
        {"wrapping section", {{uint32_t(wrapAt), 100, 0}}, true, 0, {{40, true}, {60, true}}, 100},
        {"no capture stamps", {{0, 50, 0x8}, {50, 0, 0x4}}, false, 0, {{50, false}, {0, true}}, 50},
        {"codec warning", {{0, 50, 0x8}, {50, 0, 0x4}}, true, 5, {{32, true}, {50, false}, {0, true}}, 50},
        {"codec error", {{0, 50, 0x8}, {50, 0, 0x4}}, true, 0x87, {}, -1},
        {"section outside the buffer", {{uint32_t(STREAM_SIZE), 10, 0}, {0, 20, 0}}, true, 0, {{20, true}}, 20},
    };
    for (const HandOffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh rig, so the fragments, units and buffers returned by one case
        // cannot leak into the next.
        HandOffRig rig;
        AL_TBuffer* stream = rig.Stream(c.sections);
        rig.Engine().Play(stream, rig.Source(c.withPts), c.lastError);
        ASSERT_EQ(rig.fragments.size(), c.fragments.size());
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            EXPECT_EQ(rig.fragments[i].size, c.fragments[i].first) << i;
            EXPECT_EQ(rig.fragments[i].valid, c.fragments[i].second) << i;
        }
        // A case either gets exactly one access unit or none, never more, because each stream
        // buffer makes at most one.
        ASSERT_EQ(rig.units.size(), c.unitSize < 0 ? 0u : 1u);
        if (c.unitSize >= 0) {
            EXPECT_EQ(rig.units[0].size, static_cast<size_t>(c.unitSize));
            EXPECT_EQ(rig.units[0].base, c.withPts ? STAMP_27M : UINT64_MAX);
        }
        // The buffer goes back to the codec whatever happened.
        ASSERT_EQ(rig.Engine().StreamBuffers().size(), 1u);
        EXPECT_EQ(rig.Engine().StreamBuffers()[0], stream);
    }
}

TEST(VcuEncoderHandOffTest, MarkerCarriesTheCaptureStampsAndSectionsPointIntoTheBuffer)
{
    HandOffRig rig;
    AL_TBuffer* stream = rig.Stream({{0, 50, 0x8}, {50, 4000, 0}, {4050, 0, 0x4}});
    rig.Engine().Play(stream, rig.Source(true));
    ASSERT_EQ(rig.fragments.size(), 4u);
    // The length is given explicitly because the literal holds embedded zero bytes, which would
    // end a C string early.
    const std::string marker("\x00\x00\x01\x0C\xAB\xCD\xEF\x80"
                             "\x0A\x0B\x0C\x0D\x01\x02\x03\x04\x11\x22\x33\x44"
                             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                             32);
    EXPECT_EQ(rig.fragments[0].bytes, marker);
    EXPECT_EQ(rig.fragments[0].base, STAMP_27M);
    // The zero-length last fragment carries the same stamp as the marker. The data fragments in
    // between carry none (see the "picture" case).
    EXPECT_EQ(rig.fragments[3].base, STAMP_27M);
    EXPECT_EQ(rig.fragments[1].bytes, Bytes(stream, 0, 50));
    EXPECT_EQ(rig.fragments[2].bytes, Bytes(stream, 50, 4000));
    EXPECT_EQ(rig.units[0].bytes, Bytes(stream, 0, 4050));
    // One played buffer counts as one frame and gives one delay notification.
    EXPECT_EQ(rig.HandOff().GetFrameCounter(), 1u);
    EXPECT_EQ(rig.delays.size(), 1u);
}

TEST(VcuEncoderHandOffTest, WrappingSectionContinuesAtTheBufferStart)
{
    HandOffRig rig;
    AL_TBuffer* stream = rig.Stream({{STREAM_SIZE - 40, 100, 0}});
    rig.Engine().Play(stream, rig.Source(true));
    ASSERT_EQ(rig.fragments.size(), 2u);
    EXPECT_EQ(rig.fragments[0].bytes, Bytes(stream, STREAM_SIZE - 40, 40));
    EXPECT_EQ(rig.fragments[1].bytes, Bytes(stream, 0, 60));
    // The access unit joins the two pieces in stream order, so the wrapped section ends up
    // contiguous in it.
    EXPECT_EQ(rig.units[0].bytes, Bytes(stream, STREAM_SIZE - 40, 40) + Bytes(stream, 0, 60));
}

TEST(VcuEncoderHandOffTest, FillerSectionsAreCompletedOrDroppedWithTheirError)
{
    HandOffRig rig;
    AL_TBuffer* stream = rig.Stream({{0, 4, 0x20}, {100, 8, 0x20}, {200, 8, 0x20}});
    uint8_t* data = AL_Buffer_GetData(stream);
    const uint8_t good[8] = {0x00, 0x00, 0x01, 0x0C, 0xFF, 0x12, 0x34, 0x80};
    std::memcpy(data + 100, good, 8);
    std::memcpy(data + 200, good, 8);
    data[207] = 0x81;
    rig.Engine().Play(stream, rig.Source(true));
    ASSERT_EQ(rig.fragments.size(), 1u);
    // Only the middle section survives: its two bytes after the first 0xFF become 0xFF, and it
    // alone makes up the unit.
    EXPECT_EQ(rig.fragments[0].bytes, std::string("\x00\x00\x01\x0C\xFF\xFF\xFF\x80", 8));
    ASSERT_EQ(rig.units.size(), 1u);
    EXPECT_EQ(rig.units[0].bytes, rig.fragments[0].bytes);
    EXPECT_TRUE(rig.m_Capture.Contains("section length 4 must be higher than 4"));
    EXPECT_TRUE(rig.m_Capture.Contains(" secotion must end with 0x80"));
}

TEST(VcuEncoderHandOffTest, CallbacksWithoutBuffersSignalFlushOrNothing)
{
    HandOffRig rig;
    // A stream buffer without a source produces no fragment and is not handed back. A source
    // without a stream produces nothing either.
    rig.Engine().Play(rig.Stream({{0, 10, 0}}), nullptr);
    rig.Engine().Play(nullptr, rig.Source(true));
    EXPECT_TRUE(rig.fragments.empty());
    EXPECT_TRUE(rig.Engine().StreamBuffers().empty());
    EXPECT_FALSE(rig.m_FlushDone.TryWait());
    rig.Engine().Play(nullptr, nullptr);
    EXPECT_TRUE(rig.m_FlushDone.TryWait());
}

TEST(VcuEncoderHandOffTest, WatchdogTimeoutResetsTheSyncChannelOnlyWhenLatched)
{
    HandOffRig rig;
    // Error 139 without the sync latch set only drops the buffer, and nothing is reset.
    rig.Engine().Play(rig.Stream({{0, 10, 0x8}}), rig.Source(true), 139);
    EXPECT_FALSE(rig.m_Capture.Contains("reset syncip channel"));
    VcuEncoderHandOff::Latches_t latches;
    latches.syncIpState = true;
    rig.HandOff().SetLatches(latches);
    rig.Engine().Play(rig.Stream({{0, 10, 0x8}}), rig.Source(true), 139);
    EXPECT_EQ(rig.m_Capture.Count("Because vcu hw watchdog timeout, reset syncip channel to avoid syncip error"), 1u);
    // The reset reopened the channel: without the device under the test root that fails.
    EXPECT_TRUE(rig.m_Capture.Contains("Failed to open syncip device"));
    EXPECT_TRUE(rig.fragments.empty());
    // Both plays drop their fragments, and each buffer still goes back to the codec.
    EXPECT_EQ(rig.Engine().StreamBuffers().size(), 2u);
}

} // namespace

} // namespace VcuEncoderHandOffTestFile
