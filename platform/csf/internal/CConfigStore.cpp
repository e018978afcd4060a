#include "csf/internal/CConfigStore.h"

#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace CSF::internal {

namespace {

std::string WithSlash(const std::string& dir)
{
    return (!dir.empty() && dir.back() != '/') ? dir + "/" : dir;
}

bool SyncDir(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

CConfigStore::CConfigStore(const std::string& saveDir, const std::string& protectedDir)
    : m_SaveDir(WithSlash(saveDir)), m_ProtectedDir(WithSlash(protectedDir))
{
}

bool CConfigStore::IsStoreName(const std::string& file)
{
    const auto dot = file.find('.');
    const std::string group = file.substr(0, dot);
    if (group.empty()) {
        return false;
    }
    for (unsigned char c : group) {
        if (!std::isalnum(c) && c != '_') {
            return false;
        }
    }
    if (dot == std::string::npos) {
        return true;
    }
    bool digit = false;
    for (size_t i = dot; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '.') {
            if (i != dot && !digit) {
                return false;
            }
            digit = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::string CConfigStore::PathOf(const std::string& file, bool prot) const
{
    return XP::DeviceRoot::Resolve((prot ? m_ProtectedDir : m_SaveDir) + file);
}

std::vector<std::string> CConfigStore::StoreFiles(const std::string& dir)
{
    std::vector<std::string> names;
    XP::CDirectory directory;
    if (!directory.Open(dir)) {
        return names;
    }
    for (std::string name = directory.GetNextFile(); !name.empty(); name = directory.GetNextFile()) {
        if (IsStoreName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::pair<std::string, CParam>> CConfigStore::ReadAll(bool prot) const
{
    log4cpp::Category& log = log4cpp::Category::getInstance("csf.configstore");
    std::vector<std::pair<std::string, CParam>> files;
    const std::string dir = XP::DeviceRoot::Resolve(prot ? m_ProtectedDir : m_SaveDir);
    const std::vector<std::string> names = StoreFiles(dir);
    for (const auto& name : names) {
        const std::string path = dir + name;
        CParam content;
        if (!content.DeserializeFile(path) || !content.IsObject() || !content["vars"].IsObject()) {
            const std::string aside = path + ".corrupt";
            log.error("%s()%d: saved file %s is corrupt; set aside as %s, defaults used", __func__, __LINE__, path.c_str(),
                      aside.c_str());
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                log.error("%s()%d: cannot rename %s: %s", __func__, __LINE__, path.c_str(), std::strerror(errno));
            }
            continue;
        }
        files.emplace_back(name, content);
    }
    return files;
}

bool CConfigStore::Write(const std::string& file, bool prot, const CParam& content, bool remove) const
{
    if (!IsStoreName(file)) {
        return false;
    }
    const std::string path = PathOf(file, prot);
    const std::string dir = XP::DeviceRoot::Resolve(prot ? m_ProtectedDir : m_SaveDir);
    if (remove) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
        return true;
    }
    if (!XP::CFs::MkDir(dir, 0755)) {
        return false;
    }
    if (!content.SerializeToFile(path, true)) {
        return false;
    }
    SyncDir(dir);
    return true;
}

bool CConfigStore::RemoveAll(bool prot) const
{
    const std::string dir = XP::DeviceRoot::Resolve(prot ? m_ProtectedDir : m_SaveDir);
    const std::vector<std::string> names = StoreFiles(dir);
    bool ok = true;
    for (const auto& name : names) {
        ok = (::unlink((dir + name).c_str()) == 0 || errno == ENOENT) && ok;
    }
    SyncDir(dir);
    return ok;
}

} // namespace CSF::internal
