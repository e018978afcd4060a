/*
 * Writes a whole file and syncs it, and syncs a directory, for a caller that renames the written
 * file into place between the two calls. On every failure after the open, WriteSynced closes the
 * descriptor and unlinks the path, so no partial file is left.
 */
#include "csf/internal/SyncedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CSF::internal {

bool WriteSynced(const std::string& path, const std::string& text, mode_t mode, bool exactMode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    if (exactMode && ::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done; EINTR is retried without
    // counting anything.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const bool ok = ::fsync(fd) == 0;
    // close is attempted even after a failed fsync, so the descriptor is never leaked.
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool SyncDir(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace CSF::internal
