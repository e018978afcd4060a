#include "support/SimRootTools.h"

#include "support/ChildProcess.h"

namespace TestSupport {

int RunSimRoot(const std::string& path, const std::vector<std::string>& options, std::string* output)
{
    std::vector<std::string> argv = {SOLLWIND_SOURCE_DIR "/scripts/sim-root", path};
    argv.insert(argv.end(), options.begin(), options.end());
    return ChildProcess::Run(argv, output);
}

int RunCsfctl(const std::string& root, const std::vector<std::string>& arguments, std::string* output,
              std::chrono::milliseconds timeout)
{
    // The root reaches csfctl through its environment; env sets it for this program alone.
    std::vector<std::string> argv = {"env", "SOLLWIND_ROOT=" + root, SOLLWIND_BINARY_DIR "/csfctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess::Run(argv, output, timeout);
}

} // namespace TestSupport
