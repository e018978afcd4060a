/*
 * Tests that a firmware package installs correctly. Each test builds a FirmwareUnit, which is a
 * temporary root with a CSF engine, and a SollwindUpdate attached to that engine. It uploads a
 * package built by FirmwarePackage and calls UpdateUnit on the test thread under a manual clock.
 * It then checks the completion code, the published update variables, the raised events, the log
 * and what the "/rfs" listing and the "active" link point to. Fixture tests share one unit through
 * Install. The case tests make a new unit and updater on each loop pass, so no state carries over
 * between cases.
 */
#include "services/SollwindUpdate.h"
// The installation in a temporary "/rfs" with the host's tar, cp, ln, rm and md5sum: a new
// version (progress, configuration, link, old system removed, logic-image link), the same
// version through its backup, a damaged image, the package script (none, failing, a stale one
// in /tmp), a failing link, and packages whose directory name or image members are refused.
#include "support/FirmwarePackage.h"
#include "support/FirmwareUnit.h"
#include "support/LogCapture.h"
#include "support/VarRecorder.h"
#include "support/WaitFor.h"
#include "csf/CServerDataEngine.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace FirmwareInstallTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::FirmwarePackage;
using TestSupport::FirmwareUnit;
using TestSupport::LogCapture;
using TestSupport::VarRecorder;

// Names of the system events raised, with their instance.
class EventRecorder : public CSF::ICsfHandler {
public:
    // Registers with the engine at construction so that every system event raised afterwards is
    // recorded. The engine is held by reference and must outlive the recorder.
    explicit EventRecorder(CSF::CServerDataEngine& engine) : m_Engine(engine)
    {
        (void)m_Engine.RegCsfEventHandler(this);
    }
    // Unregisters in the destructor so the engine keeps no pointer to a destroyed handler.
    ~EventRecorder() override { (void)m_Engine.UnregCsfEventHandler(this); }

    // Stores the event name joined with its instance's OidStr. For example "updateUpdateFailed" on
    // instance ".0" becomes "updateUpdateFailed.0", as the damaged-image test expects. The
    // parameters are ignored and a default CRet is returned.
    CSF::CRet AddSysEvent(const std::string& name, const CSF::COid& inst, const CSF::CParam&,
                          CSF::CServerDataEngine&) override
    {
        // The mutex guards the list between this callback and Names().
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Names.push_back(name + inst.OidStr());
        return CSF::CRet();
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Returns a copy taken under the lock, so callers never read the list while it is being
        // appended to.
        return m_Names;
    }

private:
    CSF::CServerDataEngine& m_Engine;
    std::mutex m_Lock;
    std::vector<std::string> m_Names;
};

// Notes the mode of the directory the package was unpacked into.
constexpr char SCRIPT_MARKER[] = "#!/bin/sh\nstat -c %a \"$(dirname \"$0\")\" > \"$(dirname \"$0\")/../script-ran\"\n";

// Fixture for tests that need one unit and one updater.
class FirmwareInstallTest : public ::testing::Test {
protected:
    // Uploads the package, checks that it was taken, installs it on this thread (the manual
    // clock lets the installation's settle times pass at once) and returns the completion code.
    std::string Install(const FirmwarePackage& package)
    {
        // The package is written under the unit's /tmp/built. An empty returned path means the
        // build failed.
        const std::string file = package.Build(m_Unit.Root()("/tmp/built"));
        // EXPECT rather than ASSERT, so a failed build shows up as a failed upload and code check
        // rather than stopping the helper.
        EXPECT_FALSE(file.empty());
        // "1" is the accepted-upload answer, the same value the case tests assert.
        EXPECT_EQ(m_Unit.Upload(file, "pkg.tar"), "1");
        // The scope lives until the helper returns, so it covers the whole UpdateUnit call.
        XP::CManualClockScope clock;
        const auto code = m_Updater.UpdateUnit();
        // The code returned by UpdateUnit must equal the published updateCompletionCode variable.
        EXPECT_EQ(m_Unit.Get("updateCompletionCode"), std::to_string(code));
        // Stage 3 is the final stage. The new-version test records stages "1" and then "3".
        EXPECT_EQ(m_Unit.Get("updateStage"), "3");
        // Returned as text so that tests compare directly with "1" or "6".
        return std::to_string(code);
    }

