/*
 * Simulates the Linux i2c-dev interface for tests. For its lifetime, a FakeI2c installs itself
 * with I2cKernel and answers Open, Close and Ioctl on "/dev/i2c-0" and "/dev/i2c-1". Tests attach
 * FakeI2cDevice objects at a bus and address, and can mark buses absent, claim addresses, inject a
 * failure per request, add a delay or a hook, and read back a record of each ioctl. Ioctl looks up
 * its descriptor under m_Lock, runs the hook and the delay outside it, then takes the lock again
 * for the work, so device Read and Write calls run under m_Lock.
 */
#include "simchips/FakeI2c.h"

#include "xp/DeviceRoot.h"

#include <linux/i2c-dev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace SimChips {
namespace {

// Every bus-indexed access to m_Present, m_Opens and m_Closes is checked against this count.
constexpr int FAKE_BUS_NUM = 2;

// A path matches bus n either as "/dev/i2c-n" itself or as that path resolved under the device
// root; any other path gives -1.
int BusOfPath(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    for (int bus = 0; bus < FAKE_BUS_NUM; ++bus) {
        const std::string name = "/dev/i2c-" + std::to_string(bus);
        if (name == path || XP::DeviceRoot::Resolve(name) == path) {
            return bus;
        }
    }
    return -1;
}

// Sets errno and returns -1, as a failing system call does.
int Fail(int error)
{
    errno = error;
    return -1;
}

} // namespace

// Install returns the kernel that was in place, which the destructor puts back. Fakes must
// therefore be destroyed in the reverse order of their creation.
FakeI2c::FakeI2c() : m_Previous(I2cKernel::Install(this))
{
}

FakeI2c::~FakeI2c()
{
    I2cKernel::Install(m_Previous);
    // Descriptors still open stay open: a bus handle that outlives the fake closes its own
    // descriptor later through the kernel, and must not close a number reused meanwhile.
}

void FakeI2c::Attach(int bus, uint16_t address, std::shared_ptr<FakeI2cDevice> device)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Attaching where a device already sits replaces it.
    m_Devices[{bus, address}] = std::move(device);
}

void FakeI2c::Detach(int bus, uint16_t address)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Devices.erase({bus, address});
}

void FakeI2c::SetBusPresent(int bus, bool present)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (bus >= 0 && bus < FAKE_BUS_NUM) {
        // Buses out of range are ignored. An absent bus refuses new opens with ENOENT, but
        // descriptors already open keep working.
        m_Present[bus] = present;
    }
}

void FakeI2c::ClaimAddress(int bus, uint16_t address)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A claimed address makes I2C_SLAVE fail with EBUSY, while I2C_SLAVE_FORCE still takes it.
    m_Claimed.insert({bus, address});
}

void FakeI2c::FailRequest(unsigned long request, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // An error of 0 removes the injected failure. Otherwise every later ioctl of that request
    // fails with this error before any device is asked.
    if (error == 0) {
        m_Failures.erase(request);
    } else {
        m_Failures[request] = error;
    }
}

void FakeI2c::SetIoctlDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Delay = delay;
}

void FakeI2c::OnIoctl(IoctlHook hook)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Hook = std::move(hook);
}

std::vector<FakeI2c::IoctlRecord_t> FakeI2c::Records() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Records;
}

std::vector<FakeI2c::IoctlRecord_t> FakeI2c::Records(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<IoctlRecord_t> result;
    for (const auto& record : m_Records) {
        if (record.request == request) {
            result.push_back(record);
        }
    }
    return result;
}

// A limit of 0 keeps every record; Ioctl shows how records are trimmed.
void FakeI2c::SetRecordLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RecordLimit = limit;
}

void FakeI2c::ClearRecords()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Records.clear();
}

int FakeI2c::OpenCount(int bus) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return bus >= 0 && bus < FAKE_BUS_NUM ? m_Opens[bus] : 0;
}

int FakeI2c::CloseCount(int bus) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return bus >= 0 && bus < FAKE_BUS_NUM ? m_Closes[bus] : 0;
}

int FakeI2c::OpenDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int>(m_Files.size());
}

int FakeI2c::Open(const char* path, int /*flags*/)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int bus = BusOfPath(path);
    if (bus < 0 || !m_Present[bus]) {
        return Fail(ENOENT);
    }
    // A real descriptor number, so it can never collide with another open file.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // A new descriptor has no address set, so SMBus transfers go to address 0 until I2C_SLAVE is
    // called.
    m_Files[fd] = OpenFile_t{bus, 0, false};
    ++m_Opens[bus];
    return fd;
}

