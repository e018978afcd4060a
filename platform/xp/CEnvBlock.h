#pragma once
// A key=value file such as the unit's version file. Blank lines and lines starting with '#'
// are skipped; spaces around keys and values and one pair of surrounding quotes are removed.
#include <map>
#include <string>

namespace XP {

class CEnvBlock {
public:
    CEnvBlock() = default;
    explicit CEnvBlock(const std::string& path) { Load(path); }

    bool Load(const std::string& path);
    bool Parse(const std::string& text);
    bool IsValid() const { return m_Valid; }
    bool HasKey(const std::string& key) const { return m_Values.count(key) != 0; }
    std::string GetValue(const std::string& key, const std::string& defaultValue = "") const;
    const std::map<std::string, std::string>& GetValues() const { return m_Values; }

private:
    bool m_Valid = false;
    std::map<std::string, std::string> m_Values;
};

} // namespace XP
