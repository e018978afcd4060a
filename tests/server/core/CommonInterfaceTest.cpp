/*
 * Tests CommonInterface's unit-level helpers. The unit mode is read from the engine's unitMode
 * variable and accepted only when it agrees with the logic image the boot link points to. Setting
 * the mode replaces that link and syncs disks. Other tests cover engine lookups for input type and
 * MAC address, fixed tables for displays, VICs, chroma, audio layouts, interface names and product
 * or board matching, and file and string helpers. TempRoot makes the absolute paths used by
 * CommonInterface resolve inside a temporary tree while it lives. Recording programs log their
 * arguments to /tmp/<name>.calls, so a test can check whether a program ran.
 */
#include "core/CommonInterface.h"
#include "core/ProductIdentity.h"
#include "csf/CServerDataEngine.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace CommonInterfaceTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

// The boot link whose target names the active logic image. Both reading and setting the mode go
// through it.
constexpr char LINK[] = "/rfs/active/boot/system.bit";

// A unit root with both logic images and the link selecting the given one (none when empty),
// plus a recording sync so tests never flush the host's disks.
void PrepareImages(const TempRoot& root, const std::string& selected)
{
    root.WriteFile("/rfs/active/boot/vesk_transmit.bit", "tx");
    root.WriteFile("/rfs/active/boot/vesk_receive.bit", "rx");
    root.MakeRecordingProgram("/bin/sync");
    if (!selected.empty()) {
        // The target is a bare file name relative to the link's directory. GetUnitMode rejects a
        // link holding a full path even when it names the right image.
        ASSERT_EQ(::symlink(selected.c_str(), root(LINK).c_str()), 0);
    }
}

// The category LogCapture listens on, so messages logged by the helpers can be checked.
log4cpp::Category& TestLog()
{
    return log4cpp::Category::getInstance("sw.test.common");
}

// A fresh, empty, non-persisting engine on each call, so values never leak between cases.
std::unique_ptr<CSF::CServerDataEngine> MemoryEngine()
{
    CSF::CServerDataEngine::Options_t options;
    options.definitionsPath = "";
    options.persist = false;
    return std::make_unique<CSF::CServerDataEngine>(options);
}

// Mode 2 must point at the transmit image and mode 1 at the receive image, and any mismatch
// returns 0. "true" reads as 1. Text that is not a number, and an unset variable, are logged as 0.
// An out-of-range number logs its value, with the raw text quoted in the "5" case.
TEST(CommonInterfaceTest, UnitModeMustAgreeWithTheLink)
{
    const struct {
        const char* unitMode; // null: never written
        const char* link;     // "": no link
        uint32_t mode;
        const char* message;
    } cases[] = {
        {"2", "vesk_transmit.bit", 2, nullptr},
        {"1", "vesk_receive.bit", 1, nullptr},
        {"2", "vesk_receive.bit", 0, "GetUnitMode(2) The unitMode is not match with system.bit"},
        {"1", "vesk_transmit.bit", 0, "GetUnitMode(1) The unitMode is not match with system.bit"},
        {"1", "", 0, "GetUnitMode(1) The unitMode is not match with system.bit"},
        {"2", "/rfs/active/boot/vesk_transmit.bit", 0, "The unitMode is not match"}, // the link holds a name
        {"5", "vesk_transmit.bit", 0, "GetUnitMode(5) invalid unit mode \"5\""},     // no mode, whatever the link
        {"3", "vesk_transmit.bit", 0, "GetUnitMode(3) invalid unit mode"},
        {"0", "vesk_transmit.bit", 0, "GetUnitMode(0) invalid unit mode"},
        {"abc", "vesk_transmit.bit", 0, "GetUnitMode(0) invalid unit mode"},
        {"true", "vesk_receive.bit", 1, nullptr},
        {nullptr, "vesk_transmit.bit", 0, "GetUnitMode(0) invalid unit mode"},
    };
    // A new root and engine per case, so one case's link never reaches the next.
    for (const auto& c : cases) {
        TempRoot root;
        PrepareImages(root, c.link);
        auto engine = MemoryEngine();
        if (c.unitMode) {
            engine->UpdateVar("unitMode", ".0", c.unitMode);
        }
        const std::string label = std::string(c.unitMode ? c.unitMode : "(none)") + " / " + c.link;
        LogCapture log("sw.test.common");
        EXPECT_EQ(CommonInterface::GetUnitMode(*engine, TestLog()), c.mode) << label;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << label;
        } else {
            // A successful read must log no error at all.
            EXPECT_EQ(log.Count("ERROR"), 0u) << label;
        }
    }
}

