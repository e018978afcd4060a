#pragma once
// Matching of parameter and instance patterns ('%' stands for any run of characters).
#include "csf/COid.h"

#include <string>

namespace CSF::internal {

// SQL LIKE with '%' only.
bool Like(const std::string& pattern, const std::string& text);

// Splits "name.inst" at the first dot; an absent instance part becomes "%".
void SplitPattern(const std::string& pattern, std::string& namePart, std::string& instPart);

// Instance pattern of a sink or query: "%", ".%", "" match everything; a pattern with '%'
// matches by text; any other is one instance compared as such ("1.0" == ".1.0").
bool InstMatches(const std::string& instPattern, const COid& inst);

std::string ToLower(const std::string& text);

} // namespace CSF::internal
