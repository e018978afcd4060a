// The gadget configuration library on configfs: the tree a gadget with a configuration and a
// HID function leaves, binding to the default UDC, recursive removal that leaves other gadgets
// alone, error names, and the same calls on the file system of a simulated root.
#include "usbg/Usbg.h"

#include "support/FakeConfigfs.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace UsbgTestFile {

namespace {

// Every test initialises the library on this path; under the fake configfs and under the simulated
// root the same absolute paths are then read back.
constexpr const char* CONFIGFS = "/sys/kernel/config";
// Path of the gadget Build creates; expected attribute, link and UDC paths are appended to it.
const std::string G1 = "/sys/kernel/config/usb_gadget/g1";

// Handles Build fills in, each staying null when its step is not reached; the tests release them
// all through usbg_cleanup on state.
struct Built_t {
    usbg_state* state = nullptr;
    usbg_gadget* gadget = nullptr;
    usbg_config* config = nullptr;
    usbg_function* function = nullptr;
};

// A gadget "g1" with configuration "c.1" linking one HID function "hid.kbd" as "kbd".
int Build(Built_t& built)
{
    // Each later step runs only while result is still USBG_SUCCESS, so Build returns the first
    // failing code and the handles after it stay null.
    int result = usbg_init(CONFIGFS, &built.state);
    // The first test expects each value back as a hex string in the gadget directory, e.g. 64
    // reads back as "0x40" in bMaxPacketSize0.
    const usbg_gadget_attrs attrs{0x0200, 0xef, 0x02, 0x01, 64, 0x1d6b, 0x0104, 0x0001};
    const usbg_gadget_strs strs{"Maker", "Thing", "42"};
    if (result == USBG_SUCCESS) {
        result = usbg_create_gadget(built.state, "g1", &attrs, &strs, &built.gadget);
    }
    // These come back under configs/c.1 as bmAttributes "0xc0", MaxPower "50" and the
    // configuration string "composite".
    const usbg_config_attrs configAttrs{0xc0, 50};
    const usbg_config_strs configStrs{"composite"};
    if (result == USBG_SUCCESS) {
        // Id 1 with label "c" yields the directory name "c.1".
        result = usbg_create_config(built.gadget, 1, "c", &configAttrs, &configStrs, &built.config);
    }
    // The casts let values above 0x7f sit in a char array; the first test compares all seven bytes
    // with report_desc.
    static const char desc[] = {0x05, 0x01, 0x09, 0x06, static_cast<char>(0xa1), 0x01, static_cast<char>(0xc0)};
    usbg_f_hid_attrs hid;
    hid.protocol = 1;
    hid.report_length = 8;
    hid.report_desc = {desc, sizeof(desc)};
    if (result == USBG_SUCCESS) {
        // Type HID with instance "kbd" yields the directory functions/hid.kbd, so the same pair
        // cannot be created twice.
        result = usbg_create_function(built.gadget, USBG_F_HID, "kbd", &hid, &built.function);
    }
    if (result == USBG_SUCCESS) {
        // The function appears in the configuration as the symlink configs/c.1/kbd.
        result = usbg_add_config_function(built.config, "kbd", built.function);
    }
    return result;
}

TEST(UsbgTest, GadgetConfigurationAndFunctionLandInConfigfsAsTheKernelNamesThem)
{
    TestSupport::FakeConfigfs configfs;
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));

    // clang-format off
    const std::pair<std::string, std::string> expected[] = {
        {G1 + "/bcdUSB", "0x0200"}, {G1 + "/bDeviceClass", "0xef"}, {G1 + "/bDeviceSubClass", "0x02"},
        {G1 + "/bDeviceProtocol", "0x01"}, {G1 + "/bMaxPacketSize0", "0x40"}, {G1 + "/idVendor", "0x1d6b"},
        {G1 + "/idProduct", "0x0104"}, {G1 + "/bcdDevice", "0x0001"},
        {G1 + "/strings/0x409/manufacturer", "Maker"}, {G1 + "/strings/0x409/product", "Thing"},
        {G1 + "/strings/0x409/serialnumber", "42"},
        {G1 + "/configs/c.1/bmAttributes", "0xc0"}, {G1 + "/configs/c.1/MaxPower", "50"},
        {G1 + "/configs/c.1/strings/0x409/configuration", "composite"},
        {G1 + "/functions/hid.kbd/protocol", "1"}, {G1 + "/functions/hid.kbd/subclass", "0"},
        {G1 + "/functions/hid.kbd/report_length", "8"},
    };
    // clang-format on
    for (const auto& [path, value] : expected) {
        EXPECT_EQ(value, configfs.Read(path)) << path;
    }
    // The explicit length makes the comparison cover the raw descriptor exactly, byte for byte.
    EXPECT_EQ(std::string("\x05\x01\x09\x06\xa1\x01\xc0", 7), configfs.Read(G1 + "/functions/hid.kbd/report_desc"));
    EXPECT_EQ(G1 + "/functions/hid.kbd", configfs.LinkTarget(G1 + "/configs/c.1/kbd"));
    usbg_cleanup(built.state);
}

