/*
 * Tests XP's file and process helpers against a TempRoot, which the tests expect to act as the
 * device root while it lives. Absolute device paths then resolve into it, and root(path) gives the
 * host path of a file inside it. DeviceRoot::Resolve feeds CFile, CFs, CMappedMem, CDirectory,
 * CEnvBlock and CTarBall, which read and write only files the test has placed there.
 * CProgramRunner is checked to run only programs present under the simulated root, to pass
 * arguments without a shell, and to use the host's paths when the root is /. CByteSlice views are
 * checked to share their owner's buffer and keep it alive.
 */
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CDirectory.h"
#include "xp/CEnvBlock.h"
#include "xp/CFile.h"
#include "xp/CFs.h"
#include "xp/CMappedMem.h"
#include "xp/CProgramRunner.h"
#include "xp/CSlice.h"
#include "xp/CTarBall.h"
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <unistd.h>

namespace FilesTestFile {

namespace {

TEST(DeviceRootTest, ResolvesAbsolutePathsUnderTheRoot)
{
    TestSupport::TempRoot root;
    // Right after the TempRoot is made, absolute paths are expected to land under its directory.
    EXPECT_EQ(XP::DeviceRoot::Resolve("/dev/mem"), root.Path() + "/dev/mem");
    // A path that is already under the root is not prefixed a second time.
    EXPECT_EQ(XP::DeviceRoot::Resolve(root.Path() + "/dev/mem"), root.Path() + "/dev/mem");
    EXPECT_EQ(XP::DeviceRoot::Resolve("relative/file"), "relative/file");
    // A root of / leaves paths as they are.
    XP::DeviceRoot::Set("/");
    EXPECT_EQ(XP::DeviceRoot::Resolve("/dev/mem"), "/dev/mem");
    // Trailing slashes on the root are trimmed, so the root plus ///, then /srv/x, yields a single
    // slash between them.
    XP::DeviceRoot::Set(root.Path() + "///");
    EXPECT_EQ(XP::DeviceRoot::Resolve("/srv/x"), root.Path() + "/srv/x");
}

TEST(FileTest, CreateWriteReadSeekAndMissingFile)
{
    TestSupport::TempRoot root;
    const std::string path = XP::DeviceRoot::Resolve("/var/config/file.bin");
    // The parent directory must exist before a file can be created in it.
    ASSERT_TRUE(XP::CFs::MkDir(XP::DeviceRoot::Resolve("/var/config")));
    XP::CFile out(path, XP::CFile::MODE_CREATE_WRITE);
    ASSERT_TRUE(out.Open());
    EXPECT_EQ(out.Write("hello world", 11), 11);
    EXPECT_TRUE(out.Flush());
    out.Close();

    XP::CFile in(path, XP::CFile::MODE_READ);
    ASSERT_TRUE(in.Open());
    EXPECT_EQ(in.GetSize(), 11);
    // Seek returns the new position. From 6, a Read into a 16-byte slice returns only the 5 bytes
    // left, "world".
    EXPECT_EQ(in.Seek(6), 6);
    XP::CByteSlice slice(16);
    EXPECT_EQ(in.Read(slice), 5);
    EXPECT_EQ(std::memcmp(slice.Data(), "world", 5), 0);

    XP::CFile missing(XP::DeviceRoot::Resolve("/nope"), XP::CFile::MODE_READ);
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.IsValid());
    // A file that never opened reports -1 from Read.
    EXPECT_EQ(missing.Read(slice), -1);
}

TEST(MappedMemTest, MapsSparseFileAtHighOffsetAndRefusesBeyondEnd)
{
    TestSupport::TempRoot root;
    const uint64_t offset = 0x880000000ull - 0x2000; // above 4 GiB, as the logic's windows are
    // The sparse file ends exactly 0x2000 bytes after offset, so only the last 8 KiB are there to
    // map.
    const std::string mem = root.MakeSparseFile("/dev/mem", 0x880000000ull);
    XP::CMappedMem window;
    // The window starts 0x10 past offset, so reg[1], at byte 4 of the window, is file byte offset
    // plus 0x14: the word the second mapping reads.
    ASSERT_TRUE(window.MapFile(mem, 0x1000, offset + 0x10));
    auto* reg = reinterpret_cast<volatile uint32_t*>(window.GetPointer());
    reg[1] = 0xDEADBEEF;
    XP::CMappedMem again;
    ASSERT_TRUE(again.MapFile(mem, 0x1000, offset));
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(again.GetPointer() + 0x14), 0xDEADBEEFu);

