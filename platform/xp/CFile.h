#pragma once
// A file or device node. Paths are used as given: callers resolve absolute device paths
// through DeviceRoot::Resolve first.
//
// Open modes:
//   MODE_READ (0)              read only
//   MODE_READ_WRITE (1)        read and write an existing file or device, no create
//   MODE_WRITE (2)             write an existing file
//   MODE_APPEND (3)            create if missing, append
//   MODE_CREATE_WRITE (4)      create or truncate, write only
//   MODE_CREATE_READ_WRITE (5) create or truncate, read and write
// access: permission bits for created files (0 means 0644). flag: extra open(2) flags
// (O_SYNC, O_NONBLOCK, O_NOFOLLOW, O_EXCL ...). O_CLOEXEC is always added.
#include "xp/CSlice.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace XP {

class CFile {
public:
    enum Mode_e {
        MODE_READ = 0,
        MODE_READ_WRITE = 1,
        MODE_WRITE = 2,
        MODE_APPEND = 3,
        MODE_CREATE_WRITE = 4,
        MODE_CREATE_READ_WRITE = 5,
    };

    explicit CFile(std::string path = "", int mode = MODE_READ, int access = 0, int flag = 0);
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open();
    bool Open(const std::string& path, int mode, int access = 0, int flag = 0);
    void Close();
    bool IsValid() const { return m_Fd >= 0; }
    int GetFd() const { return m_Fd; }
    const std::string& GetPath() const { return m_Path; }

    // Counts of bytes moved; -1 on error. Read fills at most the slice's length.
    ssize_t Read(CByteSlice& slice);
    ssize_t Read(void* buffer, size_t length);
    ssize_t Write(const CByteSlice& slice);
    ssize_t Write(const void* buffer, size_t length);
    // Offset after the seek, -1 on error; whence as lseek(2).
    int64_t Seek(int64_t offset, int whence = SEEK_SET);
    int64_t GetSize() const;
    bool Flush();

private:
    std::string m_Path;
    int m_Mode;
    int m_Access;
    int m_Flag;
    int m_Fd = -1;
};

} // namespace XP
