// The client socket spoken to by socat, a peer that knows nothing of our client: it sends
// request lines as written and prints what comes back. Every request gets one reply line, in
// order, and a line the server cannot take gets an error without losing the connection.
#include "csf/CParam.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs socat with the lines on its input; its output split in lines.
std::vector<std::string> Socat(const std::string& socket, const std::string& input, const std::string& dir)
{
    const std::string inputPath = dir + "/socat.in";
    if (FILE* f = std::fopen(inputPath.c_str(), "w")) {
        std::fputs(input.c_str(), f);
        std::fclose(f);
    }
    const std::string command = "socat -t 3 - UNIX-CONNECT:'" + socket + "' < '" + inputPath + "' 2>/dev/null";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return lines;
    }
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(SocatSocketTest, EachLineGetsOneReplyInOrderAndBadLinesDoNotEndTheConnection)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "socat not installed (scripts/setup installs it)";
    }
    TestSupport::CsfFixture csf("", true);
    csf.Engine().CreateGroup("Lamp", CSF::COid(".1"), nullptr);
    const std::string input = R"({"id": 1, "op": "set", "ops": [{"name": "lampLevel", "inst": ".1", "value": "40"}]})"
                              "\n"
                              "this is not json\r\n"
                              R"({"id": 3, "op": "get", "names": ["lampLevel.1"]})"
                              "\n" +
                              std::string(200, '[') + std::string(200, ']') + "\n" +
                              R"({"id": 5, "op": "get", "names": ["lamp%"]})" "\n";
    const std::vector<std::string> replies = Socat(csf.Root()("/tmp/CSF.in"), input, csf.Root().Path());
    ASSERT_EQ(replies.size(), 5u);
    std::vector<CSF::CParam> parsed(replies.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        ASSERT_TRUE(parsed[i].Deserialize(replies[i])) << replies[i];
    }
    EXPECT_TRUE(parsed[0]["ok"].ToBool());
    EXPECT_EQ(parsed[0]["id"].ToInt32(), 1);
    EXPECT_FALSE(parsed[1]["ok"].ToBool(true));
    EXPECT_EQ(parsed[2]["id"].ToInt32(), 3);
    EXPECT_EQ(parsed[2]["values"]["lampLevel"][".1"].ToString(), "40");
    EXPECT_EQ(parsed[3]["error"].ToString().rfind("malformed request", 0), 0u) << replies[3];
    EXPECT_EQ(parsed[4]["id"].ToInt32(), 5);
    EXPECT_EQ(parsed[4]["values"]["lampLevel"][".1"].ToString(), "40");
}
