/*
 * Exercises EdidController on the baseband bench through EdidRig. The rig lays out the EDID
 * folders in a temporary device root and builds the controller at instance .1 only when Start is
 * called. That lets a test first place files, preset the input chip's flash or publish values that
 * the start-up restore reads. After Start, Advance(0) runs the queued work. Tests then act through
 * sets, publications, ApplyEdid, RequestApplyEdid and uploads, and check the flash, published
 * state, listed rows and files. Product codes in the built EDIDs tell which one reached the chip.
 */
#include "video/EdidController.h"

// The EDID store on the baseband bench: the start-up restore and re-apply, table apply and
// delete, uploads, applying by path (at once, or asked for and made on the apply thread), the
// downstream display's copy in both unit modes and the file served as the output's EDID, two
// threads applying at once, and names that would leave their folder. What the input bridge
// holds is read from its flash model; files from the bench's device root.
#include "csf/CServerDataEngine.h"
#include "support/BasebandBench.h"
#include "support/EdidBuilder.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace EdidControllerTestFile {

namespace {

using TestSupport::EdidBuilder;
using Bytes = std::vector<uint8_t>;

// Offset of the EDID in the input bridge's flash model. Chip reads 256 bytes there, a base block
// and one extension; Chip128 reads the base block only.
constexpr uint32_t FLASH_EDID = 0x70000;

Bytes DefaultEdid()
{
    // A single 128-byte block, so it is compared with Chip128.
    return EdidBuilder().Manufacturer("SWD").ProductCode(0x0001).Timing(0, EdidBuilder::Dtd1080p60()).Build();
}

Bytes Monitor(uint16_t code = 0xA005)
{
    // Has an extension block, so it is 256 bytes. The product code is the field the tests vary to
    // tell EDIDs apart.
    return EdidBuilder()
        .Manufacturer("DEL")
        .ProductCode(code)
        .Timing(0, EdidBuilder::Dtd1080p60())
        .Name(1, "Monitor")
        .Extension()
        .BasicAudio(true)
        .Build();
}

std::string Text(const Bytes& bytes)
{
    // Files are written and read as strings, so EDIDs go through this byte copy.
    return std::string(bytes.begin(), bytes.end());
}

class EdidRig {
public:
    explicit EdidRig(UnitMode_e mode = UNIT_MODE_TRANSMITTER, bool withDefault = true) : m_Bench(mode)
    {
        // Without the default file, start-up has nothing to write. The four folders are created so
        // that listing them succeeds.
        if (withDefault) {
            Root().WriteFile("/srv/edid/default/default.bin", Text(DefaultEdid()));
        }
        for (const char* folder : {"/srv/edid/pre-defined", "/srv/edid/copy", "/srv/edid/upload", "/mnt/upload"}) {
            Root().MkDir(folder);
        }
    }

    void Start()
    {
        // Kept out of the constructor so a test can prepare files, flash and published values
        // before the controller reads them at start.
        m_Edid = std::make_unique<EdidController>(CSF::COid(".1"), m_Bench.Server(), m_Bench.Schedule(),
                                                  m_Bench.Lt8668sx(), m_Bench.Lt9611uxc());
    }
    const TestSupport::TempRoot& Root() const { return m_Bench.Root(); }
    Bytes Chip() { return m_Bench.InputChip().Flash().Contents(FLASH_EDID, 256); }
    Bytes Chip128() { return m_Bench.InputChip().Flash().Contents(FLASH_EDID, 128); }
    std::string Get(const std::string& name, const std::string& inst = ".1") { return m_Bench.Get(name, inst); }
    // Row instance of a file within a listing group. The tests use group 0 for the default, 1 for
    // pre-defined, 2 for copies and 3 for uploads.
    std::string Row(uint32_t group, const std::string& name) { return m_Edid->GetRowInst(group, name).OidStr(); }

