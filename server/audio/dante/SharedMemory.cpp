/*
 * Opens an existing POSIX shared-memory segment by name and maps all of it read-write. The Impl
 * holds the descriptor, name, length and base, so disconnect can undo a connect at any stage.
 * connect checks the name, then opens with O_RDWR and no O_CREAT, so the segment must already
 * exist. It takes the length from fstat and maps it; once shm_open has succeeded, every failure
 * calls disconnect before returning its error number.
 */
#include "audio/dante/SharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dante {
namespace {

constexpr size_t MAX_NAME_LENGTH = 31;

} // namespace

class SharedMemory::Impl {
public:
    std::string m_Name;
    int m_Fd = -1;
    size_t m_Length = 0;
    void* m_Base = nullptr;
};

SharedMemory::SharedMemory() : m_Impl(std::make_unique<Impl>())
{
}

SharedMemory::~SharedMemory()
{
    disconnect();
}

int SharedMemory::connect(const std::string& name, bool /*globalNamespace*/)
{
    if (name.empty() || name.size() > MAX_NAME_LENGTH) {
        return EINVAL;
    }
    // This check comes after the name test, so a bad name gives EINVAL even while connected, and
    // the existing mapping is kept.
    if (m_Impl->m_Base) {
        return EALREADY;
    }
    const int fd = shm_open(name.c_str(), O_RDWR, 0666);
    if (fd < 0) {
        return errno;
    }
    // Stored before fstat so that the disconnect on each later failure also closes this
    // descriptor.
    m_Impl->m_Fd = fd;
    m_Impl->m_Name = name;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved before disconnect, whose munmap and close calls can change errno.
        const int error = errno;
        disconnect();
        return error;
    }
    if (st.st_size <= 0) {
        // Created but not yet sized by the Dante process.
        disconnect();
        return EAGAIN;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        const int error = errno;
        disconnect();
        return error;
    }
    m_Impl->m_Base = base;
    m_Impl->m_Length = length;
    return 0;
}

void SharedMemory::disconnect()
{
    if (m_Impl->m_Base) {
        (void)munmap(m_Impl->m_Base, m_Impl->m_Length);
        m_Impl->m_Base = nullptr;
        m_Impl->m_Length = 0;
    }
    if (m_Impl->m_Fd >= 0) {
        (void)close(m_Impl->m_Fd);
        m_Impl->m_Fd = -1;
    }
    m_Impl->m_Name.clear();
}

void* SharedMemory::get() const
{
    return m_Impl->m_Base;
}

size_t SharedMemory::size() const
{
    return m_Impl->m_Length;
}

std::string SharedMemory::getErrorMessage(int error)
{
    // Prints on every call, including for 0.
    std::fprintf(stderr, "ERROR is %d\n", error);
    if (error == 0) {
        return {};
    }
    char text[128];
    return strerror_r(error, text, sizeof(text));
}

} // namespace Dante