    XP::CMappedMem beyond;
    // 0x4000 bytes from offset would run past the 0x2000 bytes left in the file, so the map is
    // refused and leaves no pointer.
    EXPECT_FALSE(beyond.MapFile(mem, 0x4000, offset));
    EXPECT_FALSE(beyond.IsValid());
    EXPECT_EQ(beyond.GetPointer(), nullptr);
    XP::CMappedMem missing;
    EXPECT_FALSE(missing.MapFile(root("/dev/none"), 0x1000, 0));
}

TEST(FsTest, DirectoryListingAndNameHelpers)
{
    TestSupport::TempRoot root;
    root.WriteFile("/srv/lontium/a.hex", "x");
    root.WriteFile("/srv/lontium/b.hex", "y");
    root.MkDir("/srv/lontium/osd");
    XP::CDirectory dir;
    ASSERT_TRUE(dir.Open(root("/srv/lontium")));
    std::set<std::string> files;
    // An empty name ends the listing. The osd subdirectory is not returned, only the two files.
    for (auto f = dir.GetNextFile(); !f.empty(); f = dir.GetNextFile()) {
        files.insert(f);
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.hex", "b.hex"}));
    XP::CDirectory none;
    EXPECT_FALSE(none.Open(root("/srv/missing")));
    // A directory that failed to open yields an empty name.
    EXPECT_EQ(none.GetNextEntry(), "");

    // Repeated slashes and . vanish, .. removes c, and the trailing slash is dropped.
    EXPECT_EQ(XP::CFs::NormalizeFilename("/a//b/./c/../d/"), "/a/b/d");
    // A .. at the top stays at the root.
    EXPECT_EQ(XP::CFs::NormalizeFilename("/../etc"), "/etc");
    EXPECT_EQ(XP::CFs::NormalizeFilename("/var/config/access/caCert//./x.pem", "c"), "/var/config/access/caCert/x.pem");
    EXPECT_EQ(XP::CFs::NormalizeFilename("/var/config/access/caCert/..", "c"), "/var/config/access");
    // Only the last extension of the last component is removed; a dot in a directory name or a
    // leading dot is left alone.
    EXPECT_EQ(XP::CFs::RemoveExtension("dir.d/file.tar.gz"), "dir.d/file.tar");
    EXPECT_EQ(XP::CFs::RemoveExtension("dir.d/file"), "dir.d/file");
    EXPECT_EQ(XP::CFs::RemoveExtension(".hidden"), ".hidden");
    EXPECT_TRUE(XP::CFs::MoveFile(root("/srv/lontium/a.hex"), root("/srv/c.hex")));
    EXPECT_TRUE(XP::CFs::FsNodeExists(root("/srv/c.hex")));
    EXPECT_TRUE(XP::CFs::DelFile(root("/srv/c.hex")));
    // A second delete of the same file fails.
    EXPECT_FALSE(XP::CFs::DelFile(root("/srv/c.hex")));
}

TEST(EnvBlockTest, KeyValueFile)
{
    TestSupport::TempRoot root;
    // Comment lines, blank lines and lines without '=' are skipped; spaces around '=' and the
    // quotes around a value are removed.
    root.WriteFile("/rfs/active/etc/version", "# unit\nproductId = R-KTX-4\nversion=\"1.2.3\"\nbroken line\n\n");
    XP::CEnvBlock env(root("/rfs/active/etc/version"));
    EXPECT_TRUE(env.IsValid());
    EXPECT_EQ(env.GetValue("productId"), "R-KTX-4");
    EXPECT_EQ(env.GetValue("version"), "1.2.3");
    EXPECT_EQ(env.GetValue("missing", "dflt"), "dflt");
    XP::CEnvBlock missing(root("/nope"));
    EXPECT_FALSE(missing.IsValid());
    // A missing file makes the block invalid, and every lookup returns its default.
    EXPECT_EQ(missing.GetValue("productId", "none"), "none");
}

TEST(TarBallTest, ReadsArchiveMadeBySystemTar)
{
    TestSupport::TempRoot root;
    root.WriteFile("/pkg/version", "version=2.0\n");
    root.WriteFile("/pkg/md5s", "abc  image.ub\n");
    const std::string archive = root("/upload.tgz");
    // tar must be linked into the root before CProgramRunner may run it there.
    ASSERT_TRUE(root.LinkHostProgram("tar"));
    ASSERT_EQ(XP::CProgramRunner::Run({"tar", "-czf", archive, "-C", root("/pkg"), "./version", "./md5s"}), 0);
    XP::CTarBall tar(archive);
    ASSERT_TRUE(tar.IsFileOk());
    // Entries are stored as ./version and ./md5s, and Find matches them with or without the ./
    // prefix. image.ub is only named inside md5s and is not an entry.
    EXPECT_TRUE(tar.Find("version"));
    EXPECT_TRUE(tar.Find("./md5s"));
    EXPECT_FALSE(tar.Find("image.ub"));
    std::string contents;
    ASSERT_TRUE(tar.ReadEntry("version", contents));
    EXPECT_EQ(contents, "version=2.0\n");
    // A bound the entry fits reads it; one byte less refuses it and leaves nothing behind.
    EXPECT_TRUE(tar.ReadEntry("version", contents, 12));
    EXPECT_FALSE(tar.ReadEntry("version", contents, 11));
    EXPECT_TRUE(contents.empty());

    root.WriteFile("/junk.tgz", "not an archive");
    // Neither a plain text file nor a missing file passes as an archive.
    EXPECT_FALSE(XP::CTarBall(root("/junk.tgz")).IsFileOk());
    EXPECT_FALSE(XP::CTarBall(root("/missing.tgz")).IsFileOk());
}

TEST(ProgramRunnerTest, ArgumentsArriveUninterpreted)
{
    TestSupport::TempRoot root;
    // The recording program writes each argument on its own line of /tmp/reboot.sh.calls, then --,
    // and exits with the given status.
    root.MakeRecordingProgram("/usr/sbin/reboot.sh", 0);
    const std::string hostile = "a b; rm -rf / $(echo x) 'q' \"d\"";
    EXPECT_EQ(XP::CProgramRunner::Run({"/usr/sbin/reboot.sh", hostile, "second"}), 0);
    // Spaces, quotes, ; and $( ) arrive as one unchanged argument, so no shell splits or expands
    // it.
    EXPECT_EQ(root.ReadFile("/tmp/reboot.sh.calls"), hostile + "\nsecond\n--\n");
}

TEST(ProgramRunnerTest, BareNameFindsStandInUnderRootAndReportsStatus)
{
    TestSupport::TempRoot root;
    root.MakeRecordingProgram("/bin/sync", 3);
    // A bare name is found under the root's /bin, and the program's exit status of 3 is returned.
    EXPECT_EQ(XP::CProgramRunner::Run({"sync"}), 3);
    EXPECT_EQ(root.ReadFile("/tmp/sync.calls"), "--\n");
    EXPECT_EQ(XP::CProgramRunner::Run({"/usr/sbin/definitely-missing"}), XP::CProgramRunner::NOT_STARTED);
    // An empty argument list starts nothing.
    EXPECT_EQ(XP::CProgramRunner::Run({}), XP::CProgramRunner::NOT_STARTED);
    std::string output;
    ASSERT_TRUE(root.LinkHostProgram("echo"));
    // Standard output is collected into output when a string is passed.
    EXPECT_EQ(XP::CProgramRunner::Run({"echo", "-n", "x y"}, &output), 0);
    EXPECT_EQ(output, "x y");
    // A background start is refused while the script does not yet exist under the root.
    EXPECT_TRUE(XP::CProgramRunner::RunInBackground({"/usr/sbin/reboot.sh"}) == false);
    root.MakeRecordingProgram("/usr/sbin/reboot.sh", 0);
    EXPECT_TRUE(XP::CProgramRunner::RunInBackground({"/usr/sbin/reboot.sh", "bg"}));
    // The detached program still has to read its script before the root goes away.
    for (int i = 0; i < 500 && root.ReadFile("/tmp/reboot.sh.calls") != "bg\n--\n"; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(root.ReadFile("/tmp/reboot.sh.calls"), "bg\n--\n");
}

TEST(SliceTest, SharesOwnerAndRefusesOutOfRangeViews)
{
    XP::CByteSlice none;
    // A default slice has no buffer and a null data pointer.
    EXPECT_FALSE(none.HasBuffer());
    EXPECT_EQ(none.Data(), nullptr);
    XP::CByteSlice owner(8);
    XP::CByteSlice view = owner.SubSlice(2, 4);
    // The view's byte 0 is byte 2 of the owner.
    view[0] = 0x55;
    EXPECT_EQ(owner[2], 0x55);
    // Offset 6 plus length 4 runs past the 8-byte owner, so the view is empty.
    EXPECT_FALSE(owner.SubSlice(6, 4).HasBuffer());
    XP::CByteSlice copy = view;
    owner = XP::CByteSlice();
    EXPECT_EQ(copy[0], 0x55); // the view keeps the buffer alive
}

// Under a simulated root a program without a stand-in there is refused, even though the host
// has it; what a test links in on purpose runs.
TEST(ProgramRunnerTest, SimulatedRootRunsOnlyItsOwnPrograms)
{
    TestSupport::TempRoot root;
    TestSupport::LogCapture log("sw.xp.programrunner");
    // Absolute, bare, relative and .. forms of the same host program all count as absent under the
    // root.
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"/bin/true"}, {"/usr/bin/true"}, {"true"}, {"./true"}, {"bin/true"},
             {"/../../../../../../usr/bin/true"}, {"/usr/bin/../bin/true"}}) {
        EXPECT_EQ(XP::CProgramRunner::Run(argv), XP::CProgramRunner::NOT_STARTED) << argv[0];
        EXPECT_FALSE(XP::CProgramRunner::RunInBackground(argv)) << argv[0];
        EXPECT_EQ(XP::CProgramRunner::ResolveProgram(argv[0]), "") << argv[0];
    }
    // The refusal is logged with both the program and the root.
    EXPECT_TRUE(log.Contains("no stand-in for [/bin/true] under " + root.Path()));

    ASSERT_TRUE(root.LinkHostProgram("true"));
    // After linking, the bare name and /usr/bin/true run, while /bin/true is still refused.
    EXPECT_EQ(XP::CProgramRunner::Run({"true"}), 0);
    EXPECT_EQ(XP::CProgramRunner::Run({"/usr/bin/true"}), 0);
    EXPECT_EQ(XP::CProgramRunner::Run({"/bin/true"}), XP::CProgramRunner::NOT_STARTED);
}

// On a unit the host is the device: absolute paths and PATH are used as they are.
TEST(ProgramRunnerTest, RealRootRunsHostPrograms)
{
    // Saved here and restored below, so later tests keep the root they expect.
    const std::string previous = XP::DeviceRoot::Get();
    XP::DeviceRoot::Set("/");
    EXPECT_EQ(XP::CProgramRunner::Run({"true"}), 0);
    // The exit status 1 of /bin/false is passed back.
    EXPECT_EQ(XP::CProgramRunner::Run({"/bin/false"}), 1);
    XP::DeviceRoot::Set(previous);
}

} // namespace

} // namespace FilesTestFile
