#pragma once
// A window of 32-bit registers addressed by byte offset. Every driver of the programmable
// logic talks to its block through this interface and never learns which window it is.
#include <cstdint>

class IMemAdapter {
public:
    virtual ~IMemAdapter() = default;

    virtual uint32_t Read(uint32_t offset) = 0;
    virtual void Write(uint32_t offset, uint32_t value) = 0;
    // Address-and-offset forms; windows that do not support them read 0 and write nothing.
    virtual uint32_t Read(uint64_t address, uint32_t offset)
    {
        (void)address;
        (void)offset;
        return 0;
    }
    virtual void Write(uint64_t address, uint32_t offset, uint32_t value)
    {
        (void)address;
        (void)offset;
        (void)value;
    }
    virtual bool IsValid() const = 0;

    // Holds the window's access lock so that a multi-register sequence (select, data, strobe;
    // read-modify-write) is not interleaved with another thread's accesses. The lock is
    // re-entrant. Windows without a lock of their own accept the calls and do nothing.
    virtual void Lock() {}
    virtual void Unlock() {}

    class ScopedLock {
    public:
        explicit ScopedLock(IMemAdapter& window) : m_Window(window) { m_Window.Lock(); }
        ~ScopedLock() { m_Window.Unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        IMemAdapter& m_Window;
    };

protected:
    IMemAdapter() = default;
    IMemAdapter(const IMemAdapter&) = default;
    IMemAdapter& operator=(const IMemAdapter&) = default;
};
