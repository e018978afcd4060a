#pragma once
// The debug dump of one PCM path: while a marker path exists, blocks are appended to a dump
// file beside it until the file holds more than a cap. The folder ("/dev/shm") is writable by
// everyone and the process runs as root, so the file is only ever created new (exclusive,
// never through a link, mode 0600): a link or file planted at its name is left alone and
// nothing is dumped until it is gone. Deleting the dump file while the marker exists starts a
// new one at the next block. Called on one thread at a time (the path's own); failures only
// skip the block, silently, as a debug aid should.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace XP {
class CFile;
}

namespace Audio {

class PcmDumpFile {
public:
    // Paths as the system names them; resolved through the device root on every use.
    PcmDumpFile(std::string markerPath, std::string dumpPath, uint64_t capBytes);
    ~PcmDumpFile();
    PcmDumpFile(const PcmDumpFile&) = delete;
    PcmDumpFile& operator=(const PcmDumpFile&) = delete;

    // Appends the bytes when the marker exists and the dump holds at most the cap.
    void Append(const void* data, size_t size);

private:
    std::string m_MarkerPath;
    std::string m_DumpPath;
    uint64_t m_CapBytes;
    std::shared_ptr<XP::CFile> m_File;
};

} // namespace Audio
