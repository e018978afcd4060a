/*
 * Sets up a simulated unit on the parameter server fixture's temporary root. The constructor
 * writes a running system behind a relative "/rfs/active" link, links host tools, puts recording
 * programs in place, creates "/mnt/upload", and only then sets the board id and unit mode
 * parameters. Upload drives the updater purely through its parameter row, while ActiveTarget,
 * Calls and List read results back from the root.
 */
#include "support/FirmwareUnit.h"

#include "core/PlatformConstants.h"
#include "csf/COid.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

const CSF::COid& UploadRow()
{
    // Built once on first use and shared by every upload write and status read.
    static const CSF::COid row = CSF::COid::Str2Oid("ImageUpdate", false);
    return row;
}

} // namespace

// m_Csf is the only member and is initialised first, so Root() is valid in the constructor body.
FirmwareUnit::FirmwareUnit(const std::string& productId, const std::string& boardId, bool listen)
    : m_Csf(ProductDefinitions(), listen)
{
    BuildRunningSystem(productId);
    // A failed link adds a test failure naming the tool and setup continues.
    for (const char* tool : {"tar", "cp", "ln", "rm", "md5sum"}) {
        EXPECT_TRUE(Root().LinkHostProgram(tool)) << tool;
    }
    // tar unpacks .tgz through gzip, which it finds in PATH itself.
    Root().MakeRecordingProgram("/usr/bin/sync");
    Root().MakeRecordingProgram("/usr/sbin/reboot.sh");
    Root().MakeRecordingProgram("/usr/bin/systemctl");
    Root().MakeRecordingProgram("/usr/sbin/rtcwake");
    Root().MkDir("/mnt/upload");
    // The parameters are set after the root is complete.
    auto& engine = m_Csf.Engine();
    (void)engine.UpdateVar("hardwareName", CSF::COid(".1"), boardId);
    (void)engine.UpdateVar("unitMode", CSF::COid(".0"), "2");
}

void FirmwareUnit::BuildRunningSystem(const std::string& productId)
{
    // The running system lives under /rfs, beside the target of the "active" link.
    const std::string dir = std::string("/rfs/") + RUNNING_DIR;
    Root().WriteFile(dir + "/etc/version", "version=" + std::string(RUNNING_VERSION) + "\nproductId=" + productId +
                                               "\nsollwindDir=" + RUNNING_DIR + "\n");
    Root().WriteFile(dir + "/bin/app", "application 1.0.0\n");
    Root().WriteFile(dir + "/var/config/save/Unit.0", "{\"unitName\": \"kept\"}\n");
    Root().WriteFile(dir + "/boot/vesk_transmit.bit", "transmitter logic 1.0.0\n");
    Root().WriteFile(dir + "/boot/vesk_receive.bit", "receiver logic 1.0.0\n");
    // Both links are relative, so they resolve inside the temporary root instead of on the host.
    fs::create_symlink("vesk_transmit.bit", Root()(dir + "/boot/system.bit"));
    fs::create_symlink(RUNNING_DIR, Root()("/rfs/active"));
    // The unit information carries the same product id as the running version file.
    Root().WriteFile(UNIT_INFO_FILE, "{\"Unit\": {\"ProductID\": \"" + productId + "\"}}");
}

std::string FirmwareUnit::Upload(const std::string& hostFile, const std::string& sentName)
{
    const std::string name = fs::path(hostFile).filename().string();
    const std::string devicePath = "/mnt/upload/" + name;
    // Copying is skipped when the host file already is that device path, since copying a file onto
    // itself fails.
    if (fs::absolute(hostFile) != fs::path(Root()(devicePath))) {
        fs::copy_file(hostFile, Root()(devicePath), fs::copy_options::overwrite_existing);
    }
    auto& engine = m_Csf.Engine();
    (void)engine.UpdateVar("uploadFileStatus", UploadRow(), "2", false, CSF::CParam(), false);
    (void)engine.UpdateVar("uploadFilePath", UploadRow(), devicePath);
    (void)engine.UpdateVar("uploadFileName", UploadRow(), sentName);
    (void)engine.UpdateVar("uploadProcessFile", UploadRow(), "0", false, CSF::CParam(), false);
    (void)engine.UpdateVar("uploadProcessFile", UploadRow(), "1");
    // Reads the row's status right after that write.
    return UploadStatus();
}

std::string FirmwareUnit::UploadStatus()
{
    return m_Csf.Engine().GetVar("csf.server", "uploadFileStatus", UploadRow(), true).Val().ToString();
}

std::string FirmwareUnit::ActiveTarget() const
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(Root()("/rfs/active"), ec);
    // A missing path or one that is no link gives "".
    return ec ? std::string() : target.string();
}

std::vector<std::string> FirmwareUnit::Calls(const std::string& program) const
{
    std::vector<std::string> calls;
    std::ifstream in(Root()("/tmp/" + program + ".calls"));
    std::string line;
    std::string call;
    while (std::getline(in, line)) {
        // A "--" line ends one call; a last call without a closing "--" is dropped.
        if (line == "--") {
            calls.push_back(call);
            call.clear();
            continue;
        }
        // Lines of one call are joined by single spaces, so an argument that itself contains a
        // space cannot be told apart.
        call += (call.empty() ? "" : " ") + line;
    }
    return calls;
}

void FirmwareUnit::ReplaceWithRecorder(const std::string& absolute, int exitStatus) const
{
    std::error_code ec;
    // remove unlinks a linked host tool instead of writing through it to the host binary; a
    // missing file is ignored.
    fs::remove(Root()(absolute), ec);
    Root().MakeRecordingProgram(absolute, exitStatus);
}

std::vector<std::string> FirmwareUnit::List(const std::string& absoluteDir) const
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing directory leaves the list empty; the sort makes results independent of directory
    // order.
    for (const auto& entry : fs::directory_iterator(Root()(absoluteDir), ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace TestSupport
