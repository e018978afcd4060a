/*
 * Creates a unique directory under TMPDIR (or /tmp) with mkdtemp, installs it as the process-wide
 * device root, and on destruction restores the root that was active before, then deletes the tree.
 * Every file helper maps an absolute path into the root through operator(), so "/etc/x" lands at
 * "<root>/etc/x". WriteFile underlies MakeSparseFile and MakeRecordingProgram.
 */
#include "support/TempRoot.h"

#include "xp/DeviceRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

// m_Previous is captured in the initializer, before Set replaces the root.
TempRoot::TempRoot() : m_Previous(XP::DeviceRoot::Get())
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sollwind-root-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, hence pattern.data(); failure throws, so no object
    // exists without its directory.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary root");
    }
    m_Path = pattern;
    XP::DeviceRoot::Set(m_Path);
}

TempRoot::~TempRoot()
{
    XP::DeviceRoot::Set(m_Previous);
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing inside the destructor.
    std::filesystem::remove_all(m_Path, ec);
}

std::string TempRoot::WriteFile(const std::string& absolute, const std::string& contents) const
{
    const std::string path = (*this)(absolute);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A host program linked into the root must be replaced, never written through: writing
    // through the link would overwrite the machine's own tool.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path))) {
        ::unlink(path.c_str());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return path;
}

std::string TempRoot::ReadFile(const std::string& absolute) const
{
    std::ifstream in((*this)(absolute), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempRoot::Exists(const std::string& absolute) const
{
    struct stat st{};
    // lstat counts a dangling symlink, such as a linked host program, as existing.
    return ::lstat((*this)(absolute).c_str(), &st) == 0;
}

void TempRoot::MkDir(const std::string& absolute) const
{
    std::filesystem::create_directories((*this)(absolute));
}

std::string TempRoot::MakeSparseFile(const std::string& absolute, uint64_t size) const
{
    const std::string path = WriteFile(absolute, "");
    // Extending the empty file with truncate writes no data, so a large simulated /dev/mem needs
    // no disk blocks for its contents.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot size " + path);
    }
    return path;
}

std::string TempRoot::MakeRecordingProgram(const std::string& absolute, int exitStatus) const
{
    const std::string name = std::filesystem::path(absolute).filename().string();
    // The call log lives inside the root and is named only after the file name: "/usr/sbin/reboot"
    // logs to "<root>/tmp/reboot.calls".
    const std::string log = (*this)("/tmp/" + name + ".calls");
    std::filesystem::create_directories((*this)("/tmp"));
    // Each run appends one line per argument and then "--": a call with "a b" followed by a call
    // with no arguments leaves the lines a, b, --, --.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log +
                               "'\necho -- >> '" + log + "'\nexit " + std::to_string(exitStatus) + "\n";
    const std::string path = WriteFile(absolute, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

bool TempRoot::LinkHostProgram(const std::string& name) const
{
    const char* pathEnv = std::getenv("PATH");
    // With PATH unset, a fixed standard list is searched.
    std::stringstream dirs(pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string host = dir + "/" + name;
        // Empty and relative PATH entries are skipped; the first directory holding an executable
        // of that name wins.
        if (dir.empty() || dir.front() != '/' || ::access(host.c_str(), X_OK) != 0) {
            continue;
        }
        MkDir("/usr/bin");
        // Any existing entry is unlinked first so that symlink also succeeds on a repeated call.
        const std::string link = (*this)("/usr/bin/" + name);
        ::unlink(link.c_str());
        return ::symlink(host.c_str(), link.c_str()) == 0;
    }
    return false;
}

} // namespace TestSupport
