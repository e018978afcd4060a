/*
 * Maps EDID names to .bin files and moves image bytes between those files and memory. FileInFolder
 * rejects names that could leave the folder, and NameOf turns a path back into a name. ReadImage
 * and WriteImage resolve a device path and open it with O_NOFOLLOW, so a symbolic link as the last
 * component is refused.
 */
#include "video/EdidFiles.h"

#include "xp/CFile.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"

#include <fcntl.h>

namespace EdidFiles {

namespace {

// The largest image is two 128-byte blocks.
constexpr size_t READ_LIMIT = 257;

} // namespace

std::string NameOf(const std::string& fileName)
{
    const size_t slash = fileName.rfind('/');
    const std::string last = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return XP::CFs::RemoveExtension(last);
}

std::string FileInFolder(const std::string& folder, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return "";
    }
    // Example: folder "/srv/edid/upload/" and name "tv" give "/srv/edid/upload/tv.bin". The checks
    // below require the result to start with the folder and hold no further '/'.
    const std::string target = XP::CFs::NormalizeFilename(folder + name + ".bin", "c");
    if (target.size() <= folder.size() || target.compare(0, folder.size(), folder) != 0 ||
        target.find('/', folder.size()) != std::string::npos) {
        return "";
    }
    return target;
}

std::vector<unsigned char> ReadImage(const std::string& devicePath, bool* opened)
{
    std::vector<unsigned char> bytes;
    XP::CFile file(XP::DeviceRoot::Resolve(devicePath), XP::CFile::MODE_READ, 0, O_NOFOLLOW);
    // An empty path counts as not opened.
    const bool ok = !devicePath.empty() && file.Open();
    if (opened != nullptr) {
        *opened = ok;
    }
    if (!ok) {
        return bytes;
    }
    bytes.resize(READ_LIMIT);
    size_t filled = 0;
    // Loops because a read may return fewer bytes than asked. A zero or failed read ends the loop,
    // keeping what was read so far.
    while (filled < bytes.size()) {
        const ssize_t n = file.Read(bytes.data() + filled, bytes.size() - filled);
        if (n <= 0) {
            break;
        }
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

bool WriteImage(const std::string& devicePath, const std::vector<unsigned char>& bytes)
{
    XP::CFile file(XP::DeviceRoot::Resolve(devicePath), XP::CFile::MODE_CREATE_WRITE, 0644, O_NOFOLLOW);
    if (!file.Open()) {
        return false;
    }
    const ssize_t written = file.Write(bytes.data(), bytes.size());
    // A short write or a failed flush is a failure.
    return written == static_cast<ssize_t>(bytes.size()) && file.Flush();
}

} // namespace EdidFiles