    // Both helpers take absolute unit paths such as "/rfs/active/bin/app" and resolve them inside
    // the temporary root.
    std::string Read(const std::string& absolute) const { return m_Unit.Root().ReadFile(absolute); }
    bool Exists(const std::string& absolute) const { return m_Unit.Root().Exists(absolute); }

    // The running system is still there, untouched, and "/rfs/active" names it.
    void ExpectRunningSystemKept()
    {
        EXPECT_EQ(m_Unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR);
        EXPECT_EQ(Read("/rfs/active/bin/app"), "application 1.0.0\n");
        EXPECT_EQ(Read("/rfs/active/var/config/save/Unit.0"), "{\"unitName\": \"kept\"}\n");
        // Nothing from an installation may be left in /rfs: no name containing "_bak_", no "md5s"
        // and no "active.new".
        for (const auto& name : m_Unit.List("/rfs")) {
            EXPECT_EQ(name.find("_bak_"), std::string::npos) << name;
            EXPECT_NE(name, "md5s");
            EXPECT_NE(name, "active.new");
        }
    }

    // No extraction directory is left behind.
    void ExpectNoWorkDirectory()
    {
        for (const auto& name : m_Unit.List("/tmp")) {
            // rfind with position 0 is a prefix test, so any /tmp entry starting with
            // "sollwind-update-" fails.
            EXPECT_EQ(name.rfind("sollwind-update-", 0), std::string::npos) << name;
        }
    }

    FirmwareUnit m_Unit;
    // Declared after m_Unit, so the unit and its engine exist before the updater is built on them.
    SollwindUpdate m_Updater{m_Unit.Csf().Engine()};
};