TEST(UsbgTest, EnableBindsTheFirstUdcByNameAndDisableUnbinds)
{
    TestSupport::FakeConfigfs configfs;
    // Added in an order that differs from name order, so the default pick below shows the first
    // name wins, not the first added.
    configfs.AddUdc("musb-hdrc.1");
    configfs.AddUdc("fe980000.usb");
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));
    // A change after building rewrites idProduct at once, padded to four hex digits.
    ASSERT_EQ(USBG_SUCCESS, usbg_set_gadget_product_id(built.gadget, 0x001a));
    EXPECT_EQ("0x001a", configfs.Read(G1 + "/idProduct"));

    EXPECT_FALSE(usbg_gadget_is_bound(built.gadget));
    ASSERT_EQ(USBG_SUCCESS, usbg_enable_gadget(built.gadget, nullptr));
    EXPECT_EQ("fe980000.usb", configfs.BoundUdc("g1"));
    EXPECT_TRUE(usbg_gadget_is_bound(built.gadget));
    // Enabling a gadget that is already bound is refused rather than rebinding it.
    EXPECT_EQ(USBG_ERROR_BUSY, usbg_enable_gadget(built.gadget, nullptr));
    ASSERT_EQ(USBG_SUCCESS, usbg_disable_gadget(built.gadget));
    // Unbinding leaves the gadget's UDC attribute empty.
    EXPECT_EQ("", configfs.BoundUdc("g1"));
    usbg_cleanup(built.state);
}

TEST(UsbgTest, EnableWithoutAnyUdcFailsAndLeavesTheGadgetUnbound)
{
    TestSupport::FakeConfigfs configfs;
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));
    // With no UDC at all the default pick gives NOT_FOUND, while naming an absent UDC gives
    // NO_DEV.
    EXPECT_EQ(USBG_ERROR_NOT_FOUND, usbg_enable_gadget(built.gadget, nullptr));
    EXPECT_EQ(USBG_ERROR_NO_DEV, usbg_enable_gadget(built.gadget, "nope"));
    EXPECT_FALSE(usbg_gadget_is_bound(built.gadget));
    usbg_cleanup(built.state);
}

