/*
 * Matches parameter and instance patterns in which '%' stands for any run of characters. Like
 * tests one text against one pattern. SplitPattern cuts a "name.inst" pattern in two. InstMatches
 * chooses between match-all, a wildcard text match on the instance string, and an exact comparison
 * of instances.
 */
#include "csf/internal/Pattern.h"

#include <algorithm>
#include <cctype>

namespace CSF::internal {

// Example trace: for pattern "a%c" and text "abc", 'a' matches, '%' sets star=1 and mark=1, 'c'
// against 'b' fails so p=2 and t=2, then 'c' matches and the result is true. An empty pattern
// matches only empty text.
bool Like(const std::string& pattern, const std::string& text)
{
    // Iterative wildcard match with backtracking to the last '%'.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Leftover '%' signs match the empty rest, so "ab%" matches "ab".
    while (p < pattern.size() && pattern[p] == '%') {
        ++p;
    }
    return p == pattern.size();
}

void SplitPattern(const std::string& pattern, std::string& namePart, std::string& instPart)
{
    const auto dot = pattern.find('.');
    if (dot == std::string::npos) {
        namePart = pattern;
        // Not = "%": GCC 12 at -O2 sees an overlap in that copy that cannot happen (-Wrestrict).
        instPart.assign(1, '%');
        return;
    }
    namePart = pattern.substr(0, dot);
    // The instance part keeps its dot: "x.1.%" gives "x" and ".1.%".
    instPart = pattern.substr(dot);
}

bool InstMatches(const std::string& instPattern, const COid& inst)
{
    if (instPattern.empty() || instPattern == "%" || instPattern == ".%") {
        return true;
    }
    if (instPattern.find('%') != std::string::npos) {
        std::string pattern = instPattern;
        // A pattern with no leading dot gets one, so "1.%" is matched as ".1.%".
        if (pattern[0] != '.' && pattern[0] != '%') {
            pattern.insert(pattern.begin(), '.');
        }
        return Like(pattern, inst.OidStr());
    }
    // Without '%' the pattern is parsed as a COid and compared as an instance; a pattern that does
    // not parse matches nothing.
    const COid wanted(instPattern);
    return wanted.IsValid() && wanted == inst;
}

std::string ToLower(const std::string& text)
{
    std::string out = text;
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace CSF::internal
