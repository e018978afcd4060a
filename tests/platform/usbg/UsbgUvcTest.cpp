// The gadget library's camera function on the fake configfs: streaming settings, the control
// header with its class links, formats with their frames and intervals, the streaming header
// linking the formats in order (which gives them their indexes) and its class links; a format
// name given twice gets a directory of its own, a malformed one is refused, and the recursive
// removal takes the whole tree.
#include "usbg/Usbg.h"

#include "support/FakeConfigfs.h"

#include <gtest/gtest.h>

namespace UsbgUvcTestFile {

namespace {

// Root the fixture initialises the library on; the fake configfs serves paths under it.
constexpr const char* CONFIGFS = "/sys/kernel/config";
// Directory of camera function "cam" in gadget g1; every checked path is appended to it.
const std::string F = "/sys/kernel/config/usb_gadget/g1/functions/uvc.cam";

// Each test starts from a fresh state and a bare gadget g1; Create builds the camera function on
// it from a list of format names.
class UsbgUvcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failing assertion in SetUp skips the test body, so it never runs with null handles.
        ASSERT_EQ(USBG_SUCCESS, usbg_init(CONFIGFS, &m_State));
        ASSERT_EQ(USBG_SUCCESS, usbg_create_gadget(m_State, "g1", nullptr, nullptr, &m_Gadget));
    }
    // Runs even after a test removed and recreated g1, since m_Gadget then holds the new handle.
    void TearDown() override { usbg_cleanup(m_State); }
    // Returns the library's code for creating the function, one format per name, all sharing one
    // 640x480 frame.
    int Create(const std::vector<const char*>& names)
    {
        m_Frame.wWidth = 640;
        m_Frame.wHeight = 480;
        m_Frame.dwDefaultFrameInterval = 333333;
        // The interval list ends at the 0 in m_Intervals; only 333333 and 666666 are written, one
        // per line.
        m_Frame.dwFrameInterval = m_Intervals;
        // Sized before any pointer is taken, since m_List points into this vector and a later
        // resize would leave those pointers dangling.
        m_Formats.assign(names.size(), usbg_f_uvc_format_attrs());
        m_List.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            m_Formats[i].format = names[i];
            m_Formats[i].bDefaultFrameIndex = 1;
            // Every format shares the null-ended list m_Frames, so each gets the single frame
            // directory f1.
            m_Formats[i].frames = m_Frames;
            m_List.push_back(&m_Formats[i]);
        }
        // The null pointer ends the format list.
        m_List.push_back(nullptr);
        usbg_f_uvc_attrs attrs;
        attrs.formats = m_List.data();
        // Read back as streaming_maxburst, streaming_maxpacket and streaming_interval, in that
        // order.
        attrs.config = {10, 3072, 1};
        usbg_function* function = nullptr;
        return usbg_create_function(m_Gadget, USBG_F_UVC, "cam", &attrs, &function);
    }

    TestSupport::FakeConfigfs m_Configfs;
    usbg_state* m_State = nullptr;
    usbg_gadget* m_Gadget = nullptr;
    // Fixture members keep every array the library is given alive for the whole create call.
    const unsigned m_Intervals[3] = {333333, 666666, 0};
    usbg_f_uvc_frame_attrs m_Frame;
    usbg_f_uvc_frame_attrs* m_Frames[2] = {&m_Frame, nullptr};
    std::vector<usbg_f_uvc_format_attrs> m_Formats;
    std::vector<usbg_f_uvc_format_attrs*> m_List;
};

