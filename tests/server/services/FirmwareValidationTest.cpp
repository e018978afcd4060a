/*
 * Drives SollwindUpdate's package check through a FirmwareUnit. Each test builds a package under
 * /tmp/built inside the unit's temporary root and uploads it under a chosen name. It then reads
 * back the returned status, the updateFileStatus variable, the CImageUpdate log and whether the
 * file stays in /mnt/upload. Every upload test constructs a SollwindUpdate on the unit's engine
 * first, and creates its VarRecorder and LogCapture before the upload so they see each change. The
 * checksum tests skip the upload and call CImageUpdate's static helpers on a TempRoot whose
 * reference sums come from the host's md5sum.
 */
#include "services/SollwindUpdate.h"
// The package check: files that are no package, packages without version or product, the
// product and board rule with and without the validate state 2, the name an upload is sent
// under, and the checksum list (its forms, against md5sum's lists and openssl's sums).
#include "csf/CServerDataEngine.h"
#include "support/FirmwarePackage.h"
#include "support/FirmwareUnit.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/VarRecorder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace FirmwareValidationTestFile {

namespace {

using TestSupport::FirmwarePackage;
using TestSupport::FirmwareUnit;
using TestSupport::LogCapture;
using TestSupport::TempRoot;
using TestSupport::VarRecorder;

// Builds the package inside the unit's root under /tmp/built and returns its path; callers treat
// an empty path as a failed build and stop with ASSERT_FALSE.
std::string Build(const FirmwarePackage& package, const FirmwareUnit& unit)
{
    return package.Build(unit.Root()("/tmp/built"));
}

TEST(FirmwareValidationTest, FileThatIsNoTarIsDeletedWithStatusFive)
{
    FirmwareUnit unit;
    SollwindUpdate updater(unit.Csf().Engine());
    // What an earlier package left shown, so every change of the check is seen.
    (void)unit.Csf().Engine().UpdateVar("updateUploadVersion", ".0", "0.9.0");
    (void)unit.Csf().Engine().UpdateVar("updateUploadProduct", ".0", "R-KTX-4");
    // The recorders start after the seeded values, so Values() lists only what the check writes: a
    // clear to empty, then none once the file is refused.
    VarRecorder versions(unit.Csf().Engine(), "updateUploadVersion", ".0");
    VarRecorder products(unit.Csf().Engine(), "updateUploadProduct", ".0");
    LogCapture log("CImageUpdate");
    // The name ends in .tar but the content is plain text, so only the archive check itself can
    // reject it.
    const std::string file = unit.Root().WriteFile("/tmp/built/notes.tar", "just some text, no archive\n");

    // The same status 5 is both returned by the upload and left in updateFileStatus.
    EXPECT_EQ(unit.Upload(file, "notes.tar"), "5");
    EXPECT_EQ(unit.Get("updateFileStatus"), "5");
    EXPECT_EQ(versions.Values(), (std::vector<std::string>{"", "none"}));
    EXPECT_EQ(products.Values(), (std::vector<std::string>{"", "none"}));
    EXPECT_FALSE(unit.Root().Exists("/mnt/upload/notes.tar"));
    EXPECT_TRUE(log.Contains("ValidateUpdateFile(): Failed tarball IsFileOk() check."));
}

TEST(FirmwareValidationTest, PackageWithoutVersionOrProductIsDeletedWithStatusFive)
{
    // versions is the full sequence of updateUploadVersion values the check writes, in order.
    struct Case_t {
        const char* what;
        bool withVersionMember;
        const char* versionMember;
        const char* message;
        std::vector<std::string> versions;
    };
    // In the no-product case the version is published before the product is looked for, so the
    // recorder sees 1.1.0 between the clear and none.
    const Case_t cases[] = {
        {"no version member", false, "", "Version file not found.", {"", "none"}},
        {"no version", true, "productId=R-KTX-4\n", "Update version not found.", {"", "none"}},
        {"no product", true, "version=1.1.0\n", "Update product ID not found.", {"", "1.1.0", "none"}},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        (void)unit.Csf().Engine().UpdateVar("updateUploadVersion", ".0", "0.9.0");
        VarRecorder versions(unit.Csf().Engine(), "updateUploadVersion", ".0");
        LogCapture log("CImageUpdate");
        // A package that would pass; each case only drops the version member or replaces its
        // content.
        FirmwarePackage package("1.1.0", "R-KTX-4", "sollwind-1.1.0");
        package.withVersionMember = c.withVersionMember;
        package.versionMember = c.versionMember;
        const std::string file = Build(package, unit);
        ASSERT_FALSE(file.empty());

        EXPECT_EQ(unit.Upload(file, "pkg.tar"), "5") << c.what;
        EXPECT_EQ(versions.Values(), c.versions) << c.what;
        // updateUploadProduct ends at none in every case, whichever field was not found.
        EXPECT_EQ(unit.Get("updateUploadProduct"), "none") << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        EXPECT_FALSE(unit.Root().Exists("/mnt/upload/pkg.tar")) << c.what;
    }
}

TEST(FirmwareValidationTest, ProductAndBoardRuleDecideTheStatus)
{
    struct Case_t {
        const char* unitProduct;
        const char* board;
        const char* packageProduct;
        const char* validateState;
        const char* status;
        const char* message;
    };
    // SOLLWIND-VESK and R-KTX-4 accept each other's packages; R-KTX-2D is refused on board 4011
    // unless the validate state is 2, while boards 4013 and 9999 take it; R-QD-4K on 4011 is
    // refused with a message containing product IDs don't match.
    const Case_t cases[] = {
        {"SOLLWIND-VESK", "4011", "R-KTX-4", "1", "1", "Update file is valid."},
        {"R-KTX-4", "4011", "SOLLWIND-VESK", "1", "1", "Update file is valid."},
        {"R-KTX-4", "4011", "R-KTX-2D", "1", "4", "Invalid update, product IDs don't match. (R-KTX-2D != R-KTX-4)"},
        {"R-KTX-2D", "4011", "R-KTX-2D", "1", "4",
         "Invalid update, hardware board id(4011) and product IDs(R-KTX-2D) don't match."},
        {"R-KTX-2D", "4011", "R-KTX-2D", "2", "1", "Ignore productId validate."},
        {"R-KTX-2D", "4013", "R-KTX-2D", "1", "1", "Update file is valid."},
        {"R-KTX-2D", "9999", "R-KTX-2D", "1", "1", "Update file is valid."},
        {"R-QD-4K", "4011", "R-QD-4K", "1", "4", "product IDs don't match"},
    };
    for (const auto& c : cases) {
        // The unit is built with its own product and board, which the check compares with the
        // package's product.
        FirmwareUnit unit(c.unitProduct, c.board);
        SollwindUpdate updater(unit.Csf().Engine());
        // Asserted so that a refused write stops the case instead of testing under the wrong rule.
        ASSERT_TRUE(unit.Set("updateValidateState", c.validateState));
        LogCapture log("CImageUpdate");
        const std::string file = Build(FirmwarePackage("1.1.0", c.packageProduct, "sollwind-1.1.0"), unit);
        ASSERT_FALSE(file.empty());

        const std::string what = std::string(c.unitProduct) + " on " + c.board + " takes " + c.packageProduct;
        EXPECT_EQ(unit.Upload(file, "pkg.tar"), c.status) << what;
        EXPECT_EQ(unit.Get("updateFileStatus"), c.status) << what;
        EXPECT_TRUE(log.Contains(c.message)) << what;
        // Only an accepted package, status 1, is kept under its sent name.
        EXPECT_EQ(unit.Root().Exists("/mnt/upload/pkg.tar"), std::string(c.status) == "1") << what;
        if (std::string(c.status) == "1") {
            // On acceptance the upload variables show the package's version and product, not the
            // unit's.
            EXPECT_EQ(unit.Get("updateUploadVersion"), "1.1.0") << what;
            EXPECT_EQ(unit.Get("updateUploadProduct"), c.packageProduct) << what;
        }
    }
}

TEST(FirmwareValidationTest, UploadNameKeepsOnlyItsLastPartAndEmptyOrDotNamesAreRefused)
{
    struct Case_t {
        const char* sent;
        const char* status;
        const char* placed; // where the package is kept; nullptr: deleted
    };
    const Case_t cases[] = {
        {"pkg.tar", "1", "/mnt/upload/pkg.tar"},
        {"../../etc/pkg.tar", "1", "/mnt/upload/pkg.tar"},
        {"/rfs/active/pkg.tar", "1", "/mnt/upload/pkg.tar"},
        {"dir\\other.tar", "1", "/mnt/upload/other.tar"},
        {"", "5", nullptr},
        {".", "5", nullptr},
        {"..", "5", nullptr},
        {"../..", "5", nullptr},
        {"a/", "5", nullptr},
    };
    for (const auto& c : cases) {
        FirmwareUnit unit;
        SollwindUpdate updater(unit.Csf().Engine());
        const std::string file = Build(FirmwarePackage("1.1.0", "R-KTX-4", "sollwind-1.1.0"), unit);
        ASSERT_FALSE(file.empty());
        // Where the built file would land under its own name; a refused upload must leave nothing
        // there.
        const std::string received = "/mnt/upload/" + std::filesystem::path(file).filename().string();

        EXPECT_EQ(unit.Upload(file, c.sent), c.status) << c.sent;
        // Neither place the sent names point at is ever created, in any case.
        EXPECT_FALSE(unit.Root().Exists("/etc/pkg.tar")) << c.sent;
        EXPECT_FALSE(unit.Root().Exists("/rfs/active/pkg.tar")) << c.sent;
        if (c.placed) {
            EXPECT_TRUE(unit.Root().Exists(c.placed)) << c.sent;
        } else {
            EXPECT_FALSE(unit.Root().Exists(received)) << c.sent;
        }
    }
}

// Writes three files under /rfs/new, one empty and one of 300000 bytes, and takes their reference
// sums from md5sum run in /rfs, so the listed paths are relative, such as new/a.bin.
class FirmwareValidationMd5Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Root.WriteFile("/rfs/new/a.bin", "first file\n");
        m_Root.WriteFile("/rfs/new/sub/b.bin", std::string(300000, 'x'));
        m_Root.WriteFile("/rfs/new/empty", "");
        std::string sums;
        ASSERT_EQ(FirmwarePackage::RunHost({"md5sum", "new/a.bin", "new/sub/b.bin", "new/empty"}, &sums,
                                           m_Root("/rfs")),
                  0);
        std::istringstream lines(sums);
        std::string sum;
        std::string path;
        // md5sum prints a sum and a path per line; reading word by word yields the pairs, and the
        // size check catches any extra output.
        while (lines >> sum >> path) {
            m_Sums.emplace_back(sum, path);
        }
        ASSERT_EQ(m_Sums.size(), 3u);
    }

    // Writes the list to /rfs/md5s and validates it with /rfs/ as the base that each listed
    // relative path is joined to.
    bool Check(const std::string& list)
    {
        m_Root.WriteFile("/rfs/md5s", list);
        return CImageUpdate::ValidateMd5sFile(m_Root("/rfs/md5s"), m_Root("/rfs/"));
    }

    // Rebuilds one entry as sum, gap and path; the default gap of two spaces matches md5sum's own
    // output.
    std::string Line(size_t i, const std::string& gap = "  ") const { return m_Sums[i].first + gap + m_Sums[i].second; }

    TempRoot m_Root;
    std::vector<std::pair<std::string, std::string>> m_Sums;
};

