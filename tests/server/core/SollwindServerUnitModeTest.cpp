#include "core/SollwindServer.h"

// unitMode takes only a unit mode: a client's write of anything but 1 or 2 is refused with a
// message and leaves the mode; a value outside the enumeration that a damaged save file brings
// back is named in one error line at start, not once by every component that reads it.
#include "csf/CServerOpts.h"
#include "support/CsfFixture.h"
#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/ProductDefinitions.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace SollwindServerUnitModeTestFile {

namespace {

TEST(UnitModeValidatorTest, OnlyAUnitModeIsTakenFromAClient)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    (void)csf.Engine().UpdateVar("unitMode", ".0", "2");
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"2", true},    {"0", false},  {"3", false},  {"99", false},         {"-1", false},
        {"", false}, {"abc", false}, {"2 ", false}, {"02", false}, {"4294967297", false},
    };
    for (const auto& [value, taken] : cases) {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        (void)csf.Engine().UpdateVar("unitMode", ".0", "2");
        const CSF::CRet ret = csf.Set("unitMode", ".0", value);
        EXPECT_EQ(ret.IsSuccess(), taken) << ret.Message();
        EXPECT_EQ(csf.Get("unitMode", ".0"), taken ? value : "2");
        if (!taken) {
            EXPECT_NE(ret.Message().find("1 (receiver) or 2 (transmitter)"), std::string::npos) << ret.Message();
        }
    }
}

class SollwindServerUnitModeTest : public ::testing::Test {
protected:
    SollwindServerUnitModeTest()
    {
        m_Root.MakeSparseFile("/dev/mem", 0xA0000000ull);
        m_Root.MkDir("/tmp");
        std::ifstream definitions(std::string(SOLLWIND_SOURCE_DIR) + "/data/parameters.json");
        std::stringstream text;
        text << definitions.rdbuf();
        m_Root.WriteFile("/usr/share/sollwind/parameters.json", text.str());
    }
    std::unique_ptr<SollwindServer> Start()
    {
        CSF::CServerOpts options(std::vector<std::string>{"sollwind-server", "-f"});
        return std::make_unique<SollwindServer>(options);
    }

    // The server listens on fixed TCP ports (the serial bridge's 65129): in a namespace of its own.
    TestSupport::NetnsPair m_Net;
    TestSupport::TempRoot m_Root;
};

TEST_F(SollwindServerUnitModeTest, ASavedValueOutsideTheEnumerationIsNamedOnceAtStart)
{
    std::string saveFile;
    {
        auto server = Start();
        CSF::CServerDataEngine& engine = server->GetCsfServer().GetDataEngine();
        ASSERT_TRUE(engine.ExecuteTransaction("test", {CSF::COp("unitMode", ".0", "2")}).IsSuccess());
    }
    // The save file as a damaged one would hold it.
    for (const auto& entry : std::filesystem::directory_iterator(m_Root("/var/config/save"))) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("\"unitMode\"") != std::string::npos) {
            saveFile = entry.path().string();
            std::string body = text.str();
            const size_t at = body.find("\"2\"", body.find("\"unitMode\""));
            ASSERT_NE(at, std::string::npos) << body;
            body.replace(at, 3, "\"99\"");
            std::ofstream(saveFile) << body;
        }
    }
    ASSERT_FALSE(saveFile.empty()) << "no save file holds unitMode";

    TestSupport::LogCapture log(""); // every category: the first component to read the mode reports it
    auto server = Start();
    EXPECT_EQ(server->GetCsfServer().GetDataEngine().GetVar("csf.server", "unitMode", ".0").Val().ToString(), "99");
    size_t named = 0;
    size_t reads = 0;
    for (const std::string& line : log.Lines()) {
        named += line.find("\"99\"") != std::string::npos ? 1 : 0;
        reads += line.find("GetUnitMode(") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(named, 1u) << testing::PrintToString(log.Lines());
    EXPECT_EQ(reads, 1u) << "every component that reads the mode said so";
}

} // namespace

} // namespace SollwindServerUnitModeTestFile