TEST(UsbgTest, RecursiveRemovalTakesOnlyTheNamedGadgetAndEverythingBelowIt)
{
    TestSupport::FakeConfigfs configfs;
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));
    usbg_gadget* other = nullptr;
    // A second, bare gadget whose survival shows removal of g1 touches nothing else.
    ASSERT_EQ(USBG_SUCCESS, usbg_create_gadget(built.state, "a0", nullptr, nullptr, &other));
    // Dropping the state and initialising again makes the library rediscover both gadgets from the
    // file tree.
    usbg_cleanup(built.state);

    usbg_state* state = nullptr;
    ASSERT_EQ(USBG_SUCCESS, usbg_init(CONFIGFS, &state));
    // "a0" is expected first although it was created after g1.
    EXPECT_STREQ("a0", usbg_get_gadget_name(usbg_get_first_gadget(state)));
    usbg_gadget* g1 = usbg_get_gadget(state, "g1");
    ASSERT_NE(nullptr, g1);
    // Without recursion configfs refuses: the gadget still holds a configuration and a function.
    EXPECT_EQ(USBG_ERROR_NOT_EMPTY, usbg_rm_gadget(g1, 0));
    // With USBG_RM_RECURSE the link, configuration and function under g1 go as well; afterwards g1
    // cannot be looked up and only a0 is left.
    ASSERT_EQ(USBG_SUCCESS, usbg_rm_gadget(g1, USBG_RM_RECURSE));
    EXPECT_EQ(nullptr, usbg_get_gadget(state, "g1"));
    EXPECT_EQ(std::vector<std::string>{"a0"}, configfs.Children(TestSupport::FakeConfigfs::GADGETS));
    usbg_cleanup(state);
}

TEST(UsbgTest, AFunctionTypeWithoutItsKernelDriverIsRefused)
{
    TestSupport::FakeConfigfs configfs;
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));
    usbg_function* function = nullptr;
    // 99 is outside the function types the library knows.
    EXPECT_EQ(USBG_ERROR_NOT_SUPPORTED,
              usbg_create_function(built.gadget, static_cast<usbg_function_type>(99), "x", nullptr, &function));
    // Instance "kbd" of type HID already exists from Build.
    EXPECT_EQ(USBG_ERROR_EXIST, usbg_create_function(built.gadget, USBG_F_HID, "kbd", nullptr, &function));
    usbg_cleanup(built.state);
}

TEST(UsbgTest, ErrorNamesAndTextsCoverUnknownCodes)
{
    EXPECT_STREQ("USBG_ERROR_NOT_FOUND", usbg_error_name(USBG_ERROR_NOT_FOUND));
    // Zero is named as success; an arbitrary negative code falls back to the generic other-error
    // name.
    EXPECT_STREQ("USBG_SUCCESS", usbg_error_name(0));
    EXPECT_STREQ("USBG_ERROR_OTHER_ERROR", usbg_error_name(-1234));
    EXPECT_STRNE("", usbg_strerror(USBG_ERROR_BUSY));
}

TEST(UsbgTest, OnASimulatedRootTheSameCallsBuildBindAndRemoveAPlainDirectoryTree)
{
    TestSupport::TempRoot root;
    // Plain directories stand in for configfs: only the gadget root and one UDC entry exist
    // beforehand, and the library makes the rest itself.
    root.MkDir("/sys/kernel/config/usb_gadget");
    root.MkDir("/sys/class/udc/dummy_udc.0");
    Built_t built;
    ASSERT_EQ(USBG_SUCCESS, Build(built));
    EXPECT_EQ("0x1d6b", root.ReadFile(G1 + "/idVendor"));
    // On the plain file system the link points at the host path under the simulated root, so it is
    // compared with root(...) rather than the device path.
    EXPECT_EQ(root(G1 + "/functions/hid.kbd"), std::filesystem::read_symlink(root(G1 + "/configs/c.1/kbd")).string());
    ASSERT_EQ(USBG_SUCCESS, usbg_enable_gadget(built.gadget, nullptr));
    // The only UDC entry is picked by default and its name written into the gadget's UDC file.
    EXPECT_EQ("dummy_udc.0", root.ReadFile(G1 + "/UDC"));
    ASSERT_EQ(USBG_SUCCESS, usbg_disable_gadget(built.gadget));
    // Here removal must also delete the regular files and the link; afterwards no part of g1 is
    // left.
    ASSERT_EQ(USBG_SUCCESS, usbg_rm_gadget(built.gadget, USBG_RM_RECURSE));
    EXPECT_FALSE(root.Exists(G1));
    usbg_cleanup(built.state);
}

} // namespace

} // namespace UsbgTestFile