TEST_F(FirmwareValidationMd5Test, ListAsMd5sumWritesItPasses)
{
    std::string sums;
    ASSERT_EQ(FirmwarePackage::RunHost({"md5sum", "new/a.bin", "new/sub/b.bin", "new/empty"}, &sums, m_Root("/rfs")),
              0);
    EXPECT_TRUE(Check(sums));
}

TEST_F(FirmwareValidationMd5Test, SpacesTabsOneWordLinesAndLetterCaseAreReadAlike)
{
    std::string upper = m_Sums[0].first;
    for (auto& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    // A tab gap, runs of spaces, leading and trailing blanks, a line holding only a sum, an empty
    // line, an upper-case sum and a mixed space and tab gap all pass.
    const std::string list = Line(0, "\t") + "\n" + "   " + Line(1, "      ") + "   \n" + m_Sums[2].first + "\n\n" +
                             upper + " " + m_Sums[0].second + "\n" + Line(2, " \t ");
    EXPECT_TRUE(Check(list));
}

TEST_F(FirmwareValidationMd5Test, MismatchMissingFileOddSumOrMissingListFails)
{
    LogCapture log("CImageUpdate");
    std::string wrong = m_Sums[1].first;
    // Changes the first hex digit to another valid digit, so the sum keeps its form and only its
    // value is wrong.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_FALSE(Check(Line(0) + "\n" + wrong + "  " + m_Sums[1].second + "\n"));
    // The log names the full path, the base joined with the listed path.
    EXPECT_TRUE(log.Contains("ValidateMd5sFile(): The file[" + m_Root("/rfs/new/sub/b.bin") + "] md5 verify failed."));
    // A listed path with no file behind it fails.
    EXPECT_FALSE(Check(Line(0) + "\n" + m_Sums[0].first + "  new/missing\n"));
    // 33 hex digits: a sum one digit too long fails.
    EXPECT_FALSE(Check(m_Sums[0].first + "0  new/a.bin\n"));
    // 30 hex digits: a sum that is too short fails as well.
    EXPECT_FALSE(Check(m_Sums[0].first.substr(0, 30) + "  new/a.bin\n"));
    // A list file that does not exist fails too.
    EXPECT_FALSE(CImageUpdate::ValidateMd5sFile(m_Root("/rfs/no-such-list"), m_Root("/rfs/")));
    // The first failing entry ends the check: a later good line does not make up for it.
    EXPECT_FALSE(Check(wrong + "  " + m_Sums[1].second + "\n" + Line(0) + "\n"));
}

TEST_F(FirmwareValidationMd5Test, Md5AgreesWithOpenssl)
{
    for (const char* file : {"/rfs/new/a.bin", "/rfs/new/sub/b.bin", "/rfs/new/empty"}) {
        std::string out;
        // With -r, openssl prints the hex digest, a space and the name, so only the text before
        // the first space is compared.
        ASSERT_EQ(FirmwarePackage::RunHost({"openssl", "dgst", "-md5", "-r", m_Root(file)}, &out), 0) << file;
        std::vector<uint8_t> digest;
        ASSERT_TRUE(CImageUpdate::GetMd5Value(m_Root(file), digest)) << file;
        std::string hex;
        // Three bytes hold two hex digits and the terminator.
        char byte[3];
        for (const uint8_t b : digest) {
            std::snprintf(byte, sizeof(byte), "%02x", b);
            hex += byte;
        }
        EXPECT_EQ(hex, out.substr(0, out.find(' '))) << file;
    }
    // A failed read must leave the output vector exactly as it was.
    std::vector<uint8_t> untouched{1, 2, 3};
    EXPECT_FALSE(CImageUpdate::GetMd5Value(m_Root("/rfs/new/none"), untouched));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace

} // namespace FirmwareValidationTestFile
