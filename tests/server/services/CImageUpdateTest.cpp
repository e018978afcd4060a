/*
 * Each test builds a FirmwareUnit, which supplies a file root, a CSF engine and a record of the
 * programs run, and puts a HeldUpdater on its engine. The updater reads and publishes its identity
 * while it is constructed, so the version and unit files must be written first. The tests then
 * drive it by setting update* variables and check the variables, log lines and program calls that
 * follow. HeldUpdater's installation blocks until Release, which lets a test look at the busy
 * state at a known moment and end while an installation is still held.
 */
#include "services/CImageUpdate.h"
// The image updater's operations: the identity it publishes at start, the power actions with
// the programs they run, starting an installation (unknown values, a start while busy),
// progress publication, the volatile validate state, an unknown operation and the delete.
#include "core/PlatformConstants.h"
#include "support/FirmwareUnit.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace CImageUpdateTestFile {

namespace {

using TestSupport::FirmwareUnit;
using TestSupport::LogCapture;
using TestSupport::WaitFor;

// An updater whose installation waits until the test lets it finish.
class HeldUpdater : public CImageUpdate {
public:
    // The version path is handed to the base, which reads it for the identity.
    explicit HeldUpdater(CSF::CServerDataEngine& engine) : CImageUpdate(engine, VERSION_FILE) {}
    // Release comes before StopThreads, so a thread still waiting in UpdateUnit is let go before
    // the threads are stopped.
    ~HeldUpdater() override
    {
        Release();
        StopThreads();
    }

    // The call is counted before blocking, so a test sees Calls() == 1 while the installation is
    // held. m_Released is cleared again, so each Release lets exactly one installation through.
    // The predicate also covers a Release that came before the wait.
    CompletionCode_e UpdateUnit() override
    {
        ++m_Calls;
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Cond.wait(lock, [this] { return m_Released; });
        m_Released = false;
        return COMPLETION_INSTALLED;
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Released = true;
        m_Cond.notify_all();
    }

    int Calls() const { return m_Calls.load(); }

private:
    // Atomic because the updater thread increments it while the test thread reads it.
    std::atomic<int> m_Calls{0};
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    // Guarded by m_Lock, and true only between a Release and the installation that consumes it.
    bool m_Released = false;
};

TEST(CImageUpdateTest, IdentityComesFromUnitInformationOrElseTheVersionFile)
{
    struct Case_t {
        const char* unitInfo; // nullptr: no unit information file
        const char* installed;
        const char* productId;
        const char* softwareProductId;
    };
    // Traces: without unit information both ids follow the version file, except that installed
    // "SOLLWIND-VESK" is published as "R-KTX-4". With unit information, updateProductId takes that
    // file's ProductID and the software id still follows the version file, for example "R-KTX-2D"
    // and "R-KTX-4".
    const Case_t cases[] = {
        {nullptr, "SOLLWIND-VESK", "R-KTX-4", "R-KTX-4"},
        {"R-KTX-2D", "SOLLWIND-VESK", "R-KTX-2D", "R-KTX-4"},
        {"R-KTX-4", "R-KTX-2E", "R-KTX-4", "R-KTX-2E"},
        {nullptr, "R-KTX-3-HDBT", "R-KTX-3-HDBT", "R-KTX-3-HDBT"},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        unit.Root().WriteFile("/rfs/sollwind-1.0.0/etc/version",
                              std::string("version=1.0.0\nproductId=") + c.installed +
                                  "\nsollwindDir=sollwind-1.0.0\n");
        if (c.unitInfo) {
            unit.Root().WriteFile(UNIT_INFO_FILE, std::string("{\"Unit\": {\"ProductID\": \"") + c.unitInfo + "\"}}");
        } else {
            // Removed, so that a unit information file left by the unit's setup cannot supply the
            // ProductID.
            std::remove(unit.Root()(UNIT_INFO_FILE).c_str());
        }
        // Constructed only after both files are in place, because the identity is read at
        // construction.
        HeldUpdater updater(unit.Csf().Engine());
        EXPECT_EQ(unit.Get("updateProductId"), c.productId) << c.installed;
        EXPECT_EQ(unit.Get("updateSoftwareProductId"), c.softwareProductId) << c.installed;
        EXPECT_EQ(unit.Get("updateCurrentVersion"), "1.0.0");
        EXPECT_EQ(updater.GetCurrentVersion(), "1.0.0");
    }
}

TEST(CImageUpdateTest, PowerActionsRunTheirProgramsAndHardCycleArmsTheAlarmWithoutSuspending)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());

    ASSERT_TRUE(unit.Set("updateRebootUnit", "1"));
    // The reboot script is not waited for.
    EXPECT_TRUE(WaitFor([&] { return unit.Calls("reboot.sh").size() == 1; }));

    ASSERT_TRUE(unit.Set("updateShutdownUnit", "1"));
    EXPECT_TRUE(WaitFor([&] { return unit.Calls("systemctl").size() == 1; }));
    EXPECT_EQ(unit.Calls("systemctl").at(0), "poweroff");

    // The third power action must reach systemctl a second time; rtcwake's arguments are checked
    // only after that.
    ASSERT_TRUE(unit.Set("updateHardCycleUnit", "1"));
    EXPECT_TRUE(WaitFor([&] { return unit.Calls("systemctl").size() == 2; }));
    // rtcwake is waited for before the power-off, and only arms the alarm ("-m no").
    EXPECT_EQ(unit.Calls("rtcwake"), (std::vector<std::string>{"-m no -s 30"}));
    EXPECT_EQ(unit.Calls("systemctl").at(1), "poweroff");
}