// SetUnitMode does not write the engine. It only relinks the image, which makes the stored "1"
// agree with the link and turns an invalid mode into a valid one.
TEST(CommonInterfaceTest, SetThenGetUnitMode)
{
    TempRoot root;
    XP::CManualClockScope clock;
    PrepareImages(root, "vesk_transmit.bit");
    auto engine = MemoryEngine();
    engine->UpdateVar("unitMode", ".0", "1");
    EXPECT_EQ(CommonInterface::GetUnitMode(*engine, TestLog()), UNIT_MODE_INVALID);
    ASSERT_TRUE(CommonInterface::SetUnitMode("1", TestLog()));
    EXPECT_EQ(CommonInterface::GetUnitMode(*engine, TestLog()), UNIT_MODE_RECEIVER);
}

// The active selection picks which configured input type is returned: "1" gives the primary (1)
// and "2" the secondary (3). Any other value, or none, gives 0.
TEST(CommonInterfaceTest, ActiveInputType)
{
    const struct {
        const char* active;
        uint32_t type;
    } cases[] = {{"1", 1}, {"2", 3}, {"0", 0}, {"3", 0}, {"-1", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        auto engine = MemoryEngine();
        engine->UpdateVar("inputselectionPrimary", ".0", "1");
        engine->UpdateVar("inputselectionSecondary", ".0", "3");
        if (c.active) {
            engine->UpdateVar("inputSelectionActive", ".0", c.active);
        }
        EXPECT_EQ(CommonInterface::GetActiveInputType(*engine), c.type) << (c.active ? c.active : "none");
    }
}

TEST(CommonInterfaceTest, MacAddressOfAConnector)
{
    auto engine = MemoryEngine();
    // Rows need not follow the adapter index.
    engine->UpdateVar("networkadapterIndex", ".1", "1");
    engine->UpdateVar("networkadapterMacAddress", ".1", "00:11:22:33:44:55");
    engine->UpdateVar("networkadapterIndex", ".2", "0");
    engine->UpdateVar("networkadapterMacAddress", ".2", "02:00:00:00:00:01");
    engine->UpdateVar("networkadapterIndex", ".3", "4294967295");
    engine->UpdateVar("networkadapterMacAddress", ".3", "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(CommonInterface::GetMacAddress(*engine, NETWORK_CONNECTOR_ETH1), "00-11-22-33-44-55");
    EXPECT_EQ(CommonInterface::GetMacAddress(*engine, NETWORK_CONNECTOR_ETH0), "02-00-00-00-00-01");
    EXPECT_EQ(CommonInterface::GetMacAddress(*engine, NETWORK_CONNECTOR_ETH2), "");
    // Neither a connector without a matching row nor NONE finds an address, not even the row
    // holding the largest 32-bit index.
    EXPECT_EQ(CommonInterface::GetMacAddress(*engine, NETWORK_CONNECTOR_NONE), "");

    auto empty = MemoryEngine();
    EXPECT_EQ(CommonInterface::GetMacAddress(*empty, NETWORK_CONNECTOR_ETH0), "");
}

// "true" in any case and "1" link the receive image, and "2" links the transmit image. Each switch
// runs sync.
TEST(CommonInterfaceTest, SetUnitModeRelinksTheImage)
{
    const struct {
        const char* mode;
        const char* before;
        const char* after;
    } cases[] = {
        {"true", "vesk_transmit.bit", "vesk_receive.bit"},
        {"TRUE", "vesk_transmit.bit", "vesk_receive.bit"},
        {"1", "vesk_transmit.bit", "vesk_receive.bit"},
        {"2", "vesk_receive.bit", "vesk_transmit.bit"},
        {"2", "", "vesk_transmit.bit"}, // a missing link is recreated
    };
    for (const auto& c : cases) {
        TempRoot root;
        XP::CManualClockScope clock;
        PrepareImages(root, c.before);
        EXPECT_TRUE(CommonInterface::SetUnitMode(c.mode, TestLog())) << c.mode;
        EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), c.after) << c.mode;
        EXPECT_TRUE(root.Exists("/tmp/sync.calls")) << c.mode;
    }
}

