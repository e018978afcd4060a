#pragma once
// Keeps only the newest core dump of earlier runs: the one whose name ends in the greatest
// number ("core-10" beats "core-3" and "core-2.gz"); among equal numbers the one listed last.
#include <cstdint>
#include <string>

namespace CoreDumpPruner {

// The number a dump name carries: the text after the last '-', cut before its last '.',
// read as a parameter number (leading decimal digits, "true"/"false" as 1/0, else 0).
uint64_t DumpNumber(const std::string& name);

// Deletes every entry of the directory (a path as given, already resolved) except the
// newest; a directory that does not open is skipped silently.
void Prune(const std::string& directory);

} // namespace CoreDumpPruner
