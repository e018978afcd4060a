/*
 * Walks one directory with opendir and readdir, keeping its path so that GetNextFile can stat each
 * name and return only regular files.
 */
#include "xp/CDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

namespace XP {

CDirectory::~CDirectory()
{
    Close();
}

bool CDirectory::Open(const std::string& path)
{
    Close();
    m_Path = path;
    m_Dir = ::opendir(path.c_str());
    return m_Dir != nullptr;
}

void CDirectory::Close()
{
    if (m_Dir) {
        ::closedir(m_Dir);
        m_Dir = nullptr;
    }
}

std::string CDirectory::GetNextEntry()
{
    if (!m_Dir) {
        return "";
    }
    while (dirent* entry = ::readdir(m_Dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            return name;
        }
    }
    return "";
}

std::string CDirectory::GetNextFile()
{
    for (std::string name = GetNextEntry(); !name.empty(); name = GetNextEntry()) {
        struct stat st{};
        // stat follows symbolic links, so a link to a regular file is returned, while a link to a
        // directory or a dangling link is skipped.
        if (::stat((m_Path + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return name;
        }
    }
    return "";
}

} // namespace XP