    // Listed rows: row instance -> file name.
    std::map<std::string, std::string> Rows()
    {
        std::map<std::string, std::string> rows;
        // Reading the list at .0 returns every row. Its keys are turned into the same OidStr form
        // that Row returns, so the two can be compared.
        const CSF::CParam all = m_Bench.Engine().GetGroups("csf.server", {EdidController::LIST}, CSF::COid(".0")).Val();
        const CSF::CParam& list = all[EdidController::LIST];
        for (size_t i = 0; i < list.Length(); ++i) {
            rows[CSF::COid(list.GetKey(i)).OidStr()] = list[i]["edidinfolistFileName"].ToString("");
        }
        return rows;
    }

    // What the framework's upload service does once a client's file has arrived.
    std::string Upload(const std::string& fileName, const Bytes& bytes)
    {
        // The upload row's instance is derived from the text "Edid".
        const std::string uploadRow = CSF::COid::Str2Oid("Edid", false).OidStr();
        Root().WriteFile("/mnt/upload/incoming", Text(bytes));
        m_Bench.Publish("uploadFilePath", uploadRow, "/mnt/upload/incoming");
        m_Bench.Publish("uploadFileName", uploadRow, fileName);
        // Publishing "0" before "1" makes the flag change on every upload, since sinks run only
        // when the text changes.
        m_Bench.Publish("uploadProcessFile", uploadRow, "0");
        m_Bench.Publish("uploadProcessFile", uploadRow, "1");
        return m_Bench.Get("uploadFileStatus", uploadRow);
    }

    TestSupport::BasebandBench m_Bench;
    std::unique_ptr<EdidController> m_Edid;
};

TEST(EdidControllerTest, FirstStartWritesTheDefaultEdidAndAFailingWriteLeavesNothingApplied)
{
    {
        EdidRig rig;
        rig.Start();
        // Advance(0) runs what the controller queued at start without moving the clock.
        rig.m_Bench.Advance(0);
        EXPECT_EQ(DefaultEdid(), rig.Chip128());
        EXPECT_EQ("3", rig.Get("edidHandleEventState"));
        EXPECT_EQ(rig.Row(0, "default"), rig.Get("edidLastAppliedEdid"));
        EXPECT_EQ("1", rig.Get("edidUpdateFlag"));
        EXPECT_EQ("default", rig.Rows().at(rig.Row(0, "default")));
        // The applied default must also reach the saved configuration.
        const std::string saved = rig.Root().ReadFile("/var/config/save/Edid.1");
        EXPECT_NE(saved.find("edidLastAppliedEdid"), std::string::npos) << saved;
    }
    // A second rig without the default file: nothing can be applied, so the state is "2" and no
    // row is recorded.
    EdidRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_EQ("2", rig.Get("edidHandleEventState"));
    EXPECT_EQ("", rig.Get("edidLastAppliedEdid"));
}

TEST(EdidControllerTest, AtStartAnEdidWhoseCodeDiffersFromTheChipsIsWrittenAgain)
{
    struct Case_t {
        const char* what;
        bool rowExists;
        uint16_t chipCode;
        bool rewritten;
    };
    // Only an existing row whose product code differs from the flash's is written again. A
    // matching code or a missing file leaves the flash as it was and the state at "0".
    const Case_t cases[] = {
        {"code differs", true, 0x1111, true},
        {"code agrees", true, 0xA005, false},
        {"row missing", false, 0x1111, false},
    };
    for (const auto& c : cases) {
        EdidRig rig;
        if (c.rowExists) {
            rig.Root().WriteFile("/srv/edid/pre-defined/Monitor.bin", Text(Monitor()));
        }
        // The flash starts with the chip code, as if written before this start.
        rig.m_Bench.InputChip().Flash().Preset(FLASH_EDID, Monitor(c.chipCode));
        // Instance .1, group 1, then the name's oid: the pre-defined Monitor.bin. It is published
        // before Start so the restore reads it.
        const std::string row = CSF::COid(".1.1").OidStr() + CSF::COid::Str2Oid("Monitor", false).OidStr();
        rig.m_Bench.Publish("edidLastAppliedEdid", ".1", row);
        rig.Start();
        rig.m_Bench.Advance(0);
        EXPECT_EQ(c.rewritten ? "3" : "0", rig.Get("edidHandleEventState")) << c.what;
        EXPECT_EQ(Monitor(c.rewritten ? 0xA005 : c.chipCode), rig.Chip()) << c.what;
    }
}

TEST(EdidControllerTest, ApplyingARowWritesItsFileAndEveryWriteReachesTheInputAgain)
{
    EdidRig rig;
    rig.Root().WriteFile("/srv/edid/pre-defined/Monitor.bin", Text(Monitor()));
    // Counts each publication of "1" on edidUpdateFlag. It is registered before Start so the
    // default's write is counted too.
    struct FlagSink : CSF::IManagedEventSink {
        void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string& v,
                         const CSF::CParam&) override
        {
            heard += v == "1" ? 1 : 0;
        }
        int heard = 0;
    } sink;
    (void)rig.m_Bench.Engine().RegisterVarSink("edidUpdateFlag", &sink, ".1");
    rig.Start();
    rig.m_Bench.Advance(0);
    const std::string row = rig.Row(1, "Monitor");
    ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", row).IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_EQ(Monitor(), rig.Chip());
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));
    EXPECT_EQ(row, rig.Get("edidLastAppliedEdid"));
    ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", row).IsSuccess());
    rig.m_Bench.Advance(0);
    // Applying the same row again still counts, so the flag is raised on every write.
    EXPECT_EQ(3, sink.heard) << "the default, then the row twice";
    (void)rig.m_Bench.Engine().UnregisterVarSink("edidUpdateFlag", &sink, ".1");

    TestSupport::LogCapture log("sw.edidController");
    // .1.7.77 is in no listing group.
    ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", ".1.7.77").IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_EQ("2", rig.Get("edidHandleEventState"));
    EXPECT_TRUE(log.Contains("Edid's inst invalid, apply fail"));
    EXPECT_EQ(Monitor(), rig.Chip()) << "nothing written";
}

