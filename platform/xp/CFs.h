#pragma once
// File-system helpers. Paths are used as given (resolve device paths first).
#include <string>

namespace XP {

class CFs {
public:
    static bool DelFile(const std::string& path);
    static bool FsNodeExists(const std::string& path);
    // Creates the directory and any missing parents; true when it exists afterwards.
    static bool MkDir(const std::string& path, int mode = 0755);
    // rename(2), falling back to copy and delete across file systems.
    static bool MoveFile(const std::string& from, const std::string& to);
    // Collapses repeated slashes and "." components, and resolves ".." lexically
    // (never above the start of an absolute path).
    static std::string NormalizeFilename(const std::string& path);
    // The same lexical normalisation; the mode ("c" where callers pass one) is accepted for
    // callers written against the two-argument form and changes nothing.
    static std::string NormalizeFilename(const std::string& path, const char* mode);
    // "a/b.tar.gz" -> "a/b.tar"; a name without extension is returned unchanged.
    static std::string RemoveExtension(const std::string& path);
};

} // namespace XP