int FakeI2c::Close(int fd)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Files.find(fd);
    if (it == m_Files.end()) {
        // An unknown descriptor gives EBADF without closing anything.
        return Fail(EBADF);
    }
    ++m_Closes[it->second.bus];
    m_Files.erase(it);
    return ::close(fd);
}

FakeI2cDevice* FakeI2c::Find(int bus, uint32_t address) const
{
    // The address is cut to 16 bits for the lookup.
    auto it = m_Devices.find({bus, static_cast<uint16_t>(address)});
    return it == m_Devices.end() ? nullptr : it->second.get();
}

int FakeI2c::Ioctl(int fd, unsigned long request, void* argument)
{
    std::chrono::microseconds delay;
    IoctlHook hook;
    int bus = -1;
    {
        // The delay and the hook are copied under the lock and used without it, so a slow hook
        // does not stall other threads and may itself call into the fake.
        std::lock_guard<std::mutex> lock(m_Lock);
        auto file = m_Files.find(fd);
        if (file == m_Files.end()) {
            return Fail(EBADF);
        }
        delay = m_Delay;
        hook = m_Hook;
        bus = file->second.bus;
    }
    if (hook) {
        hook(bus, request);
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }

    std::lock_guard<std::mutex> lock(m_Lock);
    // The descriptor is looked up again because it may have been closed during the hook or the
    // delay.
    auto it = m_Files.find(fd);
    if (it == m_Files.end()) {
        return Fail(EBADF);
    }
    OpenFile_t& file = it->second;
    IoctlRecord_t record;
    record.bus = file.bus;
    record.request = request;
    record.address = file.address;
    record.thread = std::this_thread::get_id();

    int result = 0;
    int error = 0;
    auto failure = m_Failures.find(request);
    if (failure != m_Failures.end()) {
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
            // An injected failure still records the address I2C_SLAVE asked for, but the file's
            // address stays unchanged.
            record.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
        }
        result = -1;
        error = failure->second;
    } else if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
        // The address travels in the pointer argument itself. Only 7-bit addresses are taken, so
        // 0x80 gives EINVAL.
        const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
        record.address = address;
        if (address > 0x7F) {
            result = -1;
            error = EINVAL;
        } else if (request == I2C_SLAVE && m_Claimed.count({file.bus, static_cast<uint16_t>(address)}) != 0) {
            result = -1;
            error = EBUSY;
        } else {
            file.address = address;
            file.addressSet = true;
        }
    } else if (request == I2C_SMBUS) {
        auto* args = static_cast<i2c_smbus_ioctl_data*>(argument);
        if (args == nullptr) {
            result = -1;
            error = EFAULT;
        } else {
            record.readWrite = args->read_write;
            record.command = args->command;
            record.size = args->size;
            if (args->data != nullptr) {
                record.dataIn = *args->data;
            }
            // errno is cleared so that what Smbus leaves there is this ioctl's error. The data is
            // recorded before and after, so a test sees what a read filled in.
            errno = 0;
            result = Smbus(file, record, args->data);
            error = errno;
            if (args->data != nullptr) {
                record.dataOut = *args->data;
            }
        }
    } else if (request == I2C_RDWR) {
        errno = 0;
        result = Rdwr(file.bus, record, argument);
        error = errno;
    } else {
        result = -1;
        // A request the fake does not handle fails with ENOTTY.
        error = ENOTTY;
    }
    record.result = result;
    m_Records.push_back(std::move(record));
    // Dropped in halves, so that a long run pays for the move only now and then.
    if (m_RecordLimit != 0 && m_Records.size() >= 2 * m_RecordLimit) {
        m_Records.erase(m_Records.begin(), m_Records.begin() + static_cast<std::ptrdiff_t>(m_RecordLimit));
    }
    // errno is 0 after success, so a test can check it either way.
    errno = result < 0 ? error : 0;
    return result;
}

