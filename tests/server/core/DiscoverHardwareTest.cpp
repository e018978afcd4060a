/*
 * Tests that constructing DiscoverHardware over an in-memory CServerDataEngine reads the version
 * file, unit information file, system configuration and models file under a TempRoot. From these
 * it publishes unit, hardware and model rows as csf.server variables. The unit row is instance .0,
 * while boards and models sit at the instance of their board slot. Each test writes only the files
 * it needs, builds a fresh engine, and reads the results back with Get.
 */
#include "core/DiscoverHardware.h"
#include "core/PlatformConstants.h"
#include "core/ProductIdentity.h"
#include "core/SystemConfig.h"
#include "csf/CServerDataEngine.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace DiscoverHardwareTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

// Every test takes a fresh engine with no definitions path and persistence off, so rows from one
// case cannot reach another.
std::unique_ptr<CSF::CServerDataEngine> MemoryEngine()
{
    CSF::CServerDataEngine::Options_t options;
    options.definitionsPath = "";
    options.persist = false;
    return std::make_unique<CSF::CServerDataEngine>(options);
}

std::string Get(CSF::CServerDataEngine& engine, const std::string& name, const std::string& inst)
{
    // The fallback string is what a test sees for a row that was never published, as at modelId .2
    // below.
    return engine.GetVar("csf.server", name, inst, true).Val().ToString("<missing>");
}

// One board in slot "1" plus a Unit node with product id R-KTX-4 and the given serial; the board's
// fields are what the main board row is checked against.
std::string SystemConfigWithMainBoard(const std::string& board, const std::string& serial = "UNIT-0001")
{
    return R"({"Boards": {"1": {"BoardInfo": {"Assembly": "A-1", "BCS": "B1", "Board": ")" + board +
           R"(", "PI": "P1", "Rev": "C", "Run": "7", "Serial": "BS-1"}}},
              "Unit": {"ProductID": "R-KTX-4", "UnitSerial": ")" +
           serial + R"("}})";
}

// A null argument leaves that file out entirely, which the compliance cases use to test absent
// inputs; the version file gets a productId line followed by a version line.
void WriteIdentity(const TempRoot& root, const char* installed, const char* unitInfo, const char* board)
{
    if (installed) {
        root.WriteFile(DiscoverHardware::VERSION_FILE, std::string("productId=") + installed + "\nversion=1.2.3\n");
    }
    if (unitInfo) {
        root.WriteFile(UNIT_INFO_FILE, std::string(R"({"Unit": {"ProductID": ")") + unitInfo + "\"}}");
    }
    if (board) {
        root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, SystemConfigWithMainBoard(board));
    }
}

TEST(DiscoverHardwareTest, PublishesTheIdentityOfASimulatedUnit)
{
    TempRoot root;
    WriteIdentity(root, "R-KTX-4", "R-KTX-4", BOARD_ID_1);
    root.WriteFile(DiscoverHardware::MODELS_FILE, std::string(R"({"Modules": [
        {"HardwareId": ")") + BOARD_ID_1 + R"(", "Key": "R-KTX-4", "Model": "R-KTX-4", "Description": "main board"},
        {"HardwareId": "9999", "Key": "OTHER", "Model": "Other", "Description": "not fitted"}]})");
    auto engine = MemoryEngine();
    // Construction alone publishes every row; no Initialize call is needed before reading.
    DiscoverHardware discover(*engine);

    EXPECT_EQ(Get(*engine, "unitSerialNumber", ".0"), "UNIT-0001");
    EXPECT_EQ(Get(*engine, "unitComplianceStatus", ".0"), "1");
    EXPECT_EQ(Get(*engine, "hardwareAssembly", ".1"), "A-1");
    EXPECT_EQ(Get(*engine, "hardwareBcs", ".1"), "B1");
    EXPECT_EQ(Get(*engine, "hardwareName", ".1"), BOARD_ID_1);
    EXPECT_EQ(Get(*engine, "hardwarePI", ".1"), "P1");
    EXPECT_EQ(Get(*engine, "hardwareRev", ".1"), "C");
    EXPECT_EQ(Get(*engine, "hardwareRun", ".1"), "7");
    EXPECT_EQ(Get(*engine, "hardwareSerial", ".1"), "BS-1");
    EXPECT_EQ(Get(*engine, "hardwareLocation", ".1"), "Main Board");
    EXPECT_EQ(Get(*engine, "modelId", ".1"), "R-KTX-4");
    EXPECT_EQ(Get(*engine, "modelName", ".1"), "R-KTX-4");
    EXPECT_EQ(Get(*engine, "modelType", ".1"), "main board");
    EXPECT_EQ(Get(*engine, "modelId", ".2"), "<missing>"); // the unfitted module adds no row
    EXPECT_EQ(discover.GetUnitModel(), "R-KTX-4");
}