TEST(EdidControllerTest, DeletingOnlyTouchesUploadsAndTheAppliedOneFallsBackToTheDefault)
{
    EdidRig rig;
    rig.Root().WriteFile("/srv/edid/pre-defined/Monitor.bin", Text(Monitor()));
    rig.Root().WriteFile("/srv/edid/upload/Mine.bin", Text(Monitor(0x4242)));
    rig.Start();
    rig.m_Bench.Advance(0);

    TestSupport::LogCapture log("sw.edidController");
    // A pre-defined row cannot be deleted: the attempt is logged, the state is "1" and the file is
    // kept.
    ASSERT_TRUE(rig.m_Bench.Set("edidDeleteEdid", ".1", rig.Row(1, "Monitor")).IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_TRUE(log.Contains("Wrong edid path selected."));
    EXPECT_EQ("1", rig.Get("edidHandleEventState"));
    EXPECT_TRUE(rig.Root().Exists("/srv/edid/pre-defined/Monitor.bin"));

    const std::string mine = rig.Row(3, "Mine");
    ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", mine).IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_EQ(Monitor(0x4242), rig.Chip());
    // Deleting the applied upload removes its file and row and applies the default again.
    ASSERT_TRUE(rig.m_Bench.Set("edidDeleteEdid", ".1", mine).IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_FALSE(rig.Root().Exists("/srv/edid/upload/Mine.bin"));
    EXPECT_EQ(0u, rig.Rows().count(mine));
    EXPECT_EQ(DefaultEdid(), rig.Chip128());
    EXPECT_EQ(rig.Row(0, "default"), rig.Get("edidLastAppliedEdid"));
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));
}

