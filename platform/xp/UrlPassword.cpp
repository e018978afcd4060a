#include "xp/UrlPassword.h"

#include <string_view>
#include <utility>
#include <vector>

namespace XP {

namespace {

constexpr std::string_view DELIMITERS = "/,{}";
constexpr std::string_view SCHEME_END = "://";
constexpr char HIDDEN[] = "***";

// Where a user part may start: after "://", or at a piece of a brace group.
bool OpensUserPart(const std::string& text, size_t start)
{
    if (start == 0) {
        return false;
    }
    const char before = text[start - 1];
    if (before == ',' || before == '{' || before == '}') {
        return true;
    }
    return start >= SCHEME_END.size() && text.compare(start - SCHEME_END.size(), SCHEME_END.size(), SCHEME_END) == 0;
}

// The span [from, to) of the password in the piece [start, end), or {npos, npos}.
std::pair<size_t, size_t> PasswordIn(const std::string& text, size_t start, size_t end)
{
    const size_t none = std::string::npos;
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == none || at < start) {
        return {none, none};
    }
    const size_t colon = text.find(':', start);
    if (colon != none && colon < at) {
        return {colon + 1, at};
    }
    // "u:{p,q}@h": the piece after the group holds only the "@"; the password began at the ":"
    // after the nearest "://" before it.
    if (text[start - 1] != '}') {
        return {none, none};
    }
    const size_t scheme = text.rfind(SCHEME_END.data(), start, SCHEME_END.size());
    const size_t userColon = scheme == none ? none : text.find(':', scheme + SCHEME_END.size());
    if (userColon == none || userColon >= at) {
        return {none, none};
    }
    return {userColon + 1, at};
}

} // namespace

std::string RedactedUrl(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> spans;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t next = text.find_first_of(DELIMITERS.data(), start, DELIMITERS.size());
        const size_t end = next == std::string::npos ? text.size() : next;
        if (end > start && OpensUserPart(text, start)) {
            const auto span = PasswordIn(text, start, end);
            // A span reaching back over an earlier one takes its place.
            while (span.first != std::string::npos && !spans.empty() && spans.back().second >= span.first) {
                spans.pop_back();
            }
            if (span.first != std::string::npos) {
                spans.push_back(span);
            }
        }
        if (next == std::string::npos) {
            break;
        }
        start = next + 1;
    }
    std::string shown;
    size_t copied = 0;
    for (const auto& [from, to] : spans) {
        shown.append(text, copied, from - copied);
        shown += HIDDEN;
        copied = to;
    }
    shown.append(text, copied, std::string::npos);
    return shown;
}

} // namespace XP
