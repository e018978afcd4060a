/*
 * Reads a whole file into memory and parses it line by line into a sorted map of keys to values. A
 * file that cannot be opened clears the map and marks the block invalid, while Parse accepts any
 * text and always succeeds.
 */
#include "xp/CEnvBlock.h"

#include <fstream>
#include <sstream>

namespace XP {
namespace {

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return "";
    }
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

bool CEnvBlock::Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        m_Valid = false;
        m_Values.clear();
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str());
}

bool CEnvBlock::Parse(const std::string& text)
{
    m_Values.clear();
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        line = Trim(line);
        // Trimming comes first, so an indented '#' still starts a comment.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Quotes come off only when both ends match: "a b" gives a b, while "a' stays as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!key.empty()) {
            // A later line with the same key replaces the earlier value.
            m_Values[key] = value;
        }
    }
    m_Valid = true;
    return true;
}

std::string CEnvBlock::GetValue(const std::string& key, const std::string& defaultValue) const
{
    auto it = m_Values.find(key);
    return it == m_Values.end() ? defaultValue : it->second;
}

} // namespace XP
