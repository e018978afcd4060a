#pragma once
// The converters work on files: each fuzz input is written to a scratch file in a private
// directory, converted into a second one, and the result is checked against the image file.
#include "FuzzRequire.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fuzz {

struct Files_t {
    std::string input;
    std::string output;
};

// The scratch files, created once per process; the converters' messages are silenced.
const Files_t& ScratchFiles();
void WriteInput(const uint8_t* data, size_t size);
// Size of the output file, -1 when it does not exist.
long OutputSize();

} // namespace Fuzz