int FakeI2c::Smbus(const OpenFile_t& file, IoctlRecord_t& record, i2c_smbus_data* data)
{
    uint32_t size = record.size;
    const bool read = record.readWrite == I2C_SMBUS_READ;
    const uint8_t command = record.command;
    // Only quick and byte commands may come without a data block.
    if (size != I2C_SMBUS_QUICK && size != I2C_SMBUS_BYTE && data == nullptr) {
        return Fail(EINVAL);
    }
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        // Old I2C block commands: converted to the new convention, reads ask for 32 bytes.
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read) {
            data->block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }
    // A missing device gives ENXIO, like an address that does not answer.
    FakeI2cDevice* device = Find(file.bus, file.addressSet ? file.address : 0);
    if (device == nullptr) {
        return Fail(ENXIO);
    }
    bool ack = false;
    switch (size) {
    // A quick command is a zero-length read or write; the device's acknowledgement is the whole
    // answer.
    case I2C_SMBUS_QUICK: ack = read ? device->Read(nullptr, 0) : device->Write(nullptr, 0); break;
    case I2C_SMBUS_BYTE:
        if (read) {
            uint8_t value = 0;
            ack = device->Read(&value, 1);
            if (ack && data != nullptr) {
                data->byte = value;
            }
        } else {
            ack = device->Write(&command, 1);
        }
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read) {
            // The command byte is written first; if that write is not acknowledged, && skips the
            // read.
            ack = device->Write(&command, 1) && device->Read(&data->byte, 1);
        } else {
            const uint8_t bytes[2] = {command, data->byte};
            ack = device->Write(bytes, 2);
        }
        break;
    case I2C_SMBUS_WORD_DATA:
        if (read) {
            uint8_t bytes[2] = {};
            ack = device->Write(&command, 1) && device->Read(bytes, 2);
            if (ack) {
                // Words are little-endian on the bus: 0x34 then 0x12 gives 0x1234.
                data->word = static_cast<__u16>(bytes[0] | (bytes[1] << 8));
            }
        } else {
            const uint8_t bytes[3] = {command, static_cast<uint8_t>(data->word & 0xFF),
                                      static_cast<uint8_t>(data->word >> 8)};
            ack = device->Write(bytes, 3);
        }
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA: {
        // block[0] holds the byte count, at most I2C_SMBUS_BLOCK_MAX (32), and the data starts at
        // block[1]. A count of 33 gives EINVAL.
        const size_t n = data->block[0];
        if (n > I2C_SMBUS_BLOCK_MAX) {
            return Fail(EINVAL);
        }
        if (read) {
            ack = device->Write(&command, 1) && device->Read(&data->block[1], n);
        } else {
            uint8_t bytes[1 + I2C_SMBUS_BLOCK_MAX];
            bytes[0] = command;
            std::memcpy(&bytes[1], &data->block[1], n);
            ack = device->Write(bytes, n + 1);
        }
        break;
    }
    default: return Fail(EINVAL);
    }
    // A transfer the device does not acknowledge gives ENXIO.
    return ack ? 0 : Fail(ENXIO);
}

int FakeI2c::Rdwr(int bus, IoctlRecord_t& record, void* argument)
{
    auto* args = static_cast<i2c_rdwr_ioctl_data*>(argument);
    if (args == nullptr || (args->nmsgs > 0 && args->msgs == nullptr)) {
        return Fail(EFAULT);
    }
    // More messages than I2C_RDWR_IOCTL_MAX_MSGS give EINVAL before any is sent.
    if (args->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return Fail(EINVAL);
    }
    // Messages run in order, and each one looks up its own address rather than the file's
    // I2C_SLAVE address. The first message not acknowledged ends the transfer with ENXIO after its
    // copy is recorded.
    for (__u32 i = 0; i < args->nmsgs; ++i) {
        i2c_msg& msg = args->msgs[i];
        Message_t copy{msg.addr, msg.flags, {}};
        // A zero-length message may have a null buffer; a non-empty one with a null buffer is
        // recorded without data and gives EFAULT.
        if (msg.len > 0 && msg.buf == nullptr) {
            record.messages.push_back(copy);
            return Fail(EFAULT);
        }
        FakeI2cDevice* device = Find(bus, msg.addr);
        bool ack = false;
        if (device != nullptr) {
            ack = (msg.flags & I2C_M_RD) ? device->Read(msg.buf, msg.len) : device->Write(msg.buf, msg.len);
        }
        if (msg.len > 0) {
            // The buffer is copied after the device call, so a read message records the bytes the
            // device gave.
            copy.data.assign(msg.buf, msg.buf + msg.len);
        }
        record.messages.push_back(std::move(copy));
        if (!ack) {
            return Fail(ENXIO);
        }
    }
    // On success the result is the number of messages, as i2c-dev returns.
    return static_cast<int>(args->nmsgs);
}

} // namespace SimChips
