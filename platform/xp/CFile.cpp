/*
 * Wraps a POSIX descriptor opened from a stored path, mode, permission bits and extra flags; Open
 * with no arguments reopens from the stored ones. Read and Write loop over the system calls until
 * the whole length is done, retry on EINTR, and report partial progress rather than an error.
 */
#include "xp/CFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XP {

CFile::CFile(std::string path, int mode, int access, int flag)
    : m_Path(std::move(path)), m_Mode(mode), m_Access(access), m_Flag(flag)
{
}

CFile::~CFile()
{
    Close();
}

bool CFile::Open(const std::string& path, int mode, int access, int flag)
{
    Close();
    m_Path = path;
    m_Mode = mode;
    m_Access = access;
    m_Flag = flag;
    return Open();
}

bool CFile::Open()
{
    Close();
    if (m_Path.empty()) {
        return false;
    }
    int flags = 0;
    switch (m_Mode) {
    case MODE_READ: flags = O_RDONLY; break;
    case MODE_READ_WRITE: flags = O_RDWR; break;
    case MODE_WRITE: flags = O_WRONLY; break;
    case MODE_APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case MODE_CREATE_WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case MODE_CREATE_READ_WRITE: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    default: return false;
    }
    // Zero means 0644; the permission bits matter only for the modes that create the file.
    const mode_t access = m_Access ? static_cast<mode_t>(m_Access) : 0644;
    do {
        // m_Flag is added to the mode's flags, and O_CLOEXEC is always set.
        m_Fd = ::open(m_Path.c_str(), flags | m_Flag | O_CLOEXEC, access);
    } while (m_Fd < 0 && errno == EINTR);
    return m_Fd >= 0;
}

void CFile::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

ssize_t CFile::Read(void* buffer, size_t length)
{
    if (m_Fd < 0 || (!buffer && length)) {
        return -1;
    }
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < length) {
        const ssize_t n = ::read(m_Fd, out + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // After some progress an error returns the count so far, e.g. 300 of 512, and the
            // failure shows on the next call; -1 only when nothing was transferred.
            return done ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0) {
            // End of file stops the loop, so a count below length means the file ended.
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t CFile::Read(CByteSlice& slice)
{
    return Read(slice.Data(), slice.Size());
}

ssize_t CFile::Write(const void* buffer, size_t length)
{
    if (m_Fd < 0 || (!buffer && length)) {
        return -1;
    }
    size_t done = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (done < length) {
        const ssize_t n = ::write(m_Fd, in + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t CFile::Write(const CByteSlice& slice)
{
    return Write(slice.Data(), slice.Size());
}

int64_t CFile::Seek(int64_t offset, int whence)
{
    if (m_Fd < 0) {
        return -1;
    }
    // The result is the new offset, or -1 when lseek fails.
    return ::lseek(m_Fd, static_cast<off_t>(offset), whence);
}

int64_t CFile::GetSize() const
{
    struct stat st{};
    if (m_Fd < 0 || ::fstat(m_Fd, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

bool CFile::Flush()
{
    // fsync pushes the data to storage; false when the file is closed or the sync fails.
    return m_Fd >= 0 && ::fsync(m_Fd) == 0;
}

} // namespace XP
