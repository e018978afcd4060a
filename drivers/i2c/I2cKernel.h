#pragma once
// The kernel calls of the I2C bus layer (open, ioctl, close of an i2c-dev node) go through
// this one seam, so a test can install a fake bus that answers the i2c-dev ioctls itself.
// Without an installed fake the calls go to the kernel unchanged.

class I2cKernel {
public:
    virtual ~I2cKernel() = default;
    // As open(2), ioctl(2) and close(2): -1 with errno set on failure. For I2C_SLAVE and
    // I2C_SLAVE_FORCE the argument carries the address itself, as the kernel expects.
    virtual int Open(const char* path, int flags) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual int Close(int fd) = 0;

    // The implementation in use: the installed one, else the real kernel.
    static I2cKernel& Get();
    // Installs an implementation (nullptr restores the kernel); returns the previous
    // installed one (nullptr when it was the kernel). The caller keeps ownership.
    static I2cKernel* Install(I2cKernel* kernel);
};
