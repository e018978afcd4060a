#pragma once
// A JSON file read once (device path): Body() is its root, null when the file is missing or
// not JSON.
#include "csf/CParam.h"

#include <string>

namespace CSF {

class CCsfFile {
public:
    explicit CCsfFile(const std::string& path) : m_Path(path) { m_Valid = m_Body.DeserializeFile(path); }
    bool IsValid() const { return m_Valid; }
    const CParam& Body() const { return m_Body; }
    CParam& Body() { return m_Body; }
    const std::string& GetPath() const { return m_Path; }
    // Writes the body back atomically, keeping members the reader did not touch.
    bool Save() const { return m_Body.SerializeToFile(m_Path); }

private:
    std::string m_Path;
    CParam m_Body;
    bool m_Valid = false;
};

} // namespace CSF
