/*
 * Points descriptor 1 at an unlinked temporary file while the object lives. The constructor saves
 * the original descriptor with dup, Text reads the file back by offset, and the destructor
 * restores the original.
 */
#include "support/StdoutCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace TestSupport {

StdoutCapture::StdoutCapture()
{
    // Flushing the C++ and C buffers first keeps earlier output out of the capture.
    std::cout.flush();
    std::fflush(stdout);
    char path[] = "/tmp/sw-stdout-XXXXXX";
    m_File = ::mkstemp(path);
    if (m_File < 0) {
        return;
    }
    ::unlink(path);
    m_Saved = ::dup(STDOUT_FILENO);
    if (m_Saved < 0 || ::dup2(m_File, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "StdoutCapture: cannot redirect standard output\n");
    }
}

StdoutCapture::~StdoutCapture()
{
    std::cout.flush();
    std::fflush(stdout);
    if (m_Saved >= 0) {
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
    }
    if (m_File >= 0) {
        ::close(m_File);
    }
}

std::string StdoutCapture::Text() const
{
    std::cout.flush();
    std::fflush(stdout);
    std::string text;
    if (m_File < 0) {
        return text;
    }
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Descriptor 1 shares its file offset with m_File, so pread leaves unmoved the offset
        // where the next write lands.
        const ssize_t n = ::pread(m_File, buffer, sizeof(buffer), offset);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

} // namespace TestSupport
