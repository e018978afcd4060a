/*
 * Holds an exclusive, non-blocking flock on a file for as long as its descriptor stays open:
 * Acquire opens and locks it, and Release closes it.
 */
#include "csf/CInstanceLock.h"

#include "xp/CFs.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace CSF {

CInstanceLock::~CInstanceLock()
{
    Release();
}

bool CInstanceLock::Acquire(const std::string& path)
{
    // Calling Acquire again first drops any lock already held.
    Release();
    const std::string file = XP::DeviceRoot::Resolve(path);
    const auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        XP::CFs::MkDir(file.substr(0, slash), 0755);
    }
    // O_NOFOLLOW refuses a symbolic link as the lock file. O_CLOEXEC keeps programs started by
    // exec from inheriting the descriptor, and with it the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_Error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_Error = errno == EWOULDBLOCK ? "another server already runs on this root (" + file + " is locked)"
                                       : "cannot lock " + file + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    m_Error.clear();
    return true;
}

void CInstanceLock::Release()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

} // namespace CSF
