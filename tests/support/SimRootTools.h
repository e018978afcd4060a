#pragma once
// scripts/sim-root and the built csfctl, run by argument vector for tests of the whole program:
// a simulated unit prepared in a test's directory, then asked for its parameters the way an
// operator would. A csfctl that no longer gets an answer is killed after the time-out, so a
// stuck server fails the test instead of holding it:
//
//   ASSERT_EQ(TestSupport::RunSimRoot(sim, {"--mode", "tx"}, &output), 0) << output;
//   EXPECT_EQ(TestSupport::RunCsfctl(sim, {"get", "unitStatus.0"}, &answer), 0) << answer;
#include <chrono>
#include <string>
#include <vector>

namespace TestSupport {

// Prepares a simulated unit at path with the script's options: its exit status as
// ChildProcess::Run; output receives what it printed.
int RunSimRoot(const std::string& path, const std::vector<std::string>& options = {}, std::string* output = nullptr);

// csfctl with arguments against the server on the device root at root (a simulated unit, or a
// test's own root): its exit status as ChildProcess::Run; output receives its answer and its
// messages.
int RunCsfctl(const std::string& root, const std::vector<std::string>& arguments, std::string* output = nullptr,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace TestSupport
