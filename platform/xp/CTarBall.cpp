/*
 * Reads tar archives, plain or behind any filter libarchive supports. Open scans every header once
 * and stores the cleaned entry names. ReadEntry opens the file again and scans forward to the
 * first regular entry of that name, because the archive can only be read in sequence.
 */
#include "xp/CTarBall.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace XP {
namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr OpenArchive(const std::string& path)
{
    ArchivePtr a(archive_read_new());
    if (!a) {
        return nullptr;
    }
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    // 10240 bytes is the block size libarchive reads the file in.
    if (archive_read_open_filename(a.get(), path.c_str(), 10240) != ARCHIVE_OK) {
        return nullptr;
    }
    return a;
}

} // namespace

// Strips every leading "./" and every trailing '/'; for example "././a/b/" becomes "a/b".
std::string CTarBall::Clean(const std::string& name)
{
    std::string n = name;
    while (n.rfind("./", 0) == 0) {
        n = n.substr(2);
    }
    while (!n.empty() && n.back() == '/') {
        n.pop_back();
    }
    return n;
}

bool CTarBall::Open(const std::string& path)
{
    m_Path = path;
    m_Ok = false;
    m_Entries.clear();
    ArchivePtr a = OpenArchive(path);
    if (!a) {
        return false;
    }
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        m_Entries.push_back(Clean(archive_entry_pathname(entry)));
        // Only names are collected; the entry data is skipped.
        archive_read_data_skip(a.get());
    }
    // The archive counts as OK only when it was read to a clean end and held at least one entry,
    // so an empty archive gives false.
    m_Ok = rc == ARCHIVE_EOF && !m_Entries.empty();
    return m_Ok;
}

bool CTarBall::Find(const std::string& name) const
{
    const std::string wanted = Clean(name);
    return std::find(m_Entries.begin(), m_Entries.end(), wanted) != m_Entries.end();
}

bool CTarBall::ReadEntry(const std::string& name, std::string& contents, size_t maxSize) const
{
    if (!m_Ok) {
        return false;
    }
    ArchivePtr a = OpenArchive(m_Path);
    if (!a) {
        return false;
    }
    const std::string wanted = Clean(name);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        // A directory or link with the wanted name is passed over, so a later regular entry of
        // that name can still match.
        if (Clean(archive_entry_pathname(entry)) != wanted || archive_entry_filetype(entry) != AE_IFREG) {
            archive_read_data_skip(a.get());
            continue;
        }
        contents.clear();
        char buffer[8192];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a.get(), buffer, sizeof(buffer))) > 0) {
            // Written as a subtraction so the total is never computed and cannot overflow; for
            // example with maxSize 10, 8 bytes held and a chunk of 4, the test is 4 > 2, so it
            // fails.
            if (static_cast<size_t>(n) > maxSize - contents.size()) {
                contents.clear();
                return false;
            }
            contents.append(buffer, static_cast<size_t>(n));
        }
        // 0 is a clean end of the entry's data; a negative value is a read error and gives false.
        return n == 0;
    }
    return false;
}

} // namespace XP
