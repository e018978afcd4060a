/*
 * Reduces a core-dump directory to a single entry in one listing pass. DumpNumber turns each name
 * into a comparable number. Prune keeps the entry with the greatest number seen so far in held,
 * and deletes every other entry as soon as it is found smaller or is overtaken.
 */
#include "core/CoreDumpPruner.h"

#include "xp/CDirectory.h"
#include "xp/CFs.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace CoreDumpPruner {
namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

uint64_t DumpNumber(const std::string& name)
{
    std::string text = name;
    // "core-12.gz" becomes "12.gz" after the last dash and "12" before the last dot, giving 12.
    const size_t dash = text.find_last_of('-');
    if (dash != std::string::npos) {
        text = text.substr(dash + 1);
    }
    const size_t dot = text.find_last_of('.');
    if (dot != std::string::npos) {
        text = text.substr(0, dot);
    }
    // Digits are read up to the first non-digit, so "12a" gives 12; text starting with anything
    // else gives 1 for "true" and 0 otherwise.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        uint64_t value = 0;
        for (char c : text) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                break;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) {
                return UINT64_MAX; // absurdly long numbers saturate rather than wrap
            }
            value = value * 10 + digit;
        }
        return value;
    }
    const std::string lower = Lower(text);
    if (lower == "true") {
        return 1;
    }
    return 0;
}

void Prune(const std::string& directory)
{
    XP::CDirectory dir;
    if (!dir.Open(directory)) {
        return;
    }
    const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    uint64_t maximum = 0;
    std::optional<std::string> held;
    for (std::string name = dir.GetNextFile(); !name.empty(); name = dir.GetNextFile()) {
        const uint64_t number = DumpNumber(name);
        // Ties go to the later entry, since an equal number replaces and deletes the held one;
        // listing core-3, core-10, core-2 keeps core-10.
        if (number < maximum) {
            XP::CFs::DelFile(prefix + name);
            continue;
        }
        if (held) {
            XP::CFs::DelFile(prefix + *held);
        }
        held = name;
        maximum = number;
    }
    dir.Close();
}

} // namespace CoreDumpPruner
