#pragma once
// Whole-file writes that survive a power cut once they return true: the data is synced before
// the caller renames the file into place, and the directory is synced after.
#include <string>
#include <sys/types.h>

namespace CSF::internal {

// Writes text to path (created with mode) and syncs it; on failure nothing is left at path. A
// temporary a crash left behind keeps its old mode through the truncation: exactMode sets mode
// on it too.
bool WriteSynced(const std::string& path, const std::string& text, mode_t mode = 0644, bool exactMode = false);
// Syncs a directory, so that the names created or renamed in it last.
bool SyncDir(const std::string& dir);

} // namespace CSF::internal
