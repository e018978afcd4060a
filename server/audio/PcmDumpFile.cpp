/*
 * Appends raw bytes to a debug dump while a marker path exists. The dump is opened only when no
 * file is found at its name, and the open handle is reused for later blocks. Each write is gated
 * by the current file size against the cap.
 */
#include "audio/PcmDumpFile.h"

#include "xp/CFile.h"
#include "xp/DeviceRoot.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace Audio {

namespace {

constexpr int DUMP_ACCESS = 0600;

bool Exists(const std::string& path)
{
    // lstat does not follow links, so even a dangling link at the name counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

PcmDumpFile::PcmDumpFile(std::string markerPath, std::string dumpPath, uint64_t capBytes)
    : m_MarkerPath(std::move(markerPath)), m_DumpPath(std::move(dumpPath)), m_CapBytes(capBytes)
{
}

PcmDumpFile::~PcmDumpFile() = default;

void PcmDumpFile::Append(const void* data, size_t size)
{
    if (size == 0 || !Exists(XP::DeviceRoot::Resolve(m_MarkerPath))) {
        return;
    }
    const std::string dump = XP::DeviceRoot::Resolve(m_DumpPath);
    // A new handle replaces the old one even if the open fails; the invalid handle then skips
    // blocks until the name is free again.
    if (!Exists(dump)) {
        auto file = std::make_shared<XP::CFile>();
        (void)file->Open(dump, XP::CFile::MODE_CREATE_WRITE, DUMP_ACCESS, O_EXCL | O_NOFOLLOW);
        m_File = file;
    }
    if (!m_File || !m_File->IsValid()) {
        return;
    }
    const int64_t length = m_File->GetSize();
    // The cap is checked before writing. With a cap of 1000 and a file of 990 bytes, a 100-byte
    // block is still written, leaving 1090.
    if (length < 0 || static_cast<uint64_t>(length) > m_CapBytes) {
        return;
    }
    (void)m_File->Write(data, size);
}

} // namespace Audio
