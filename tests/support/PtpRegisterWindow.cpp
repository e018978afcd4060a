/*
 * Routes the stack's plain register callbacks to whichever PtpRegisterWindow was constructed last,
 * kept in a file-wide pointer. Each object remembers the one it replaced and puts it back on
 * destruction, so objects must end in reverse order of creation.
 */
#include "support/PtpRegisterWindow.h"

#include "hal/IMemAdapter.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {
PtpRegisterWindow* g_Current = nullptr;

PtpRegisterWindow* Current()
{
    if (!g_Current) {
        // Reports a test failure without aborting; the callers then fail as an injected failure
        // would.
        ADD_FAILURE() << "a PTP register callback was called with no window bound";
    }
    return g_Current;
}
} // namespace

PtpRegisterWindow::PtpRegisterWindow(IMemAdapter& window) : m_Window(window), m_Previous(g_Current)
{
    g_Current = this;
}

PtpRegisterWindow::~PtpRegisterWindow()
{
    g_Current = m_Previous;
}

int PtpRegisterWindow::Read(uint32_t address, uint32_t* value)
{
    PtpRegisterWindow* self = Current();
    // A rejected read never touches the window or the log.
    if (!self || self->m_FailReads) {
        *value = FAILED_READ;
        return -1;
    }
    *value = self->m_Window.Read(address);
    self->m_Log.push_back(FakeMemAdapter::R(address, *value));
    return 0;
}

int PtpRegisterWindow::Write(uint32_t address, uint32_t value)
{
    PtpRegisterWindow* self = Current();
    if (!self || self->m_FailWrites) {
        return -1;
    }
    self->m_Window.Write(address, value);
    self->m_Log.push_back(FakeMemAdapter::W(address, value));
    return 0;
}

int PtpRegisterWindow::ReadBlock(uint32_t count, const uint32_t* addresses, uint32_t* values)
{
    PtpRegisterWindow* self = Current();
    // Either read switch fails a block read, and every one of the count outputs gets FAILED_READ.
    if (!self || self->m_FailBlockReads || self->m_FailReads) {
        for (uint32_t i = 0; i < count; ++i) {
            values[i] = FAILED_READ;
        }
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = self->m_Window.Read(addresses[i]);
        self->m_Log.push_back(FakeMemAdapter::R(addresses[i], values[i]));
    }
    return 0;
}

std::vector<uint32_t> PtpRegisterWindow::WritesTo(uint32_t address) const
{
    std::vector<uint32_t> values;
    for (const auto& access : m_Log) {
        // Values come in the order written; reads at the address are skipped.
        if (access.kind == FakeMemAdapter::KIND_WRITE && access.offset == address) {
            values.push_back(access.value);
        }
    }
    return values;
}

} // namespace TestSupport
