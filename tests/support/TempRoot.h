#pragma once
// A fresh temporary device root for one test: created on construction, made the process's
// device root, removed (with everything in it) on destruction, the previous root restored.
#include <cstdint>
#include <string>

namespace TestSupport {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return m_Path; }
    // Absolute path inside the root ("/dev/mem" -> "<root>/dev/mem").
    std::string operator()(const std::string& absolute) const { return m_Path + absolute; }
    // Writes a file (parents created); returns its full path.
    std::string WriteFile(const std::string& absolute, const std::string& contents) const;
    std::string ReadFile(const std::string& absolute) const;
    bool Exists(const std::string& absolute) const;
    void MkDir(const std::string& absolute) const;
    // A sparse file of the given size, such as a simulated /dev/mem.
    std::string MakeSparseFile(const std::string& absolute, uint64_t size) const;
    // An executable stand-in that appends its argument vector (one argument per line,
    // then a line "--") to <root>/tmp/<name>.calls and exits with the given status.
    std::string MakeRecordingProgram(const std::string& absolute, int exitStatus = 0) const;
    // Links the host's program (found in PATH) into the root's /usr/bin, for a test that really
    // needs the host tool: under a simulated root only programs in the root run. False when the
    // host has no such program.
    bool LinkHostProgram(const std::string& name) const;

private:
    std::string m_Path;
    std::string m_Previous;
};

} // namespace TestSupport
