#pragma once
// What ffprobe (Debian ffmpeg) prints about a file, for tests that read back a stream they made
// with an independent parser: "ffprobe -v error <what...> <file>", run by argument vector.
// A failed run adds a test failure with ffprobe's output and returns that output:
//
//   const std::string size = TestSupport::FfprobeOutput(file, {"-show_entries", "stream=width",
//                                                               "-of", "csv=p=0"});
#include <string>
#include <vector>

namespace TestSupport {

std::string FfprobeOutput(const std::string& file, const std::vector<std::string>& what);

} // namespace TestSupport