TEST(EdidControllerTest, UploadsAreCheckedListedAndRefused)
{
    EdidRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_EQ("1", rig.Upload("My Monitor.bin", Monitor()));
    EXPECT_EQ(Text(Monitor()), rig.Root().ReadFile("/srv/edid/upload/My Monitor.bin"));
    EXPECT_EQ("My Monitor", rig.Rows().at(rig.Row(3, "My Monitor")));
    EXPECT_EQ("DEL", rig.Get("edidinfolistManufacturerName", rig.Row(3, "My Monitor")));

    struct Case_t {
        const char* name;
        Bytes bytes;
        const char* status;
    };
    Bytes bad = Monitor();
    // One bit of byte 20 is flipped, so the base block no longer sums to zero as the EDID checksum
    // requires.
    bad[20] ^= 1;
    // Refusals as expected here: "8" for a name already taken, "4" for bytes that are no valid
    // EDID, and "5" for names that give no file.
    const Case_t cases[] = {
        {"My Monitor.bin", Monitor(0x1234), "8"}, // that name exists
        {"Broken.bin", bad, "4"},
        {"Short.bin", Bytes(100, 0), "4"},
        {"", Monitor(), "5"},
        {"..", Monitor(), "5"},
        {"dir/", Monitor(), "5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, rig.Upload(c.name, c.bytes)) << c.name;
        // Whatever the status, the incoming file is removed.
        EXPECT_FALSE(rig.Root().Exists("/mnt/upload/incoming")) << c.name << ": a refused upload is deleted";
    }
    // The refused duplicate did not overwrite the first upload.
    EXPECT_EQ(Text(Monitor()), rig.Root().ReadFile("/srv/edid/upload/My Monitor.bin"));
    // Leading folders are dropped and .BIN becomes .bin.
    EXPECT_EQ("1", rig.Upload("/a/b/Other.BIN", Monitor(0x7777))) << "the last component, less its extension";
    EXPECT_TRUE(rig.Root().Exists("/srv/edid/upload/Other.bin"));
}

TEST(EdidControllerTest, ApplyingAPathCopiesItOnceAndListsItAsACopy)
{
    EdidRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    rig.Root().WriteFile("/a/b/My Monitor.bin", Text(Monitor()));
    // A stale copy under the same name is overwritten by the applied file.
    rig.Root().WriteFile("/srv/edid/copy/My Monitor.bin", "stale");
    // An outside path is copied into the copy folder, listed in group 2 and applied.
    EXPECT_TRUE(rig.m_Edid->ApplyEdid("/a/b/My Monitor.bin"));
    EXPECT_EQ(Text(Monitor()), rig.Root().ReadFile("/srv/edid/copy/My Monitor.bin"));
    EXPECT_EQ(Monitor(), rig.Chip());
    const std::string row = rig.Row(2, "My Monitor");
    EXPECT_EQ(row, rig.Get("edidLastAppliedEdid"));
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));

    struct stat before {};
    ASSERT_EQ(0, ::stat(rig.Root()("/srv/edid/copy/My Monitor.bin").c_str(), &before));
    // Applying a file already in the copy folder neither rewrites it (same inode) nor lists it
    // twice.
    EXPECT_TRUE(rig.m_Edid->ApplyEdid("/srv/edid/copy/My Monitor.bin"));
    struct stat after {};
    ASSERT_EQ(0, ::stat(rig.Root()("/srv/edid/copy/My Monitor.bin").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino) << "its own copy is not written again";
    EXPECT_EQ(1u, rig.Rows().count(row));

    TestSupport::LogCapture log("sw.edidController");
    Bytes bad = Monitor();
    // Byte 255 is the extension block's checksum byte, so the flip makes the file invalid.
    bad[255] ^= 1;
    rig.Root().WriteFile("/a/bad.bin", Text(bad));
    EXPECT_FALSE(rig.m_Edid->ApplyEdid("/a/bad.bin"));
    EXPECT_FALSE(rig.m_Edid->ApplyEdid("/a/none.bin"));
    EXPECT_FALSE(rig.m_Edid->ApplyEdid(""));
    // A path ending in ".." names a folder and is refused too.
    EXPECT_FALSE(rig.m_Edid->ApplyEdid("/a/b/.."));
    EXPECT_TRUE(log.Contains("EDID file format is invalid: /a/bad.bin"));
    EXPECT_TRUE(log.Contains("Cannot open EDID file: /a/none.bin"));
    EXPECT_TRUE(log.Contains("EDID file path is empty"));
    // None of these failures changed the last applied row.
    EXPECT_EQ(row, rig.Get("edidLastAppliedEdid"));
}

