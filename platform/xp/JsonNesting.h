#pragma once
// How deep arrays and objects nest in a JSON text, counted without parsing it. JSON from a
// client or a peer is checked with it before it reaches a parser, whose recursion (and that of
// every copy, dump and destruction of the parsed value) a deeply nested text would overflow.
#include <string_view>

namespace XP {

// The deepest nesting of brackets and braces, those inside strings (escapes included) left out.
// Text that is no JSON still gets a count: the caller refuses it past its limit, and the parser
// refuses the rest.
int JsonNestingDepth(std::string_view text);

} // namespace XP
