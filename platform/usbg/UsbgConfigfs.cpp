/*
 * Provides the file-system implementation of UsbgConfigfs and the switch to an installed fake.
 * Each call resolves the kernel-style path through XP::DeviceRoot and makes its POSIX calls,
 * answering 0 or a negative errno. When the root is simulated rather than real, MakeDir creates
 * missing parents and RemoveDir clears plain files and empty subdirectories first, doing what
 * configfs does by itself. Get hands out the installed implementation if there is one, else a
 * static FileSystemConfigfs.
 */
#include "usbg/UsbgConfigfs.h"

#include "xp/DeviceRoot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int ErrnoResult()
{
    // A failure with errno 0 would otherwise read as success; -EIO makes sure a failing call never
    // answers 0.
    return errno != 0 ? -errno : -EIO;
}

// Configfs drops a directory's attributes and its empty default groups with it; on a simulated
// root those are plain files and directories, so they are removed first. A directory or link
// made by the caller keeps the rmdir failing, as configfs does.
void RemovePlainContents(const std::string& dir)
{
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat does not follow a link; a link is neither a regular file nor a directory here, so
        // it is left and keeps the rmdir failing.
        if (name == "." || name == ".." || ::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            (void)::unlink(path.c_str());
        } else if (S_ISDIR(info.st_mode)) {
            (void)::rmdir(path.c_str());
        }
    }
    ::closedir(stream);
}

// Configfs makes a gadget's and a configuration's default groups with them; a simulated root
// makes them on first use.
int MakeParents(const std::string& path)
{
    // Recurses up until an existing ancestor: for "/r/a/b/c" with only "/r" present, "/r/a" is
    // made, then "/r/a/b"; a path with no slash or only a leading one needs nothing.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return 0;
    }
    const std::string parent = path.substr(0, slash);
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0) {
        return 0;
    }
    const int result = MakeParents(parent);
    // EEXIST is accepted for a parent that appears between stat and mkdir; errno is read only
    // after a failed mkdir, because of the short-circuit.
    return result != 0 || ::mkdir(parent.c_str(), 0755) == 0 || errno == EEXIST ? result : ErrnoResult();
}

UsbgConfigfs::EntryKind_e KindOf(const std::string& path)
{
    struct stat info {};
    // An entry that vanished or cannot be stat'ed is reported as an attribute.
    if (::lstat(path.c_str(), &info) != 0) {
        return UsbgConfigfs::ENTRY_ATTRIBUTE;
    }
    if (S_ISLNK(info.st_mode)) {
        return UsbgConfigfs::ENTRY_LINK;
    }
    return S_ISDIR(info.st_mode) ? UsbgConfigfs::ENTRY_DIRECTORY : UsbgConfigfs::ENTRY_ATTRIBUTE;
}

class FileSystemConfigfs : public UsbgConfigfs {
public:
    int MakeDir(const std::string& path) override
    {
        const std::string resolved = XP::DeviceRoot::Resolve(path);
        // On the real root no parent is made, so a missing parent fails as configfs would.
        if (!XP::DeviceRoot::IsRealRoot() && MakeParents(resolved) != 0) {
            return ErrnoResult();
        }
        return ::mkdir(resolved.c_str(), 0755) == 0 ? 0 : ErrnoResult();
    }

    int RemoveDir(const std::string& path) override
    {
        const std::string resolved = XP::DeviceRoot::Resolve(path);
        if (!XP::DeviceRoot::IsRealRoot()) {
            RemovePlainContents(resolved);
        }
        return ::rmdir(resolved.c_str()) == 0 ? 0 : ErrnoResult();
    }

    int ReadAttribute(const std::string& path, std::string& value) override
    {
        const int fd = ::open(XP::DeviceRoot::Resolve(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return ErrnoResult();
        }
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
        // The result is taken before close, so close cannot change the errno reported; value stays
        // untouched on failure.
        const int result = got < 0 ? ErrnoResult() : 0;
        ::close(fd);
        if (result == 0) {
            value = text;
        }
        return result;
    }

    int WriteAttribute(const std::string& path, const std::string& value) override
    {
        // O_CREAT only serves a simulated root, where attributes are plain files; configfs
        // refuses to create files, so a wrong name still fails on a unit.
        const int flags = O_WRONLY | O_CLOEXEC | (XP::DeviceRoot::IsRealRoot() ? 0 : O_CREAT | O_TRUNC);
        const int fd = ::open(XP::DeviceRoot::Resolve(path).c_str(), flags, 0644);
        if (fd < 0) {
            return ErrnoResult();
        }
        const ssize_t written = ::write(fd, value.data(), value.size());
        // A short write counts as -EIO, as configfs takes a value in one write.
        const int result = written < 0 ? ErrnoResult() : (static_cast<size_t>(written) == value.size() ? 0 : -EIO);
        ::close(fd);
        return result;
    }

    int MakeLink(const std::string& target, const std::string& link) override
    {
        const std::string resolvedTarget = XP::DeviceRoot::Resolve(target);
        // The target is resolved too, so on a simulated root the link points inside the simulated
        // tree.
        return ::symlink(resolvedTarget.c_str(), XP::DeviceRoot::Resolve(link).c_str()) == 0 ? 0 : ErrnoResult();
    }

    int RemoveLink(const std::string& path) override
    {
        return ::unlink(XP::DeviceRoot::Resolve(path).c_str()) == 0 ? 0 : ErrnoResult();
    }

    int List(const std::string& dir, std::vector<Entry_t>& entries) override
    {
        const std::string resolved = XP::DeviceRoot::Resolve(dir);
        DIR* stream = ::opendir(resolved.c_str());
        if (stream == nullptr) {
            return ErrnoResult();
        }
        std::vector<Entry_t> found;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                found.push_back({name, KindOf(resolved + "/" + name)});
            }
        }
        ::closedir(stream);
        // Sorting gives callers (gadget order, default UDC) name order whatever order readdir
        // returns.
        std::sort(found.begin(), found.end(), [](const Entry_t& a, const Entry_t& b) { return a.name < b.name; });
        entries = std::move(found);
        return 0;
    }
};

// Null means no fake is installed; the atomic lets Install and Get run on different threads.
std::atomic<UsbgConfigfs*> g_Installed{nullptr};

} // namespace

UsbgConfigfs& UsbgConfigfs::Get()
{
    // Built on first call; C++ makes that initialization thread-safe.
    static FileSystemConfigfs fileSystem;
    UsbgConfigfs* installed = g_Installed.load();
    return installed != nullptr ? *installed : fileSystem;
}

UsbgConfigfs* UsbgConfigfs::Install(UsbgConfigfs* configfs)
{
    // The exchange swaps and returns the previous implementation in one step.
    return g_Installed.exchange(configfs);
}
