#pragma once
// The calls the camera function makes of the kernel's video nodes go through this one seam, so
// a test can act out a camera and a UVC gadget output node. Without an installed fake the calls
// go to the system, the node paths resolved under the device root. Each call behaves as the
// system call of the same name: -1 (MAP_FAILED for Mmap) with errno set on failure.
#include <cstddef>
#include <string>
#include <sys/select.h>
#include <sys/types.h>

class UvcV4l2Kernel {
public:
    virtual ~UvcV4l2Kernel() = default;

    // path is the device path ("/dev/video0").
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* address, size_t length) = 0;
    virtual int Select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, timeval* timeout) = 0;

    // The implementation in use: the installed one, else the system.
    static UvcV4l2Kernel& Get();
    // Test use only: installs an implementation (nullptr restores the system); returns the
    // previous installed one. The caller keeps ownership.
    static UvcV4l2Kernel* Install(UvcV4l2Kernel* kernel);
};
