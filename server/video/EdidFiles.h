#pragma once
// Files of the EDID store: names taken from outside (uploaded names, paths, table rows) turned
// into files that stay inside their folder, and images read and written by device path.
#include <string>
#include <vector>

namespace EdidFiles {

// The EDID name of a file name or path: its last component without the extension.
std::string NameOf(const std::string& fileName);
// folder + name + ".bin", normalised; "" when the name is "", ".", "..", holds a "/", or the
// file would not lie directly in the folder.
std::string FileInFolder(const std::string& folder, const std::string& name);
// At most one byte more than the largest image, so a longer file reads as too long. opened
// tells whether the file could be opened (empty contents otherwise).
std::vector<unsigned char> ReadImage(const std::string& devicePath, bool* opened = nullptr);
// Creates or replaces the file with the bytes and flushes it; false when it could not.
bool WriteImage(const std::string& devicePath, const std::vector<unsigned char>& bytes);

} // namespace EdidFiles
