#pragma once
// The compressed-audio debug dump: while the marker file (such as "/dev/shm/audio_record_output")
// exists, packets are appended to a file beside it named after the marker with the codec's
// extension (".mp2" for codec 5, ".ac3" for 0, 8 and 10, ".aac" otherwise), up to 10 MiB.
// The marker's folder is writable by everyone, so the dump file is only ever one this
// instance created itself: exclusive create, no symbolic link followed, mode 0600. A file of
// that name that someone else made is left alone and nothing is dumped. One owner thread
// calls Append; a failed open or write only skips the dump.
#include "xp/CFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

class AudioRecordDump {
public:
    static constexpr int64_t MAX_BYTES = 0xA00000;

    // marker: the absolute marker path, resolved through the device root at each append.
    explicit AudioRecordDump(std::string marker);

    // The dump file's name for a codec.
    std::string PathFor(uint32_t codec) const;
    // Appends data when it is not empty and the marker exists; false when nothing was written.
    bool Append(uint32_t codec, const uint8_t* data, size_t size);

private:
    bool OpenFor(const std::string& path);

    std::string m_Marker;
    XP::CFile m_File;
};
