#pragma once
// The EDID files the IS-11 API serves and takes: the check that a body is a whole EDID, the
// atomic write of a base EDID into its folder, reading a file to serve it and removing one.
// Paths are absolute and go through the device root here; none comes from a request. Each call
// stands alone (no state), so any thread may call it; a failed write leaves the folder as it was.
#include <cstddef>
#include <string>

namespace Nmos::EdidFiles {

constexpr size_t BLOCK_SIZE = 128;
constexpr size_t MAX_SIZE = 4 * BLOCK_SIZE;

// Empty when the bytes are a whole EDID: whole blocks of 128 bytes, at most four, the fixed
// header, as many extension blocks as the first block announces, every block's checksum;
// otherwise what is wrong, for the client.
std::string Check(const std::string& bytes);

// folder + name, with exactly one slash between them.
std::string Join(const std::string& folder, const std::string& name);

// Writes bytes to folder/name through a temporary file in the same folder (opened without
// following links, synced, renamed over the target, the folder synced). False, with the reason,
// when the folder is missing or not writable or the name is no plain file name.
bool Write(const std::string& folder, const std::string& name, const std::string& bytes, std::string* why);

enum Read_e { READ_OK, READ_NONE, READ_FAILED };
// The contents of a regular file of at most maxSize bytes; READ_NONE when there is no such
// file (nothing there, a folder, a link), READ_FAILED when it cannot be read or is larger.
Read_e Read(const std::string& path, size_t maxSize, std::string* bytes);

// True when the file is gone afterwards (also when there was none); otherwise the reason.
bool Remove(const std::string& path, std::string* why);

} // namespace Nmos::EdidFiles