// The link is replaced in one step without an external ln: a broken ln on the unit, or a
// temporary link left by an attempt cut short, cannot leave the unit without a logic image.
TEST(CommonInterfaceTest, SetUnitModeReplacesTheLinkInOneStep)
{
    TempRoot root;
    XP::CManualClockScope clock;
    PrepareImages(root, "vesk_transmit.bit");
    // A failing ln is installed, and a stale temporary link is left behind. The switch must still
    // succeed without calling ln and must clear the stale name.
    root.MakeRecordingProgram("/bin/ln", 1);
    ASSERT_EQ(::symlink("vesk_transmit.bit", root("/rfs/active/boot/system.bit.new").c_str()), 0);
    EXPECT_TRUE(CommonInterface::SetUnitMode("1", TestLog()));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_receive.bit");
    EXPECT_FALSE(root.Exists("/tmp/ln.calls"));
    EXPECT_FALSE(root.Exists("/rfs/active/boot/system.bit.new"));
    EXPECT_TRUE(root.Exists("/tmp/sync.calls"));
}

// Rejected modes log 0 when the text is not a positive number, or log the number itself. The link
// stays untouched and sync never runs.
TEST(CommonInterfaceTest, SetUnitModeRejectsInvalidModes)
{
    for (const char* mode : {"false", "False", "0", "3", "", "abc"}) {
        TempRoot root;
        PrepareImages(root, "vesk_transmit.bit");
        LogCapture log("sw.test.common");
        EXPECT_FALSE(CommonInterface::SetUnitMode(mode, TestLog())) << mode;
        EXPECT_TRUE(log.Contains("SetUnitMode(" + std::string(mode == std::string("3") ? "3" : "0") +
                                 ") invalid unit mode"))
            << mode;
        EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_transmit.bit") << mode;
        EXPECT_FALSE(root.Exists("/tmp/sync.calls")) << mode;
    }
}

TEST(CommonInterfaceTest, SetUnitModeSameModeRunsNothing)
{
    TempRoot root;
    PrepareImages(root, "vesk_receive.bit");
    LogCapture log("sw.test.common");
    // Asking for the mode already linked succeeds without relinking or syncing.
    EXPECT_TRUE(CommonInterface::SetUnitMode("1", TestLog()));
    EXPECT_TRUE(log.Contains("The current and updated unit mode are the same, skip it"));
    EXPECT_FALSE(root.Exists("/tmp/sync.calls"));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_receive.bit");
}

TEST(CommonInterfaceTest, SetUnitModeKeepsTheLinkWhenTheImageIsMissing)
{
    TempRoot root;
    PrepareImages(root, "vesk_receive.bit");
    std::filesystem::remove(root("/rfs/active/boot/vesk_transmit.bit"));
    LogCapture log("sw.test.common");
    EXPECT_FALSE(CommonInterface::SetUnitMode("2", TestLog()));
    EXPECT_TRUE(log.Contains("The /rfs/active/boot/vesk_transmit.bit file is not exist."));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_receive.bit");

    // A number outside the modes has no image at all.
    log.Clear();
    // A number with no image gets an empty image name, hence the doubled space in the message, and
    // the link is kept.
    EXPECT_FALSE(CommonInterface::SetUnitMode("7", TestLog()));
    EXPECT_TRUE(log.Contains("SetUnitMode(7): The  file is not exist."));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_receive.bit");
}

TEST(CommonInterfaceTest, SetUnitModeReportsALinkThatWasNotMade)
{
    TempRoot root;
    XP::CManualClockScope clock;
    PrepareImages(root, "vesk_receive.bit");
    // The new link cannot be made (its temporary name is taken by a directory): the switch must
    // not be reported as done, and the old link stays.
    root.WriteFile("/rfs/active/boot/system.bit.new/keep", "");
    LogCapture log("sw.test.common");
    EXPECT_FALSE(CommonInterface::SetUnitMode("2", TestLog()));
    EXPECT_TRUE(log.Contains("cannot create " + root("/rfs/active/boot/system.bit.new")));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName(LINK), "vesk_receive.bit");
    EXPECT_FALSE(root.Exists("/tmp/sync.calls"));
}

