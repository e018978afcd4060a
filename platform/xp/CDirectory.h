#pragma once
// Iterates the names in one directory ("." and ".." left out).
#include <string>

struct __dirstream;

namespace XP {

class CDirectory {
public:
    CDirectory() = default;
    explicit CDirectory(const std::string& path) { Open(path); }
    ~CDirectory();
    CDirectory(const CDirectory&) = delete;
    CDirectory& operator=(const CDirectory&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return m_Dir != nullptr; }
    // Next regular file's name; empty at the end (or when not open).
    std::string GetNextFile();
    // Next entry of any kind; empty at the end.
    std::string GetNextEntry();
    void Close();

private:
    std::string m_Path;
    __dirstream* m_Dir = nullptr;
};

} // namespace XP