TEST(DiscoverHardwareTest, ComplianceStatus)
{
    const struct {
        const char* installed;
        const char* unitInfo; // null: no unit information file
        const char* board;    // null: no system configuration
        const char* status;
    } cases[] = {
        {"R-KTX-4", "SOLLWIND-VESK", BOARD_ID_1, "1"},
        {"R-KTX-4", "SOLLWIND-VESK", BOARD_ID_3, "3"},
        {"R-KTX-2", "R-KTX-4", BOARD_ID_1, "2"},
        {"R-QD-4K", nullptr, BOARD_ID_1, "2"},   // no R-QD row in the product table
        {"R-KTX-4E", nullptr, BOARD_ID_4, "1"},  // installed id stands for the unit id
        {"R-KTX-4E", nullptr, "7777", "1"},      // an unlisted board accepts any product
        {"R-KTX-2D", "R-KTX-2D", nullptr, "1"},  // no boards: empty board id passes
        {nullptr, "R-KTX-4", BOARD_ID_1, "2"},   // no version file: empty installed id
        {"R-KTX-3-HDBT", "R-KTX-3-HDBT", BOARD_ID_2, "1"},
    };
    // Each case gets its own root and engine so no file or row from an earlier case shows through.
    for (const auto& c : cases) {
        TempRoot root;
        WriteIdentity(root, c.installed, c.unitInfo, c.board);
        auto engine = MemoryEngine();
        DiscoverHardware discover(*engine);
        // The failure message prints - for each absent file so a failing case can be identified.
        EXPECT_EQ(Get(*engine, "unitComplianceStatus", ".0"), c.status)
            << (c.installed ? c.installed : "-") << " " << (c.unitInfo ? c.unitInfo : "-") << " "
            << (c.board ? c.board : "-");
    }
}

TEST(DiscoverHardwareTest, UnitInformationWithoutUnitUsesTheInstalledId)
{
    // Three unit information files that give no usable unit: no Unit node, unparseable text, and a
    // Unit node without ProductID.
    for (const char* info : {R"({"Other": 1})", "{ broken", R"({"Unit": {}})"}) {
        TempRoot root;
        WriteIdentity(root, "R-KTX-4D", nullptr, BOARD_ID_3);
        root.WriteFile(UNIT_INFO_FILE, info);
        auto engine = MemoryEngine();
        DiscoverHardware discover(*engine);
        // "Unit" without "ProductID" gives an empty unit id, which no product row holds.
        const std::string expected = std::string(info) == R"({"Unit": {}})" ? "2" : "1";
        EXPECT_EQ(Get(*engine, "unitComplianceStatus", ".0"), expected) << info;
    }
}

