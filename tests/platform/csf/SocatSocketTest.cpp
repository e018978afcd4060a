// The client socket spoken to by socat, a peer that knows nothing of our client: it sends
// request lines as written and writes down what comes back. Every request gets one reply line, in
// order, and a line the server cannot take gets an error without losing the connection.
#include "csf/CParam.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace SocatSocketTestFile {

namespace {

// Runs socat with the lines on its input: the replies, one per line. socat reads the request
// file and writes the replies to a file of their own, so that its messages (in diagnostics) never
// mix with them.
std::vector<std::string> Socat(const std::string& socket, const std::string& input, const std::string& dir,
                               std::string& diagnostics)
{
    const std::string inputPath = dir + "/socat.in";
    const std::string outputPath = dir + "/socat.out";
    std::ofstream(inputPath) << input;
    (void)TestSupport::ChildProcess::Run(
        {"socat", "-t", "3", "OPEN:" + inputPath + ",rdonly!!CREATE:" + outputPath, "UNIX-CONNECT:" + socket},
        &diagnostics);
    std::ifstream replies(outputPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(replies, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(SocatSocketTest, EachLineGetsOneReplyInOrderAndBadLinesDoNotEndTheConnection)
{
    if (TestSupport::ChildProcess::FindProgram("socat").empty()) {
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
    std::string diagnostics;
    const std::vector<std::string> replies = Socat(csf.Root()("/tmp/CSF.in"), input, csf.Root().Path(), diagnostics);
    ASSERT_EQ(replies.size(), 5u) << diagnostics;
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

} // namespace SocatSocketTestFile
