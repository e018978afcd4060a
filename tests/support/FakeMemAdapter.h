#pragma once
// The shared recording register window for driver tests. Every access is logged in order
// (read or write, offset, value, and which hold of the window's lock it happened in), so
// tests compare whole register sequences: a strobe (1 then 0) leaves nothing behind in the
// register and is only visible in the log. Reads can be scripted per offset or answered by a
// callback. An access outside the window or at an offset that is not a multiple of 4 fails
// the running test.
#include "hal/IMemAdapter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace TestSupport {

class FakeMemAdapter : public IMemAdapter {
public:
    enum Kind_e { KIND_READ = 0, KIND_WRITE = 1 };

    struct Access_t {
        Kind_e kind;
        uint32_t offset;
        uint32_t value;
        // 0 outside the lock; otherwise the number of the outermost Lock that covered it, so
        // accesses made in one hold share one number.
        uint64_t hold = 0;

        bool operator==(const Access_t& o) const { return kind == o.kind && offset == o.offset && value == o.value; }
    };

    // An expected write or read, for comparing with Log().
    static Access_t W(uint32_t offset, uint32_t value) { return {KIND_WRITE, offset, value, 0}; }
    static Access_t R(uint32_t offset, uint32_t value) { return {KIND_READ, offset, value, 0}; }

    explicit FakeMemAdapter(uint32_t size = 0x20000000);
    ~FakeMemAdapter() override;

    using IMemAdapter::Read;
    using IMemAdapter::Write;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    bool IsValid() const override;
    void Lock() override;
    void Unlock() override;

    void SetValid(bool valid);

    // Register contents, without logging. Unwritten registers hold 0.
    uint32_t Peek(uint32_t offset) const;
    void Poke(uint32_t offset, uint32_t value);

    // The next reads of offset return these values in order; afterwards reads return the
    // stored value again. Scripted values do not change the stored value.
    void ScriptReads(uint32_t offset, std::vector<uint32_t> values);
    // Every read of offset returns what the callback makes of the stored value (after any
    // script is used up). An empty function removes it.
    void OnRead(uint32_t offset, std::function<uint32_t(uint32_t stored)> callback);
    // Called after each write of offset has been stored (for hardware that reacts to a
    // strobe). It runs under the window's lock and may Poke.
    void OnWrite(uint32_t offset, std::function<void(uint32_t value)> callback);
    // Called when a write to offset begins, before the window takes its lock for the access
    // (a lock the writer holds already stays held); for stopping a writer between deciding on
    // a value and storing it. An empty function removes it.
    void BeforeWrite(uint32_t offset, std::function<void(uint32_t value)> callback);

    std::vector<Access_t> Log() const;
    std::vector<Access_t> Writes() const;
    // Values written to one offset, in order.
    std::vector<uint32_t> WritesTo(uint32_t offset) const;
    size_t ReadCount(uint32_t offset) const;
    // True when at least one access was logged since the last ClearLog and all of them
    // happened inside one single hold of the lock.
    bool AllInOneHold() const;
    void ClearLog();

private:
    bool Check(const char* what, uint32_t offset) const;

    uint32_t m_Size;
    bool m_Valid = true;
    mutable std::recursive_mutex m_Mutex;
    int m_Depth = 0;
    uint64_t m_Holds = 0;
    uint64_t m_CurrentHold = 0;
    std::map<uint32_t, uint32_t> m_Registers;
    std::map<uint32_t, std::vector<uint32_t>> m_Scripts;
    std::map<uint32_t, std::function<uint32_t(uint32_t)>> m_ReadCallbacks;
    std::map<uint32_t, std::function<void(uint32_t)>> m_WriteCallbacks;
    std::map<uint32_t, std::function<void(uint32_t)>> m_BeforeWrite;
    std::vector<Access_t> m_Log;
};

std::ostream& operator<<(std::ostream& os, const FakeMemAdapter::Access_t& access);

// Puts a window behind FpgaMemAdapter::Instance (and so behind the physical-address forms,
// bit-field writes, switch votes and the Xil_* register port) for the scope, with no switch
// voters registered; the previous window and an empty voter table come back afterwards.
class ScopedFpgaWindow {
public:
    explicit ScopedFpgaWindow(IMemAdapter& window);
    ~ScopedFpgaWindow();
    ScopedFpgaWindow(const ScopedFpgaWindow&) = delete;
    ScopedFpgaWindow& operator=(const ScopedFpgaWindow&) = delete;

private:
    IMemAdapter* m_Previous;
};

} // namespace TestSupport