TEST(CImageUpdateTest, StartWithAnUnknownValueLogsAndInstallsNothing)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    LogCapture log("CImageUpdate");
    // Values 0 and 3 are refused with a log line; 1 and 2 are the ones that start an installation.
    for (const char* value : {"0", "3"}) {
        ASSERT_TRUE(unit.Set("updateStart", value));
        EXPECT_TRUE(log.Contains(std::string("UpdateStart(): Unknown enum value, ") + value)) << value;
    }
    // A bounded pause that gives a start that should not have happened time to reach UpdateUnit.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(updater.Calls(), 0);
    EXPECT_EQ(unit.Get("updateStage"), "0");
}

TEST(CImageUpdateTest, StartWhileBusyIsIgnoredAndTheRunningInstallationCompletes)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    ASSERT_TRUE(unit.Set("updateStart", "1"));
    // Both conditions are needed: the call count shows the thread reached UpdateUnit, and IsBusy
    // shows the updater counts itself busy while it is held.
    ASSERT_TRUE(WaitFor([&] { return updater.Calls() == 1 && updater.IsBusy(); }));

    ASSERT_TRUE(unit.Set("updateStart", "2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(updater.Calls(), 1);

    updater.Release();
    ASSERT_TRUE(WaitFor([&] { return !updater.IsBusy(); }));
    // Still one call after the release, so the refused start at 512 was dropped and not queued.
    EXPECT_EQ(updater.Calls(), 1);

    // The thread can be run again once the installation is over.
    ASSERT_TRUE(WaitFor([&] {
        (void)unit.Set("updateStart", "2");
        return updater.Calls() == 2;
    }));
    // Lets the second installation finish before the destructor runs.
    updater.Release();
}

TEST(CImageUpdateTest, ProgressPublishesWholePercentAndTotalZeroAsZero)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    updater.Progress(100, 100);
    EXPECT_EQ(unit.Get("updateProgress"), "100");
    updater.Progress(20, 100);
    EXPECT_EQ(unit.Get("updateProgress"), "20");
    // Whole percent, rounded down: 1 of 3 is 33.3, which is published as 33. A total of 0 gives 0
    // rather than a division.
    updater.Progress(1, 3);
    EXPECT_EQ(unit.Get("updateProgress"), "33");
    updater.Progress(7, 0);
    EXPECT_EQ(unit.Get("updateProgress"), "0");
}

TEST(CImageUpdateTest, ValidateStateReadsBackAtOnceAndUnknownOperationIsLogged)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    EXPECT_EQ(unit.Get("updateValidateState"), "1");
    ASSERT_TRUE(unit.Set("updateValidateState", "2"));
    EXPECT_EQ(unit.Get("updateValidateState"), "2");
    // A text that is no number reads back as "0".
    ASSERT_TRUE(unit.Set("updateValidateState", "text"));
    EXPECT_EQ(unit.Get("updateValidateState"), "0");

    LogCapture log("CImageUpdate");
    (void)unit.Set("updateSomethingElse", "1");
    EXPECT_TRUE(log.Contains("ExecuteOp() No handler registered for op. updateSomethingElse"));
}

TEST(CImageUpdateTest, DeleteFilePublishesNoneAndStatusTwoEvenWithoutAFile)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    // The delete publishes these values even though no file was ever uploaded.
    ASSERT_TRUE(unit.Set("updateDeleteFile", "1"));
    EXPECT_EQ(unit.Get("updateUploadVersion"), "none");
    EXPECT_EQ(unit.Get("updateUploadProduct"), "none");
    EXPECT_EQ(unit.Get("updateShutdownRequired"), "2");
    EXPECT_EQ(unit.Get("updateFileStatus"), "2");
    EXPECT_EQ(unit.UploadStatus(), "2");
}

TEST(CImageUpdateTest, UploadProcessFileOtherThanOneTakesNothingOver)
{
    FirmwareUnit unit;
    HeldUpdater updater(unit.Csf().Engine());
    const std::string file = unit.Root().WriteFile("/mnt/upload/pkg.tar", "not a package");
    const CSF::COid row = CSF::COid::Str2Oid("ImageUpdate", false);
    auto& engine = unit.Csf().Engine();
    (void)engine.UpdateVar("uploadFilePath", row, "/mnt/upload/pkg.tar");
    (void)engine.UpdateVar("uploadFileName", row, "pkg.tar");
    // None of 0, 11 and 0 is 1, so the file stays where it is and its status stays 0.
    for (const char* value : {"0", "11", "0"}) {
        (void)engine.UpdateVar("uploadProcessFile", row, value);
    }
    EXPECT_EQ(unit.Get("updateFileStatus"), "0");
    EXPECT_TRUE(unit.Root().Exists("/mnt/upload/pkg.tar"));
}

} // namespace

} // namespace CImageUpdateTestFile
