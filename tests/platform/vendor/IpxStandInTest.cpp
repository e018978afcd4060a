#include "vendor/ipx/IpxStandIn.h"

#include "support/FakeMemAdapter.h"
#include "vendor/ipx/ipx_dec.h"
#include "vendor/ipx/ipx_enc.h"

#include <gtest/gtest.h>

#include <vector>

// The TICO-XS encoder stand-in: each call is logged with its core base, arguments and header
// words, and leaves the configuration in the core's register block at the documented
// offsets; a pre-header the block cannot hold is refused and writes nothing. The decoder
// half: its calls are logged alike, a started core reports a stream in its status registers
// (the configured size at 10 bits 4:2:2, or what a test chose) and a stopped one none.

namespace IpxStandInTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;
constexpr auto W = FakeMemAdapter::W;

class IpxStandInTest : public ::testing::Test {
protected:
    IpxStandInTest() { IpxStandIn::Reset(); }

    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
};

} // namespace

TEST_F(IpxStandInTest, CallsLandInTheCoreRegisterBlockAndTheLog)
{
    EXPECT_EQ(ipx_enc_send_cfg(0x95000, 1920, 1080, IPX_ENC_COLORMODE_YUV420, 8, 259200, 1, IPX_ENC_CS_PROFILE_FIP_EC,
                               0x4240, 0x2406),
              0);
    const uint32_t words[] = {0x11223344, 0x55667788};
    EXPECT_EQ(ipx_enc_load_pre_header(0x95000, words, 8, 1, 26), 0);
    EXPECT_EQ(ipx_enc_start(0x95000), 0);

    EXPECT_EQ(m_Mem.Writes(),
              (Log{W(0x95000, 0), W(0x95004, 1920), W(0x95008, 1080), W(0x9500C, 2), W(0x95010, 8), W(0x95014, 259200),
                   W(0x95018, 1), W(0x9501C, 62), W(0x95020, 0x42402406), W(0x95024, 8), W(0x95028, 1), W(0x9502C, 26),
                   W(0x95040, 0x11223344), W(0x95044, 0x55667788), W(0x95000, 1)}));
    const std::vector<IpxStandIn::Call_t> calls = {
        {"ipx_enc_send_cfg", 0x95000, {1920, 1080, 2, 8, 259200, 1, 62, 0x4240, 0x2406}, {}},
        {"ipx_enc_load_pre_header", 0x95000, {8, 1, 26}, {0x11223344, 0x55667788}},
        {"ipx_enc_start", 0x95000, {}, {}},
    };
    EXPECT_EQ(IpxStandIn::Calls(), calls);
    IpxStandIn::Reset();
    EXPECT_TRUE(IpxStandIn::Calls().empty());
}

TEST_F(IpxStandInTest, PreHeaderTheBlockCannotHoldIsRefusedAndWritesNothing)
{
    const std::vector<uint32_t> words(17, 0xABCDEF01);
    const struct {
        const uint32_t* words;
        uint32_t length;
        int result;
    } cases[] = {
        {words.data(), 68, -1}, // past the 64 bytes of the block
        {words.data(), 6, -1},  // not whole words
        {nullptr, 4, -1},       // no words
        {words.data(), 64, 0},  // the whole block
        {nullptr, 0, 0},        // an empty header
    };
    for (const auto& c : cases) {
        m_Mem.ClearLog();
        IpxStandIn::Reset();
        EXPECT_EQ(ipx_enc_load_pre_header(0x93000, c.words, c.length, 1, 26), c.result) << c.length;
        EXPECT_EQ(m_Mem.Writes().empty(), c.result != 0) << c.length;
        ASSERT_EQ(IpxStandIn::Calls().size(), 1u);
        EXPECT_EQ(IpxStandIn::Calls()[0].words.size(), c.result == 0 ? c.length / 4 : 0u) << c.length;
    }
}

TEST_F(IpxStandInTest, DecoderCoreReportsTheConfiguredStreamWhileStarted)
{
    EXPECT_EQ(ipx_dec_stop(0x95000), 0);
    EXPECT_EQ(ipx_dec_send_cfg(0x95000, 1920, 1080, 3086, 3858, 0, 0, 11), 0);
    EXPECT_EQ(ipx_dec_start(0x95000), 0);
    const std::vector<IpxStandIn::Call_t> calls = {
        {"ipx_dec_stop", 0x95000, {}, {}},
        {"ipx_dec_send_cfg", 0x95000, {1920, 1080, 3086, 3858, 0, 0, 11}, {}},
        {"ipx_dec_start", 0x95000, {}, {}},
    };
    EXPECT_EQ(IpxStandIn::Calls(), calls);
    EXPECT_EQ(m_Mem.Writes(),
              (Log{W(0x95000, 0), W(0x95014, 0), W(0x9501C, 0), W(0x9502C, 0), W(0x95048, 0), W(0x95000, 0),
                   W(0x95000, 1), W(0x95014, 1920), W(0x9501C, 1080), W(0x9502C, 1), W(0x95048, 10)}));
    // The IPMX block's stream registers are not the core's.
    for (uint32_t reg = 0x91834; reg <= 0x91898; reg += 4) {
        EXPECT_EQ(m_Mem.Peek(reg), 0u) << std::hex << reg;
    }

    m_Mem.ClearLog();
    EXPECT_EQ(ipx_dec_stop(0x95000), 0);
    EXPECT_EQ(m_Mem.Writes(), (Log{W(0x95000, 0), W(0x95014, 0), W(0x9501C, 0), W(0x9502C, 0), W(0x95048, 0)}));
}

TEST_F(IpxStandInTest, TestChoosesTheDecodedStream)
{
    const struct {
        const char* what;
        IpxStandIn::DecoderStream_t stream;
    } cases[] = {
        {"16 bits per component", {3840, 2160, 16, 1}},
        {"another colour mode", {1280, 720, 8, 2}},
        {"no stream", {}},
    };
    for (const auto& c : cases) {
        IpxStandIn::SetDecoderStream(c.stream);
        (void)ipx_dec_send_cfg(0x95000, 1920, 1080, 3086, 3858, 0, 0, 11);
        (void)ipx_dec_start(0x95000);
        const IpxStandIn::DecoderStream_t reported = {m_Mem.Peek(0x95014), m_Mem.Peek(0x9501C), m_Mem.Peek(0x95048),
                                                      m_Mem.Peek(0x9502C)};
        EXPECT_EQ(reported, c.stream) << c.what;
    }
    IpxStandIn::UseDefaultDecoderStream();
    (void)ipx_dec_start(0x95000);
    EXPECT_EQ(m_Mem.Peek(0x95014), 1920u) << "the default again";
    IpxStandIn::Reset();
    (void)ipx_dec_start(0x95000);
    EXPECT_EQ(m_Mem.Peek(0x95014), 0u) << "a core never configured reports no stream";
}

} // namespace IpxStandInTestFile
