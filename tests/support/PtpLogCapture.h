#pragma once
// Collects the PTP stack's log lines (ptp_log) at a chosen level while the object lives, from
// any thread; afterwards the stack logs nothing again (no function, level 0). One at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class PtpLogCapture {
public:
    explicit PtpLogCapture(uint32_t level = 6);
    ~PtpLogCapture();
    PtpLogCapture(const PtpLogCapture&) = delete;
    PtpLogCapture& operator=(const PtpLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Number of lines containing the text.
    size_t Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    // Every line, for a failure message.
    std::string Text() const;
    void Clear();
};

} // namespace TestSupport