// A target of 1023 characters comes back whole, while one of 1024 gives an empty result, as do a
// regular file and a missing path.
TEST(CommonInterfaceTest, SoftLinkTarget)
{
    TempRoot root;
    root.MkDir("/links");
    ASSERT_EQ(::symlink("short", root("/links/a").c_str()), 0);
    ASSERT_EQ(::symlink(std::string(1023, 'x').c_str(), root("/links/max").c_str()), 0);
    ASSERT_EQ(::symlink(std::string(1024, 'y').c_str(), root("/links/long").c_str()), 0);
    root.WriteFile("/links/file", "not a link");
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName("/links/a"), "short");
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName("/links/max"), std::string(1023, 'x'));
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName("/links/long"), "");
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName("/links/file"), "");
    EXPECT_EQ(CommonInterface::GetSoftLinkFileName("/links/none"), "");
}

TEST(CommonInterfaceTest, DisplayNamesAndVics)
{
    const struct {
        uint32_t type;
        uint32_t timing;
        const char* name;
        // The VIC depends on the timing standard. Here only timing 1 yields a nonzero VIC, and
        // unknown display types give 0 for every timing.
        uint8_t vic;
    } cases[] = {
        {41, 1, "1920x1080P_5994", 16},   {41, 2, "1920x1080P_5994", 0},  {41, 0, "1920x1080P_5994", 0},
        {1, 1, "display_type_unknown", 0}, {0, 1, "display_type_unknown", 0},
        {2, 1, "640x480P_5994", 1},        {11, 1, "720x576P_5000", 18},  {23, 1, "1280x720P_6000", 4},
        {47, 1, "2560x1080P_5994", 90},    {60, 1, "3840x2160P_6000", 97}, {68, 1, "4096x2160P_6000", 102},
        {69, 1, "display_type_unknown", 0}, {32, 1, "display_type_unknown", 0},
    };
    for (const auto& c : cases) {
        const auto type = static_cast<DisplayType_e>(c.type);
        EXPECT_EQ(CommonInterface::GetDisplayTypeString(type), c.name) << c.type;
        EXPECT_EQ(CommonInterface::GetTranslateVic(type, static_cast<VideoTimingStandard_e>(c.timing)), c.vic)
            << c.type << "/" << c.timing;
    }
    int named = 0;
    // Exactly 39 of the types from 0 to 80 have a name, so the tables cannot gain or lose an entry
    // unnoticed.
    for (uint32_t t = 0; t <= 80; ++t) {
        named += CommonInterface::GetDisplayTypeString(static_cast<DisplayType_e>(t)) != "display_type_unknown";
    }
    EXPECT_EQ(named, 39);
}

TEST(CommonInterfaceTest, OutputSettingsFollowTheMode)
{
    using CI = CommonInterface;
    // Auto mode keeps the first (detected) value. Manual mode, or an unlisted mode value such as
    // 0, takes the configured one.
    EXPECT_EQ(CI::GetOutputFormat(DisplayType_e(41), MODE_AUTO, DisplayType_e(60)), 41u);
    EXPECT_EQ(CI::GetOutputFormat(DisplayType_e(41), MODE_MANUAL, DisplayType_e(60)), 60u);
    EXPECT_EQ(CI::GetOutputFormat(DisplayType_e(41), ModeAutoManual_e(0), DisplayType_e(60)), 60u);
    EXPECT_EQ(CI::GetOutputVideoTimingStd(VIDEO_TIMING_STD_CVT, MODE_AUTO), VIDEO_TIMING_STD_CVT);
    // Manual mode forces the CTA-861 timing standard whatever was detected.
    EXPECT_EQ(CI::GetOutputVideoTimingStd(VIDEO_TIMING_STD_CVT, MODE_MANUAL), VIDEO_TIMING_STD_CTA861);
    EXPECT_EQ(CI::GetOutputChromaFormat(VIDEO_CHROMA_RGB444, VIDEO_COLOR_MODE_FOLLOW_INPUT, VIDEO_CHROMA_YCBCR422),
              VIDEO_CHROMA_RGB444);
    // Only follow-input keeps the first chroma or depth. Any other color mode, including NONE,
    // uses the configured value.
    EXPECT_EQ(CI::GetOutputChromaFormat(VIDEO_CHROMA_RGB444, VideoColorMode_e(2), VIDEO_CHROMA_YCBCR422),
              VIDEO_CHROMA_YCBCR422);
    EXPECT_EQ(CI::GetOutputColorDepth(VIDEO_COLOR_DEPTH_8, VIDEO_COLOR_MODE_FOLLOW_INPUT, VIDEO_COLOR_DEPTH_12),
              VIDEO_COLOR_DEPTH_8);
    EXPECT_EQ(CI::GetOutputColorDepth(VIDEO_COLOR_DEPTH_8, VIDEO_COLOR_MODE_NONE, VIDEO_COLOR_DEPTH_12),
              VIDEO_COLOR_DEPTH_12);
}

