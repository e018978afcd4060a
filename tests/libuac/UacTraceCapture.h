/*
 * Redirects file descriptor 2 into an anonymous temporary file for the object's lifetime and
 * restores the saved descriptor on destruction. Text rereads everything written so far, and Count
 * searches that text. Output buffered before construction still goes to the original stream.
 */
#pragma once
// Captures the USB audio class library's trace lines, which it writes to the standard error
// stream, while the object lives. Not for use from two threads at once.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace UacTest {

class UacTraceCapture {
public:
    // Flushing first sends earlier buffered output to the real stream. If tmpfile fails, the
    // stream stays unredirected and Text returns an empty string.
    UacTraceCapture()
    {
        std::fflush(stderr);
        m_File = std::tmpfile();
        m_Saved = ::dup(STDERR_FILENO);
        if (m_File != nullptr) {
            (void)::dup2(::fileno(m_File), STDERR_FILENO);
        }
    }
    ~UacTraceCapture()
    {
        std::fflush(stderr);
        if (m_Saved >= 0) {
            (void)::dup2(m_Saved, STDERR_FILENO);
            ::close(m_Saved);
        }
        if (m_File != nullptr) {
            std::fclose(m_File);
        }
    }
    UacTraceCapture(const UacTraceCapture&) = delete;
    UacTraceCapture& operator=(const UacTraceCapture&) = delete;

    // pread at explicit offsets leaves the shared file position alone, so later trace lines keep
    // appending after what was already read.
    std::string Text() const
    {
        std::fflush(stderr);
        std::string text;
        if (m_File == nullptr) {
            return text;
        }
        char buffer[4096];
        off_t offset = 0;
        ssize_t n = 0;
        while ((n = ::pread(::fileno(m_File), buffer, sizeof(buffer), offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }

    size_t Count(const std::string& needle) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

private:
    FILE* m_File = nullptr;
    int m_Saved = -1;
};

} // namespace UacTest