TEST(EdidControllerTest, TheDownstreamDisplayIsCopiedUnderItsNameInBothUnitModes)
{
    struct Case_t {
        UnitMode_e mode;
        const char* name;
    };
    // A transmitter wraps the display's description in "Loop through (…)"; a receiver uses the
    // description alone.
    const Case_t cases[] = {
        {UNIT_MODE_TRANSMITTER, "Loop through (DEL-A005 1920x1080p 60Hz LPCM 2ch)"},
        {UNIT_MODE_RECEIVER, "DEL-A005 1920x1080p 60Hz LPCM 2ch"},
    };
    for (const auto& c : cases) {
        EdidRig rig(c.mode);
        rig.Start();
        rig.m_Bench.Advance(0);
        rig.m_Bench.OutputChip().SetSinkEdid(Monitor());
        // The hot-plug flag makes the controller read the display's EDID from the output chip.
        rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "1");
        rig.m_Bench.Advance(0);
        const std::string file = std::string("/srv/edid/copy/") + c.name + ".bin";
        EXPECT_EQ(Text(Monitor()), rig.Root().ReadFile(file)) << c.name;
        const std::string row = rig.Row(2, c.name);
        EXPECT_EQ(c.name, rig.Rows()[row]);

        // The bridge's own EDID (no display): the row goes, the file stays; the display back
        // lists it again without a new file.
        rig.m_Bench.OutputChip().SetSinkEdid(SimChips::FakeLt9611uxc::BuiltInEdid());
        rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "1");
        rig.m_Bench.Advance(0);
        EXPECT_EQ(0u, rig.Rows().count(row)) << c.name;
        EXPECT_TRUE(rig.Root().Exists(file));
        struct stat before {};
        ASSERT_EQ(0, ::stat(rig.Root()(file).c_str(), &before));
        rig.m_Bench.OutputChip().SetSinkEdid(Monitor());
        rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "1");
        rig.m_Bench.Advance(0);
        EXPECT_EQ(1u, rig.Rows().count(row)) << c.name;
        struct stat after {};
        ASSERT_EQ(0, ::stat(rig.Root()(file).c_str(), &after));
        // The same modification time and inode show the file was not written again.
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

TEST(EdidControllerTest, AFolderThatCannotBeReadIsLoggedAndListsNothing)
{
    EdidRig rig;
    // The upload folder is replaced by a plain file of the same name, so opening it as a folder
    // fails at start.
    ASSERT_EQ(0, ::rmdir(rig.Root()("/srv/edid/upload").c_str()));
    rig.Root().WriteFile("/srv/edid/upload", "not a folder");
    TestSupport::LogCapture log("sw.edidController");
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_TRUE(log.Contains("Could not open edid directory: /srv/edid/upload/"));
    EXPECT_EQ(1u, rig.Rows().size()) << "the default alone";
}

TEST(EdidControllerTest, AReceiverListsNothingAndHasNoTableOperations)
{
    EdidRig rig(UNIT_MODE_RECEIVER);
    rig.Root().WriteFile("/srv/edid/pre-defined/Monitor.bin", Text(Monitor()));
    TestSupport::LogCapture log("sw.edidController");
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_TRUE(rig.Rows().empty());
    // Row still computes an instance in receiver mode. The set itself succeeds, and the operation
    // is then logged as having no handler.
    ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", rig.Row(1, "Monitor")).IsSuccess());
    rig.m_Bench.Advance(0);
    EXPECT_TRUE(log.Contains("No handler registered for op: edidApplyEdid"));
}