TEST(CommonInterfaceTest, InputChromaTranslation)
{
    const struct {
        uint32_t chroma, depth, outChroma, outDepth;
    } cases[] = {
        {2, 0, 3, 0}, {2, 1, 3, 1}, {2, 2, 3, 2}, {2, 3, 3, 2}, // 4:2:0 carried as 4:2:2, depth capped
        {3, 0, 3, 3}, {3, 1, 3, 3}, {3, 3, 3, 3},               // 4:2:2 always 12 bits
        {1, 3, 1, 2}, {4, 3, 4, 2}, {4, 1, 4, 1}, {0, 3, 0, 2}, {9, 2, 9, 2},
    };
    for (const auto& c : cases) {
        VideoChromaFormat_e chroma{};
        VideoColorDepth_e depth{};
        CommonInterface::GetTranslateInputVideoChromaFormat(VideoChromaFormat_e(c.chroma), VideoColorDepth_e(c.depth),
                                                            chroma, depth);
        EXPECT_EQ(chroma, c.outChroma) << c.chroma << "/" << c.depth;
        EXPECT_EQ(depth, c.outDepth) << c.chroma << "/" << c.depth;
    }
}

TEST(CommonInterfaceTest, SpeakerAllocationCounts)
{
    // CTA-861 speaker allocation: FL FR, LFE (bit 0), FC (bit 1), and the speaker set of
    // bits 2-4: none, RC, RL RR, RL RR RC, RL RR RLC RRC, FLC FRC, RC FLC FRC, RL RR FLC FRC.
    const uint32_t setSize[8] = {0, 1, 2, 3, 4, 2, 3, 4};
    for (uint32_t code = 1; code <= 31; ++code) {
        // Worked values: code 11 is binary 01011, giving 2 + 1 (LFE) + 1 (FC) + setSize[2] = 2, so
        // 6 in all. Code 19 is binary 10011, giving 2 + 1 + 1 + setSize[4] = 4, so 8 in all.
        const uint32_t expected = 2 + (code & 1) + ((code >> 1) & 1) + setSize[code >> 2];
        EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e(code)), expected) << code;
    }
    EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e(1)), 3u);
    EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e(11)), 6u);
    EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e(19)), 8u);
    // Codes outside 1 to 31 count as plain two-channel audio.
    for (uint32_t code : {0u, 32u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e(code)), 2u) << code;
    }
}

TEST(CommonInterfaceTest, ChannelLayoutTables)
{
    const struct {
        uint32_t layout, channels;
    } byRange[] = {{0, 2}, {1, 4}, {3, 4}, {4, 6}, {11, 6}, {12, 8}, {31, 8}, {32, 2}, {200, 2}};
    for (const auto& c : byRange) {
        EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumberLayout(AudioChannelLayout_e(c.layout)), c.channels)
            << c.layout;
    }
    const struct {
        uint32_t channels, layout;
    } defaults[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 3}, {5, 0}, {6, 11}, {7, 0}, {8, 19}, {9, 0}};
    for (const auto& c : defaults) {
        EXPECT_EQ(CommonInterface::GetTranslateAudioChannelLayout(AudioChannelNumber_e(c.channels)), c.layout)
            << c.channels;
    }
    // The default layouts of 6 and 8 channels carry exactly that many speakers.
    for (uint32_t n : {4u, 6u, 8u}) {
        EXPECT_EQ(CommonInterface::GetTranslateAudioChannelNumber(
                      CommonInterface::GetTranslateAudioChannelLayout(AudioChannelNumber_e(n))),
                  n);
    }
}

