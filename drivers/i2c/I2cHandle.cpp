/*
 * Holds the two bus handles in a static table and implements their operations. Each transfer takes
 * the bus semaphore through EnterTransfer and, when it addresses a register, sets the slave
 * address with an ioctl. It then issues one I2C_SMBUS or I2C_RDWR ioctl through I2cKernel,
 * releases the semaphore and prints a message on failure. The release sometimes happens inside a
 * helper: SetSlaveAddress on failure, Message always. Opening must come before any transfer
 * because it sets fd and initialises the semaphore.
 */
#include "i2c/I2cHandle.h"

#include "i2c/I2cKernel.h"
#include "xp/DeviceRoot.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

// The position of each name is its bus index.
const char* const parrI2cDevName[I2C_BUS_NUM] = {"/dev/i2c-0", "/dev/i2c-1"};

namespace {

// Static storage: every field is zero until i2c_init_handle fills the entry.
I2cHandle_t g_I2cHandles[I2C_BUS_NUM];

// Common prologue: a usable handle, then the bus lock. False when the transfer must fail
// (the lock is then not held).
bool EnterTransfer(I2cHandle_t* pI2cHandle)
{
    if (pI2cHandle == nullptr) {
        printf("Params Error, pI2cHandle = %p\n", static_cast<void*>(pI2cHandle));
        return false;
    }
    if (pI2cHandle->fd < 0) {
        printf("Params Error, index = %d fd = %d\n", pI2cHandle->index, pI2cHandle->fd);
        return false;
    }
    // A wait interrupted by a signal is retried rather than treated as a failure.
    while (sem_wait(&pI2cHandle->lock) != 0 && errno == EINTR) {
    }
    return true;
}

void LeaveTransfer(I2cHandle_t* pI2cHandle)
{
    sem_post(&pI2cHandle->lock);
}

void* AddressArgument(uint32_t addr)
{
    // I2C_SLAVE and I2C_SLAVE_FORCE take the address itself as the ioctl argument.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(addr));
}

// Sets the slave address for a register transfer, with the lock held. On failure prints both
// messages and releases the lock.
bool SetSlaveAddress(I2cHandle_t* pI2cHandle, uint32_t addr, int force, const char* direction)
{
    // Any nonzero force, such as I2C_FORCE_FLAG, selects I2C_SLAVE_FORCE, which sets the address
    // even when a kernel driver has claimed the device.
    const unsigned long request = force ? I2C_SLAVE_FORCE : I2C_SLAVE;
    const int ret = I2cKernel::Get().Ioctl(pI2cHandle->fd, request, AddressArgument(addr));
    if (ret < 0) {
        printf("Could not set address to 0x%02x,ret = %d.\n", addr, ret);
        printf("i2c%d_%s Could not set address to 0x%02x,ret = %d.\n", pI2cHandle->index, direction, addr, -1);
        // Released here so callers can return -1 straight away.
        LeaveTransfer(pI2cHandle);
        return false;
    }
    return true;
}

int Smbus(I2cHandle_t* pI2cHandle, uint8_t readWrite, uint8_t command, uint32_t size, i2c_smbus_data* data)
{
    // Filled as the i2c-dev I2C_SMBUS ioctl expects; data is both the payload of a write and where
    // the result of a read lands.
    i2c_smbus_ioctl_data args{};
    args.read_write = readWrite;
    args.command = command;
    args.size = size;
    args.data = data;
    return I2cKernel::Get().Ioctl(pI2cHandle->fd, I2C_SMBUS, &args);
}

int ReportWrite(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int ret)
{
    if (ret < 0) {
        printf("i2c%d_write address[0x%x]:write offset %d error,ret = %x.\n", pI2cHandle->index, addr, reg & 0xFF,
               static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int ReportRead(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int ret)
{
    if (ret < 0) {
        printf("i2c%d_read address[0x%x]:read offset %d error,ret = %x \r\n", pI2cHandle->index, addr, reg & 0xFF,
               static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// One I2C_RDWR message with the lock held; the lock is released before returning.
int Message(I2cHandle_t* pI2cHandle, uint32_t addr, uint8_t* buffer, int length, bool read)
{
    int ret = -1;
    // A length of zero or less sends nothing and yields -1, but still releases the lock the caller
    // took.
    if (length > 0) {
        i2c_msg msg{};
        // Only the low 8 bits of addr go into the message.
        msg.addr = static_cast<__u16>(addr & 0xFF);
        msg.flags = read ? I2C_M_RD : 0;
        msg.len = static_cast<__u16>(length);
        msg.buf = buffer;
        i2c_rdwr_ioctl_data args{};
        args.msgs = &msg;
        args.nmsgs = 1;
        ret = I2cKernel::Get().Ioctl(pI2cHandle->fd, I2C_RDWR, &args);
    }
    LeaveTransfer(pI2cHandle);
    return ret;
}

int WriteMessage(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length, bool report)
{
    if (!EnterTransfer(pI2cHandle)) {
        // With report false every failure, an unusable handle included, returns 0 and prints
        // nothing.
        return report ? -1 : 0;
    }
    // The kernel only reads a write message's buffer.
    const int ret = Message(pI2cHandle, addr, const_cast<uint8_t*>(src), length, false);
    if (ret < 0) {
        if (!report) {
            return 0;
        }
        printf("i2c%d_write_msg address[0x%x]: error,ret = %x.\n", pI2cHandle->index, addr & 0xFF,
               static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

} // namespace

int i2c_get_index(const char* devName)
{
    if (devName == nullptr) {
        return -1;
    }
    for (int i = 0; i < I2C_BUS_NUM; ++i) {
        if (std::strcmp(devName, parrI2cDevName[i]) == 0) {
            return i;
        }
    }
    return -1;
}

I2cHandle_t* i2c_get_handle(int index)
{
    if (index < 0 || index >= I2C_BUS_NUM) {
        printf("Params Error, index = %d\n", index);
        return nullptr;
    }
    return &g_I2cHandles[index];
}

int i2c_init_handle(int index)
{
    if (index < 0 || index >= I2C_BUS_NUM) {
        printf("Params Error, index = %d\n", index);
        fflush(stdout);
        // Stops the process rather than returning, since an index outside the table would write
        // past its end.
        std::abort();
    }
    I2cHandle_t& handle = g_I2cHandles[index];
    handle.index = index;
    handle.fd = -1;
    handle.devName = parrI2cDevName[index];
    handle.open = i2c_open_bus;
    handle.close = i2c_close_bus;
    handle.write = i2c_write;
    handle.read = i2c_read;
    handle.write_block = i2c_write_block;
    handle.read_block = i2c_read_block;
    handle.receive_msg = i2c_receive_msg;
    handle.write_msg = i2c_write_msg;
    handle.write_msg_no_ack = i2c_write_msg_no_ack;
    return index;
}

int i2c_open_bus(I2cHandle_t* pI2cHandle)
{
    if (pI2cHandle == nullptr) {
        printf("Params Error, pI2cHandle = %p\n", static_cast<void*>(pI2cHandle));
        return -1;
    }
    if (pI2cHandle->devName == nullptr) {
        printf("Params Error, index = %d dev_name = %p\n", pI2cHandle->index,
               static_cast<const void*>(pI2cHandle->devName));
        return -1;
    }
    const std::string path = XP::DeviceRoot::Resolve(pI2cHandle->devName);
    const int fd = I2cKernel::Get().Open(path.c_str(), O_RDWR);
    if (fd < 0) {
        printf("i2c_dev_open:open[%s] error.\n", pI2cHandle->devName);
        return -1;
    }
    pI2cHandle->fd = fd;
    // The semaphore starts at 1, process-private, and is set up only after a successful open;
    // reopening initialises it again.
    sem_init(&pI2cHandle->lock, 0, 1);
    return 0;
}

int i2c_close_bus(I2cHandle_t* pI2cHandle)
{
    if (pI2cHandle == nullptr) {
        printf("Params Error, pI2cHandle = %p\n", static_cast<void*>(pI2cHandle));
        return -1;
    }
    if (pI2cHandle->fd < 0) {
        printf("Params Error, index = %d fd = %d\n", pI2cHandle->index, pI2cHandle->fd);
        return -1;
    }
    // The semaphore is left as it is; fd = -1 makes later transfers fail in EnterTransfer before
    // they wait on it.
    I2cKernel::Get().Close(pI2cHandle->fd);
    pI2cHandle->fd = -1;
    return 0;
}

int i2c_write(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint32_t value, int force)
{
    // The short-circuit matters: when EnterTransfer fails no lock is held, and when
    // SetSlaveAddress fails it has already released the lock.
    if (!EnterTransfer(pI2cHandle) || !SetSlaveAddress(pI2cHandle, addr, force, "write")) {
        return -1;
    }
    i2c_smbus_data data{};
    // Only the low byte of value is sent; 0x1A5 writes 0xA5.
    data.byte = static_cast<__u8>(value & 0xFF);
    const int ret = Smbus(pI2cHandle, I2C_SMBUS_WRITE, static_cast<uint8_t>(reg & 0xFF), I2C_SMBUS_BYTE_DATA, &data);
    // The lock is dropped before any message is printed, so the output does not hold up other
    // transfers on the bus.
    LeaveTransfer(pI2cHandle);
    return ReportWrite(pI2cHandle, addr, reg, ret);
}

int i2c_read(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint8_t* value, int force)
{
    if (!EnterTransfer(pI2cHandle) || !SetSlaveAddress(pI2cHandle, addr, force, "read")) {
        return -1;
    }
    i2c_smbus_data data{};
    data.byte = 0;
    const int ret = Smbus(pI2cHandle, I2C_SMBUS_READ, static_cast<uint8_t>(reg & 0xFF), I2C_SMBUS_BYTE_DATA, &data);
    LeaveTransfer(pI2cHandle);
    if (ReportRead(pI2cHandle, addr, reg, ret) != 0) {
        return -1;
    }
    // value is written only after a successful read, so a failed read leaves it unchanged.
    if (value != nullptr) {
        *value = data.byte;
    }
    return 0;
}

int i2c_write_block(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length, const uint8_t* src, int force)
{
    if (!EnterTransfer(pI2cHandle) || !SetSlaveAddress(pI2cHandle, addr, force, "write")) {
        return -1;
    }
    // A negative length sends an empty block rather than copying a negative size.
    const int n = std::clamp(length, 0, I2C_BLOCK_MAX_BYTES);
    i2c_smbus_data data{};
    if (n > 0 && src != nullptr) {
        std::memcpy(&data.block[1], src, static_cast<size_t>(n));
    }
    data.block[0] = static_cast<__u8>(n);
    // block[0] tells the kernel how many bytes of block[1..] to send; an I2C-block write puts no
    // count byte on the wire.
    const int ret =
        Smbus(pI2cHandle, I2C_SMBUS_WRITE, static_cast<uint8_t>(reg & 0xFF), I2C_SMBUS_I2C_BLOCK_BROKEN, &data);
    LeaveTransfer(pI2cHandle);
    return ReportWrite(pI2cHandle, addr, reg, ret);
}

int i2c_read_block(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length, uint8_t* dst, int force)
{
    if (!EnterTransfer(pI2cHandle) || !SetSlaveAddress(pI2cHandle, addr, force, "read")) {
        return -1;
    }
    const int n = std::min(length, I2C_BLOCK_MAX_BYTES);
    i2c_smbus_data data{};
    data.block[0] = static_cast<__u8>(n);
    // In i2c-dev, I2C_SMBUS_I2C_BLOCK_BROKEN reads a full 32 bytes while I2C_SMBUS_I2C_BLOCK_DATA
    // reads the count in block[0]: length 10 asks for 10, and length 40 is cut to 32 and uses the
    // full read.
    const uint32_t size = length < I2C_BLOCK_MAX_BYTES ? I2C_SMBUS_I2C_BLOCK_DATA : I2C_SMBUS_I2C_BLOCK_BROKEN;
    const int ret = Smbus(pI2cHandle, I2C_SMBUS_READ, static_cast<uint8_t>(reg & 0xFF), size, &data);
    LeaveTransfer(pI2cHandle);
    if (ReportRead(pI2cHandle, addr, reg, ret) != 0) {
        return -1;
    }
    uint8_t buffer[I2C_BLOCK_MAX_BYTES] = {};
    // block[0] holds the count the kernel returned, capped at 32, and the rest of buffer stays
    // zero: length 10 yields 10 data bytes and 22 zeros, and all 32 reach dst.
    const size_t count = std::min<size_t>(data.block[0], I2C_BLOCK_MAX_BYTES);
    std::memcpy(buffer, &data.block[1], count);
    if (dst != nullptr) {
        std::memcpy(dst, buffer, sizeof(buffer));
    }
    return 0;
}

int i2c_receive_msg(I2cHandle_t* pI2cHandle, uint32_t addr, uint8_t* dst, int length)
{
    if (!EnterTransfer(pI2cHandle)) {
        return -1;
    }
    // Message also releases the lock taken above.
    const int ret = Message(pI2cHandle, addr, dst, length, true);
    if (ret < 0) {
        printf("i2c%d_read_msg address[0x%x]: error,ret = %x.\n", pI2cHandle->index, addr & 0xFF,
               static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int i2c_write_msg(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length)
{
    return WriteMessage(pI2cHandle, addr, src, length, true);
}

int i2c_write_msg_no_ack(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length)
{
    return WriteMessage(pI2cHandle, addr, src, length, false);
}
