/*
 * Reads data/parameters.json of the source tree into a string; a file that cannot be opened yields
 * an empty text.
 */
#include "support/ProductDefinitions.h"

#include <fstream>
#include <sstream>

namespace TestSupport {

std::string ProductDefinitions()
{
    std::ifstream file(std::string(SOLLWIND_SOURCE_DIR) + "/data/parameters.json");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace TestSupport
