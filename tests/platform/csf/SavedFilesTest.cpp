// Saved files the engine cannot trust: each is set aside under a name of its own and its
// group starts from defaults, while the good files next to it still load.
#include "csf/CServerDataEngine.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace SavedFilesTestFile {

namespace {

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.insert(e->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

class SavedFilesTest : public ::testing::Test {
protected:
    void Save(const std::string& file, const std::string& text)
    {
        m_Csf.Root().WriteFile("/var/config/save/" + file, text);
    }
    // Values as a fresh server loads them.
    std::string Loaded(const std::string& name, const std::string& inst)
    {
        m_Csf.Restart();
        return m_Csf.Get(name, inst);
    }

    TestSupport::CsfFixture m_Csf;
};

} // namespace

TEST_F(SavedFilesTest, FilesOfTheWrongShapeAreSetAsideAndTheirValuesNotLoaded)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a number for a value", R"({"version": 0, "vars": {"lampLevel": {".1": 7}}, "rows": []})"},
        {"a map for a value", R"({"version": 0, "vars": {"lampLevel": {".1": {"x": "1"}}}, "rows": []})"},
        {"a value without instances", R"({"version": 0, "vars": {"lampLevel": "7"}, "rows": []})"},
        {"a bad instance", R"({"version": 0, "vars": {"lampLevel": {"one": "7"}}, "rows": []})"},
        {"rows as a map", R"({"version": 0, "vars": {"lampLevel": {".1": "7"}}, "rows": {"x": ".5"}})"},
        {"a row that is no instance", R"({"version": 0, "vars": {"lampLevel": {".1": "7"}}, "rows": ["x"]})"},
        {"nesting too deep", R"({"version": 0, "vars": {"lampLevel": {".1": "7"}}, "rows": )" +
                                 std::string(28000, '[') + std::string(28000, ']') + "}"},
        {"not JSON", "{\"vars\": "},
    };
    for (const auto& c : cases) {
        Save("Lamp.1", c.text);
        EXPECT_EQ(Loaded("lampLevel", ".1"), "") << c.what;
        EXPECT_FALSE(m_Csf.Root().Exists("/var/config/save/Lamp.1")) << c.what;
        EXPECT_TRUE(m_Csf.Engine().GetGroups("t", {"Lamp"}).Val()["Lamp"].Length() == 0) << c.what;
    }
    // Every bad file kept under a name of its own.
    const std::set<std::string> aside = Names(m_Csf.Root()("/var/config/save"));
    EXPECT_EQ(aside.size(), std::size(cases));
    EXPECT_TRUE(aside.count("Lamp.1.corrupt"));
    EXPECT_TRUE(aside.count("Lamp.1.corrupt.7"));
}

TEST_F(SavedFilesTest, AGoodFileBesideABadOneStillLoads)
{
    Save("Lamp.1", R"({"version": 0, "vars": {"lampLevel": {".1": 7}}, "rows": []})");
    Save("Fan.1", R"({"version": 0, "vars": {"fanSpeed": {".1": "3"}}, "rows": []})");
    EXPECT_EQ(Loaded("fanSpeed", ".1"), "3");
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "");
}

namespace {

// An owner that records how its transactions ended.
class EndRecorder : public CSF::ICsfHandler {
public:
    void HandleCsfEvent(CsfEvent_e event) override
    {
        if (event == CSF_EVENT_TXN_REFUSED || event == CSF_EVENT_COMMIT) {
            m_Events.push_back(event);
        }
    }
    std::vector<CsfEvent_e> m_Events;
};

} // namespace

// A save that cannot be written is never passed off as done: a transaction is refused and
// taken back, a component's own save fails with its value kept, and saving works again once the
// disk does.
TEST_F(SavedFilesTest, ASaveThatCannotBeWrittenIsReportedAndATransactionChangesNothing)
{
    EndRecorder owner;
    CSF::CServerDataEngine& engine = m_Csf.Engine();
    ASSERT_TRUE(engine.CreateGroup("Lamp", CSF::COid(".1"), &owner).IsSuccess());
    ASSERT_TRUE(engine.RegCsfEventHandler(&owner).IsSuccess());
    ASSERT_TRUE(m_Csf.Set("lampLevel", ".1", "3").IsSuccess());
    owner.m_Events.clear();

    // A directory where the new file is first written: the save fails, the old file stays.
    ASSERT_TRUE(std::filesystem::create_directory(m_Csf.Root()("/var/config/save/Lamp.1.tmp")));
    const CSF::CRet ret = engine.ExecuteTransaction(
        "t", {CSF::COp("lampLevel", CSF::COid(".1"), "5"), CSF::COp("lampColour", CSF::COid(".1"), "red")});
    EXPECT_FALSE(ret.IsSuccess());
    EXPECT_NE(ret.Message().find("could not be saved"), std::string::npos) << ret.Message();
    EXPECT_EQ(owner.m_Events, std::vector<CSF::ICsfHandler::CsfEvent_e>{CSF::ICsfHandler::CSF_EVENT_TXN_REFUSED});
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "3");
    EXPECT_FALSE(engine.GetVar("csf.server", "lampColour", CSF::COid(".1"), false).IsSuccess());

    const CSF::CRet own = engine.UpdateVar("lampLevel", CSF::COid(".1"), "6", true);
    EXPECT_FALSE(own.IsSuccess());
    EXPECT_NE(own.Message().find("could not be saved"), std::string::npos) << own.Message();
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "6");

    ASSERT_TRUE(std::filesystem::remove(m_Csf.Root()("/var/config/save/Lamp.1.tmp")));
    EXPECT_TRUE(m_Csf.Set("lampLevel", ".1", "7").IsSuccess());
    ASSERT_TRUE(engine.UnregCsfEventHandler(&owner).IsSuccess());
    EXPECT_EQ(Loaded("lampLevel", ".1"), "7");
    EXPECT_EQ(m_Csf.Get("lampColour", ".1"), "");
}

} // namespace SavedFilesTestFile
