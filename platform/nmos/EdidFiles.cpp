/*
 * Validates EDID bytes block by block and moves whole files in and out of folders with plain POSIX
 * calls. Write reaches the target only through a uniquely named temporary file created relative to
 * an open folder descriptor, then renamed over the name, so readers see either the old file or the
 * new one. Read and Remove resolve their path first, then open, check and read it or unlink it,
 * turning errno into a Read_e result or a reason text. Nothing is kept between calls except the
 * counter behind temporary names.
 */
#include "nmos/EdidFiles.h"

#include "xp/DeviceRoot.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace Nmos::EdidFiles {

namespace {

const unsigned char HEADER[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Owner read and write, everyone else read only, before the process umask applies.
const mode_t FILE_MODE = 0644;
// An index into the EDID bytes, not a count.
const size_t EXTENSION_COUNT = 126; // byte of the first block

std::string Reason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Rejects empty text, ".", "..", any slash and any embedded NUL, so openat and renameat stay
// inside the folder dirFd names.
bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Loops over short writes and retries on EINTR; an error or a write of zero bytes returns false,
// with errno set by the failing call.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A name no other writer in this process or another one picks at the same moment.
std::string TemporaryName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

} // namespace

std::string Check(const std::string& bytes)
{
    // The checks run in this order and the first failure is returned; 256 bytes pass this test as
    // two blocks, 200 bytes do not.
    if (bytes.empty() || bytes.size() % BLOCK_SIZE != 0) {
        return "an EDID is made of whole blocks of 128 bytes, not " + std::to_string(bytes.size()) + " bytes";
    }
    if (bytes.size() > MAX_SIZE) {
        return "an EDID has at most 512 bytes, not " + std::to_string(bytes.size());
    }
    if (std::memcmp(bytes.data(), HEADER, sizeof(HEADER)) != 0) {
        return "the EDID header is wrong";
    }
    // The cast keeps counts above 127 from turning negative; with 256 bytes this byte must be 1.
    const size_t extensions = static_cast<unsigned char>(bytes[EXTENSION_COUNT]);
    if (bytes.size() / BLOCK_SIZE != extensions + 1) {
        return "the EDID announces " + std::to_string(extensions) + " extension blocks but has " +
               std::to_string(bytes.size() / BLOCK_SIZE - 1);
    }
    // Each block's 128 bytes must sum to a multiple of 256.
    for (size_t block = 0; block < bytes.size() / BLOCK_SIZE; ++block) {
        unsigned sum = 0;
        for (size_t i = 0; i < BLOCK_SIZE; ++i) {
            sum += static_cast<unsigned char>(bytes[block * BLOCK_SIZE + i]);
        }
        if (sum % 256 != 0) {
            return "the checksum of EDID block " + std::to_string(block) + " is wrong";
        }
    }
    return "";
}

std::string Join(const std::string& folder, const std::string& name)
{
    // An empty folder yields the bare name.
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

bool Write(const std::string& folder, const std::string& name, const std::string& bytes, std::string* why)
{
    if (!PlainName(name)) {
        *why = "no plain file name: " + name;
        return false;
    }
    const std::string directory = XP::DeviceRoot::Resolve(folder);
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *why = Reason(("cannot open the folder " + directory).c_str(), errno);
        return false;
    }
    const std::string temporary = TemporaryName(name);
    // O_EXCL fails rather than reuse an existing file, and O_NOFOLLOW refuses a link at that name.
    const int fd = ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        *why = Reason(("cannot create a file in " + directory).c_str(), errno);
        ::close(dirFd);
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it, so the reason names the write or sync
    // failure.
    int error = errno;
    // close runs even after a failed write, and a failed close also fails the call.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces the target only after the data is synced, so a failure before it leaves
    // the old file whole.
    if (ok && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // Removing the temporary file on every failure keeps the folder as it was.
    if (!ok) {
        (void)::unlinkat(dirFd, temporary.c_str(), 0);
        *why = Reason(("cannot write " + Join(directory, name)).c_str(), error);
        ::close(dirFd);
        return false;
    }
    // The new name lasts only once its folder is synced too.
    (void)::fsync(dirFd);
    ::close(dirFd);
    return true;
}

Read_e Read(const std::string& path, size_t maxSize, std::string* bytes)
{
    const std::string file = XP::DeviceRoot::Resolve(path);
    // O_NONBLOCK keeps open from waiting on a FIFO; O_NOFOLLOW makes a link fail with ELOOP, which
    // counts as no file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? READ_NONE : READ_FAILED;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return READ_NONE;
    }
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        ::close(fd);
        return READ_FAILED;
    }
    bytes->assign(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    // A file that shrinks while being read stops at its end; the buffer is cut to what arrived and
    // the result is still READ_OK.
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes->resize(done);
    return READ_OK;
}

bool Remove(const std::string& path, std::string* why)
{
    const std::string file = XP::DeviceRoot::Resolve(path);
    // A file that is already gone counts as removed.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        *why = Reason(("cannot remove " + file).c_str(), errno);
        return false;
    }
    return true;
}

} // namespace Nmos::EdidFiles
