#include "core/SollwindServer.h"

// The server's front keys on a whole server over a prepared root: the reset key held across
// three samples writes the boot-cause key, runs the factory reset and asks for the reboot;
// a confirmed OSD key press turns the OSD state on and a second one off at once, and a press
// released before it is confirmed does nothing.
#include "core/DiscoverFeatures.h"
#include "csf/CServerOpts.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/ProductDefinitions.h"
#include "support/TempRoot.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace SollwindServerKeysTestFile {

namespace {

// Sysfs lines of MIO pins 30 (reset key) and 35 (OSD key).
constexpr const char* RESET_KEY = "/sys/class/gpio/gpio364";
constexpr const char* OSD_KEY = "/sys/class/gpio/gpio369";

class SollwindServerKeysTest : public ::testing::Test {
protected:
    SollwindServerKeysTest()
    {
        m_Root.MakeSparseFile("/dev/mem", 0xA0000000ull);
        m_Root.WriteFile("/usr/share/sollwind/parameters.json", TestSupport::ProductDefinitions());
        m_Root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(true, true));
        m_Root.MkDir("/rfs/active/var/config");
        TestSupport::LinkLogicImage(m_Root, "tx");
        m_Root.WriteFile("/var/config/save/Unit.0",
                         "{\"version\": 1, \"vars\": {\"unitMode\": {\".0\": \"2\"}}, \"rows\": []}");
        for (const char* program :
             {"/bin/mount", "/bin/sync", "/bin/umount", "/usr/sbin/default", "/usr/sbin/reboot.sh"}) {
            m_Root.MakeRecordingProgram(program);
        }
        for (const char* key : {RESET_KEY, OSD_KEY}) {
            m_Root.WriteFile(std::string(key) + "/direction", "in\n");
            Key(key, false);
        }
        m_Server = std::make_unique<SollwindServer>(m_Options);
    }
    ~SollwindServerKeysTest() override { m_Server.reset(); }

    void Key(const char* key, bool pressed) { m_Root.WriteFile(std::string(key) + "/value", pressed ? "0\n" : "1\n"); }

    std::string Calls(const std::string& program)
    {
        // Appended, not "/tmp/" + program + ...: GCC 12 at -O2 sees that chain's copy leave the
        // string (-Warray-bounds), which it cannot.
        std::string log = "/tmp/";
        log.append(program).append(".calls");
        return m_Root.Exists(log) ? m_Root.ReadFile(log) : "";
    }

    // The server listens on fixed TCP ports: in a namespace of its own.
    TestSupport::NetnsPair m_Net;
    TestSupport::TempRoot m_Root;
    TestSupport::LogCapture m_Log{"sw.SollwindServer"};
    CSF::CServerOpts m_Options{std::vector<std::string>{"sollwind-server", "-f"}};
    std::unique_ptr<SollwindServer> m_Server;
};

} // namespace

TEST_F(SollwindServerKeysTest, ResetKeyHeldForThreeSamplesResetsAndReboots)
{
    Key(RESET_KEY, true);
    // Three key samples a second apart, then the whole reset, each step a program the server starts:
    // a sanitized server on a loaded machine needs far more than the three seconds.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !Calls("reboot.sh").empty(); }, std::chrono::seconds(60)));
    Key(RESET_KEY, false);
    EXPECT_EQ(m_Log.Count("The reset key button is pressed, factory reset and restart unit."), 1u);
    EXPECT_EQ(m_Root.ReadFile("/media/bootconf/boot_caused_by_reset"), "boot_caused_by_reset=1\n\n");
    EXPECT_FALSE(Calls("default").empty());
}

TEST_F(SollwindServerKeysTest, OsdKeyPressConfirmedTurnsOnAndASecondTurnsOffAtOnce)
{
    // Released before the confirmation: nothing.
    m_Server->CheckKeyProcess(SollwindServer::OSD_KEY_PIN_NUM, 0);
    EXPECT_TRUE(m_Log.Contains("KEY 35 val 0"));
    // An event due after the confirmation runs after it on the same schedule thread.
    std::atomic<bool> after{false};
    (void)m_Server->GetSchedule().AddEvent([&after] { after = true; }, 100);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return after.load(); }));
    EXPECT_FALSE(m_Log.Contains("Turn On OSD"));

    Key(OSD_KEY, true);
    m_Server->CheckKeyProcess(SollwindServer::OSD_KEY_PIN_NUM, 0);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Log.Contains("Turn On OSD"); }));
    EXPECT_FALSE(m_Log.Contains("Turn Off OSD"));
    m_Server->CheckKeyProcess(SollwindServer::OSD_KEY_PIN_NUM, 0);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Log.Contains("Turn Off OSD"); }));
    EXPECT_EQ(m_Log.Count("Turn On OSD"), 1u);
}

} // namespace SollwindServerKeysTestFile
