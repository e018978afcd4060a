#include "support/ThreadNames.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace TestSupport {

std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread may end between the listing and the read; it is then simply not counted.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

size_t CountThreadsNamed(const std::string& name)
{
    const std::vector<std::string> names = ThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

} // namespace TestSupport