TEST(DiscoverHardwareTest, UnitModelFromTheVersionFile)
{
    // SOLLWIND-VESK, an empty productId, a file without productId and no file all give R-KTX-4;
    // other ids come back unchanged.
    const struct {
        const char* version; // null: no file
        const char* model;
    } cases[] = {
        {"productId=SOLLWIND-VESK\n", "R-KTX-4"},
        {"productId=R-QD-4K\n", "R-QD-4K"},
        {"productId=R-KTX-2E\n", "R-KTX-2E"},
        {"productId=\n", "R-KTX-4"},
        {"version=1.0\n", "R-KTX-4"},
        {nullptr, "R-KTX-4"},
    };
    TempRoot root;
    auto engine = MemoryEngine();
    // One object serves all cases, so a right answer in each proves GetUnitModel does not keep the
    // value from construction.
    DiscoverHardware discover(*engine);
    for (const auto& c : cases) {
        // Removed before each case so a null version means no file; removing a missing path
        // returns false and does not throw.
        std::filesystem::remove(root(DiscoverHardware::VERSION_FILE));
        if (c.version) {
            root.WriteFile(DiscoverHardware::VERSION_FILE, c.version);
        }
        // Read again on every call.
        EXPECT_EQ(discover.GetUnitModel(), c.model) << (c.version ? c.version : "no file");
    }
}

TEST(DiscoverHardwareTest, BoardsAndModelsByLocation)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, R"({"Boards": {
        "1": {"BoardInfo": {"Board": "4011", "Serial": "M"}},
        "2": {"BoardInfo": {"Board": "4100", "Serial": "D"}}}})");
    // The second module gives HardwareId as a JSON number and still matches board 4100, the same
    // as the quoted one.
    root.WriteFile(DiscoverHardware::MODELS_FILE, R"({"Modules": [
        {"HardwareId": "4100", "Key": "DB-1", "Model": "Daughter", "Description": "first"},
        {"HardwareId": 4100, "Key": "DB-2", "Model": "Daughter 2", "Description": "second"}]})");
    auto engine = MemoryEngine();
    // Capture starts before construction because the add and serial messages are logged while the
    // constructor publishes.
    LogCapture log("sw.DiscoverHardware");
    DiscoverHardware discover(*engine);
    EXPECT_EQ(Get(*engine, "hardwareLocation", ".1"), "Main Board");
    EXPECT_EQ(Get(*engine, "hardwareSerial", ".1"), "M");
    EXPECT_EQ(Get(*engine, "hardwareLocation", ".2"), "Daughter Board");
    EXPECT_EQ(Get(*engine, "hardwareSerial", ".2"), "D");
    // Both modules match the daughter board and land on its row; the later one stays.
    EXPECT_EQ(Get(*engine, "modelId", ".1"), "<missing>");
    EXPECT_EQ(Get(*engine, "modelId", ".2"), "DB-2");
    // DB-1 was added before DB-2 replaced it on the same row.
    EXPECT_TRUE(log.Contains("Adding new model DB-1 into ModelTable"));
    EXPECT_TRUE(log.Contains("Adding new hardware 4100 into HardwareTable"));
    // No unit node: no serial, only the debug message.
    EXPECT_EQ(Get(*engine, "unitSerialNumber", ".0"), "<missing>");
    // The text is matched exactly as the class logs it.
    EXPECT_TRUE(log.Contains("SetUnitSerial Get unit seriral number failed"));
}

TEST(DiscoverHardwareTest, NothingToReadPublishesNoRows)
{
    TempRoot root;
    auto engine = MemoryEngine();
    DiscoverHardware discover(*engine);
    EXPECT_EQ(Get(*engine, "hardwareName", ".1"), "<missing>");
    EXPECT_EQ(Get(*engine, "modelId", ".1"), "<missing>");
    EXPECT_EQ(Get(*engine, "unitSerialNumber", ".0"), "<missing>");
    // With no files at all the compliance status is still published as 2, and the model falls back
    // to R-KTX-4.
    EXPECT_EQ(Get(*engine, "unitComplianceStatus", ".0"), "2");
    EXPECT_EQ(discover.GetUnitModel(), "R-KTX-4");
    discover.Initialize(); // publishes again without harm
    EXPECT_EQ(Get(*engine, "unitComplianceStatus", ".0"), "2");
}

} // namespace

} // namespace DiscoverHardwareTestFile