TEST(EdidControllerTest, TwoThreadsApplyingKeepTheRowsAndTheChipInStep)
{
    EdidRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    rig.Root().WriteFile("/a/First.bin", Text(Monitor(0x0101)));
    rig.Root().WriteFile("/b/Second.bin", Text(Monitor(0x0202)));
    // Counts threads that have finished; the loop below advances until both have.
    std::atomic<int> done{0};
    auto apply = [&](const std::string& path) {
        for (int i = 0; i < 3; ++i) {
            (void)rig.m_Edid->ApplyEdid(path);
        }
        ++done;
    };
    std::thread first(apply, "/a/First.bin");
    std::thread second(apply, "/b/Second.bin");
    // The chip writes wait on virtual time, which only this thread moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Advances 10 virtual ms at a time and yields. The real 60-second deadline keeps a stuck apply
    // from hanging the test.
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        rig.m_Bench.Advance(10);
        std::this_thread::yield();
    }
    first.join();
    second.join();
    const std::string last = rig.Get("edidLastAppliedEdid");
    // Either thread may finish last, but the chip must hold the EDID of whichever row is last
    // applied.
    ASSERT_TRUE(last == rig.Row(2, "First") || last == rig.Row(2, "Second")) << last;
    EXPECT_EQ(last == rig.Row(2, "First") ? Monitor(0x0101) : Monitor(0x0202), rig.Chip());
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));
    EXPECT_EQ("First", rig.Rows().at(rig.Row(2, "First")));
    EXPECT_EQ("Second", rig.Rows().at(rig.Row(2, "Second")));
}

TEST(EdidControllerTest, NamesThatLeaveTheirFolderAreNeitherWrittenNorDeleted)
{
    EdidRig rig;
    rig.Root().WriteFile("/srv/edid/secret.bin", Text(Monitor(0x5555)));
    rig.Start();
    rig.m_Bench.Advance(0);
    // Client sets on the listing are refused, so a row's file name cannot be changed that way.
    EXPECT_FALSE(rig.m_Bench.Set("edidinfolistFileName", rig.Row(3, "x"), "../secret").IsSuccess())
        << "the table is read-only to clients";

    // A row whose name climbs out (as no client can make one): refused, logged.
    for (uint32_t group : {1u, 3u}) {
        CSF::CParam data;
        data["edidinfolistFileName"] = CSF::CParam("../secret");
        const CSF::COid row = CSF::COid(".1") + CSF::COid(group) + CSF::COid::Str2Oid("evil", false);
        // Inserted straight into the engine, in the pre-defined and upload groups, with a name
        // that climbs out of its folder.
        ASSERT_TRUE(rig.m_Bench.Engine().InsertRow(EdidController::LIST, CSF::COid(".1"), row, data).IsSuccess());
        TestSupport::LogCapture log("sw.edidController");
        ASSERT_TRUE(rig.m_Bench.Set("edidApplyEdid", ".1", row.OidStr()).IsSuccess());
        rig.m_Bench.Advance(0);
        EXPECT_TRUE(log.Contains("refused")) << group;
        EXPECT_EQ("2", rig.Get("edidHandleEventState"));
        // Deletion is tried only for uploads, the one group that deletes act on.
        if (group == EdidController::EDID_GROUP_UPLOAD) {
            ASSERT_TRUE(rig.m_Bench.Set("edidDeleteEdid", ".1", row.OidStr()).IsSuccess());
            rig.m_Bench.Advance(0);
            EXPECT_EQ("2", rig.Get("edidHandleEventState"));
        }
        // The file outside the folders survives, and the chip keeps the default.
        EXPECT_TRUE(rig.Root().Exists("/srv/edid/secret.bin"));
        EXPECT_EQ(DefaultEdid(), rig.Chip128());
    }
}