TEST_F(FirmwareInstallTest, NewVersionSwitchesTheLinkCarriesTheConfigurationAndRemovesTheOldSystem)
{
    // The recorders are created before Install so that they capture every value written during it.
    VarRecorder progress(m_Unit.Csf().Engine(), "updateProgress", ".0");
    VarRecorder stages(m_Unit.Csf().Engine(), "updateStage", ".0");
    FirmwarePackage package("1.1.0", "R-KTX-4", "sollwind-1.1.0");
    package.script = SCRIPT_MARKER;

    // Code 1 together with the switched link is a completed installation.
    EXPECT_EQ(Install(package), "1");
    // Progress must go through exactly these four values in this order, with no repeats.
    EXPECT_EQ(progress.Values(), (std::vector<std::string>{"20", "40", "80", "100"}));
    EXPECT_EQ(stages.Values(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(m_Unit.ActiveTarget(), "sollwind-1.1.0");
    EXPECT_EQ(Read("/rfs/active/bin/app"), "application 1.1.0\n");
    EXPECT_EQ(Read("/rfs/active/var/config/save/Unit.0"), "{\"unitName\": \"kept\"}\n");
    // The logic-image link is relative: it names vesk_transmit.bit, not an absolute path.
    EXPECT_EQ(fs::read_symlink(m_Unit.Root()("/rfs/sollwind-1.1.0/boot/system.bit")), "vesk_transmit.bit");
    // Only the link and the new system remain, so the previous system directory was removed.
    EXPECT_EQ(m_Unit.List("/rfs"), (std::vector<std::string>{"active", "sollwind-1.1.0"}));
    // The script ran from a private extraction directory.
    EXPECT_EQ(Read("/tmp/script-ran"), "700\n");
    // sync was run at least once.
    EXPECT_FALSE(m_Unit.Calls("sync").empty());
    ExpectNoWorkDirectory();
}

TEST_F(FirmwareInstallTest, SameVersionInstallsOverItsBackupAndRemovesTheBackupAfterwards)
{
    // Same version and same directory as the running system, so the install must go over a backup
    // of it.
    FirmwarePackage package(FirmwareUnit::RUNNING_VERSION, "R-KTX-4", FirmwareUnit::RUNNING_DIR);
    package.files["bin/app"] = "application 1.0.0 rebuilt\n";
    // What /rfs holds while the package script runs: the backup must still be there.
    package.script = "#!/bin/sh\nls \"$(dirname \"$0\")/../../rfs\" > \"$(dirname \"$0\")/../rfs-at-script\"\n";

    EXPECT_EQ(Install(package), "1");
    const std::string atScript = Read("/tmp/rfs-at-script");
    // The backup is named after the running directory followed by "_bak_".
    EXPECT_NE(atScript.find(std::string(FirmwareUnit::RUNNING_DIR) + "_bak_"), std::string::npos) << atScript;
    EXPECT_EQ(m_Unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR);
    EXPECT_EQ(Read("/rfs/active/bin/app"), "application 1.0.0 rebuilt\n");
    EXPECT_EQ(Read("/rfs/active/var/config/save/Unit.0"), "{\"unitName\": \"kept\"}\n");
    // The backup is gone once the new system runs.
    EXPECT_EQ(m_Unit.List("/rfs"), (std::vector<std::string>{"active", FirmwareUnit::RUNNING_DIR}));
}

// Each case gets its own unit, updater, recorders and log capture, which are destroyed at the end
// of the loop pass.
TEST(FirmwareInstallCasesTest, DamagedImageGivesFourRaisesTheFailureAndLeavesTheRunningSystemActive)
{
    struct Case_t {
        const char* what;
        const char* version;
        const char* dir;
    };
    const Case_t cases[] = {
        {"another version", "1.1.0", "sollwind-1.1.0"},
        {"the running version", FirmwareUnit::RUNNING_VERSION, FirmwareUnit::RUNNING_DIR},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        VarRecorder progress(unit.Csf().Engine(), "updateProgress", ".0");
        EventRecorder events(unit.Csf().Engine());
        FirmwarePackage package(c.version, "R-KTX-4", c.dir);
        package.damaged = true;
        // ASSERT inside the loop ends the whole test, not just the case, when the upload is not
        // accepted.
        ASSERT_EQ(unit.Upload(package.Build(unit.Root()("/tmp/built")), "pkg.tar"), "1") << c.what;
        // Created after the upload and just before the installation.
        LogCapture log("CImageUpdate");
        XP::CManualClockScope clock;
        EXPECT_EQ(updater.UpdateUnit(), CImageUpdate::COMPLETION_CHECKSUM_FAILED) << c.what;
        EXPECT_TRUE(log.Contains("ZUpdate(): Validate md5s file failed.")) << c.what;
        // Exactly one event, the failure on instance .0, is raised.
        EXPECT_EQ(events.Names(), (std::vector<std::string>{"updateUpdateFailed.0"})) << c.what;
        // Progress stops after 20, so the checksum check fails before any later step writes
        // progress.
        EXPECT_EQ(progress.Values(), (std::vector<std::string>{"20"})) << c.what;
        EXPECT_EQ(unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR) << c.what;
        EXPECT_EQ(unit.Root().ReadFile("/rfs/active/bin/app"), "application 1.0.0\n") << c.what;
        // Neither a new directory nor a backup is left, in either case.
        EXPECT_EQ(unit.List("/rfs"), (std::vector<std::string>{"active", FirmwareUnit::RUNNING_DIR})) << c.what;
    }
}

TEST_F(FirmwareInstallTest, PackageWithoutScriptNeverRunsAStaleOneFromTmp)
{
    // A recording program is planted where a script from an earlier package could be left.
    m_Unit.Root().MakeRecordingProgram("/tmp/update.sh");
    EXPECT_EQ(Install(FirmwarePackage("1.1.0", "R-KTX-4", "sollwind-1.1.0")), "1");
    EXPECT_EQ(m_Unit.ActiveTarget(), "sollwind-1.1.0");
    // The package has no script, so the planted program must never be called.
    EXPECT_TRUE(m_Unit.Calls("update.sh").empty());
    ExpectNoWorkDirectory();
}

TEST_F(FirmwareInstallTest, FailingScriptOnTheRunningVersionRollsBackToTheRunningSystem)
{
    FirmwarePackage package(FirmwareUnit::RUNNING_VERSION, "R-KTX-4", FirmwareUnit::RUNNING_DIR);
    package.files["bin/app"] = "application 1.0.0 rebuilt\n";
    package.script = "#!/bin/sh\nexit 3\n";
    // The script's exit status 3 gives completion code 6.
    EXPECT_EQ(Install(package), "6");
    // For the running version the rebuilt application is discarded and the backup is restored.
    ExpectRunningSystemKept();
    EXPECT_EQ(m_Unit.List("/rfs"), (std::vector<std::string>{"active", FirmwareUnit::RUNNING_DIR}));
    ExpectNoWorkDirectory();
}

TEST_F(FirmwareInstallTest, FailingScriptOnAnotherVersionKeepsTheNewSystemAndTheOldOne)
{
    FirmwarePackage package("1.1.0", "R-KTX-4", "sollwind-1.1.0");
    package.script = "#!/bin/sh\nexit 3\n";
    EXPECT_EQ(Install(package), "6");
    EXPECT_EQ(m_Unit.ActiveTarget(), "sollwind-1.1.0");
    // For another version the link stays on the new system, and the old system directory is kept.
    EXPECT_EQ(m_Unit.List("/rfs"), (std::vector<std::string>{"active", "sollwind-1.0.0", "sollwind-1.1.0"}));
}

TEST_F(FirmwareInstallTest, FailingFlushOnTheRunningVersionRollsBack)
{
    // sync is replaced by a recorder that exits with 1, so the flush after installing fails.
    m_Unit.ReplaceWithRecorder("/usr/bin/sync", 1);
    FirmwarePackage package(FirmwareUnit::RUNNING_VERSION, "R-KTX-4", FirmwareUnit::RUNNING_DIR);
    package.files["bin/app"] = "application 1.0.0 rebuilt\n";
    EXPECT_EQ(Install(package), "6");
    ExpectRunningSystemKept();
}

TEST(FirmwareInstallCasesTest, LinkThatCannotBeMadeLeavesTheRunningSystemActive)
{
    // Covers both another version and the running version.
    for (const char* version : {"1.1.0", FirmwareUnit::RUNNING_VERSION}) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        // ln exits with 1, so no link can be made.
        unit.ReplaceWithRecorder("/usr/bin/ln", 1);
        const std::string dir = std::string("sollwind-") + version;
        const std::string file = FirmwarePackage(version, "R-KTX-4", dir).Build(unit.Root()("/tmp/built"));
        ASSERT_EQ(unit.Upload(file, "pkg.tar"), "1");
        XP::CManualClockScope clock;
        EXPECT_EQ(updater.UpdateUnit(), CImageUpdate::COMPLETION_SYSTEM_FAILED) << version;
        EXPECT_EQ(unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR) << version;
        EXPECT_EQ(unit.Root().ReadFile("/rfs/active/bin/app"), "application 1.0.0\n") << version;
        // In both cases /rfs ends with only the link and the running directory.
        EXPECT_EQ(unit.List("/rfs"), (std::vector<std::string>{"active", FirmwareUnit::RUNNING_DIR})) << version;
    }
}

TEST(FirmwareInstallCasesTest, RunningSystemWithoutItsDirectoryNameIsNeverMovedOrRemoved)
{
    struct Case_t {
        const char* version;
        CImageUpdate::CompletionCode_e code;
        std::vector<std::string> rfs;
        const char* active;
    };
    // Without a directory name, another version still installs but leaves sollwind-1.0.0 in place,
    // while the running version fails with SYSTEM_FAILED.
    const Case_t cases[] = {
        {"1.1.0", CImageUpdate::COMPLETION_INSTALLED, {"active", "sollwind-1.0.0", "sollwind-1.1.0"}, "sollwind-1.1.0"},
        {FirmwareUnit::RUNNING_VERSION, CImageUpdate::COMPLETION_SYSTEM_FAILED, {"active", "sollwind-1.0.0"},
         FirmwareUnit::RUNNING_DIR},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        // This version file has no sollwindDir line, unlike the version member written in the
        // refused-names test.
        unit.Root().WriteFile("/rfs/sollwind-1.0.0/etc/version", "version=1.0.0\nproductId=R-KTX-4\n");
        SollwindUpdate updater(unit.Csf().Engine());
        const std::string dir = std::string("sollwind-") + c.version;
        ASSERT_EQ(unit.Upload(FirmwarePackage(c.version, "R-KTX-4", dir).Build(unit.Root()("/tmp/built")), "pkg.tar"),
                  "1");
        XP::CManualClockScope clock;
        EXPECT_EQ(updater.UpdateUnit(), c.code) << c.version;
        EXPECT_EQ(unit.List("/rfs"), c.rfs) << c.version;
        EXPECT_EQ(unit.ActiveTarget(), c.active) << c.version;
    }
}

TEST(FirmwareInstallCasesTest, RefusedDirectoryNamesTouchNothing)
{
    struct Case_t {
        const char* dir;
        const char* version;
    };
    // Each name goes into the sollwindDir line of the package's version member, while the package
    // itself is built for "sollwind-1.1.0". Every case must end with UNPACK_FAILED.
    const Case_t cases[] = {
        {"", "1.1.0"},        {".", "1.1.0"},          {"..", "1.1.0"},           {"active", "1.1.0"},
        {"a/b", "1.1.0"},     {"../etc", "1.1.0"},     {"sys tem", "1.1.0"},      {"active.new", "1.1.0"},
        {FirmwareUnit::RUNNING_DIR, "1.1.0"}, // another version may not unpack over the running system
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        FirmwarePackage package(c.version, "R-KTX-4", "sollwind-1.1.0");
        package.versionMember =
            std::string("version=") + c.version + "\nproductId=R-KTX-4\nsollwindDir=" + c.dir + "\n";
        const std::string file = package.Build(unit.Root()("/tmp/built"));
        ASSERT_EQ(unit.Upload(file, "pkg.tar"), "1") << c.dir;
        XP::CManualClockScope clock;
        EXPECT_EQ(updater.UpdateUnit(), CImageUpdate::COMPLETION_UNPACK_FAILED) << "'" << c.dir << "'";
        EXPECT_EQ(unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR) << c.dir;
        EXPECT_EQ(unit.Root().ReadFile("/rfs/active/bin/app"), "application 1.0.0\n") << c.dir;
        EXPECT_EQ(unit.List("/rfs"), (std::vector<std::string>{"active", FirmwareUnit::RUNNING_DIR})) << c.dir;
        // Checks that the "../etc" case did not create an /etc in the unit root.
        EXPECT_FALSE(unit.Root().Exists("/etc")) << c.dir;
    }
}

TEST(FirmwareInstallCasesTest, ImageMembersOutsideTheSystemDirectoryAndTheListAreRefused)
{
    struct Case_t {
        const char* what;
        std::map<std::string, std::string> loose;
        std::vector<std::string> extra;
        const char* member; // as tar -tv shows it
        const char* planted;
    };
    const Case_t cases[] = {
        {"a file beside the system", {{"escape.sh", "#!/bin/sh\n"}}, {"escape.sh"}, "escape.sh", "/rfs/escape.sh"},
        {"a directory beside the system", {{"other/x", "x\n"}}, {"other/x"}, "other/x", "/rfs/other"},
        {"a step out of the system", {{"escape.txt", "x\n"}}, {"sollwind-1.1.0/../escape.txt"},
         "sollwind-1.1.0/../escape.txt", "/rfs/escape.txt"},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        FirmwarePackage package("1.1.0", "R-KTX-4", "sollwind-1.1.0");
        // The loose files go into the image beside the system directory, and the extra members
        // list them by the names given in the case.
        for (const auto& [path, text] : c.loose) {
            package.looseFiles[path] = text;
        }
        package.extraMembers = c.extra;
        package.verbatimNames = true;
        const std::string file = package.Build(unit.Root()("/tmp/built"));
        ASSERT_EQ(unit.Upload(file, "pkg.tar"), "1") << c.what;
        // The image really carries the member, as tar itself lists it.
        std::string listing;
        // RunHost returns the exit status and puts tar's output into listing.
        ASSERT_EQ(FirmwarePackage::RunHost({"tar", "-tvf", package.ImagePath()}, &listing), 0);
        EXPECT_NE(listing.find(c.member), std::string::npos) << c.what << "\n" << listing;

        LogCapture log("CImageUpdate");
        XP::CManualClockScope clock;
        EXPECT_EQ(updater.UpdateUnit(), CImageUpdate::COMPLETION_UNPACK_FAILED) << c.what;
        // The log names the refused member as "image member " followed by its name.
        EXPECT_TRUE(log.Contains(std::string("image member ") + c.member)) << c.what;
        EXPECT_FALSE(unit.Root().Exists(c.planted)) << c.what;
        // The new system directory is not created either, so nothing is unpacked.
        EXPECT_FALSE(unit.Root().Exists("/rfs/sollwind-1.1.0")) << c.what;
        EXPECT_EQ(unit.ActiveTarget(), FirmwareUnit::RUNNING_DIR) << c.what;
    }
}

TEST_F(FirmwareInstallTest, PackageForAnotherProductIsRefusedAtInstallationUnlessValidationIsSkipped)
{
    // The check let it through with the validate state 2; the installation checks again.
    ASSERT_TRUE(m_Unit.Set("updateValidateState", "2"));
    const std::string file = FirmwarePackage("1.1.0", "R-KTX-2D", "sollwind-1.1.0").Build(m_Unit.Root()("/tmp/built"));
    ASSERT_EQ(m_Unit.Upload(file, "pkg.tar"), "1");
    // Back to state 1, so the installation checks the product itself.
    ASSERT_TRUE(m_Unit.Set("updateValidateState", "1"));
    LogCapture log("CImageUpdate");
    {
        // The inner block ends the manual clock before the checks and before the second run, which
        // opens its own.
        XP::CManualClockScope clock;
        EXPECT_EQ(m_Updater.UpdateUnit(), CImageUpdate::COMPLETION_WRONG_PRODUCT);
    }
    EXPECT_TRUE(log.Contains("PerformUpdate(): Wrong productId. (R-KTX-2D != R-KTX-4)"));
    ExpectRunningSystemKept();

    // No second upload: the refused installation left the uploaded package in place, and state 2
    // now skips the product check.
    ASSERT_TRUE(m_Unit.Set("updateValidateState", "2"));
    XP::CManualClockScope clock;
    EXPECT_EQ(m_Updater.UpdateUnit(), CImageUpdate::COMPLETION_INSTALLED);
    EXPECT_TRUE(log.Contains("PerformUpdate(): Ignore productId validate."));
    EXPECT_EQ(m_Unit.ActiveTarget(), "sollwind-1.1.0");
}

TEST(FirmwareInstallCasesTest, CsfctlUploadsAndStartsAnInstallationAndAnotherProductIsRefused)
{
    const std::string csfctl = std::string(SOLLWIND_BINARY_DIR) + "/csfctl";
    // SOLLWIND_BINARY_DIR comes from the build. The test is skipped when csfctl is missing or not
    // executable.
    if (::access(csfctl.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "csfctl not built (run through ctest)";
    }
    FirmwareUnit unit("R-KTX-4", "4011", true);
    SollwindUpdate updater(unit.Csf().Engine());
    // SOLLWIND_ROOT in csfctl's environment points it at this unit's root.
    const std::string root = "SOLLWIND_ROOT=" + unit.Root().Path();
    auto run = [&](std::vector<std::string> args) {
        // Each command runs as "env SOLLWIND_ROOT=<root> csfctl <args>".
        args.insert(args.begin(), {"env", root, csfctl});
        return FirmwarePackage::RunHost(args);
    };
    const std::string refused = FirmwarePackage("1.2.0", "R-KTX-2D", "sollwind-1.2.0").Build(unit.Root()("/tmp/built"));
    // csfctl exits with 1 for the other product's package, and updateFileStatus becomes 4.
    EXPECT_EQ(run({"upload", "ImageUpdate", refused}), 1);
    EXPECT_EQ(unit.Get("updateFileStatus"), "4");

    const std::string package = FirmwarePackage("1.1.0", "R-KTX-4", "sollwind-1.1.0").Build(unit.Root()("/tmp/built"));
    ASSERT_EQ(run({"upload", "ImageUpdate", package}), 0);
    // Setting updateStart.0 starts the installation outside this thread and without a manual
    // clock, so the test polls for stage 3 for up to 20 seconds.
    ASSERT_EQ(run({"set", "updateStart.0=1"}), 0);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return unit.Get("updateStage") == "3"; }, std::chrono::seconds(20)));
    EXPECT_EQ(unit.Get("updateCompletionCode"), "1");
    EXPECT_EQ(unit.Get("updateProgress"), "100");
    EXPECT_EQ(unit.ActiveTarget(), "sollwind-1.1.0");
}

} // namespace

} // namespace FirmwareInstallTestFile
