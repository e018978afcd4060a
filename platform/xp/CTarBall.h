#pragma once
// Read access to a tar archive (plain or compressed) through libarchive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace XP {

class CTarBall {
public:
    CTarBall() = default;
    explicit CTarBall(const std::string& path) { Open(path); }

    // Reads the archive's table of contents; false when it is missing or not an archive.
    bool Open(const std::string& path);
    bool IsFileOk() const { return m_Ok; }
    // True when the archive holds an entry of that name ("./name" matches "name").
    bool Find(const std::string& name) const;
    // Contents of a regular entry, false when absent, unreadable or longer than maxSize bytes
    // (a small entry of an outside archive may unpack to any size).
    bool ReadEntry(const std::string& name, std::string& contents, size_t maxSize = SIZE_MAX) const;
    const std::vector<std::string>& GetEntries() const { return m_Entries; }

private:
    static std::string Clean(const std::string& name);

    std::string m_Path;
    bool m_Ok = false;
    std::vector<std::string> m_Entries;
};

} // namespace XP
