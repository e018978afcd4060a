/*
 * The message goes to stderr, not the silenced stdout, before abort ends the run.
 */
#include "FuzzRequire.h"

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace Fuzz