TEST(CommonInterfaceTest, InterfaceNames)
{
    const struct {
        const char* name;
        uint32_t connector;
    } byName[] = {{"eth0", 1}, {"eth1", 2}, {"eth2", 3}, {"eth3", 1}, {"", 1}, {"ETH1", 1}};
    for (const auto& c : byName) {
        EXPECT_EQ(CommonInterface::GetTranslateIfaceName(c.name), c.connector) << c.name;
    }
    const struct {
        uint32_t connector;
        const char* name;
    } byConnector[] = {{0, "eth0"}, {1, "eth0"}, {2, "eth1"}, {3, "eth2"}, {4, "eth0"}, {99, "eth0"}};
    for (const auto& c : byConnector) {
        EXPECT_EQ(CommonInterface::GetTranslateNetworkName(NetworkConnector_e(c.connector)), c.name) << c.connector;
    }
}

TEST(CommonInterfaceTest, ProductIdMatch)
{
    const struct {
        const char* unit;
        const char* package;
        // Equality alone is not enough: one identical pair is rejected, while one unequal pair
        // matches in both orders. Matching therefore goes through a fixed set of known IDs,
        // compared case-sensitively, and empty strings never match.
        bool match;
    } cases[] = {
        {"R-KTX-4", "SOLLWIND-VESK", true}, {"SOLLWIND-VESK", "R-KTX-4", true},
        {"R-KTX-4", "R-KTX-4", true},       {"R-KTX-4E", "R-KTX-4E", true},
        {"R-KTX-2", "R-KTX-4", false},      {"R-QD-4K", "R-QD-4K", false},
        {"R-KTX-4", "r-ktx-4", false},      {"", "", false},
        {"R-KTX-2D", "R-KTX-2E", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonInterface::IsProductIdMatch(c.unit, c.package), c.match) << c.unit << " / " << c.package;
    }
}

TEST(CommonInterfaceTest, BoardIdMatch)
{
    const struct {
        const char* board;
        const char* product;
        bool match;
    } cases[] = {
        {BOARD_ID_1, "R-KTX-2D", false},      {BOARD_ID_1, "R-KTX-4", true},
        {BOARD_ID_1, "SOLLWIND-VESK", true},  {BOARD_ID_1, "R-KTX-2", true},
        {BOARD_ID_2, "R-KTX-3-HDBT", true},   {BOARD_ID_2, "R-KTX-4", false},
        {BOARD_ID_3, "R-KTX-4E", true},       {BOARD_ID_3, "R-KTX-2D", true},
        {BOARD_ID_4, "R-KTX-2E", true},       {BOARD_ID_3, "R-KTX-4", false},
        {"9999", "R-KTX-4", true},            {"9999", "anything", true},
        {"", "R-QD-4K", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonInterface::IsHardwareBoardIdMatch(c.board, c.product), c.match)
            << c.board << " / " << c.product;
    }
}

TEST(CommonInterfaceTest, SetQosRunsTheScriptWithTheModeNumber)
{
    TempRoot root;
    root.MakeRecordingProgram("/etc/init.d/vcu_qos");
    EXPECT_TRUE(CommonInterface::SetQos(QOS_MODE_ENCODE_UHD));
    // The recording program writes its arguments followed by a "--" line, so the single argument
    // is the mode number.
    EXPECT_EQ(root.ReadFile("/tmp/vcu_qos.calls"), "2\n--\n");

    root.MakeRecordingProgram("/etc/init.d/vcu_qos", 3);
    // A script that exits with a nonzero status makes SetQos fail.
    EXPECT_FALSE(CommonInterface::SetQos(QOS_MODE_BELOW_UHD));
}

TEST(CommonInterfaceTest, MmcblkPrefix)
{
    const struct {
        const char* cmdline;
        const char* prefix;
    } cases[] = {
        {"console=ttyPS0,115200 root=/dev/mmcblk1p2 rw rootwait\n", "mmcblk1"},
        {"root=/dev/mmcblk0p3", "mmcblk0"},
        {"quiet root=/dev/mmcblk2\n", "mmcblk2"},
        {"root=/dev/sda1 rw", "mmcblk0"},
        {"console=ttyPS0 rw", "mmcblk0"},
        {"root=/dev/mmcblk1p2\nroot=/dev/mmcblk3p1", "mmcblk1"},
        {"", "mmcblk0"},
    };
    for (const auto& c : cases) {
        TempRoot root;
        root.WriteFile("/proc/cmdline", c.cmdline);
        EXPECT_EQ(CommonInterface::GetMmcblkPrefix(), c.prefix) << c.cmdline;
    }
    // No /proc/cmdline exists in this root, and the default still applies.
    TempRoot none;
    EXPECT_EQ(CommonInterface::GetMmcblkPrefix(), "mmcblk0");
}

