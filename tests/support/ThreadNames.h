#pragma once
// The names of this process's threads as the kernel shows them (at most 15 characters), so a
// test can see that a component's worker runs, and that it is gone after the component was
// destroyed.
#include <string>
#include <vector>

namespace TestSupport {

std::vector<std::string> ThreadNames();
// How many threads carry the name now.
size_t CountThreadsNamed(const std::string& name);

} // namespace TestSupport
