/*
 * Appends packets to a per-codec file beside the marker while the marker exists, and writes only
 * while that file is at most 10 MiB.
 */
#include "audio/AudioRecordDump.h"

#include "xp/DeviceRoot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace {

constexpr uint32_t CODEC_AC3 = 0;
constexpr uint32_t CODEC_MP2 = 5;
constexpr uint32_t CODEC_AC3_B = 8;
constexpr uint32_t CODEC_AC3_C = 10;
constexpr int DUMP_MODE = 0600;

const char* ExtensionOf(uint32_t codec)
{
    switch (codec) {
    case CODEC_MP2: return ".mp2";
    case CODEC_AC3:
    case CODEC_AC3_B:
    case CODEC_AC3_C: return ".ac3";
    default: return ".aac";
    }
}

// lstat does not follow a link, so a link of that name counts as existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

AudioRecordDump::AudioRecordDump(std::string marker) : m_Marker(std::move(marker))
{
}

std::string AudioRecordDump::PathFor(uint32_t codec) const
{
    return m_Marker + ExtensionOf(codec);
}

bool AudioRecordDump::Append(uint32_t codec, const uint8_t* data, size_t size)
{
    if (size == 0 || data == nullptr || !Exists(XP::DeviceRoot::Resolve(m_Marker))) {
        return false;
    }
    const std::string path = XP::DeviceRoot::Resolve(PathFor(codec));
    // A codec change, or removal of the file, closes the current file and creates the new path
    // exclusively.
    if (!Exists(path) || m_File.GetPath() != path) {
        if (!OpenFor(path)) {
            return false;
        }
    }
    // The size is checked before the write, so the file can end one packet past 10 MiB.
    if (!m_File.IsValid() || m_File.GetSize() > MAX_BYTES) {
        return false;
    }
    return m_File.Write(data, size) == static_cast<ssize_t>(size);
}

bool AudioRecordDump::OpenFor(const std::string& path)
{
    // A file that exists and is not ours (someone else's, or a link planted in the shared
    // folder) is never opened: the exclusive create fails on it.
    m_File.Close();
    return m_File.Open(path, XP::CFile::MODE_APPEND, DUMP_MODE, O_EXCL | O_NOFOLLOW);
}
