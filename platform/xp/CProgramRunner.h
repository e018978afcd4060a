#pragma once
// Runs external programs with an argument vector (fork and exec, never a shell), so a value
// with spaces, quotes or ';' arrives as one uninterpreted argument.
//
// A program named by an absolute path is taken from under the device root when it exists
// there (a simulated unit's recording stand-ins), otherwise from the path itself. A bare
// name is looked up in the root's sbin and bin directories first, then in PATH.
#include <string>
#include <vector>

namespace XP {

class CProgramRunner {
public:
    static constexpr int NOT_STARTED = -1;

    // Waits for the program; its exit status, 128 + signal when killed, NOT_STARTED when it
    // could not be started. output (when given) receives its standard output.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
    // Starts the program detached; false when it could not be started.
    static bool RunInBackground(const std::vector<std::string>& argv);
    // The file that Run would execute for argv[0]; empty when none is found.
    static std::string ResolveProgram(const std::string& program);
};

} // namespace XP
