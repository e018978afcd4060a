/*
 * Wraps POSIX calls and std::filesystem to delete, probe, create and move paths, plus two lexical
 * string helpers that never touch the disk. Every method is static and keeps no state; the
 * file-system ones report failure as false instead of throwing, and most reject an empty path
 * before any system call.
 */
#include "xp/CFs.h"

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace XP {

bool CFs::DelFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool CFs::FsNodeExists(const std::string& path)
{
    struct stat st{};
    // lstat does not follow a final symlink, so a dangling link still counts as existing.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool CFs::MkDir(const std::string& path, int mode)
{
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    // Succeeds without error when the directory already exists; the error_code form never throws.
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return false;
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    // The chmod above sets the mode on the last component only and its result is ignored, so the
    // answer rests on a directory being there now.
    return std::filesystem::is_directory(path, ec);
}

bool CFs::MoveFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    // EXDEV means the two paths are on different file systems; any other rename error is final.
    if (errno != EXDEV) {
        return false;
    }
    std::error_code ec;
    // Overwrites any existing target; if the later unlink fails, false is returned while the copy
    // stays.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        return false;
    }
    return ::unlink(from.c_str()) == 0;
}

// Example: "a//./b/../../.." gives "..", and "/../x" gives "/x", since ".." at the top of an
// absolute path is dropped.
std::string CFs::NormalizeFilename(const std::string& path)
{
    if (path.empty()) {
        return path;
    }
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) {
            out += '/';
        }
        out += parts[i];
    }
    // A relative path that cancels out entirely, such as "a/..", yields ".".
    return out.empty() ? std::string(1, '.') : out;
}

std::string CFs::NormalizeFilename(const std::string& path, const char*)
{
    return NormalizeFilename(path);
}

std::string CFs::RemoveExtension(const std::string& path)
{
    // Examples: ".bashrc" and "a/.hidden" stay whole, since a leading dot is not an extension, and
    // "dir.d/file" stays whole because the dot is before the last slash.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return path;
    }
    return path.substr(0, dot);
}

} // namespace XP