// A base EDID from the NMOS node: the request returns before the chip write, which the apply
// thread makes (its bridge delays wait on virtual time, which only the test moves); an empty
// request brings the default EDID back.
TEST(EdidControllerTest, RequestedAppliesReturnAtOnceAndAnEmptyOneRestoresTheDefault)
{
    EdidRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    ASSERT_EQ(DefaultEdid(), rig.Chip128());
    rig.Root().WriteFile("/srv/edid/upload/HDMI_Input.1.bin", Text(Monitor()));
    // Virtual time, which moves only when the test advances it.
    const uint64_t before = XP::CClock::NowMs();
    rig.m_Edid->RequestApplyEdid("/srv/edid/upload/HDMI_Input.1.bin");
    EXPECT_EQ(XP::CClock::NowMs(), before) << "the bridge's delays ran on the caller's thread";
    // The requested file is copied under its name less .bin, keeping the inner dot.
    const std::string copy = rig.Row(2, "HDMI_Input.1");
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return rig.Get("edidLastAppliedEdid") == copy; }));
    EXPECT_EQ(Monitor(), rig.Chip());
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));

    TestSupport::LogCapture log("sw.edidController");
    // An empty request applies the default instead of failing on the empty path.
    rig.m_Edid->RequestApplyEdid("");
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return rig.Get("edidLastAppliedEdid") == rig.Row(0, "default"); }));
    EXPECT_EQ(DefaultEdid(), rig.Chip128());
    EXPECT_EQ("3", rig.Get("edidHandleEventState"));
    EXPECT_FALSE(log.Contains("EDID file path is empty"));
}

// The copy the NMOS node serves as the HDMI output's EDID: the display's EDID while it offers
// one, no file otherwise, and none left from before a start.
TEST(EdidControllerTest, TheDownstreamFileHoldsTheDisplaysEdidOnlyWhileThereIsOne)
{
    const std::string file = EdidController::DOWNSTREAM_FILE;
    EXPECT_EQ("/srv/edid/downstream.bin", file);
    EdidRig rig(UNIT_MODE_RECEIVER);
    // A stale downstream file left from before the start.
    rig.Root().WriteFile(file, Text(Monitor(0x0BAD)));
    rig.Start();
    rig.m_Bench.Advance(0);
    EXPECT_FALSE(rig.Root().Exists(file)) << "a display seen before the start";

    rig.m_Bench.OutputChip().SetSinkEdid(Monitor());
    rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "1");
    rig.m_Bench.Advance(0);
    EXPECT_EQ(Text(Monitor()), rig.Root().ReadFile(file));

    rig.m_Bench.OutputChip().SetSinkEdid(SimChips::FakeLt9611uxc::BuiltInEdid());
    // "0" then "1", so the flag's text changes before the built-in EDID is read; the file is then
    // removed.
    rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "0");
    rig.m_Bench.Publish("hdmioutputHpdFlag", ".1", "1");
    rig.m_Bench.Advance(0);
    EXPECT_FALSE(rig.Root().Exists(file));
}

TEST(EdidControllerTest, AnUploadThatCannotBeStoredIsRefusedUnlistedAndDeleted)
{
    EdidRig rig;
    rig.Start();
    rig.m_Bench.Advance(0);
    const std::map<std::string, std::string> before = rig.Rows();
    // One component longer than the file system takes: the move into the folder fails.
    const std::string name(300, 'A');
    // Refused with "5": the incoming file is deleted and the listing stays as it was.
    EXPECT_EQ("5", rig.Upload(name + ".bin", Monitor()));
    EXPECT_EQ(before, rig.Rows());
    EXPECT_FALSE(rig.Root().Exists("/mnt/upload/incoming"));
    // A failed store leaves nothing behind that blocks the next upload.
    EXPECT_EQ("1", rig.Upload("Stored.bin", Monitor())) << "the next upload is taken as before";
    EXPECT_EQ("Stored", rig.Rows().at(rig.Row(3, "Stored")));
}

} // namespace

} // namespace EdidControllerTestFile
