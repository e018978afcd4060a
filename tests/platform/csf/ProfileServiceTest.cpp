#include "csf/CProfileService.h"
// The profile facility on a parameter server with the product's definitions: a profile made of
// the saved settings, listed, applied back as one transaction, deleted, listed again after a
// restart; profiles brought in through the upload row "Profile"; names and files refused.
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ProfileServiceTestFile {

namespace {

using TestSupport::CsfFixture;
using TestSupport::WaitFor;

class ProfileServiceTest : public ::testing::Test {
protected:
    ProfileServiceTest() : m_Csf(TestSupport::ProductDefinitions()) { Declare(); }
    ~ProfileServiceTest() override { m_Profiles.reset(); }

    // The owners a unit would have: plain groups that store what clients write.
    void Declare()
    {
        m_Profiles = std::make_unique<CSF::CProfileService>(Engine());
        ASSERT_TRUE(Engine().CreateGroup("DateTime", ".0", nullptr).Ok());
    }
    CSF::CServerDataEngine& Engine() { return m_Csf.Engine(); }
    CSF::CRet Op(const std::string& name, const std::string& value) { return m_Csf.Set(name, ".0", value); }
    std::string Get(const std::string& name, const std::string& inst = ".0") { return m_Csf.Get(name, inst); }
    std::string Row(const std::string& profile)
    {
        return Get("profilelistName", CSF::COid::Str2Oid(profile, false).OidStr());
    }
    std::string Stored(const std::string& profile) const
    {
        return m_Csf.Root().Exists("/var/config/profiles/" + profile + ".json")
                   ? m_Csf.Root().ReadFile("/var/config/profiles/" + profile + ".json")
                   : "";
    }
    bool StateBecomes(const std::string& state)
    {
        return WaitFor([&] { return Get("profileApplyProfileState") == state; }, std::chrono::seconds(10));
    }
    // Hands a file to the upload row "Profile" as the upload handling does.
    std::string Upload(const std::string& fileName, const std::string& contents)
    {
        const CSF::COid row = CSF::COid::Str2Oid("Profile", false);
        (void)m_Csf.Root().WriteFile("/mnt/upload/" + fileName, contents);
        (void)Engine().UpdateVar("uploadFilePath", row, "/mnt/upload/" + fileName);
        (void)Engine().UpdateVar("uploadFileName", row, fileName);
        (void)Engine().UpdateVar("uploadProcessFile", row, "1");
        return Get("uploadFileStatus", row.OidStr());
    }

    CsfFixture m_Csf;
    std::unique_ptr<CSF::CProfileService> m_Profiles;
};

TEST_F(ProfileServiceTest, SavedSettingsAreStoredListedAppliedBackAndDeleted)
{
    ASSERT_TRUE(m_Csf.Set("datetimeTimeZone", ".0", "Europe/Berlin").Ok());
    ASSERT_TRUE(Op("profileCreateProfile", "studio-1").Ok());
    EXPECT_NE(Stored("studio-1").find("Europe/Berlin"), std::string::npos) << Stored("studio-1");
    EXPECT_EQ(Row("studio-1"), "studio-1");

    // Listed again after a restart.
    m_Profiles.reset();
    m_Csf.Restart();
    Declare();
    EXPECT_EQ(Row("studio-1"), "studio-1");

    ASSERT_TRUE(m_Csf.Set("datetimeTimeZone", ".0", "UTC").Ok());
    ASSERT_TRUE(Op("profileApplyProfile", "studio-1").Ok());
    ASSERT_TRUE(StateBecomes("1"));
    EXPECT_EQ(Get("datetimeTimeZone"), "Europe/Berlin");

    ASSERT_TRUE(Op("profileDeleteProfile", "studio-1").Ok());
    EXPECT_EQ(Stored("studio-1"), "");
    EXPECT_EQ(Row("studio-1"), "");
    EXPECT_FALSE(Op("profileDeleteProfile", "studio-1").Ok());
}

TEST_F(ProfileServiceTest, UnknownProfileAppliedIsRefusedWithStateThree)
{
    const CSF::CRet ret = Op("profileApplyProfile", "missing");
    EXPECT_FALSE(ret.Ok());
    EXPECT_EQ(Get("profileApplyProfileState"), "3");
    EXPECT_NE(ret.Message().find("missing"), std::string::npos) << ret.Message();
}

TEST_F(ProfileServiceTest, NamesOutsideTheRuleRefuseTheTransactionAndStoreNothing)
{
    const struct {
        std::string name;
        bool accepted;
    } CASES[] = {
        {"a.b-c_D9", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {".hidden", false},
        {"../etc/passwd", false},
        {"a/b", false},
        {"a b", false},
        {"x;rm", false},
    };
    for (const auto& c : CASES) {
        EXPECT_EQ(Op("profileCreateProfile", c.name).Ok(), c.accepted) << c.name;
        EXPECT_EQ(Stored(c.name) != "", c.accepted) << c.name;
    }
    EXPECT_FALSE(m_Csf.Root().Exists("/etc/passwd.json"));
}

TEST_F(ProfileServiceTest, UploadedObjectBecomesAProfileNamedWithoutItsExtension)
{
    EXPECT_EQ(Upload("remote1.json", R"({"datetimeTimeZone": {".0": "Asia/Tokyo"}})"), "1");
    EXPECT_EQ(Row("remote1"), "remote1");
    EXPECT_NE(Stored("remote1").find("Asia/Tokyo"), std::string::npos);
    EXPECT_FALSE(m_Csf.Root().Exists("/mnt/upload/remote1.json")) << "the upload stays behind";

    ASSERT_TRUE(Op("profileApplyProfile", "remote1").Ok());
    ASSERT_TRUE(StateBecomes("1"));
    EXPECT_EQ(Get("datetimeTimeZone"), "Asia/Tokyo");
}

TEST_F(ProfileServiceTest, UploadThatIsNoJsonObjectOrTooLargeAnswersFourAndStoresNothing)
{
    const struct {
        const char* file;
        std::string contents;
    } CASES[] = {
        {"list.json", "[1, 2]"},
        {"text.json", "not json"},
        {"number.json", "7"},
        {"big.json", "{\"k\": \"" + std::string(CSF::CProfileService::MAX_UPLOAD_BYTES, 'a') + "\"}"},
        {".json", "{}"},
    };
    for (const auto& c : CASES) {
        EXPECT_EQ(Upload(c.file, c.contents), "4") << c.file;
        const std::string name = std::string(c.file).substr(0, std::string(c.file).find('.'));
        EXPECT_EQ(Stored(name), "") << c.file;
        EXPECT_EQ(Row(name), "") << c.file;
    }
}

} // namespace

} // namespace ProfileServiceTestFile
