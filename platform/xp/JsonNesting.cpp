/*
 * Scans the text once, tracking whether it is inside a string and whether the previous character
 * was a backslash, and returns the highest bracket level reached.
 */
#include "xp/JsonNesting.h"

#include <algorithm>

namespace XP {

int JsonNestingDepth(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // Unmatched closers can push depth below zero, which lowers what later openers count;
            // deepest never drops.
            --depth;
        }
    }
    return deepest;
}

} // namespace XP
