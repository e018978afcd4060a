/*
 * Implements the recording window. Registers live in a map that starts empty and reads as 0, and
 * every checked Read or Write appends to one log, tagged with the current hold number. One
 * recursive mutex guards all state, so Lock, the per-call guards and hooks that Poke from inside a
 * write can nest on one thread. Read answers from a script first, then from a read callback, then
 * from the stored value. Write runs any BeforeWrite hook, then stores and logs the value and fires
 * the OnWrite hook.
 */
#include "support/FakeMemAdapter.h"

#include "hal/FpgaMemAdapter.h"

#include <gtest/gtest.h>

#include <iomanip>

namespace TestSupport {

FakeMemAdapter::FakeMemAdapter(uint32_t size) : m_Size(size) {}

FakeMemAdapter::~FakeMemAdapter() = default;

bool FakeMemAdapter::Check(const char* what, uint32_t offset) const
{
    // The sum is taken in 64 bits so an offset near the top cannot wrap: 0xFFFFFFFC + 4 would be 0
    // in 32 bits and pass. ADD_FAILURE does not stop the test, so callers carry on and return a
    // neutral result.
    if (offset % 4 != 0 || static_cast<uint64_t>(offset) + 4 > m_Size) {
        ADD_FAILURE() << what << " at offset 0x" << std::hex << offset << " outside a window of 0x" << m_Size
                      << " bytes or not a multiple of 4";
        return false;
    }
    return true;
}

uint32_t FakeMemAdapter::Read(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // An out-of-window read returns 0 and leaves no log entry.
    if (!Check("read", offset)) {
        return 0;
    }
    uint32_t value = 0;
    if (auto reg = m_Registers.find(offset); reg != m_Registers.end()) {
        value = reg->second;
    }
    // A script value is consumed without touching the stored register, and the read callback is
    // skipped while a script still has values. The log records the value returned, not the stored
    // one.
    if (auto script = m_Scripts.find(offset); script != m_Scripts.end() && !script->second.empty()) {
        value = script->second.front();
        script->second.erase(script->second.begin());
    } else if (auto callback = m_ReadCallbacks.find(offset); callback != m_ReadCallbacks.end()) {
        value = callback->second(value);
    }
    m_Log.push_back({KIND_READ, offset, value, m_CurrentHold});
    return value;
}

void FakeMemAdapter::Write(uint32_t offset, uint32_t value)
{
    // The hook is copied under the lock and called after the guard is released. A hook that blocks
    // therefore holds the mutex only if the writer already held it through Lock. The hook also
    // runs when the offset then fails Check.
    std::function<void(uint32_t)> before;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (auto callback = m_BeforeWrite.find(offset); callback != m_BeforeWrite.end()) {
            before = callback->second;
        }
    }
    if (before) {
        before(value);
    }
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!Check("write", offset)) {
        return;
    }
    m_Registers[offset] = value;
    m_Log.push_back({KIND_WRITE, offset, value, m_CurrentHold});
    // Called with the mutex still held and after the value is stored, so a hook that Pokes decides
    // what a later Peek or Read sees.
    if (auto callback = m_WriteCallbacks.find(offset); callback != m_WriteCallbacks.end()) {
        callback->second(value);
    }
}

bool FakeMemAdapter::IsValid() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Valid;
}

void FakeMemAdapter::Lock()
{
    m_Mutex.lock();
    // Only the outermost Lock takes a new hold number, and nested Locks share it. Example: Lock,
    // Lock, Read, Unlock, Write, Unlock logs both accesses under hold 1, and the next outer Lock
    // gives hold 2.
    if (m_Depth++ == 0) {
        m_CurrentHold = ++m_Holds;
    }
}

void FakeMemAdapter::Unlock()
{
    // Reset before the mutex is released, so accesses made after the outermost Unlock log hold 0.
    if (--m_Depth == 0) {
        m_CurrentHold = 0;
    }
    m_Mutex.unlock();
}

void FakeMemAdapter::SetValid(bool valid)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Valid = valid;
}

uint32_t FakeMemAdapter::Peek(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto reg = m_Registers.find(offset);
    return reg == m_Registers.end() ? 0 : reg->second;
}

void FakeMemAdapter::Poke(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (Check("poke", offset)) {
        m_Registers[offset] = value;
    }
}

// Replaces any earlier script for the offset; an empty list falls back to the callback or the
// stored value.
void FakeMemAdapter::ScriptReads(uint32_t offset, std::vector<uint32_t> values)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Scripts[offset] = std::move(values);
}

void FakeMemAdapter::OnRead(uint32_t offset, std::function<uint32_t(uint32_t)> callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (callback) {
        m_ReadCallbacks[offset] = std::move(callback);
    } else {
        m_ReadCallbacks.erase(offset);
    }
}

void FakeMemAdapter::BeforeWrite(uint32_t offset, std::function<void(uint32_t)> callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (callback) {
        m_BeforeWrite[offset] = std::move(callback);
    } else {
        m_BeforeWrite.erase(offset);
    }
}

void FakeMemAdapter::OnWrite(uint32_t offset, std::function<void(uint32_t)> callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (callback) {
        m_WriteCallbacks[offset] = std::move(callback);
    } else {
        m_WriteCallbacks.erase(offset);
    }
}

std::vector<FakeMemAdapter::Access_t> FakeMemAdapter::Log() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Log;
}

std::vector<FakeMemAdapter::Access_t> FakeMemAdapter::Writes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    std::vector<Access_t> writes;
    for (const auto& access : m_Log) {
        if (access.kind == KIND_WRITE) {
            writes.push_back(access);
        }
    }
    return writes;
}

std::vector<uint32_t> FakeMemAdapter::WritesTo(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    std::vector<uint32_t> values;
    for (const auto& access : m_Log) {
        if (access.kind == KIND_WRITE && access.offset == offset) {
            values.push_back(access.value);
        }
    }
    return values;
}

size_t FakeMemAdapter::ReadCount(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    size_t count = 0;
    for (const auto& access : m_Log) {
        count += access.kind == KIND_READ && access.offset == offset;
    }
    return count;
}

bool FakeMemAdapter::AllInOneHold() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // An empty log, or a first access made outside any hold, gives false, so the check never
    // passes vacuously.
    if (m_Log.empty() || m_Log.front().hold == 0) {
        return false;
    }
    for (const auto& access : m_Log) {
        if (access.hold != m_Log.front().hold) {
            return false;
        }
    }
    return true;
}

void FakeMemAdapter::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Log.clear();
}

std::ostream& operator<<(std::ostream& os, const FakeMemAdapter::Access_t& access)
{
    // The flags are restored so the hex base does not leak into later output; hold is not printed,
    // just as operator== ignores it.
    const auto flags = os.flags();
    os << (access.kind == FakeMemAdapter::KIND_WRITE ? "W(0x" : "R(0x") << std::hex << access.offset << ", 0x"
       << access.value << ")";
    os.flags(flags);
    return os;
}

// Keeps the previous override for the destructor to restore, so nested scopes unwind correctly
// when they end in reverse order.
ScopedFpgaWindow::ScopedFpgaWindow(IMemAdapter& window)
    : m_Previous(FpgaMemAdapter::Instance().GetWindowOverride())
{
    FpgaMemAdapter::Instance().SetWindowOverride(&window);
}

ScopedFpgaWindow::~ScopedFpgaWindow()
{
    FpgaMemAdapter::Instance().SetWindowOverride(m_Previous);
}

} // namespace TestSupport
