/*
 * Runs ffprobe with only errors shown, the caller's options and then the file, and returns its
 * output, adding a test failure with that output on a non-zero exit status.
 */
#include "support/FfprobeOutput.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace TestSupport {

std::string FfprobeOutput(const std::string& file, const std::vector<std::string>& what)
{
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(file);
    std::string output;
    EXPECT_EQ(ChildProcess::Run(argv, &output), 0) << output;
    return output;
}

} // namespace TestSupport