TEST(CommonInterfaceTest, ReadAndWriteFiles)
{
    TempRoot root;
    root.MkDir("/var/config");
    EXPECT_TRUE(CommonInterface::WriteFile("/var/config/a.txt", "first content"));
    // The second, shorter write must truncate: nothing of "first content" may survive after
    // "short".
    EXPECT_TRUE(CommonInterface::WriteFile("/var/config/a.txt", "short"));
    EXPECT_EQ(root.ReadFile("/var/config/a.txt"), "short");
    EXPECT_EQ(CommonInterface::ReadFile("/var/config/a.txt"), "short");
    struct stat st{};
    ASSERT_EQ(::stat(root("/var/config/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u); // the owner can read back what was written

    EXPECT_EQ(CommonInterface::ReadFile("/var/config/missing"), "");
    EXPECT_FALSE(CommonInterface::WriteFile("/no/such/dir/file", "x"));
    root.WriteFile("/var/config/binary", std::string("a\0b", 3));
    // Reading is not stopped by an embedded NUL. All three bytes come back.
    EXPECT_EQ(CommonInterface::ReadFile("/var/config/binary"), std::string("a\0b", 3));
}

TEST(CommonInterfaceTest, DirectoryNames)
{
    TempRoot root;
    root.WriteFile("/srv/edid/upload/one.bin", "");
    root.WriteFile("/srv/edid/upload/two.bin", "");
    root.WriteFile("/srv/edid/upload/notes.txt", "");
    root.MkDir("/srv/edid/upload/sub.bin.d");
    auto all = CommonInterface::GetDirectoryName("/srv/edid/upload", "");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"notes.txt", "one.bin", "sub.bin.d", "two.bin"}));
    // The filter matches anywhere in the name, not just at the end, and directories are listed
    // too, so "sub.bin.d" passes.
    auto bins = CommonInterface::GetDirectoryName("/srv/edid/upload", ".bin");
    std::sort(bins.begin(), bins.end());
    EXPECT_EQ(bins, (std::vector<std::string>{"one.bin", "sub.bin.d", "two.bin"}));
    // A missing directory yields an empty list rather than an error.
    EXPECT_TRUE(CommonInterface::GetDirectoryName("/srv/none", "").empty());
}

TEST(CommonInterfaceTest, ReplaceString)
{
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"00:11:22:33:44:55", ":", "-", "00-11-22-33-44-55"},
        {"raw raw", "raw", "jxsv", "jxsv jxsv"},
        {"aaa", "a", "aa", "aaaaaa"}, // inserted text is not searched again
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"", "a", "b", ""},
        {"abab", "ab", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonInterface::ReplaceString(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
    }
}

TEST(CommonInterfaceTest, ProductMaps)
{
    // Every key of the new-ID map must also be a key of the alternate-model map, and each new ID
    // starts with the same prefix.
    EXPECT_EQ(NEW_PRODUCT_ID_MAP.size(), 6u);
    for (const auto& [key, value] : NEW_PRODUCT_ID_MAP) {
        EXPECT_EQ(ALT_MODEL_NAME_MAP.count(key), 1u) << key;
        EXPECT_TRUE(value.rfind("R-QD", 0) == 0) << value;
    }
    EXPECT_EQ(NEW_PRODUCT_ID_MAP.at("R-KTX-2D"), "R-QDH-4KD");
    EXPECT_EQ(ALT_MODEL_NAME_MAP.at("R-KTX-3-HDBT"), "TQX300-QL");
    // Board IDs 3 and 4 are the same string. IDs 1 to 3 must each be exactly four decimal digits.
    EXPECT_EQ(std::string(BOARD_ID_3), BOARD_ID_4);
    for (const char* id : {BOARD_ID_1, BOARD_ID_2, BOARD_ID_3}) {
        ASSERT_EQ(std::string(id).size(), 4u);
        EXPECT_TRUE(std::all_of(id, id + 4, [](char ch) { return ch >= '0' && ch <= '9'; })) << id;
    }
}

} // namespace

} // namespace CommonInterfaceTestFile