TEST_F(UsbgUvcTest, FormatsFramesHeadersAndClassLinksLandAsTheKernelTakesThem)
{
    // List order gives the indexes: mjpeg/m is 1, uncompressed/u is 2.
    ASSERT_EQ(USBG_SUCCESS, Create({"mjpeg/m", "uncompressed/u"}));
    // clang-format off
    const std::pair<std::string, std::string> attributes[] = {
        {"/streaming_maxburst", "10"}, {"/streaming_maxpacket", "3072"}, {"/streaming_interval", "1"},
        {"/streaming/mjpeg/m/bFormatIndex", "1"}, {"/streaming/uncompressed/u/bFormatIndex", "2"},
        {"/streaming/mjpeg/m/bDefaultFrameIndex", "1"},
        {"/streaming/mjpeg/m/f1/bFrameIndex", "1"}, {"/streaming/mjpeg/m/f1/wWidth", "640"},
        {"/streaming/mjpeg/m/f1/wHeight", "480"}, {"/streaming/mjpeg/m/f1/dwDefaultFrameInterval", "333333"},
        {"/streaming/mjpeg/m/f1/dwFrameInterval", "333333\n666666"},
        {"/streaming/uncompressed/u/f1/wWidth", "640"},
    };
    // The control header is linked for fs and ss only, the streaming header for fs, hs and ss.
    const std::pair<std::string, std::string> links[] = {
        {"/control/class/fs/h", "/control/header/h"}, {"/control/class/ss/h", "/control/header/h"},
        {"/streaming/header/h/m", "/streaming/mjpeg/m"}, {"/streaming/header/h/u", "/streaming/uncompressed/u"},
        {"/streaming/class/fs/h", "/streaming/header/h"}, {"/streaming/class/hs/h", "/streaming/header/h"},
        {"/streaming/class/ss/h", "/streaming/header/h"},
    };
    // clang-format on
    for (const auto& [path, value] : attributes) {
        EXPECT_EQ(value, m_Configfs.Read(F + path)) << path;
    }
    for (const auto& [link, target] : links) {
        EXPECT_EQ(F + target, m_Configfs.LinkTarget(F + link)) << link;
    }
}

TEST_F(UsbgUvcTest, AFormatNameGivenTwiceGetsADirectoryOfItsOwn)
{
    // The repeated "mjpeg/m" is third, so its directory m2 gets index 3 and a link of its own in
    // the streaming header.
    ASSERT_EQ(USBG_SUCCESS, Create({"mjpeg/m", "uncompressed/u", "mjpeg/m"}));
    EXPECT_EQ("3", m_Configfs.Read(F + "/streaming/mjpeg/m2/bFormatIndex"));
    EXPECT_EQ(F + "/streaming/mjpeg/m2", m_Configfs.LinkTarget(F + "/streaming/header/h/m2"));
}

TEST_F(UsbgUvcTest, MalformedFormatNamesAreRefused)
{
    // Refused: an empty name, a name with "..", a type other than mjpeg or uncompressed, and a
    // name one level too deep.
    for (const char* name : {"mjpeg/", "mjpeg/../x", "h264/m", "mjpeg/a/b", "uncompressed/.."}) {
        EXPECT_EQ(USBG_ERROR_INVALID_PARAM, Create({name})) << name;
        // Removing g1 recursively and recreating it means each name starts from a bare gadget,
        // whatever a refused create left behind.
        ASSERT_EQ(USBG_SUCCESS, usbg_rm_gadget(m_Gadget, USBG_RM_RECURSE));
        ASSERT_EQ(USBG_SUCCESS, usbg_create_gadget(m_State, "g1", nullptr, nullptr, &m_Gadget));
    }
}

TEST_F(UsbgUvcTest, RecursiveRemovalTakesTheWholeCameraFunction)
{
    ASSERT_EQ(USBG_SUCCESS, Create({"mjpeg/m", "uncompressed/u"}));
    // Recursive removal has to unwind the headers, class links, format links and frames for the
    // gadget directory to vanish.
    ASSERT_EQ(USBG_SUCCESS, usbg_rm_gadget(m_Gadget, USBG_RM_RECURSE));
    EXPECT_FALSE(m_Configfs.Exists("/sys/kernel/config/usb_gadget/g1"));
}

} // namespace

} // namespace UsbgUvcTestFile
