#pragma once
// The plain-function register callbacks of the PTP stack's register classes, bound to a
// register window for the scope of the object (one at a time; the previous binding comes back
// afterwards). Every access that reaches the window is recorded in order, so tests see whole
// sequences even where a model in front of a recording window takes the access. Failures can
// be injected: a failing callback returns -1 without touching the window, and a failing read
// leaves 0xDEADDEAD. Not for use from two threads at once.
//
//   TestSupport::FakeMemAdapter window;
//   TestSupport::PtpRegisterWindow callbacks(window);
//   api.init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, 0x90A00);
#include "support/FakeMemAdapter.h"

#include <cstdint>
#include <vector>

class IMemAdapter;

namespace TestSupport {

class PtpRegisterWindow {
public:
    static constexpr uint32_t FAILED_READ = 0xDEADDEAD;

    explicit PtpRegisterWindow(IMemAdapter& window);
    ~PtpRegisterWindow();
    PtpRegisterWindow(const PtpRegisterWindow&) = delete;
    PtpRegisterWindow& operator=(const PtpRegisterWindow&) = delete;

    static int Read(uint32_t address, uint32_t* value);
    static int Write(uint32_t address, uint32_t value);
    static int ReadBlock(uint32_t count, const uint32_t* addresses, uint32_t* values);

    void FailReads(bool fail) { m_FailReads = fail; }
    void FailWrites(bool fail) { m_FailWrites = fail; }
    void FailBlockReads(bool fail) { m_FailBlockReads = fail; }

    // Accesses that reached the window (reads with the value read), in order.
    const std::vector<FakeMemAdapter::Access_t>& Log() const { return m_Log; }
    std::vector<uint32_t> WritesTo(uint32_t address) const;
    void ClearLog() { m_Log.clear(); }

private:
    IMemAdapter& m_Window;
    PtpRegisterWindow* m_Previous;
    bool m_FailReads = false;
    bool m_FailWrites = false;
    bool m_FailBlockReads = false;
    std::vector<FakeMemAdapter::Access_t> m_Log;
};

} // namespace TestSupport
